// The device's settings page on the bench: reads and changes the keyboard's
// settings through the bench's /api/settings requests, which speak the
// keyboard's local control messages.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const KB = Math.max(1, parseInt(params.get('kb') || '1', 10) || 1);
  const $ = id => document.getElementById(id);
  let loaded = 0;

  $('kb-name').textContent = `keyboard ${KB}`;
  $('panel-link').href = `index.html?kb=${KB}`;

  // One request to the bench; resolves with the JSON answer (ok false on
  // any failure, with the reason in error).
  async function api(method, path, body) {
    const sep = path.includes('?') ? '&' : '?';
    try {
      const res = await fetch(`${path}${sep}kb=${KB}`, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(Object.assign({ kb: KB }, body)),
      });
      const data = await res.json().catch(() => ({ ok: false, error: `HTTP ${res.status}` }));
      if (!res.ok && data.ok === undefined) data.ok = false;
      return data;
    } catch (e) {
      return { ok: false, error: `the bench is not reachable (${e.message})` };
    }
  }

  function status(id, text, kind) {
    const el = $(id);
    el.textContent = text;
    el.className = 'status' + (kind ? ' ' + kind : '');
  }

  // Runs `work` with `button` disabled, showing `busy` until it ends.
  async function busy(button, statusId, text, work) {
    button.disabled = true;
    status(statusId, text);
    try { return await work(); } finally { button.disabled = false; }
  }

  function cell(tr, child) {
    const td = document.createElement('td');
    if (typeof child === 'string') td.textContent = child; else if (child) td.appendChild(child);
    tr.appendChild(td);
    return td;
  }

  function input(name, value, type) {
    const el = document.createElement('input');
    el.name = name;
    el.type = type || 'text';
    el.value = value === undefined || value === null ? '' : String(value);
    el.spellcheck = false;
    el.autocomplete = 'off';
    return el;
  }

  // ---- Network ----------------------------------------------------------------
  const RECORD_ROWS = [
    ['mode', 'Mode', v => (v === 'dhcp' ? 'DHCP' : 'static')], ['ip', 'Address'], ['mask', 'Netmask'],
    ['gateway', 'Gateway'], ['mac', 'MAC'], ['dns', 'DNS'], ['dns2', 'Second DNS'], ['web_port', 'Web port'],
    ['video_port', 'Video port'], ['onvif_port', 'ONVIF port'], ['rtsp_port', 'RTSP port'],
  ];
  const NET_FIELDS = ['ip', 'mask', 'gateway', 'dns', 'mac', 'web_port', 'video_port', 'onvif_port', 'rtsp_port'];
  const form = $('network-form');
  let record = null;

  function showRecord(net) {
    record = net;
    const body = $('netcfg').tBodies[0];
    body.replaceChildren();
    for (const [key, label, fmt] of RECORD_ROWS) {
      const tr = document.createElement('tr');
      tr.dataset.field = key;
      cell(tr, label);
      cell(tr, fmt ? fmt(net[key]) : String(net[key]));
      body.appendChild(tr);
    }
  }

  function modeShown() { return form.elements.mode.value; }
  function showMode() {
    for (const el of form.querySelectorAll('.static-only')) el.disabled = modeShown() === 'dhcp';
  }

  function fillForm(net) {
    form.elements.mode.value = net.mode;
    for (const f of NET_FIELDS) form.elements[f].value = net[f];
    showMode();
  }

  async function readNetwork() {
    const r = await api('GET', '/api/settings/network');
    if (!r.ok) return status('net-status', r.error, 'bad');
    showRecord(r.network);
    fillForm(r.network);
    status('net-status', '');
  }

  form.addEventListener('change', e => { if (e.target.name === 'mode') showMode(); });
  form.addEventListener('submit', e => {
    e.preventDefault();
    const body = { mode: modeShown() };
    for (const f of NET_FIELDS) {
      const el = form.elements[f];
      if (el.disabled) continue;
      body[f] = el.type === 'number' ? Number(el.value) : el.value.trim();
    }
    busy($('net-save'), 'net-status', 'saving...', async () => {
      const r = await api('POST', '/api/settings/network', body);
      if (r.network) showRecord(r.network);
      if (!r.ok) return status('net-status', r.error, 'bad');
      fillForm(r.network);
      status('net-status', 'saved: the keyboard uses it from its next start', 'ok');
    });
  });
  $('net-read').addEventListener('click', readNetwork);

  // ---- Cameras ----------------------------------------------------------------
  function savedRow(c) {
    const tr = document.createElement('tr');
    cell(tr, '').className = 'n';
    cell(tr, input('address', c.address));
    cell(tr, input('port', c.port || 80, 'number'));
    cell(tr, input('user', c.user));
    const pw = input('password', '', 'password');
    pw.autocomplete = 'new-password';
    pw.dataset.saved = c.has_password ? '1' : '';
    pw.placeholder = c.has_password ? '(saved)' : '';
    cell(tr, pw);
    cell(tr, input('number', c.number || 0, 'number'));
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Remove';
    remove.addEventListener('click', () => { tr.remove(); numberRows(); });
    cell(tr, remove);
    $('saved').tBodies[0].appendChild(tr);
    numberRows();
    return tr;
  }

  function numberRows() {
    const rows = [...$('saved').tBodies[0].rows];
    rows.forEach((tr, i) => { tr.cells[0].textContent = String(i + 1); });
    $('saved-count').textContent = `(${rows.length})`;
  }

  function showSaved(cameras) {
    $('saved').tBodies[0].replaceChildren();
    cameras.forEach(savedRow);
    numberRows();
  }

  function showFound(cameras) {
    const body = $('found').tBodies[0];
    body.replaceChildren();
    cameras.forEach((c, i) => {
      const tr = document.createElement('tr');
      cell(tr, String(i + 1)).className = 'n';
      cell(tr, c.address);
      cell(tr, String(c.port));
      const add = document.createElement('button');
      add.type = 'button';
      add.textContent = 'Add to saved';
      add.addEventListener('click', () => savedRow({ address: c.address, port: c.port, user: 'admin' }));
      cell(tr, add);
      body.appendChild(tr);
    });
    $('found-count').textContent = `(${cameras.length})`;
  }

  async function readList(which) {
    const r = await api('GET', `/api/settings/cameras?list=${which}`);
    const statusId = which === 'saved' ? 'saved-status' : 'search-status';
    if (!r.ok) return status(statusId, r.error, 'bad');
    (which === 'saved' ? showSaved : showFound)(r.cameras);
  }

  $('saved-add').addEventListener('click', () => savedRow({}).querySelector('input[name=address]').focus());
  $('saved-read').addEventListener('click', () => readList('saved'));
  $('saved-save').addEventListener('click', () => {
    const cameras = [...$('saved').tBodies[0].rows].map(tr => {
      const v = name => tr.querySelector(`input[name=${name}]`).value.trim();
      const c = { address: v('address'), port: Number(v('port')), user: v('user'), number: Number(v('number') || 0) };
      const pw = tr.querySelector('input[name=password]');
      if (pw.value !== '' || !pw.dataset.saved) c.password = pw.value;
      return c;
    });
    busy($('saved-save'), 'saved-status', 'saving...', async () => {
      const r = await api('POST', '/api/settings/cameras', { cameras });
      if (!r.ok) return status('saved-status', r.error, 'bad');
      showSaved(r.cameras);
      status('saved-status', `saved: ${r.cameras.length} cameras`, 'ok');
    });
  });

  $('search').addEventListener('click', () => busy($('search'), 'search-status', 'searching the LAN...', async () => {
    const r = await api('POST', '/api/settings/search', {});
    if (!r.cameras) return status('search-status', r.error, 'bad');
    showFound(r.cameras);
    status('search-status', r.ok ? `found ${r.cameras.length}` : 'the discovery failed', r.ok ? 'ok' : 'bad');
  }));

  // ---- Web users --------------------------------------------------------------
  for (let i = 0; i < 10; i++) {
    const tr = document.createElement('tr');
    cell(tr, String(i + 1)).className = 'n';
    cell(tr, input('name', ''));
    const pw = input('password', '', 'password');
    pw.autocomplete = 'new-password';
    cell(tr, pw);
    cell(tr, input('level', i === 0 ? 0 : 3, 'number'));
    $('user-table').tBodies[0].appendChild(tr);
  }
  $('users-save').addEventListener('click', () => {
    const users = [...$('user-table').tBodies[0].rows].map(tr => ({
      name: tr.querySelector('input[name=name]').value.trim(),
      password: tr.querySelector('input[name=password]').value,
      level: Number(tr.querySelector('input[name=level]').value || 0),
    }));
    if (!users.some(u => u.name)) return status('users-status', 'name at least one user', 'bad');
    busy($('users-save'), 'users-status', 'writing...', async () => {
      const r = await api('POST', '/api/settings/users', { users });
      status('users-status', r.ok ? 'written' : r.error, r.ok ? 'ok' : 'bad');
    });
  });

  // ---- Update, reboot, reset ----------------------------------------------------
  $('pkg-file').addEventListener('change', () => {
    const f = $('pkg-file').files[0];
    if (f && /\.apc/.test(f.name)) $('pkg-kind').value = 'webui';
    else if (f) $('pkg-kind').value = 'system';
  });

  // The upload shows its progress; the keyboard answers once it has installed.
  function upload(file, kind) {
    return new Promise(resolve => {
      const xhr = new XMLHttpRequest();
      const bar = $('pkg-progress');
      bar.hidden = false;
      bar.value = 0;
      xhr.open('POST', `/api/settings/update?kb=${KB}&kind=${kind}&name=${encodeURIComponent(file.name)}`);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.onprogress = e => {
        if (e.lengthComputable) bar.value = Math.round(e.loaded / e.total * 100);
        status('pkg-status', `uploading ${Math.round(e.loaded / 1024)} of ${Math.round(e.total / 1024)} KiB`);
      };
      xhr.upload.onload = () => { bar.value = 100; status('pkg-status', 'installing...'); };
      xhr.onload = () => {
        let r;
        try { r = JSON.parse(xhr.responseText); } catch { r = { ok: false, error: `HTTP ${xhr.status}` }; }
        resolve(r);
      };
      xhr.onerror = () => resolve({ ok: false, error: 'the upload broke off' });
      xhr.send(file);
    });
  }

  $('pkg-install').addEventListener('click', () => {
    const file = $('pkg-file').files[0];
    if (!file) return status('pkg-status', 'choose a package first', 'bad');
    busy($('pkg-install'), 'pkg-status', 'uploading...', async () => {
      const r = await upload(file, $('pkg-kind').value);
      status('pkg-status', r.ok ? `installed ${r.name} (${r.bytes} bytes)` : r.error, r.ok ? 'ok' : 'bad');
    });
  });

  $('reboot').addEventListener('click', () => {
    if (!confirm('Reboot the keyboard now?')) return;
    busy($('reboot'), 'system-status', 'asking...', async () => {
      const r = await api('POST', '/api/settings/reboot', {});
      status('system-status', r.ok ? 'the keyboard reboots' : r.error, r.ok ? 'ok' : 'bad');
    });
  });

  $('reset').addEventListener('click', () => {
    if (!confirm('Reset every setting to the factory values at the next start?')) return;
    busy($('reset'), 'system-status', 'asking...', async () => {
      const r = await api('POST', '/api/settings/reset', {});
      status('system-status', r.ok ? 'the factory settings return at the next start' : r.error, r.ok ? 'ok' : 'bad');
    });
  });

  // The tables are forms for the browser's password handling only.
  for (const id of ['saved-form', 'users-form']) $(id).addEventListener('submit', e => e.preventDefault());

  // ---- Start ------------------------------------------------------------------
  Promise.all([readNetwork(), readList('saved'), readList('found')]).then(() => { loaded = 1; });
  window.nkSettings = { loaded: () => loaded === 1, record: () => record };
})();

// The virtual front panel page: renders what the server's event stream
// says about the keyboard and sends the operator's input back.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const KB = Math.max(1, parseInt(params.get('kb') || '1', 10) || 1);

  // ---- Keys: the control socket's names, labels and the panel layout -----
  // The function block follows the key matrix: each matrix row is a column
  // of the block, the matrix columns run top to bottom.
  const FUNCTION_KEYS = [
    ['search', 'Search'], ['tour-setup', 'Tour setup'], ['call-tour', 'Call tour'],
    ['inquire', 'Cam list'], ['set-pattern', 'Set pattern'], ['call-pattern', 'Call pattern'],
    ['add', 'Add'], ['speed', 'Speed'], ['setup', 'Setup'],
    ['prev', 'Prev'], ['next', 'Next'], ['ip', 'IP'],
    ['esc', 'ESC'], ['set', 'Set preset'], ['call', 'Call preset'],
  ];
  const DIGIT_KEYS = [
    ['1', '1'], ['2', '2'], ['3', '3'],
    ['4', '4'], ['5', '5'], ['6', '6'],
    ['7', '7'], ['8', '8'], ['9', '9'],
    ['dot', '.'], ['0', '0'], ['enter', 'Enter'],
  ];
  // The keyboard's multi-tap letter groups (the user name and password
  // fields): each press of a digit key steps through its group.
  const MULTITAP = {
    '0': '0', '1': '1', '2': 'abc2', '3': 'def3', '4': 'ghi4',
    '5': 'jkl5', '6': 'mno6', '7': 'pqrs7', '8': 'tuv8', '9': 'wxyz9',
  };
  const LENS_KEYS = [
    ['tele', 'Zoom tele'], ['wide', 'Zoom wide'],
    ['open', 'Iris open'], ['close', 'Iris close'],
    ['f1', 'F1'], ['f2', 'F2'],
    ['near', 'Focus near'], ['far', 'Focus far'],
  ];

  // PC keyboard: event.key -> panel key.
  const SHORTCUTS = {
    '0': '0', '1': '1', '2': '2', '3': '3', '4': '4', '5': '5', '6': '6', '7': '7', '8': '8', '9': '9',
    '.': 'dot', ',': 'dot', 'Enter': 'enter', 'Escape': 'esc', 'F1': 'f1', 'F2': 'f2',
    's': 'search', 'l': 'inquire', 'a': 'add', '[': 'prev', ']': 'next', 'i': 'ip',
    'u': 'setup', 'v': 'speed', 'p': 'set', 'c': 'call', 'o': 'tour-setup', 't': 'call-tour',
    'r': 'set-pattern', 'g': 'call-pattern', '+': 'tele', '-': 'wide', 'q': 'open', 'w': 'close',
    'n': 'near', 'f': 'far',
  };

  // ---- Stick: the converter ranges the joystick sampler classifies --------
  // Pan (horizontal): left 137-171, right 85-119, centre dead zone 120-136.
  // Tilt (vertical): up 51-69, down 87-105, centre dead zone 70-86.
  const PAN_CENTRE = 128, TILT_CENTRE = 78;
  const DEAD_ZONE = 0.12;  // of the pad radius
  function stepTable(lo, hi, centre, stepOf) {
    const groups = {};
    for (let v = lo; v <= hi; v++) (groups[stepOf(v)] = groups[stepOf(v)] || []).push(v);
    const table = [null];
    for (let s = 1; s <= 10; s++) {
      // the middle of the step's values, rounded away from the centre, so a
      // little converter noise keeps the same step
      const vals = groups[s].slice().sort((a, b) => Math.abs(a - centre) - Math.abs(b - centre));
      table.push(vals[Math.floor(vals.length / 2)]);
    }
    return table;
  }
  const STICK = {
    left: stepTable(137, 171, PAN_CENTRE, v => Math.min(Math.floor(2 * (v - 136) / 5) + 1, 10)),
    right: stepTable(85, 119, PAN_CENTRE, v => Math.min(Math.floor(2 * (120 - v) / 5) + 1, 10)),
    up: stepTable(51, 69, TILT_CENTRE, v => Math.min(70 - v, 10)),
    down: stepTable(87, 105, TILT_CENTRE, v => Math.min(v - 86, 10)),
  };
  // Deflection d in -1..1 of one axis -> speed step 0 (centred) to 10.
  function stepOf(d) {
    const a = Math.abs(d);
    if (a < DEAD_ZONE) return 0;
    return Math.min(10, 1 + Math.floor((a - DEAD_ZONE) / (1 - DEAD_ZONE) * 10));
  }
  // Signed steps (pan: negative = left; tilt: negative = up) -> raw values.
  function rawStick(panStep, tiltStep) {
    return {
      pan: panStep === 0 ? PAN_CENTRE : (panStep < 0 ? STICK.left[-panStep] : STICK.right[panStep]),
      tilt: tiltStep === 0 ? TILT_CENTRE : (tiltStep < 0 ? STICK.up[-tiltStep] : STICK.down[tiltStep]),
    };
  }

  // ---- State shared with the page API ------------------------------------
  const nk = {
    lines: ['', ''], dots: null, panel: null, status: null, cameras: {},
    lcdUpdates: 0, lastLcdKey: '', stick: { pan: PAN_CENTRE, tilt: TILT_CENTRE, panStep: 0, tiltStep: 0 },
    beeps: null, connected: false, logText: '', starts: null, sent: 0, reboots: 0,
  };

  const $ = id => document.getElementById(id);

  // ---- Sending input -------------------------------------------------------
  // One request at a time, in order: a key's up never overtakes its down.
  let queue = Promise.resolve();
  function post(path, body) {
    body.kb = KB;
    nk.sent++;
    const p = queue.then(() => fetch(path, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    }).then(r => r.json()).catch(e => ({ ok: false, error: String(e) })));
    queue = p.then(() => undefined);
    return p;
  }

  const held = new Set();
  const pcHeld = new Map();  // KeyboardEvent.code -> the panel key it holds
  // A key is held for at least MIN_HOLD_MS, as a finger would: the scanner
  // looks every 2 ms but is busy for 100 ms while it beeps, so a tap of a
  // few milliseconds could pass unseen.
  const MIN_HOLD_MS = 100;
  const downAt = new Map();
  const pendingUp = new Map();
  function sendUp(name) {
    clearTimeout(pendingUp.get(name));
    pendingUp.delete(name);
    post('/api/key', { name, action: 'up' });
  }
  function keyDown(name) {
    if (held.has(name)) return;
    if (pendingUp.has(name)) sendUp(name);
    held.add(name);
    downAt.set(name, performance.now());
    document.querySelectorAll(`[data-key="${name}"]`).forEach(b => b.classList.add('down'));
    post('/api/key', { name, action: 'down' });
  }
  function keyUp(name) {
    if (!held.has(name)) return;
    held.delete(name);
    document.querySelectorAll(`[data-key="${name}"]`).forEach(b => b.classList.remove('down'));
    const wait = MIN_HOLD_MS - (performance.now() - (downAt.get(name) || 0));
    if (wait > 0) pendingUp.set(name, setTimeout(() => sendUp(name), wait));
    else sendUp(name);
  }
  function releaseAll() {
    pcHeld.clear();
    Array.from(held).forEach(keyUp);
    setRocker('off');
    setButton(false);
    arrows.clear();
    applyArrows(false);
  }

  // Holding with the mouse or a finger: pointer capture keeps the key down
  // until that pointer goes up, wherever it went.
  function holdable(el, onDown, onUp) {
    el.addEventListener('pointerdown', e => {
      if (e.button !== 0) return;
      e.preventDefault();
      el.setPointerCapture(e.pointerId);
      onDown();
    });
    const up = () => onUp();
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
    el.addEventListener('lostpointercapture', up);
    el.addEventListener('contextmenu', e => e.preventDefault());
  }

  function buildKeys(containerId, keys, cls) {
    const box = $(containerId);
    for (const [name, label] of keys) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'key ' + (cls || '') + (name === 'enter' ? ' enter' : '') + (name === 'esc' ? ' esc' : '');
      b.dataset.key = name;
      const letters = MULTITAP[name] && MULTITAP[name].length > 1 ? MULTITAP[name].slice(0, -1) : '';
      if (letters) {
        b.append(el('span', { class: 'key-main' }, label), el('span', { class: 'key-letters' }, letters));
        b.title = `${name}: ${letters.split('').join(' ')} ${name} (one press each)`;
      } else {
        b.textContent = label;
        b.title = name;
      }
      holdable(b, () => keyDown(name), () => keyUp(name));
      box.appendChild(b);
    }
  }

  let rocker = 'off';
  function setRocker(pos) {
    if (pos === rocker) return;
    rocker = pos;
    document.querySelectorAll('[data-rocker]').forEach(b => b.classList.toggle('down', b.dataset.rocker === pos));
    post('/api/rocker', { position: pos });
  }
  let button = false;
  function setButton(down) {
    if (down === button) return;
    button = down;
    $('push').classList.toggle('down', down);
    post('/api/button', { action: down ? 'down' : 'up' });
  }

  // The stick: only changes of the raw values are sent; while one is on its
  // way, later positions replace each other and the newest goes next.
  let stickInFlight = false, stickPending = null;
  function sendStick(panStep, tiltStep) {
    const raw = rawStick(panStep, tiltStep);
    nk.stick = { pan: raw.pan, tilt: raw.tilt, panStep, tiltStep };
    showStick();
    const body = (panStep === 0 && tiltStep === 0) ? { centre: true } : { pan: raw.pan, tilt: raw.tilt };
    const key = JSON.stringify(body);
    if (key === nk.lastStickKey) return;
    nk.lastStickKey = key;
    stickPending = body;
    pumpStick();
  }
  function pumpStick() {
    if (stickInFlight || !stickPending) return;
    const body = stickPending;
    stickPending = null;
    stickInFlight = true;
    post('/api/stick', body).then(reply => {
      nk.stickReply = { sent: body, reply };
      stickInFlight = false;
      pumpStick();
    });
  }
  function showStick() {
    const s = nk.stick;
    const axis = (step, neg, pos) => step === 0 ? 'centre' : (step < 0 ? neg : pos) + ' ' + Math.abs(step);
    $('stick-readout').textContent = (s.panStep === 0 && s.tiltStep === 0) ? 'centred' :
      `pan ${axis(s.panStep, 'left', 'right')} (${s.pan})  tilt ${axis(s.tiltStep, 'up', 'down')} (${s.tilt})`;
  }
  function placeKnob(dx, dy) {
    const pad = $('pad');
    const r = pad.clientWidth / 2 - 24;
    $('knob').style.transform = `translate(${dx * r}px, ${dy * r}px)`;
  }

  function setupPad() {
    const pad = $('pad');
    let active = null;
    const move = e => {
      const rect = pad.getBoundingClientRect();
      const r = rect.width / 2 - 24;
      let dx = (e.clientX - rect.left - rect.width / 2) / r;
      let dy = (e.clientY - rect.top - rect.height / 2) / r;
      const len = Math.hypot(dx, dy);
      if (len > 1) { dx /= len; dy /= len; }
      placeKnob(dx, dy);
      sendStick(Math.sign(dx) * stepOf(dx), Math.sign(dy) * stepOf(dy));
    };
    pad.addEventListener('pointerdown', e => {
      if (e.button !== 0) return;
      e.preventDefault();
      pad.setPointerCapture(e.pointerId);
      active = e.pointerId;
      pad.classList.add('active');
      move(e);
    });
    pad.addEventListener('pointermove', e => { if (e.pointerId === active) move(e); });
    const end = e => {
      if (e.pointerId !== active) return;
      active = null;
      pad.classList.remove('active');
      placeKnob(0, 0);
      sendStick(0, 0);
    };
    pad.addEventListener('pointerup', end);
    pad.addEventListener('pointercancel', end);
    pad.addEventListener('lostpointercapture', end);
  }

  // Arrow keys deflect the stick: half speed, Shift full, Alt the slowest.
  const arrows = new Set();
  function applyArrows(shift, alt) {
    const step = shift ? 10 : (alt ? 1 : 5);
    const dx = (arrows.has('ArrowRight') ? 1 : 0) - (arrows.has('ArrowLeft') ? 1 : 0);
    const dy = (arrows.has('ArrowDown') ? 1 : 0) - (arrows.has('ArrowUp') ? 1 : 0);
    placeKnob(dx * step / 10 * (dy ? 0.707 : 1), dy * step / 10 * (dx ? 0.707 : 1));
    sendStick(dx * step, dy * step);
  }

  function typing(e) {
    const t = e.target;
    return t && (t.tagName === 'INPUT' && t.type !== 'checkbox' || t.tagName === 'TEXTAREA');
  }
  // ---- Typing text on the PC keyboard -------------------------------------------
  // While the LCD shows the user name and password fields, PC keys type
  // text: each character becomes the presses of its digit key that
  // multi-tap needs, with the keyboard's pause between two letters of the
  // same key (a letter is taken after about a second without a press).
  const TAP_HOLD_MS = 100, TAP_GAP_MS = 80, SAME_KEY_PAUSE_MS = 1400;
  function textFieldOpen() {
    // the user name and password screens (line 2 is "Pswd:" once drawn)
    return nk.lines[0].startsWith('User:');
  }
  // 'c' -> {key: '2', presses: 3}; null for a character the keypad lacks.
  function tapsFor(ch) {
    for (const [key, group] of Object.entries(MULTITAP)) {
      const i = group.indexOf(ch);
      if (i >= 0) return { key, presses: i + 1 };
    }
    return null;
  }
  const sleep = ms => new Promise(r => setTimeout(r, ms));
  let typeQueue = Promise.resolve(), lastTypedKey = null, typedPending = 0;
  async function tap(name) {
    keyDown(name);
    await sleep(TAP_HOLD_MS);
    keyUp(name);
    await sleep(TAP_GAP_MS);
  }
  function typeStep(step) {
    typedPending++;
    showTyping();
    typeQueue = typeQueue.then(step).catch(() => {}).then(() => { typedPending--; showTyping(); });
    return typeQueue;
  }
  function typeChar(ch) {
    const taps = tapsFor(ch);
    if (!taps) {
      showTyping(`"${ch}" is not on the keypad (lower-case letters and digits only)`);
      return typeQueue;
    }
    return typeStep(async () => {
      if (lastTypedKey === taps.key) await sleep(SAME_KEY_PAUSE_MS);
      for (let i = 0; i < taps.presses; i++) await tap(taps.key);
      lastTypedKey = taps.key;
    });
  }
  // Enter, Escape, and Backspace (the stick to the left deletes) in order
  // with the letters before them.
  function typeKey(name) {
    return typeStep(async () => {
      if (name === 'delete') {
        sendStick(-5, 0);
        await sleep(300);
        sendStick(0, 0);
        await sleep(200);
      } else {
        await tap(name);
      }
      lastTypedKey = null;
    });
  }
  function showTyping(note) {
    const open = textFieldOpen();
    const box = $('typing');
    box.hidden = !open && !typedPending;
    $('typing-state').textContent = typedPending ? `typing\u2026 (${typedPending} to go)` : '';
    if (note !== undefined) $('typing-note').textContent = note;
    else if (!open) $('typing-note').textContent = '';
  }
  // Returns true when the key was taken as typing.
  function typeFromKeyboard(e) {
    if (!textFieldOpen() && !typedPending) return false;
    if (e.key === 'Backspace') typeKey('delete');
    else if (e.key === 'Enter') typeKey('enter');
    else if (e.key === 'Escape') typeKey('esc');
    else if (e.key.length === 1 && e.key !== ' ') typeChar(e.key);
    else return false;
    e.preventDefault();
    return true;
  }

  function setupKeyboard() {
    window.addEventListener('keydown', e => {
      if (typing(e) || e.ctrlKey || e.metaKey) return;
      if (!e.altKey && typeFromKeyboard(e)) return;
      if (e.key.startsWith('Arrow')) {
        e.preventDefault();
        arrows.add(e.key);
        applyArrows(e.shiftKey, e.altKey);
        return;
      }
      if ((e.key === 'Shift' || e.key === 'Alt') && arrows.size) {
        e.preventDefault();
        applyArrows(e.shiftKey, e.altKey);
        return;
      }
      if (e.key === 'PageUp' || e.key === 'PageDown') {
        e.preventDefault();
        if (!e.repeat) setRocker(e.key === 'PageUp' ? 'tele' : 'wide');
        return;
      }
      if (e.key === ' ') {
        e.preventDefault();
        if (!e.repeat) setButton(true);
        return;
      }
      const name = SHORTCUTS[e.key.length === 1 ? e.key.toLowerCase() : e.key];
      if (!name) return;
      e.preventDefault();
      if (!e.repeat) {
        pcHeld.set(e.code, name);
        keyDown(name);
      }
    });
    window.addEventListener('keyup', e => {
      // A panel key held from the PC goes up with the PC key that pressed
      // it (whatever the key now reads as, and even if a text field has
      // opened meanwhile).
      if (pcHeld.has(e.code)) {
        keyUp(pcHeld.get(e.code));
        pcHeld.delete(e.code);
        return;
      }
      if (e.key.startsWith('Arrow')) {
        arrows.delete(e.key);
        applyArrows(e.shiftKey, e.altKey);
        return;
      }
      if ((e.key === 'Shift' || e.key === 'Alt') && arrows.size) {
        applyArrows(e.shiftKey, e.altKey);
        return;
      }
      if (e.key === 'PageUp' || e.key === 'PageDown') return setRocker('off');
      if (e.key === ' ') return setButton(false);
    });
    // Nothing stays pressed when the page loses the keyboard.
    window.addEventListener('blur', () => {
      if (held.size || arrows.size || rocker !== 'off' || button) releaseAll();
    });
  }

  // ---- The LCD --------------------------------------------------------------
  // A yellow-green module: set bits are dark dots, unset dots a shade darker
  // than the glass; without the backlight the glass goes dull. The same
  // colours as the bench's LCD pictures.
  const SCALE = 5;
  const COLOURS = {
    lit: { glass: '#b4cc3c', on: '#1c2a14', off: '#aac232' },
    dark: { glass: '#7e8c46', on: '#1c2a14', off: '#74823c' },
  };
  function drawLcd() {
    const canvas = $('lcd');
    const ctx = canvas.getContext('2d');
    const c = (nk.panel && nk.panel.backlight === false) ? COLOURS.dark : COLOURS.lit;
    ctx.fillStyle = c.glass;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    const rows = nk.dots;
    for (let y = 0; y < 32; y++) {
      const row = rows && rows[y] ? rows[y] : '';
      for (let x = 0; x < 160; x++) {
        const nib = parseInt(row[x >> 2] || '0', 16);
        const on = (nib >> (3 - (x & 3))) & 1;
        ctx.fillStyle = on ? c.on : c.off;
        ctx.fillRect(x * SCALE, y * SCALE, SCALE - 1, SCALE - 1);
      }
    }
  }
  // Reads the dots back from the canvas (what the operator sees).
  function canvasDots() {
    const canvas = $('lcd');
    const img = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const rows = [];
    for (let y = 0; y < 32; y++) {
      let hex = '';
      for (let x = 0; x < 160; x += 4) {
        let nib = 0;
        for (let b = 0; b < 4; b++) {
          const px = ((y * SCALE + 2) * canvas.width + (x + b) * SCALE + 2) * 4;
          const lum = img.data[px] * 0.3 + img.data[px + 1] * 0.59 + img.data[px + 2] * 0.11;
          if (lum < 90) nib |= 8 >> b;
        }
        hex += nib.toString(16);
      }
      rows.push(hex);
    }
    return rows;
  }

  function onPanel(p) {
    nk.panel = p;
    const lines = Array.isArray(p.lcd) ? p.lcd.slice(0, 2) : nk.lines;
    const dots = Array.isArray(p.dots) ? p.dots : nk.dots;
    const key = JSON.stringify([lines, dots, p.backlight]);
    nk.lines = lines;
    nk.dots = dots;
    if (key !== nk.lastLcdKey) {
      nk.lastLcdKey = key;
      drawLcd();
      nk.lcdUpdates++;
      showTyping();
      window.dispatchEvent(new CustomEvent('nk-lcd', {
        detail: { lines: lines.slice(), seq: p.seq, updates: nk.lcdUpdates, at: performance.now() },
      }));
    }
    $('led').classList.toggle('on', !!p.led);
    updateConnected();
    const buzzing = !!p.buzzer;
    if (typeof p.beeps === 'number') {
      if (nk.beeps !== null && p.beeps > nk.beeps) {
        const ms = Array.isArray(p.beep_ms) && p.beep_ms.length ? p.beep_ms[p.beep_ms.length - 1] : 100;
        flashBuzzer(ms);
      }
      nk.beeps = p.beeps;
      $('beeps').textContent = p.beeps + (p.beeps === 1 ? ' beep' : ' beeps');
    }
    if (buzzing) $('buzzer').classList.add('on');
    else if (!buzzerTimer) $('buzzer').classList.remove('on');
    $('icon').textContent = p.icon === undefined || p.icon === 'none' ? '' : 'icon ' + p.icon;
  }

  // The buzzer: a visible flash for every beep and, if asked for, a tone.
  let buzzerTimer = null, audio = null;
  function flashBuzzer(ms) {
    const len = Math.max(60, Math.min(ms || 100, 2000));
    $('buzzer').classList.add('on');
    clearTimeout(buzzerTimer);
    buzzerTimer = setTimeout(() => {
      buzzerTimer = null;
      if (!(nk.panel && nk.panel.buzzer)) $('buzzer').classList.remove('on');
    }, len);
    if ($('sound').checked) {
      try {
        audio = audio || new AudioContext();
        const osc = audio.createOscillator(), gain = audio.createGain();
        osc.type = 'square';
        osc.frequency.value = 2700;
        gain.gain.value = 0.05;
        osc.connect(gain).connect(audio.destination);
        osc.start();
        osc.stop(audio.currentTime + len / 1000);
      } catch (e) { /* no audio device */ }
    }
  }

  // ---- Keyboard life, cable --------------------------------------------------
  // A restart can be over in a few milliseconds: once seen, "rebooting"
  // stays on the screen for a while so that it can be noticed.
  const REBOOT_SHOWN_MS = 2000;
  let rebootUntil = 0, rebootTimer = null;
  function onStatus(s) {
    const prev = nk.status;
    nk.status = s;
    let phase = s.phase;
    if (!nk.connected) phase = 'offline';
    const pill = $('phase');
    const restarted = prev && prev.starts > 0 && s.starts > prev.starts;
    if (restarted && s.last_status === 100) nk.reboots++;
    if (phase === 'rebooting' || (restarted && s.last_status === 100)) {
      rebootUntil = performance.now() + REBOOT_SHOWN_MS;
      clearTimeout(rebootTimer);
      rebootTimer = setTimeout(() => { if (nk.status) onStatus(nk.status); }, REBOOT_SHOWN_MS + 10);
    }
    const rebooting = phase !== 'offline' && rebootUntil > performance.now();
    pill.textContent = rebooting ? 'rebooting' : phase;
    pill.className = 'pill pill-' + (rebooting ? 'rebooting' : phase);
    $('starts').textContent = s.starts > 0 ? `start ${s.starts}` + (s.pid > 0 ? `, pid ${s.pid}` : '') : '';
    const overlay = $('lcd-overlay');
    if (phase === 'running' && !rebooting) {
      overlay.hidden = true;
    } else {
      overlay.hidden = false;
      overlay.textContent = rebooting ? 'Rebooting\u2026' :
        phase === 'starting' ? 'Starting\u2026' :
        phase === 'stopping' ? 'Stopping\u2026' :
        phase === 'stopped' ? `Keyboard stopped (exit status ${s.last_status})` :
        phase === 'offline' ? 'Panel server unreachable' : 'Keyboard not answering';
    }
    if (prev && s.starts > prev.starts && prev.starts > 0)
      appendLog(`\n[panel] keyboard started again by the bench (start ${s.starts}, last exit status ${s.last_status})\n`);
    const cable = $('cable');
    if (typeof s.cable === 'boolean') cable.checked = s.cable;
    updateConnected();
  }

  function setupCable() {
    $('cable').addEventListener('change', e => {
      post('/api/cable', { plugged: e.target.checked });
    });
  }

  // ---- Diagnostic output -------------------------------------------------------
  const LOG_MAX = 200000;
  function appendLog(text, reset) {
    nk.logText = reset ? text : nk.logText + text;
    if (nk.logText.length > LOG_MAX) {
      const cut = nk.logText.indexOf('\n', nk.logText.length - LOG_MAX);
      nk.logText = nk.logText.slice(cut + 1);
    }
    const pre = $('log');
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    if (reset) pre.textContent = nk.logText;
    else {
      pre.appendChild(document.createTextNode(text));
      if (pre.textContent.length > LOG_MAX * 1.5) pre.textContent = nk.logText;
    }
    if (atEnd) pre.scrollTop = pre.scrollHeight;
    $('log-count').textContent = `(${(nk.logText.match(/\n/g) || []).length} lines)`;
  }

  // ---- Cameras -----------------------------------------------------------------
  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'class') e.className = v; else e.setAttribute(k, v);
    }
    for (const c of children) if (c !== null && c !== undefined) e.append(c);
    return e;
  }
  function svg(tag, attrs) {
    const e = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  }
  // Log times: seconds since the epoch shown as the time of day.
  function when(t) {
    const n = Number(t);
    if (!(n > 1e9)) return String(t || '');
    const d = new Date(n * 1000);
    return d.toTimeString().slice(0, 8) + '.' + String(d.getMilliseconds()).padStart(3, '0');
  }
  const fmt = v => (v === null || v === undefined) ? '\u2013' : (Math.round(v * 1000) / 1000).toString();
  // Pan and tilt in the generic space (-1..1) or in degrees.
  function normalised(pos) {
    const big = Math.abs(pos.pan) > 1 || Math.abs(pos.tilt) > 1;
    return { x: big ? pos.pan / 180 : pos.pan, y: big ? pos.tilt / 90 : pos.tilt };
  }
  function fieldOfView(cam) {
    const W = 160, H = 100;
    const s = svg('svg', { width: W, height: H, viewBox: `0 0 ${W} ${H}` });
    s.append(svg('rect', { x: 1, y: 1, width: W - 2, height: H - 2, fill: 'none', stroke: '#2c4a60' }));
    s.append(svg('line', { x1: W / 2, y1: 0, x2: W / 2, y2: H, stroke: '#1d3345' }));
    s.append(svg('line', { x1: 0, y1: H / 2, x2: W, y2: H / 2, stroke: '#1d3345' }));
    let cx = W / 2, cy = H / 2;
    if (cam.position) {
      const n = normalised(cam.position);
      cx = W / 2 + Math.max(-1, Math.min(1, n.x)) * (W / 2 - 8);
      cy = H / 2 - Math.max(-1, Math.min(1, n.y)) * (H / 2 - 8);
    }
    // the camera's view: a box that shrinks as it zooms in
    const z = typeof cam.zoom === 'number' ? Math.max(0, Math.min(1, cam.zoom)) : 0;
    const bw = 60 * (1 - 0.8 * z), bh = 36 * (1 - 0.8 * z);
    const colour = cam.position ? '#6fd3ff' : '#51606b';
    s.append(svg('rect', { x: cx - bw / 2, y: cy - bh / 2, width: bw, height: bh, fill: 'rgba(111,211,255,.08)', stroke: colour }));
    s.append(svg('line', { x1: cx - 7, y1: cy, x2: cx + 7, y2: cy, stroke: colour, 'stroke-width': 2 }));
    s.append(svg('line', { x1: cx, y1: cy - 7, x2: cx, y2: cy + 7, stroke: colour, 'stroke-width': 2 }));
    const v = cam.velocity || {};
    if (v.pan || v.tilt) {
      s.append(svg('line', { x1: cx, y1: cy, x2: cx + v.pan * 30, y2: cy - v.tilt * 30, stroke: '#ffd36a', 'stroke-width': 2 }));
      s.append(svg('circle', { cx: cx + v.pan * 30, cy: cy - v.tilt * 30, r: 3, fill: '#ffd36a' }));
    }
    if (!cam.position) {
      const t = svg('text', { x: 4, y: H - 6, fill: '#7d8a94', 'font-size': 10 });
      t.textContent = 'position not in the log';
      s.append(t);
    }
    return s;
  }
  function cameraCard(cam) {
    const v = cam.velocity || {};
    const moving = [v.pan ? `pan ${fmt(v.pan)}` : '', v.tilt ? `tilt ${fmt(v.tilt)}` : '',
      v.zoom ? `zoom ${fmt(v.zoom)}` : ''].filter(Boolean).join(', ');
    const dl = el('dl', {},
      el('dt', {}, 'pan / tilt'), el('dd', {}, cam.position ? `${fmt(cam.position.pan)} / ${fmt(cam.position.tilt)}` : '\u2013'),
      el('dt', {}, 'zoom'), el('dd', {}, fmt(cam.zoom)),
      el('dt', {}, 'focus'), el('dd', {}, fmt(cam.focus) + (v.focus ? ` (moving ${fmt(v.focus)})` : '')),
      el('dt', {}, 'iris'), el('dd', {}, fmt(cam.iris)),
      el('dt', {}, 'moving'), el('dd', {}, moving || 'no'),
      el('dt', {}, 'requests'), el('dd', {}, `${cam.requests}` + (cam.refused ? ` (${cam.refused} refused)` : '')));
    const badges = el('span', {});
    if (cam.tour) badges.append(el('span', { class: 'badge' }, 'tour ' + cam.tour));
    if (cam.pattern) badges.append(el('span', { class: 'badge' }, 'pattern ' + cam.pattern));
    const chips = el('div', { class: 'chips' });
    if (!cam.presets.length) chips.append(el('span', { class: 'muted' }, 'no presets set'));
    for (const p of cam.presets) chips.append(el('span', { class: 'chip' + (p === cam.last_preset ? ' current' : '') }, p));
    // One line per request: the operation and what matters of it; a click
    // shows the request as the camera received it.
    const table = el('table', { class: 'requests' });
    for (const r of cam.last.slice().reverse()) {
      const what = r.auth === false ? `refused: ${r.refusal || 'token'}` + (r.summary ? ` (${r.summary})` : '') : r.summary;
      const row = el('tr', { class: (r.auth === false ? 'refused' : '') + (r.raw ? ' has-raw' : ''), title: r.args },
        el('td', {}, when(r.time)), el('td', {}, r.op), el('td', {}, what || ''),
        el('td', {}, r.auth === null ? '' : (r.auth ? '\u2713' : '\u2717')));
      table.append(row);
      if (!r.raw) continue;
      row.dataset.raw = r.raw;
      row.addEventListener('click', () => toggleRaw(cam.name, r.raw));
      const shown = openRaw.get(cam.name + '/' + r.raw);
      if (shown !== undefined)
        table.append(el('tr', { class: 'raw' }, el('td', { colspan: 4 }, el('pre', {}, shown))));
    }
    const connected = isConnected(cam);
    const account = el('div', { class: 'account' },
      el('span', { class: 'muted' }, 'user '), el('code', {}, cam.user || '\u2013'),
      el('span', { class: 'muted' }, ' password '), el('code', {}, cam.password || '\u2013'),
      el('span', { class: 'maker' }, [cam.manufacturer, cam.model].filter(Boolean).join(' ')));
    // The camera's clock and how it wants requests authenticated: what
    // makes a camera refuse the keyboard's first request.
    const offset = Number(cam.clock_offset) || 0;
    const setup = el('div', { class: 'camera-setup' },
      el('span', { class: 'muted' }, 'clock '),
      el('code', { 'data-field': 'clock' }, offset ? `${offset > 0 ? '+' : ''}${offset} s` : 'in time'),
      el('span', { class: 'muted' }, ' auth '),
      el('code', { 'data-field': 'auth' }, cam.auth_mode || 'WS-Security'));
    const card = el('div', { class: 'camera' + (connected ? ' connected' : ''), 'data-camera': cam.name },
      el('h3', {}, el('span', {}, cam.name, badges,
        connected ? el('span', { class: 'badge connected-mark' }, '\u25cf connected') : null),
        el('span', { class: 'addr' }, cam.address || '')),
      account,
      setup,
      el('div', { class: 'view' }, fieldOfView(cam), dl),
      chips,
      cam.log ? table : el('p', { class: 'muted' }, 'no request log yet'),
      cam.log && cam.last.some(r => r.raw) ? el('p', { class: 'muted hint' }, 'Click a request to see it as the camera received it.') : null);
    return card;
  }
  // The keyboard is connected to the camera it saved as its current one
  // while its LED is lit (lit after a successful connection, dark after a
  // failed one).
  function isConnected(cam) {
    return !!(nk.status && nk.status.camera && nk.panel && nk.panel.led && nk.status.camera === cam.address);
  }
  const openRaw = new Map();  // "camera/file" -> the raw request's text
  function toggleRaw(name, file) {
    const key = name + '/' + file;
    if (openRaw.has(key)) {
      openRaw.delete(key);
      redrawCamera(name);
      return;
    }
    openRaw.set(key, 'loading\u2026');
    redrawCamera(name);
    fetch(`/api/raw?camera=${encodeURIComponent(name)}&file=${encodeURIComponent(file)}`)
      .then(r => r.text()).catch(e => String(e))
      .then(text => { if (openRaw.has(key)) { openRaw.set(key, text); redrawCamera(name); } });
  }
  function redrawCamera(name) {
    const cam = nk.cameras[name];
    if (!cam) return;
    const box = $('cameras');
    const old = box.querySelector(`[data-camera="${CSS.escape(name)}"]`);
    const card = cameraCard(cam);
    if (old) old.replaceWith(card); else box.append(card);
  }
  function onCamera(cam) {
    nk.cameras[cam.name] = cam;
    $('no-cameras').hidden = true;
    redrawCamera(cam.name);
  }
  // The connected mark follows the LED and the keyboard's current camera.
  let connectedKey = '';
  function updateConnected() {
    const key = Object.values(nk.cameras).filter(isConnected).map(c => c.name).join(',');
    if (key === connectedKey) return;
    connectedKey = key;
    Object.keys(nk.cameras).forEach(redrawCamera);
  }

  // ---- The event stream ----------------------------------------------------------
  function connect() {
    const es = new EventSource('/events?kb=' + KB);
    const on = (type, fn) => es.addEventListener(type, e => fn(JSON.parse(e.data)));
    on('hello', h => {
      nk.connected = true;
      $('cable').disabled = !h.cable;
      // with several keyboards on the bench, links to the others' pages
      const box = $('keyboards');
      box.textContent = '';
      if (h.keyboards > 1) {
        for (let i = 1; i <= h.keyboards; i++) {
          const a = document.createElement(i === KB ? 'strong' : 'a');
          a.textContent = 'keyboard ' + i;
          if (i !== KB) a.href = '?kb=' + i;
          box.append(a, ' ');
        }
      }
    });
    on('panel', onPanel);
    on('status', onStatus);
    on('log', l => appendLog(l.text, l.reset));
    on('camera', onCamera);
    es.onerror = () => {
      nk.connected = false;
      if (nk.status) onStatus(nk.status);
      else { $('phase').textContent = 'offline'; $('phase').className = 'pill pill-offline'; }
    };
  }

  // ---- Page API for tests and scripts ---------------------------------------------
  window.nkPanel = {
    keyboard: KB,
    lcdLines: () => nk.lines.slice(),
    lcdUpdates: () => nk.lcdUpdates,
    dots: () => (nk.dots ? nk.dots.slice() : null),
    canvasDots,
    panel: () => nk.panel,
    status: () => nk.status,
    // how many restarts with the reboot status the page has shown
    reboots: () => nk.reboots,
    overlay: () => ($('lcd-overlay').hidden ? '' : $('lcd-overlay').textContent),
    cameras: () => Object.values(nk.cameras),
    // names of the cameras marked connected
    connectedCameras: () => Object.values(nk.cameras).filter(isConnected).map(c => c.name),
    textFieldOpen,
    // resolves once every character typed on the PC has been pressed
    typed: () => typeQueue.then(() => typedPending === 0),
    log: () => nk.logText,
    stick: () => Object.assign({}, nk.stick),
    // the last stick request and the keyboard's reply to it
    lastStickReply: () => nk.stickReply || null,
    stickValues: rawStick,
    stepOf,
    connected: () => nk.connected,
    // Resolves with the LCD lines once pred(lines) holds (checked now and on
    // every LCD update), rejects after timeoutMs.
    waitLcd(pred, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        if (pred(nk.lines)) return resolve(nk.lines.slice());
        const t = setTimeout(() => { window.removeEventListener('nk-lcd', h); reject(new Error('LCD shows ' + JSON.stringify(nk.lines))); }, timeoutMs);
        const h = () => { if (pred(nk.lines)) { clearTimeout(t); window.removeEventListener('nk-lcd', h); resolve(nk.lines.slice()); } };
        window.addEventListener('nk-lcd', h);
      });
    },
  };

  buildKeys('keys-function', FUNCTION_KEYS, 'fn');
  buildKeys('keys-digits', DIGIT_KEYS, 'digit');
  buildKeys('keys-lens', LENS_KEYS, 'lens');
  document.querySelectorAll('[data-rocker]').forEach(b =>
    holdable(b, () => setRocker(b.dataset.rocker), () => setRocker('off')));
  holdable($('push'), () => setButton(true), () => setButton(false));
  setupPad();
  setupKeyboard();
  setupCable();
  drawLcd();
  connect();
})();

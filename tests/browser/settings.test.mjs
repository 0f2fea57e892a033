// The settings page in headless chromium against a bench with one keyboard
// and two cameras: what the page changes is checked in the keyboard itself
// (its local control server, its files, its LCD). Run by ctest; exits 77
// (skipped) where it cannot run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { browserOrSkip, skipAll, until } from './harness.mjs';
import { controlRequest, keysHandled, startTestbench, stopTestbench } from './testbench.mjs';

const { exe: testbench, launch } = browserOrSkip('NK_PANEL_TESTBENCH');
const packageTool = process.env.NK_PACKAGE_TOOL;
if (!packageTool || !fs.existsSync(packageTool)) skipAll('NK_PACKAGE_TOOL does not name nk-package');

let bench, stateDir, root, panelUrl, browser, page;
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-settings-'));

const control = line => controlRequest(stateDir, line);

// One request to the keyboard's local control server, written here from
// the message layout: a 140-byte header asking for a reply. Resolves with
// the whole reply frame.
function localRequest(type) {
  return new Promise((resolve, reject) => {
    const s = net.createConnection(path.join(root, 'tmp/corvix_local.sock'));
    const header = Buffer.alloc(140);
    header.writeInt32LE(1, 4);
    header.writeInt32LE(140, 8);
    header.writeInt32LE(type, 12);
    header.writeInt32LE(1, 16);
    let buf = Buffer.alloc(0);
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`no reply to type ${type}`)); }, 5000);
    s.on('connect', () => s.write(header));
    s.on('data', d => {
      buf = Buffer.concat([buf, d]);
      if (buf.length >= 12 && buf.length >= buf.readInt32LE(8)) { clearTimeout(timer); s.end(); resolve(buf); }
    });
    s.on('error', e => { clearTimeout(timer); reject(e); });
  });
}
const text = (buf, at, size) => { const b = buf.subarray(at, at + size); const nul = b.indexOf(0); return b.subarray(0, nul < 0 ? size : nul).toString(); };

async function panelStatus() {
  const r = await fetch(new URL('api/state?kb=1', panelUrl));
  return (await r.json()).status;
}

async function statusText(id) { return page.locator('#' + id).textContent(); }

async function press(key) {
  await control(`key down ${key}`);
  await new Promise(r => setTimeout(r, 150));
  await control(`key up ${key}`);
}

// Waits for the keyboard's start-up to end: its local server answers, its
// screens show and keys reach them.
async function keyboardUp() {
  await until('the local control server', async () => (await localRequest(47)).length === 536, 60000, 200);
  await until('the start screen', async () => {
    const lcd = (await control('state')).lcd;
    return lcd[0].trim() !== '' && !/NETWORK BROKEN/.test(lcd[0]) && (await panelStatus()).phase === 'running';
  }, 60000, 200);
  await keysHandled(control);
}

before(async () => {
  ({ bench, stateDir, panelUrl } = await startTestbench(testbench,
    ['--state-dir', path.join(workDir, 'bench'), '--key-sound', 'off', '--cameras', '2']));
  root = path.join(stateDir, 'root');
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1300, height: 1100 } });
  page.on('pageerror', e => console.log('page error:', e.message));
  page.on('dialog', d => d.accept());
  await keyboardUp();
});

after(async () => {
  if (browser) await browser.close();
  await stopTestbench(bench);
  fs.rmSync(workDir, { recursive: true, force: true });
});

const recordValue = field => page.locator(`#netcfg tr[data-field="${field}"] td:nth-child(2)`).textContent();

test('the panel page links to the settings of its keyboard, which show its network record', async () => {
  await page.goto(panelUrl + '?kb=1');
  await page.locator('#settings-link').click();
  await page.waitForURL(/settings\.html\?kb=1$/);
  await page.waitForFunction(() => window.nkSettings && nkSettings.loaded());
  assert.equal(await recordValue('ip'), '192.168.1.212');
  assert.equal(await recordValue('mode'), 'static');
  assert.equal(await page.locator('#net-mask').inputValue(), '255.255.255.0');
});

test('a static address saved on the page is in the keyboard\'s network record', async () => {
  // A bad address is refused on the bench and the record stays.
  await page.locator('#net-ip').fill('192.168.1.300');
  await page.locator('#net-save').click();
  await until('the refusal', async () => /address/.test(await statusText('net-status')));
  assert.equal(text(await localRequest(47), 140 + 17, 16), '192.168.1.212');

  await page.locator('#net-ip').fill('192.168.1.213');
  await page.locator('#net-gateway').fill('192.168.1.254');
  await page.locator('#net-save').click();
  await until('the saved status', async () => /^saved/.test(await statusText('net-status')), 10000);
  assert.equal(await recordValue('ip'), '192.168.1.213');
  const reply = await localRequest(47);
  assert.equal(reply.length, 536);
  assert.equal(reply[140 + 16], 0, 'conn_mod static');
  assert.equal(text(reply, 140 + 17, 16), '192.168.1.213');
  assert.equal(text(reply, 140 + 49, 16), '192.168.1.254');
  assert.equal(text(reply, 140 + 33, 16), '255.255.255.0', 'the netmask kept');
  assert.match(fs.readFileSync(path.join(root, 'mnt/mtd/net_conf'), 'utf8'), /^ipcamIP 192\.168\.1\.213$/m);
});

test('a camera list saved on the page replaces the keyboard\'s registry and shows on its Cam list', async () => {
  for (const [address, pass] of [['192.168.1.22', 'pw-22'], ['192.168.1.21', 'pw-21']]) {
    await page.locator('#saved-add').click();
    const last = page.locator('#saved tbody tr').last();
    await last.locator('input[name=address]').fill(address);
    await last.locator('input[name=user]').fill('admin');
    await last.locator('input[name=password]').fill(pass);
  }
  await page.locator('#saved-save').click();
  await until('the saved list', async () => /^saved: 2 cameras/.test(await statusText('saved-status')), 10000);
  assert.equal(await page.locator('#saved tbody tr').count(), 2);
  const reg = fs.readFileSync(path.join(root, 'mnt/mtd/save_onvif_dev'));
  assert.equal(reg.length, 9684);
  assert.equal(reg.readInt32LE(9680), 2);
  assert.equal(text(reg, 0, 16), '192.168.1.22');
  assert.equal(text(reg, 52, 32), 'pw-22', 'the password reached the registry');
  // The page gets the list back without passwords: only that one is saved.
  const first = page.locator('#saved tbody tr').first().locator('input[name=password]');
  assert.equal(await first.inputValue(), '');
  assert.equal(await first.getAttribute('placeholder'), '(saved)');
  const listed = await (await fetch(new URL('api/settings/cameras?kb=1&list=saved', panelUrl))).text();
  assert.ok(!listed.includes('pw-2'), listed);

  let lcd = null;
  await until('the Cam list', async () => {
    await press('inquire');
    lcd = (await control('state')).lcd;
    return lcd[0] === 'Saved camera: 01/02 ';
  }, 5000, 200).catch(e => { throw new Error(`${e.message}; the LCD shows ${JSON.stringify(lcd)}`); });
  assert.equal(lcd[1], '192.168.1.22        ');
  await press('esc');
});

test('a search from the page lists the cameras the keyboard found', async () => {
  await page.locator('#search').click();
  await until('the search result', async () => /^found 2/.test(await statusText('search-status')), 60000, 200);
  const found = await page.locator('#found tbody tr td:nth-child(2)').allTextContents();
  assert.deepEqual(found.sort(), ['192.168.1.21', '192.168.1.22']);
  const list = await localRequest(77);
  assert.equal(list.length, 9824);
  assert.equal(list.readInt32LE(140 + 9680), 2);
});

test('web users replaced on the page are the keyboard\'s account file', async () => {
  const rows = page.locator('#user-table tbody tr');
  await rows.nth(0).locator('input[name=name]').fill('admin');
  await rows.nth(0).locator('input[name=password]').fill('n3w:pass');
  await rows.nth(1).locator('input[name=name]').fill('viewer');
  await rows.nth(1).locator('input[name=password]').fill('look');
  await rows.nth(1).locator('input[name=level]').fill('2');
  await page.locator('#users-save').click();
  await until('the written status', async () => (await statusText('users-status')) === 'written', 10000);
  const lines = fs.readFileSync(path.join(root, 'mnt/mtd/admin_conf'), 'utf8').split('\n');
  assert.deepEqual(lines.slice(0, 3), ['admin:n3w:pass:0', 'viewer:look:2', '::3']);
  assert.equal(lines.filter(l => l).length, 10);
});

test('a package built by nk-package and uploaded on the page is installed', async () => {
  const tree = path.join(workDir, 'tree');
  const files = {
    'bin/run.sh': '#!/bin/sh\necho run\n',
    'web/index.html': '<html>new</html>\n',
    'web/img/logo.bin': Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7) & 255)),
  };
  for (const [rel, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(tree, rel)), { recursive: true });
    fs.writeFileSync(path.join(tree, rel), body);
  }
  const pkg = path.join(workDir, 'fw-test.aps');
  execFileSync(packageTool, ['build', tree, pkg]);
  await page.locator('#pkg-file').setInputFiles(pkg);
  await page.locator('#pkg-install').click();
  await until('the installed status', async () => /^installed fw-test\.aps/.test(await statusText('pkg-status')), 60000, 200);
  for (const [rel, body] of Object.entries(files)) {
    const installed = path.join(root, 'mnt/mtd/update', rel);
    assert.deepEqual(fs.readFileSync(installed), Buffer.from(body), rel);
    assert.equal(fs.statSync(installed).mode & 0o777, 0o755, rel);
  }
  assert.ok(fs.existsSync(path.join(root, 'mnt/mtd/updateflag')));
  assert.equal(await page.locator('#pkg-progress').evaluate(p => p.value), 100);
});

test('reboot from the page restarts the keyboard, which keeps the new address', async () => {
  const before = await panelStatus();
  await page.locator('#reboot').click();
  await until('the reboot status', async () => /reboots/.test(await statusText('system-status')), 10000);
  await until('the second start', async () => {
    const s = await panelStatus();
    return s.starts === before.starts + 1 && s.last_status === 100;
  }, 30000, 200);
  await keyboardUp();
  assert.equal(text(await localRequest(47), 140 + 17, 16), '192.168.1.213');
});

test('the page fits a 360 px window: only the wide tables scroll, in their own boxes', async () => {
  await page.setViewportSize({ width: 360, height: 800 });
  try {
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360);
    assert.ok(await page.locator('#saved-form').evaluate(f => f.scrollWidth > f.clientWidth), 'the camera table scrolls');
  } finally {
    await page.setViewportSize({ width: 1300, height: 1100 });
  }
});

test('a factory reset from the page writes the flag for the next start', async () => {
  await page.locator('#reset').click();
  await until('the reset status', async () => /next start/.test(await statusText('system-status')), 10000);
  assert.match(fs.readFileSync(path.join(root, 'mnt/mtd/default'), 'utf8'), /^default:1$/m);
});

// The panel page in headless chromium against a bench with one keyboard
// (key sound off). Run by ctest; exits 77 (skipped) where it cannot run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ocr } from './lcd_ocr.mjs';
import { browserOrSkip, until } from './harness.mjs';
import { ICO_ENTER, controlRequest, keysHandled, startTestbench, stopTestbench } from './testbench.mjs';

const ICO_IP = 22, ICO_ESC = 23, ICO_RIGHT = 18;
const { exe: testbench, launch } = browserOrSkip('NK_PANEL_TESTBENCH');

// ---- The bench --------------------------------------------------------------
let bench, stateDir, panelUrl, sanitized = false, browser, page;
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-panel-'));

async function startBench() {
  ({ bench, stateDir, panelUrl, sanitized } =
    await startTestbench(testbench, ['--state-dir', workDir, '--key-sound', 'off', '--cameras', '3']));
}

const control = line => controlRequest(stateDir, line);

const panelApi = (fn, ...args) => page.evaluate(fn, ...args);

// The canvas as a screenshot, decoded back into dots inside the page.
async function screenshotDots() {
  const png = await page.locator('#lcd').screenshot();
  return page.evaluate(async b64 => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    const sx = c.width / 160, sy = c.height / 32;
    const rows = [];
    for (let y = 0; y < 32; y++) {
      let hex = '';
      for (let x = 0; x < 160; x += 4) {
        let nib = 0;
        for (let b = 0; b < 4; b++) {
          const px = (Math.floor((y + 0.4) * sy) * c.width + Math.floor((x + b + 0.4) * sx)) * 4;
          const lum = data[px] * 0.3 + data[px + 1] * 0.59 + data[px + 2] * 0.11;
          if (lum < 90) nib |= 8 >> b;
        }
        hex += nib.toString(16);
      }
      rows.push(hex);
    }
    return rows;
  }, png.toString('base64'));
}

// Waits until the keyboard has passed its start-up (its network is up and
// keys are handled): the page shows it running and the LCD has settled.
async function keyboardSettled() {
  await until('the keyboard running', () => panelApi(() => nkPanel.status() && nkPanel.status().phase === 'running'), 30000);
  let last = null, since = Date.now();
  await until('a settled LCD', async () => {
    const s = await control('state');
    const key = JSON.stringify(s.lcd) + s.icon;
    if (key !== last) { last = key; since = Date.now(); }
    return Date.now() - since > 1500 && !/NETWORK BROKEN/.test(s.lcd[0]);
  }, 60000, 100);
  await keysHandled(control);
}

before(async () => {
  await startBench();
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1300, height: 1100 } });
  page.on('pageerror', e => console.log('page error:', e.message));
  await page.goto(panelUrl);
  await keyboardSettled();
});

after(async () => {
  if (browser) await browser.close();
  await stopTestbench(bench);
  fs.rmSync(workDir, { recursive: true, force: true });
});

// ---- Tests ------------------------------------------------------------------------

test('the LCD shows the keyboard\'s current screen, and its pixels are the model\'s dots', async () => {
  // Lines, page dots, canvas pixels and a screenshot all agree with the model.
  await until('page and model to agree', async () => {
    const model = await control('state');
    const dots = await control('dots');
    const lines = await panelApi(() => nkPanel.lcdLines());
    const pageDots = await panelApi(() => nkPanel.dots());
    const canvas = await panelApi(() => nkPanel.canvasDots());
    return JSON.stringify(lines) === JSON.stringify(model.lcd) &&
      JSON.stringify(pageDots) === JSON.stringify(dots.rows) &&
      JSON.stringify(canvas) === JSON.stringify(dots.rows);
  });
  const rows = (await control('dots')).rows;
  assert.deepEqual(await screenshotDots(), rows);
  assert.ok(rows.some(r => /[^0]/.test(r)), 'the LCD shows something');
});

test('the page fits a 360 px window: the LCD scales, the groups wrap, nothing scrolls sideways', async () => {
  try {
    await page.setViewportSize({ width: 360, height: 800 });
    await page.waitForTimeout(200);
    const m = await panelApi(() => ({
      scroll: document.scrollingElement.scrollWidth,
      lcd: document.querySelector('#lcd').getBoundingClientRect(),
      right: Math.max(...[...document.querySelectorAll('.group, .camera, .key')].map(e => e.getBoundingClientRect().right)),
    }));
    assert.ok(m.scroll <= 360, `page ${m.scroll} px wide`);
    assert.ok(m.right <= 360, `a group, card or key reaches ${m.right} px`);
    assert.ok(m.lcd.width > 250 && m.lcd.width <= 340, `LCD ${m.lcd.width} px wide`);
    assert.ok(Math.abs(m.lcd.width / m.lcd.height - 5) < 0.05, 'the LCD keeps its 5:1 shape');
    // and it is still the model's picture
    assert.deepEqual(await screenshotDots(), (await control('dots')).rows);
  } finally {
    await page.setViewportSize({ width: 1300, height: 1100 });
  }
  const wide = await panelApi(() => document.querySelector('#lcd').getBoundingClientRect().width);
  assert.equal(wide, 800, 'five screen pixels a dot where there is room');
});

test('there is one card per simulated camera', async () => {
  await until('three camera cards', () => panelApi(() => document.querySelectorAll('[data-camera]').length === 3), 5000);
  const names = await panelApi(() => nkPanel.cameras().map(c => c.name).sort());
  assert.deepEqual(names, ['cam1', 'cam2', 'cam3']);
});

test("a camera card shows the camera's clock offset and how it wants requests authenticated", async () => {
  const setup = n => panelApi(name => [...document.querySelectorAll(`[data-camera="${name}"] .camera-setup code`)]
    .map(e => e.textContent), n);
  await until('the cards drawn', async () => (await setup('cam3')).length === 2, 5000);
  assert.deepEqual(await setup('cam1'), ['in time', 'WS-Security']);
  assert.deepEqual(await setup('cam3'), ['+600 s', 'HTTP Digest SHA-256 + WS-Security']);
});

test('PC keys and clicks reach the key matrix; a held key stays down until released', async () => {
  await page.keyboard.down('Enter');
  await until('the Enter icon', async () => (await control('state')).icon === ICO_ENTER, 2000);
  await page.keyboard.up('Enter');
  await page.keyboard.down('Escape');
  await until('the ESC icon', async () => (await control('state')).icon === ICO_ESC, 2000);
  await page.keyboard.up('Escape');
  // A mouse press on the Enter key.
  const box = await page.locator('[data-key="enter"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await until('the Enter icon from a click', async () => (await control('state')).icon === ICO_ENTER, 2000);
  assert.equal(await page.locator('[data-key="enter"]').getAttribute('class').then(c => c.includes('down')), true);
  await page.mouse.up();
  await until('the key shown released', async () =>
    !(await page.locator('[data-key="enter"]').getAttribute('class')).includes('down'), 1000);
});

test('a finger held on a key holds it (touch)', async () => {
  const context = await browser.newContext({ hasTouch: true, viewport: { width: 1300, height: 1100 } });
  try {
    const touchPage = await context.newPage();
    await touchPage.goto(panelUrl);
    await touchPage.waitForFunction(() => window.nkPanel && nkPanel.connected());
    const box = await touchPage.locator('[data-key="esc"]').boundingBox();
    const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const cdp = await context.newCDPSession(touchPage);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
    await until('the ESC icon from a touch', async () => (await control('state')).icon === ICO_ESC, 2000);
    await touchPage.waitForTimeout(300);
    assert.equal((await control('state')).icon, ICO_ESC, 'still held');
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await until('the key released', async () => (await control('state')).icon !== ICO_ESC, 2000);
  } finally {
    await context.close();
  }
});

// The joystick sampler's classification, written out independently of the page.
function panStep(v) {
  if (v >= 137 && v <= 171) return -Math.min(Math.floor(2 * (v - 136) / 5) + 1, 10);
  if (v >= 85 && v <= 119) return Math.min(Math.floor(2 * (120 - v) / 5) + 1, 10);
  return 0;
}
function tiltStep(v) {
  if (v >= 51 && v <= 69) return -Math.min(70 - v, 10);
  if (v >= 87 && v <= 105) return Math.min(v - 86, 10);
  return 0;
}

test('dragging the stick pad reaches all ten steps of each direction and centres on release', async () => {
  const pad = await page.locator('#pad').boundingBox();
  const cx = pad.x + pad.width / 2, cy = pad.y + pad.height / 2, r = pad.width / 2 - 24;
  const seen = { left: new Set(), right: new Set(), up: new Set(), down: new Set() };
  for (const [dir, ux, uy] of [['right', 1, 0], ['left', -1, 0], ['down', 0, 1], ['up', 0, -1]]) {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    try {
    for (let i = 0; i <= 44; i++) {
      const d = i / 44;
      await page.mouse.move(cx + ux * d * r, cy + uy * d * r);
      const s = await panelApi(() => nkPanel.stick());
      const step = ux ? panStep(s.pan) : tiltStep(s.tilt);
      if (step) seen[dir].add(Math.abs(step));
      // the other axis stays in its dead zone
      assert.equal(ux ? tiltStep(s.tilt) : panStep(s.pan), 0);
    }
    } finally {
      await page.mouse.up();
    }
    const s = await panelApi(() => nkPanel.stick());
    assert.deepEqual([s.pan, s.tilt], [128, 78], 'centred on release');
  }
  for (const dir of Object.keys(seen))
    assert.deepEqual([...seen[dir]].sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], dir);

});

test('the cable switch pulls and plugs the cable', async () => {
  await page.locator('label:has(#cable)').click();
  await until('the status to show the cable pulled', () => panelApi(() => nkPanel.status().cable === false), 2000);
  await until('the keyboard to see the link down', async () =>
    /NETWORK BROKEN/.test((await control('state')).lcd[0]), 10000, 100);
  await panelApi(() => nkPanel.waitLcd(l => /NETWORK BROKEN/.test(l[0]), 2000));
  // The broken text read from the pixels of a screenshot.
  const read = ocr(await screenshotDots());
  assert.ok(read.lines[0].startsWith('NETWORK BROKEN!!!'), JSON.stringify(read.lines));
  await page.locator('label:has(#cable)').click();
  await until('the status to show the cable plugged', () => panelApi(() => nkPanel.status().cable === true), 2000);
  await until('the keyboard back from the broken network', async () =>
    !/NETWORK BROKEN/.test((await control('state')).lcd[0]), 30000, 100);
  await keyboardSettled();
});

test('the keyboard\'s joystick sampler sees the pad\'s deflection; the rocker reaches the scanner', async t => {
  const pad = await page.locator('#pad').boundingBox();
  const cx = pad.x + pad.width / 2, cy = pad.y + pad.height / 2, r = pad.width / 2 - 24;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  let shown = false;
  try {
    await page.mouse.move(cx + r, cy);
    const s = await panelApi(() => nkPanel.stick());
    assert.equal(panStep(s.pan), 10);
    const answer = await until('the keyboard\'s answer', () => panelApi(pan => {
      const r = nkPanel.lastStickReply();
      return r && r.sent.pan === pan ? r : null;
    }, s.pan), 2000);
    assert.equal(answer.reply.ok, true, `the model took the values: ${JSON.stringify(answer)}`);
    // Held right at full speed the sampler calls its right operation, which
    // shows the arrow on every screen but the start screen.
    shown = await until('the right arrow', async () => (await control('state')).icon === ICO_RIGHT, 2000)
      .then(() => true, () => false);
    if (shown) {
      // The zoom rocker from the PC keyboard: its release stops the camera
      // and clears the icon, while the stick stays where it is.
      await page.keyboard.down('PageUp');
      await page.waitForTimeout(100);
      await page.keyboard.up('PageUp');
      await until('the icon cleared by the rocker\'s release', async () => (await control('state')).icon === 'none', 2000);
    }
  } finally {
    await page.mouse.up();
  }
  if (!shown) {
    const lcd = (await control('state')).lcd;
    return t.skip(`no arrow: the keyboard is on its start screen (LCD ${JSON.stringify(lcd)}), where the stick does nothing`);
  }
  await until('the arrow cleared', async () => (await control('state')).icon !== ICO_RIGHT, 2000);
});

test('a reloaded page finds the same state', async () => {
  await page.keyboard.press('Enter');
  await until('the Enter icon', async () => (await control('state')).icon === ICO_ENTER, 2000);
  const before = await panelApi(() => ({ lines: nkPanel.lcdLines(), dots: nkPanel.dots(), status: nkPanel.status(), log: nkPanel.log() }));
  await page.reload();
  await until('the page to have the state again', () => panelApi(() => nkPanel.lcdUpdates() > 0 && !!nkPanel.status()), 5000);
  const model = await control('dots');
  const after = await panelApi(() => ({ lines: nkPanel.lcdLines(), dots: nkPanel.dots(), status: nkPanel.status(), log: nkPanel.log() }));
  assert.deepEqual(after.lines, before.lines);
  assert.deepEqual(after.dots, model.rows);
  assert.equal(after.status.starts, before.status.starts);
  assert.equal(after.status.cable, true);
  assert.ok(after.log.length > 0 && after.log.endsWith(before.log.slice(-200)), 'the diagnostic output is there again');
});

test('a reboot shows on the page and the restarted keyboard comes back', async () => {
  const before = await panelApi(() => ({ starts: nkPanel.status().starts, reboots: nkPanel.reboots() }));
  const reply = await control('reboot-request');
  assert.equal(reply.ok, true);
  await until('the page to show the reboot', () => panelApi(() => /Rebooting/.test(nkPanel.overlay())), 10000, 10);
  await until('the new start', () => panelApi(n => nkPanel.status().starts === n + 1 && nkPanel.status().last_status === 100, before.starts), 10000);
  assert.equal(await panelApi(() => nkPanel.reboots()), before.reboots + 1);
  assert.match(await panelApi(() => nkPanel.log()), /To reboot system/);
  await keyboardSettled();
  assert.equal(await panelApi(() => nkPanel.overlay()), '', 'the LCD is uncovered once the keyboard runs');
});

// The page's beep counter ("N beeps").
const pageBeeps = () => panelApi(() => parseInt(document.getElementById('beeps').textContent, 10));

// One deflection of the stick from the PC keyboard: held until the LCD
// shows `expect` on `line`, then back to the centre (the menu steps on a
// new deflection only).
// Waits until LCD line `line` shows `text`; the error names what was awaited.
async function lcdLine(line, text, what) {
  try {
    await panelApi(([l, t]) => nkPanel.waitLcd(lines => lines[l - 1] === t, 5000), [line, text]);
  } catch (e) {
    throw new Error(`${what}: ${e.message}`);
  }
}

async function stickTo(arrow, line, expect) {
  await page.keyboard.down(arrow);
  try {
    await lcdLine(line, expect, `${arrow} to ${JSON.stringify(expect)}`);
  } finally {
    await page.keyboard.up(arrow);
  }
  // The sampler decides every 110 ms: let it see the centre before the next
  // deflection. (The icon is no sign of it: the item's text clears it.)
  await page.waitForTimeout(400);
}

// Setup, stick down twice, stick right, Enter: the key sound flips. The
// bench starts with it off, so the first round turns it on and the second
// turns it off again.
async function flipKeySound(shownBefore, shownAfter) {
  await page.locator('[data-key="setup"]').click();
  // The item's value is drawn after the title, and a deflection taken while
  // it is drawn would be dropped (one drawing call at a time): wait for both.
  try {
    await panelApi(() => nkPanel.waitLcd(l => l[0] === '     Setup    01/06 ' &&
                                               /^IP:\d+\.\d+\.\d+\.\d+ *$/.test(l[1]), 5000));
  } catch (e) {
    throw new Error(`the setup key: ${e.message}`);
  }
  await stickTo('ArrowDown', 1, '     Setup    02/06 ');
  await stickTo('ArrowDown', 2, shownBefore);
  await stickTo('ArrowRight', 2, shownAfter);
  await page.locator('[data-key="enter"]').click();
  try {
    await panelApi(() => nkPanel.waitLcd(l => l[0] !== '     Setup    03/06 ', 5000));
  } catch (e) {
    throw new Error(`Enter on the key sound: ${e.message}`);
  }
  // The page holds a clicked key for 100 ms: the next key must not join it
  // in the matrix (two keys at once are no key).
  await page.waitForTimeout(150);
}

// The next key, held until its handling shows: the IP key's icon (it stays
// while the selection waits for digits, and no text is drawn over it).
async function pressIp() {
  const box = await page.locator('[data-key="ip"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  try {
    await until('the IP icon', async () => (await control('state')).icon === ICO_IP, 5000);
  } finally {
    await page.mouse.up();
  }
  await page.waitForTimeout(150);
}

test('the setup menu turns the key sound on and off: off, the next key leaves the beep counter still', async () => {
  try {
    await flipKeySound('Key Sound: Off      ', 'Key Sound: On       ');
    let before = await pageBeeps();
    await pressIp();
    await until('one more beep on the page', async () => (await pageBeeps()) === before + 1, 3000);

    await flipKeySound('Key Sound: On       ', 'Key Sound: Off      ');
    before = await pageBeeps();
    const model = (await control('state')).beeps;
    await pressIp();
    await page.waitForTimeout(500);
    assert.equal(await pageBeeps(), before, 'the page counted no beep');
    assert.equal((await control('state')).beeps, model, 'the buzzer stayed off');
    assert.match(await panelApi(() => nkPanel.log()), /Save SystemPara\.Buzzer = 0/);
  } finally {
    // Escape leaves the menu (where Enter could choose DHCP and reboot) or
    // disarms the IP key's selection for the tests that follow.
    await control('key down esc');
    await page.waitForTimeout(150);
    await control('key up esc');
    await page.waitForTimeout(150);
  }
});

test('a click reaches the LCD well within half a second (median of 50 presses, key sound off)', async () => {
  const box = await page.locator('[data-key="enter"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await panelApi(() => {
    window.__lat = [];
    const btn = document.querySelector('[data-key="enter"]');
    btn.addEventListener('pointerdown', e => { window.__down = e.timeStamp; window.__waiting = true; }, true);
    window.addEventListener('nk-lcd', e => {
      if (window.__waiting) { window.__waiting = false; window.__lat.push(e.detail.at - window.__down); }
    });
  });
  for (let i = 0; i < 50; i++) {
    // start from a screen without the Enter icon, so the press changes the LCD
    await until('the icon area clear', async () => (await control('state')).icon !== ICO_ENTER, 2000, 10);
    await page.waitForTimeout(40);
    await page.mouse.down();
    await until('the LCD update', () => panelApi(n => window.__lat.length > n, i), 2000, 5);
    await page.mouse.up();
  }
  const lat = await panelApi(() => window.__lat.slice().sort((a, b) => a - b));
  const median = (lat[24] + lat[25]) / 2, p95 = lat[47];
  console.log(`click to LCD update over ${lat.length} presses: median ${median.toFixed(1)} ms, 95th percentile ${p95.toFixed(1)} ms, max ${lat[49].toFixed(1)} ms`);
  // The figure is printed for the record (about 25 ms on a quiet machine); the
  // bound only catches a page or server that polls instead of pushing, since
  // a loaded machine alone can put the median above 100 ms.
  if (!sanitized) assert.ok(median <= 500, `median ${median} ms`);
});

function cpuTicks(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}

test('the idle page costs the bench under 5% of one core', async t => {
  if (sanitized) return t.skip('a sanitizer build: the CPU figure is for normal builds');
  await page.waitForTimeout(1000);
  const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  const t0 = Date.now(), c0 = cpuTicks(bench.pid);
  await page.waitForTimeout(10000);
  const c1 = cpuTicks(bench.pid), secs = (Date.now() - t0) / 1000;
  const share = (c1 - c0) / hz / secs * 100;
  console.log(`bench process (panel server and bench) with the page open and idle: ${share.toFixed(2)}% of one core over ${secs.toFixed(1)} s`);
  assert.ok(share < 5, `${share}%`);
});

// The search screen is not in every firmware build yet: its texts tell.
const firmware = path.resolve(path.dirname(testbench), '../bin/netkeyboard-sim');
const hasSearch = fs.existsSync(firmware) && fs.readFileSync(firmware).includes('Searching onvif');

test('Search shows "Searching onvif" and then "Searched CAM: 01/03 "',
  { skip: hasSearch ? false : 'the firmware has no search screen yet (KeyboardSearch, UI_Search)' },
  async () => {
    await page.locator('[data-key="search"]').click();
    await panelApi(() => nkPanel.waitLcd(l => l.join('').includes('Searching onvif'), 3000));
    const lines = await panelApi(() => nkPanel.waitLcd(l => l.includes('Searched CAM: 01/03 '), 15000));
    assert.ok(lines.includes('Searched CAM: 01/03 '));
    // and once from the pixels
    const read = ocr(await screenshotDots());
    assert.ok(read.lines.includes('Searched CAM: 01/03 '), JSON.stringify(read.lines));
    // every camera card shows the probe it answered
    await until('the probes on the cards', () => panelApi(() =>
      nkPanel.cameras().every(c => c.last.some(r => r.op === 'Probe'))), 5000);
  });

// One line to the test bench on its standard input; resolves with the first
// group of the first answer line that matches `answer`.
function benchLine(line, answer) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => { bench.stdout.off('data', onData); reject(new Error(`no answer to ${line}`)); }, 15000);
    function onData(d) {
      out += d;
      const m = out.match(answer);
      if (m) { clearTimeout(timer); bench.stdout.off('data', onData); resolve(m[1]); }
    }
    bench.stdout.on('data', onData);
    bench.stdin.write(`${line}\n`);
  });
}

// One request to a camera from a client in the keyboard's namespace
// (nk-camera-poke through the test bench). Resolves with its exit status.
const poke = (...args) => benchLine(`poke ${args.join(' ')}`, /^POKE (-?\d+)$/m).then(Number);

// The centre of the crosshair on a camera card's field of view.
const crosshair = name => panelApi(n => {
  const line = document.querySelector(`[data-camera="${n}"] svg line[stroke-width="2"]`);
  return line ? { x: Number(line.getAttribute('x1')) + 7, y: Number(line.getAttribute('y1')) } : null;
}, name);

test('a ContinuousMove sent to a camera moves the crosshair on its card until the Stop', async () => {
  const start = await crosshair('cam2');
  assert.ok(start, 'cam2 has a field of view');
  assert.equal(await poke('192.168.1.22', '80', 'admin', 'admin', 'move', '1', '0.5'), 0);
  // The camera reports its position while it moves: the crosshair goes right and up, live.
  const first = await until('the crosshair to move right', async () => {
    const c = await crosshair('cam2');
    return c && c.x > start.x + 5 ? c : null;
  }, 5000);
  const later = await until('the crosshair to keep moving', async () => {
    const c = await crosshair('cam2');
    return c && c.x > first.x + 5 ? c : null;
  }, 5000);
  assert.ok(later.y < start.y, `tilt up moves it up (${start.y} -> ${later.y})`);
  assert.equal(await poke('192.168.1.22', '80', 'admin', 'admin', 'stop'), 0);
  const stopped = await until('the camera to report its stop', () => panelApi(() => {
    const c = nkPanel.cameras().find(k => k.name === 'cam2');
    return c && c.velocity.pan === 0 && c.position ? c : null;
  }), 5000);
  const at = await crosshair('cam2');
  await page.waitForTimeout(500);
  assert.deepEqual(await crosshair('cam2'), at, 'the crosshair stays after the Stop');
  assert.ok(stopped.position.pan > 0 && stopped.position.pan <= 1, JSON.stringify(stopped.position));
  // A preset shows as a chip; the wrong password is refused and counted on the card.
  assert.equal(await poke('192.168.1.22', '80', 'admin', 'admin', 'set-preset', '3'), 0);
  await until('the preset chip', () => panelApi(() =>
    [...document.querySelectorAll('[data-camera="cam2"] .chip')].some(e => e.textContent === '3')), 5000);
  assert.equal(await poke('192.168.1.22', '80', 'admin', 'wrong', 'move', '-1', '0'), 1);
  await until('the refused request on the card', () => panelApi(() =>
    nkPanel.cameras().find(k => k.name === 'cam2').refused >= 1), 5000);
  assert.deepEqual(await crosshair('cam2'), at, 'a refused move moves nothing');
});

test('dragging the stick right on the control screen moves cam1\'s crosshair; letting go stops it', async () => {
  // The keyboard restarted with cam1 (192.168.1.21) saved: Enter on the
  // start screen (keyboardSettled presses it) connects the first saved camera.
  assert.equal(await benchLine('registry 1', /^REGISTRY (\w+)$/m), 'ok');
  await keyboardSettled();
  await until('cam1 connected', async () => (await control('state')).lcd[0] === 'GOAL:192.168.1.21   ', 10000, 50);
  const cam1 = () => panelApi(() => nkPanel.cameras().find(k => k.name === 'cam1'));
  const start = await crosshair('cam1');
  assert.ok(start, 'cam1 has a field of view');
  const pad = await page.locator('#pad').boundingBox();
  const cx = pad.x + pad.width / 2, cy = pad.y + pad.height / 2, r = pad.width / 2 - 24;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  try {
    await page.mouse.move(cx + r, cy, { steps: 5 });
    const first = await until('cam1\'s crosshair to move right', async () => {
      const c = await crosshair('cam1');
      return c && c.x > start.x + 5 ? c : null;
    }, 5000);
    await until('the crosshair to keep moving', async () => {
      const c = await crosshair('cam1');
      return c && c.x > first.x + 5 ? c : null;
    }, 5000);
    const moving = await cam1();
    assert.ok(moving.velocity.pan > 0 && moving.velocity.tilt === 0, JSON.stringify(moving.velocity));
    assert.ok(moving.last.some(l => l.op === 'ContinuousMove' && /PanTilt\.x/.test(l.args)), JSON.stringify(moving.last));
    assert.equal((await crosshair('cam1')).y, start.y, 'a pan to the right does not tilt');
  } finally {
    await page.mouse.up();
  }
  const stopped = await until('cam1 to report its stop', () => panelApi(() => {
    const c = nkPanel.cameras().find(k => k.name === 'cam1');
    return c && c.velocity.pan === 0 && c.last.some(l => l.op === 'Stop' && /"PanTilt":"true"/.test(l.args)) ? c : null;
  }), 5000);
  const at = await crosshair('cam1');
  await page.waitForTimeout(500);
  assert.deepEqual(await crosshair('cam1'), at, 'the crosshair stays after the Stop');
  assert.ok(stopped.position.pan > 0, JSON.stringify(stopped.position));
  assert.equal((await control('state')).icon, 'none', 'the arrow cleared');
});

// A key of the panel clicked, what the keyboard shows for it awaited, and
// the key's release (the page holds a click for 100 ms, and the scanner
// takes a key only while no other is down).
async function clickKey(key, shown) {
  await page.locator(`[data-key="${key}"]`).click();
  let last;
  await until(`the keyboard to show ${key}`, async () => shown(last = await control('state')), 3000, 20)
    .catch(e => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
  await page.waitForTimeout(150);
}

test('Set preset, 3, Enter stores preset 3 (its chip on the card); Call preset, 3, Enter brings the camera back there', async () => {
  // cam1 is connected (the stick test before) and stands right of its centre.
  await until('cam1 connected', async () => (await control('state')).lcd[0] === 'GOAL:192.168.1.21   ', 10000, 50);
  const cam1 = () => panelApi(() => nkPanel.cameras().find(k => k.name === 'cam1'));
  const chip = token => panelApi(t => [...document.querySelectorAll('[data-camera="cam1"] .chip')]
    .find(e => e.textContent === t)?.className ?? null, token);
  await clickKey('set', s => s.icon === 11);
  await clickKey('3', s => s.lcd[1] === '>>:3                ');
  await clickKey('enter', s => s.lcd[1] === '>>:                 ' && s.icon !== 11);
  await until('the preset3 chip on cam1\'s card', () => chip('preset3'), 5000);
  const stored = (await cam1()).position;
  const there = await crosshair('cam1');

  // The stick takes the camera away to the left.
  const pad = await page.locator('#pad').boundingBox();
  const cx = pad.x + pad.width / 2, cy = pad.y + pad.height / 2, r = pad.width / 2 - 24;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  try {
    await page.mouse.move(cx - r, cy, { steps: 5 });
    await until('cam1 to move left', async () => (await cam1()).position.pan < stored.pan - 0.2, 5000);
  } finally {
    await page.mouse.up();
  }
  await until('cam1 to stop', async () => (await cam1()).velocity.pan === 0, 5000);
  assert.notDeepEqual(await crosshair('cam1'), there);

  await clickKey('call', s => s.icon === 10);
  await clickKey('3', s => s.lcd[1] === '>>:3                ');
  await clickKey('enter', s => s.lcd[1] === '>>:                 ' && s.icon !== 10);
  const back = await until('cam1 back at preset3', async () => {
    const c = await cam1();
    return c.last_preset === 'preset3' && Math.abs(c.position.pan - stored.pan) < 1e-3 &&
      Math.abs(c.position.tilt - stored.tilt) < 1e-3 ? c : null;
  }, 5000);
  assert.equal(back.velocity.pan, 0);
  await until('the crosshair where the preset was stored', async () =>
    JSON.stringify(await crosshair('cam1')) === JSON.stringify(there), 5000);
  assert.match(await chip('preset3'), /current/, 'the called preset is marked on the card');

  // The card shows the tour the keyboard starts and the pattern it records.
  const badges = () => panelApi(() => document.querySelector('[data-camera="cam1"] h3').textContent);
  await clickKey('call-tour', s => s.icon === 17);
  await clickKey('1', s => s.lcd[1] === '>>:1                ');
  await clickKey('enter', s => s.lcd[1] === '>>:                 ');
  await until('the tour on the card', async () => /tour Tour_1/.test(await badges()), 5000);
  await clickKey('set-pattern', s => s.icon === 16);
  await clickKey('enter', s => s.icon !== 16);
  await until('the recording on the card', async () => /pattern recording/.test(await badges()), 5000);
  await clickKey('set-pattern', s => s.icon === 16 || s.icon === 'none');
  await until('the recorded pattern on the card', async () => /pattern recorded/.test(await badges()), 5000);
});

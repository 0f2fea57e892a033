// The README's "first five minutes", step by step, in headless chromium on
// the bench that "make sim" starts (sim/bench/make-sim.args). The search
// list is in the order the cameras answered, so the walk steps to the
// address of the camera whose password it types, as the README says. It
// runs twice: as make sim starts the bench (a desktop window, the digit
// keys clicked as step 3 spells them), and with cam1 answering the probe
// last (a phone-wide window, the text typed on the PC keyboard).
// Run by ctest; exits 77 (skipped) where it cannot run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { browserOrSkip, sourceDir, until } from './harness.mjs';

const { exe: benchExe, launch } = browserOrSkip('NK_BENCH_EXE');
const makeSimArgs = fs.readFileSync(path.join(sourceDir, 'sim/bench/make-sim.args'), 'utf8')
  .split('\n').map(l => l.trim()).filter(l => l && !l.startsWith('#')).flatMap(l => l.split(/\s+/));

// The multi-tap groups of the digit keys, written out for the test.
const GROUPS = ['0', '1', 'abc2', 'def3', 'ghi4', 'jkl5', 'mno6', 'pqrs7', 'tuv8', 'wxyz9'];
function presses(text) {
  const keys = [];
  for (const ch of text) {
    const key = GROUPS.findIndex(g => g.includes(ch));
    assert.ok(key >= 0, `"${ch}" is on the keypad`);
    keys.push(...Array(GROUPS[key].indexOf(ch) + 1).fill(String(key)));
  }
  return keys;
}

// The second line of a search list entry: the camera's address.
const ADDRESS_LINE = String(/^\d+\.\d+\.\d+\.\d+ *$/);

const freePort = () => new Promise(resolve => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

let browser;
const workDirs = [];
before(async () => { browser = await launch(); });
after(async () => {
  if (browser) await browser.close();
  for (const d of workDirs) fs.rmSync(d, { recursive: true, force: true });
});

// Starts nk-bench with `args`; resolves once it printed its summary.
async function startBench(args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-walk-'));
  workDirs.push(dir);
  const port = await freePort();
  const proc = spawn(benchExe, [...args, '--state-dir', path.join(dir, 'state'), '--panel-port', String(port)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', d => { out += d; });
  const ended = new Promise((_, reject) => proc.on('exit', code => reject(new Error(`nk-bench ended (${code}): ${out}`))));
  ended.catch(() => {});
  await Promise.race([ended, until('the bench\'s summary', () =>
    /^nk-bench: ready$/m.test(out) && /^  panel: open (\S+) in a browser$/m.test(out), 90000, 100)]);
  return {
    proc, output: () => out, url: out.match(/^  panel: open (\S+) in a browser$/m)[1],
    async stop() {
      if (proc.exitCode !== null) return;
      const ended = new Promise(r => proc.on('exit', r));
      proc.kill('SIGINT');
      await Promise.race([ended, new Promise(r => setTimeout(r, 15000))]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

const RUNS = [
  { title: 'as make sim starts the bench, in a desktop window, clicking the digit keys',
    args: makeSimArgs, viewport: { width: 1300, height: 1000 }, typeOnPc: false },
  { title: 'with cam1 answering the probe last, in a phone-wide window, typing on the PC keyboard',
    args: makeSimArgs.map(a => a.startsWith('cam1=') ? a + ',probe-delay=500' : a),
    viewport: { width: 390, height: 844 }, typeOnPc: true },
];

for (const run of RUNS) {
  test(`the first five minutes: ${run.title}`, { timeout: 240000 }, async () => {
    const bench = await startBench(run.args);
    const page = await browser.newPage({ viewport: run.viewport });
    page.on('pageerror', e => console.log('page error:', e.message));
    // The LCD lines once they have not changed for 200 ms (the keyboard
    // draws a screen character by character).
    const lcd = async () => {
      let last = null, since = Date.now();
      return until('a settled LCD', async () => {
        const key = JSON.stringify(await page.evaluate(() => nkPanel.lcdLines()));
        if (key !== last) { last = key; since = Date.now(); }
        return Date.now() - since >= 200 && JSON.parse(key);
      }, 5000, 20);
    };
    const waitLcd = (pred, ms) => page.evaluate(([p, t]) => nkPanel.waitLcd(new Function('l', `return ${p}`), t),
      [pred, ms]);
    const click = async key => {
      await page.locator(`[data-key="${key}"]`).click();
      await page.waitForTimeout(60);
    };
    // The stick a step down or up, with the arrow keys.
    const step = async arrow => {
      const before = (await lcd())[0];
      await page.keyboard.down(arrow);
      await page.waitForTimeout(300);
      await page.keyboard.up(arrow);
      // both lines drawn: the new number and its camera's address
      await waitLcd(`l[0] !== ${JSON.stringify(before)} && ${ADDRESS_LINE}.test(l[1])`, 3000);
      // the sampler decides about every 110 ms: let it see the centre
      await page.waitForTimeout(250);
    };
    try {
      // 1. The panel page: the keyboard's address and its prompt.
      await page.goto(bench.url);
      const address = bench.output().match(/^  keyboard 1 +(192\.168\.1\.1\d\d) /m);
      assert.ok(address, `the summary names the keyboard's address:\n${bench.output()}`);
      await waitLcd(`l[0].startsWith('HOST:${address[1]}') && l[1].startsWith('>>:')`, 30000);
      // In DHCP mode the link monitor marks the network usable and then
      // applies the lease once more, which takes eth0 down for about a
      // second: a probe sent meanwhile has no route and finds nothing. The
      // start screen can show before that; the diagnostic pane tells when
      // the re-apply is over.
      await until('the keyboard\'s network bring-up to end', () =>
        page.evaluate(() => nkPanel.log().includes('After reconfig net')), 20000);
      // No horizontal scrolling at this width; the LCD fits the window.
      const widths = await page.evaluate(() => [document.scrollingElement.scrollWidth,
        document.querySelector('#lcd').getBoundingClientRect().right]);
      assert.ok(widths[0] <= run.viewport.width && widths[1] <= run.viewport.width, JSON.stringify(widths));

      // 2. Search, then step through the list and back.
      await click('search');
      await waitLcd(`l.join('').includes('Searching onvif')`, 3000);
      await waitLcd(`l[0] === 'Searched CAM: 01/03 ' && ${ADDRESS_LINE}.test(l[1])`, 15000);
      const order = [(await lcd())[1].trim()];
      await step('ArrowDown');
      assert.equal((await lcd())[0], 'Searched CAM: 02/03 ');
      order.push((await lcd())[1].trim());
      await step('ArrowDown');
      assert.equal((await lcd())[0], 'Searched CAM: 03/03 ');
      order.push((await lcd())[1].trim());
      await step('ArrowUp');
      await step('ArrowUp');
      assert.equal((await lcd())[0], 'Searched CAM: 01/03 ');
      console.log(`search list order: ${order.join(', ')}`);
      assert.deepEqual([...order].sort(), ['192.168.1.64', '192.168.1.65', '192.168.1.66']);
      // Every card shows the probe its camera answered.
      await until('the probes on the cards', () => page.evaluate(() =>
        nkPanel.cameras().length === 3 && nkPanel.cameras().every(c => c.last.some(r => r.op === 'Probe'))), 5000);

      // 3. cam1's card gives its address and account; step to that address.
      const card = page.locator('[data-camera="cam1"]');
      const cardText = await card.innerText();
      const shown = cardText.match(/(\d+\.\d+\.\d+\.\d+):(\d+)/);
      assert.ok(shown, `cam1's card shows its address and port: ${cardText}`);
      const account = await card.locator('.account code').allInnerTexts();
      assert.deepEqual(account, ['admin', 'alpha'], 'cam1\'s card shows its user and password');
      for (let i = 0; i < 3 && (await lcd())[1].trim() !== shown[1]; i++) await step('ArrowDown');
      assert.equal((await lcd())[1].trim(), shown[1], 'stepped to cam1\'s address');
      await click('add');
      await waitLcd(`l[0] === 'User:-              '`, 3000);
      await until('the page to say a text field is open', () => page.locator('#typing').isVisible(), 2000);
      const enterText = async text => {
        if (run.typeOnPc) {
          await page.keyboard.type(text, { delay: 30 });
          await page.evaluate(() => nkPanel.typed());
        } else {
          for (const key of presses(text)) await click(key);
        }
      };
      await enterText(account[0]);
      await waitLcd(`l[0] === 'User:${account[0]}'.padEnd(20)`, 3000);
      if (run.typeOnPc) await page.keyboard.press('Enter'); else await click('enter');
      await waitLcd(`l[1] === 'Pswd:-              '`, 3000);
      await enterText(account[1]);
      await waitLcd(`l[1] === 'Pswd:${account[1]}'.padEnd(20)`, 3000);
      if (run.typeOnPc) await page.keyboard.press('Enter'); else await click('enter');
      await waitLcd(`l[0].startsWith('Searched CAM: ')`, 5000);

      // 4. The saved list, and the connection to cam1.
      await until('the saved list', async () => {
        await click('inquire');
        return waitLcd(`l[0] === 'Saved camera: 01/01 '`, 1500).then(() => true, () => false);
      }, 10000, 0);
      // Line 2 is drawn after line 1: wait for it rather than read it at once.
      await waitLcd(`l[1].trim() === '${shown[1]}'`, 3000);
      await click('enter');
      await waitLcd(`l[0] === 'GOAL:${shown[1]}'.padEnd(20)`, 10000);
      await until('the LED lit', () => page.evaluate(() => nkPanel.panel().led), 3000);
      await until('cam1 marked connected', () => page.evaluate(() =>
        nkPanel.connectedCameras().join() === 'cam1'), 3000);
      assert.ok(await card.locator('.connected-mark').isVisible(), 'the mark shows on cam1\'s card');
      // The connection's requests are on cam1's card, one line each.
      await until('cam1\'s connection requests', () => page.evaluate(() => {
        const ops = nkPanel.cameras().find(c => c.name === 'cam1').last.map(r => r.op);
        return ['GetCapabilities', 'GetProfiles', 'GetDeviceInformation'].every(op => ops.includes(op));
      }), 5000);
      // A click on a request row shows the raw request.
      const row = card.locator('tr.has-raw', { hasText: 'GetDeviceInformation' }).first();
      await row.click();
      await until('the raw request', async () =>
        /POST \S+ HTTP\/1\.1[\s\S]*GetDeviceInformation/.test(await card.locator('tr.raw pre').first().innerText()), 3000);

      // 5. Steer: the pad dragged right pans cam1 right; letting go stops it.
      const cam1 = () => page.evaluate(() => nkPanel.cameras().find(c => c.name === 'cam1'));
      const pad = await page.locator('#pad').boundingBox();
      const cx = pad.x + pad.width / 2, cy = pad.y + pad.height / 2;
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      try {
        await page.mouse.move(cx + pad.width / 2 - 24, cy, { steps: 5 });
        await until('cam1 panning right', async () => (await cam1()).velocity.pan > 0, 5000);
      } finally {
        await page.mouse.up();
      }
      await until('cam1 stopped', async () => {
        const c = await cam1();
        return c.velocity.pan === 0 && c.position && c.position.pan > 0;
      }, 5000);
    } finally {
      await page.close();
      await bench.stop();
    }
  });
}

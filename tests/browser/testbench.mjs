// nk-panel-testbench for the browser tests: a bench with one keyboard and
// the panel, its start and stop, the keyboard's control socket, and the
// wait for keys to reach the keyboard's screens.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { until } from './harness.mjs';

export const ICO_ENTER = 24;

// Starts `exe` with `args`; resolves once the panel listens, with the
// process, the keyboard's state directory, the panel's address and whether
// this is a sanitizer build.
export function startTestbench(exe, args) {
  return new Promise((resolve, reject) => {
    const bench = spawn(exe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('the test bench did not start: ' + out)), 30000);
    const onExit = code => { clearTimeout(timer); reject(new Error(`the test bench ended (${code}): ${out}`)); };
    bench.stdout.on('data', d => {
      out += d;
      const st = out.match(/^STATE (.+)$/m), url = out.match(/^PANEL (.+)$/m);
      const san = out.match(/^SANITIZED (yes|no)$/m);
      if (st && url && san) {
        clearTimeout(timer);
        bench.off('exit', onExit);
        resolve({ bench, stateDir: st[1], panelUrl: url[1], sanitized: san[1] === 'yes' });
      }
    });
    bench.on('exit', onExit);
  });
}

// Ends the bench in order (its standard input closes), killing it after 10 s.
export async function stopTestbench(bench) {
  if (!bench || bench.exitCode !== null) return;
  const ended = new Promise(r => bench.on('exit', r));
  bench.stdin.end();
  await Promise.race([ended, new Promise(r => setTimeout(r, 10000))]);
  if (bench.exitCode === null) bench.kill('SIGKILL');
}

// One request on the keyboard's control socket in `stateDir`.
export function controlRequest(stateDir, line) {
  return new Promise((resolve, reject) => {
    const s = net.createConnection(path.join(stateDir, 'control.sock'));
    let buf = '';
    const timer = setTimeout(() => { s.destroy(); reject(new Error('control socket timeout')); }, 3000);
    s.on('connect', () => s.write(line + '\n'));
    s.on('data', d => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); s.end(); resolve(JSON.parse(buf.slice(0, nl))); }
    });
    s.on('error', e => { clearTimeout(timer); reject(e); });
  });
}

// Waits until keys reach the screens: Enter shows its icon on every screen.
export async function keysHandled(control) {
  await until('a handled key', async () => {
    await control('key down enter');
    try {
      return await until('the Enter icon', async () => (await control('state')).icon === ICO_ENTER, 300, 20);
    } catch { return false; } finally { await control('key up enter'); }
  }, 30000, 200);
  await until('the Enter icon gone', async () => (await control('state')).icon !== ICO_ENTER, 2000);
}

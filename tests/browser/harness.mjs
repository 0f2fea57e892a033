// What the browser tests share: the skip rules (exit 77 where they cannot
// run), Debian's chromium driven by playwright-core, and waiting for a
// condition.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

export const SKIP = 77;
export const sourceDir = process.env.NK_SOURCE_DIR ||
  path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

export function skipAll(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

// The bench needs root (network namespaces); the browser is Debian's.
export function browserOrSkip(executableVar) {
  const exe = process.env[executableVar];
  if (!exe || !fs.existsSync(exe)) skipAll(`${executableVar} does not name the executable to test`);
  if (process.getuid() !== 0) skipAll('the bench needs root (network namespaces)');
  let chromiumPath = null;
  try { chromiumPath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(); } catch { /* none */ }
  if (!chromiumPath) skipAll('no chromium on PATH (Debian package chromium)');
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(sourceDir, 'package.json'))('playwright-core'));
  } catch {
    skipAll('playwright-core is not installed (npm ci at the repository root)');
  }
  const launch = () => chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  return { exe, launch };
}

// Resolves with fn()'s first truthy value; fn is called every `everyMs`.
export async function until(what, fn, timeoutMs = 5000, everyMs = 25) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e; }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last && last.message || last)})`);
    await new Promise(r => setTimeout(r, everyMs));
  }
}

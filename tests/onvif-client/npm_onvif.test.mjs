// The simulated camera driven by a general ONVIF client from the npm
// registry (package "onvif"): connect, profiles, ContinuousMove, Stop and
// presets, as that client sends them (16-byte nonces, SOAP 1.2, its own
// envelopes). Run by ctest; exits 77 (skipped) where it cannot run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const SKIP = 77;
const cameraExe = process.env.NK_CAMERA;
const sourceDir = process.env.NK_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
function skipAll(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}
if (!cameraExe || !fs.existsSync(cameraExe)) skipAll('NK_CAMERA does not name the nk-camera executable');
let onvif;
try {
  onvif = createRequire(path.join(sourceDir, 'package.json'))('onvif');
} catch {
  skipAll('the npm package onvif is not installed (npm ci at the repository root)');
}

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-npm-onvif-'));
const cameras = [];

// Starts nk-camera on 127.0.0.1 (any free port, no discovery) with `args`.
async function startCamera(name, args) {
  const dir = path.join(workDir, name);
  fs.mkdirSync(dir);
  const cam = {
    dir, log: path.join(dir, 'requests.jsonl'), raw: path.join(dir, 'raw'),
    proc: spawn(cameraExe, ['--address', '127.0.0.1', '--port', '0', '--http-port', '0', '--discovery', '0',
      '--port-file', path.join(dir, 'port'), '--log', path.join(dir, 'requests.jsonl'),
      '--raw-dir', path.join(dir, 'raw'), '--state-interval', '50', ...args], { stdio: ['ignore', 'inherit', 'inherit'] }),
  };
  cameras.push(cam);
  for (let i = 0; i < 300 && !fs.existsSync(path.join(dir, 'port')); i++) await new Promise(r => setTimeout(r, 10));
  cam.port = Number(fs.readFileSync(path.join(dir, 'port'), 'utf8'));
  assert.ok(cam.port > 0, `${name} listens`);
  return cam;
}

// The camera's request log, one object per request (state-only lines left out).
function requests(cam) {
  if (!fs.existsSync(cam.log)) return [];
  return fs.readFileSync(cam.log, 'utf8').split('\n').filter(Boolean).map(l => JSON.parse(l)).filter(l => l.operation);
}
function lastState(cam) {
  const lines = fs.readFileSync(cam.log, 'utf8').split('\n').filter(Boolean).map(l => JSON.parse(l));
  return lines.filter(l => l.state).pop().state;
}
// The raw request (HTTP headers and body) of the last `operation`.
function rawRequest(cam, operation) {
  const files = fs.readdirSync(cam.raw).filter(f => f.endsWith(`-${operation}.txt`)).sort();
  assert.ok(files.length > 0, `a raw ${operation} request`);
  return fs.readFileSync(path.join(cam.raw, files.pop()), 'utf8');
}

const call = (cam, method, ...args) => new Promise((resolve, reject) =>
  cam[method](...args, (err, result) => (err ? reject(err) : resolve(result))));

function client(cam, password) {
  return new onvif.Cam({ hostname: '127.0.0.1', port: cam.port, username: 'admin', password, autoconnect: false, timeout: 5000 });
}

let cam, lens;
before(async () => {
  cam = await startCamera('cam', ['--user', 'admin', '--password', 'alpha', '--ptz-speed', '0.5']);
  lens = client(cam, 'alpha');
});

after(() => {
  for (const c of cameras) c.proc.kill('SIGTERM');
  fs.rmSync(workDir, { recursive: true, force: true });
});

test('the client connects: clock, capabilities, profiles and video sources, its 16-byte nonces accepted', async () => {
  await call(lens, 'connect');
  assert.deepEqual(lens.profiles.map(p => p.$.token), ['Profile_1']);
  assert.equal(lens.activeSource.profileToken, 'Profile_1');
  assert.equal(lens.activeSource.sourceToken, 'VideoSource_1');
  const ops = requests(cam).map(r => `${r.operation}:${r.auth}`);
  assert.equal(ops[0], 'GetSystemDateAndTime:none', 'the clock is asked first, without a token');
  for (const op of ['GetCapabilities', 'GetProfiles', 'GetVideoSources'])
    assert.ok(ops.includes(`${op}:ok`), `${op} accepted (${ops.join(' ')})`);
  const nonce = rawRequest(cam, 'GetProfiles').match(/<Nonce[^>]*>([^<]+)<\/Nonce>/);
  assert.ok(nonce, 'the request carries a nonce');
  assert.equal(Buffer.from(nonce[1], 'base64').length, 16, 'the client signs with a 16-byte nonce');
});

test('ContinuousMove reaches the camera with the velocity the client sent, and Stop ends it', async () => {
  await call(lens, 'continuousMove', { x: 0.5, y: -0.25, zoom: 0.2 });
  const move = requests(cam).filter(r => r.operation === 'ContinuousMove').pop();
  assert.equal(move.auth, 'ok');
  assert.equal(move.args.ProfileToken, 'Profile_1');
  const body = rawRequest(cam, 'ContinuousMove');
  assert.match(body, /<PanTilt[^>]*\bx="0\.5"[^>]*\by="-0\.25"/, 'the velocity as the client sent it');
  assert.match(body, /<Zoom[^>]*\bx="0\.2"/);
  await call(lens, 'stop', { panTilt: true, zoom: true });
  const stop = requests(cam).filter(r => r.operation === 'Stop').pop();
  assert.equal(stop.auth, 'ok');
  assert.deepEqual(lastState(cam).velocity, { pan: 0, tilt: 0, zoom: 0, focus: 0 });
});

// The camera logs each number as the 32-bit float it read (0.2 is
// 0.200000003), so they are compared as such.
test('the camera moves at the velocity of a ContinuousMove sent with attributes', async () => {
    await call(lens, 'continuousMove', { x: 0.5, y: -0.25, zoom: 0.2 });
    const move = requests(cam).filter(r => r.operation === 'ContinuousMove').pop();
    assert.equal(Math.fround(Number(move.args['PanTilt.x'])), Math.fround(0.5));
    assert.equal(Math.fround(Number(move.args['PanTilt.y'])), Math.fround(-0.25));
    assert.equal(Math.fround(Number(move.args['Zoom.x'])), Math.fround(0.2));
    assert.deepEqual(move.state.velocity, { pan: 0.5, tilt: -0.25, zoom: 0.2, focus: 0 });
    await new Promise(r => setTimeout(r, 300));
    await call(lens, 'stop', { panTilt: true, zoom: true });
    const at = lastState(cam);
    assert.ok(at.pan > 0 && at.tilt < 0 && at.zoom > 0, JSON.stringify(at));
  });

test('presets: set one by name, list it, go to it', async () => {
  const made = await call(lens, 'setPreset', { presetName: 'door' });
  const token = made[0].setPresetResponse[0].presetToken[0];
  assert.ok(token, 'SetPreset answers a token');
  const presets = await call(lens, 'getPresets', {});
  assert.equal(presets.door, token, JSON.stringify(presets));
  await call(lens, 'gotoPreset', { preset: token });
  const go = requests(cam).filter(r => r.operation === 'GotoPreset').pop();
  assert.equal(go.auth, 'ok');
  assert.equal(go.args.PresetToken, token);
  assert.ok(lastState(cam).presets.includes(token));
});

test('a wrong password is refused with NotAuthorized', async () => {
  const before = requests(cam).length;
  await assert.rejects(call(client(cam, 'bravo'), 'connect'), /not authorized|NotAuthorized/i);
  const refused = requests(cam).slice(before).filter(r => r.auth === 'digest');
  assert.ok(refused.length > 0, 'the camera logged the refused digest');
});

test('with strict-nonce the camera refuses the 16-byte nonce, and says why', async () => {
  const strict = await startCamera('strict', ['--user', 'admin', '--password', 'alpha', '--strict-nonce']);
  await assert.rejects(call(client(strict, 'alpha'), 'connect'));
  const ops = requests(strict);
  assert.equal(ops[0].operation, 'GetSystemDateAndTime');
  assert.ok(ops.slice(1).length > 0 && ops.slice(1).every(r => r.auth === 'nonce'), JSON.stringify(ops));
});

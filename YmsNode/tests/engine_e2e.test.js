'use strict';
// The engine classes against the real streaming engine and the streaming
// service double: initEngine succeeds, a preview of the synthetic camera
// draws into a frame-form render, a pull and a push stream are made, started
// and released, and releaseEngine reports its end. Also the default audio
// devices against a private PulseAudio server.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { binDir, spawnNode, tempDir, sanitizerReport, toolEnv, startService } = require('./support');

test('real engine: init, preview into a frame render, pull and push streams, release', { timeout: 50000 }, async () => {
  const service = startService();
  const base = await service.url;
  const dir = tempDir('engine-e2e');
  const child = spawnNode(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const ev = [];
    const seen = (n) => ev.some((e) => e[0] === n);
    m.SourceManagerInitCb = (c) => ev.push(['managerInit', c]);
    m.init();
    const e = addon.createYmsEngine();
    for (const n of ['onYmsEngineSuccess', 'onYmsEngineFailed', 'onReleaseEngineFinished', 'onPreviewSuccess',
      'onPreviewFailed', 'onPreviewFirstFrame'])
      e[n] = (...a) => ev.push([n, ...a]);
    e.initEngine('app', 'token', { api_server: ${JSON.stringify(base)}, msg_http_server: ${JSON.stringify(base)},
      uid: 2 ** 33 + 1, room_id: 'r1', liveroomid: 'l1', role_tag: 'student', log_path: ${JSON.stringify(path.join(dir, 'log'))} });
    const res = { id: e.getId() };
    until(() => seen('onYmsEngineSuccess') && seen('managerInit'), () => {
      const cams = m.getAllCamInfo();
      const cam = m.createCamSource(cams[0].deviceId);
      const mic = m.createMicSource('');
      const binding = addon.YmsEngine.createStreamAVSource(cam, mic);
      const render = addon.YmsEngine.createStreamAVRender();
      const preview = e.createPreview(binding, render);
      res.preview = { id: preview.getId() !== '0', start: preview.start() };
      until(() => seen('onPreviewSuccess') || seen('onPreviewFailed'), () => {
        const pull = e.createPullStream('e2e-pull', { protocol: 'rtmp', cdn_url: 'rtmp://127.0.0.1:9/live/none' });
        const push = e.createPushStream('e2e-push', { av_source: binding });
        res.streams = { pull: pull.pPtrContainer > 2 ** 32, push: push.pPtrContainer > 2 ** 32,
          pullStart: pull.start(), pushStart: push.start() };
        setTimeout(() => {
          e.releasePullStream(pull);
          e.releasePushStream(push);
          e.releasePreview(preview);
          res.released = [pull.pPtrContainer, push.pPtrContainer, preview.getId()];
          e.releaseEngine();
          until(() => seen('onReleaseEngineFinished'), () => {
            res.ev = ev.map((x) => x[0]);
            res.engineIds = ev.filter((x) => x[0].startsWith('on')).every((x) => x[1] === res.id);
            e.ymsEngine = 0;
            m.release();
            out(res); process.exit(0);
          });
        }, 500);
      });
    });`, { env: { YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|320x240@15', XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir } });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const status = await new Promise((resolve) => child.on('close', resolve));
  const requests = await service.done();
  assert.strictEqual(status, 0, stderr);
  assert.ok(!sanitizerReport(stderr), stderr);
  const res = JSON.parse(stdout.split('\n').find((l) => l.startsWith('{')));
  assert.match(res.id, /^[1-9][0-9]+$/);
  assert.deepStrictEqual(res.preview, { id: true, start: true });
  assert.ok(res.ev.includes('onYmsEngineSuccess'), res.ev.join());
  assert.ok(res.ev.includes('onPreviewSuccess'), res.ev.join());
  assert.deepStrictEqual(res.streams, { pull: true, push: true, pullStart: true, pushStart: true });
  assert.deepStrictEqual(res.released, [0, 0, '0']);
  assert.strictEqual(res.ev[res.ev.length - 1], 'onReleaseEngineFinished');
  assert.ok(res.engineIds, 'every event names the engine by its full id');
  assert.ok(requests.length >= 1, 'the engine spoke to the streaming service');
  console.log('# events: ' + res.ev.join(' ') + ' / requests: ' + requests.join(' '));
});

test('SetDefaultSpk and SetDefaultMic against a private PulseAudio server', { timeout: 30000 }, async () => {
  // Without the sanitizer runtime in the environment: the server inherits it.
  const server = spawn(path.join(binDir, 'yms_node_pulse_double'), [], { stdio: ['pipe', 'pipe', 'inherit'], env: toolEnv() });
  let text = '';
  server.stdout.on('data', (d) => { text += d; });
  const clientEnv = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the PulseAudio server did not start')), 15000);
    server.stdout.on('data', () => {
      if (text.includes('\n')) { clearTimeout(timer); resolve(JSON.parse(text.split('\n')[0])); }
    });
    server.on('close', () => reject(new Error('the PulseAudio server ended: ' + text)));
  });
  const env = { YALO_AUDIO_ENDPOINTS: 'pulseaudio' };
  for (const kv of clientEnv) env[kv.slice(0, kv.indexOf('='))] = kv.slice(kv.indexOf('=') + 1);
  const child = spawnNode(`
    out({ spk: addon.SetDefaultSpk({ deviceId: 'pulse:sink:yalo_spk_b' }),
      mic: addon.SetDefaultMic({ deviceId: '\\ufeffpulse:source:yalo_mic_b' }),
      missing: addon.SetDefaultSpk({ deviceId: 'pulse:sink:missing' }) });
    process.exit(0);`, { env });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const status = await new Promise((resolve) => child.on('close', resolve));
  const defaults = await new Promise((resolve) => {
    server.removeAllListeners('close');
    server.on('close', () => resolve(text.split('\n').slice(1).filter(Boolean)));
    server.stdin.end();
  });
  assert.strictEqual(status, 0, stderr);
  assert.ok(!sanitizerReport(stderr), stderr);
  assert.deepStrictEqual(JSON.parse(stdout.split('\n').find((l) => l.startsWith('{'))),
    { spk: 'success', mic: 'success', missing: 'error_-2' });
  assert.deepStrictEqual(defaults, ['yalo_spk_b', 'yalo_mic_b']);
});

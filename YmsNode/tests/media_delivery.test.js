'use strict';
// Frames, audio blocks and side information from the engine double to
// JavaScript: packed I420 with true strides (checked against ffmpeg's own
// raw picture for odd sizes), one frame in flight, the skip warning, the
// frame-rate report, the audio bound, and renders or streams that go while
// the engine keeps calling.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runNode, tempDir, readRecord, sanitizerReport, toolEnv } = require('./support');

// The double's pull script: every step names its stream.
const steps = (name, text) => text.split(';').map((x) => name + ':' + x).join(';');

function run(script, env = {}) {
  const dir = tempDir('media');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(`addon.initSdk(); const engine = addon.createYmsEngine();
    const dir = ${JSON.stringify(dir)};
    // A pull stream previewed into a frame-form render; the double's script starts once both run.
    const previewed = (name) => {
      const stream = engine.createPullStream(name, {});
      const render = addon.YmsEngine.createStreamAVRender({});
      const preview = engine.createPreview(addon.YmsEngine.createStreamAVSourceInputStream(stream), render);
      return { stream, render, preview, go: () => { preview.start(); stream.start(); } };
    };
    ${script}`, { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record, ...env } });
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  const calls = readRecord(record);
  return { res: r.results[0], calls, dir, logs: calls.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]) };
}

test('a 640x360 frame with Y stride 704 arrives packed: 345600 bytes, strides 640/320/320', () => {
  const { res } = run(`
    const p = previewed('s1');
    p.render.onVideoFrame = function (data, w, h, sy, su, sv, name, format) {
      const y = data.subarray(0, w * h), c = data.subarray(w * h);
      out({ isU8: data instanceof Uint8Array, len: data.length, w, h, sy, su, sv, name, format, self: this === p.render,
        yOk: y.every((b) => b === 77), cOk: c.every((b) => b === 128) });
      process.exit(0);
    };
    p.go();`, { YMS_ENGINE_DOUBLE_PULL: 's1:frames,1,77,640,360,704' });
  assert.deepStrictEqual(res, { isU8: true, len: 345600, w: 640, h: 360, sy: 640, su: 320, sv: 320, name: 's1',
    format: 'I420', self: true, yOk: true, cOk: true });
});

test('a 641x361 frame arrives whole: strides 641/321/321, equal to the picture ffmpeg made', () => {
  const dir = tempDir('odd');
  const src = path.join(dir, 'src.yuv');
  const ff = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=641x361:rate=1', '-frames:v', '1',
    '-pix_fmt', 'yuv420p', '-f', 'rawvideo', src], { env: toolEnv(), encoding: 'utf8' });
  assert.strictEqual(ff.status, 0, 'ffmpeg is needed: ' + (ff.stderr || ff.error));
  assert.strictEqual(fs.statSync(src).size, 641 * 361 + 2 * 321 * 181);
  const got = path.join(dir, 'got.yuv');
  const { res } = run(`
    const p = previewed('odd');
    p.render.onVideoFrame = (data, w, h, sy, su, sv) => {
      require('node:fs').writeFileSync(${JSON.stringify(got)}, data);
      out({ len: data.length, w, h, sy, su, sv });
      process.exit(0);
    };
    p.go();`, { YMS_ENGINE_DOUBLE_PULL: `odd:rawframe,${src},641,361,704,352` });
  assert.deepStrictEqual(res, { len: 347603, w: 641, h: 361, sy: 641, su: 321, sv: 321 });
  assert.ok(fs.readFileSync(got).equals(fs.readFileSync(src)), 'the packed picture is the source, last row and column too');
});

test('one frame in flight until getVideoFrame; 100 skipped frames give one warning; NV12 is ignored', () => {
  const { res, logs } = run(`
    const p = previewed('s1');
    const seen = [];
    p.render.onVideoFrame = (data, w, h, sy, su, sv, name, format) => {
      seen.push([data[0], format]);
      if (seen.length === 1) setTimeout(() => p.render.getVideoFrame(), 300);
    };
    p.go();
    setTimeout(() => { out(seen); process.exit(0); }, 1200);`,
  { YMS_ENGINE_DOUBLE_PULL: steps('s1', 'frames,1,10;frames,250,20;frames,120,30,64,48,0,NV12;sleep,600;frames,1,40;frames,3,50') });
  assert.deepStrictEqual(res, [[10, 'I420'], [40, 'I420']]);
  const warnings = logs.filter((l) => /\[LS_WARNING\].*StreamVideoRender has skip frame 100, stream_name:s1$/.test(l));
  assert.strictEqual(warnings.length, 2, '250 skipped I420 frames, the NV12 ones not counted');
});

test('the getVideoFrame rate on an injected clock reaches the render: 27 calls at 40 ms give 25.96', () => {
  const { calls, logs } = run(`
    const render = addon.YmsEngine.createStreamAVRender({});
    for (let i = 0; i < 30; i++) { process.env.YMS_NODE_TICK_MS = String(5000 + 40 * i); render.getVideoFrame(); }
    out({}); process.exit(0);`);
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'render.onRenderFps').map((c) => c[1]), ['25.96']);
  assert.strictEqual(logs.filter((l) => / getVideoFrame fps = 25\.96\d*$/.test(l)).length, 1);
});

test('audio blocks and side information arrive in order, on the engine and on an input stream', () => {
  const { res } = run(`
    const seen = [];
    engine.onAudioFrame = (data, len, name, a, b) => seen.push(['audio', data instanceof Uint8Array, data.length, data[0],
      data[3839], len, name, a, b]);
    engine.onMediaSideInfo = (name, data, value) => seen.push(['side', name, data, value]);
    const s = engine.createPullStream('s1', { audio_render: true, media_info_reliable: true });
    const t = engine.createPullStream('s2', {});
    t.updateOptions({ audio_render: true });
    t.onAudioFrame = (data, len, name) => seen.push(['t', len, name]);
    s.start(); t.start();
    until(() => seen.length >= 8, () => setTimeout(() => { out(seen); process.exit(0); }, 100));`,
  { YMS_ENGINE_DOUBLE_PULL: steps('s1', 'nopreview;audio,3,3840;sideinfo,héllo,7;audio,2,3840') + ';' + steps('s2', 'nopreview;sleep,200;audio,2,100') });
  const a = (i) => ['audio', true, 3840, i, i, 3840, 's1', 48000, 2];
  assert.deepStrictEqual(res, [a(0), a(1), a(2), ['side', 's1', 'héllo', 7], a(0), a(1), ['t', 100, 's2'], ['t', 100, 's2']]);
});

test('audio waiting for a stalled JavaScript thread is bounded: the oldest blocks go and the drop is logged', () => {
  const { res, logs } = run(`
    const seen = [];
    engine.onAudioFrame = (data) => seen.push(data[0]);
    const s = engine.createPullStream('s1', { audio_render: true });
    s.start();
    const stall = Date.now() + 700;
    while (Date.now() < stall) {}
    setTimeout(() => { out(seen); process.exit(0); }, 300);`,
  { YMS_ENGINE_DOUBLE_PULL: steps('s1', 'nopreview;audio,50,64'), YMS_NODE_AUDIO_QUEUE_LIMIT: '10' });
  assert.deepStrictEqual(res, Array.from({ length: 10 }, (_, i) => 40 + i));
  assert.ok(logs.some((l) => /\[LS_WARNING\].*onAudioFrame queue full, dropped \d+ blocks$/.test(l)), logs.join('\n'));
});

test('renders released or collected and a stopped input stream while the engine keeps calling: no fault', () => {
  const { res, logs } = run(`
    require('node:v8').setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    let p = previewed('s1');
    let frames = 0, audio = 0;
    p.render.onVideoFrame = () => { frames++; };
    const s = engine.createPullStream('s2', {});
    s.updateOptions({ audio_render: true });
    s.onAudioFrame = () => { audio++; };
    s.start();
    p.go();
    setTimeout(() => {
      p.render.pSharedPtrContainer = 0;
      const after = p.render.pSharedPtrContainer;
      p.render.getVideoFrame();
      s.stopEvenLoop();
      p = null;
      gc();
      setTimeout(() => { gc(); setTimeout(() => { out({ frames, audio, after }); process.exit(0); }, 400); }, 200);
    }, 150);`,
  { YMS_ENGINE_DOUBLE_PULL: steps('s1', 'frames,200,50,64,48,0,I420,4') + ';' + steps('s2', 'nopreview;audio,200,3840,4') });
  assert.strictEqual(res.frames, 1, 'no getVideoFrame: one frame');
  assert.strictEqual(res.after, 0);
  assert.ok(res.audio > 0 && res.audio < 200, String(res.audio));
  assert.ok(logs.some((l) => l.endsWith(': ~StreamVideoRender')), 'the render was collected');
});

test('frames JavaScript lets go of are collected before 64 MB of them wait: at most 100 of 640x480 alive', () => {
  // Each frame's buffer is dropped by its handler; a collection takes the
  // ones waiting. The most alive at once is what the process holds for them.
  const { res } = run(`
    let got = 0, freed = 0, most = 0;
    const gone = new FinalizationRegistry(() => { freed++; });
    const p = previewed('s1');
    p.render.onVideoFrame = (data) => {
      got++;
      gone.register(data, 0);
      most = Math.max(most, got - freed);
      p.render.getVideoFrame();
    };
    p.go();
    // A frame that comes while the thread collects is skipped (one in flight).
    setTimeout(() => { out({ got, most, bytes: 640 * 480 * 3 / 2 }); process.exit(0); }, 2000);`,
  { YMS_ENGINE_DOUBLE_PULL: steps('s1', 'frames,300,90,640,480,0,I420,4') });
  assert.ok(res.got >= 250, `${res.got} frames`);
  assert.ok(res.most <= 100, `${res.most} frames (${(res.most * res.bytes / 1048576).toFixed(0)} MB) alive at once`);
});

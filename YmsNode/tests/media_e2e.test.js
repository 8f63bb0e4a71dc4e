'use strict';
// Frames, windows and pictures against the real streaming engine: a preview
// of the synthetic camera into a frame-form render and into a window through
// the renderer's intermediate child, captures, and a pull of a live
// nginx-rtmp stream into a frame-form render.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { spawnNode, tempDir, sanitizerReport, toolEnv, startService, startHelper, windowProbePath } = require('./support');

// Runs `body` in a child with an initialised engine `e` and the source manager
// `m` (after both reported), the window probe `win` and `res` to fill.
async function withEngine(body, timeoutMs) {
  const service = startService();
  const base = await service.url;
  const dir = tempDir('media-e2e');
  const child = spawnNode(`
    const win = require(${JSON.stringify(windowProbePath)});
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const ev = [];
    const seen = (n) => ev.some((x) => x[0] === n);
    m.SourceManagerInitCb = (c) => ev.push(['managerInit', c]);
    m.init();
    const e = addon.createYmsEngine();
    for (const n of ['onYmsEngineSuccess', 'onPreviewSuccess', 'onPreviewFailed', 'onInputStreamConnected', 'onInputStreamFirstFrame'])
      e[n] = (...a) => ev.push([n, ...a]);
    e.initEngine('app', 'token', { api_server: ${JSON.stringify(base)}, msg_http_server: ${JSON.stringify(base)},
      uid: 7, room_id: 'r1', liveroomid: 'l1', role_tag: 'student', log_path: ${JSON.stringify(path.join(dir, 'log'))} });
    const res = {};
    const dir = ${JSON.stringify(dir)};
    const finish = () => { res.ev = ev.map((x) => x.slice(0, 2).join(':')); out(res); process.exit(0); };
    until(() => seen('onYmsEngineSuccess') && seen('managerInit'), () => { ${body} });`,
  { env: { YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|320x240@25', XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir } });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const status = await new Promise((resolve) => child.on('close', resolve));
  clearTimeout(timer);
  await service.done();
  assert.strictEqual(status, 0, stderr.slice(-4000));
  assert.ok(!sanitizerReport(stderr), stderr);
  return { res: JSON.parse(stdout.split('\n').find((l) => l.startsWith('{'))), dir };
}

test('synthetic camera: frames to JavaScript, a window through its intermediate child, captures', { timeout: 40000 }, async () => {
  const { res, dir } = await withEngine(`
    const cam = m.createCamSource(m.getAllCamInfo()[0].deviceId);
    cam.start();
    const binding = addon.YmsEngine.createStreamAVSource(cam, null);
    // Frame form: every picture asked for with getVideoFrame.
    const render = addon.YmsEngine.createStreamAVRender({});
    const frames = [];
    render.onVideoFrame = (data, w, h, sy, su, sv, name, format) => {
      let sum = 0, min = 255, max = 0;
      for (let i = 0; i < w * h; i += 7) { sum += data[i]; if (data[i] < min) min = data[i]; if (data[i] > max) max = data[i]; }
      frames.push({ w, h, sy, su, sv, len: data.length, sum, spread: max - min });
      render.getVideoFrame();
    };
    // Window form.
    const window = win.create(320, 240);
    const wrender = addon.YmsEngine.createStreamAVRender({ use_d3d: 1, handle: window });
    res.d3dBefore = addon.YmsEngine.checkD3DWindowExisted({ handle: window });
    const preview = e.createPreview(binding, render);
    const wpreview = e.createPreview(binding, wrender);
    const idle = e.createPreview(binding, addon.YmsEngine.createStreamAVRender({}));
    res.early = idle.capturePicture(dir + '/early.jpg');
    res.start = [preview.start(), wpreview.start()];
    setTimeout(() => {
      const span = frames.length;
      res.frames = span;
      res.first = frames[0];
      res.distinctSums = new Set(frames.map((f) => f.sum)).size;
      res.minSpread = Math.min(...frames.map((f) => f.spread));
      res.d3dAfter = addon.YmsEngine.checkD3DWindowExisted({ handle: window });
      res.child = win.info(window).children.map((c) => win.info(c).className);
      res.png = win.savePng(window, dir + '/window.png');
      const px = new Set();
      for (let y = 10; y < 240; y += 23) for (let x = 10; x < 320; x += 29) px.add(win.pixel(window, x, y));
      res.windowColours = px.size;
      res.jpeg = preview.capturePicture(dir + '/shot.jpg', 160, 120, true);
      wpreview.stop();
      preview.stop();
      // The stop runs on the engine's work thread.
      until(() => !addon.YmsEngine.checkD3DWindowExisted({ handle: window }), () => {
        res.d3dStopped = addon.YmsEngine.checkD3DWindowExisted({ handle: window });
        finish();
      }, Date.now() + 3000);
    }, 5000);`, 35000);
  assert.strictEqual(res.d3dBefore, false);
  assert.deepStrictEqual(res.start, [true, true]);
  assert.strictEqual(res.early, -9986, 'a capture before the preview started');
  assert.ok(res.frames >= 50, `frames in 5 s: ${res.frames} (${res.ev.join(' ')}) ${JSON.stringify(res)}`);
  // The engine scales to its configured camera size.
  const { w, h } = res.first;
  const c = (w + 1) >> 1;
  assert.deepStrictEqual({ ...res.first, sum: 0, spread: 0 },
    { w, h, sy: w, su: c, sv: c, len: w * h + 2 * c * ((h + 1) >> 1), sum: 0, spread: 0 });
  assert.ok(w >= 320 && h >= 240, JSON.stringify(res.first));
  assert.ok(res.distinctSums > res.frames / 2, `the pattern moves: ${res.distinctSums} distinct of ${res.frames}`);
  assert.ok(res.minSpread > 50, 'every frame shows a pattern, not a flat picture');
  assert.strictEqual(res.d3dAfter, true);
  assert.deepStrictEqual(res.child, ['Intermediate D3D Window']);
  assert.strictEqual(res.png, true);
  assert.ok(res.windowColours > 4, `the window shows the pattern: ${res.windowColours} colours`);
  assert.strictEqual(res.jpeg, 0);
  assert.strictEqual(res.d3dStopped, false, 'the child goes at stop');
  const probe = (file) => spawnSync('ffprobe', ['-v', 'error', '-show_streams', file], { env: toolEnv(), encoding: 'utf8' });
  const jpeg = probe(path.join(dir, 'shot.jpg'));
  assert.strictEqual(jpeg.status, 0, jpeg.stderr);
  assert.match(jpeg.stdout, /codec_name=mjpeg/);
  assert.match(probe(path.join(dir, 'window.png')).stdout, /width=320\s[\s\S]*height=240/);
  console.log(`# preview frames in 5 s: ${res.frames}, distinct: ${res.distinctSums}, window colours: ${res.windowColours}`);
});

test('a pull of a live nginx-rtmp stream delivers frames to a frame-form render', { timeout: 40000 }, async () => {
  const rtmp = startHelper('yms_node_rtmp_source', 'nginx-rtmp with its publisher');
  const url = await rtmp.url;
  try {
    const { res } = await withEngine(`
      const pull = e.createPullStream('live-1', { protocol: 'rtmp', cdn_url: ${JSON.stringify(url)} });
      const render = addon.YmsEngine.createStreamAVRender({});
      const frames = [];
      render.onVideoFrame = (data, w, h, sy, su, sv, name) => { frames.push([w, h, sy, su, data.length, name]); render.getVideoFrame(); };
      const preview = e.createPreview(addon.YmsEngine.createStreamAVSourceInputStream(pull), render);
      res.start = [pull.start(), preview.start()];
      until(() => frames.length >= 20, () => {
        res.frames = frames.length;
        res.first = frames[0];
        preview.stop();
        e.releasePullStream(pull);
        finish();
      }, Date.now() + 12000);`, 35000);
    assert.ok(res.frames >= 20, `frames: ${res.frames} (${res.ev.join(' ')})`);
    console.log(`# pulled frames: ${res.frames}, first ${res.first.slice(0, 2).join('x')}`);
    const [w, h, sy, su, len, name] = res.first;
    assert.ok(w >= 320 && h >= 240, res.first.join());
    assert.deepStrictEqual([sy, su, len, typeof name], [w, (w + 1) >> 1, w * h + 2 * ((w + 1) >> 1) * ((h + 1) >> 1), 'string']);
    assert.ok(res.ev.includes('onInputStreamConnected:' + res.ev.find((x) => x.startsWith('onYmsEngineSuccess')).split(':')[1]) ||
      res.ev.some((x) => x.startsWith('onInputStreamConnected')), res.ev.join(' '));
  } finally {
    await rtmp.done();
  }
});

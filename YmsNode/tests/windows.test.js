'use strict';
// The window functions of the add-on on offscreen windows: child windows with
// their class, colour, place and stacking, the renderer-child check, window
// moves, a render's canvas, and the push stream's video-source change.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runNode, tempDir, readRecord, sanitizerReport, windowProbePath } = require('./support');

function run(script, env = {}) {
  const dir = tempDir('windows');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(`const T = (fn) => { try { return fn(); } catch (e) { return e.constructor.name + ': ' + e.message; } };
    const win = require(${JSON.stringify(windowProbePath)});
    addon.initSdk(); const E = addon.YmsEngine;
    ${script}`, { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record, YMS_ENGINE_DOUBLE_MANAGER: 'cams=cam0:Camera', ...env } });
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  const calls = readRecord(record);
  return { res: r.results[0], calls, logs: calls.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]) };
}

const VISIBLE = 0x10000000, POPUP = 0x80000000, CLIPSIBLINGS = 0x04000000, CLIPCHILDREN = 0x02000000, LAYERED = 0x80000;

test('createChildWindow: defaults, colours, dpi scaling and full 64-bit handles', () => {
  const { res, logs } = run(`
    const a = E.createChildWindow({});
    const parent = win.create(300, 200);
    const b = E.createChildWindow({ handle: parent, type: 'teacher', render_x: 10, render_y: 4, render_w: 101, render_h: 40,
      dpi: 1.5, backcolor_r: 256 + 1, backcolor_g: 2, backcolor_b: 3 });
    const c = E.createChildWindow({ handle: parent, type: 'teacher', render_w: 10, render_h: 10, backcolor_r: 9 });
    out({ a, ai: win.info(a), apx: win.pixel(a, 0, 0), parent, b, bi: win.info(b), bpx: win.pixel(b, 0, 0),
      cpx: win.pixel(c, 0, 0), pi: win.info(parent), composed: win.pixel(parent, 16, 7), zero: E.createChildWindow({ render_w: 0 }) });
    win.destroy(a); win.destroy(parent);
    process.exit(0);`);
  assert.ok(res.a > 2 ** 32 && res.parent > 2 ** 32, 'handles keep all their bits');
  assert.deepStrictEqual(res.ai.rect, [0, 1, 1, 1]);
  assert.strictEqual(res.ai.className, 'lecture');
  assert.strictEqual(res.ai.parent, 0);
  assert.strictEqual(res.ai.style, POPUP + VISIBLE + CLIPSIBLINGS);
  assert.strictEqual(res.ai.exStyle, LAYERED);
  assert.strictEqual(res.apx, 0x503cdd, 'colour (80, 60, 221)');
  assert.deepStrictEqual(res.bi.rect, [15, 6, 151, 60], 'dpi 1.5: 101 gives 151');
  assert.strictEqual(res.bi.parent, res.parent);
  assert.strictEqual(res.bpx, 0x010203, 'each component from its low 8 bits');
  assert.strictEqual(res.cpx, 0x093cdd, 'a second window of the same type takes its own colour');
  assert.ok(res.pi.style & CLIPCHILDREN, 'the parent clips its children');
  assert.strictEqual(res.composed, 0x010203, 'the parent shows its child');
  assert.strictEqual(res.zero, 0, 'no window: the number 0');
  assert.ok(logs.some((l) => /createChildWindow Canvas = 0x[0-9a-f]+,render_x = 15,render_y = 6,render_w = 151,render_h = 60,backcolor_r = 1,backcolor_g = 2,backcolor_b = 3,dpi = 1\.500000$/.test(l)),
    logs.join('\n'));
});

test('stacking: lecture, teacher, ground at the bottom in that order; without a lecture nothing moves', () => {
  const { res } = run(`
    const p = win.create(100, 100), q = win.create(100, 100);
    const mk = (handle, type) => E.createChildWindow({ handle, type, render_w: 10, render_h: 10 });
    const other = mk(p, 'overlay');
    const ground = mk(p, 'ground'), teacher = mk(p, 'teacher'), lecture = mk(p, 'lecture');
    const qGround = mk(q, 'ground'), qTeacher = mk(q, 'teacher');
    const r = { p: win.info(p).children, want: [other, lecture, teacher, ground], q: win.info(q).children, wantQ: [qGround, qTeacher] };
    // A lecture and a ground only.
    const s = win.create(50, 50);
    const sGround = mk(s, 'ground'), sLecture = mk(s, 'lecture'), sOther = mk(s, 'x');
    Object.assign(r, { s: win.info(s).children, wantS: [sOther, sLecture, sGround] });
    win.destroy(p); win.destroy(q); win.destroy(s);
    r.gone = win.exists(lecture);
    out(r); process.exit(0);`);
  assert.deepStrictEqual(res.p, res.want);
  assert.deepStrictEqual(res.q, res.wantQ);
  assert.deepStrictEqual(res.s, res.wantS);
  assert.strictEqual(res.gone, false, 'children go with their parent');
});

test('checkD3DWindowExisted, globalChangeWindowSize, a render canvas moved and destroyed with its render', () => {
  const { res, logs } = run(`
    require('node:v8').setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    const p = win.create(64, 48);
    const child = E.createChildWindow({ handle: p, render_w: 8, render_h: 8 });
    const r = { before: E.checkD3DWindowExisted({ handle: p }), top: E.checkD3DWindowExisted({}),
      none: E.globalChangeWindowSize() === undefined };
    E.globalChangeWindowSize({ handle: child, render_x: 5, render_y: 6, render_w: 20, render_h: 10, dpi: 2 });
    r.moved = win.info(child).rect;
    const canvas = win.create(32, 32);
    let render = E.createStreamAVRender({ use_d3d: 1, handle: canvas });
    r.canvas = render.getCanvas() === canvas;
    r.frameCanvas = E.createStreamAVRender({}).getCanvas();
    render.changeWindowSize({ render_x: 3, render_y: 4, render_w: 16, render_h: 8 });
    r.canvasRect = win.info(canvas).rect;
    render.pSharedPtrContainer = 0;
    render = null;
    gc();
    setTimeout(() => { gc(); setTimeout(() => { r.canvasGone = !win.exists(canvas); win.destroy(p); out(r); process.exit(0); }, 100); }, 100);`);
  assert.deepStrictEqual(res, { before: false, top: false, none: true, moved: [10, 12, 40, 20], canvas: true,
    frameCanvas: 0, canvasRect: [3, 4, 16, 8], canvasGone: true });
  assert.ok(logs.some((l) => /globalChangeWindowSize Canvas = 0x[0-9a-f]+,render_x = 10,render_y = 12,render_w = 40,render_h = 20,dpi = 2\.000000$/.test(l)));
  assert.ok(logs.some((l) => /changeWindowSize Canvas = 0x[0-9a-f]+,render_x = 3,render_y = 4,render_w = 16,render_h = 8,dpi = 1\.000000$/.test(l)));
});

test('changeVideoSource: a camera source is handed over; anything else throws', () => {
  const { res, calls } = run(`
    const engine = addon.createYmsEngine();
    const m = addon.avSourceManagerInstance();
    const cam = m.createCamSource('cam0');
    const s = engine.createPushStream('push', {});
    const r = { ok: s.changeVideoSource(cam), plain: T(() => s.changeVideoSource({})),
      unnamed: T(() => s.changeVideoSource({ name: 'YmsVideoSource' })) };
    engine.releasePushStream(s);
    r.released = s.changeVideoSource(cam);
    out(r); process.exit(0);`);
  assert.deepStrictEqual(res, { ok: true, plain: 'TypeError: YmsVideoSource is Invalid parameter!',
    unnamed: 'TypeError: YmsVideoSource is Invalid parameter!', released: false });
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'output.changeVideoSource').map((c) => c[2]), ['source']);
});

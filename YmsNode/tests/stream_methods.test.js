'use strict';
// Methods of pull streams, push streams and previews on the engine double:
// what each hands the native object, its result on a running and on a
// stopped stream, and the neutral value once the stream is released.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runNode, tempDir, readRecord, sanitizerReport } = require('./support');

function run(script, env = {}) {
  const dir = tempDir('methods');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(`const T = (fn) => { try { return fn(); } catch (e) { return e.constructor.name + ': ' + e.message; } };
    addon.initSdk(); const engine = addon.createYmsEngine(); ${script}`,
  { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record, ...env } });
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  const calls = readRecord(record);
  return { res: r.results[0], calls, logs: calls.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]) };
}

const INPUT_READS = `(s) => ({ isMutePullVideo: s.isMutePullVideo(), isMutePullAudio: s.isMutePullAudio(),
  getAudioLevel: s.getAudioLevel(), getCurrentTimeStamp: s.getCurrentTimeStamp(), getStreamName: s.getStreamName(),
  isPlaying: s.isPlaying(), getCurrentPosition: s.getCurrentPosition(), getDuration: s.getDuration(),
  setStreamDefinition: s.setStreamDefinition('high'), switchDefinition: s.switchDefinition('high'),
  switchAudioRid: s.switchAudioRid('a'), mutePullVideo: s.mutePullVideo(true), pause: s.pause(), resume: s.resume(),
  seekTo: s.seekTo(5), setPlayVolume: s.setPlayVolume(10), setSpeed: s.setSpeed(2), setStreamMode: s.setStreamMode(1) })`;

test('input stream: running, stopped and released values, and what the stream receives', () => {
  const { res, calls, logs } = run(`
    const reads = ${INPUT_READS};
    const s = engine.createPullStream('pull-1', {});
    const live = {
      volume: s.setPlayVolume(50.9), speed: s.setSpeed(1.25), seek: s.seekTo(2 ** 40), mode: s.setStreamMode(2 ** 32 + 3),
      defAuto: s.setStreamDefinition('auto'), defBad: s.setStreamDefinition('Auto'), defNone: s.setStreamDefinition(),
      switchUltra: s.switchDefinition('ultra'), ridNone: s.switchAudioRid(), rid: s.switchAudioRid('rid-2'),
      mute: s.mutePullAudio(1), muted: s.isMutePullAudio(), playing: s.isPlaying(), duration: s.getDuration(),
      stamp: s.getCurrentTimeStamp(), position: s.getCurrentPosition(), level: s.getAudioLevel(), name: s.getStreamName(),
    };
    s.pause();
    live.paused = s.isPlaying();
    s.resume();
    s.stop();
    const stopped = { level: s.getAudioLevel(), duration: s.getDuration(), position: s.getCurrentPosition(),
      stamp: s.getCurrentTimeStamp(), playing: s.isPlaying() };
    engine.releasePullStream(s);
    const released = reads(s);
    const symbols = { mute: T(() => s.mutePullAudio(Symbol('x'))), volume: T(() => s.setPlayVolume(Symbol('x'))),
      seek: T(() => s.seekTo(Symbol('x'))) };
    out({ live, stopped, released, symbols }); process.exit(0);`);
  assert.deepStrictEqual(res.live, {
    volume: null, speed: null, seek: null, mode: null, defAuto: 0, defBad: -1, defNone: -2, switchUltra: 0, ridNone: -1,
    rid: 0, mute: null, muted: true, playing: 1, duration: 2 ** 40, stamp: 2 ** 41 + 7, position: 2 ** 40, level: 42,
    name: 'pull-1', paused: 0 });
  assert.deepStrictEqual(res.stopped, { level: -1, duration: -1, position: 0, stamp: 0, playing: 0 });
  assert.deepStrictEqual(res.released, {
    isMutePullVideo: false, isMutePullAudio: false, getAudioLevel: 0, getCurrentTimeStamp: 0, getStreamName: '',
    isPlaying: 0, getCurrentPosition: 0, getDuration: 0, setStreamDefinition: -2, switchDefinition: -2,
    switchAudioRid: -1, mutePullVideo: null, pause: null, resume: null, seekTo: null, setPlayVolume: null,
    setSpeed: null, setStreamMode: null });
  for (const k of Object.keys(res.symbols)) assert.match(res.symbols[k], /^TypeError: /, k);
  const got = (op) => calls.filter((c) => c[0] === op).map((c) => c[2]);
  assert.deepStrictEqual(got('input.setPlayVolume'), ['0.5'], 'the volume is cut to a whole percent');
  assert.deepStrictEqual(got('input.setSpeed'), ['1.25']);
  assert.deepStrictEqual(got('input.seekTo'), [String(2 ** 40)]);
  assert.deepStrictEqual(got('input.setStreamMode'), ['3']);
  assert.deepStrictEqual(got('input.setStreamDefinition'), ['100']);
  assert.deepStrictEqual(got('input.switchDefinition'), ['2']);
  assert.deepStrictEqual(got('input.switchAudioRid'), ['rid-2']);
  assert.deepStrictEqual(got('input.mutePullAudio'), ['true']);
  assert.ok(logs.some((l) => l.endsWith(': YmsEngineInputStream::getCurrentPosition 0')));
  assert.ok(logs.filter((l) => l.endsWith(': YmsEngineInputStream::pause')).length >= 2, 'pause logs without a stream too');
  assert.ok(logs.some((l) => l.endsWith(': YmsEngineInputStream::seekTo 5')));
});

test('output stream: side information results, mutes, levels, and the released stream', () => {
  const { res, calls } = run(`
    const s = engine.createPushStream('push-1', {});
    const r = { before: s.sendMediaSideInfo('x'), levelBefore: s.getAudioLevel(), start: s.start() };
    Object.assign(r, { sent: s.sendMediaSideInfo('héllo'), refused: s.sendMediaSideInfo('fail now'),
      level: s.getAudioLevel(), publish: s.publish(), mute: s.mutePushVideo(1), muted: s.isMutePushVideo(),
      audioMuted: s.isMutePushAudio(), mode: s.setStreamMode(7), name: s.getStreamName(), stop: s.stop(),
      after: s.sendMediaSideInfo('y') });
    engine.releasePushStream(s);
    const released = { side: s.sendMediaSideInfo('z'), level: s.getAudioLevel(), start: s.start(), publish: s.publish(),
      stop: s.stop(), name: s.getStreamName(), mix: s.mixAudio({}), muted: s.isMutePushVideo(),
      symbol: T(() => s.mutePushAudio(Symbol('s'))), symbolSide: T(() => s.sendMediaSideInfo(Symbol('s'))) };
    out({ r, released }); process.exit(0);`);
  assert.deepStrictEqual(res.r, { before: false, levelBefore: -1, start: true, sent: true, refused: false, level: 17,
    publish: true, mute: null, muted: true, audioMuted: false, mode: null, name: 'push-1', stop: true, after: false });
  const { symbol, symbolSide, ...released } = res.released;
  assert.deepStrictEqual(released, { side: false, level: 0, start: false, publish: false, stop: false, name: '',
    mix: null, muted: false });
  assert.match(symbol, /^TypeError/);
  assert.match(symbolSide, /^TypeError/);
  const sent = calls.filter((c) => c[0] === 'output.sendMediaSideInfo').map((c) => c[2]);
  assert.deepStrictEqual(sent, ['x', 'héllo', 'fail now', 'y'], 'UTF-8 bytes without a terminating zero');
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'output.setStreamMode').map((c) => c[2]), ['7']);
});

test('preview: start, stop, id, capture codes and render change', () => {
  const { res, calls } = run(`
    const source = addon.YmsEngine.createStreamAVSource();
    const render = addon.YmsEngine.createStreamAVRender({});
    const p = engine.createPreview(source, render);
    const r = { id: p.getId() === String(p.id) && p.getId() !== '0', early: p.capturePicture('a.jpg', 320, 240, true),
      start: p.start(), change: p.changeVideoRender(render), badChange: T(() => p.changeVideoRender({})),
      notText: T(() => p.capturePicture(5)) };
    process.env.YMS_ENGINE_DOUBLE_CAPTURE = '-9983';
    r.known = p.capturePicture('b.jpg');
    process.env.YMS_ENGINE_DOUBLE_CAPTURE = '-9970';
    r.other = p.capturePicture('c.jpg');
    process.env.YMS_ENGINE_DOUBLE_CAPTURE = '0';
    r.fine = p.capturePicture('d.jpg', 'x', 7);
    r.stop = p.stop();
    engine.releasePreview(p);
    Object.assign(r, { idAfter: p.getId(), startAfter: p.start(), stopAfter: p.stop(),
      captureAfter: T(() => p.capturePicture('e.jpg')), changeAfter: p.changeVideoRender(render) });
    out(r); process.exit(0);`);
  assert.deepStrictEqual(res, { id: true, early: -9986, start: true, change: true,
    badChange: 'TypeError: changeVideoRender is Invalid parameter!', notText: 'TypeError: FileName string required',
    known: -9983, other: -9970, fine: 0, stop: true, idAfter: '0', startAfter: false, stopAfter: false,
    captureAfter: 'Error: Engine not initialized', changeAfter: false });
  const caps = calls.filter((c) => c[0] === 'preview.capturePicture').map((c) => c.slice(2));
  assert.deepStrictEqual(caps[0], ['a.jpg', '320', '240', 'true']);
  assert.deepStrictEqual(caps[3], ['d.jpg', '0', '7', 'false']);
});

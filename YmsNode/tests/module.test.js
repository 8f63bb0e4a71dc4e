'use strict';
// The module and its functions against the real streaming engine (and the
// engine double where a call must be observed or scripted).

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runNode, tempDir, readRecord, sanitizerReport, toolEnv } = require('./support');

const FUNCTIONS = ['initSdk', 'releaseSdk', 'createYmsEngine', 'destroyYmsEngine', 'avSourceManagerInstance',
  'getCurrentProcessId', 'exitProcess', 'initCrash', 'uninitCrash', 'GetDiskList', 'SetDefaultMic',
  'SetDefaultSpk', 'm3u8Decode', 'm3u8Encode', 'testCrash', 'testHwDecode', 'syncRemuxVideo', 'asyncRemuxVideo'];
const CLASSES = ['YmsEngine', 'YmsAVSourceManager', 'YmsVideoSource', 'YmsAudioSource', 'StreamAVSource',
  'StreamVideoRender', 'YmsEnginePreview', 'YmsEngineOutputStream', 'YmsEngineInputStream'];

function ok(r) {
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  return r.results;
}

test('require gives the eighteen functions, then the nine classes, in order', () => {
  const [keys] = ok(runNode(`out(Object.keys(addon).map((k) => [k, typeof addon[k], addon[k].name])); process.exit(0);`));
  assert.deepStrictEqual(keys.map((k) => k[0]), [...FUNCTIONS, ...CLASSES]);
  for (const [, type] of keys) assert.strictEqual(type, 'function');
  for (const [key, , name] of keys.slice(FUNCTIONS.length)) assert.strictEqual(name, key);
});

test('initSdk answers 0 then -1 and prints the pid line each time; releaseSdk empties the constructors for good', () => {
  const r = runNode(`
    const res = { first: addon.initSdk(), second: addon.initSdk(), pid: addon.getCurrentProcessId() };
    const engine = addon.createYmsEngine();
    res.engineId = engine.ymsEngine;
    res.isEngine = engine instanceof addon.YmsEngine;
    res.manager = addon.avSourceManagerInstance() instanceof addon.YmsAVSourceManager;
    addon.destroyYmsEngine(engine);
    res.afterDestroy = engine.ymsEngine;
    res.release = addon.releaseSdk();
    const tryNew = (fn) => { try { fn(); return 'made'; } catch (e) { return e instanceof Error ? 'Error' : String(e); } };
    res.engineAfter = tryNew(() => addon.createYmsEngine());
    res.managerAfter = tryNew(() => addon.avSourceManagerInstance());
    res.reinit = addon.initSdk();
    res.engineAfterReinit = tryNew(() => addon.createYmsEngine());
    res.managerAfterReinit = tryNew(() => addon.avSourceManagerInstance());
    addon.releaseSdk();
    out(res);
    process.exit(0);`);
  const [res] = ok(r);
  assert.strictEqual(res.first, 0);
  assert.strictEqual(res.second, -1);
  assert.ok(res.isEngine && res.manager);
  assert.match(res.engineId, /^-?[1-9][0-9]*$/);
  assert.strictEqual(res.afterDestroy, '0');
  assert.strictEqual(res.release, null);
  for (const k of ['engineAfter', 'managerAfter', 'engineAfterReinit', 'managerAfterReinit']) assert.strictEqual(res[k], 'Error', k);
  assert.strictEqual(res.reinit, 0);
  const lines = r.stderr.split('\n').filter((l) => l.startsWith('ymsInitSdkPid:'));
  assert.deepStrictEqual(lines, Array(3).fill(`ymsInitSdkPid: ${res.pid} version: 1.0.36`));
});

test('releaseSdk without initSdk, and with an engine alive: null, references emptied, refusal logged', () => {
  const [res] = ok(runNode(`
    const res = { bare: addon.releaseSdk() };
    try { addon.createYmsEngine(); res.bareAfter = 'made'; } catch (e) { res.bareAfter = e.constructor.name; }
    out(res); process.exit(0);`));
  assert.deepStrictEqual(res, { bare: null, bareAfter: 'Error' });

  const dir = tempDir('release');
  const record = path.join(dir, 'record.jsonl');
  const [alive] = ok(runNode(`
    addon.initSdk();
    const engine = addon.createYmsEngine();
    const res = { release: addon.releaseSdk() };
    try { addon.avSourceManagerInstance(); res.after = 'made'; } catch (e) { res.after = e.constructor.name; }
    res.stillThere = engine.ymsEngine !== '0';
    out(res); process.exit(0);`, { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record } }));
  assert.deepStrictEqual(alive, { release: null, after: 'Error', stillThere: true });
  const calls = readRecord(record);
  assert.ok(calls.some((c) => c[0] === 'releaseSdk'));
  const logs = calls.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]);
  assert.ok(logs.some((l) => /\[LS_WARNING\]\[TID:\d+\]\(yalo_yrtc_sdk\.cpp:\d+\): releaseSdk refused by the engine: -9992/.test(l)), logs.join('\n'));
});

test('destroyYmsEngine: twice, on a plain object, and without an argument', () => {
  const dir = tempDir('destroy');
  const record = path.join(dir, 'record.jsonl');
  const [res] = ok(runNode(`
    addon.initSdk();
    const engine = addon.createYmsEngine();
    const res = { first: addon.destroyYmsEngine(engine), second: addon.destroyYmsEngine(engine), id: engine.ymsEngine };
    const plain = { ymsEngine: 5 };
    res.plain = addon.destroyYmsEngine(plain);
    res.plainValue = plain.ymsEngine;
    const other = {};
    addon.destroyYmsEngine(other);
    res.otherKeys = Object.keys(other);
    // An object of another class of the add-on is no engine either.
    const manager = addon.avSourceManagerInstance();
    res.manager = addon.destroyYmsEngine(manager);
    try { addon.destroyYmsEngine(); res.none = 'returned'; } catch (e) { res.none = e.constructor.name; }
    out(res); process.exit(0);`, { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record } }));
  assert.deepStrictEqual(res, { first: null, second: null, id: '0', plain: null, plainValue: 0, otherKeys: [],
    manager: null, none: 'TypeError' });
  const calls = readRecord(record);
  const created = calls.filter((c) => c[0] === 'createYmsEngine');
  const destroyed = calls.filter((c) => c[0] === 'destroyYmsEngine');
  assert.strictEqual(created.length, 1);
  // The first call destroys the engine, the second passes the cleared (null) pointer.
  assert.deepStrictEqual(destroyed.map((c) => c[1]), [created[0][1], '0']);
  const resets = calls.filter((c) => c[0] === 'WriteLogToSdk' && /\(yalo_yms_engine\.cpp:\d+\): resetIYmsEngine!$/.test(c[1]));
  assert.strictEqual(resets.length, 2);
});

test('log lines reach WriteLogToSdk byte for byte', () => {
  const dir = tempDir('logs');
  const record = path.join(dir, 'record.jsonl');
  // initCrash logs its argument count at info level: no tag between "] " and "[TID:".
  ok(runNode(`addon.initSdk(); addon.initCrash('1', 'app', { url: 'http://127.0.0.1:9/x'.repeat(40) }); process.exit(0);`,
    { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record } }));
  const logs = readRecord(record).filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]);
  const info = logs.find((l) => l.endsWith('initCrash of arguments 3'));
  assert.match(info, /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\] \[TID:\d+\]\(yalo_yrtc_sdk\.cpp:\d+\): initCrash of arguments 3$/);
  const error = logs.find((l) => l.includes('crash url longer'));
  assert.match(error, /^\[[^\]]+\] \[LS_ERROR\]\[TID:\d+\]\(crash_setup\.cpp:\d+\): initCrash: crash url longer than 299 characters, not installed$/);
});

test('syncRemuxVideo and asyncRemuxVideo turn an MP4 into FLV; a throwing remux rejects', async () => {
  const dir = tempDir('remux');
  const src = path.join(dir, 'in.mp4');
  const mk = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=44100', '-t', '1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    '-shortest', src], { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(mk.status, 0, 'ffmpeg (package ffmpeg) must make the source clip: ' + mk.stderr);
  const syncDst = path.join(dir, 'sync.flv');
  const asyncDst = path.join(dir, 'async.flv');
  const [res] = ok(runNode(`
    addon.initSdk();
    const res = { sync: addon.syncRemuxVideo(${JSON.stringify(src)}, ${JSON.stringify(syncDst)}) };
    addon.asyncRemuxVideo(${JSON.stringify(src)}, ${JSON.stringify(asyncDst)}).then((text) => {
      res.async = text;
      res.missing = addon.syncRemuxVideo(${JSON.stringify(path.join(dir, 'none.mp4'))}, ${JSON.stringify(path.join(dir, 'x.flv'))});
      out(res); process.exit(0);
    }, (e) => { out({ rejected: String(e) }); process.exit(0); });`));
  assert.deepStrictEqual(JSON.parse(res.sync), { code: 0, msg: 'success' });
  assert.deepStrictEqual(JSON.parse(res.async), { code: 0, msg: 'success' });
  assert.strictEqual(JSON.parse(res.missing).code, -1);
  for (const dst of [syncDst, asyncDst]) {
    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name:stream=codec_name',
      '-of', 'json', dst], { encoding: 'utf8', env: toolEnv() });
    assert.strictEqual(probe.status, 0, probe.stderr);
    const info = JSON.parse(probe.stdout);
    assert.strictEqual(info.format.format_name, 'flv');
    assert.deepStrictEqual(info.streams.map((s) => s.codec_name).sort(), ['aac', 'h264']);
  }

  const record = path.join(dir, 'record.jsonl');
  const [scripted] = ok(runNode(`
    const res = { noArgs: addon.syncRemuxVideo() };
    process.env.YMS_ENGINE_DOUBLE_REMUX = 'throw:remux exploded';
    try { addon.syncRemuxVideo('a', 'b'); res.sync = 'returned'; } catch (e) { res.sync = e.message; }
    addon.asyncRemuxVideo('c', 'd').then((v) => { res.async = 'resolved ' + v; }, (e) => { res.async = e instanceof Error && e.message; })
      .then(() => { process.env.YMS_ENGINE_DOUBLE_REMUX = 'throw:'; return addon.asyncRemuxVideo('e', 'f'); })
      .then((v) => { res.empty = 'resolved'; }, (e) => { res.empty = e.message; })
      .then(() => { out(res); process.exit(0); });`,
    { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record, YMS_ENGINE_DOUBLE_REMUX: 'return:' } }));
  assert.deepStrictEqual(scripted, { noArgs: '', sync: 'remux exploded', async: 'remux exploded', empty: 'remux failed' });
  const remuxCalls = readRecord(record).filter((c) => c[0] === 'remuxVideo');
  assert.deepStrictEqual(remuxCalls[0], ['remuxVideo', 'undefined', 'undefined']);
});

test('a process holding live wrappers of the real engine ends cleanly, by process.exit and by exitProcess', () => {
  for (const end of ['process.exit(0)', 'addon.exitProcess()']) {
    const r = runNode(`
      addon.initSdk();
      const keep = [addon.createYmsEngine(), addon.createYmsEngine(), addon.avSourceManagerInstance()];
      out({ made: keep.length });
      setTimeout(() => ${end}, 50);`);
    assert.deepStrictEqual(ok(r), [{ made: 3 }], end);
  }
});

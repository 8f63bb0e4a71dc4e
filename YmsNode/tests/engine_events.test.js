'use strict';
// Every event of the engine interface as the engine double raises it from its
// callback thread, on the YmsEngine object: names, argument types, the
// events that stay silent, the two-hop events, stream names kept for
// released streams, and the log line of each failing delivery.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runNode, tempDir, readRecord, sanitizerReport } = require('./support');

function ok(r) {
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  return r.results;
}

function run(script, env) {
  const dir = tempDir('events');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(`addon.initSdk(); ${script}`,
    { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record, ...env } });
  const calls = readRecord(record);
  return { res: ok(r)[0], calls, logs: calls.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]) };
}

const P = 2 ** 40;
// Slot order; the arguments the double passes (streams are null here).
const SLOTS = [
  ['onYmsEngineSuccess'], ['onYmsEngineFailed', -9990, 'init failed'], ['onReleaseEngineFinished'],
  ['onOutputStreamFailed', -9994, 'connect failed'], ['onOutputStreamConnected'], ['onOutputStreamDisconnect'],
  ['onOutputStreamReconnected'], ['onOutputStreamConnFailed'], ['onOutputStreamResourceWarning', 3, 'cpu'],
  ['onOutputStreamSetStreamModeSuccess', 2], ['onOutputStreamSetStreamModeFailed', 2, -9, 'no mode'],
  ['onOutputStreamSetStreamModeDisconnect'], ['onInputStreamFailed', -9980, 'pull failed'],
  ['onInputStreamConnected'], ['onInputStreamDisconnect'], ['onInputStreamReconnected'], ['onInputStreamConnFailed'],
  ['onInputStreamFirstFrame'], ['onInputStreamBuffering', 1], ['onInputStreamSetStreamChangeSuccess', 4],
  ['onInputStreamSetStreamModeFailed', 4, -7, 'mode failed'], ['onInputStreamSetStreamModeDisconnect'],
  ['onInputStreamFrameDetail', 'detail'], ['onInputStreamVideoSizeChanged', 1280, 720],
  ['onInputStreamStartSwitchDefinition'], ['onInputStreamNeedSwitchDefinition'],
  ['onInputStreamSwitchDefinitionFailed', 1], ['onInputStreamPackReceivePerBytes', 2048, 0],
  ['onPreviewSuccess', 4096], ['onPreviewFailed', 8192, -9984, 'preview param error'], ['onPreviewFirstFrame', 4096],
  ['onRecordStreamError', -1, 'disk'], ['onCompleted'], ['onSeekCompleted'], ['onCurrentPostionCallBack', P, P + 1],
  ['onFoundAiPostionCallBack', 12345], ['onCacheBufferSizeCallBack', 7, -8],
];
const SILENT = ['onOutputStreamResourceWarning', 'onInputStreamFrameDetail', 'onRecordStreamError'];

test('the 37 event slots from the callback thread: names, argument types, silent slots, two hops last', () => {
  assert.strictEqual(SLOTS.length, 37);
  const script = SLOTS.map((s) => s.join(',')).join(';');
  const names = JSON.stringify(SLOTS.map((s) => s[0]));
  const { res, logs } = run(`
    const engine = addon.createYmsEngine();
    const seen = [];
    for (const n of ${names}) engine[n] = function (...args) { seen.push([n, this === engine, ...args]); };
    until(() => seen.length >= 34, () => setTimeout(() => { out({ seen, id: engine.getId() }); process.exit(0); }, 100));`,
  { YMS_ENGINE_DOUBLE_EVENTS: script });
  const id = res.id;
  const by = Object.fromEntries(res.seen.map((s) => [s[0], s.slice(1)]));
  assert.strictEqual(res.seen.length, 34, JSON.stringify(res.seen));
  assert.ok(res.seen.every((s) => s[1] === true && s[2] === id), 'this is the engine, first argument its id');
  for (const n of SILENT) assert.ok(!(n in by), n + ' stays silent');
  const args = (n) => by[n].slice(2);
  assert.deepStrictEqual(args('onYmsEngineSuccess'), []);
  assert.deepStrictEqual(args('onYmsEngineFailed'), [-9990, 'init failed']);
  assert.deepStrictEqual(args('onOutputStreamFailed'), ['undefine', -9994, 'connect failed']);
  assert.deepStrictEqual(args('onOutputStreamConnected'), ['undefine']);
  assert.deepStrictEqual(args('onOutputStreamSetStreamModeSuccess'), ['undefine', 2]);
  assert.deepStrictEqual(args('onOutputStreamSetStreamModeFailed'), ['undefine', 2, -9, 'no mode']);
  assert.deepStrictEqual(args('onInputStreamBuffering'), ['undefine', 1]);
  assert.deepStrictEqual(args('onInputStreamSetStreamChangeSuccess'), ['undefine', 4]);
  assert.deepStrictEqual(args('onInputStreamSetStreamModeFailed'), ['undefine', 4, -7, 'mode failed']);
  assert.deepStrictEqual(args('onInputStreamVideoSizeChanged'), ['undefine', 1280, 720]);
  assert.deepStrictEqual(args('onInputStreamSwitchDefinitionFailed'), ['undefine', 'high']);
  assert.deepStrictEqual(args('onInputStreamPackReceivePerBytes'), ['undefine', 2048, 0]);
  assert.deepStrictEqual(args('onPreviewSuccess'), ['4096']);
  assert.deepStrictEqual(args('onPreviewFailed'), ['8192', -9984, 'preview param error']);
  assert.deepStrictEqual(args('onCurrentPostionCallBack'), ['undefine', P, P + 1], '2^40 arrives exact');
  assert.deepStrictEqual(args('onFoundAiPostionCallBack'), ['undefine', 12345]);
  assert.deepStrictEqual(args('onCacheBufferSizeCallBack'), ['undefine', 7, -8]);
  // The two-hop events come after everything queued before their first hop ran.
  assert.deepStrictEqual(res.seen.slice(-2).map((s) => s[0]),
    ['onOutputStreamSetStreamModeSuccess', 'onInputStreamSetStreamChangeSuccess']);
  assert.ok(logs.some((l) => /: onInputStreamPackReceivePerBytes:2048$/.test(l)), logs.join('\n'));
  for (const l of ['onInputStreamStartSwitchDefinition', 'onInputStreamNeedSwitchDefinition',
    'onInputStreamSwitchDefinitionFailed', 'onInputStreamVideoSizeChanged callback', 'YmsEngineInputStream::onSeekCompleted'])
    assert.ok(logs.some((x) => x.endsWith(': ' + l)), l);
});

test('definition words, end and show as numbers, and a two-hop event after a later one', () => {
  const { res } = run(`
    const engine = addon.createYmsEngine();
    const seen = [];
    for (const n of ['onInputStreamSwitchDefinitionFailed', 'onInputStreamBuffering', 'onOutputStreamConnected',
      'onOutputStreamSetStreamModeSuccess', 'onInputStreamConnected', 'onInputStreamPackReceivePerBytes'])
      engine[n] = (...a) => seen.push([n, ...a.slice(1)]);
    until(() => seen.length >= 10, () => { out(seen); process.exit(0); });`,
  { YMS_ENGINE_DOUBLE_EVENTS: 'onInputStreamSwitchDefinitionFailed,0;onInputStreamSwitchDefinitionFailed,2;' +
    'onInputStreamSwitchDefinitionFailed,3;onInputStreamSwitchDefinitionFailed,-1;onInputStreamBuffering,0;' +
    'onOutputStreamConnected;onOutputStreamSetStreamModeSuccess,9;onInputStreamConnected;' +
    'onInputStreamPackReceivePerBytes,5,1;thread;onInputStreamBuffering,1' });
  assert.deepStrictEqual(res, [
    ['onInputStreamSwitchDefinitionFailed', 'undefine', 'standard'], ['onInputStreamSwitchDefinitionFailed', 'undefine', 'ultra'],
    ['onInputStreamSwitchDefinitionFailed', 'undefine', 'auto'], ['onInputStreamSwitchDefinitionFailed', 'undefine', 'auto'],
    ['onInputStreamBuffering', 'undefine', 0], ['onOutputStreamConnected', 'undefine'],
    ['onInputStreamConnected', 'undefine'], ['onInputStreamPackReceivePerBytes', 'undefine', 5, 1],
    ['onInputStreamBuffering', 'undefine', 1], ['onOutputStreamSetStreamModeSuccess', 'undefine', 9]]);
});

test('stream events carry the stream names, also for a stream released while its event was under way', () => {
  const { res, calls } = run(`
    const engine = addon.createYmsEngine();
    const seen = [];
    for (const n of ['onInputStreamConnected', 'onOutputStreamConnected', 'onInputStreamBuffering',
      'onInputStreamDisconnect', 'onOutputStreamDisconnect'])
      engine[n] = (...a) => seen.push([n, ...a.slice(1)]);
    const pull = engine.createPullStream('pull-a', {});
    const push = engine.createPushStream('push-b', {});
    engine.releasePullStream(pull);
    engine.releasePushStream(push);
    const later = engine.createPullStream('pull-c', {});
    until(() => seen.length >= 7, () => setTimeout(() => { out(seen); process.exit(0); }, 50));`,
  { YMS_ENGINE_DOUBLE_STREAM_EVENTS: 'onInputStreamConnected;onOutputStreamConnected;onInputStreamBuffering,1',
    YMS_ENGINE_DOUBLE_RELEASE_EVENTS: 'onInputStreamDisconnect;onOutputStreamDisconnect' });
  assert.deepStrictEqual(res, [
    ['onInputStreamConnected', 'pull-a'], ['onInputStreamBuffering', 'pull-a', 1],
    ['onOutputStreamConnected', 'push-b'],
    ['onInputStreamDisconnect', 'pull-a'], ['onOutputStreamDisconnect', 'push-b'],
    ['onInputStreamConnected', 'pull-c'], ['onInputStreamBuffering', 'pull-c', 1]]);
  assert.ok(calls.some((c) => c[0] === 'releasePullStream'));
});

test('a throwing handler: the line of its event form, the exception stays native, the next event arrives', () => {
  const { res, logs } = run(`
    const engine = addon.createYmsEngine();
    let uncaught = 0, last = 0;
    process.on('uncaughtException', () => { uncaught++; });
    const boom = () => { throw new Error('handler failed'); };
    for (const n of ['onYmsEngineSuccess', 'onInputStreamConnected', 'onOutputStreamFailed', 'onPreviewFirstFrame',
      'onInputStreamSetStreamModeFailed', 'onInputStreamBuffering', 'onOutputStreamSetStreamModeSuccess',
      'onInputStreamVideoSizeChanged', 'onPreviewFailed']) engine[n] = boom;
    engine.onCompleted = () => { last++; };
    until(() => last >= 1, () => setTimeout(() => { out({ uncaught, last, id: engine.getId() }); process.exit(0); }, 50));`,
  { YMS_ENGINE_DOUBLE_EVENTS: 'onYmsEngineSuccess;onInputStreamConnected;onOutputStreamFailed,-9994,connect failed;' +
    'onPreviewFirstFrame,4096;onInputStreamSetStreamModeFailed,3,-5,mode bad;onInputStreamBuffering,1;' +
    'onOutputStreamSetStreamModeSuccess,1;onInputStreamVideoSizeChanged,2,2;onPreviewFailed,4096,-1,bad;onCompleted' });
  assert.deepStrictEqual([res.uncaught, res.last], [0, 1]);
  const id = res.id;
  const errors = logs.filter((l) => l.includes('[LS_ERROR]')).map((l) => l.replace(/^.*\): /, ''));
  assert.deepStrictEqual(errors, [
    `make callback error,name:onYmsEngineSuccess engine:${id}`,
    `make callback error,name:onInputStreamConnected engineId:${id} stream_name:undefine`,
    'make callback error,name:onOutputStreamFailed code:-9994 msg:connect failed',
    `make callback error,name:onPreviewFirstFrame engineId:${id} stream_name:4096`,
    'make callback error, name:onInputStreamSetStreamModeFailed code:-5 msg:mode bad',
    `make callback error ,name:onInputStreamBuffering engineId:${id} stream_name:undefine`,
    'make callback error!',
    'make callback error,name:onPreviewFailed code:-1 msg:bad',
    `make callback error ,name:onOutputStreamSetStreamModeSuccess engineId:${id} stream_name:undefine`,
  ]);
});

'use strict';
// Engine events from native threads to JavaScript methods: through YmsEngine
// with the engine double raising them, and through the probe add-on where
// the loop must be stopped; and the event benchmark's figures.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runNode, tempDir, readRecord, sanitizerReport, probePath, binDir, toolEnv } = require('./support');

function ok(r) {
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  return r.results;
}

// Runs script with an engine whose double raised `events` from its threads
// before createYmsEngine returned; handlers are assigned afterwards.
function withEvents(events, script) {
  const dir = tempDir('events');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(`addon.initSdk(); const engine = addon.createYmsEngine(); const calls = []; ${script}`,
    { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record, YMS_ENGINE_DOUBLE_EVENTS: events } });
  return { results: ok(r), record: readRecord(record) };
}

test('events raised on several native threads arrive in order in one drain, handlers looked up at delivery', () => {
  const { results: [res], record } = withEvents(
    'onYmsEngineFailed,1,a;thread;onYmsEngineFailed,2,b;onReleaseEngineFinished;thread;onYmsEngineFailed,3,c;' +
    'onPreviewSuccess,4096;onPreviewFailed,8192,-9984,preview param error;onYmsEngineSuccess', `
    let afterFirst = null;
    engine.onYmsEngineFailed = function (id, code, msg) {
      if (calls.length === 0) setImmediate(() => { afterFirst = calls.length; });
      calls.push([this === engine, id, code, msg]);
    };
    engine.onPreviewSuccess = (id, preview) => calls.push(['preview', preview]);
    engine.onPreviewFailed = (id, preview, code, msg) => calls.push(['previewFailed', preview, code, msg]);
    // onReleaseEngineFinished stays undefined: skipped without error.
    engine.onYmsEngineSuccess = undefined;
    until(() => calls.length >= 5 && afterFirst !== null, () => { out({ calls, afterFirst, id: engine.ymsEngine }); process.exit(0); });`);
  const created = record.find((c) => c[0] === 'createYmsEngine');
  assert.strictEqual(res.id, created[1]);
  assert.deepStrictEqual(res.calls, [
    [true, res.id, 1, 'a'], [true, res.id, 2, 'b'], [true, res.id, 3, 'c'],
    ['preview', '4096'], ['previewFailed', '8192', -9984, 'preview param error']]);
  // Everything had arrived before the first immediate after the drain ran.
  assert.strictEqual(res.afterFirst, 5);
});

test('a throwing handler is logged as a make callback error and the next event still arrives', () => {
  const { results: [res], record } = withEvents('onYmsEngineFailed,1,boom;onYmsEngineSuccess', `
    let uncaught = 0;
    process.on('uncaughtException', () => { uncaught++; });
    engine.onYmsEngineFailed = () => { throw new Error('handler failed'); };
    engine.onYmsEngineSuccess = (id) => calls.push(id);
    until(() => calls.length >= 1, () => { out({ calls, uncaught }); process.exit(0); });`);
  assert.strictEqual(res.calls.length, 1);
  assert.strictEqual(res.uncaught, 0);
  const logs = record.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]);
  // The failure event has no handler of its own: the loop logs the throw.
  assert.ok(logs.some((l) => /\[LS_ERROR\]\[TID:\d+\]\(event_loop:63\): make callback error!$/.test(l)),
    logs.join('\n'));
});

test('stopping a loop: at most the running event completes, later posts wake nothing and are not kept, ' +
  'onStopped runs once', () => {
  const dir = tempDir('stop');
  const record = path.join(dir, 'record.jsonl');
  const names = JSON.stringify(Array.from({ length: 10 }, (_, i) => 'e' + i));
  const r = runNode(`
    const probe = require(${JSON.stringify(probePath)});
    const seen = { during: [], before: [], after: [] };
    // Stop requested from inside the first of ten queued events.
    const during = new probe.LoopProbe();
    for (let i = 0; i < 10; i++) during['e' + i] = function (n) { seen.during.push(n); if (n === 0) this.requestStop(); };
    during.post(${names});
    // Stop requested before any drain.
    const before = new probe.LoopProbe();
    for (let i = 0; i < 10; i++) before['e' + i] = (n) => seen.before.push(n);
    before.post(${names});
    before.requestStop();
    // A builder that throws is logged by the loop, and the next event arrives.
    const after = new probe.LoopProbe();
    after.e0 = (n) => seen.after.push(n);
    after.postThrowing();
    after.post(['e0']);
    until(() => during.stoppedCount() === 1 && before.stoppedCount() === 1 && seen.after.length === 1, () => {
      // Closed loops: later posts and stop requests wake nothing.
      during.post(${names});
      before.post(${names});
      during.requestStop();
      setTimeout(() => {
        // Neither the events left when the loops stopped nor those posted since are kept.
        out({ seen, stopped: [during.stoppedCount(), before.stoppedCount(), after.stoppedCount()],
          live: probe.liveEvents() });
        process.exit(0);
      }, 50);
    });`, { engineDouble: true, env: { YMS_ENGINE_DOUBLE_RECORD: record } });
  const [res] = ok(r);
  assert.deepStrictEqual(res.seen, { during: [0], before: [], after: [0] });
  assert.deepStrictEqual(res.stopped, [1, 1, 0]);
  assert.strictEqual(res.live, 0);
  const logs = readRecord(record).filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]);
  assert.ok(logs.some((l) => /\[LS_ERROR\]\[TID:\d+\]\(event_loop:63\): make callback error!$/.test(l)), logs.join('\n'));
});

test('a child holding live wrappers with queued events exits 0 without sanitizer reports', () => {
  const r = runNode(`
    const probe = require(${JSON.stringify(probePath)});
    addon.initSdk();
    const keep = [addon.createYmsEngine(), addon.avSourceManagerInstance(), new probe.LoopProbe(), new probe.LoopProbe()];
    keep[2].postMany('tick', 1000);
    keep[3].requestStop();
    setImmediate(() => { out({ alive: keep.length }); process.exit(0); });`,
  { engineDouble: true, env: { YMS_ENGINE_DOUBLE_EVENTS: 'onYmsEngineSuccess;thread;onYmsEngineSuccess' } });
  assert.deepStrictEqual(ok(r), [{ alive: 4 }]);
});

test("each handler's microtasks and ticks settle before the next event runs", () => {
  const r = runNode(`
    const probe = require(${JSON.stringify(probePath)});
    const order = [];
    const p = new probe.LoopProbe();
    p.e = (n) => {
      order.push('e' + n);
      queueMicrotask(() => order.push('m' + n));
      process.nextTick(() => order.push('t' + n));
      if (n === 2) setImmediate(() => { out(order); process.exit(0); });
    };
    p.post(['e', 'e', 'e']);`);
  assert.deepStrictEqual(ok(r), [['e0', 't0', 'm0', 'e1', 't1', 'm1', 'e2', 't2', 'm2']]);
});

test('each event finds the handler its object holds when it runs: replaced, removed, inherited or a getter', () => {
  const r = runNode(`
    const probe = require(${JSON.stringify(probePath)});
    const calls = [];
    const p = new probe.LoopProbe();
    p.e = function (n) {
      calls.push(['first', this === p, n, arguments.length]);
      p.e = function (m) {
        calls.push(['second', this === p, m]);
        delete p.e;  // the next e finds nothing and is skipped
      };
    };
    p.f = function (n) {
      calls.push(['f', n]);
      Object.getPrototypeOf(p).e = function (m) { calls.push(['inherited', this === p, m]); };
      Object.defineProperty(p, 'g', { get: () => function (m) { calls.push(['getter', this === p, m]); } });
    };
    p.done = () => { out(calls); process.exit(0); };
    p.post(['e', 'e', 'e', 'f', 'e', 'g', 'done']);`);
  assert.deepStrictEqual(ok(r), [[
    ['first', true, 0, 1], ['second', true, 1], ['f', 3], ['inherited', true, 4], ['getter', true, 5]]]);
});

test("the event benchmark's rounds reach make bench's table as repetitions of CPU time, a loop wake-up a batch", () => {
  const dir = tempDir('bench');
  const file = path.join(dir, 'yms_node_event_bench.json');
  const r = spawnSync(process.execPath, [path.join(__dirname, 'event_bench.js'), binDir, '10000',
    '--benchmark_repetitions=3', '--benchmark_min_time=0.2', `--benchmark_out=${file}`], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.strictEqual(doc.context.load_avg.length, 3);
  for (const name of ['BM_EventLoop', 'BM_ThreadSafeFunction']) {
    const reps = doc.benchmarks.filter((b) => b.name === name && b.run_type === 'iteration');
    assert.deepStrictEqual(reps.map((b) => b.repetition_index), [0, 1, 2], name);
    for (const b of reps) {
      assert.ok(b.cpu_time > 0 && b.real_time > 0 && b.iterations === 10000, JSON.stringify(b));
      // Two batches a round, each posted whole before it is delivered: the
      // loop takes each in one wake-up.
      if (name === 'BM_EventLoop') assert.strictEqual(b.wake_ups, 2, JSON.stringify(b));
      else assert.ok(b.wake_ups >= 2, JSON.stringify(b));
    }
  }
  const pairs = path.join(__dirname, '..', '..', 'scripts', 'bench-pairs.txt');
  const table = spawnSync('python3', [path.join(path.dirname(pairs), 'bench_table.py'), pairs, dir], { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(table.status, 0, table.stderr);
  const row = table.stdout.split('\n').find((l) => l.includes('yms_node_event_bench: BM_EventLoop'));
  assert.match(row || '', /BM_ThreadSafeFunction\s+\S+ [num]?s\s+\S+ [num]?s\s+\d+\.\d\dx\s+\d+\.\d\d\.\.\d+\.\d\d\s+<= 1\.3x/, table.stdout);
});

// The script ends by itself: no timer, no process.exit. At its end it
// prints what arrived and how long after the release it ended. KEEP_SDK
// leaves the SDK running: with no engine, stream or source left, nothing can
// raise an event either.
const RELEASE_ALL = `
  addon.initSdk();
  const manager = addon.avSourceManagerInstance();
  const engine = addon.createYmsEngine();
  const pull = engine.createPullStream('s', { protocol: 'rtmp' });
  const seen = [];
  let releasedAt = 0;
  engine.onYmsEngineFailed = (id, code) => seen.push(code);
  engine.onReleaseEngineFinished = () => {
    seen.push('released');
    engine.releasePullStream(pull);
    addon.destroyYmsEngine(engine);
    manager.release();
    if (!process.env.KEEP_SDK) addon.releaseSdk();
    releasedAt = Date.now();
    if (process.env.START_AGAIN) {
      if (!process.env.KEEP_SDK) addon.initSdk();
      // A new engine holds the loops again; a timer that holds nothing fires
      // only while they hold the process.
      seen.push(new addon.YmsEngine().ymsEngine !== '0');
      setTimeout(() => { seen.push('still running'); process.exit(0); }, 500).unref();
    }
  };
  process.on('exit', () => out({ seen, msAfterRelease: Date.now() - releasedAt }));`;

test('with nothing left that can raise an event node ends by itself once the events queued before are delivered', () => {
  // Events queued behind the release (raised before the first drain) still arrive.
  const events = 'onYmsEngineFailed,1,a;onReleaseEngineFinished;onYmsEngineFailed,2,b;thread;onYmsEngineFailed,3,c';
  for (const keepSdk of [false, true]) {
    const env = { YMS_ENGINE_DOUBLE_EVENTS: events, ...(keepSdk ? { KEEP_SDK: '1' } : {}) };
    const r = runNode(RELEASE_ALL, { engineDouble: true, timeout: 15000, env });
    const [res] = ok(r);
    assert.deepStrictEqual(res.seen, [1, 'released', 2, 3], `keepSdk ${keepSdk}`);
    assert.ok(res.msAfterRelease < 2000, `keepSdk ${keepSdk}: ended ${res.msAfterRelease} ms after the release`);
    // A new engine (after a new start) holds the loops again: the process is still there when the timer fires.
    const again = runNode(RELEASE_ALL, { engineDouble: true, timeout: 15000, env: { ...env, START_AGAIN: '1' } });
    assert.deepStrictEqual(ok(again)[0].seen, [1, 'released', true, 2, 3, 'still running'], `keepSdk ${keepSdk}`);
  }
});

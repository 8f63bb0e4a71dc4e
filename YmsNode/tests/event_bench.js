'use strict';
// Events per second from a native thread to a JavaScript handler: the
// add-on's event loop beside Napi::ThreadSafeFunction carrying the same events
// in the same run, the two taking turns. Usage:
//   node event_bench.js <bin folder> [events] [--benchmark_repetitions=N]
//        [--benchmark_out=<file>]
// Other --benchmark_* options (given to every program by make bench) are
// ignored. With --benchmark_out, the medians are also written there in
// Google Benchmark's JSON form (nanoseconds per event), for the pair table.

const fs = require('node:fs');
const path = require('node:path');
const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const option = (name) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a === undefined ? undefined : a.slice(name.length + 3);
};
const probe = require(path.join(args[0], 'yms_loop_probe.node'));
const N = Number(args[1] || 200000);
const ROUNDS = Math.max(1, Number(option('benchmark_repetitions') || 5));

function viaLoop() {
  return new Promise((resolve) => {
    const p = new probe.LoopProbe();
    let seen = 0;
    const t0 = process.hrtime.bigint();
    p.tick = () => {
      if (++seen === N) {
        resolve(Number(process.hrtime.bigint() - t0) / 1e9);
        p.requestStop();
      }
    };
    p.postMany('tick', N);
  });
}

function viaTsfn() {
  return new Promise((resolve) => {
    let seen = 0;
    const t0 = process.hrtime.bigint();
    probe.tsfnPost(() => {
      if (++seen === N) resolve(Number(process.hrtime.bigint() - t0) / 1e9);
    }, N);
  });
}

(async () => {
  const runs = { 'event loop': [], ThreadSafeFunction: [] };
  for (let round = 0; round < ROUNDS; round++) {
    runs['event loop'].push(await viaLoop());
    runs.ThreadSafeFunction.push(await viaTsfn());
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(`${N} events from one native thread to a JavaScript handler (median of ${ROUNDS}):`);
  for (const [name, v] of Object.entries(runs)) {
    const s = median(v);
    console.log(`  ${name.padEnd(20)} ${(N / s / 1e6).toFixed(2)} M events/s  (${(s * 1e3).toFixed(1)} ms)`);
  }
  const out = option('benchmark_out');
  if (out) {
    const names = { 'event loop': 'BM_EventLoop', ThreadSafeFunction: 'BM_ThreadSafeFunction' };
    const benchmarks = Object.entries(runs).map(([name, v]) => {
      const ns = (median(v) * 1e9) / N;
      return { name: `${names[name]}_median`, run_name: names[name], run_type: 'aggregate',
               aggregate_name: 'median', iterations: N, real_time: ns, cpu_time: ns, time_unit: 'ns' };
    });
    fs.writeFileSync(out, JSON.stringify({ context: {}, benchmarks }, null, 1));
  }
  process.exit(0);
})();

'use strict';
// The cost of an event from a native thread to a JavaScript handler: the
// add-on's event loop beside Napi::ThreadSafeFunction carrying the same
// events to the same handler on the same object. Usage:
//   node event_bench.js <bin folder> [events a side a round] [--benchmark_repetitions=N]
//        [--benchmark_out=<file>]
// Other --benchmark_* options (given to every program by make bench) are
// ignored.
//
// Events go in batches: a native thread posts a whole batch before the
// JavaScript thread may run (the call that starts it returns once the thread
// has posted everything), then the batch is delivered. A producer racing the
// JavaScript thread instead contends with it for the queue's lock as often
// as their speeds happen to meet, and that contention, not the hand-over,
// made rounds of the same side differ by up to 2x. The two sides' batches
// alternate within a round (ABBA), so both meet the same state of the
// machine; a round's figure is the process's CPU time (every thread: the
// producer and the JavaScript thread) over its events, from each batch's
// start to its last event. The first round warms up and is not counted; each
// later round is one repetition of each side, written to --benchmark_out in
// Google Benchmark's JSON form (nanoseconds per event) for the pair table.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const option = (name) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a === undefined ? undefined : a.slice(name.length + 3);
};
const probe = require(path.join(args[0], 'yms_loop_probe.node'));
const BATCH = 5000;
// Batches of each side in a round (even: the order ABBA).
const BATCHES = Math.max(2, Math.round(Number(args[1] || 250000) / BATCH / 2) * 2);
const EVENTS = BATCH * BATCHES;  // a side's events in a round
const ROUNDS = Math.max(1, Number(option('benchmark_repetitions') || 9));
const WARMUP = 1;

const target = new probe.LoopProbe();
const sides = {
  BM_EventLoop: (handler) => {
    target.tick = handler;
    target.postBatch('tick', BATCH);
  },
  BM_ThreadSafeFunction: (handler) => probe.tsfnPostBatch(target, handler, BATCH),
};

const cpuNs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) * 1e3;
};
const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// One batch through one side; resolves with its CPU and wall time, taken at
// its last event.
function batch(post) {
  return new Promise((resolve) => {
    let seen = 0;
    const cpu0 = cpuNs();
    const wall0 = process.hrtime.bigint();
    post(function handler() {
      if (++seen === BATCH) {
        resolve({ cpu: cpuNs() - cpu0, wall: Number(process.hrtime.bigint() - wall0) });
      }
    });
  });
}

// One round: the sides' batches in the order ABBA ABBA ...; per side its
// CPU and wall time and the loop turns that delivered its batches.
async function round() {
  const names = Object.keys(sides);
  const sum = Object.fromEntries(names.map((n) => [n, { cpu: 0, wall: 0, wakeUps: 0 }]));
  for (let step = 0; step < 2 * BATCHES; step++) {
    const name = names[[0, 1, 1, 0][step % 4]];
    await nextTurn();
    const turns0 = probe.loopTurns();
    const t = await batch(sides[name]);
    sum[name].cpu += t.cpu;
    sum[name].wall += t.wall;
    // The loop turns that delivered the batch: the one it began in and each
    // turn passed before its last event.
    sum[name].wakeUps += probe.loopTurns() - turns0 + 1;
  }
  return sum;
}

(async () => {
  const runs = Object.fromEntries(Object.keys(sides).map((n) => [n, []]));
  for (let r = 0; r < WARMUP + ROUNDS; r++) {
    const sum = await round();
    if (r >= WARMUP) for (const [name, s] of Object.entries(sum)) runs[name].push(s);
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const perEvent = (s) => s.cpu / EVENTS;
  console.log(`${EVENTS} events a side a round, in batches of ${BATCH}, from a native thread to a JavaScript ` +
              `handler; ${ROUNDS} rounds after ${WARMUP} of warm-up; CPU ns per event (every thread):`);
  console.log('  round  event loop  ThreadSafeFunction  ratio  wake-ups (loop / TSFN)');
  const ratios = runs.BM_EventLoop.map((l, i) => {
    const t = runs.BM_ThreadSafeFunction[i];
    console.log(`  ${String(i).padStart(5)}  ${perEvent(l).toFixed(0).padStart(10)}  ` +
                `${perEvent(t).toFixed(0).padStart(18)}  ${(l.cpu / t.cpu).toFixed(2).padStart(5)}  ` +
                `${`${l.wakeUps} / ${t.wakeUps}`.padStart(22)}`);
    return l.cpu / t.cpu;
  });
  console.log(`  median ratio ${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)}..` +
              `${Math.max(...ratios).toFixed(2)}), load ${os.loadavg()[0].toFixed(2)}`);
  const out = option('benchmark_out');
  if (out) {
    const benchmarks = [];
    for (const [name, v] of Object.entries(runs)) {
      const entry = (s) => ({ run_name: name, repetitions: ROUNDS, iterations: EVENTS, real_time: s.wall / EVENTS,
                              cpu_time: s.cpu / EVENTS, time_unit: 'ns', wake_ups: s.wakeUps });
      v.forEach((s, i) => benchmarks.push({ name, run_type: 'iteration', repetition_index: i, ...entry(s) }));
      const mid = { cpu: median(v.map((s) => s.cpu)), wall: median(v.map((s) => s.wall)),
                    wakeUps: median(v.map((s) => s.wakeUps)) };
      benchmarks.push({ name: `${name}_median`, run_type: 'aggregate', aggregate_name: 'median', ...entry(mid) });
    }
    const context = { date: new Date().toISOString(), executable: process.argv[1], num_cpus: os.cpus().length,
                      load_avg: os.loadavg() };
    fs.writeFileSync(out, JSON.stringify({ context, benchmarks }, null, 1));
  }
  process.exit(0);
})();

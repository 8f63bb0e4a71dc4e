'use strict';
// Events per second from a native thread to a JavaScript handler: the
// add-on's event loop beside Napi::ThreadSafeFunction carrying the same events
// in the same run. Usage: node event_bench.js <bin folder> [events]

const path = require('node:path');
const probe = require(path.join(process.argv[2], 'yms_loop_probe.node'));
const N = Number(process.argv[3] || 200000);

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
  const rows = [];
  for (let round = 0; round < 3; round++) {
    rows.push(['event loop', await viaLoop()]);
    rows.push(['ThreadSafeFunction', await viaTsfn()]);
  }
  const best = {};
  for (const [name, s] of rows) best[name] = Math.min(best[name] ?? Infinity, s);
  console.log(`${N} events from one native thread to a JavaScript handler (best of 3):`);
  for (const [name, s] of Object.entries(best))
    console.log(`  ${name.padEnd(20)} ${(N / s / 1e6).toFixed(2)} M events/s  (${(s * 1e3).toFixed(1)} ms)`);
  process.exit(0);
})();

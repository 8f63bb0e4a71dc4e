'use strict';
// Every command a README, the demo's index.txt or the example's usage gives
// names programs that exist after the command it follows: a program of the
// optimised tree (build/release/bin/..., the demo script's $bin/...) is one
// `make demo` builds (yalo_demo or what it depends on), a program of the
// sanitizer tree (build/asan/bin/...) one `make test` builds (a target of the
// tree). The build graph is this tree's own (the same CMake graph).

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const tree = path.dirname(process.env.YALO_BIN_DIR || '');
const ninja = process.env.YALO_NINJA || 'ninja';

// The texts a user reads commands from: every README.md of the source tree,
// the demo script (it writes the run's index.txt) and the example.
function texts() {
  const out = [path.join(root, 'scripts', 'demo.sh'), path.join(root, 'YmsNode', 'examples', 'live_class.js')];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.') || e.name === 'build' || e.name === 'node_modules') continue;
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === 'README.md') out.push(p);
    }
  };
  walk(root);
  return out;
}

// Program mentions: [file, line number, tree ("release" or "asan"), name].
function mentions(file) {
  const found = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    for (const m of line.matchAll(/build\/(release|asan)\/bin\/([A-Za-z0-9_.+-]+)/g)) found.push([file, i + 1, m[1], m[2]]);
    if (file.endsWith('demo.sh')) {
      for (const m of line.matchAll(/\$bin\/([A-Za-z0-9_.+-]+)/g)) found.push([file, i + 1, 'release', m[1]]);
    }
  });
  return found;
}

test('every program a README, the index or the example names exists after the command it follows', () => {
  assert.ok(tree && fs.existsSync(path.join(tree, 'build.ninja')), `no Ninja tree at ${tree}`);
  const inputs = spawnSync(ninja, ['-C', tree, '-t', 'inputs', 'yalo_demo'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.strictEqual(inputs.status, 0, inputs.stderr);
  const demoBuilds = new Set(['yalo_demo', ...inputs.stdout.split('\n').filter((l) => l.startsWith('bin/')).map((l) => l.slice(4))]);
  // What the demo's Node.js act runs, the log reader the example reads causes with among it.
  for (const name of ['yms_engine_node.node', 'ytesting_live_peers', 'yalo_log_reader']) {
    assert.ok(demoBuilds.has(name), `make demo does not build ${name}`);
  }
  const isTarget = (name) => spawnSync(ninja, ['-C', tree, '-t', 'query', `bin/${name}`], { encoding: 'utf8' }).status === 0;

  const all = texts().flatMap(mentions);
  assert.ok(all.length >= 10, `only ${all.length} mentions found`);
  const wrong = all.filter(([, , kind, name]) => (kind === 'release' ? !demoBuilds.has(name) : !isTarget(name)))
    .map(([file, line, kind, name]) => `${path.relative(root, file)}:${line}: ${name} (${kind === 'release'
      ? 'not built by make demo' : 'not a program of make test'})`);
  assert.deepStrictEqual(wrong, []);
  // The log reader is among them: the texts tell how to read a log with it.
  assert.ok(all.some(([, , , name]) => name === 'yalo_log_reader'), 'no text names the log reader');
});

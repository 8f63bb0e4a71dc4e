'use strict';
// Helpers of the add-on tests: every use of the add-on runs in a child node
// process that ends itself (live wrappers keep a process running), so a
// test file never holds the add-on.

const { spawnSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const binDir = process.env.YALO_BIN_DIR;
if (!binDir) throw new Error('YALO_BIN_DIR is not set: run the tests through ctest');
const addonPath = path.join(binDir, 'yms_engine_node.node');
const probePath = path.join(binDir, 'yms_loop_probe.node');
const windowProbePath = path.join(binDir, 'yms_window_probe.node');
const doubleDir = process.env.YMS_ENGINE_DOUBLE_DIR || path.join(binDir, 'engine_double');

function tempDir(prefix) {
  const base = process.env.YALO_TEST_HOME || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  return fs.mkdtempSync(path.join(base, prefix + '-'));
}

// The prelude every child script starts with: `addon`, `out(obj)` (one JSON
// line on standard output) and `until(cond, done)`.
function prelude(addon) {
  return `'use strict';
const addon = require(${JSON.stringify(addon || addonPath)});
const out = (o) => process.stdout.write(JSON.stringify(o) + '\\n');
// Calls done once cond() holds (checked every 5 ms), or after 10 s regardless.
const until = (cond, done, deadline = Date.now() + 10000) =>
  (cond() || Date.now() > deadline ? setImmediate(done) : setTimeout(() => until(cond, done, deadline), 5));
`;
}

function childEnv(options) {
  const env = { ...process.env, ...(options.env || {}) };
  if (options.engineDouble) {
    env.LD_LIBRARY_PATH = doubleDir + (env.LD_LIBRARY_PATH ? ':' + env.LD_LIBRARY_PATH : '');
  }
  return env;
}

// Runs script in a child node; options: env, engineDouble, addon, timeout.
function runNode(script, options = {}) {
  const r = spawnSync(process.execPath, ['-e', prelude(options.addon) + script], {
    env: childEnv(options),
    encoding: 'utf8',
    timeout: options.timeout || 60000,
    cwd: options.cwd,
  });
  const lines = (r.stdout || '').split('\n').filter((l) => l.startsWith('{') || l.startsWith('['));
  const results = lines.map((l) => {
    try { return JSON.parse(l); } catch { return null; }
  }).filter((x) => x !== null);
  return { status: r.status, signal: r.signal, stdout: r.stdout || '', stderr: r.stderr || '', results };
}

function spawnNode(script, options = {}) {
  return spawn(process.execPath, ['-e', prelude(options.addon) + script], {
    env: childEnv(options),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
}

// What the engine double recorded: one array per call.
function readRecord(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// The environment for tools other than node: without the sanitizer runtime.
function toolEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  delete env.LD_PRELOAD;
  return env;
}

// A helper program of the tests that prints one line when it is ready (its
// address) and ends when its standard input ends, printing what it saw.
function startHelper(program, what) {
  const child = spawn(path.join(binDir, program), [], { stdio: ['pipe', 'pipe', 'inherit'], env: toolEnv() });
  let text = '';
  child.stdout.on('data', (d) => { text += d; });
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(what + ' did not start')), 10000);
    child.stdout.on('data', () => {
      const first = text.split('\n')[0];
      if (text.includes('\n')) { clearTimeout(timer); resolve(first); }
    });
    child.on('close', () => reject(new Error(what + ' ended')));
  });
  const done = () => new Promise((resolve) => {
    child.on('close', () => resolve(text.split('\n').slice(1).filter(Boolean)));
    child.stdin.end();
  });
  return { url, done };
}

// The streaming service double: its base URL, then the request paths.
const startService = () => startHelper('yms_node_streaming_double', 'the streaming service double');

function sanitizerReport(stderr) {
  return /ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:|SUMMARY: (Address|Undefined|Thread)/.test(stderr);
}

module.exports = { startHelper, startService, binDir, addonPath, probePath, windowProbePath, doubleDir, tempDir, runNode, spawnNode, readRecord, sanitizerReport, toolEnv };

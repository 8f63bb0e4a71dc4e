'use strict';
// The installation folder: `cmake --install` of this tree into a temporary
// folder, which is then moved (the build tree stays as it is). From the moved
// folder the launcher runs an entry of an installed library and starts the
// client, the headless host runs the live-room plug-in, and the add-on's
// example runs a short live class through require('<folder>'). The dynamic
// loader's own account (LD_DEBUG=libs) shows that every installed library a
// run initialises came from the moved folder.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const { binDir, tempDir, sanitizerReport, toolEnv } = require('../../YmsNode/tests/support');

const tree = path.dirname(binDir);
const example = path.join(__dirname, '..', '..', 'YmsNode', 'examples', 'live_class.js');

function elfFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...elfFiles(p));
    else if (e.isFile() && isElf(p)) out.push(p);
  }
  return out;
}

// The first four bytes only: a sanitizer tree's files are hundreds of MB.
function isElf(file) {
  const head = Buffer.alloc(4);
  const fd = fs.openSync(file, 'r');
  try {
    return fs.readSync(fd, head, 0, 4, 0) === 4 && head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
  } finally {
    fs.closeSync(fd);
  }
}

// The run paths of ELF files as readelf shows them, one readelf for them all
// (a process start costs more than the reading): for each file in its order,
// { RUNPATH: [...], RPATH: [...] }.
function runPaths(files) {
  const r = spawnSync('readelf', ['-d', ...files], { encoding: 'utf8', env: toolEnv(), maxBuffer: 256 << 20 });
  assert.strictEqual(r.status, 0, r.stderr);
  const found = new Map(files.map((f) => [f, { RUNPATH: [], RPATH: [] }]));
  let paths = null;
  for (const line of r.stdout.split('\n')) {
    const file = /^File: (.*)$/.exec(line);
    if (file) paths = found.get(file[1]);
    const m = /\((RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]/.exec(line);
    if (m && paths) paths[m[1]].push(m[2]);
  }
  return files.map((f) => found.get(f));
}

// The elements of a file's run paths that would make the loader search
// somewhere other than a fixed folder or the file's own: an empty element (the
// working folder, as "." is) or a relative one.
function unsafeElements(paths) {
  const bad = [];
  for (const kind of ['RUNPATH', 'RPATH']) {
    for (const p of paths[kind]) {
      for (const e of p.split(':')) {
        if (!e.startsWith('/') && !/^\$(ORIGIN|\{ORIGIN\})(\/|$)/.test(e)) bad.push(`${kind} [${p}] '${e}'`);
      }
    }
  }
  return bad;
}

// The installed libraries the loader initialised outside the folder.
function strayInits(stderr, folder, installedNames) {
  const stray = [];
  for (const m of stderr.matchAll(/calling init: (\S+)/g)) {
    const file = m[1];
    if (installedNames.has(path.basename(file)) && !file.startsWith(folder + '/')) stray.push(file);
  }
  return stray;
}

function startPeers(args) {
  const child = spawn(path.join(binDir, 'ytesting_live_peers'), args, { stdio: ['pipe', 'pipe', 'inherit'], env: toolEnv() });
  const lines = readline.createInterface({ input: child.stdout });
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the peers program did not start')), 20000);
    lines.once('line', (l) => { clearTimeout(timer); resolve(JSON.parse(l)); });
    child.on('exit', (code) => reject(new Error(`the peers program ended with ${code}`)));
  });
  const stop = () => new Promise((resolve) => {
    child.removeAllListeners('exit');
    child.on('exit', resolve);
    child.stdin.end();
  });
  return { first, stop };
}

test('no program or library of the build tree searches the working folder', () => {
  const elves = elfFiles(binDir);
  assert.ok(elves.length >= 30, elves.join(' '));
  const found = [];
  runPaths(elves).forEach((p, i) => {
    const bad = unsafeElements(p);
    if (bad.length) found.push(`${path.relative(binDir, elves[i])}: ${[...new Set(bad)].join(', ')}`);
  });
  assert.deepStrictEqual(found, []);
});

test('the installation folder works where it is moved to', { timeout: 100000 }, async () => {
  const dir = tempDir('installation');
  const first = path.join(dir, 'first');
  const moved = path.join(dir, 'moved');
  const install = spawnSync('cmake', ['--install', tree, '--prefix', first], { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(install.status, 0, install.stderr + install.stdout);
  fs.renameSync(first, moved);

  // One folder: the programs, libraries, plug-ins and the add-on side by side,
  // the start shell in core/, the public headers under include/.
  for (const f of ['Brisahost', 'hwdecprobe', 'yalo_log_reader', 'yms_engine_node.node', 'libyms_engine_stu.so', 'libYaloMediaCoreSDK.so',
    'libyppzego.so', 'libylivingplayer.so', 'libyalo_player.so', 'libyuploadserver.so', 'core/libystartshell.so',
    'include/yms/iyms_engine.h', 'package.json']) {
    assert.ok(fs.existsSync(path.join(moved, f)), `${f} is installed`);
  }
  assert.strictEqual(JSON.parse(fs.readFileSync(path.join(moved, 'package.json'), 'utf8')).main, 'yms_engine_node.node');
  const elves = elfFiles(moved);
  assert.ok(elves.length >= 20, elves.join(' '));
  const installedPaths = runPaths(elves);
  elves.forEach((f, i) => {
    const p = installedPaths[i];
    assert.deepStrictEqual(unsafeElements(p), [], path.relative(moved, f));
    assert.deepStrictEqual(p, { RUNPATH: ['$ORIGIN'], RPATH: [] }, `${path.relative(moved, f)}: ${JSON.stringify(p)}`);
    assert.ok(!fs.readFileSync(f).includes(Buffer.from(first)), `${f} names the folder it was installed into`);
  });
  const installedNames = new Set(elves.map((f) => path.basename(f)));
  const loaderEnv = (extra = {}) => ({ ...process.env, LD_DEBUG: 'libs', ...extra });

  // The launcher runs the upload entry of the installed upload library (a
  // folder that is not there: "cannot pack", -2) ...
  let r = spawnSync(path.join(moved, 'Brisahost'),
    [`**Path=${moved}/libyuploadserver.so**Entry=UploadLogFolder**CmdLine=dir=${dir}/none&server=https://127.0.0.1:9`],
    { encoding: 'utf8', env: loaderEnv() });
  assert.strictEqual(r.status, 254, r.stderr.slice(-2000));
  assert.deepStrictEqual(strayInits(r.stderr, moved, installedNames), []);
  // ... and starts the client the start shell names, from its own folder.
  const where = path.join(dir, 'where.txt');
  fs.writeFileSync(path.join(moved, 'client'), `#!/bin/sh\npwd -P > "${where}.tmp" && mv "${where}.tmp" "${where}"\n`, { mode: 0o755 });
  r = spawnSync(path.join(moved, 'Brisahost'), [], { encoding: 'utf8', env: loaderEnv({ YSTARTSHELL_CLIENT_PATH: 'client' }) });
  assert.strictEqual(r.status, 0, r.stderr.slice(-2000));
  assert.deepStrictEqual(strayInits(r.stderr, moved, installedNames), []);
  const until = Date.now() + 10000;
  while (!fs.existsSync(where) && Date.now() < until) await new Promise((res) => setTimeout(res, 20));
  assert.strictEqual(fs.readFileSync(where, 'utf8'), fs.realpathSync(moved) + '\n');

  // The headless host runs the live-room plug-in of the moved folder.
  r = spawnSync(path.join(binDir, 'ypp_host'), ['--no-3d', path.join(moved, 'libyppzego.so')], {
    input: '{"cmd":"create","attrs":{"width":"320","height":"240"}}\n{"cmd":"destroy","instance":1}\n{"cmd":"quit"}\n',
    encoding: 'utf8', env: loaderEnv({ XDG_DATA_HOME: path.join(dir, 'home'), XDG_CONFIG_HOME: path.join(dir, 'home') }),
    timeout: 30000,
  });
  assert.strictEqual(r.status, 0, r.stderr.slice(-2000));
  assert.match(r.stdout, /"event":"created","instance":1/);
  assert.match(r.stdout, /YPPZego Instance Destroyed/);
  assert.ok(r.stderr.includes(`calling init: ${moved}/libYaloMediaCoreSDK.so`), 'the plug-in took its neighbours from the folder');
  assert.deepStrictEqual(strayInits(r.stderr, moved, installedNames), []);
  assert.ok(!sanitizerReport(r.stderr), r.stderr.slice(-4000));

  // Beside it, against a service that refuses: the example of the moved
  // folder prints the engine's cause, read with the log reader installed
  // beside the add-on.
  const refusedRun = (async () => {
    const port = await new Promise((resolve) => {
      const server = require('node:net').createServer().listen(0, '127.0.0.1', () => {
        const p = server.address().port;
        server.close(() => resolve(p));
      });
    });
    const child = spawn(process.execPath, [example, '--service', `http://127.0.0.1:${port}`, '--seconds', '1',
      '--out', path.join(dir, 'refused'), '--addon', moved], {
      env: { ...process.env, XDG_DATA_HOME: path.join(dir, 'refused-home'), XDG_CONFIG_HOME: path.join(dir, 'refused-home'),
        YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|640x480@20' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const status = await new Promise((resolve) => child.on('close', resolve));
    return { port, status, stderr };
  })();

  // The add-on's example, loading the add-on as require('<moved folder>').
  const home = path.join(dir, 'class');
  const peers = startPeers(['--protocol', 'rtmp', '--stream', 'inst', '--data-home', home, '--uploads', path.join(home, 'up')]);
  const addresses = await peers.first;
  const child = spawn(process.execPath, [example, '--service', addresses.service, '--stream', 'inst', '--seconds', '3',
    '--out', path.join(home, 'out'), '--addon', moved], {
    env: loaderEnv({ XDG_DATA_HOME: home, XDG_CONFIG_HOME: home, YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|640x480@20' }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const status = await new Promise((resolve) => child.on('close', resolve));
  await peers.stop();
  assert.strictEqual(status, 0, stderr.slice(-4000));
  assert.ok(!sanitizerReport(stderr), stderr.slice(-4000));
  const summary = JSON.parse(stdout.split('\n').find((l) => l.startsWith('summary ')).slice('summary '.length));
  assert.ok(summary.frames.pull > 0, JSON.stringify(summary.frames));
  assert.ok(stderr.includes(`calling init: ${moved}/yms_engine_node.node`), 'the add-on came from the folder');
  assert.ok(stderr.includes(`calling init: ${moved}/libyms_engine_stu.so`), 'the engine came from the folder');
  assert.deepStrictEqual(strayInits(stderr, moved, installedNames), []);

  const refused = await refusedRun;
  assert.strictEqual(refused.status, 1, refused.stderr.slice(-4000));
  assert.ok(refused.stderr.includes(`\nlive class: engine log: [request origins failed] host[127.0.0.1:${refused.port}] ` +
    'path[/s3/yrtc/v2/origins] cause[connection refused]\n'), refused.stderr.slice(-4000));
  r = spawnSync(path.join(moved, 'yalo_log_reader'), ['--help'], { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.match(r.stdout, /^usage: yalo_log_reader \[--key KEY\] \[FILE \| -\]\n/);

  fs.rmSync(dir, { recursive: true, force: true });  // a few hundred MB in a sanitizer tree
});

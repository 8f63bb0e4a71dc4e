'use strict';
// The add-on's example of a live class (YmsNode/examples/live_class.js), run
// in a child node against the local peers program: the real streaming engine
// pushes the synthetic camera and microphone to nginx-rtmp or the RTC test
// media server and pulls them back into a frame render.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const net = require('node:net');
const { binDir, addonPath, tempDir, sanitizerReport, toolEnv } = require('./support');

const example = path.join(__dirname, '..', 'examples', 'live_class.js');
const TOKEN = 'tok-Secret-4711';
const APP_KEY = 'app-Key-0815';
const LOG_KEY = 'Yms#Log8';  // the engine's default log key

function startPeers(args) {
  const child = spawn(path.join(binDir, 'ytesting_live_peers'), args, { stdio: ['pipe', 'pipe', 'inherit'], env: toolEnv() });
  const lines = readline.createInterface({ input: child.stdout });
  const rest = [];
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the peers program did not start')), 20000);
    lines.once('line', (l) => { clearTimeout(timer); resolve(JSON.parse(l)); });
    child.on('exit', (code) => reject(new Error(`the peers program ended with ${code}`)));
  });
  first.then(() => lines.on('line', (l) => rest.push(JSON.parse(l))), () => {});
  const stop = () => new Promise((resolve) => {
    child.removeAllListeners('exit');
    child.on('exit', () => setImmediate(() => resolve(rest)));
    child.stdin.end();
  });
  return { first, stop, kill: () => child.kill('SIGKILL') };
}

function ffprobeStreams(url) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-rw_timeout', '5000000', '-show_entries',
    'stream=codec_type,codec_name,width,height', '-of', 'json', url], { encoding: 'utf8', env: toolEnv(), timeout: 15000 });
  return r.status === 0 ? JSON.parse(r.stdout).streams : [];
}

// Runs the example for `seconds`; while it pushes, `whilePushing` runs once.
async function runExample(protocol, seconds, whilePushing) {
  const dir = tempDir(`live-class-${protocol}`);
  const home = path.join(dir, 'home');
  const uploads = path.join(dir, 'uploads');
  const stream = `class-${protocol}`;
  const peers = startPeers(['--protocol', protocol, '--stream', stream, '--data-home', home, '--uploads', uploads]);
  const addresses = await peers.first;
  const out = path.join(dir, 'out');
  const child = spawn(process.execPath, [example, '--service', addresses.service, '--protocol', protocol,
    '--stream', stream, '--seconds', String(seconds), '--out', out, '--addon', addonPath,
    '--token', TOKEN, '--app-key', APP_KEY], {
    env: { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home, YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|640x480@20' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  let probed = null;
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => {
    stdout += d;
    if (!probed && /event onOutputStreamConnected/.test(stdout)) probed = Promise.resolve().then(() => whilePushing(addresses));
  });
  const started = Date.now();
  const status = await new Promise((resolve) => child.on('close', resolve));
  const ms = Date.now() - started;
  const probe = probed ? await probed : null;
  const requests = await peers.stop();
  const summaryLine = stdout.split('\n').find((l) => l.startsWith('summary '));
  const summary = summaryLine ? JSON.parse(summaryLine.slice('summary '.length)) : null;
  return { dir, out, uploads, status, stdout, stderr, summary, probe, requests, ms };
}

// `minFrames`: the fewest pulled pictures in the 5 s from the first one drawn.
function checkCommon(r, minFrames) {
  assert.strictEqual(r.status, 0, r.stderr.slice(-4000));
  assert.ok(!sanitizerReport(r.stderr), r.stderr.slice(-4000));
  assert.ok(r.summary, 'the example printed its summary');
  const s = r.summary;
  // The pull shows the camera at its size, about every frame interval.
  assert.deepStrictEqual(s.pullSize, [640, 480]);
  assert.ok(s.pullFramesFirst5s >= minFrames, `pulled frames in the first 5 s: ${s.pullFramesFirst5s}`);
  assert.ok(s.frames.preview > 0, 'the preview got frames');
  // Two pictures a second apart: the synthetic camera's pattern moves.
  assert.strictEqual(s.pngs.length, 2, JSON.stringify(s.pngs));
  const [a, b] = s.pngs.map((f) => fs.readFileSync(f));
  assert.ok(!a.equals(b), 'the two pulled pictures differ');
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', s.pngs[0]],
    { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(probe.stdout.trim(), '640,480', probe.stderr);
  // Every side-information message once and in order, none empty.
  assert.ok(s.sideInfoSent.length >= 4, JSON.stringify(s.sideInfoSent));
  assert.deepStrictEqual(s.sideInfoReceived, s.sideInfoSent);
  console.log(`# ${s.protocol}: pulled ${s.pullFramesFirst5s} frames in the first 5 s, ${s.sideInfoReceived.length}` +
    ` of ${s.sideInfoSent.length} side-information messages, example ran ${r.ms} ms`);
  // The release finished before the example ended.
  assert.strictEqual(s.events.filter((e) => e === 'onReleaseEngineFinished').length, 1, s.events.join());
  // No secret in the example's output, nor in the requests the peers program printed.
  const printed = JSON.stringify(r.requests);
  for (const secret of [TOKEN, APP_KEY]) {
    assert.ok(!r.stdout.includes(secret) && !r.stderr.includes(secret), `${secret} in the example's output`);
    assert.ok(!printed.includes(secret), `${secret} in the peers program's output`);
  }
  assert.ok(r.requests.some((q) => /token=/.test(q.rawQuery)), 'the requests carry a token');
}

// The log archives the engine uploaded at release, unpacked and deciphered.
function uploadedLogText(uploads) {
  const files = fs.existsSync(uploads) ? fs.readdirSync(uploads).filter((f) => f.endsWith('.zip')) : [];
  let text = '';
  for (const f of files) {
    const unpacked = path.join(uploads, f + '.d');
    const unzip = spawnSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])',
      path.join(uploads, f), unpacked], { encoding: 'utf8', env: toolEnv() });
    assert.strictEqual(unzip.status, 0, unzip.stderr);
    for (const log of fs.readdirSync(unpacked)) {
      const r = spawnSync(path.join(binDir, 'yalo_log_reader'), ['--key', LOG_KEY, path.join(unpacked, log)],
        { encoding: 'utf8', env: toolEnv(), maxBuffer: 64 << 20 });
      assert.strictEqual(r.status, 0, r.stderr);
      text += r.stdout;
    }
  }
  return { files, text };
}

// The engine log files the run left in its output folder, deciphered.
function localLogText(out) {
  let text = '';
  const dir = path.join(out, 'engine-log');
  for (const f of fs.existsSync(dir) ? allFiles(dir).filter((x) => x.endsWith('.log')) : []) {
    const r = spawnSync(path.join(binDir, 'yalo_log_reader'), ['--key', LOG_KEY, f], { encoding: 'utf8', env: toolEnv(), maxBuffer: 64 << 20 });
    text += r.stdout;
  }
  return text;
}

function allFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...allFiles(p)); else out.push(p);
  }
  return out;
}

test('RTMP: the push reaches nginx at 640x480 with h264, the pull draws it, side information in order, logs uploaded without secrets',
  { timeout: 60000 }, async () => {
    const r = await runExample('rtmp', 7, (peers) => ffprobeStreams(peers.rtmp));
    // Of the camera's 100 pictures in those 5 s, three quarters at least: a
    // stall of the add-on's thread of a second or so fails it.
    checkCommon(r, 75);
    const streams = r.probe || [];
    const video = streams.find((s) => s.codec_type === 'video');
    const audio = streams.find((s) => s.codec_type === 'audio');
    assert.ok(video && audio, JSON.stringify(streams));
    assert.deepStrictEqual([video.codec_name, video.width, video.height], ['h264', 640, 480]);
    assert.strictEqual(audio.codec_name, 'aac');

    // The log archive reached the upload route at release; its log holds the
    // add-on's lines; no secret in any log line the run left or uploaded.
    assert.ok(r.requests.some((q) => q.path === '/uploader/v1/upload' && q.parts.some((p) => p.name === 'upload' && p.size > 0)),
      JSON.stringify(r.requests.map((q) => q.path)));
    const logs = uploadedLogText(r.uploads);
    assert.ok(logs.files.length >= 1, 'an archive was uploaded');
    assert.match(logs.text, /\(yalo_yms_engine\.cpp:\d+\): createPullStream/, "the add-on's own lines");
    // No request failed at an address the run did not set (every one it set
    // is a double on 127.0.0.1: the service, its report host).
    const strays = (logs.text + localLogText(r.out)).split('\n')
      .filter((l) => /\[request \S+ failed\] host\[/.test(l) && !/host\[127\.0\.0\.1:\d+\]/.test(l));
    assert.deepStrictEqual(strays, []);
    assert.ok(!logs.text.includes(TOKEN) && !logs.text.includes(APP_KEY), 'a secret in the engine log');
    for (const f of allFiles(r.dir)) {
      const bytes = fs.readFileSync(f);
      assert.ok(!bytes.includes(TOKEN) && !bytes.includes(APP_KEY), `a secret in ${f}`);
    }
  });

test('RTC: the same push and pull through the RTC test media server', { timeout: 60000 }, async () => {
  const r = await runExample('rtc', 7, () => null);
  checkCommon(r, 50);
  assert.ok(r.requests.some((q) => q.path === '/signaling/push'), JSON.stringify(r.requests.map((q) => q.path)));
  assert.ok(r.requests.some((q) => q.path === '/signaling/pull'), JSON.stringify(r.requests.map((q) => q.path)));
});

test('options: a bad or incomplete option ends with the usage and exit 2, --help prints the options', () => {
  const run = (...args) => spawnSync(process.execPath, [example, ...args], { encoding: 'utf8', timeout: 10000 });
  for (const args of [['--protocol', 'foo'], ['--stream'], ['--seconds', '--out', 'x'], ['--colour', 'red']]) {
    const r = run(...args);
    assert.strictEqual(r.status, 2, `${args.join(' ')}: ${r.status}\n${r.stderr}`);
    assert.match(r.stderr, /^live class: .+\nusage: node live_class\.js \[options\]\n/, args.join(' '));
    assert.doesNotMatch(r.stderr, /\n\s+at /, 'no stack trace');
  }
  // An add-on that is not there or not a library: one line naming it and the cause.
  const dir = tempDir('live-class-addon');
  const notElf = path.join(dir, 'not-an-addon.node');
  fs.writeFileSync(notElf, 'text, not a library\n');
  for (const [addon, cause] of [[path.join(dir, 'none.node'), /Cannot find module/], [notElf, /invalid ELF header|file too short/]]) {
    const r = run('--addon', addon, '--seconds', '1', '--out', path.join(dir, 'out'));
    assert.strictEqual(r.status, 1, r.stderr);
    const lines = r.stderr.split('\n').filter((l) => l);
    assert.strictEqual(lines.length, 1, r.stderr);
    assert.ok(lines[0].startsWith(`live class: cannot load the add-on ${addon}: `), lines[0]);
    assert.match(lines[0], cause);
  }
  // Its own checks: each lost or disordered side-information message, a
  // missing picture or frame fails the run.
  const { failedChecks } = require(example);
  const good = { frames: { preview: 5, pull: 5 }, pngs: ['a', 'b'], sideInfoSent: ['0', '1', '2'], sideInfoReceived: ['0', '1', '2'] };
  const checks = [
    [{}, []],
    [{ sideInfoReceived: ['0', '2'] }, [/^1 of 3 side-information messages lost \(first: "1"\)$/]],
    [{ sideInfoReceived: ['0', '2', '1'] }, [/out of order or repeated/]],
    [{ sideInfoReceived: ['0', '1', '2', '2'] }, [/out of order or repeated/]],
    [{ sideInfoSent: [], sideInfoReceived: [] }, [/no side-information message was sent/]],
    [{ frames: { preview: 5, pull: 0 }, pngs: [] }, [/the pull drew no frame/, /0 of 2 pulled pictures/]],
  ];
  for (const [change, expected] of checks) {
    const failed = failedChecks({ ...good, ...change });
    assert.strictEqual(failed.length, expected.length, JSON.stringify([change, failed]));
    expected.forEach((re, i) => assert.match(failed[i], re));
  }
  const help = run('--help');
  assert.strictEqual(help.status, 0, help.stderr);
  for (const option of ['--service', '--protocol', '--stream', '--seconds', '--out', '--addon', '--app-key', '--token', '--uid']) {
    assert.match(help.stdout, new RegExp(`^  ${option} `, 'm'), option);
  }
});

// A text as a regular expression that matches it.
const esc = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A port nobody listens on any more.
function closedPort() {
  return new Promise((resolve) => {
    const server = require('node:net').createServer().listen(0, '127.0.0.1', () => {
      const p = server.address().port;
      server.close(() => resolve(p));
    });
  });
}

// A server on 127.0.0.1 (HTTP, or HTTPS with the given key and certificate)
// answering every request with `status` and a text body.
function startServer(status, tls) {
  const handler = (req, res) => { res.writeHead(status, { 'Content-Type': 'text/html' }); res.end('<html>upstream down</html>'); };
  const server = tls ? require('node:https').createServer(tls, handler) : require('node:http').createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A key and a certificate signed by itself for 127.0.0.1.
function selfSigned(dir) {
  const key = path.join(dir, 'self.key');
  const cert = path.join(dir, 'self.crt');
  const r = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(r.status, 0, r.stderr);
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

// A TCP server on 127.0.0.1 that is not the service: `onSocket` gets each
// connection (a program that took the port and speaks something else, or
// one that never answers).
function startTcpServer(onSocket) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    onSocket(socket);
  });
  const close = () => { for (const socket of sockets) socket.destroy(); server.close(); };
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, close })));
}

// The time of an engine log line ("[2026-12-29 23:24:17 269] ..."), in ms.
function logLineTime(line) {
  const m = /\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (\d{3})\]/.exec(line);
  return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6], +m[7]).getTime() : NaN;
}

// Runs the example against `service` until it gives up; its output and the
// times its lines appeared. `settings`: the engine's config.ini to run with
// (none: the run sets no report host); `wrap`: a program the example runs
// under (its arguments first). Its camera is small and slow: these runs wait
// side by side, and the class tests beside them need the cores.
async function runFailing(name, service, { settings, wrap = [], env = {} } = {}) {
  const dir = tempDir(`live-class-${name}`);
  const home = path.join(dir, 'home');
  if (settings) {
    fs.mkdirSync(path.join(home, 'YALOLiveStreamStu'), { recursive: true });
    fs.copyFileSync(settings, path.join(home, 'YALOLiveStreamStu', 'config.ini'));
  }
  const out = path.join(dir, 'out');
  const started = Date.now();
  const command = [...wrap, process.execPath, example, '--service', service, '--seconds', '1',
    '--out', out, '--addon', addonPath, '--token', TOKEN, '--app-key', APP_KEY];
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home, YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|160x120@5', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  const shownAt = new Map();  // each line of standard error -> when it appeared
  child.stdout.on('data', (d) => { stdout += d; });
  let partial = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    const lines = (partial + d).split('\n');
    partial = lines.pop();
    for (const l of lines) if (!shownAt.has(l)) shownAt.set(l, Date.now());
  });
  const status = await new Promise((resolve) => child.on('close', resolve));
  const logDir = path.join(out, 'engine-log');
  return { status, stdout, stderr, shownAt, ms: Date.now() - started, logDir, log: localLogText(out) };
}

// What a failing run shows on screen: the engine's line on the failed
// request naming its address and cause within 2 s of the engine logging it,
// the wait that then ends as before, no line on the built-in report host
// (said once to be off when the run set none), no secret.
function checkFailure(r, host, cause, { reportHostSet = false } = {}) {
  assert.strictEqual(r.status, 1, r.stderr.slice(-4000));
  assert.ok(!sanitizerReport(r.stderr), r.stderr.slice(-4000));
  assert.match(r.stderr, new RegExp(`live class: no onOutputStreamConnected within 15000 ms \\(the engine log in ${esc(r.logDir)} names`));
  const causeLine = new RegExp(`^live class: engine log: \\[request origins failed\\] host\\[${esc(host)}\\] ` +
    `path\\[/s3/yrtc/v2/origins\\] cause\\[${cause}\\]$`);
  const shown = [...r.shownAt.keys()].find((l) => causeLine.test(l));
  assert.ok(shown, `${causeLine} in\n${r.stderr.slice(-4000)}`);
  // Shown before the wait's end, at most 2 s after the engine logged it.
  const waitEnd = [...r.shownAt.keys()].find((l) => l.startsWith('live class: no onOutputStreamConnected'));
  assert.ok(r.shownAt.get(shown) <= r.shownAt.get(waitEnd), r.stderr.slice(-4000));
  const logged = r.log.split('\n').find((l) => l.includes('[request origins failed]'));
  const after = r.shownAt.get(shown) - logLineTime(logged);
  console.log(`# ${host}: the cause on screen ${after} ms after the engine logged it; the run took ${r.ms} ms`);
  assert.ok(after < 2000, `the cause was shown ${after} ms after the engine logged it`);
  // Only requests to the address given failed: the others went where the run set them.
  const elsewhere = r.stderr.split('\n').filter((l) => l.startsWith('live class: engine log: ') && !l.includes(`host[${host}]`));
  assert.deepStrictEqual(elsewhere, []);
  assert.doesNotMatch(r.stderr, /report\.yms\.invalid/);
  const off = r.stderr.split('\n').filter((l) => l.startsWith('live class: event reports are off'));
  assert.deepStrictEqual(off, reportHostSet ? [] : ['live class: event reports are off (report_host not set)']);
  for (const secret of [TOKEN, APP_KEY]) {
    assert.ok(!r.stdout.includes(secret) && !r.stderr.includes(secret), `${secret} shown`);
  }
}

test('closed port, wrong host, self-signed host, HTTP 500: the example ends on its wait and prints the engine log\'s cause',
  { timeout: 60000 }, async () => {
    const port = await closedPort();
    const dir = tempDir('live-class-servers');
    // The peers program writes the engine's settings (its report host and
    // authority), as for a class; the service address given is the wrong one.
    const peers = startPeers(['--protocol', 'rtmp', '--data-home', path.join(dir, 'peers'), '--uploads', path.join(dir, 'up')]);
    await peers.first;
    const settings = path.join(dir, 'peers', 'YALOLiveStreamStu', 'config.ini');
    const tlsServer = await startServer(200, selfSigned(dir));
    const failing = await startServer(500);
    const tlsPort = tlsServer.address().port;
    const failingPort = failing.address().port;
    const cases = [
      { name: 'closed', service: `http://127.0.0.1:${port}`, host: `127.0.0.1:${port}`, cause: 'connection refused' },
      { name: 'wrong-host', service: 'http://no-such-host.invalid:8080', host: 'no-such-host.invalid:8080',
        cause: 'name not resolved: [^\\]]+' },
      { name: 'self-signed', service: `https://127.0.0.1:${tlsPort}`, host: `127.0.0.1:${tlsPort}`, cause: 'TLS: [^\\]]+' },
      { name: 'status-500', service: `http://127.0.0.1:${failingPort}`, host: `127.0.0.1:${failingPort}`,
        cause: 'HTTP status 500, reply is not JSON: "<html>upstream down</html>"' },
    ];
    // Side by side: each waits out the example's 15 s. The first two set no
    // report host (a user's own server given as the service).
    const runs = await Promise.all(cases.map((c, i) => runFailing(c.name, c.service, i < 2 ? {} : { settings })));
    tlsServer.close();
    failing.close();
    await peers.stop();
    cases.forEach((c, i) => checkFailure(runs[i], c.host, c.cause, { reportHostSet: i >= 2 }));
    assert.match(runs[1].stdout, /^camera: "Cam" \(cam-0\)$/m);

    // Every line the engine logged on the closed port's request names it the same way.
    let text = '';
    for (const f of allFiles(runs[0].logDir)) {
      const r = spawnSync(path.join(binDir, 'yalo_log_reader'), ['--key', LOG_KEY, f], { encoding: 'utf8', env: toolEnv(), maxBuffer: 64 << 20 });
      if (r.status === 0) text += r.stdout;
    }
    const failed = text.split('\n').filter((l) => l.includes('[request origins failed]'));
    assert.ok(failed.length >= 1, text.slice(-4000));
    for (const l of failed) {
      assert.match(l, new RegExp(`host\\[127\\.0\\.0\\.1:${port}\\] path\\[/s3/yrtc/v2/origins\\] cause\\[connection refused\\]`));
    }
    assert.ok(!text.includes(TOKEN) && !text.includes(APP_KEY), 'a secret in the engine log');
  });

test('causes: a port another program holds, a server that never answers, an unreachable address, each shown as the engine logs it',
  { timeout: 60000 }, async () => {
    // Another program on the port: it greets in its own protocol and hangs up.
    const taken = await startTcpServer((socket) => socket.end('SSH-2.0-OpenSSH_9.2p1\r\n'));
    // A server that takes the connection and never answers.
    const hung = await startTcpServer(() => {});
    const port = await closedPort();
    const noNetwork = ['unshare', '--user', '--map-root-user', '--net'];
    const probe = spawnSync(noNetwork[0], [...noNetwork.slice(1), 'true'], { encoding: 'utf8', env: toolEnv() });
    assert.strictEqual(probe.status, 0, `a network namespace of its own (${noNetwork.join(' ')}, util-linux) is needed ` +
      `for the unreachable address: ${probe.error || probe.stderr}`);
    const cases = [
      { name: 'port-taken', service: `http://127.0.0.1:${taken.port}`, host: `127.0.0.1:${taken.port}`,
        cause: 'reply is not HTTP: [^\\]]+' },
      { name: 'hung', service: `http://127.0.0.1:${hung.port}`, host: `127.0.0.1:${hung.port}`, cause: 'time-out: [^\\]]+' },
      // No network at all: its own network namespace, where even loopback is down.
      { name: 'unreachable', service: `http://127.0.0.1:${port}`, host: `127.0.0.1:${port}`,
        cause: 'could not connect: Network is unreachable', wrap: noNetwork },
    ];
    const runs = await Promise.all(cases.map((c) => runFailing(c.name, c.service, { wrap: c.wrap })));
    taken.close();
    hung.close();
    cases.forEach((c, i) => checkFailure(runs[i], c.host, c.cause));
  });

test('camera: with none the example says so in one line and ends with 1; a list that is empty or null alike; the built-in test pattern is named', async () => {
  const dir = tempDir('live-class-camera');
  const cases = [
    ['an empty synthetic list', { YALO_SYNTHETIC_CAMERAS: '' }],
  ];
  // The V4L2 road without a device, where the machine has none.
  if (!fs.readdirSync('/dev').some((f) => f.startsWith('video'))) {
    cases.push(['V4L2 without a device', { YALO_SYNTHETIC_CAMERAS: undefined, YALO_VIDEO_CAPTURE_BACKEND: 'v4l2' }]);
  }
  for (const [what, env] of cases) {
    const r = spawnSync(process.execPath, [example, '--service', 'http://127.0.0.1:9', '--seconds', '1',
      '--out', path.join(dir, 'out'), '--addon', addonPath], {
      encoding: 'utf8', timeout: 30000, env: { ...process.env, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir, ...env },
    });
    assert.strictEqual(r.status, 1, `${what}: ${r.status}\n${r.stderr}`);
    assert.ok(!sanitizerReport(r.stderr), r.stderr);
    const lines = r.stderr.split('\n').filter((l) => l.startsWith('live class: '));
    assert.strictEqual(lines.length, 1, `${what}: ${r.stderr}`);
    assert.match(lines[0], /^live class: no camera: the source manager lists none /, what);
    assert.doesNotMatch(r.stderr, /Cannot read properties|\n\s+at /, what);
  }
  // No device and nothing configured: the built-in test pattern stands in,
  // and the example says so before it makes its engine.
  const child = spawn(process.execPath, [example, '--service', 'http://127.0.0.1:9', '--out', path.join(dir, 'out'),
    '--addon', addonPath], { env: { ...process.env, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir, YALO_SYNTHETIC_CAMERAS: undefined,
    YALO_SYNTHETIC_CAMERAS_FILE: undefined, YALO_VIDEO_CAPTURE_BACKEND: 'synthetic' }, stdio: ['ignore', 'pipe', 'pipe'] });
  const line = await new Promise((resolve) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (l) => { if (l.startsWith('camera: ')) resolve(l); });
    child.on('close', () => resolve(null));
  });
  child.kill('SIGKILL');
  assert.strictEqual(line, 'camera: "Yalo Synthetic Camera" (yalo-synthetic-camera-0): the built-in test pattern, ' +
    'standing in for a camera device (none found)');
  const { cameraLine } = require(example);
  assert.strictEqual(cameraLine({ deviceName: 'Front', deviceId: 'cam-front' }, {}), 'camera: "Front" (cam-front)');
  assert.strictEqual(cameraLine({ deviceName: 'Yalo Synthetic Camera', deviceId: 'yalo-synthetic-camera-0' },
    { YALO_SYNTHETIC_CAMERAS: 'Yalo Synthetic Camera|yalo-synthetic-camera-0|640x480@30' }),
  'camera: "Yalo Synthetic Camera" (yalo-synthetic-camera-0)');
});

test('peer lost: the peers program killed mid-class, the example names what went away and ends with 1 within 5 s',
  { timeout: 60000 }, async () => {
    const dir = tempDir('live-class-peer-lost');
    const home = path.join(dir, 'home');
    const peers = startPeers(['--protocol', 'rtmp', '--stream', 'lost', '--data-home', home, '--uploads', path.join(dir, 'up')]);
    const addresses = await peers.first;
    const child = spawn(process.execPath, [example, '--service', addresses.service, '--stream', 'lost', '--seconds', '30',
      '--out', path.join(dir, 'out'), '--addon', addonPath], {
      env: { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home, YALO_SYNTHETIC_CAMERAS: 'Cam|cam-0|640x480@20' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let killedAt = 0;
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => {
      stdout += d;
      // The class runs: the pull shows the push and side information flows.
      if (!killedAt && /^side-info /m.test(stdout)) {
        killedAt = Date.now();
        peers.kill();
      }
    });
    const status = await new Promise((resolve) => child.on('close', resolve));
    const ms = Date.now() - killedAt;
    console.log(`# the example ended ${ms} ms after the peers program was killed`);
    assert.ok(killedAt, `the class never ran:\n${stdout}\n${stderr}`);
    assert.strictEqual(status, 1, stderr.slice(-4000));
    assert.ok(!sanitizerReport(stderr), stderr.slice(-4000));
    assert.ok(ms < 5000, `ended ${ms} ms after the kill`);
      assert.match(stderr, new RegExp(`^live class: the (push|pull) of "lost" lost its server at \\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z ` +
      `\\([\\d.]+ s into the run, on(Out|In)putStreamDisconnect\\) and did not get it back within 2000 ms; ` +
      `the service at ${esc(addresses.service)} is gone: connection refused$`, 'm'), stderr.slice(-4000));
    assert.doesNotMatch(stdout, /check failed|summary /);
  });

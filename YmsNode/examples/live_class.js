#!/usr/bin/env node
'use strict';
// A short live class through the streaming engine's Node.js add-on, the way a
// desktop shell drives it: the synthetic camera and microphone as sources, a
// preview, a push of camera and microphone with a side-information message
// every second, a pull of the same stream drawn into a frame render, then
// everything released in order.
//
//   node live_class.js --service http://127.0.0.1:PORT [--protocol rtmp|rtc]
//        [--stream NAME] [--seconds N] [--out DIR] [--addon PATH]
//        [--app-key KEY] [--token TOKEN] [--uid N]
//
// Options may also come from the environment: YALO_SERVICE_URL,
// YALO_PROTOCOL, YALO_STREAM, YALO_SECONDS, YALO_OUT_DIR, YALO_ADDON,
// YALO_APP_KEY, YALO_TOKEN. The service address defaults to the local peers
// program's usual place, http://127.0.0.1:8080.
//
// It prints one line per engine event ("event <name> <arguments>"), the
// side-information messages it received ("side-info <text>"), the frames each
// render got, and at the end one line "summary <JSON>" and its own checks of
// what it saw ("check failed: ..." for each that failed). The first pulled
// frame and one a second later are written as PNG files into the output
// folder. The first failure of each service request is printed as soon as
// the engine has logged it ("live class: engine log: ..."), read from the
// engine log as it is written. A failure ends it with status 1, the failure,
// and the engine log's lines on the service requests that failed (address
// and cause); so does a stream that loses its server mid-class and does not
// get it back within 2 s; a failed check ends it with status 1 after
// everything is released.

const { spawn, spawnSync } = require('node:child_process');
const net = require('node:net');
const readline = require('node:readline');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// ---- options ---------------------------------------------------------------

const USAGE = `usage: node live_class.js [options]
  --service URL     the streaming service (YALO_SERVICE_URL; default http://127.0.0.1:8080)
  --protocol P      rtmp or rtc (YALO_PROTOCOL; default rtmp)
  --stream NAME     the stream pushed and pulled (YALO_STREAM; default class1)
  --seconds N       how long the class runs, in seconds (YALO_SECONDS; default 8)
  --out DIR         where the pictures and the engine log go (YALO_OUT_DIR; default ./live_class_out)
  --addon PATH      the add-on to load (YALO_ADDON; default build/release/bin/yms_engine_node.node)
  --app-key KEY     the application key (YALO_APP_KEY)
  --token TOKEN     the token (YALO_TOKEN)
  --uid N           the user id (YALO_UID; default 20001)
  --help            print this and end`;

// A mistake in the options: the message and the usage are printed, exit 2.
class UsageError extends Error {}
// The run ended with everything released, but what it saw is not right.
class CheckError extends Error {}

// The options, or { help: true } for --help.
function readOptions(argv, env) {
  const o = {
    service: env.YALO_SERVICE_URL || 'http://127.0.0.1:8080',
    protocol: env.YALO_PROTOCOL || 'rtmp',
    stream: env.YALO_STREAM || 'class1',
    seconds: Number(env.YALO_SECONDS || 8),
    out: env.YALO_OUT_DIR || path.join(process.cwd(), 'live_class_out'),
    addon: env.YALO_ADDON || '',
    appKey: env.YALO_APP_KEY || 'example-app-key',
    token: env.YALO_TOKEN || 'example-token',
    uid: Number(env.YALO_UID || 20001),
  };
  const keys = { '--service': 'service', '--protocol': 'protocol', '--stream': 'stream', '--seconds': 'seconds',
    '--out': 'out', '--addon': 'addon', '--app-key': 'appKey', '--token': 'token', '--uid': 'uid' };
  if (argv.includes('--help') || argv.includes('-h')) return { help: true };
  for (let i = 0; i < argv.length; i += 2) {
    const key = keys[argv[i]];
    if (!key) throw new UsageError(`unknown option ${argv[i]}`);
    if (i + 1 >= argv.length || argv[i + 1].startsWith('--')) throw new UsageError(`option ${argv[i]} needs a value`);
    o[key] = ['seconds', 'uid'].includes(key) ? Number(argv[i + 1]) : argv[i + 1];
  }
  if (!['rtmp', 'rtc'].includes(o.protocol)) throw new UsageError(`protocol must be rtmp or rtc, not ${o.protocol}`);
  if (!(o.seconds > 0)) throw new UsageError('seconds must be a positive number');
  if (!Number.isSafeInteger(o.uid)) throw new UsageError('uid must be a whole number');
  return o;
}

// Secrets are shown by their first two characters and length only.
function mask(secret) {
  const s = String(secret);
  return s.length <= 2 ? '***' : `${s.slice(0, 2)}***(${s.length})`;
}

// ---- PNG writer (RGB, 8 bits, no filter) -----------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buffers) {
  let c = 0xffffffff;
  for (const b of buffers) for (let i = 0; i < b.length; i++) c = CRC_TABLE[(c ^ b[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32([head.subarray(4), data]), 0);
  return Buffer.concat([head, data, crc]);
}

// I420 planes (Y, U, V packed with the given strides) to a PNG file.
function writeI420Png(file, data, width, height, strideY, strideU, strideV) {
  const uOffset = strideY * height;
  const vOffset = uOffset + strideU * Math.ceil(height / 2);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y++) {
    raw[o++] = 0;  // filter: none
    for (let x = 0; x < width; x++) {
      const Y = data[y * strideY + x];
      const cu = Math.min((y >> 1) * strideU + (x >> 1), vOffset - uOffset - 1);
      const cv = Math.min((y >> 1) * strideV + (x >> 1), data.length - vOffset - 1);
      const U = data[uOffset + cu] - 128;
      const V = data[vOffset + cv] - 128;
      const c = 1.164 * (Y - 16);
      raw[o++] = Math.max(0, Math.min(255, Math.round(c + 1.596 * V)));
      raw[o++] = Math.max(0, Math.min(255, Math.round(c - 0.392 * U - 0.813 * V)));
      raw[o++] = Math.max(0, Math.min(255, Math.round(c + 2.017 * U)));
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // colour type: RGB
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

// ---- the class --------------------------------------------------------------

const ENGINE_EVENTS = [
  'onYmsEngineSuccess', 'onYmsEngineFailed', 'onReleaseEngineFinished',
  'onOutputStreamFailed', 'onOutputStreamConnected', 'onOutputStreamDisconnect', 'onOutputStreamReconnected',
  'onOutputStreamConnFailed', 'onInputStreamFailed', 'onInputStreamConnected', 'onInputStreamDisconnect',
  'onInputStreamReconnected', 'onInputStreamConnFailed', 'onInputStreamFirstFrame', 'onInputStreamVideoSizeChanged',
  'onPreviewSuccess', 'onPreviewFailed', 'onPreviewFirstFrame',
];

// The room the example's engine joins: the engine log's file is named after
// it and the process ("<room>_<pid>_yrtc.log").
const ROOM = 'example-room';
// How long a stream that lost its server may take to get it back.
const RECONNECT_GRACE_MS = 2000;

const addonFile = (o) => path.resolve(o.addon || path.join(__dirname, '..', '..', 'build', 'release', 'bin', 'yms_engine_node.node'));
const engineLogDir = (o) => path.join(o.out, 'engine-log');

// The folder of the add-on: the one named, or the one the add-on file is in.
const addonFolder = (o) => {
  const file = addonFile(o);
  return fs.existsSync(file) && fs.statSync(file).isDirectory() ? file : path.dirname(file);
};

// The log reader that stands beside the add-on (yalo_log_reader, in the
// build's bin folder and in the installation folder); it takes the engine's
// own key setting.
const logReader = (o) => path.join(addonFolder(o), 'yalo_log_reader');

// What the engine log says of its failed service requests, line by line:
// "[request origins failed] host[..] path[..] cause[..]" (secrets masked).
// The report queue's requests to its built-in host, when the run set no
// report host, are not a cause of anything: the engine says so once, at its
// start, and `note` takes that line.
class RequestCauses {
  constructor() {
    this.builtInReportHost = null;
    this.note = null;
  }

  // The failed request the line names ({ name, text }), else null.
  read(line) {
    const n = /\[ActionReport\] (report_host .*?): event reports go to the built-in host\[([^\]]+)\]/.exec(line);
    if (n) {
      this.builtInReportHost = n[2];
      this.note = `event reports are off (${n[1]})`;
      return null;
    }
    const m = /\[request (\S+) failed\] host\[([^\]]*)\].*$/.exec(line);
    if (!m || (m[1] === 'report' && m[2] === this.builtInReportHost)) return null;
    return { name: m[1], text: m[0] };
  }
}

// Follows the engine log while the engine writes it (the reader's --follow,
// which ends when its standard input does: with this process at the latest)
// and hands each line to `onLine`. Nothing happens without the reader.
function followEngineLog(o, onLine) {
  const reader = logReader(o);
  if (!fs.existsSync(reader)) return { stop() {} };
  const file = path.join(engineLogDir(o), `${ROOM}_${process.pid}_yrtc.log`);
  const child = spawn(reader, ['--follow', file], { stdio: ['pipe', 'pipe', 'ignore'] });
  child.on('error', () => {});
  child.stdin.on('error', () => {});
  readline.createInterface({ input: child.stdout }).on('line', onLine);
  return { stop() { child.stdin.end(); } };
}

// The engine's own words on its failed service requests: the last line of
// each, read from its enciphered log with the log reader. Empty when the
// reader is not there or the log does not decipher.
function failedRequests(o) {
  const reader = logReader(o);
  const causes = new RequestCauses();
  const last = new Map();
  const read = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, e.name);
      if (e.isDirectory()) { read(file); continue; }
      if (!/\.log$/.test(e.name)) continue;
      const r = spawnSync(reader, [file], { encoding: 'utf8', maxBuffer: 64 << 20 });
      for (const line of (r.stdout || '').split('\n')) {
        const failed = causes.read(line);
        if (failed) last.set(failed.name, failed.text);
      }
    }
  };
  if (fs.existsSync(reader) && fs.existsSync(engineLogDir(o))) read(engineLogDir(o));
  return [...last.values()];
}

// The add-on, or an error of one line naming the file and the cause (node's
// own message starts with the cause; its loader stack is left out).
class LoadError extends Error {}
// A failure said in one line: nothing in the engine log explains it.
class PlainError extends Error {}
function loadAddon(o) {
  const file = addonFile(o);
  try {
    return require(file);
  } catch (e) {
    let cause = String(e && e.message || e).split('\n')[0];
    if (cause.startsWith(`${file}: `)) cause = cause.slice(file.length + 2);
    throw new LoadError(`cannot load the add-on ${file}: ${cause}`);
  }
}

// The example's own checks of what it saw; the failed ones, in words.
function failedChecks(s) {
  const failed = [];
  if (!s.frames.preview) failed.push('the preview drew no frame');
  if (!s.frames.pull) failed.push('the pull drew no frame');
  if (s.pngs.length !== 2) failed.push(`${s.pngs.length} of 2 pulled pictures written`);
  if (!s.sideInfoSent.length) failed.push('no side-information message was sent');
  const lost = s.sideInfoSent.filter((t) => !s.sideInfoReceived.includes(t));
  if (lost.length) failed.push(`${lost.length} of ${s.sideInfoSent.length} side-information messages lost (first: "${lost[0]}")`);
  else if (JSON.stringify(s.sideInfoReceived) !== JSON.stringify(s.sideInfoSent)) {
    failed.push(`side-information messages out of order or repeated: received ${s.sideInfoReceived.length} ` +
      `for ${s.sideInfoSent.length} sent`);
  }
  return failed;
}

// Why nothing answers at the service's address any more ("connection
// refused", ...), or '' when something does: a plain connect, 1 s at most.
function probeService(service) {
  let url;
  try { url = new URL(service); } catch { return Promise.resolve(''); }
  const port = Number(url.port) || (url.protocol === 'https:' ? 443 : 80);
  return new Promise((resolve) => {
    const socket = net.connect({ host: url.hostname.replace(/^\[|\]$/g, ''), port, timeout: 1000 });
    socket.once('connect', () => { socket.destroy(); resolve(''); });
    socket.once('timeout', () => { socket.destroy(); resolve('no answer within 1 s'); });
    socket.once('error', (e) => resolve(e.code === 'ECONNREFUSED' ? 'connection refused' : e.message));
  });
}

// The synthetic camera the capture library offers when no camera device is
// there and no synthetic camera is configured.
const BUILT_IN_CAMERA = 'yalo-synthetic-camera-0';

// The camera used, in words: its name and id, and whether the built-in test
// pattern stands in for a missing device.
function cameraLine(camera, env) {
  const configured = env.YALO_SYNTHETIC_CAMERAS !== undefined || env.YALO_SYNTHETIC_CAMERAS_FILE !== undefined;
  const stand = camera.deviceId === BUILT_IN_CAMERA && !configured
    ? ': the built-in test pattern, standing in for a camera device (none found)' : '';
  return `camera: "${camera.deviceName}" (${camera.deviceId})${stand}`;
}

function main(o, failed) {
  const addon = loadAddon(o);
  fs.mkdirSync(o.out, { recursive: true });
  const say = (line) => process.stdout.write(line + '\n');
  const tell = (line) => process.stderr.write(`live class: ${line}\n`);
  say(`live class: service ${o.service}, ${o.protocol} stream "${o.stream}", ${o.seconds} s, ` +
      `app key ${mask(o.appKey)}, token ${mask(o.token)}, output ${o.out}`);

  // The first failure of each service request, as soon as the engine logs it.
  const causes = new RequestCauses();
  const follower = followEngineLog(o, (line) => {
    const f = causes.read(line);
    if (causes.note && !failed.noted) {
      failed.noted = true;
      tell(causes.note);
    }
    if (f && !failed.names.has(f.name)) {
      failed.names.add(f.name);
      failed.shown.add(f.text);
      tell(`engine log: ${f.text}`);
    }
  });

  // A stream that lost its server ends the class unless it is back soon; every
  // wait below ends with it.
  let lost = null;
  const lostWaiters = new Set();
  const endClass = (e) => {
    if (lost) return;
    lost = e;
    for (const reject of lostWaiters) reject(e);
  };
  const guarded = (promise) => (lost ? Promise.reject(lost) : new Promise((resolve, reject) => {
    lostWaiters.add(reject);
    promise.then((v) => { lostWaiters.delete(reject); resolve(v); }, (e) => { lostWaiters.delete(reject); reject(e); });
  }));
  const started = Date.now();
  const away = new Map();  // stream kind -> timer
  let releasing = false;
  const streamLost = (kind, event) => {
    if (releasing || away.has(kind)) return;
    const at = new Date();
    // Once the grace is over: whether the service itself is still there, said beside it.
    away.set(kind, setTimeout(() => probeService(o.service).then((why) => {
      if (!away.has(kind)) return;
      endClass(new Error(`the ${kind} of "${o.stream}" lost its server at ${at.toISOString()} ` +
        `(${((at - started) / 1000).toFixed(1)} s into the run, ${event}) and did not get it back within ` +
        `${RECONNECT_GRACE_MS} ms${why ? `; the service at ${o.service} is gone: ${why}` : ''}`));
    }), RECONNECT_GRACE_MS));
  };
  const streamBack = (kind) => {
    clearTimeout(away.get(kind));
    away.delete(kind);
  };

  const seen = new Map();
  const summary = { protocol: o.protocol, stream: o.stream, events: [], frames: { preview: 0, pull: 0 },
    pullFramesFirst5s: 0, sideInfoSent: [], sideInfoReceived: [], pngs: [], pullSize: null };
  const waiters = [];
  const note = (name, args) => {
    seen.set(name, (seen.get(name) || 0) + 1);
    summary.events.push(name);
    say(`event ${name} ${args.map((a) => JSON.stringify(a)).join(' ')}`);
    for (const w of waiters.slice()) {
      if (w.name === name) { waiters.splice(waiters.indexOf(w), 1); w.resolve(args); }
      // A failure of what is awaited ends the wait with the code and text the engine handed over.
      if (w.failure === name) {
        waiters.splice(waiters.indexOf(w), 1);
        w.reject(new Error(`${name} ${args.slice(1).map((a) => JSON.stringify(a)).join(' ')}`));
      }
    }
  };
  const engineLog = engineLogDir(o);
  const waitFor = (name, ms, failure) => (seen.get(name) ? Promise.resolve() : guarded(new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${name} within ${ms} ms ` +
      `(the engine log in ${engineLog} names each failed request, its address and its cause)`)), ms);
    waiters.push({ name, failure, resolve: (a) => { clearTimeout(timer); resolve(a); },
      reject: (e) => { clearTimeout(timer); reject(e); } });
  })));
  const sleep = (ms) => guarded(new Promise((resolve) => setTimeout(resolve, ms)));

  return (async () => {
    addon.initSdk();
    const manager = addon.avSourceManagerInstance();
    const managerReady = new Promise((resolve) => { manager.SourceManagerInitCb = (code) => resolve(code); });
    manager.init();
    say(`source manager: ${await managerReady}`);
    // getAllCamInfo gives null for an empty list.
    const cameras = manager.getAllCamInfo() || [];
    if (!cameras.length) {
      manager.release();
      addon.releaseSdk();
      throw new PlainError('no camera: the source manager lists none (no /dev/video* device, or ' +
        'YALO_SYNTHETIC_CAMERAS names none); give one with YALO_SYNTHETIC_CAMERAS, e.g. \'Cam|cam-0|640x480@20\'');
    }
    say(cameraLine(cameras[0], process.env));

    const engine = addon.createYmsEngine();
    for (const name of ENGINE_EVENTS) engine[name] = (...args) => note(name, args);
    engine.onOutputStreamDisconnect = (...args) => { note('onOutputStreamDisconnect', args); streamLost('push', 'onOutputStreamDisconnect'); };
    engine.onInputStreamDisconnect = (...args) => { note('onInputStreamDisconnect', args); streamLost('pull', 'onInputStreamDisconnect'); };
    engine.onOutputStreamReconnected = (...args) => { note('onOutputStreamReconnected', args); streamBack('push'); };
    engine.onInputStreamReconnected = (...args) => { note('onInputStreamReconnected', args); streamBack('pull'); };
    engine.onMediaSideInfo = (streamName, text, value) => {
      summary.sideInfoReceived.push(text);
      say(`side-info ${JSON.stringify(text)} from ${streamName} (${value})`);
    };
    engine.initEngine(o.appKey, o.token, { api_server: o.service, msg_http_server: o.service, mcp_server: o.service,
      uid: o.uid, room_id: ROOM, liveroomid: 'example-live', role_tag: 'student',
      log_path: engineLog });
    await waitFor('onYmsEngineSuccess', 10000, 'onYmsEngineFailed');

    const camera = manager.createCamSource(cameras[0].deviceId);
    const microphone = manager.createMicSource('');
    camera.start();
    microphone.start();
    const source = addon.YmsEngine.createStreamAVSource(camera, microphone);

    // The local preview, counted.
    const previewRender = addon.YmsEngine.createStreamAVRender();
    previewRender.onVideoFrame = () => { summary.frames.preview++; previewRender.getVideoFrame(); };
    const preview = engine.createPreview(source, previewRender);
    preview.start();

    // Camera and microphone out.
    // Side information on the reliable road: numbered messages, kept by the service.
    const push = engine.createPushStream(o.stream, { protocol: o.protocol, av_source: source, media_info_reliable: true,
      video_width: 640, video_height: 480, fps: 20 });
    push.start();
    await waitFor('onOutputStreamConnected', 15000, 'onOutputStreamFailed');

    // The same stream back, drawn into a frame render through a binding of the pull.
    await sleep(500);
    const pull = engine.createPullStream(o.stream, { protocol: o.protocol, media_info_reliable: true });
    const pullRender = addon.YmsEngine.createStreamAVRender();
    let firstFrameAt = 0;
    let laterWritten = false;
    pullRender.onVideoFrame = (data, width, height, sy, su, sv) => {
      summary.frames.pull++;
      const now = Date.now();
      if (!firstFrameAt || now - firstFrameAt <= 5000) summary.pullFramesFirst5s++;
      if (!firstFrameAt) {
        firstFrameAt = now;
        summary.pullSize = [width, height];
        const file = path.join(o.out, 'pull-first.png');
        writeI420Png(file, data, width, height, sy, su, sv);
        summary.pngs.push(file);
      } else if (!laterWritten && now - firstFrameAt >= 1000) {
        laterWritten = true;
        const file = path.join(o.out, 'pull-later.png');
        writeI420Png(file, data, width, height, sy, su, sv);
        summary.pngs.push(file);
      }
      pullRender.getVideoFrame();
    };
    const pullSource = addon.YmsEngine.createStreamAVSourceInputStream(pull);
    const pullPreview = engine.createPreview(pullSource, pullRender);
    pull.start();
    pullPreview.start();
    // Side information travels with the live stream: it reaches the pull
    // from the moment the pull plays.
    await waitFor('onInputStreamFirstFrame', 15000, 'onInputStreamFailed');

    // A side-information message every second while the class runs.
    const started = Date.now();
    let n = 0;
    while (Date.now() - started < o.seconds * 1000) {
      const text = `side-info ${n++} at ${Date.now() - started} ms`;
      if (push.sendMediaSideInfo(text)) summary.sideInfoSent.push(text);
      await sleep(1000);
    }
    // The last messages on their way: the reliable road delivers them a little later.
    for (let t = 0; t < 50 && summary.sideInfoReceived.length < summary.sideInfoSent.length; t++) await sleep(100);

    // Release in order: streams, previews, the engine, the SDK.
    say(`frames: preview ${summary.frames.preview}, pull ${summary.frames.pull}`);
    releasing = true;
    for (const kind of [...away.keys()]) streamBack(kind);
    pullPreview.stop();
    preview.stop();
    pull.stop();
    push.stop();
    engine.releasePullStream(pull);
    engine.releasePushStream(push);
    engine.releasePreview(pullPreview);
    engine.releasePreview(preview);
    addon.YmsEngine.releaseStreamAVSource(pullSource);
    addon.YmsEngine.releaseStreamAVSource(source);
    camera.stop();
    microphone.stop();
    engine.releaseEngine();
    await waitFor('onReleaseEngineFinished', 15000);
    addon.destroyYmsEngine(engine);
    manager.release();
    addon.releaseSdk();
    follower.stop();
    say('summary ' + JSON.stringify(summary));
    const failed = failedChecks(summary);
    for (const f of failed) say(`check failed: ${f}`);
    if (failed.length) throw new CheckError(`${failed.length} check(s) failed`);
    say('checks: every one passed');
  })();
}

if (require.main === module) {
  let o;
  try {
    o = readOptions(process.argv.slice(2), process.env);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    process.stderr.write(`live class: ${e.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (o.help) {
    process.stdout.write(USAGE + '\n');
    process.exit(0);
  }
  // Once everything is released node ends by itself; a failure leaves
  // things running, so it ends the process.
  const failed = { names: new Set(), shown: new Set(), noted: false };
  Promise.resolve().then(() => main(o, failed)).catch((e) => {
    process.stderr.write(`live class: ${e.message}\n`);
    if (!(e instanceof LoadError) && !(e instanceof CheckError) && !(e instanceof PlainError)) {
      for (const line of failedRequests(o)) {
        if (!failed.shown.has(line)) process.stderr.write(`live class: engine log: ${line}\n`);
      }
    }
    process.exit(1);
  });
}

module.exports = { readOptions, UsageError, mask, writeI420Png, failedChecks, RequestCauses, cameraLine };

'use strict';
// One subscriber of a live stream through the Node.js add-on, the way the
// product's client pulls (YmsNode/examples/live_class.js), in a process of
// its own, for the growth benchmarks: the source manager started first, so
// the pull plays its sound on the speaker sink; a pull stream with the
// reliable side information into a frame-form render, whose JavaScript
// callback takes every picture (the I420 bytes in a JavaScript buffer) and
// asks for the next with getVideoFrame.
//
//   node yms_node_stream_peer.js <bin dir> <service URL> <stream> <rtmp|rtc> <seconds> <uid>
//
// The engine's settings come from $XDG_DATA_HOME (the peers program writes
// them). Prints "first" at the first picture, and at the end one line in the
// form of yms_stream_peer's:
//   peer <pictures> <window s> 0 <CPU s> <max RSS kB> 0 <pictures due>
//        <RSS kB> <anonymous kB> <RSS kB> <anonymous kB>
// counted over a window that opens a second after the first picture; the
// pictures due are 20 a second of the window, the publisher's rate (the
// callback gets no stream timestamps); the last four are the resident set
// and its anonymous part once the engine is up (before the pull starts) and
// at the end, while the stream still runs. The sound goes to the speaker
// sink and is not counted here.
const path = require('node:path');

const [binDir, service, stream, protocol, secondsText, uidText] = process.argv.slice(2);
const seconds = Number(secondsText);
if (!binDir || !service || !stream || !protocol || !(seconds > 0) || !uidText) {
  process.stderr.write('usage: node yms_node_stream_peer.js <bin dir> <service URL> <stream> <rtmp|rtc> <seconds> <uid>\n');
  process.exit(2);
}
const addon = require(path.join(binDir, 'yms_engine_node.node'));
const home = process.env.XDG_DATA_HOME || '/tmp';

// The resident set and its anonymous part now, in kB.
function resident() {
  const status = require('node:fs').readFileSync('/proc/self/status', 'utf8');
  const kb = (key) => Number((new RegExp(`^${key}:\\s*(\\d+)`, 'm').exec(status) || [0, 0])[1]);
  return `${kb('VmRSS')} ${kb('RssAnon')}`;
}

addon.initSdk();
const manager = addon.avSourceManagerInstance();
const engine = addon.createYmsEngine();
let before = '0 0';
let windowStart = -1;
let pictures = 0;
let bytes = 0;

function pull() {
  before = resident();
  const input = engine.createPullStream(stream, { protocol, media_info_reliable: true });
  const render = addon.YmsEngine.createStreamAVRender({});
  // The window opens on a timer, so that the callback itself reads no clock:
  // windowStart is -1 before the first picture, 0 until the window opens.
  render.onVideoFrame = (data) => {
    if (windowStart < 0) {
      windowStart = 0;
      process.stdout.write('first\n');
      setTimeout(() => {
        windowStart = performance.now();
      }, 1000);
    }
    if (windowStart > 0) {
      ++pictures;
      bytes += data.length;
    }
    render.getVideoFrame();
  };
  const preview = engine.createPreview(addon.YmsEngine.createStreamAVSourceInputStream(input), render);
  if (!input.start() || !preview.start()) {
    process.stderr.write('the pull did not start\n');
    process.exit(1);
  }
  setTimeout(() => {
    const now = performance.now();
    const window = windowStart > 0 && now > windowStart ? (now - windowStart) / 1000 : 0;
    const cpu = process.cpuUsage();
    const due = Math.round(window * 20);
    process.stdout.write(`peer ${pictures} ${window.toFixed(3)} 0 ${((cpu.user + cpu.system) / 1e6).toFixed(3)} ` +
      `${process.resourceUsage().maxRSS} 0 ${due} ${before} ${resident()}\n`);
    preview.stop();
    engine.releasePullStream(input);
    manager.release();
    setTimeout(() => process.exit(0), 500);
  }, seconds * 1000);
}

let startTimer = null;
engine.onYmsEngineSuccess = () => {
  clearTimeout(startTimer);
  pull();
};
engine.onYmsEngineFailed = (...why) => {
  process.stderr.write(`engine failed: ${JSON.stringify(why)}\n`);
  process.exit(1);
};
startTimer = setTimeout(() => {
  process.stderr.write('the engine did not start\n');
  process.exit(1);
}, 10000);
// The source manager first, as the client starts: it makes the speaker sink.
manager.SourceManagerInitCb = (code) => {
  if (code !== 0) {
    process.stderr.write(`the source manager did not start: ${code}\n`);
    process.exit(1);
  }
  engine.initEngine('app', 'tok', {
    api_server: service,
    msg_http_server: service,
    mcp_server: service,
    uid: Number(uidText),
    session_id: 's' + uidText,
    room_id: 'growth',
    liveroomid: 'growth',
    role_tag: 'student',
    log_path: path.join(home, 'peer-node-' + uidText),
  });
};
manager.init();

'use strict';
// The add-on's testHwDecode with the real probe beside the add-on and the
// real streaming engine: both runs write their verdicts, which the engine's
// configuration file then holds.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runNode, tempDir, binDir, addonPath, sanitizerReport, toolEnv } = require('../../../YmsNode/tests/support');

function makeClip(file, codec) {
  const args = ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=25:d=1',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
  if (codec === 'h264') args.push('-c:v', 'libx264');
  else args.push('-c:v', 'libx265', '-x265-params', 'log-level=error');
  args.push(file);
  const r = spawnSync('ffmpeg', args, { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(r.status, 0, `ffmpeg (${codec}) failed: ${r.stderr}`);
}

test('testHwDecode runs the probe for h264 then h265 and both verdicts land in config.ini', () => {
  const dir = tempDir('hwdec-real');
  const addon = path.join(dir, 'yms_engine_node.node');
  fs.copyFileSync(addonPath, addon);
  fs.copyFileSync(path.join(binDir, 'hwdecprobe'), path.join(dir, 'hwdecprobe'));
  fs.chmodSync(path.join(dir, 'hwdecprobe'), 0o755);
  makeClip(path.join(dir, 'h264.mp4'), 'h264');
  makeClip(path.join(dir, 'h265.mp4'), 'h265');
  const home = path.join(dir, 'home');
  const config = path.join(home, 'YALOLiveStreamStu', 'config.ini');
  const started = Date.now();
  // The child returns from the call at once, then waits until the h265 run
  // (the second) has written its key and no probe of this folder runs.
  const r = runNode(`
    const fs = require('fs');
    const config = ${JSON.stringify(config)};
    const program = ${JSON.stringify(path.join(dir, 'hwdecprobe'))};
    const running = () => fs.readdirSync('/proc').filter((p) => /^\\d+$/.test(p)).some((p) => {
      try { return fs.readFileSync('/proc/' + p + '/cmdline', 'utf8').startsWith(program + '\\0'); } catch { return false; }
    });
    const text = () => (fs.existsSync(config) ? fs.readFileSync(config, 'utf8') : '');
    const ret = addon.testHwDecode('42', 'log-node');
    const done = () => /h265=/.test(text()) && !running();
    const deadline = Date.now() + 45000;
    const poll = () => {
      if (done() || Date.now() > deadline) { out({ ret, done: done(), text: text() }); process.exit(0); }
      setTimeout(poll, 200);
    };
    poll();`,
  { addon, timeout: 60000, env: { XDG_DATA_HOME: home, YALO_HWDECPROBE_DEADLINE_MS: '4000', YALO_HWDECPROBE_GPU: 'node test',
    YMS_HW_DECODE_DEVICE: path.join(dir, 'renderD128') } });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  const [res] = r.results;
  assert.ok(res && res.done, `the probes did not finish: ${JSON.stringify(res)}`);
  assert.strictEqual(res.ret, null);
  assert.ok(Date.now() - started < 40000);
  // Read as the configuration file it is.
  const py = spawnSync('python3', ['-c',
    'import configparser, sys, json\nc = configparser.ConfigParser()\nc.read(sys.argv[1])\n' +
    'print(json.dumps(dict(c["hw"])))', config], { encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(py.status, 0, py.stderr);
  const hw = JSON.parse(py.stdout);
  assert.deepStrictEqual(Object.keys(hw).sort(), ['h264', 'h265']);
  // No render node: the hardware plays fail to open a decoder.
  assert.deepStrictEqual(hw, { h264: '0', h265: '0' });
});

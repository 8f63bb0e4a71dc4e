'use strict';
// m3u8 cipher, crash-reporter set-up, system helpers and the probe launcher.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawnSync, spawn } = require('node:child_process');
const { runNode, tempDir, binDir, addonPath, sanitizerReport, toolEnv } = require('./support');

function ok(r) {
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  return r.results;
}

// The cipher written independently (Python), shared with the buffer cipher's test.
const PYTHON_CIPHER = path.join(__dirname, '..', '..', 'player_support', 'crypto', 'tests', 'cipher_reference.py');

test('m3u8: every length from 1 to 64 bytes round-trips and matches an independent implementation', () => {
  const cases = [];
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let len = 1; len <= 64; len++) {
    let text = '';
    while (Buffer.byteLength(text) < len) {
      const pick = rnd();
      const ch = pick < 0.8 ? String.fromCharCode(32 + Math.floor(rnd() * 95)) : pick < 0.9 ? '\u00e9' : '\u4e2d';
      if (Buffer.byteLength(text + ch) <= len) text += ch;
      else text += 'x';
    }
    cases.push([`lesson-${len}.m3u8`, text]);
  }
  cases.push(['', '#EXTM3U\n#EXT-X-TARGETDURATION:10\n']);
  cases.push(['\u8bfe.m3u8', '#EXTINF:10,\nseg0.ts\n']);
  const [res] = ok(runNode(`
    const cases = ${JSON.stringify(cases)};
    const enc = cases.map(([filename, content]) => addon.m3u8Encode({ filename, content }));
    const dec = enc.map((content, i) => addon.m3u8Decode({ filename: cases[i][0], content }));
    const spaced = addon.m3u8Decode({ filename: cases[64][0], content: enc[64].replace(/(.{4})/g, '$1\\n ') });
    const noName = addon.m3u8Decode({ content: addon.m3u8Encode({ content: 'abcdef' }) });
    out({ enc, dec, spaced, noName, empty: [addon.m3u8Encode({ filename: 'a', content: '' }), addon.m3u8Decode({ filename: 'a' }), addon.m3u8Encode()] });
    try { addon.m3u8Encode(null); } catch (e) { out({ nullRequest: e.constructor.name }); }
    process.exit(0);`));
  for (let i = 0; i < cases.length; i++) {
    assert.ok(res.enc[i].length > 0, `length ${i + 1} enciphers`);
    assert.strictEqual(res.dec[i], cases[i][1]);
  }
  assert.strictEqual(res.spaced, cases[64][1]);
  assert.strictEqual(res.noName, 'abcdef');
  assert.deepStrictEqual(res.empty, ['', '', '']);
  const py = spawnSync('python3', [PYTHON_CIPHER], { input: JSON.stringify(cases), encoding: 'utf8', env: toolEnv() });
  assert.strictEqual(py.status, 0, py.stderr);
  assert.deepStrictEqual(res.enc, JSON.parse(py.stdout));
});

test('m3u8: failures print their message and give the empty string', () => {
  const r = runNode(`
    out({ enc: addon.m3u8Encode({ filename: 'a', content: '' }), dec: addon.m3u8Decode({ filename: 'a', content: '' }),
          bad: addon.m3u8Decode({ filename: 'a', content: '!!!!' }) });
    try { addon.m3u8Decode(null); } catch (e) { out({ nullRequest: e.constructor.name }); }
    process.exit(0);`);
  const results = ok(r);
  assert.deepStrictEqual(results, [{ enc: '', dec: '', bad: '' }, { nullRequest: 'TypeError' }]);
  for (const m of ['YALOCrypto len is not invalid', 'YALOCrypto encLen is null', 'YALOCrypto b64_decode_string failed'])
    assert.ok(r.stdout.includes(m + '\n'), m);
});

function reportFolders(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((n) => fs.existsSync(path.join(dir, n, 'report.json'))).map((n) => path.join(dir, n));
}

test('initCrash: too few arguments, defaults with sending off, save-path walk, testCrash dies by SIGSEGV', () => {
  const dir = tempDir('crash');
  const save = path.join(dir, 'a', 'b') + '/';
  const r = runNode(`
    out({ two: addon.initCrash('1', 'app'), installed: addon.initCrash('7', 'yalo-app', { savePath: ${JSON.stringify(save)} }),
          again: addon.initCrash('7', 'yalo-app', {}) });
    addon.testCrash();`);
  assert.strictEqual(r.signal, 'SIGSEGV', r.stderr);
  assert.deepStrictEqual(r.results, [{ two: 1, installed: 0, again: 2 }]);
  const [folder] = reportFolders(save);
  assert.ok(folder, 'a report folder under the save path');
  const report = JSON.parse(fs.readFileSync(path.join(folder, 'report.json'), 'utf8'));
  assert.strictEqual(report.appName, 'yalo-app');
  assert.strictEqual(report.appVersion, '1.0.0');
  assert.strictEqual(report.uploadUrl,
    'https://log.yms.invalid/uploader/v1/crash?type=crash&uid=&version=1.0.0&source=win_stu&logId=&trueuid=22');
  assert.deepStrictEqual(report.screenshot, { flags: 8, quality: 95, taken: false });
  assert.match(fs.readFileSync(path.join(folder, 'crash.txt'), 'utf8'), /SIGSEGV/);
});

test('initCrash with upload on: the double receives the report with every URL value percent-encoded; a too long URL installs nothing', async () => {
  const dir = tempDir('upload');
  const service = spawn(path.join(binDir, 'ytesting_live_peers'), [], { stdio: ['pipe', 'pipe', 'inherit'], env: toolEnv() });
  const lines = readline.createInterface({ input: service.stdout });
  const received = [];
  const base = JSON.parse(await new Promise((resolve) => lines.once('line', resolve))).service;
  lines.on('line', (l) => received.push(JSON.parse(l)));
  const ended = new Promise((resolve) => service.on('exit', resolve));
  const options = { url: base + '/uploader/v1/crash', uid: '1&x=2', logId: 'log id/7', version: '2.0', type: 'crash',
    source: 'win_stu', trueUid: '\u5b66', savePath: path.join(dir, 'r') + '/', uploadCrash: true, isUpLoad: true };
  const r = runNode(`
    out({ long: addon.initCrash('1', 'app', { url: ${JSON.stringify(base)} + '/' + 'x'.repeat(300) }) });
    out({ installed: addon.initCrash('1', 'app', ${JSON.stringify(options)}) });
    addon.testCrash();`);
  service.stdin.end();
  await ended;
  assert.strictEqual(r.signal, 'SIGSEGV', r.stderr);
  // The refused call installed nothing: the next one could install.
  // (What follows on standard output is the kit's upload reply.)
  assert.deepStrictEqual(r.results.slice(0, 2), [{ long: 2 }, { installed: 0 }]);
  const uploads = received.filter((q) => q.path === '/uploader/v1/crash');
  assert.strictEqual(uploads.length, 1, JSON.stringify(received));
  assert.strictEqual(uploads[0].method, 'POST');
  assert.strictEqual(uploads[0].rawQuery,
    'type=crash&uid=1%26x%3D2&version=2.0&source=win_stu&logId=log%20id%2F7&trueuid=%E5%AD%A6');
});

test('GetDiskList: fixed file systems as df -m sees them, an injected table, unknown selector', () => {
  const dir = tempDir('disks');
  const table = path.join(dir, 'mounts');
  fs.writeFileSync(table, `tmpfs ${dir} tmpfs rw 0 0\nproc /proc proc rw 0 0\n`);
  const [res] = ok(runNode(`out({ fixed: addon.GetDiskList(), all: addon.GetDiskList(7), none: addon.GetDiskList(99) }); process.exit(0);`));
  assert.deepStrictEqual(res.none, {});
  const roots = Object.keys(res.fixed);
  assert.ok(roots.length > 0, 'at least one fixed file system');
  for (const root of roots) {
    const e = res.fixed[root];
    assert.ok(root in res.all);
    assert.ok(Math.abs(e.used - (e.total - e.available)) <= 1, root);
    const df = spawnSync('df', ['-m', '--output=target,size,avail', root], { encoding: 'utf8', env: toolEnv() });
    assert.strictEqual(df.status, 0, df.stderr);
    const [target, size, avail] = df.stdout.trim().split('\n').pop().trim().split(/\s+/);
    assert.strictEqual(target, root);
    assert.ok(Math.abs(Number(size) - e.total) <= 1, `${root}: ${size} vs ${e.total}`);
    // Free space moves while other work writes: allow a little drift.
    assert.ok(Math.abs(Number(avail) - e.available) <= 64, `${root}: ${avail} vs ${e.available}`);
  }
  const [injected] = ok(runNode(`out({ ram: addon.GetDiskList(6), fixed: addon.GetDiskList(3) }); process.exit(0);`,
    { env: { YALO_MOUNT_TABLE: table } }));
  assert.deepStrictEqual(Object.keys(injected.ram), [dir]);
  assert.deepStrictEqual(injected.fixed, {});
});

test('SetDefaultMic and SetDefaultSpk on the synthetic catalogue: success, error_-2, TypeError', () => {
  const [res] = ok(runNode(`
    const res = {
      spk: addon.SetDefaultSpk({ deviceId: 'synthetic-speaker' }),
      micBom: addon.SetDefaultMic({ deviceId: '\\ufeffsynthetic-mic-tone' }),
      micViaSpk: addon.SetDefaultSpk({ deviceId: 'synthetic-mic-tone' }),
      unknown: addon.SetDefaultMic({ deviceId: 'mic-1' }),
      empty: addon.SetDefaultSpk({}),
    };
    try { addon.SetDefaultMic(); res.none = 'returned'; } catch (e) { res.none = e.constructor.name; }
    out(res); process.exit(0);`));
  assert.deepStrictEqual(res, { spk: 'success', micBom: 'success', micViaSpk: 'success', unknown: 'error_-2',
    empty: 'error_-2', none: 'TypeError' });
});

test('testHwDecode starts the probe beside the add-on for h264 then h265 and returns at once', () => {
  const dir = tempDir('hwdec');
  const addon = path.join(dir, 'yms_engine_node.node');
  fs.copyFileSync(addonPath, addon);
  const record = path.join(dir, 'probe.log');
  // A recording stand-in: one line per run and stage, arguments separated by 0x1f.
  fs.writeFileSync(path.join(dir, 'hwdecprobe'),
    '#!/bin/sh\n{ printf start; printf \'\\037%s\' "$@"; printf \'\\n\'; } >> "$YMS_PROBE_RECORD"\n' +
    'sleep 0.3\nprintf \'end\\037%s\\n\' "$2" >> "$YMS_PROBE_RECORD"\n', { mode: 0o755 });
  const calls = [[[], '1995', 'win_null'], [['42'], '1995', 'win_null'], [['4 2', 'L "1" \\x'], '4 2', 'L "1" \\x']];
  // One child makes the three calls one after another, each waiting for its two runs.
  const [res] = ok(runNode(`
    const fs = require('fs');
    const record = ${JSON.stringify(record)};
    const text = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '');
    const calls = ${JSON.stringify(calls)};
    const res = [];
    const next = (i) => {
      if (i === calls.length) { out(res); process.exit(0); }
      fs.rmSync(record, { force: true });
      const ret = addon.testHwDecode(...calls[i][0]);
      const early = text();
      const wait = () => {
        const now = text();
        if ((now.match(/^end/gm) || []).length < 2) return setTimeout(wait, 20);
        res.push({ ret, early, lines: now.split('\\n').filter(Boolean).map((l) => l.split('\\x1f')) });
        next(i + 1);
      };
      wait();
    };
    next(0);`, { addon, env: { YMS_PROBE_RECORD: record }, timeout: 30000 }));
  assert.strictEqual(res.length, calls.length);
  res.forEach((r, i) => {
    const [, user, log] = calls[i];
    assert.strictEqual(r.ret, null);
    assert.ok(!r.early.includes('end'), 'the call returned before a run ended');
    assert.deepStrictEqual(r.lines, [
      ['start', dir, 'h264', user, log], ['end', 'h264'],
      ['start', dir, 'h265', user, log], ['end', 'h265']]);
  });
});

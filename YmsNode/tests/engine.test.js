'use strict';
// The engine classes and the engine's methods on the engine double, which
// records every record and call the add-on hands it: the configuration, the
// three option readers, previews, streams, record streams, bindings, renders,
// and the handle checks that keep forged or stale numbers away from native
// code.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runNode, tempDir, readRecord, sanitizerReport } = require('./support');

function ok(r) {
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  return r.results;
}

const MANAGER = 'cams=cam0:Camera|cam1:Other;mics=m1:Mic';

function run(script, extraEnv = {}) {
  const dir = tempDir('engine');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(`const T = (fn) => { try { return fn(); } catch (e) { return e.constructor.name + ': ' + e.message; } };
    addon.initSdk();
    ${script}`, { engineDouble: true, cwd: dir,
    env: { YMS_ENGINE_DOUBLE_RECORD: record, YMS_ENGINE_DOUBLE_MANAGER: MANAGER, ...extraEnv } });
  const calls = readRecord(record);
  return { res: ok(r)[0], calls, dir, logs: calls.filter((c) => c[0] === 'WriteLogToSdk').map((c) => c[1]) };
}

test('initEngine: the configuration the engine receives, field by field', () => {
  const { res, calls, dir } = run(`
    const e = addon.createYmsEngine();
    const res = { two: T(() => e.initEngine('app', 'tk')) };
    e.initEngine('app-1', 'second', { api_server: 'http://127.0.0.1:9/api', role_tag: 'student', app_tag: 7,
      uid: 2 ** 40 + 5, liveroomid: 'live-9', cam_width: 1280.9, cam_height: '720', video_fps: NaN,
      disableEncryplog: 1, use_player_agc: 'yes', max_report_fails: 2 ** 32 + 3, log_path: 'logs-here', device: undefined });
    e.initEngine('app-2', '', {});
    out(res); process.exit(0);`);
  assert.strictEqual(res.two, 'TypeError: Wrong number of arguments');
  const inits = calls.filter((c) => c[0] === 'initEngine');
  assert.strictEqual(inits.length, 2);
  assert.deepStrictEqual(inits[0].slice(1, 3), ['app-1', 'second']);
  const c = JSON.parse(inits[0][3]);
  assert.strictEqual(c.api_server, 'http://127.0.0.1:9/api');
  assert.strictEqual(c.msg_http_server, 'https://api.yms.invalid', 'default kept');
  assert.strictEqual(c.role_tag, 'student');
  assert.strictEqual(c.app_tag, '7');
  assert.strictEqual(c.uid, 2 ** 40 + 5, 'a uid above 2^32 arrives whole');
  assert.strictEqual(c.room_id, 'undefined', 'a missing room_id is read as the text "undefined"');
  assert.strictEqual(c.liveroomid, 'live-9');
  assert.strictEqual(c.device, 'undefined');
  assert.deepStrictEqual([c.cam_width, c.cam_height, c.video_fps], [1280, 720, 0]);
  assert.strictEqual(c.disable_encryp_log, true);
  assert.strictEqual(c.use_player_agc, true);
  assert.strictEqual(c.max_report_fails, 3, 'a 32-bit field keeps the low 32 bits');
  assert.strictEqual(c.log_path, 'logs-here');
  assert.ok(fs.statSync(path.join(dir, 'logs-here')).isDirectory(), 'the log folder is made');
  assert.ok(c.gpu0.length > 0 && (c.gpu0 === 'win_null' || !/win_null/.test(c.gpu0)), c.gpu0);
  const d = JSON.parse(inits[1][3]);
  assert.deepStrictEqual([d.uid, d.room_id, d.liveroomid, d.log_path, d.cam_width, d.cam_height, d.video_fps, d.max_report_fails],
    [0, 'undefined', 'undefined', './log', 640, 480, 20, 5]);
  assert.strictEqual(d.gpu0, c.gpu0);
});

test('pull options: every row, the definition words, the cache switch and the lists', () => {
  const freeMb = Number(fs.statfsSync(require('node:os').tmpdir()).bavail) * fs.statfsSync(require('node:os').tmpdir()).bsize / 1048576;
  const { res, calls, logs } = run(`
    const e = addon.createYmsEngine();
    const pull = (o) => e.createPullStream('s', o);
    const tmp = require('node:os').tmpdir();
    pull({});
    pull({ has_video: 0, has_audio: '', protocol: 'rtc', cdn_url: 'http://127.0.0.1/x', start_pos: '15000',
      current_pos_interval: 2 ** 40, definition: 'ultra', m3u8_dir_path: '', cacheEnable: 1, is_host: 1,
      ai_postion_vector: [1000, 2500.7], cdn_url_list: [], use_hevc: 1, hw_decode: 1, use_qsvh264: 1,
      url_json_string: 5, definition_config_string: 'cfg', definition_gray: 1, hls_living_start_time: 12.9,
      ai_position_vector: 'not read', media_info_reliable: true });
    pull({ definition: 'Ultra', cacheEnable: '0', protocol: undefined });
    pull({ definition: 'auto', cacheEnable: 'abc' });
    pull({ definition: 'standard', cacheEnable: true, m3u8_dir_path: tmp + '/not/yet/made' });
    pull({ definition: 'high', cdn_url_list: ['a', 'b'] });
    const res = {
      textInList: T(() => pull({ ai_postion_vector: ['1000'] })),
      plainList: T(() => pull({ cdn_url_list: 'http://x' })),
      nullList: T(() => pull({ cdn_url_list: null })),
      symbol: T(() => pull({ protocol: Symbol('p') })),
      noOptions: T(() => e.createPullStream('s')),
      nullOptions: T(() => e.createPullStream('s', null)),
    };
    out(res); process.exit(0);`);
  const pulls = calls.filter((c) => c[0] === 'pullStream').map((c) => JSON.parse(c[3]));
  assert.strictEqual(pulls.length, 6, 'the throwing calls reach no engine');
  const [empty, full, upper, auto, cache, listed] = pulls;
  assert.deepStrictEqual(empty, { has_video: true, has_audio: true, protocol: 'default', cdn_url: '', media_info_reliable: false,
    media_info_callback: false, audio_render_callback: false, is_host: false, definition: 1, start_pos: 0,
    current_pos_interval: 1000, use_hevc: false, cacheEnable: false, ai_position_vector: [], cdn_url_list: [],
    m3u8_dir_path: '', hw_decode: false, use_qsvh264: false, url_json_string: '', definition_config_string: '',
    definition_gray: false, hls_living_start_time: 0, use_start_timeout: true, hw_decode_detect: false });
  assert.deepStrictEqual(full, { has_video: false, has_audio: false, protocol: 'rtc', cdn_url: 'http://127.0.0.1/x',
    media_info_reliable: true, media_info_callback: true, audio_render_callback: false, is_host: true, definition: 2,
    start_pos: 15000, current_pos_interval: 2 ** 40, use_hevc: true, cacheEnable: false, ai_position_vector: [1000, 2500],
    cdn_url_list: [], m3u8_dir_path: '', hw_decode: true, use_qsvh264: true, url_json_string: '5',
    definition_config_string: 'cfg', definition_gray: true, hls_living_start_time: 12, use_start_timeout: true,
    hw_decode_detect: false });
  assert.deepStrictEqual([upper.definition, upper.cacheEnable, upper.protocol], [1, false, 'undefined']);
  assert.deepStrictEqual([auto.definition, auto.cacheEnable], [100, false]);
  assert.strictEqual(cache.definition, 0);
  assert.strictEqual(cache.cacheEnable, freeMb >= 1024, `the volume of the nearest existing parent has ${freeMb} MB free`);
  assert.deepStrictEqual(listed.cdn_url_list, ['a', 'b']);
  for (const k of ['textInList', 'plainList', 'nullList', 'symbol', 'noOptions', 'nullOptions'])
    assert.match(res[k], /^TypeError: /, k);
  assert.ok(logs.some((l) => l.endsWith('createPullStream definition is null')));
  assert.ok(logs.some((l) => l.endsWith('createPullStream definition is Ultra')));
  assert.ok(logs.some((l) => l.endsWith('[cache]caculate spaceSize low 1024MB or not set m3u8_dir_path ,set cacheEnable:0 m3u8_dir_path:')));
  assert.ok(logs.some((l) => /\[cache\]caculate spaceSize totalSpace:\d+ MB freeSpace:\d+ MB$/.test(l)));
});

test('push and record options: defaults, conversions, need_encode, av_source', () => {
  const { res, calls } = run(`
    const e = addon.createYmsEngine();
    const binding = addon.YmsEngine.createStreamAVSource(null, null);
    e.createPushStream('p', {});
    e.createPushStream('p', { has_video: 0, video_width: 1280.9, video_height: '720', fps: NaN, protocol: 'rtmp',
      video_encoder: 'h265', media_info_reliable: 1, av_source: binding });
    e.createPushStream('p', { av_source: { pSharedPtrContainer: 0 } });
    e.createRecordStream('r.mp4', {});
    e.createRecordStream('r.mp4', { need_encode: true, hw_encoder: 1, audio_encoder: 'aac', video_width: 640,
      audio_sample_rate: 44100, audio_channels: 2, av_source: { pSharedPtrContainer: binding.pSharedPtrContainer } });
    const res = {
      bindingId: String(binding.pSharedPtrContainer),
      nullSource: T(() => e.createPushStream('p', { av_source: null })),
      forgedSource: T(() => e.createPushStream('p', { av_source: { pSharedPtrContainer: 4096 } })),
      noOptions: T(() => e.createRecordStream('r')),
    };
    out(res); process.exit(0);`);
  const pushes = calls.filter((c) => c[0] === 'pushStream').map((c) => JSON.parse(c[3]));
  assert.strictEqual(pushes.length, 3);
  assert.deepStrictEqual(pushes[0], { has_video: true, has_audio: true, protocol: 'default', video_width: 640,
    video_height: 480, fps: 20, video_encoder: 'h264', media_info_reliable: false, av_source: '0' });
  assert.deepStrictEqual({ ...pushes[1], av_source: pushes[1].av_source !== '0' }, { has_video: false, has_audio: true,
    protocol: 'rtmp', video_width: 1280, video_height: 720, fps: 0, video_encoder: 'h265', media_info_reliable: true, av_source: true });
  assert.strictEqual(pushes[2].av_source, '0', 'a container of 0 names no binding');
  const records = calls.filter((c) => c[0] === 'recordStream').map((c) => JSON.parse(c[3]));
  assert.deepStrictEqual(records[0], { hw_encoder: false, has_audio: true, has_video: true, need_audio_encode: false,
    need_video_encode: false, audio_encoder: 'opus', video_encoder: 'h264', video_width: 320, video_height: 240,
    video_bitrate: 240, audio_bitrate: 48, audio_channels: 1, audio_sample_rate: 48000, av_source: '0' });
  assert.deepStrictEqual([records[1].need_audio_encode, records[1].need_video_encode, records[1].hw_encoder,
    records[1].audio_encoder, records[1].video_width, records[1].audio_sample_rate, records[1].audio_channels],
  [true, true, true, 'aac', 640, 44100, 2]);
  assert.strictEqual(records[1].av_source, pushes[1].av_source, 'the plain object resolves to the same binding');
  assert.match(res.nullSource, /^TypeError: /);
  assert.match(res.forgedSource, /^Error: pSharedPtrContainer /);
  assert.match(res.noOptions, /^TypeError: /);
});

test('previews, pull, push and record streams: made, released once, with their TypeErrors; ids in full', () => {
  const { res, calls } = run(`
    const m = addon.avSourceManagerInstance();
    const e = addon.createYmsEngine();
    const cam = m.createCamSource('cam0');
    const mic = m.createMicSource('m1');
    const binding = addon.YmsEngine.createStreamAVSource(cam, mic);
    const render = addon.YmsEngine.createStreamAVRender();
    const res = {
      names: Object.getOwnPropertyNames(addon.YmsEngine.prototype).filter((n) => n !== 'constructor'),
      classNames: Object.fromEntries(['YmsEnginePreview', 'YmsEngineInputStream', 'YmsEngineOutputStream',
        'StreamVideoRender'].map((c) => [c, Object.getOwnPropertyNames(addon[c].prototype).filter((n) => n !== 'constructor')])),
      statics: ['createStreamAVSource', 'createStreamAVSourceInputStream', 'createStreamAVSourceOutputStream',
        'releaseStreamAVSource', 'createStreamAVRender'].map((n) => typeof addon.YmsEngine[n]),
      id: e.getId(), prop: e.ymsEngine, ntp: e.getNtpOffset(),
      oneArg: T(() => e.createPreview(binding)),
      nullSource: T(() => e.createPreview(null, render)),
      wrongClass: T(() => e.createPreview(render, binding)),
    };
    const preview = e.createPreview(binding, render);
    res.preview = { isPreview: preview instanceof addon.YmsEnginePreview, id: preview.id, getId: preview.getId(),
      start: preview.start() };
    res.release1 = e.releasePreview(preview);
    res.previewAfter = preview.getId();
    res.release2 = T(() => e.releasePreview(preview));
    res.releaseNone = T(() => e.releasePreview());
    const pull = e.createPullStream('in-1', {});
    const push = e.createPushStream('out-1', { av_source: binding });
    res.pull = { cls: pull instanceof addon.YmsEngineInputStream, ptr: pull.pPtrContainer, start: pull.start() };
    res.push = { cls: push instanceof addon.YmsEngineOutputStream, ptr: push.pPtrContainer, start: push.start(),
      connect: push.connect(), high: push.HighQuality(1), change: push.changeAudioSource(mic),
      changeBad: push.changeAudioSource(cam) };
    res.inBinding = addon.YmsEngine.createStreamAVSourceInputStream(pull) instanceof addon.StreamAVSource;
    res.outBinding = addon.YmsEngine.createStreamAVSourceOutputStream(push) instanceof addon.StreamAVSource;
    res.inBad = T(() => addon.YmsEngine.createStreamAVSourceInputStream(null));
    res.outBad = T(() => addon.YmsEngine.createStreamAVSourceOutputStream(pull));
    const rec = e.createRecordStream('/tmp/r.mp4', { av_source: binding });
    res.rec = { keys: Object.keys(rec), type: typeof rec.pPtrContainer };
    res.releases = [e.releasePullStream(pull), e.releasePullStream(pull), e.releasePushStream(push),
      e.releaseRecordStream(rec), e.releaseRecordStream(rec), e.releasePullStream(null)];
    res.after = { pull: pull.pPtrContainer, push: push.pPtrContainer, rec: rec.pPtrContainer, start: pull.start() };
    res.avsBad = T(() => addon.YmsEngine.createStreamAVSource(mic, null));
    res.avsNoAudio = T(() => addon.YmsEngine.createStreamAVSource(cam));
    res.avsBadAudio = T(() => addon.YmsEngine.createStreamAVSource(cam, cam));
    res.avsNone = addon.YmsEngine.createStreamAVSource() instanceof addon.StreamAVSource;
    res.releaseAvs = [addon.YmsEngine.releaseStreamAVSource(binding), addon.YmsEngine.releaseStreamAVSource(binding),
      binding.pSharedPtrContainer, T(() => addon.YmsEngine.releaseStreamAVSource())];
    const win = addon.YmsEngine.createStreamAVRender({ use_d3d: 1, handle: 2 ** 33, crop_x: 1, crop_y: 2, crop_w: 30, crop_h: 40 });
    const frame2 = addon.YmsEngine.createStreamAVRender({ use_d3d: 2 });
    res.renders = [win instanceof addon.StreamVideoRender, Number.isSafeInteger(frame2.pSharedPtrContainer) && frame2.pSharedPtrContainer > 0];
    win.type = 42; res.renderType = win.type;
    out(res); process.exit(0);`);
  assert.deepStrictEqual(res.names, ['initEngine', 'releaseEngine', 'createPreview', 'releasePreview', 'createPushStream',
    'releasePushStream', 'createRecordStream', 'releaseRecordStream', 'createPullStream', 'releasePullStream', 'getId',
    'getNtpOffset', 'ymsEngine']);
  // The classes' methods and properties in their registration order.
  assert.deepStrictEqual(res.classNames, {
    YmsEnginePreview: ['changeVideoRender', 'start', 'stop', 'getId', 'capturePicture', 'id', 'type'],
    YmsEngineInputStream: ['isMutePullVideo', 'mutePullVideo', 'isMutePullAudio', 'mutePullAudio', 'getAudioLevel',
      'start', 'stop', 'setStreamDefinition', 'getCurrentTimeStamp', 'getStreamName', 'stopEvenLoop', 'setStreamMode',
      'pause', 'resume', 'seekTo', 'setPlayVolume', 'setSpeed', 'isPlaying', 'getCurrentPosition', 'getDuration',
      'updateOptions', 'switchDefinition', 'switchAudioRid', 'pPtrContainer'],
    YmsEngineOutputStream: ['sendMediaSideInfo', 'changeVideoSource', 'changeAudioSource', 'isMutePushVideo',
      'mutePushVideo', 'isMutePushAudio', 'mutePushAudio', 'HighQuality', 'getAudioLevel', 'start', 'connect', 'publish',
      'stop', 'setStreamMode', 'mixAudio', 'getStreamName', 'pPtrContainer'],
    StreamVideoRender: ['getVideoFrame', 'pSharedPtrContainer', 'type', 'getCanvas', 'changeWindowSize'],
  });
  assert.deepStrictEqual(res.statics, Array(5).fill('function'));
  const created = calls.find((c) => c[0] === 'createYmsEngine')[1];
  assert.strictEqual(res.id, created, 'getId is the full handle');
  assert.strictEqual(res.prop, created);
  // The double makes its handles above 4 GiB in every build: an id cut to 32 bits would differ.
  assert.ok(BigInt(created) > 2n ** 32n, created);
  assert.strictEqual(res.ntp, 0);
  assert.strictEqual(res.oneArg, 'TypeError: Wrong number of arguments');
  assert.strictEqual(res.nullSource, 'TypeError: startPreview invalid parameter source or render');
  assert.strictEqual(res.wrongClass, 'TypeError: startPreview invalid parameter source or render');
  const cp = calls.find((c) => c[0] === 'createPreview');
  assert.deepStrictEqual(res.preview, { isPreview: true, id: cp[1], getId: cp[1], start: true });
  assert.deepStrictEqual(cp.slice(4), ['true', '0']);
  assert.strictEqual(res.release1, null);
  assert.strictEqual(res.previewAfter, '0');
  assert.strictEqual(res.release2, 'TypeError: stopPreview Wrong arguments');
  assert.strictEqual(res.releaseNone, 'TypeError: stopPreview Wrong number of arguments');
  const pullCall = calls.find((c) => c[0] === 'pullStream');
  const pushCall = calls.find((c) => c[0] === 'pushStream');
  assert.deepStrictEqual(res.pull, { cls: true, ptr: Number(pullCall[1]), start: true });
  assert.deepStrictEqual(res.push, { cls: true, ptr: Number(pushCall[1]), start: true, connect: true, high: null,
    change: true, changeBad: false });
  assert.ok(res.inBinding && res.outBinding);
  assert.strictEqual(res.inBad, 'TypeError: createStreamAVSourceInputStream have Invalid parameter!');
  assert.strictEqual(res.outBad, 'TypeError: createStreamAVSourceOutputStream have Invalid parameter!');
  assert.deepStrictEqual(res.rec, { keys: ['pPtrContainer'], type: 'number' });
  assert.deepStrictEqual(res.releases, Array(6).fill(null));
  assert.deepStrictEqual(res.after, { pull: 0, push: 0, rec: 0, start: false });
  const recCall = calls.find((c) => c[0] === 'recordStream');
  assert.deepStrictEqual(calls.filter((c) => c[0].startsWith('release') && c[0] !== 'releaseSdk').map((c) => c.slice(0, 2)),
    [['releasePullStream', pullCall[1]], ['releasePushStream', pushCall[1]], ['releaseRecordStream', recCall[1]]]);
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'stopPreview').map((c) => c[1]), [cp[1]]);
  assert.strictEqual(res.avsBad, 'TypeError: YmsVideoSource is Invalid parameter!');
  assert.match(res.avsNoAudio, /^TypeError: /, 'a missing second argument reads as undefined');
  assert.strictEqual(res.avsBadAudio, 'TypeError: YmsAudioSource is Invalid parameter!');
  assert.strictEqual(res.avsNone, true);
  assert.deepStrictEqual(res.releaseAvs, [null, null, 0, 'TypeError: releaseStreamAVSource have Invalid parameter!']);
  const bindingAddress = calls.find((c) => c[0] === 'createStreamAVSource' && c[2] === 'video' && c[3] === 'audio')[1];
  // Held by the binding object, the push options and the record options: gone once the engine let go.
  assert.strictEqual(calls.filter((c) => c[0] === 'binding.destroyed' && c[1] === bindingAddress).length, 1);
  assert.deepStrictEqual(calls.filter((c) => c[0].startsWith('createStreamAVRender')).map((c) => c.slice(0, 2)),
    [['createStreamAVRender.frame', 'callback'], ['createStreamAVRender.window', String(2 ** 33)], ['createStreamAVRender.frame', 'callback']]);
  assert.deepStrictEqual(calls.find((c) => c[0] === 'createStreamAVRender.window').slice(2), ['1', '2', '30', '40']);
  assert.deepStrictEqual(res.renders, [true, true]);
  assert.strictEqual(res.renderType, '42');
});

test('mixAudio: with a source it mixes, without one it de-mixes', () => {
  const { res, calls } = run(`
    const m = addon.avSourceManagerInstance();
    const e = addon.createYmsEngine();
    const mic = m.createMicSource('m1');
    const binding = addon.YmsEngine.createStreamAVSource(null, mic);
    const push = e.createPushStream('out', {});
    const res = { names: Object.getOwnPropertyNames(addon.YmsEngineOutputStream.prototype).filter((n) => n === 'mixAudio').length };
    res.mix = push.mixAudio(binding);
    res.mixMic = push.mixAudio(mic);
    res.demix = push.mixAudio();
    res.demixNull = push.mixAudio(null);
    res.bad = T(() => push.mixAudio({ pSharedPtrContainer: 0 }));
    res.forged = T(() => push.mixAudio({ pSharedPtrContainer: 77 }));
    e.releasePushStream(push);
    res.released = T(() => push.mixAudio(binding));
    out(res); process.exit(0);`);
  assert.strictEqual(res.names, 1);
  assert.deepStrictEqual([res.mix, res.mixMic, res.demix, res.demixNull, res.released], [null, null, null, null, null]);
  assert.strictEqual(res.bad, 'TypeError: mixAudio has Invalid parameter!');
  assert.match(res.forged, /^Error: pSharedPtrContainer /);
  const ops = calls.filter((c) => c[0].startsWith('output.') || c[0].startsWith('binding.') || c[0].startsWith('microphone.'))
    .map((c) => c[0] + (c[2] ? ':' + c[2] : ''));
  assert.deepStrictEqual(ops, ['output.mixAudio:source', 'binding.addAudioConsumer', 'binding.removeAudioConsumer',
    'output.mixAudio:source', 'microphone.addAudioConsumer', 'microphone.rmoveAudioConsumer',
    'output.demixAudio', 'output.demixAudio']);
});

test('safety: forged, stale, released and wrong-kind numbers raise an Error and touch nothing', () => {
  const { res, calls } = run(`
    const m = addon.avSourceManagerInstance();
    const e = addon.createYmsEngine();
    const e2 = addon.createYmsEngine();
    const binding = addon.YmsEngine.createStreamAVSource(null, null);
    const render = addon.YmsEngine.createStreamAVRender();
    const pull = e.createPullStream('in', {});
    const push = e.createPushStream('out', {});
    const rec = e.createRecordStream('r', {});
    const pullPtr = pull.pPtrContainer, pushPtr = push.pPtrContainer, recPtr = rec.pPtrContainer;
    const res = {
      // The engine's handles lie above 4 GiB (the double makes them there); the
      // add-on's own holders lie wherever its heap is.
      big: [pullPtr > 2 ** 32, pushPtr > 2 ** 32, recPtr > 2 ** 32, Number.isSafeInteger(binding.pSharedPtrContainer)],
      forgedPull: T(() => e.releasePullStream({ pPtrContainer: pullPtr + 16 })),
      wrongKind: T(() => e.releasePullStream({ pPtrContainer: pushPtr })),
      recAsPush: T(() => e.releasePushStream({ pPtrContainer: recPtr })),
      fraction: T(() => e.releaseRecordStream({ pPtrContainer: recPtr + 0.5 })),
      negative: T(() => e.releaseRecordStream({ pPtrContainer: -recPtr })),
      text: T(() => e.releaseRecordStream({ pPtrContainer: 'x' })),
      preview: T(() => e.releasePreview({ id: 12345 })),
      render: T(() => e.createPreview(binding, { pSharedPtrContainer: render.pSharedPtrContainer + 8 })),
      bindingAsRender: T(() => e.createPreview(binding, { pSharedPtrContainer: binding.pSharedPtrContainer })),
      newStream: T(() => new addon.YmsEngineInputStream(pullPtr)),
      newBinding: T(() => new addon.StreamAVSource(binding.pSharedPtrContainer)),
      otherEngine: e2.releasePullStream({ pPtrContainer: pullPtr }),
      otherEngineWrapper: e2.releasePullStream(pull),
      plainPull: e.releasePullStream({ pPtrContainer: pullPtr }),
      stalePull: T(() => e.releasePullStream({ pPtrContainer: pullPtr })),
      recPlain: e.releaseRecordStream({ pPtrContainer: recPtr }),
      staleRec: T(() => e.releaseRecordStream({ pPtrContainer: recPtr })),
    };
    const held = binding.pSharedPtrContainer;
    addon.YmsEngine.releaseStreamAVSource(binding);
    res.releasedBinding = T(() => e.createPushStream('x', { av_source: { pSharedPtrContainer: held } }));
    out(res); process.exit(0);`);
  assert.deepStrictEqual(res.big, [true, true, true, true]);
  for (const k of ['forgedPull', 'wrongKind', 'recAsPush', 'fraction', 'negative', 'text', 'stalePull', 'staleRec'])
    assert.match(res[k], /^Error: pPtrContainer /, k);
  assert.match(res.preview, /^Error: id /);
  assert.match(res.render, /^Error: pSharedPtrContainer /);
  assert.match(res.bindingAsRender, /^Error: pSharedPtrContainer /);
  assert.match(res.newStream, /^Error: YmsEngineInputStream: /);
  assert.match(res.newBinding, /^Error: StreamAVSource: /);
  assert.deepStrictEqual([res.otherEngine, res.otherEngineWrapper, res.plainPull, res.recPlain], [null, null, null, null]);
  assert.match(res.releasedBinding, /^Error: pSharedPtrContainer /);
  // Only the two valid releases reached the engine.
  assert.deepStrictEqual(calls.filter((c) => /^release(Pull|Push|Record)Stream$/.test(c[0])).map((c) => c[0]),
    ['releasePullStream', 'releaseRecordStream']);
  assert.strictEqual(calls.filter((c) => c[0] === 'pushStream').length, 1);
  assert.strictEqual(calls.filter((c) => c[0] === 'createPreview').length, 0);
});

test('after releaseEngine, ymsEngine = 0 and releaseSdk: neutral results, nothing stale reached', () => {
  const { res, calls } = run(`
    const e = addon.createYmsEngine();
    const binding = addon.YmsEngine.createStreamAVSource(null, null);
    const render = addon.YmsEngine.createStreamAVRender();
    const pull = e.createPullStream('in', {});
    const push = e.createPushStream('out', {});
    const preview = e.createPreview(binding, render);
    const rec = e.createRecordStream('r', {});
    const recPtr = rec.pPtrContainer;
    e.releaseEngine();
    const res = { afterRelease: [pull.pPtrContainer, push.pPtrContainer, preview.getId(), pull.start(), push.start(),
      push.mixAudio(binding), push.mixAudio(), preview.start(), e.releasePullStream(pull), e.releasePushStream(push),
      T(() => e.releasePreview(preview)), T(() => e.releaseRecordStream({ pPtrContainer: recPtr }))] };
    const pull2 = e.createPullStream('in2', {});
    e.ymsEngine = 5;
    res.five = e.getId() !== '0';
    e.ymsEngine = 0;
    e.ymsEngine = 0;
    res.afterZero = [e.getId(), e.ymsEngine, e.getNtpOffset(), pull2.pPtrContainer, pull2.start(),
      e.createPullStream('x', {}), e.createPushStream('x', {}), e.createRecordStream('x', {}),
      e.createPreview(binding, render), e.initEngine('a', 'b', {}), e.releaseEngine()];
    const e3 = addon.createYmsEngine();
    addon.releaseSdk();
    res.afterSdk = [T(() => e3.createPullStream('y', {})), T(() => e3.createPushStream('y', {})),
      T(() => e3.createPreview(binding, render)), T(() => addon.YmsEngine.createStreamAVSource(null, null)),
      T(() => addon.YmsEngine.createStreamAVRender())];
    out(res); process.exit(0);`);
  assert.deepStrictEqual(res.afterRelease, [0, 0, '0', false, false, null, null, false, null, null,
    'TypeError: stopPreview Wrong arguments', res.afterRelease[11]]);
  assert.match(res.afterRelease[11], /^Error: pPtrContainer /);
  assert.strictEqual(res.five, true);
  assert.deepStrictEqual(res.afterZero, ['0', '0', -1, 0, false, null, null, null, null, null, null]);
  for (const r of res.afterSdk) assert.match(r, /^Error: the \w+ class has been released$/);
  assert.strictEqual(calls.filter((c) => c[0] === 'destroyYmsEngine').length, 1);
  assert.deepStrictEqual(calls.filter((c) => ['pullStream', 'pushStream', 'createPreview', 'recordStream'].includes(c[0])).length, 5,
    'no native object is made once the classes are gone');
  assert.ok(!calls.some((c) => /^release(Pull|Push|Record)Stream$|^stopPreview$/.test(c[0])), 'the engine already freed them');
});

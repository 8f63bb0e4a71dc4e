'use strict';
// The device and source manager and the camera and microphone sources, on
// the engine double's scripted manager (events and results on demand) and on
// the real engine's synthetic devices.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runNode, tempDir, readRecord, sanitizerReport } = require('./support');

function ok(r) {
  assert.strictEqual(r.status, 0, `child failed (${r.status}/${r.signal}):\n${r.stderr}`);
  assert.ok(!sanitizerReport(r.stderr), r.stderr);
  return r.results;
}

const SCRIPT = ['cams=cam0:Camera Zero|cam1:Camera One', 'mics=', 'spks=spk0:Speaker', 'volume=35',
  'init=-9992:engine already init', 'release=0:realse sdk success',
  'event=level:1:57.8', 'event=level:0:12.3', 'event=device:3:mic gone', 'event=default:1:spk0',
  'event=miclist:m1=Mic One,m2=Mic Two', 'event=miclist:', 'event=camera:7'].join(';');

function doubleRun(script, managerScript = SCRIPT) {
  const dir = tempDir('sources');
  const record = path.join(dir, 'record.jsonl');
  const r = runNode(script, { engineDouble: true,
    env: { YMS_ENGINE_DOUBLE_RECORD: record, YMS_ENGINE_DOUBLE_MANAGER: managerScript } });
  return { results: ok(r), calls: readRecord(record), stderr: r.stderr };
}

test('manager table on the scripted manager: lists, names, totals, volume and the TypeErrors', () => {
  const { results: [res], calls } = doubleRun(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const t = (fn) => { try { return fn(); } catch (e) { return e.constructor.name + ': ' + e.message; } };
    const res = {
      names: Object.getOwnPropertyNames(addon.YmsAVSourceManager.prototype).filter((n) => n !== 'constructor'),
      setup: m.setup('{"a":1}'),
      camTotal: m.getCamTotal(), micTotal: m.getMicTotal(), spkTotal: m.getSpkTotal(),
      cams: m.getAllCamInfo(), mics: m.getAllMicInfo(), spks: m.getAllSpkInfo(),
      cam19: m.getCamName(1.9), camBad: m.getCamName(5), spk0: m.getSpkName(0),
      camNone: t(() => m.getCamName()), micNone: t(() => m.getMicName()), spkNone: t(() => m.getSpkName()),
      volume: m.getDefaultSpkVolumn(), set30: m.setDefaultSpkVolumn(30), set101: m.setDefaultSpkVolumn(101),
      volumeAfter: m.getDefaultSpkVolumn(),
      media: t(() => m.getMediaFileSource()), canvas: t(() => m.getCanvasSource()), sink: t(() => m.getSpkSink()),
      picture: m.getPictureSoure('x').start(), pictureName: m.getTextSource('y').name,
    };
    out(res); process.exit(0);`);
  assert.strictEqual(res.names.length, 23);
  assert.deepStrictEqual(res.names.slice(0, 4), ['init', 'setup', 'release', 'getCamTotal']);
  assert.strictEqual(res.setup, true);
  assert.deepStrictEqual([res.camTotal, res.micTotal, res.spkTotal], [2, 0, 1]);
  assert.deepStrictEqual(res.cams, [{ deviceId: 'cam0', deviceName: 'Camera Zero' }, { deviceId: 'cam1', deviceName: 'Camera One' }]);
  assert.strictEqual(res.mics, null, 'an empty list gives null');
  assert.deepStrictEqual(res.spks, [{ deviceId: 'spk0', deviceName: 'Speaker' }]);
  assert.deepStrictEqual(res.cam19, { deviceName: 'Camera One', deviceId: 'cam1' });
  assert.strictEqual(res.camBad, null);
  assert.deepStrictEqual(res.spk0, { deviceName: 'Speaker', deviceId: 'spk0' });
  assert.strictEqual(res.camNone, 'TypeError: getCamName Wrong number of arguments');
  assert.strictEqual(res.micNone, 'TypeError: getMicName Wrong number of arguments');
  assert.strictEqual(res.spkNone, 'TypeError: getSpkName Wrong number of arguments');
  assert.deepStrictEqual([res.volume, res.set30, res.set101, res.volumeAfter], [35, true, false, 30]);
  assert.strictEqual(res.media, 'TypeError: getMediaFileSource not do');
  assert.strictEqual(res.canvas, 'TypeError: getCanvasSource not do');
  assert.strictEqual(res.sink, 'TypeError: getSpkSink not do');
  assert.strictEqual(res.picture, false);
  assert.strictEqual(res.pictureName, 'YmsVideoSource');
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'manager.getCamName').map((c) => c[1]), ['1', '5']);
  assert.ok(calls.some((c) => c[0] === 'manager.setup' && c[1] === '{"a":1}'));
});

test('manager events: init result (-9992 as 0), levels, device, default, microphone lists, camera; release once', () => {
  const { results: [res], calls } = doubleRun(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const ev = [];
    for (const name of ['SourceManagerInitCb', 'SourceManagerReleaseCb', 'OnMicLevelChangeEvent', 'OnSpkLevelChangeEvent',
      'onAudioDeviceEvent', 'onAudioDefaultDeviceEvent', 'OnGetMicInfoCallback', 'onYMSCamSourceEvent'])
      m[name] = (...args) => ev.push([name, ...args]);
    const res = { init: m.init() };
    until(() => ev.length >= 8, () => {
      res.beforeRelease = ev.length;
      res.release = m.release();
      res.eventsAtReturn = ev.length;
      res.second = m.release();
      res.afterRelease = { setup: m.setup('x'), vol: m.getDefaultSpkVolumn(), set: m.setDefaultSpkVolumn(30),
        cams: m.getAllCamInfo(), total: m.getCamTotal(), mic: m.createMicSource('m1') };
      setTimeout(() => { res.ev = ev; out(res); process.exit(0); }, 300);
    });`);
  assert.strictEqual(res.init, null);
  assert.strictEqual(res.release, null);
  assert.strictEqual(res.eventsAtReturn, res.beforeRelease, 'release returns before its event is delivered');
  assert.strictEqual(res.second, null);
  assert.deepStrictEqual(res.afterRelease, { setup: false, vol: -1, set: false, cams: null, total: 0, mic: null });
  assert.deepStrictEqual(res.ev, [
    ['SourceManagerInitCb', 0, 'engine already init'],
    ['OnSpkLevelChangeEvent', 57],
    ['OnMicLevelChangeEvent', 12],
    ['onAudioDeviceEvent', 3, 'mic gone'],
    ['onAudioDefaultDeviceEvent', 1, 'spk0'],
    ['OnGetMicInfoCallback', [{ deviceId: 'm1', deviceName: 'Mic One' }, { deviceId: 'm2', deviceName: 'Mic Two' }]],
    ['OnGetMicInfoCallback', []],
    ['onYMSCamSourceEvent', 7],
    ['SourceManagerReleaseCb', 0, 'realse sdk success'],
  ]);
  assert.strictEqual(calls.filter((c) => c[0] === 'manager.release').length, 1);
});

test('camera and microphone sources: set up, started, stopped with their events; destroyed twice; switches', () => {
  const { results: [res], calls } = doubleRun(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const cam = m.createCamSource('cam0');
    const mic = m.createMicSource('m1');
    const ev = [];
    cam.onYmsVideoSourceStartResult = (...a) => ev.push(['camStart', ...a]);
    cam.onYmsVideoSourceStopResult = (...a) => ev.push(['camStop', ...a]);
    mic.onYmsAudioSourceStartResult = (...a) => ev.push(['micStart', ...a]);
    const res = {
      camClass: cam instanceof addon.YmsVideoSource, micClass: mic instanceof addon.YmsAudioSource,
      camName: cam.name, micName: mic.name, camPtr: typeof cam.pSharedPtrContainer,
      micProps: Object.getOwnPropertyNames(addon.YmsAudioSource.prototype).filter((n) => n !== 'constructor'),
      setup: [cam.setup('{"ICamSource":{}}'), mic.setup('{}')],
      start: [cam.start(), mic.start()], stop: [cam.stop(), mic.stop()],
      ns: [mic.EnableNS(true), mic.EnableAGC(1), mic.EnableAEC(0)],
      destroyByManager: m.destoryYmsSource(mic),
    };
    until(() => ev.length >= 3, () => {
      res.ev = ev;
      res.destroy = [cam.destoryYmsSource(), cam.destoryYmsSource()];
      res.after = [cam.start(), cam.setup('{}'), cam.stop()];
      res.micAfterManagerDestroy = [typeof mic.destoryYmsSource, mic.setup('{}')];
      out(res); process.exit(0);
    });`);
  assert.ok(res.camClass && res.micClass);
  assert.deepStrictEqual([res.camName, res.micName, res.camPtr], ['YmsVideoSource', 'YmsAudioSource', 'number']);
  assert.deepStrictEqual(res.micProps, ['setup', 'start', 'stop', 'EnableAGC', 'EnableAEC', 'EnableNS', 'destoryYmsSource', 'name']);
  assert.deepStrictEqual(res.setup, [true, true]);
  assert.deepStrictEqual(res.start, [true, true]);
  assert.deepStrictEqual(res.stop, [null, null]);
  assert.deepStrictEqual(res.ns, [false, false, false]);
  assert.strictEqual(res.destroyByManager, null);
  assert.deepStrictEqual(res.ev.sort(), [['camStart', 0, 'success'], ['camStop', 0, 'SUCCESS'], ['micStart', 0, 'success']]);
  assert.deepStrictEqual(res.destroy, [null, null], "undefined, as JSON shows it");
  assert.deepStrictEqual(res.after, [false, false, null]);
  // The manager's assignment meets the read-only method and changes nothing.
  assert.deepStrictEqual(res.micAfterManagerDestroy, ['function', true]);
  assert.deepStrictEqual(calls.filter((c) => c[0].startsWith('camera.')).map((c) => c[0]), ['camera.setup', 'camera.start', 'camera.stop']);
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'microphone.EnableNS'), [['microphone.EnableNS', 'true']]);
  assert.ok(calls.some((c) => c[0] === 'manager.getMicSource' && c[1] === 'm1' && c[2] === 'false'));
});

test('changeCamSource: wrong class, plain objects, forged and released containers', () => {
  const { results: [res], calls } = doubleRun(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const cam = m.createCamSource('cam0');
    const mic = m.createMicSource('m1');
    const t = (fn) => { try { return fn(); } catch (e) { return e.constructor.name + ': ' + e.message; } };
    const res = {
      wrapped: m.changeCamSource(cam, 'cam1'),
      audio: t(() => m.changeCamSource(mic, 'cam1')),
      nameless: t(() => m.changeCamSource({ pSharedPtrContainer: cam.pSharedPtrContainer }, 'cam1')),
      plain: m.changeCamSource({ name: 'YmsVideoSource', pSharedPtrContainer: cam.pSharedPtrContainer }, 'cam1'),
      forged: t(() => m.changeCamSource({ name: 'YmsVideoSource', pSharedPtrContainer: cam.pSharedPtrContainer + 8 }, 'cam1')),
      wrongKind: t(() => m.changeCamSource({ name: 'YmsVideoSource', pSharedPtrContainer: mic.pSharedPtrContainer }, 'cam1')),
      noContainer: t(() => m.changeCamSource({ name: 'YmsVideoSource' }, 'cam1')),
    };
    const held = cam.pSharedPtrContainer;
    cam.destoryYmsSource();
    res.released = t(() => m.changeCamSource({ name: 'YmsVideoSource', pSharedPtrContainer: held }, 'cam1'));
    res.releasedWrapper = t(() => m.changeCamSource(cam, 'cam1'));
    res.newForged = t(() => new addon.YmsVideoSource(mic.pSharedPtrContainer));
    res.newOwned = t(() => new addon.YmsAudioSource(mic.pSharedPtrContainer));
    res.newZero = new addon.YmsAudioSource(0).start();
    out(res); process.exit(0);`);
  assert.strictEqual(res.wrapped, true);
  assert.strictEqual(res.audio, 'TypeError: YmsVideoSource is Invalid parameter!');
  assert.strictEqual(res.nameless, 'TypeError: YmsVideoSource is Invalid parameter!');
  assert.strictEqual(res.plain, true);
  assert.match(res.forged, /^Error: pSharedPtrContainer /);
  assert.match(res.wrongKind, /^Error: pSharedPtrContainer /);
  assert.strictEqual(res.noContainer, false, 'an empty source goes to the manager, which refuses it');
  assert.match(res.released, /^Error: pSharedPtrContainer /);
  assert.strictEqual(res.releasedWrapper, 'TypeError: YmsVideoSource is Invalid parameter!');
  assert.match(res.newForged, /^Error: YmsVideoSource: /);
  assert.match(res.newOwned, /^Error: YmsAudioSource: /, 'a container already owned cannot be taken over');
  assert.strictEqual(res.newZero, false);
  // Only the valid calls reached the manager.
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'manager.changeCamSource').map((c) => c[1]), ['source', 'source', 'null']);
});

test('after releaseSdk the manager reaches nothing and release does not wait', () => {
  const { results: [res], calls } = doubleRun(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    addon.releaseSdk();
    const started = Date.now();
    const res = { release: m.release(), init: m.init(), total: m.getCamTotal(), cam: m.createCamSource('cam0'),
      set: m.setDefaultSpkVolumn(30), change: m.changeCamSource({ name: 'YmsVideoSource' }, 'x') };
    res.ms = Date.now() - started;
    out(res); process.exit(0);`);
  assert.deepStrictEqual({ ...res, ms: 0 }, { release: null, init: null, total: 0, cam: null, set: false, change: false, ms: 0 });
  assert.ok(res.ms < 1000, `took ${res.ms} ms`);
  assert.ok(!calls.some((c) => c[0].startsWith('manager.')), JSON.stringify(calls));
});

test('real engine: synthetic cameras and tone microphone listed; a camera source starts and stops', () => {
  const [res] = ok(runNode(`
    addon.initSdk();
    const m = addon.avSourceManagerInstance();
    const ev = [];
    m.SourceManagerInitCb = (...a) => ev.push(['init', ...a]);
    m.init();
    const res = {};
    let cam;
    until(() => ev.length >= 1, () => {
      Object.assign(res, { cams: m.getAllCamInfo(), mics: m.getAllMicInfo(), camTotal: m.getCamTotal() });
      cam = m.createCamSource(res.cams[0].deviceId);
      cam.onYmsVideoSourceStartResult = (...a) => ev.push(['start', ...a]);
      cam.onYmsVideoSourceStopResult = (...a) => ev.push(['stop', ...a]);
      m.init();
      res.setup = cam.setup(JSON.stringify({ ICamSource: { width: 320, height: 240, fps: 15, cameraId: res.cams[0].deviceId } }));
      res.start = cam.start();
      until(() => ev.some((e) => e[0] === 'start'), () => {
        cam.stop();
        until(() => ev.some((e) => e[0] === 'stop') && ev.filter((e) => e[0] === 'init').length >= 2, () => {
          res.ev = ev;
          m.release();
          out(res); process.exit(0);
        });
      });
    });`, { env: { YALO_SYNTHETIC_CAMERAS: 'Cam A|cam-a|320x240@15;Cam B|cam-b|160x120@15' } }));
  assert.strictEqual(res.camTotal, 2);
  assert.deepStrictEqual(res.cams.map((c) => c.deviceId), ['cam-a', 'cam-b']);
  for (const d of [...res.cams, ...res.mics]) assert.deepStrictEqual(Object.keys(d), ['deviceId', 'deviceName']);
  assert.ok(res.mics.length >= 1);
  assert.deepStrictEqual(res.ev.filter((e) => e[0] === 'init'), [['init', 0, 'success'], ['init', 0, 'engine already init']]);
  assert.strictEqual(res.setup, true);
  assert.strictEqual(res.start, true);
  assert.deepStrictEqual(res.ev.find((e) => e[0] === 'start'), ['start', 0, 'success']);
  assert.deepStrictEqual(res.ev.find((e) => e[0] === 'stop'), ['stop', 0, 'SUCCESS']);
});

#include "avsource/yms_avsource_impl.h"

#include "avsource/yms_sources.h"
#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms_core/yms_json.h"

namespace yms {

using yms_core::BlockThreadAsyncInvoke;
using yms_core::BlockThreadInvoke;
using yms_core::CallbackThreadAsyncInvoke;
using yms_core::CallbackThreadInvoke;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

YmsJsonObject member(const std::string& json, const char* key) {
  YmsJsonValue root;
  root.fromJson(json);  // a failed parse leaves an empty value
  YmsJsonObject obj = root.toObject();
  const YmsJsonValue* v = obj.find(key);
  return v ? v->toObject() : YmsJsonObject();
}

void postCallbackById(uint64_t consumerId, std::function<void()> task) {
  yms_core::YmsThread* hub = yms_core::GetYmsThread();
  if (hub) hub->postTaskById(hub->callback, consumerId, std::move(task), 0);
}

}  // namespace

YmsAVSourceManager::YmsAVSourceManager() { RTC_LOG(LS_INFO) << "YmsAVSourceManager::YmsAVSourceManager"; }

YmsAVSourceManager::~YmsAVSourceManager() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::~YmsAVSourceManager";
  // Tasks still queued for the manager are dropped from here on; the
  // clean-up below runs waited for, whatever the hub does with them.
  detachFromHub();
  std::shared_ptr<yms_core::IYmsDeviceManager> dev;
  std::shared_ptr<yms_core::SpkSink> spk;
  std::shared_ptr<yms_core::IMicSource> mic;
  std::shared_ptr<yms_core::IPASpkSource> pa;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    dev = std::move(_devManager);
    spk = std::move(_spk);
    mic = std::move(_micSource);
    pa = std::move(_paSpkSource);
  }
  // Waited for on the block thread, so every running device is stopped
  // before the manager goes.
  BlockThreadInvoke([&] {
    if (pa) pa->stop();
    if (mic) mic->stop();
    if (spk) spk->stop();
    if (dev) {
      dev->setAudioDeviceEventObserver(nullptr);
      dev->stop();
    }
    if (_audioRecordSink) {
      if (_recordMic) _recordMic->removeAudioConsumer(_audioRecordSink);
      _audioRecordSink->stop();
      delete _audioRecordSink;
      _audioRecordSink = nullptr;
      _recordMic.reset();
    }
    if (_playerAudioSink) {
      if (spk) spk->removeAudioProducer(_playerAudioSink);
      delete _playerAudioSink;
      _playerAudioSink = nullptr;
    }
    pa.reset();
    mic.reset();
    spk.reset();
    dev.reset();
  });
  CallbackThreadInvoke([this] {
    _camera_source_observer = nullptr;
    _audio_device_observer = nullptr;
  });
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::~YmsAVSourceManager finished";
}

std::shared_ptr<yms_core::IYmsDeviceManager> YmsAVSourceManager::devManager() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _devManager;
}
std::shared_ptr<yms_core::SpkSink> YmsAVSourceManager::spk() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _spk;
}
std::shared_ptr<yms_core::IMicSource> YmsAVSourceManager::micSource() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _micSource;
}
std::shared_ptr<yms_core::IPASpkSource> YmsAVSourceManager::paSpkSource() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _paSpkSource;
}
std::string YmsAVSourceManager::defaults() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _config;
}

// ---- lifecycle ----

void YmsAVSourceManager::init(EventHandler eventHandler, EventHandler spkEventHandler) {
  RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init]";
  BlockThreadAsyncInvoke(
      [this, eventHandler, spkEventHandler] {
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::init sync";
        int result = 0;
        if (_initialized.load()) {
          result = YMS_ENGINE_ENGINE_ALREADY_INIT;
        } else {
          RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init => create device Manager]";
          auto dev = yms_core::createDeviceManager();
          {
            std::lock_guard<std::mutex> lock(_mutex);
            _devManager = dev;
          }
          std::shared_ptr<yms_core::SpkSink> sink;
          if (dev) {
            dev->setAudioDeviceEventObserver(this);
            RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init => createSpkSink]";
            dev->createSpkSink(sink);
          }
          bool ok = false;
          if (sink) {
            ok = sink->setup(member(defaults(), "SpkSink").toJson());
            std::weak_ptr<std::atomic<int>> status = _spkStatus;
            sink->setEventCallback([status, spkEventHandler](int code, std::string) {
              if (code >= 0) return;
              if (auto s = status.lock()) s->store(SPK_ERROR);
              RTC_LOG(LS_ERROR) << "[YmsAVSourceManager:: _spk- _spkStatus SPK_ERROR!]";
              if (spkEventHandler)
                spkEventHandler(YMS_ENGINE_SPEAKER_ERROR, engineErrorToString(YMS_ENGINE_SPEAKER_ERROR));
            });
          }
          if (ok) {
            RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init => spk start]";
            _spkStatus->store(SPK_READY);
            RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init => spk start finished, ret = " << 1;
            {
              std::lock_guard<std::mutex> lock(_mutex);
              _spk = sink;
            }
            _initialized.store(true);
          } else {
            RTC_LOG(LS_ERROR) << "[YmsAVSourceManager::init _spk->setup failed!]";
            result = YMS_ENGINE_SPEAKER_START_FAILED;
          }
          RTC_LOG(LS_INFO) << "Spk.Start=" << (ok ? 1 : 0) << ",err=" << engineErrorToString(result);
        }
        if (eventHandler) {
          RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init call event_handler start]";
          eventHandler(result, engineErrorToString(result));
          RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init call event_handler finished]";
        }
        RTC_LOG(LS_INFO) << "[YmsAVSourceManager::init sync finished]";
      },
      this);
}

void YmsAVSourceManager::setEvent(EventHandler) { RTC_LOG(LS_INFO) << "[YmsAVSourceManager::setEvent]"; }

void YmsAVSourceManager::release(EventHandler eventHandler) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::release";
  std::shared_ptr<yms_core::IYmsDeviceManager> dev;
  std::shared_ptr<yms_core::SpkSink> spk;
  std::shared_ptr<yms_core::IMicSource> mic;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    spk = std::move(_spk);
    mic = std::move(_micSource);
    dev = std::move(_devManager);
  }
  BlockThreadAsyncInvoke(
      [this, spk, mic, dev, eventHandler] {
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::release sync";
        if (!_initialized.load()) {
          RTC_LOG(LS_INFO) << "release sdk but not initialized";
          if (eventHandler) {
            RTC_LOG(LS_INFO) << "release sdk event_handler is not null , sdk not initialized!";
            eventHandler(YMS_ENGINE_ENGINE_NOT_INIT, "is not initialized!");
            RTC_LOG(LS_INFO) << "release sdk event_handler call finished";
          }
          return;
        }
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::release sdk sync";
        _initialized.store(false);
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::release spk stop";
        if (spk) {
          RTC_LOG(LS_INFO) << "YmsAVSourceManager::release spk is not null";
          spk->stop();
        }
        if (mic) mic->stop();
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::release spk stop finished";
        if (dev) {
          dev->setAudioDeviceEventObserver(nullptr);
          dev->stop();
        }
        if (eventHandler) {
          RTC_LOG(LS_INFO) << "release sdk event_handler not null";
          eventHandler(0, "realse sdk success");
          RTC_LOG(LS_INFO) << "release sdk event_handler call finished";
        }
        RTC_LOG(LS_INFO) << "release sdk end";
      },
      this);
}

bool YmsAVSourceManager::setup(std::string json) {
  std::lock_guard<std::mutex> lock(_mutex);
  _config = std::move(json);
  return true;
}

void YmsAVSourceManager::setAudioDeviceEventObserver(yms_core::IAudioDeviceEventObserver* observer) {
  CallbackThreadInvoke([&] { _audio_device_observer = observer; });
}

void YmsAVSourceManager::setCameraSourceEventObserver(ICameraSourceEventObserver* observer) {
  CallbackThreadInvoke([&] { _camera_source_observer = observer; });
}

// ---- events ----

void YmsAVSourceManager::AudioDeviceEvent(int type, std::string text) {
  CallbackThreadAsyncInvoke(
      [this, type, text] {
        if (!_audio_device_observer) return;
        RTC_LOG(LS_INFO) << "AudioDeviceEvent" << type;
        _audio_device_observer->AudioDeviceEvent(type, text);
        if (type == 4) switchMicSource(text);
      },
      this);
}

void YmsAVSourceManager::OnAudioDefaultDeviceEvent(bool flag, std::string deviceId) {
  CallbackThreadAsyncInvoke(
      [this, flag, deviceId] {
        if (!_audio_device_observer) return;
        _audio_device_observer->OnAudioDefaultDeviceEvent(flag, deviceId);
        if (!flag) switchMicSource(deviceId);
      },
      this);
  auto sink = spk();
  BlockThreadAsyncInvoke(
      [this, sink, deviceId] {
        if (_spkStatus->load() != SPK_RUNNING) return;
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::OnAudioDefaultDeviceEvent spk restart!";
        if (!sink) return;
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::OnAudioDefaultDeviceEvent spk restart! spk stop";
        sink->stop();
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::OnAudioDefaultDeviceEvent spk restart! spk start";
        const bool ok = sink->start();
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::OnAudioDefaultDeviceEvent spk restart! spk start finished , ret = "
                         << (ok ? 1 : 0);
        CallbackThreadAsyncInvoke(
            [this, ok, deviceId] {
              if (_audio_device_observer && !ok) _audio_device_observer->AudioDeviceEvent(3, deviceId);
            },
            this);
      },
      this);
}

void YmsAVSourceManager::OnGetMicInfoCallback(std::list<yms_core::YmsDeviceInfo> list) {
  CallbackThreadAsyncInvoke(
      [this, list] {
        if (_audio_device_observer) {
          _audio_device_observer->OnGetMicInfoCallback(list);
          RTC_LOG(LS_INFO) << "YmsAVSourceManager::OnGetMicInfoCallback success!";
        } else {
          RTC_LOG(LS_INFO) << "YmsAVSourceManager::OnGetMicInfoCallback _audio_device_observer == null!";
        }
      },
      this);
}

void YmsAVSourceManager::OnAudioLevelChangeEvent(bool speaker, double level) {
  CallbackThreadAsyncInvoke(
      [this, speaker, level] {
        if (_audio_device_observer) _audio_device_observer->OnAudioLevelChangeEvent(speaker, level);
      },
      this);
}

// ---- device lists, volumes, mute ----

template <class R, class F>
R YmsAVSourceManager::query(const char* name, F&& call) {
  auto dev = devManager();
  return BlockThreadInvoke([&]() -> R {
    if (!_initialized.load()) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::" << name << " sdk not init";
      return R();
    }
    if (!dev) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::" << name << " manager is null";
      return R();
    }
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::" << name << " sync";
    R r = call(*dev);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::" << name << " finished , ret = " << r;
    return r;
  });
}

int YmsAVSourceManager::getCamTotal() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCamTotal";
  return query<int>("getCamTotal", [](yms_core::IYmsDeviceManager& d) { return d.getCamTotal(); });
}
bool YmsAVSourceManager::getCamName(int index, std::string& name, std::string& id) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCamName index = " << index;
  return query<bool>("getCamName", [&](yms_core::IYmsDeviceManager& d) { return d.getCamName(index, name, id); });
}
bool YmsAVSourceManager::getAllCamInfo(std::list<yms_core::YmsDeviceInfo>& info) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getAllCamInfo";
  return query<bool>("getAllCamInfo", [&](yms_core::IYmsDeviceManager& d) { return d.getAllCamInfo(info); });
}
int YmsAVSourceManager::getMicTotal() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicTotal";
  return query<int>("getMicTotal", [](yms_core::IYmsDeviceManager& d) { return d.getMicTotal(); });
}
bool YmsAVSourceManager::getMicName(int index, std::string& name, std::string& id) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicName index = " << index;
  return query<bool>("getMicName", [&](yms_core::IYmsDeviceManager& d) { return d.getMicName(index, name, id); });
}
bool YmsAVSourceManager::getAllMicInfo(std::list<yms_core::YmsDeviceInfo>& info) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getAllMicInfo";
  return query<bool>("getAllMicInfo", [&](yms_core::IYmsDeviceManager& d) { return d.getAllMicInfo(info); });
}
int YmsAVSourceManager::getSpkTotal() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getSpkTotal";
  return query<int>("getSpkTotal", [](yms_core::IYmsDeviceManager& d) { return d.getSpkTotal(); });
}
bool YmsAVSourceManager::getSpkName(int index, std::string& name, std::string& id) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getSpkName index = " << index;
  return query<bool>("getSpkName", [&](yms_core::IYmsDeviceManager& d) { return d.getSpkName(index, name, id); });
}
bool YmsAVSourceManager::getAllSpkInfo(std::list<yms_core::YmsDeviceInfo>& info) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getAllSpkInfo";
  return query<bool>("getAllSpkInfo", [&](yms_core::IYmsDeviceManager& d) { return d.getAllSpkInfo(info); });
}

void YmsAVSourceManager::getAllMicInfoAsync() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getAllMicInfoAsync";
  BlockThreadAsyncInvoke(
      [this] {
        auto dev = devManager();
        if (!_initialized.load()) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::getAllMicInfoAsync sdk not init";
          return;
        }
        if (!dev) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::getAllMicInfoAsync manager is null";
          return;
        }
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::getAllMicInfoAsync async";
        std::list<yms_core::YmsDeviceInfo> list;
        const bool ok = dev->getAllMicInfo(list);
        RTC_LOG(LS_INFO) << "YmsAVSourceManager::getAllMicInfoAsync finished , ret = " << (ok ? 1 : 0)
                         << " , info size = " << list.size();
        OnGetMicInfoCallback(list);
      },
      this);
}

namespace {
template <class F>
bool volumeCall(const std::shared_ptr<yms_core::IYmsDeviceManager>& dev, const char* name, F&& call) {
  return BlockThreadInvoke([&] {
    if (!dev) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::" << name << " manager is null";
      return false;
    }
    const bool ok = call(*dev);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::" << name << " finished , ret = " << (ok ? 1 : 0);
    return ok;
  });
}
}  // namespace

bool YmsAVSourceManager::getDefaultMicVolumn(int& volume) {
  return volumeCall(devManager(), "getDefaultMicVolumn",
                    [&](yms_core::IYmsDeviceManager& d) { return d.getDefaultMicVolumn(volume); });
}
bool YmsAVSourceManager::setDefaultMicVolumn(unsigned volume) {
  if (volume > 100) {
    RTC_LOG(LS_ERROR) << "YmsAVSourceManager::setDefaultMicVolumn volume out of range " << volume;
    return false;
  }
  return volumeCall(devManager(), "setDefaultMicVolumn",
                    [&](yms_core::IYmsDeviceManager& d) { return d.setDefaultMicVolumn(volume); });
}
bool YmsAVSourceManager::getDefaultSpkVolumn(int& volume) {
  return volumeCall(devManager(), "getDefaultSpkVolumn",
                    [&](yms_core::IYmsDeviceManager& d) { return d.getDefaultSpkVolumn(volume); });
}
bool YmsAVSourceManager::setDefaultSpkVolumn(unsigned volume) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::setDefaultSpkVolumn " << volume;
  if (volume > 100) {
    RTC_LOG(LS_ERROR) << "YmsAVSourceManager::setDefaultSpkVolumn volume out of range " << volume;
    return false;
  }
  return volumeCall(devManager(), "setDefaultSpkVolumn",
                    [&](yms_core::IYmsDeviceManager& d) { return d.setDefaultSpkVolumn(volume); });
}
bool YmsAVSourceManager::setDefaultSpkMute(bool mute) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::setDefaultSpkMute " << (mute ? 1 : 0);
  return volumeCall(devManager(), "setDefaultSpkMute",
                    [&](yms_core::IYmsDeviceManager& d) { return d.setDefaultSpkMute(mute); });
}

// ---- sources ----

std::string YmsAVSourceManager::cameraConfig(const std::string& config, const std::string& guid) {
  YmsJsonObject defaults = member(config, "ICamSource");
  auto pick = [&](const char* key, int fallback) -> unsigned long long {
    return defaults.has(key) ? static_cast<unsigned long long>(defaults[key].toInt(0))
                             : static_cast<unsigned long long>(fallback);
  };
  YmsJsonObject cam;
  cam["width"] = YmsJsonValue(pick("width", 640));
  cam["height"] = YmsJsonValue(pick("height", 480));
  cam["fps"] = YmsJsonValue(pick("fps", 15));
  cam["cameraId"] = YmsJsonValue(guid);
  YmsJsonObject root;
  root["ICamSource"] = YmsJsonValue(cam);
  return root.toJson();
}

std::shared_ptr<IYmsVideoSource> YmsAVSourceManager::getCameraSource(std::string guid) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCameraSource guid = " << guid;
  auto dev = devManager();
  return BlockThreadInvoke([&]() -> std::shared_ptr<IYmsVideoSource> {
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCameraSource sync";
    if (!dev) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::getCameraSource manager is null";
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCameraSource createCamSource";
    std::shared_ptr<yms_core::ICamSource> cam;
    dev->createCamSource(cam);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCameraSource createCamSource finished";
    if (!cam) return nullptr;
    const std::string cfg = cameraConfig(defaults(), guid);
    const bool ok = cam->setup(cfg);
    // The event callback may outlive the manager: it posts by the manager's
    // id, never through a pointer to it.
    const uint64_t id = consumerId();
    cam->setEventCallback([this, id](const char* text) {
      std::string copy = text ? text : "";
      postCallbackById(id, [this, copy] {
        if (!_camera_source_observer) return;
        const int code = YMS_ENGINE_CAMERA_WORK_STOPED;
        _camera_source_observer->onCameraSourceEvent(code, copy.c_str());
      });
    });
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCameraSource setup ret = " << (ok ? 1 : 0) << ", cfg = " << cfg;
    std::shared_ptr<IYmsVideoSource> source(new YmsVideoSourceCamera(cam));
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getCameraSource sync finished";
    return source;
  });
}

bool YmsAVSourceManager::changeCamSource(std::shared_ptr<IYmsVideoSource> source, std::string guid) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::changeCamSource guid = " << guid;
  return BlockThreadInvoke([&] {
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::changeCamSource sync";
    if (!source) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::changeCamSource source is null";
      return false;
    }
    const std::string cfg = cameraConfig(defaults(), guid);
    const bool ok = source->setup(cfg);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::changeCamSource setup ret = " << (ok ? 1 : 0) << ", cfg = " << cfg;
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::changeCamSource sync finished";
    return ok;
  });
}

std::shared_ptr<IYmsAudioSource> YmsAVSourceManager::getMicSource(std::string guid, bool desktopAec) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource guid = " << guid << ", desktop_aec = " << (desktopAec ? 1 : 0);
  auto dev = devManager();
  auto sink = spk();
  _desktopAec.store(desktopAec);
  return BlockThreadInvoke([&]() -> std::shared_ptr<IYmsAudioSource> {
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource sync guid = " << guid;
    if (!dev) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::getMicSource manager is null";
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource createMicSource";
    std::shared_ptr<yms_core::IMicSource> mic;
    dev->createMicSource(mic);
    if (!mic) {
      RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource createMicSource failed";
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource createMicSource finished";
    YmsJsonObject m;
    m["micId"] = YmsJsonValue(guid);
    YmsJsonObject root;
    root["IMicSource"] = YmsJsonValue(m);
    const std::string cfg = root.toJson();
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource setup";
    mic->setDeviceEventObserver(this);
    const bool ok = mic->setup(cfg);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource setup finished , ret = " << (ok ? 1 : 0)
                     << " , cfg = " << cfg;
    auto pa = paSpkSource();
    std::shared_ptr<IYmsAudioSource> source(new YmsAudioSourceMic(mic, sink, desktopAec ? pa : nullptr));
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource sync finished";
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _micSource = mic;
    }
    return source;
  });
}

bool YmsAVSourceManager::switchMicSource(std::string guid) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::switchMicSource guid = " << guid;
  auto mic = micSource();
  return BlockThreadInvoke([&] {
    if (!mic) return false;
    YmsJsonObject m;
    m["micId"] = YmsJsonValue(guid);
    m["switchMic"] = YmsJsonValue(true);
    YmsJsonObject root;
    root["IMicSource"] = YmsJsonValue(m);
    const bool ok = mic->setup(root.toJson());
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::switchMicSource sync finished, ret = " << (ok ? 1 : 0);
    return ok;
  });
}

std::shared_ptr<IYmsAudioSource> YmsAVSourceManager::createPASpkSource(int highpass) {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::createPASpkSource...";
  auto dev = devManager();
  return BlockThreadInvoke([&]() -> std::shared_ptr<IYmsAudioSource> {
    if (!dev) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::createPASpkSource manager is null";
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::createPASpkSource createPASpkSource";
    std::shared_ptr<yms_core::IPASpkSource> pa;
    dev->createPASpkSource(pa);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::createPASpkSource createPASpkSource finished";
    if (!pa) return nullptr;
    YmsJsonObject p;
    p["samplerate"] = YmsJsonValue(48000);
    p["channels"] = YmsJsonValue(2);
    p["volume"] = YmsJsonValue(-1);
    p["highpass"] = YmsJsonValue(highpass);
    YmsJsonObject root;
    root["IPASpkSource"] = YmsJsonValue(p);
    const std::string cfg = root.toJson();
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::createPASpkSource setup";
    const bool ok = pa->setup(cfg);
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::createPASpkSource setup finished , ret = " << (ok ? 1 : 0)
                     << " , cfg = " << cfg;
    std::shared_ptr<IYmsAudioSource> source(new YmsPortAudioSpkSource(pa));
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::createPASpkSource sync finished";
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _paSpkSource = pa;
    }
    return source;
  });
}

void YmsAVSourceManager::destoryYmsSource(IYmsSource*) { RTC_LOG(LS_INFO) << "YmsAVSourceManager::destoryYmsSource "; }

std::shared_ptr<yms_core::SpkSink> YmsAVSourceManager::getSpkSink() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getSpkSink ";
  return BlockThreadInvoke([&]() -> std::shared_ptr<yms_core::SpkSink> {
    if (!_initialized.load()) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::getSpkSink sdk not init";
      return nullptr;
    }
    auto sink = spk();
    if (!sink) {
      RTC_LOG(LS_ERROR) << "YmsAVSourceManager::getSpkSink _spk is null";
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "YmsAVSourceManager::getSpkSink finished " << static_cast<const void*>(sink.get());
    return sink;
  });
}

std::shared_ptr<yms_core::IMicSource> YmsAVSourceManager::getMicSource() {
  RTC_LOG(LS_INFO) << "YmsAVSourceManager::getMicSource ";
  return BlockThreadInvoke([&] { return micSource(); });
}

// ---- speaker, recording, mix ----

void YmsAVSourceManager::startSpk() {
  RTC_LOG(LS_INFO) << "[YmsAVSourceManager startSpk] ";
  auto sink = spk();
  BlockThreadAsyncInvoke(
      [this, sink] {
        RTC_LOG(LS_INFO) << "[YmsAVSourceManager startSpk async]";
        if (!sink) return;
        if (sink->start())
          _spkStatus->store(SPK_RUNNING);
        else
          AudioDeviceEvent(3, "spk start error!");
      },
      this);
}

void YmsAVSourceManager::stopSpk() {
  RTC_LOG(LS_INFO) << "[YmsAVSourceManager stopSpk] ";
  auto sink = spk();
  BlockThreadAsyncInvoke(
      [this, sink] {
        RTC_LOG(LS_INFO) << "[YmsAVSourceManager stopSpk async]";
        if (sink) sink->stop();
        _spkStatus->store(SPK_READY);
      },
      this);
}

bool YmsAVSourceManager::startAudioRecord(int first, int second,
                                          std::function<void(const uint8_t*, int, int, int)> dataCallback) {
  RTC_LOG(LS_INFO) << "[YmsAVSourceManager startAudioRecord] ";
  auto dev = devManager();
  auto mic = micSource();
  BlockThreadAsyncInvoke(
      [this, dev, mic, first, second, dataCallback] {
        RTC_LOG(LS_INFO) << "[YmsAVSourceManager startAudioRecord async]";
        if (!_initialized.load()) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::startAudioRecord sdk not init";
          return;
        }
        if (!dev) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::startAudioRecord _devManager is null";
          return;
        }
        if (_audioRecordSink) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::startAudioRecord _audioRecordSink is exist";
          return;
        }
        RTC_LOG(LS_ERROR) << "YmsAVSourceManager::startAudioRecord success";
        _audioRecordSink = new yms_core::YmsAudioRecordSrc;
        _audioRecordSink->callback = dataCallback;
        _audioRecordSink->setAudioParam(second, first);
        _audioRecordSink->start();
        // The recording keeps the microphone it is added to, and is taken
        // off that one, whatever getMicSource does meanwhile.
        _recordMic = mic;
        if (mic)
          mic->addAudioConsumer(_audioRecordSink);
        else
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::startAudioRecord _micSource is null";
      },
      this);
  return true;
}

void YmsAVSourceManager::stopAudioRecord(std::function<void()> done) {
  RTC_LOG(LS_INFO) << "[YmsAVSourceManager stopAudioRecord] ";
  BlockThreadAsyncInvoke(
      [this, done] {
        RTC_LOG(LS_INFO) << "[YmsAVSourceManager stopAudioRecord async]";
        if (!_audioRecordSink) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::stopAudioRecord _audioRecordSink is null";
          if (done) done();
          return;
        }
        RTC_LOG(LS_ERROR) << "YmsAVSourceManager::stopAudioRecord success";
        if (_recordMic)
          _recordMic->removeAudioConsumer(_audioRecordSink);
        else
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::stopAudioRecord _micSource is null";
        _recordMic.reset();
        _audioRecordSink->stop();
        delete _audioRecordSink;
        _audioRecordSink = nullptr;
        CallbackThreadAsyncInvoke(
            [done] {
              if (done) done();
            },
            this);
      },
      this);
}

void YmsAVSourceManager::setAudioMixEnable(bool enable, std::function<int(int16_t*, int, int, int)> mix) {
  RTC_LOG(LS_INFO) << "[YmsAVSourceManager setAudioMixEnable] " << (enable ? 1 : 0);
  auto sink = spk();
  BlockThreadAsyncInvoke(
      [this, enable, sink, mix] {
        RTC_LOG(LS_INFO) << "[YmsAVSourceManager setAudioMixEnable async]" << (enable ? 1 : 0);
        if (!sink) {
          RTC_LOG(LS_ERROR) << "YmsAVSourceManager::setAudioMixEnable _spk is null";
          return;
        }
        if (enable) {
          // A second producer would be one no disable could remove.
          if (_playerAudioSink) {
            RTC_LOG(LS_ERROR) << "YmsAVSourceManager::setAudioMixEnable already enabled";
            return;
          }
          _playerAudioSink = new yms_core::PlayerAudioSink;
          _playerAudioSink->callback = mix;
          sink->addAudioProducer(_playerAudioSink);
        } else if (_playerAudioSink) {
          sink->removeAudioProducer(_playerAudioSink);
          delete _playerAudioSink;
          _playerAudioSink = nullptr;
        }
      },
      this);
}

void YmsAVSourceManager::setLoopbackFlag(bool flag) {
  auto mic = micSource();
  auto pa = paSpkSource();
  if (!mic || !pa) return;
  mic->setLoopbackFlag(flag, pa);
  pa->setLoopbackFlag(flag);
  auto sink = spk();
  if (_desktopAec.load() && sink) sink->setLoopbackFlag(flag);
}

int YmsAVSourceManager::getMicIntValue() {
  auto mic = micSource();
  return mic ? mic->getIntValue() : 0;
}
int YmsAVSourceManager::getLoopbackIntValue() {
  auto pa = paSpkSource();
  return pa ? pa->getIntValue() : 0;
}
double YmsAVSourceManager::getMicDoubleValue() {
  auto mic = micSource();
  return mic ? mic->getDoubleValue() : 0.0;
}

}  // namespace yms

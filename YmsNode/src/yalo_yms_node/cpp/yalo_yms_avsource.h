#pragma once

// The device and source classes. YmsAVSourceManager reaches the engine's one
// process-wide manager (fetched at each call, only while the SDK that made it
// still runs) and forwards its device events; YmsVideoSource and
// YmsAudioSource hold one camera or microphone source each.

#include <napi.h>

#include <functional>
#include <memory>
#include <string>

#include "node/event_loop.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_device.h"

namespace node_yms {

class YmsAVSourceManager : public node_webrtc::AsyncObjectWrapWithLoop<YmsAVSourceManager>,
                           public yms_core::IAudioDeviceEventObserver,
                           public yms::ICameraSourceEventObserver {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsAVSourceManager(const Napi::CallbackInfo& info);
  ~YmsAVSourceManager() override;

  // The native manager, or null once released or once the SDK that was running
  // at construction has ended.
  yms::IYmsAVSourceManager* manager() const;

  // Audio device observer (streaming core threads).
  void AudioDeviceEvent(int type, std::string text) override;
  void OnAudioDefaultDeviceEvent(bool flag, std::string deviceId) override;
  void OnGetMicInfoCallback(std::list<yms_core::YmsDeviceInfo> list) override;
  void OnAudioLevelChangeEvent(bool speaker, double level) override;
  // Camera observer.
  void onCameraSourceEvent(const int& code, const char* text) override;

 private:
  Napi::Value InitManager(const Napi::CallbackInfo& info);
  Napi::Value Setup(const Napi::CallbackInfo& info);
  Napi::Value Release(const Napi::CallbackInfo& info);
  Napi::Value GetCamTotal(const Napi::CallbackInfo& info);
  Napi::Value GetCamName(const Napi::CallbackInfo& info);
  Napi::Value GetAllCamInfo(const Napi::CallbackInfo& info);
  Napi::Value GetMicTotal(const Napi::CallbackInfo& info);
  Napi::Value GetMicName(const Napi::CallbackInfo& info);
  Napi::Value GetAllMicInfo(const Napi::CallbackInfo& info);
  Napi::Value GetSpkTotal(const Napi::CallbackInfo& info);
  Napi::Value GetSpkName(const Napi::CallbackInfo& info);
  Napi::Value GetAllSpkInfo(const Napi::CallbackInfo& info);
  Napi::Value CreateCamSource(const Napi::CallbackInfo& info);
  Napi::Value CreateMicSource(const Napi::CallbackInfo& info);
  Napi::Value DestoryYmsSource(const Napi::CallbackInfo& info);
  Napi::Value GetMediaFileSource(const Napi::CallbackInfo& info);
  Napi::Value GetPictureSoure(const Napi::CallbackInfo& info);
  Napi::Value GetCanvasSource(const Napi::CallbackInfo& info);
  Napi::Value GetSpkSink(const Napi::CallbackInfo& info);
  Napi::Value ChangeCamSource(const Napi::CallbackInfo& info);
  Napi::Value GetDefaultSpkVolumn(const Napi::CallbackInfo& info);
  Napi::Value SetDefaultSpkVolumn(const Napi::CallbackInfo& info);

  // Queues a call of `name` with a code (or level) and, when `withText`, a text.
  void postCode(const char* name, int code, bool withText, const std::string& text);

  uint64_t generation_ = 0;
  bool released_ = false;
  // Its observers are set: device events may come.
  node_webrtc::EventSource eventSource_;
};

class YmsSource {
 public:
  virtual ~YmsSource() = default;

 protected:
  yms::IYmsSource* source_ = nullptr;
  std::function<void(int, std::string)> startResult_;
  std::function<void()> stopDone_;
};

class YmsVideoSource : public YmsSource, public node_webrtc::AsyncObjectWrapWithLoop<YmsVideoSource> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsVideoSource(const Napi::CallbackInfo& info);
  ~YmsVideoSource() override;
  std::shared_ptr<yms::IYmsVideoSource>* container() const { return container_; }

 private:
  Napi::Value Setup(const Napi::CallbackInfo& info);
  Napi::Value Start(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value Destroy(const Napi::CallbackInfo& info);
  void release();
  std::shared_ptr<yms::IYmsVideoSource>* container_ = nullptr;
  node_webrtc::EventSource eventSource_;
};

class YmsAudioSource : public node_webrtc::AsyncObjectWrapWithLoop<YmsAudioSource>, public YmsSource {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsAudioSource(const Napi::CallbackInfo& info);
  ~YmsAudioSource() override;
  std::shared_ptr<yms::IYmsAudioSource>* container() const { return container_; }

 private:
  Napi::Value Setup(const Napi::CallbackInfo& info);
  Napi::Value Start(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value EnableAGC(const Napi::CallbackInfo& info);
  Napi::Value EnableAEC(const Napi::CallbackInfo& info);
  Napi::Value EnableNS(const Napi::CallbackInfo& info);
  Napi::Value Destroy(const Napi::CallbackInfo& info);
  void release();
  std::shared_ptr<yms::IYmsAudioSource>* container_ = nullptr;
  node_webrtc::EventSource eventSource_;
};

// YmsVideoSource and YmsAudioSource, in that order.
void registerSourceClasses(Napi::Env env, Napi::Object exports);

// The video source a JavaScript value names: a live YmsVideoSource wrapper, or
// a plain object named "YmsVideoSource" whose "pSharedPtrContainer" is a live
// container (an Error for any other number). `resolved` false when the value
// names none; `rightName` false when its "name" is not "YmsVideoSource".
std::shared_ptr<yms::IYmsVideoSource> lookupVideoSource(const Napi::Value& value, bool* rightName, bool* resolved);
// The same for audio sources (logs its rejections).
std::shared_ptr<yms::IYmsAudioSource> lookupAudioSource(const Napi::Value& value, bool* resolved);

}  // namespace node_yms

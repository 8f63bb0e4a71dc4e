#pragma once

// The engine classes. YmsEngine creates its streaming engine with itself as
// the engine's event sink; engine events reach the JavaScript object through
// the object's own event loop. The preview and stream wrappers it makes stay
// tied to it: when the engine releases its streams or goes, their pointers
// are cleared, so no wrapper reaches a stream the engine has freed.

#include <napi.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "handle_registry.h"
#include "node/event_loop.h"
#include "yms/iyms_engine.h"

namespace node_yms {

class YmsEngine;

// A wrapper of an object the engine owns.
class EngineChild {
 public:
  virtual ~EngineChild() = default;
  // The engine freed (or is about to free) the native object.
  virtual void engineGone() = 0;
  YmsEngine* owner = nullptr;
};

class YmsEngine : public node_webrtc::AsyncObjectWrapWithLoop<YmsEngine>, public yms::IYmsRunningEvent {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsEngine(const Napi::CallbackInfo& info);
  ~YmsEngine() override;

  // The wrapper of a JavaScript object when it is a live YmsEngine, else null.
  static YmsEngine* fromObject(napi_env env, napi_value object);
  // Destroys the native engine (if any) and logs "resetIYmsEngine!".
  void destroyEngine();
  yms::IYmsEngine* engine() const { return engine_; }
  // Decimal text of the engine handle, "0" without one.
  std::string engineId() const;

  void adopt(EngineChild* child, const void* handle);
  void disown(EngineChild* child);
  // Forgets a handle this engine made (released through it).
  void forgetHandle(const void* handle);
  bool madeHandle(uint64_t handle) const { return handles_.count(handle) != 0; }

  // Engine events (streaming core callback thread).
  void onYmsEngineSuccess(yms::IYmsEngine* engine) override;
  void onYmsEngineFailed(yms::IYmsEngine* engine, int code, const std::string& message) override;
  void onReleaseEngineFinished(yms::IYmsEngine* engine) override;
  void onPreviewSuccess(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview) override;
  void onPreviewFailed(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview, int code,
                       const std::string& message) override;
  void onPreviewFirstFrame(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview) override;

 private:
  Napi::Value GetYmsEngine(const Napi::CallbackInfo& info);
  void SetYmsEngine(const Napi::CallbackInfo& info, const Napi::Value& value);

  Napi::Value InitEngine(const Napi::CallbackInfo& info);
  Napi::Value ReleaseEngine(const Napi::CallbackInfo& info);
  Napi::Value CreatePreview(const Napi::CallbackInfo& info);
  Napi::Value ReleasePreview(const Napi::CallbackInfo& info);
  Napi::Value CreatePushStream(const Napi::CallbackInfo& info);
  Napi::Value ReleasePushStream(const Napi::CallbackInfo& info);
  Napi::Value CreateRecordStream(const Napi::CallbackInfo& info);
  Napi::Value ReleaseRecordStream(const Napi::CallbackInfo& info);
  Napi::Value CreatePullStream(const Napi::CallbackInfo& info);
  Napi::Value ReleasePullStream(const Napi::CallbackInfo& info);
  Napi::Value GetId(const Napi::CallbackInfo& info);
  Napi::Value GetNtpOffset(const Napi::CallbackInfo& info);
  static Napi::Value CreateStreamAVSource(const Napi::CallbackInfo& info);
  static Napi::Value CreateStreamAVSourceInputStream(const Napi::CallbackInfo& info);
  static Napi::Value CreateStreamAVSourceOutputStream(const Napi::CallbackInfo& info);
  static Napi::Value ReleaseStreamAVSource(const Napi::CallbackInfo& info);
  static Napi::Value CreateStreamAVRender(const Napi::CallbackInfo& info);

  // Clears every wrapper and handle this engine made (its streams are gone).
  void dropChildren();
  // Registers a new handle of this engine and wraps it (class `id`); the
  // constructor reference is tested before the engine is asked.
  Napi::Object wrapChild(Napi::Env env, int id, const void* handle, HandleKind kind);

  // Queues a call of the JavaScript method `name` with the engine id, then
  // `extra` numbers and texts made on the JavaScript thread.
  struct Arg {
    bool isText;
    double number;
    std::string text;
  };
  void forward(const char* name, yms::IYmsEngine* engine, std::vector<Arg> args);

  yms::IYmsEngine* engine_ = nullptr;
  std::set<EngineChild*> children_;
  std::set<uint64_t> handles_;
};

class YmsEnginePreview : public node_webrtc::AsyncObjectWrapWithLoop<YmsEnginePreview>, public EngineChild {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsEnginePreview(const Napi::CallbackInfo& info);
  ~YmsEnginePreview() override;
  void engineGone() override;
  // Hands the preview over for its release (the wrapper forgets it).
  yms::IYmsEnginePreview* take();

 private:
  Napi::Value Start(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value GetId(const Napi::CallbackInfo& info);
  Napi::Value GetIdValue(const Napi::CallbackInfo& info);
  void SetId(const Napi::CallbackInfo& info, const Napi::Value& value);
  Napi::Value GetType(const Napi::CallbackInfo& info);
  void SetType(const Napi::CallbackInfo& info, const Napi::Value& value);
  yms::IYmsEnginePreview* preview_ = nullptr;
  std::string type_;
};

class YmsEngineInputStream : public node_webrtc::AsyncObjectWrapWithLoop<YmsEngineInputStream>, public EngineChild {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsEngineInputStream(const Napi::CallbackInfo& info);
  ~YmsEngineInputStream() override;
  void engineGone() override;
  yms::IYmsEngineInputStream* stream() const { return stream_; }

 private:
  Napi::Value Start(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value UpdateOptions(const Napi::CallbackInfo& info);
  Napi::Value GetPtr(const Napi::CallbackInfo& info);
  void SetPtr(const Napi::CallbackInfo& info, const Napi::Value& value);
  void clear();
  yms::IYmsEngineInputStream* stream_ = nullptr;
};

class YmsEngineOutputStream : public Napi::ObjectWrap<YmsEngineOutputStream>, public EngineChild {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsEngineOutputStream(const Napi::CallbackInfo& info);
  ~YmsEngineOutputStream() override;
  void engineGone() override;
  yms::IYmsEngineOutputStream* stream() const { return stream_; }

 private:
  Napi::Value ChangeAudioSource(const Napi::CallbackInfo& info);
  Napi::Value HighQuality(const Napi::CallbackInfo& info);
  Napi::Value Start(const Napi::CallbackInfo& info);
  Napi::Value Connect(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value MixAudio(const Napi::CallbackInfo& info);
  Napi::Value GetPtr(const Napi::CallbackInfo& info);
  void SetPtr(const Napi::CallbackInfo& info, const Napi::Value& value);
  void clear();
  yms::IYmsEngineOutputStream* stream_ = nullptr;
};

class StreamAVSource : public Napi::ObjectWrap<StreamAVSource> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit StreamAVSource(const Napi::CallbackInfo& info);
  ~StreamAVSource() override;
  std::shared_ptr<yms::IStreamAVSource>* holder() const { return holder_; }

 private:
  Napi::Value GetHolder(const Napi::CallbackInfo& info);
  void SetHolder(const Napi::CallbackInfo& info, const Napi::Value& value);
  void release();
  std::shared_ptr<yms::IStreamAVSource>* holder_ = nullptr;
};

class StreamVideoRender : public node_webrtc::AsyncObjectWrapWithLoop<StreamVideoRender> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit StreamVideoRender(const Napi::CallbackInfo& info);
  ~StreamVideoRender() override;
  std::shared_ptr<yms::IStreamVideoRender>* holder() const { return holder_; }

 private:
  Napi::Value GetHolder(const Napi::CallbackInfo& info);
  void SetHolder(const Napi::CallbackInfo& info, const Napi::Value& value);
  Napi::Value GetType(const Napi::CallbackInfo& info);
  void SetType(const Napi::CallbackInfo& info, const Napi::Value& value);
  std::shared_ptr<yms::IStreamVideoRender>* holder_ = nullptr;
  void* canvas_ = nullptr;
  std::string type_;
  // Frames the render handed over; shared with the frame function, which may
  // outlive this wrapper inside the engine.
  std::shared_ptr<std::atomic<uint64_t>> frames_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// StreamAVSource, StreamVideoRender, YmsEnginePreview, YmsEngineOutputStream,
// YmsEngineInputStream, in that order.
void registerEngineHandleClasses(Napi::Env env, Napi::Object exports);

// Decimal text of a native address (never cut to 32 bits).
std::string addressText(const void* address);

// The graphics adapter description for the engine configuration: the EGL
// renderer of the default display, or "win_null" when there is none.
std::string firstGraphicsAdapter();

}  // namespace node_yms

#pragma once

// The engine classes. YmsEngine creates its streaming engine with itself as
// the engine's event sink; engine events reach the JavaScript object through
// the object's own event loop. The preview and stream wrappers it makes stay
// tied to it: when the engine releases its streams or goes, their pointers
// are cleared, so no wrapper reaches a stream the engine has freed.

#include <napi.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "handle_registry.h"
#include "media_delivery.h"
#include "stream_names.h"
#include "node/event_loop.h"
#include "yms/iyms_engine.h"

namespace node_yms {

class YmsEngine;
class MediaSink;
class FrameSink;
struct PackedFrame;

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

  // The sinks of audio blocks and side information this engine installed.
  void addSink(std::shared_ptr<MediaSink> sink) { sinks_.push_back(std::move(sink)); }
  StreamNames& streamNames() { return *names_; }

  // Engine events (streaming core callback thread). Slots 9, 23 and 32 keep
  // the interface's empty bodies.
  using E = yms::IYmsEngine;
  using In = yms::IYmsEngineInputStream;
  using Out = yms::IYmsEngineOutputStream;
  void onYmsEngineSuccess(E* engine) override;
  void onYmsEngineFailed(E* engine, int code, const std::string& message) override;
  void onReleaseEngineFinished(E* engine) override;
  void onOutputStreamFailed(E*, Out*, int, const std::string&) override;
  void onOutputStreamConnected(E*, Out*) override;
  void onOutputStreamDisconnect(E*, Out*) override;
  void onOutputStreamReconnected(E*, Out*) override;
  void onOutputStreamConnFailed(E*, Out*) override;
  void onOutputStreamSetStreamModeSuccess(E*, Out*, int) override;
  void onOutputStreamSetStreamModeFailed(E*, Out*, int, int, std::string) override;
  void onOutputStreamSetStreamModeDisconnect(E*, Out*) override;
  void onInputStreamFailed(E*, In*, int, const std::string&) override;
  void onInputStreamConnected(E*, In*) override;
  void onInputStreamDisconnect(E*, In*) override;
  void onInputStreamReconnected(E*, In*) override;
  void onInputStreamConnFailed(E*, In*) override;
  void onInputStreamFirstFrame(E*, In*) override;
  void onInputStreamBuffering(E*, In*, bool) override;
  void onInputStreamSetStreamChangeSuccess(E*, In*, int) override;
  void onInputStreamSetStreamModeFailed(E*, In*, int, int, std::string) override;
  void onInputStreamSetStreamModeDisconnect(E*, In*) override;
  void onInputStreamVideoSizeChanged(E*, In*, int, int) override;
  void onInputStreamStartSwitchDefinition(E*, In*) override;
  void onInputStreamNeedSwitchDefinition(E*, In*) override;
  void onInputStreamSwitchDefinitionFailed(E*, In*, int) override;
  void onInputStreamPackReceivePerBytes(E*, In*, int, bool) override;
  void onPreviewSuccess(E* engine, yms::IYmsEnginePreview* preview) override;
  void onPreviewFailed(E* engine, yms::IYmsEnginePreview* preview, int code, const std::string& message) override;
  void onPreviewFirstFrame(E* engine, yms::IYmsEnginePreview* preview) override;
  void onCompleted(E*, In*) override;
  void onSeekCompleted(E*, In*) override;
  void onCurrentPostionCallBack(E*, In*, int64_t, int64_t) override;
  void onFoundAiPostionCallBack(E*, In*, int64_t) override;
  void onCacheBufferSizeCallBack(E*, In*, int64_t, int64_t) override;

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

  static Napi::Value CreateChildWindow(const Napi::CallbackInfo& info);
  static Napi::Value CheckD3DWindowExisted(const Napi::CallbackInfo& info);
  static Napi::Value GlobalChangeWindowSize(const Napi::CallbackInfo& info);

 public:
  // One forwarded event: its JavaScript name and how a failing delivery is logged.
  enum class LogForm { kEngine, kSubject, kCode, kModeCode, kBare, kNone };
  struct Forwarded {
    const char* name;
    LogForm form;
    bool twoHops;  // delivered after the events queued before its first hop ran
  };
  struct Arg {
    bool isText;
    double number;
    std::string text;
  };
  struct EventRecord;

 private:
  // Queues a call of the JavaScript method `ev.name` with the engine id, the
  // subject (stream name or preview id) when there is one, then `args`; all
  // JavaScript values are made on the JavaScript thread.
  void forward(const Forwarded& ev, yms::IYmsEngine* engine, const std::string* subject, std::vector<Arg> args,
               int logCode = 0, std::string logMsg = {});
  // A stream event: the subject is the stream's name from the names.
  void forwardStream(const Forwarded& ev, yms::IYmsEngine* engine, const void* stream, std::vector<Arg> args,
                     int logCode = 0, std::string logMsg = {});
  void deliver(const std::shared_ptr<const EventRecord>& record, bool firstHop);
  std::function<void(int)> forgetNameWhenDone(const void* stream);
  void killSinks();
  void callEvent(const EventRecord& record);

  yms::IYmsEngine* engine_ = nullptr;
  // The native engine is alive: it, its streams and previews may raise events.
  node_webrtc::EventSource eventSource_;
  std::set<EngineChild*> children_;
  std::set<uint64_t> handles_;
  std::shared_ptr<StreamNames> names_ = std::make_shared<StreamNames>();
  std::vector<std::shared_ptr<MediaSink>> sinks_;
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
  Napi::Value ChangeVideoRender(const Napi::CallbackInfo& info);
  Napi::Value CapturePicture(const Napi::CallbackInfo& info);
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
  Napi::Value IsMutePullVideo(const Napi::CallbackInfo& info);
  Napi::Value MutePullVideo(const Napi::CallbackInfo& info);
  Napi::Value IsMutePullAudio(const Napi::CallbackInfo& info);
  Napi::Value MutePullAudio(const Napi::CallbackInfo& info);
  Napi::Value GetAudioLevel(const Napi::CallbackInfo& info);
  Napi::Value SetStreamDefinition(const Napi::CallbackInfo& info);
  Napi::Value SwitchDefinition(const Napi::CallbackInfo& info);
  Napi::Value SwitchAudioRid(const Napi::CallbackInfo& info);
  Napi::Value GetCurrentTimeStamp(const Napi::CallbackInfo& info);
  Napi::Value GetStreamName(const Napi::CallbackInfo& info);
  Napi::Value StopEvenLoop(const Napi::CallbackInfo& info);
  Napi::Value SetStreamMode(const Napi::CallbackInfo& info);
  Napi::Value Pause(const Napi::CallbackInfo& info);
  Napi::Value Resume(const Napi::CallbackInfo& info);
  Napi::Value SeekTo(const Napi::CallbackInfo& info);
  Napi::Value SetPlayVolume(const Napi::CallbackInfo& info);
  Napi::Value SetSpeed(const Napi::CallbackInfo& info);
  Napi::Value IsPlaying(const Napi::CallbackInfo& info);
  Napi::Value GetCurrentPosition(const Napi::CallbackInfo& info);
  Napi::Value GetDuration(const Napi::CallbackInfo& info);
  Napi::Value GetPtr(const Napi::CallbackInfo& info);
  void SetPtr(const Napi::CallbackInfo& info, const Napi::Value& value);
  Napi::Value definitionCall(const Napi::CallbackInfo& info, const char* what, bool switching);
  void clear();
  void killSinks();
  yms::IYmsEngineInputStream* stream_ = nullptr;
  std::vector<std::shared_ptr<MediaSink>> sinks_;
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
  Napi::Value Publish(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value MixAudio(const Napi::CallbackInfo& info);
  Napi::Value SendMediaSideInfo(const Napi::CallbackInfo& info);
  Napi::Value IsMutePushVideo(const Napi::CallbackInfo& info);
  Napi::Value MutePushVideo(const Napi::CallbackInfo& info);
  Napi::Value IsMutePushAudio(const Napi::CallbackInfo& info);
  Napi::Value MutePushAudio(const Napi::CallbackInfo& info);
  Napi::Value GetAudioLevel(const Napi::CallbackInfo& info);
  Napi::Value SetStreamMode(const Napi::CallbackInfo& info);
  Napi::Value GetStreamName(const Napi::CallbackInfo& info);
  Napi::Value ChangeVideoSource(const Napi::CallbackInfo& info);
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
  Napi::Value GetVideoFrame(const Napi::CallbackInfo& info);
  Napi::Value GetCanvas(const Napi::CallbackInfo& info);
  Napi::Value ChangeWindowSize(const Napi::CallbackInfo& info);
  void deliverFrame(std::unique_ptr<PackedFrame> frame);
  // Lets go of the native render and stops the loop.
  void release();
  std::shared_ptr<yms::IStreamVideoRender>* holder_ = nullptr;
  void* canvas_ = nullptr;
  std::string type_;
  // The frame side, shared with the frame function the engine keeps (it may
  // outlive this wrapper).
  std::shared_ptr<FrameSink> frames_;
  uint32_t frameCalls_ = 0, fpsStartTick_ = 0;
};

// StreamAVSource, StreamVideoRender, YmsEnginePreview, YmsEngineOutputStream,
// YmsEngineInputStream, in that order.
void registerEngineHandleClasses(Napi::Env env, Napi::Object exports);

// Moves and sizes a window from an options object ("render_x"... scaled by "dpi").
void moveWindowFromOptions(const Napi::CallbackInfo& info, const char* what, void* window, bool fromHandle);

// Decimal text of a native address (never cut to 32 bits).
std::string addressText(const void* address);

// The graphics adapter description for the engine configuration: the EGL
// renderer of the default display, or "win_null" when there is none.
std::string firstGraphicsAdapter();

}  // namespace node_yms

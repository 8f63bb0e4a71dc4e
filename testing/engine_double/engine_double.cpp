// Streaming engine double: the entry points of the streaming engine library,
// recording each call and raising scripted events.
//
// YMS_ENGINE_DOUBLE_EVENTS holds items separated by ';', raised in order when
// an engine is created, before createYmsEngine returns:
//   thread              the following items run on a new thread (the previous
//                       one is joined first; the items before the first
//                       "thread" run on a thread of their own too)
//   sleep,<ms>
//   <event>[,<arg>...]  one IYmsRunningEvent operation by name; numbers and
//                       texts in the operation's order; streams are null,
//                       previews are the address given as a number
//
// Pull streams: pullStream answers a stream that records its calls; a preview
// of a source made from it (createStreamAVSource, createStreamAVRender with a
// frame callback, createPreview) runs, once both the stream and the preview
// have started, the stream's script from YMS_ENGINE_DOUBLE_PULL on a thread of
// its own: items separated by ';', each "<stream name>:<step>[,<arg>...]",
// the steps of one stream in order:
//   connected | completed | connFailed | disconnect | failed[,<code>]
//                       that input-stream event with this stream
//   frames,<n>,<luma>[,<width>,<height>]
//                       n flat I420 pictures (default 64 x 48) to the render
//   sleep,<ms>
// Events of every engine and stream reach the sink one at a time, as on the
// engine's callback thread; a stopped stream ends its script at the next step.
// YMS_ENGINE_DOUBLE_MANAGER_INIT: the code the source manager's init answers
// (default 0). initEngine answers onYmsEngineSuccess, or onYmsEngineFailed
// with the code in YMS_ENGINE_DOUBLE_INIT when that is set and not 0.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine_double/double_manager.h"
#include "platform_os/text.h"
#include "yms/iyms_engine.h"

namespace yms {

namespace {

std::mutex g_recordLock;
std::atomic<bool> g_running{false};
std::atomic<int> g_engines{0};

void record(const std::vector<std::string>& fields) {
  const char* path = getenv("YMS_ENGINE_DOUBLE_RECORD");
  if (!path || !*path) return;
  std::string line = "[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ",";
    platform_os::appendJsonQuoted(line, fields[i]);
  }
  line += "]\n";
  std::lock_guard<std::mutex> lock(g_recordLock);
  FILE* f = fopen(path, "a");
  if (!f) return;
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}

std::string addressText(const void* p) { return std::to_string(reinterpret_cast<intptr_t>(p)); }

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// The engine's callback thread: one event at a time.
std::recursive_mutex g_eventLock;

// The source manager of the double: init and release answer at once.
class ScriptedManager : public DoubleManager {
 public:
  void init(EventHandler handler, EventHandler) override {
    const char* code = getenv("YMS_ENGINE_DOUBLE_MANAGER_INIT");
    const int result = code && *code ? atoi(code) : 0;
    record({"managerInit", std::to_string(result)});
    if (handler) handler(result, result ? "failed" : "success");
  }
  void release(EventHandler handler) override {
    record({"managerRelease"});
    if (handler) handler(0, "success");
  }
};

DoubleManager* g_manager = nullptr;

class DoubleRender : public IStreamVideoRender {
 public:
  explicit DoubleRender(ExtVideoRenderCallback callback) : callback(std::move(callback)) {}
  void onRenderFps(float) override {}
  void setActionReport(std::shared_ptr<ActionReportBase>) override {}
  ExtVideoRenderCallback callback;
};

class DoubleInputStream;

class DoubleAVSource : public IStreamAVSource {
 public:
  explicit DoubleAVSource(DoubleInputStream* stream) : stream(stream) {}
  bool hasVideo() override { return true; }
  bool hasAudio() override { return false; }
  void addAudioConsumer(yms_core::AudioConsumer*) override {}
  void removeAudioConsumer(yms_core::AudioConsumer*) override {}
  DoubleInputStream* stream;
};

// A pull stream whose script runs once it and a preview of it have started.
class DoubleInputStream : public IYmsEngineInputStream {
 public:
  DoubleInputStream(IYmsEngine* engine, IYmsRunningEvent* sink, std::string name)
      : engine_(engine), sink_(sink), name_(std::move(name)) {}
  ~DoubleInputStream() override { stop(); }

  std::string getStreamName() override { return name_; }
  bool start() override {
    record({"inputStart", name_});
    std::lock_guard<std::mutex> lock(lock_);
    started_ = true;
    launchLocked();
    return true;
  }
  void stop() override {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopped_) return;
      stopped_ = true;
      worker = std::move(worker_);
    }
    record({"inputStop", name_});
    wake_.notify_all();
    if (worker.joinable()) worker.join();
  }
  bool isMutePullVideo() override { return false; }
  void mutePullVideo(bool) override {}
  bool isMutePullAudio() override { return false; }
  void mutePullAudio(bool) override {}
  void setPlayVolume(double) override {}
  void addVideoConsumer(yms_core::VideoConsumer*) override {}
  void removeVideoConsumer(yms_core::VideoConsumer*) override {}
  void addAudioConsumer(yms_core::AudioConsumer*) override {}
  void removeAudioConsumer(yms_core::AudioConsumer*) override {}
  void setStreamMode(int32_t) override {}

  void previewStarted(ExtVideoRenderCallback callback) {
    std::lock_guard<std::mutex> lock(lock_);
    render_ = std::move(callback);
    previewing_ = true;
    launchLocked();
  }
  void previewStopped() {
    std::lock_guard<std::mutex> lock(lock_);
    previewing_ = false;
  }

 private:
  void launchLocked() {
    if (!started_ || !previewing_ || launched_ || stopped_) return;
    launched_ = true;
    std::vector<std::vector<std::string>> steps;
    const char* script = getenv("YMS_ENGINE_DOUBLE_PULL");
    for (const std::string& item : split(script ? script : "", ';')) {
      const size_t colon = item.find(':');
      if (colon == std::string::npos || item.substr(0, colon) != name_) continue;
      steps.push_back(split(item.substr(colon + 1), ','));
    }
    worker_ = std::thread([this, steps] { run(steps); });
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(lock_);
    return stopped_;
  }

  void event(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> lock(g_eventLock);
    call();
  }

  void frames(int count, int luma, int width, int height) {
    ExtVideoRenderCallback render;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (!previewing_) return;
      render = render_;
    }
    if (!render || width <= 0 || height <= 0) return;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(width) * height, static_cast<uint8_t>(luma));
    std::vector<uint8_t> u(static_cast<size_t>(cw) * ch, 128), v(u);
    for (int i = 0; i < count && !stopping(); ++i) {
      const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
      int sizes[3] = {static_cast<int>(y.size()), static_cast<int>(u.size()), static_cast<int>(v.size())};
      int strides[3] = {width, cw, cw};
      render(planes, sizes, name_, width, height, strides, "I420");
    }
  }

  void run(const std::vector<std::vector<std::string>>& steps) {
    IYmsEngineInputStream* self = this;
    for (const auto& step : steps) {
      if (stopping()) return;
      auto n = [&](size_t i, long long def) { return i < step.size() ? atoll(step[i].c_str()) : def; };
      const std::string& op = step[0];
      if (op == "connected") {
        event([&] { sink_->onInputStreamConnected(engine_, self); });
      } else if (op == "completed") {
        event([&] { sink_->onCompleted(engine_, self); });
      } else if (op == "connFailed") {
        event([&] { sink_->onInputStreamConnFailed(engine_, self); });
      } else if (op == "disconnect") {
        event([&] { sink_->onInputStreamDisconnect(engine_, self); });
      } else if (op == "failed") {
        event([&] { sink_->onInputStreamFailed(engine_, self, int(n(1, -1)), "failed"); });
      } else if (op == "frames") {
        frames(int(n(1, 1)), int(n(2, 128)), int(n(3, 64)), int(n(4, 48)));
      } else if (op == "sleep") {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait_for(lock, std::chrono::milliseconds(n(1, 0)), [this] { return stopped_; });
      } else {
        record({"unknownStep", name_, op});
      }
    }
  }

  IYmsEngine* engine_;
  IYmsRunningEvent* sink_;
  const std::string name_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool started_ = false, previewing_ = false, launched_ = false, stopped_ = false;
  ExtVideoRenderCallback render_;
  std::thread worker_;
};

class DoublePreview : public IYmsEnginePreview {
 public:
  DoublePreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render)
      : source_(std::move(source)), render_(std::move(render)) {}
  bool startPreview() override {
    auto* source = dynamic_cast<DoubleAVSource*>(source_.get());
    auto* render = dynamic_cast<DoubleRender*>(render_.get());
    record({"startPreview", source && source->stream ? source->stream->getStreamName() : std::string()});
    if (!source || !source->stream || !render) return false;
    source->stream->previewStarted(render->callback);
    return true;
  }
  bool stopPreview() override {
    auto* source = dynamic_cast<DoubleAVSource*>(source_.get());
    record({"stopPreview"});
    if (source && source->stream) source->stream->previewStopped();
    return true;
  }
  bool stopRender() override { return true; }
  bool renderDestory(bool) override { return true; }
  bool setRenderFrequency(int) override { return true; }
  bool changeVideoRender(std::shared_ptr<IStreamVideoRender>) override { return false; }
  bool capturePicture(std::string, int, int, bool, std::function<void(int, std::string)>) override { return false; }

 private:
  std::shared_ptr<IStreamAVSource> source_;
  std::shared_ptr<IStreamVideoRender> render_;
};

class DoubleEngine : public IYmsEngine {
 public:
  explicit DoubleEngine(IYmsRunningEvent* sink) : sink_(sink) { ++g_engines; }
  ~DoubleEngine() override {
    for (auto& stream : streams_) stream->stop();
    --g_engines;
  }

  void raise(const std::vector<std::string>& item) {
    auto s = [&](size_t i) { return i < item.size() ? item[i] : std::string(); };
    auto n = [&](size_t i) { return i < item.size() ? atoll(item[i].c_str()) : 0LL; };
    auto preview = [&](size_t i) { return reinterpret_cast<IYmsEnginePreview*>(static_cast<intptr_t>(n(i))); };
    IYmsEngine* e = this;
    IYmsEngineInputStream* in = nullptr;
    IYmsEngineOutputStream* out = nullptr;
    const std::string& name = item[0];
    using Fn = std::function<void()>;
    const std::map<std::string, Fn> ops = {
        {"onYmsEngineSuccess", [&] { sink_->onYmsEngineSuccess(e); }},
        {"onYmsEngineFailed", [&] { sink_->onYmsEngineFailed(e, int(n(1)), s(2)); }},
        {"onReleaseEngineFinished", [&] { sink_->onReleaseEngineFinished(e); }},
        {"onOutputStreamFailed", [&] { sink_->onOutputStreamFailed(e, out, int(n(1)), s(2)); }},
        {"onOutputStreamConnected", [&] { sink_->onOutputStreamConnected(e, out); }},
        {"onOutputStreamDisconnect", [&] { sink_->onOutputStreamDisconnect(e, out); }},
        {"onOutputStreamReconnected", [&] { sink_->onOutputStreamReconnected(e, out); }},
        {"onOutputStreamConnFailed", [&] { sink_->onOutputStreamConnFailed(e, out); }},
        {"onOutputStreamResourceWarning", [&] { sink_->onOutputStreamResourceWarning(e, out, int(n(1)), s(2)); }},
        {"onOutputStreamSetStreamModeSuccess", [&] { sink_->onOutputStreamSetStreamModeSuccess(e, out, int(n(1))); }},
        {"onOutputStreamSetStreamModeFailed",
         [&] { sink_->onOutputStreamSetStreamModeFailed(e, out, int(n(1)), int(n(2)), s(3)); }},
        {"onOutputStreamSetStreamModeDisconnect", [&] { sink_->onOutputStreamSetStreamModeDisconnect(e, out); }},
        {"onInputStreamFailed", [&] { sink_->onInputStreamFailed(e, in, int(n(1)), s(2)); }},
        {"onInputStreamConnected", [&] { sink_->onInputStreamConnected(e, in); }},
        {"onInputStreamDisconnect", [&] { sink_->onInputStreamDisconnect(e, in); }},
        {"onInputStreamReconnected", [&] { sink_->onInputStreamReconnected(e, in); }},
        {"onInputStreamConnFailed", [&] { sink_->onInputStreamConnFailed(e, in); }},
        {"onInputStreamFirstFrame", [&] { sink_->onInputStreamFirstFrame(e, in); }},
        {"onInputStreamBuffering", [&] { sink_->onInputStreamBuffering(e, in, n(1) != 0); }},
        {"onInputStreamSetStreamChangeSuccess", [&] { sink_->onInputStreamSetStreamChangeSuccess(e, in, int(n(1))); }},
        {"onInputStreamSetStreamModeFailed",
         [&] { sink_->onInputStreamSetStreamModeFailed(e, in, int(n(1)), int(n(2)), s(3)); }},
        {"onInputStreamSetStreamModeDisconnect", [&] { sink_->onInputStreamSetStreamModeDisconnect(e, in); }},
        {"onInputStreamFrameDetail", [&] { sink_->onInputStreamFrameDetail(e, in, s(1)); }},
        {"onInputStreamVideoSizeChanged", [&] { sink_->onInputStreamVideoSizeChanged(e, in, int(n(1)), int(n(2))); }},
        {"onInputStreamStartSwitchDefinition", [&] { sink_->onInputStreamStartSwitchDefinition(e, in); }},
        {"onInputStreamNeedSwitchDefinition", [&] { sink_->onInputStreamNeedSwitchDefinition(e, in); }},
        {"onInputStreamSwitchDefinitionFailed", [&] { sink_->onInputStreamSwitchDefinitionFailed(e, in, int(n(1))); }},
        {"onInputStreamPackReceivePerBytes",
         [&] { sink_->onInputStreamPackReceivePerBytes(e, in, int(n(1)), n(2) != 0); }},
        {"onPreviewSuccess", [&] { sink_->onPreviewSuccess(e, preview(1)); }},
        {"onPreviewFailed", [&] { sink_->onPreviewFailed(e, preview(1), int(n(2)), s(3)); }},
        {"onPreviewFirstFrame", [&] { sink_->onPreviewFirstFrame(e, preview(1)); }},
        {"onRecordStreamError", [&] { sink_->onRecordStreamError(int(n(1)), s(2)); }},
        {"onCompleted", [&] { sink_->onCompleted(e, in); }},
        {"onSeekCompleted", [&] { sink_->onSeekCompleted(e, in); }},
        {"onCurrentPostionCallBack", [&] { sink_->onCurrentPostionCallBack(e, in, n(1), n(2)); }},
        {"onFoundAiPostionCallBack", [&] { sink_->onFoundAiPostionCallBack(e, in, n(1)); }},
        {"onCacheBufferSizeCallBack", [&] { sink_->onCacheBufferSizeCallBack(e, in, n(1), n(2)); }},
    };
    auto op = ops.find(name);
    if (op == ops.end()) {
      record({"unknownEvent", name});
      return;
    }
    op->second();
  }

  void runScript(const std::string& script) {
    std::vector<std::vector<std::vector<std::string>>> groups(1);
    for (const std::string& item : split(script, ';')) {
      if (item.empty()) continue;
      if (item == "thread") {
        groups.emplace_back();
        continue;
      }
      groups.back().push_back(split(item, ','));
    }
    for (const auto& group : groups) {
      if (group.empty()) continue;
      std::thread worker([this, &group] {
        for (const auto& item : group) {
          if (item[0] == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(item.size() > 1 ? atoi(item[1].c_str()) : 0));
          else raise(item);
        }
      });
      worker.join();
    }
  }

  void initEngine(const std::string& appId, const std::string&, const IYmsEngineConfig& config) override {
    record({"initEngine", appId, std::to_string(config.uid), config.role_tag, config.app_tag, config.device,
            config.gpu0, config.app_version});
    // As the engine does, the start is answered; YMS_ENGINE_DOUBLE_INIT=<code> answers a failure.
    const char* code = getenv("YMS_ENGINE_DOUBLE_INIT");
    std::lock_guard<std::recursive_mutex> lock(g_eventLock);
    if (code && *code && atoi(code) != 0) sink_->onYmsEngineFailed(this, atoi(code), "failed");
    else sink_->onYmsEngineSuccess(this);
  }
  void releaseEngine() override {
    record({"releaseEngine"});
    std::lock_guard<std::recursive_mutex> lock(g_eventLock);
    sink_->onReleaseEngineFinished(this);
  }
  IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render,
                                   bool, int) override {
    auto* src = dynamic_cast<DoubleAVSource*>(source.get());
    if (!src || !dynamic_cast<DoubleRender*>(render.get())) return nullptr;
    record({"createPreview", src->stream ? src->stream->getStreamName() : std::string()});
    previews_.push_back(std::make_unique<DoublePreview>(std::move(source), std::move(render)));
    return previews_.back().get();
  }
  void stopPreview(IYmsEnginePreview* preview, std::function<void(int)> done) override {
    record({"engineStopPreview"});
    for (auto it = previews_.begin(); it != previews_.end(); ++it) {
      if (it->get() != preview) continue;
      (*it)->stopPreview();
      previews_.erase(it);
      break;
    }
    if (done) done(0);
  }
  IYmsEngineOutputStream* pushStream(const std::string&, const PushStreamOptions&) override { return nullptr; }
  void releasePushStream(IYmsEngineOutputStream*, std::function<void(int)>) override {}
  IYmsEngineRecordStream* recordStream(const std::string&, const RecordStreamOptions&) override { return nullptr; }
  void releaseRecordStream(IYmsEngineRecordStream*, std::function<void(int)>) override {}
  IYmsEngineInputStream* pullStream(const std::string& name, const PlayStreamOptions& o) override {
    record({"pullStream", name, o.protocol, o.cdn_url, o.use_start_timeout ? "1" : "0", o.is_host ? "1" : "0",
            o.hw_decode ? "1" : "0", o.hw_decode_detect ? "1" : "0"});
    streams_.push_back(std::make_unique<DoubleInputStream>(this, sink_, name));
    return streams_.back().get();
  }
  void releasePullStream(IYmsEngineInputStream* stream, std::function<void(int)> done) override {
    record({"releasePullStream", stream ? stream->getStreamName() : std::string()});
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->get() != stream) continue;
      (*it)->stop();
      streams_.erase(it);
      break;
    }
    if (done) done(0);
  }
  int64_t getNtpOffset() override { return 0; }
  void reportHwSupport(int code, const std::string& type, int first, int second) override {
    record({"reportHwSupport", std::to_string(code), type, std::to_string(first), std::to_string(second)});
  }
  IYmsAudioMixer* createAudioMixer(const std::string&, int) override { return nullptr; }
  void destroyAudioMixer(IYmsAudioMixer*) override {}
  IYmsAudioEncoder* createAudioEncoder(const std::string&) override { return nullptr; }
  void destroyAudioEncoder(IYmsAudioEncoder*) override {}
  IYmsM3u8Cache* createM3u8Cache() override { return nullptr; }
  void destroyM3u8Cache(IYmsM3u8Cache*) override {}
  void createPreview(std::shared_ptr<IStreamAVSource>, std::shared_ptr<IStreamVideoRender>, bool,
                     std::function<void(IYmsEnginePreview*)>) override {}
  void pushStream(const std::string&, const PushStreamOptions&, std::function<void(IYmsEngineOutputStream*)>) override {}
  void recordStream(const std::string&, const RecordStreamOptions&, std::function<void(IYmsEngineRecordStream*)>) override {}
  void pullStream(const std::string&, const PlayStreamOptions&, std::function<void(IYmsEngineInputStream*)>) override {}

 private:
  IYmsRunningEvent* sink_;
  std::list<std::unique_ptr<DoubleInputStream>> streams_;
  std::list<std::unique_ptr<DoublePreview>> previews_;
};

}  // namespace

YMS_API int initSdk() {
  record({"initSdk"});
  if (g_running.exchange(true)) return -1;
  return 0;
}

YMS_API int releaseSdk() {
  record({"releaseSdk"});
  if (!g_running.load()) return 0;
  if (g_engines.load() > 0) return YMS_ENGINE_ENGINE_ALREADY_INIT;
  g_running = false;
  delete g_manager;
  g_manager = nullptr;
  return 0;
}

YMS_API IYmsAVSourceManager* avSourceManagerInstance() {
  record({"avSourceManagerInstance"});
  if (!g_manager) g_manager = new ScriptedManager;
  return g_manager;
}

YMS_API void WriteLogToSdk(const std::string& text) { record({"WriteLogToSdk", text}); }

YMS_API void setCachePath(const std::string& path) { record({"setCachePath", path}); }

YMS_API std::string remuxVideo(std::string src, std::string dst) {
  record({"remuxVideo", src, dst});
  const char* script = getenv("YMS_ENGINE_DOUBLE_REMUX");
  std::string s = script ? script : "";
  if (s.rfind("throw:", 0) == 0) throw std::runtime_error(s.substr(6));
  if (s.rfind("return:", 0) == 0) return s.substr(7);
  return {};
}

YMS_API IYmsEngine* createYmsEngine(IYmsRunningEvent* event) {
  auto* engine = new DoubleEngine(event);
  record({"createYmsEngine", addressText(static_cast<IYmsEngine*>(engine))});
  const char* script = getenv("YMS_ENGINE_DOUBLE_EVENTS");
  if (script && *script) engine->runScript(script);
  return engine;
}

YMS_API void destroyYmsEngine(IYmsEngine* engine) {
  record({"destroyYmsEngine", addressText(engine)});
  delete engine;
}

std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(std::shared_ptr<IYmsVideoSource>,
                                                                  std::shared_ptr<IYmsAudioSource>) {
  return nullptr;
}
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineOutputStream*) { return nullptr; }
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineInputStream* stream) {
  auto* input = dynamic_cast<DoubleInputStream*>(stream);
  return input ? std::make_shared<DoubleAVSource>(input) : nullptr;
}
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(ExtVideoSource*, ExtAudioSource*) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(ExtVideoRenderCallback callback) {
  return callback ? std::make_shared<DoubleRender>(std::move(callback)) : nullptr;
}

IStreamAVSource::~IStreamAVSource() = default;
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void*, IYmsRenderStretchMode) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void*, int, int, int, int) { return nullptr; }

}  // namespace yms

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

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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

DoubleManager* g_manager = nullptr;

class DoubleEngine : public IYmsEngine {
 public:
  explicit DoubleEngine(IYmsRunningEvent* sink) : sink_(sink) { ++g_engines; }
  ~DoubleEngine() override { --g_engines; }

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

  void initEngine(const std::string& appId, const std::string&, const IYmsEngineConfig&) override {
    record({"initEngine", appId});
  }
  void releaseEngine() override { record({"releaseEngine"}); }
  IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource>, std::shared_ptr<IStreamVideoRender>, bool,
                                   int) override {
    return nullptr;
  }
  void stopPreview(IYmsEnginePreview*, std::function<void(int)>) override {}
  IYmsEngineOutputStream* pushStream(const std::string&, const PushStreamOptions&) override { return nullptr; }
  void releasePushStream(IYmsEngineOutputStream*, std::function<void(int)>) override {}
  IYmsEngineRecordStream* recordStream(const std::string&, const RecordStreamOptions&) override { return nullptr; }
  void releaseRecordStream(IYmsEngineRecordStream*, std::function<void(int)>) override {}
  IYmsEngineInputStream* pullStream(const std::string&, const PlayStreamOptions&) override { return nullptr; }
  void releasePullStream(IYmsEngineInputStream*, std::function<void(int)>) override {}
  int64_t getNtpOffset() override { return 0; }
  void reportHwSupport(int, const std::string&, int, int) override {}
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
  if (!g_manager) g_manager = new DoubleManager;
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
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineInputStream*) { return nullptr; }
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(ExtVideoSource*, ExtAudioSource*) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(ExtVideoRenderCallback) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void*, IYmsRenderStretchMode) { return nullptr; }
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void*, int, int, int, int) { return nullptr; }

}  // namespace yms

#include "yalo_yms_engine.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>

#include "addon_log.h"
#include "yalo_yrtc_sdk.h"

namespace node_yms {

namespace {
// The live YmsEngine wrappers; an object that wraps anything else is no engine.
std::mutex& liveLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<YmsEngine*>& liveEngines() {
  static auto* engines = new std::set<YmsEngine*>;
  return *engines;
}
}  // namespace

std::string addressText(const void* address) {
  return std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

void YmsEngine::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function ctor = DefineClass(env, "YmsEngine",
                                    {InstanceAccessor("ymsEngine", &YmsEngine::GetYmsEngine, &YmsEngine::SetYmsEngine)});
  constructorReference(kYmsEngineClass) = Napi::Persistent(ctor);
  exports.Set("YmsEngine", ctor);
}

YmsEngine::YmsEngine(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsEngine>("YmsEngine", *this, info) {
  {
    std::lock_guard<std::mutex> lock(liveLock());
    liveEngines().insert(this);
  }
  engine_ = yms::createYmsEngine(this);
}

YmsEngine::~YmsEngine() {
  {
    std::lock_guard<std::mutex> lock(liveLock());
    liveEngines().erase(this);
  }
  stopRequested.exchange(true);
  post(std::unique_ptr<node_webrtc::Event<YmsEngine>>(new node_webrtc::Event<YmsEngine>));
  // The engine calls this sink until destroyYmsEngine returns.
  if (engine_) yms::destroyYmsEngine(engine_);
  engine_ = nullptr;
}

YmsEngine* YmsEngine::fromObject(napi_env env, napi_value object) {
  void* native = nullptr;
  if (napi_unwrap(env, object, &native) != napi_ok || !native) return nullptr;
  std::lock_guard<std::mutex> lock(liveLock());
  for (YmsEngine* e : liveEngines())
    if (static_cast<void*>(e) == native) return e;
  return nullptr;
}

void YmsEngine::destroyEngine() {
  yms::destroyYmsEngine(engine_);
  engine_ = nullptr;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "resetIYmsEngine!");
}

std::string YmsEngine::engineId() const { return addressText(engine_); }

Napi::Value YmsEngine::GetYmsEngine(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), engineId());
}

void YmsEngine::SetYmsEngine(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() != 0) return;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "resetEmgine do!");
  destroyEngine();
}

void YmsEngine::forward(const char* name, yms::IYmsEngine* engine, std::vector<Arg> args) {
  std::string id = addressText(engine);
  std::string event = name;
  dispatch([event, id, args](YmsEngine& target) {
    napi_env env = target.Env();
    try {
      Napi::HandleScope scope(env);
      std::vector<napi_value> values;
      values.push_back(Napi::String::New(env, id));
      for (const Arg& a : args)
        values.push_back(a.isText ? static_cast<napi_value>(Napi::String::New(env, a.text))
                                  : static_cast<napi_value>(Napi::Number::New(env, a.number)));
      target.callNamedMethod(event, values);
    } catch (const char* what) {
      addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error: %s event: %s engine: %s", what,
                     event.c_str(), id.c_str());
    } catch (...) {
      addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error event: %s engine: %s", event.c_str(),
                     id.c_str());
    }
  });
}

void YmsEngine::onYmsEngineSuccess(yms::IYmsEngine* engine) { forward("onYmsEngineSuccess", engine, {}); }

void YmsEngine::onYmsEngineFailed(yms::IYmsEngine* engine, int code, const std::string& message) {
  forward("onYmsEngineFailed", engine, {{false, static_cast<double>(code), {}}, {true, 0, message}});
}

void YmsEngine::onReleaseEngineFinished(yms::IYmsEngine* engine) { forward("onReleaseEngineFinished", engine, {}); }

void YmsEngine::onPreviewSuccess(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview) {
  forward("onPreviewSuccess", engine, {{true, 0, addressText(preview)}});
}

void YmsEngine::onPreviewFailed(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview, int code,
                                const std::string& message) {
  forward("onPreviewFailed", engine,
          {{true, 0, addressText(preview)}, {false, static_cast<double>(code), {}}, {true, 0, message}});
}

void YmsEngine::onPreviewFirstFrame(yms::IYmsEngine* engine, yms::IYmsEnginePreview* preview) {
  forward("onPreviewFirstFrame", engine, {{true, 0, addressText(preview)}});
}

void registerEngineHandleClasses(Napi::Env env, Napi::Object exports) {
  PendingClass<kStreamAVSourceClass>::Init(env, exports, "StreamAVSource");
  PendingClass<kStreamVideoRenderClass>::Init(env, exports, "StreamVideoRender");
  PendingClass<kYmsEnginePreviewClass>::Init(env, exports, "YmsEnginePreview");
  PendingClass<kYmsEngineOutputStreamClass>::Init(env, exports, "YmsEngineOutputStream");
  PendingClass<kYmsEngineInputStreamClass>::Init(env, exports, "YmsEngineInputStream");
}

}  // namespace node_yms

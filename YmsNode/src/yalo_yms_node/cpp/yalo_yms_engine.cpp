#include "yalo_yms_engine.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>

#include "addon_log.h"
#include "stream_options.h"
#include "system_helpers.h"
#include "wrapper_lookup.h"
#include "yalo_yms_avsource.h"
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

uint64_t handleKey(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

Napi::Value argOrUndefined(const Napi::CallbackInfo& info, size_t i) {
  return i < info.Length() ? info[i] : info.Env().Undefined();
}

bool presentNotNull(const Napi::CallbackInfo& info, size_t i) {
  return i < info.Length() && !info[i].IsNull() && !info[i].IsUndefined();
}
}  // namespace

std::string addressText(const void* address) {
  return std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
}

// ---- YmsEngine ----

void YmsEngine::Init(Napi::Env env, Napi::Object exports) {
  using E = YmsEngine;
  Napi::Function ctor = DefineClass(
      env, "YmsEngine",
      {
          InstanceMethod("initEngine", &E::InitEngine),
          InstanceMethod("releaseEngine", &E::ReleaseEngine),
          InstanceMethod("createPreview", &E::CreatePreview),
          InstanceMethod("releasePreview", &E::ReleasePreview),
          InstanceMethod("createPushStream", &E::CreatePushStream),
          InstanceMethod("releasePushStream", &E::ReleasePushStream),
          InstanceMethod("createRecordStream", &E::CreateRecordStream),
          InstanceMethod("releaseRecordStream", &E::ReleaseRecordStream),
          InstanceMethod("createPullStream", &E::CreatePullStream),
          InstanceMethod("releasePullStream", &E::ReleasePullStream),
          InstanceMethod("getId", &E::GetId),
          InstanceMethod("getNtpOffset", &E::GetNtpOffset),
          StaticMethod("createStreamAVSource", &E::CreateStreamAVSource),
          StaticMethod("createStreamAVSourceInputStream", &E::CreateStreamAVSourceInputStream),
          StaticMethod("createStreamAVSourceOutputStream", &E::CreateStreamAVSourceOutputStream),
          StaticMethod("releaseStreamAVSource", &E::ReleaseStreamAVSource),
          StaticMethod("createStreamAVRender", &E::CreateStreamAVRender),
          InstanceAccessor("ymsEngine", &E::GetYmsEngine, &E::SetYmsEngine),
      });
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
  dropChildren();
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

void YmsEngine::adopt(EngineChild* child, const void* handle) {
  child->owner = this;
  children_.insert(child);
  (void)handle;
}

void YmsEngine::disown(EngineChild* child) {
  children_.erase(child);
  child->owner = nullptr;
}

void YmsEngine::forgetHandle(const void* handle) {
  handles_.erase(handleKey(handle));
  unregisterHandle(handle);
}

void YmsEngine::dropChildren() {
  std::set<EngineChild*> children;
  children.swap(children_);
  for (EngineChild* c : children) {
    c->owner = nullptr;
    c->engineGone();
  }
  for (uint64_t h : handles_) unregisterHandle(toPointer<void>(h));
  handles_.clear();
}

void YmsEngine::destroyEngine() {
  dropChildren();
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
  if (!engine_) return;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "resetEmgine do!");
  destroyEngine();
}

Napi::Object YmsEngine::wrapChild(Napi::Env env, int id, const void* handle, HandleKind kind) {
  if (handle) {
    registerHandle(handle, kind, true);
    handles_.insert(handleKey(handle));
  }
  Napi::Object object = newInstance(env, static_cast<ClassId>(id), {Napi::Number::New(env, handleNumber(handle))});
  return object;
}

Napi::Value YmsEngine::InitEngine(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 3) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "initEngine Wrong number of arguments %d",
                   static_cast<int>(info.Length()));
    throw Napi::TypeError::New(env, "Wrong number of arguments");
  }
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "initEngine");
  std::string appId = info[0].ToString().Utf8Value();
  std::string second = info[1].ToString().Utf8Value();
  Napi::Object o = info[2].ToObject();
  yms::IYmsEngineConfig c;
  auto text = [&](const char* key, std::string& field) {
    if (o.Has(key)) field = o.Get(key).ToString().Utf8Value();
  };
  auto int32 = [&](const char* key, auto& field) {
    if (o.Has(key)) field = static_cast<std::remove_reference_t<decltype(field)>>(o.Get(key).ToNumber().Int64Value());
  };
  text("api_server", c.api_server);
  text("msg_http_server", c.msg_http_server);
  text("role_tag", c.role_tag);
  text("app_tag", c.app_tag);
  text("source", c.source);
  text("session_id", c.session_id);
  text("lesson_id", c.lesson_id);
  text("device", c.device);
  text("os_version", c.os_version);
  text("net_type", c.net_type);
  text("app_version", c.app_version);
  text("app_name", c.app_name);
  text("log_path", c.log_path);
  if (o.Has("disableEncryplog")) c.disable_encryp_log = o.Get("disableEncryplog").ToBoolean().Value();
  int32("cam_width", c.cam_width);
  int32("cam_height", c.cam_height);
  int32("video_fps", c.video_fps);
  int32("rtc_use_doh", c.rtc_use_doh);
  int32("max_report_fails", c.max_report_fails);
  if (o.Has("use_player_agc")) c.use_player_agc = o.Get("use_player_agc").ToBoolean().Value();
  c.log_path = utf8ToAnsi(c.log_path);
  struct stat st;
  if (!c.log_path.empty() && stat(c.log_path.c_str(), &st) != 0) {
    mkdir(c.log_path.c_str(), 0755);
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "mkdir %s", c.log_path.c_str());
  }
  c.gpu0 = firstGraphicsAdapter();
  // Read last and without a presence test, as the callers expect.
  c.uid = static_cast<uint64_t>(o.Get("uid").ToNumber().Int64Value());
  c.room_id = o.Get("room_id").ToString().Utf8Value();
  c.liveroomid = o.Get("liveroomid").ToString().Utf8Value();
  if (engine_) engine_->initEngine(appId, second, c);
  return env.Null();
}

Napi::Value YmsEngine::ReleaseEngine(const Napi::CallbackInfo& info) {
  if (!engine_) return info.Env().Null();
  // The engine removes every stream and preview; no wrapper may reach them later.
  dropChildren();
  engine_->releaseEngine();
  return info.Env().Null();
}

namespace {
std::shared_ptr<yms::IStreamVideoRender>* resolveRender(const Napi::Value& value) {
  if (!value.IsObject()) return nullptr;
  Napi::Object object = value.As<Napi::Object>();
  bool wrapped = false;
  if (StreamVideoRender* r = unwrapAs<StreamVideoRender>(value.Env(), object, kStreamVideoRenderClass, &wrapped)) {
    if (!r->holder())
      addonLogPrintf(__FILE__, __LINE__, kLogError, "changeVideoRender is Invalid parameter video_render_c null !");
    return r->holder();
  }
  if (wrapped) return nullptr;
  bool present = false;
  uint64_t address = registeredNumber(object, "pSharedPtrContainer", HandleKind::kVideoRenderHolder, &present);
  if (!present) addonLogPrintf(__FILE__, __LINE__, kLogError, "pSharedPtrContainer is null !");
  return toPointer<std::shared_ptr<yms::IStreamVideoRender>>(address);
}

std::shared_ptr<yms::IStreamAVSource>* resolveBinding(const Napi::Value& value) {
  if (!value.IsObject()) return nullptr;
  return resolveStreamAVSource(value.As<Napi::Object>());
}
}  // namespace

Napi::Value YmsEngine::CreatePreview(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "createPreview ");
  if (info.Length() < 2) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "startPreview Wrong number of arguments %d",
                   static_cast<int>(info.Length()));
    throw Napi::TypeError::New(env, "Wrong number of arguments");
  }
  std::shared_ptr<yms::IStreamAVSource>* source = resolveBinding(info[0]);
  std::shared_ptr<yms::IStreamVideoRender>* render = resolveRender(info[1]);
  if (!source || !render) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "startPreview invalid parameter source %s, render %s",
                   addressText(source).c_str(), addressText(render).c_str());
    throw Napi::TypeError::New(env, "startPreview invalid parameter source or render");
  }
  if (!engine_) return env.Null();
  if (constructorReference(kYmsEnginePreviewClass).IsEmpty()) return newInstance(env, kYmsEnginePreviewClass, {});
  yms::IYmsEnginePreview* preview = engine_->createPreview(*source, *render, true, 0);
  Napi::Object object = wrapChild(env, kYmsEnginePreviewClass, preview, HandleKind::kPreview);
  if (YmsEnginePreview* w = unwrapAs<YmsEnginePreview>(env, object, kYmsEnginePreviewClass)) adopt(w, preview);
  return object;
}

Napi::Value YmsEngine::ReleasePreview(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "stopPreview Wrong number of arguments %d", 0);
    throw Napi::TypeError::New(env, "stopPreview Wrong number of arguments");
  }
  yms::IYmsEnginePreview* preview = nullptr;
  if (info[0].IsObject()) {
    Napi::Object object = info[0].As<Napi::Object>();
    bool wrapped = false;
    if (YmsEnginePreview* w = unwrapAs<YmsEnginePreview>(env, object, kYmsEnginePreviewClass, &wrapped)) {
      if (w->owner == this) preview = w->take();
    } else if (!wrapped) {
      uint64_t address = registeredNumber(object, "id", HandleKind::kPreview);
      if (address && madeHandle(address)) {
        preview = toPointer<yms::IYmsEnginePreview>(address);
        object.Set("id", Napi::Number::New(env, 0));
      }
    }
  }
  if (!preview) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "stopPreview Wrong arguments %d", 0);
    throw Napi::TypeError::New(env, "stopPreview Wrong arguments");
  }
  forgetHandle(preview);
  if (engine_) engine_->stopPreview(preview, [](int) {});
  return env.Null();
}

Napi::Value YmsEngine::CreatePullStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "createPullStream ");
  std::string name = argOrUndefined(info, 0).ToString().Utf8Value();
  Napi::Object o = argOrUndefined(info, 1).ToObject();
  yms::PlayStreamOptions options;
  readPlayStreamOptions(o, options);
  if (o.Has("media_info_reliable") && o.Get("media_info_reliable").ToBoolean().Value())
    options.media_info_reliable = true;
  if (!engine_) return env.Null();
  if (constructorReference(kYmsEngineInputStreamClass).IsEmpty())
    return newInstance(env, kYmsEngineInputStreamClass, {});
  yms::IYmsEngineInputStream* stream = engine_->pullStream(name, options);
  Napi::Object object = wrapChild(env, kYmsEngineInputStreamClass, stream, HandleKind::kInputStream);
  if (auto* w = unwrapAs<YmsEngineInputStream>(env, object, kYmsEngineInputStreamClass)) adopt(w, stream);
  return object;
}

Napi::Value YmsEngine::CreatePushStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::string name = argOrUndefined(info, 0).ToString().Utf8Value();
  Napi::Object o = argOrUndefined(info, 1).ToObject();
  yms::PushStreamOptions options = defaultPushStreamOptions();
  readPushStreamOptions(o, options);
  if (!engine_) return env.Null();
  if (constructorReference(kYmsEngineOutputStreamClass).IsEmpty())
    return newInstance(env, kYmsEngineOutputStreamClass, {});
  yms::IYmsEngineOutputStream* stream = engine_->pushStream(name, options);
  Napi::Object object = wrapChild(env, kYmsEngineOutputStreamClass, stream, HandleKind::kOutputStream);
  if (auto* w = unwrapAs<YmsEngineOutputStream>(env, object, kYmsEngineOutputStreamClass)) adopt(w, stream);
  return object;
}

Napi::Value YmsEngine::CreateRecordStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::string name = argOrUndefined(info, 0).ToString().Utf8Value();
  Napi::Object o = argOrUndefined(info, 1).ToObject();
  yms::RecordStreamOptions options = defaultRecordStreamOptions();
  readRecordStreamOptions(o, options);
  if (!engine_) return env.Null();
  // No class wraps a record stream: JavaScript gets a plain object whose
  // "pPtrContainer" names it for releaseRecordStream.
  yms::IYmsEngineRecordStream* stream = engine_->recordStream(name, options);
  Napi::Object object = Napi::Object::New(env);
  if (stream) {
    registerHandle(stream, HandleKind::kRecordStream, false);
    handles_.insert(handleKey(stream));
  }
  object.Set("pPtrContainer", Napi::Number::New(env, handleNumber(stream)));
  return object;
}

namespace {
// The engine handle a release call names: a wrapper of class `id` made by
// `engine` (taken from it), or a plain object's `pPtrContainer` naming a live
// handle of `kind` that `engine` made.
template <class W>
uint64_t releasedHandle(YmsEngine* engine, const Napi::CallbackInfo& info, ClassId id, HandleKind kind) {
  if (!presentNotNull(info, 0) || !info[0].IsObject()) return 0;
  Napi::Object object = info[0].As<Napi::Object>();
  bool wrapped = false;
  if (W* w = unwrapAs<W>(info.Env(), object, id, &wrapped)) {
    if (w->owner != engine || !w->stream()) return 0;
    return handleKey(w->stream());
  }
  if (wrapped) return 0;
  uint64_t address = registeredNumber(object, "pPtrContainer", kind);
  return address && engine->madeHandle(address) ? address : 0;
}
}  // namespace

Napi::Value YmsEngine::ReleasePullStream(const Napi::CallbackInfo& info) {
  uint64_t address = releasedHandle<YmsEngineInputStream>(this, info, kYmsEngineInputStreamClass,
                                                           HandleKind::kInputStream);
  if (!address) return info.Env().Null();
  auto* stream = toPointer<yms::IYmsEngineInputStream>(address);
  forgetHandle(stream);
  if (engine_) engine_->releasePullStream(stream, [](int) {});
  info[0].As<Napi::Object>().Set("pPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::ReleasePushStream(const Napi::CallbackInfo& info) {
  uint64_t address = releasedHandle<YmsEngineOutputStream>(this, info, kYmsEngineOutputStreamClass,
                                                            HandleKind::kOutputStream);
  if (!address) return info.Env().Null();
  auto* stream = toPointer<yms::IYmsEngineOutputStream>(address);
  forgetHandle(stream);
  if (engine_) engine_->releasePushStream(stream, [](int) {});
  info[0].As<Napi::Object>().Set("pPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::ReleaseRecordStream(const Napi::CallbackInfo& info) {
  if (!presentNotNull(info, 0) || !info[0].IsObject()) return info.Env().Null();
  Napi::Object object = info[0].As<Napi::Object>();
  uint64_t address = registeredNumber(object, "pPtrContainer", HandleKind::kRecordStream);
  if (!address || !madeHandle(address)) return info.Env().Null();
  auto* stream = toPointer<yms::IYmsEngineRecordStream>(address);
  forgetHandle(stream);
  if (engine_) engine_->releaseRecordStream(stream, [](int) {});
  object.Set("pPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::GetId(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), engineId()); }

Napi::Value YmsEngine::GetNtpOffset(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), engine_ ? static_cast<double>(engine_->getNtpOffset()) : -1.0);
}

namespace {
Napi::Value wrapBinding(Napi::Env env, std::shared_ptr<yms::IStreamAVSource> binding) {
  auto* holder = new std::shared_ptr<yms::IStreamAVSource>(std::move(binding));
  registerHandle(holder, HandleKind::kStreamAVSourceHolder, true);
  try {
    return newInstance(env, kStreamAVSourceClass, {Napi::Number::New(env, handleNumber(holder))});
  } catch (...) {
    if (claimHandle(handleKey(holder), HandleKind::kStreamAVSourceHolder)) {
      unregisterHandle(holder);
      delete holder;
    }
    throw;
  }
}
}  // namespace

Napi::Value YmsEngine::CreateStreamAVSource(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::shared_ptr<yms::IYmsVideoSource> video;
  std::shared_ptr<yms::IYmsAudioSource> audio;
  if (presentNotNull(info, 0)) {
    bool rightName = false, resolved = false;
    video = lookupVideoSource(info[0], &rightName, &resolved);
    if (!rightName) {
      addonLogPrintf(__FILE__, __LINE__, kLogError, "YmsVideoSource is Invalid parameter!");
      throw Napi::TypeError::New(env, "YmsVideoSource is Invalid parameter!");
    }
    if (!resolved)
      addonLogPrintf(__FILE__, __LINE__, kLogError, "YmsVideoSource is Invalid parameter video_source_c null !");
  }
  if (info.Length() > 0) {
    Napi::Value second = argOrUndefined(info, 1);
    if (!second.IsNull()) {
      if (!second.IsObject()) throw Napi::TypeError::New(env, "YmsAudioSource is Invalid parameter!");
      bool resolved = false;
      audio = lookupAudioSource(second, &resolved);
      if (!resolved) throw Napi::TypeError::New(env, "YmsAudioSource is Invalid parameter!");
    }
  }
  if (constructorReference(kStreamAVSourceClass).IsEmpty()) return newInstance(env, kStreamAVSourceClass, {});
  return wrapBinding(env, yms::IYmsEngine::createStreamAVSource(video, audio));
}

Napi::Value YmsEngine::CreateStreamAVSourceInputStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "createStreamAVSourceInputStream ");
  yms::IYmsEngineInputStream* stream = nullptr;
  if (presentNotNull(info, 0) && info[0].IsObject()) {
    Napi::Object object = info[0].As<Napi::Object>();
    bool wrapped = false;
    if (auto* w = unwrapAs<YmsEngineInputStream>(env, object, kYmsEngineInputStreamClass, &wrapped))
      stream = w->stream();
    else if (!wrapped)
      stream = toPointer<yms::IYmsEngineInputStream>(registeredNumber(object, "pPtrContainer", HandleKind::kInputStream));
  }
  if (!stream) {
    addonLogPrintf(__FILE__, __LINE__, kLogWarning, "createStreamAVSourceInputStream info empty !");
    throw Napi::TypeError::New(env, "createStreamAVSourceInputStream have Invalid parameter!");
  }
  if (constructorReference(kStreamAVSourceClass).IsEmpty()) return newInstance(env, kStreamAVSourceClass, {});
  return wrapBinding(env, yms::IYmsEngine::createStreamAVSource(stream));
}

Napi::Value YmsEngine::CreateStreamAVSourceOutputStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  yms::IYmsEngineOutputStream* stream = nullptr;
  if (presentNotNull(info, 0) && info[0].IsObject()) {
    Napi::Object object = info[0].As<Napi::Object>();
    bool wrapped = false;
    if (auto* w = unwrapAs<YmsEngineOutputStream>(env, object, kYmsEngineOutputStreamClass, &wrapped))
      stream = w->stream();
    else if (!wrapped)
      stream =
          toPointer<yms::IYmsEngineOutputStream>(registeredNumber(object, "pPtrContainer", HandleKind::kOutputStream));
  }
  if (!stream) {
    addonLogPrintf(__FILE__, __LINE__, kLogWarning, "createStreamAVSourceOutputStream info empty !");
    throw Napi::TypeError::New(env, "createStreamAVSourceOutputStream have Invalid parameter!");
  }
  if (constructorReference(kStreamAVSourceClass).IsEmpty()) return newInstance(env, kStreamAVSourceClass, {});
  return wrapBinding(env, yms::IYmsEngine::createStreamAVSource(stream));
}

Napi::Value YmsEngine::ReleaseStreamAVSource(const Napi::CallbackInfo& info) {
  if (!presentNotNull(info, 0)) throw Napi::TypeError::New(info.Env(), "releaseStreamAVSource have Invalid parameter!");
  info[0].ToObject().Set("pSharedPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::CreateStreamAVRender(const Napi::CallbackInfo& info) {
  if (info.Length() >= 1) return newInstance(info.Env(), kStreamVideoRenderClass, {info[0]});
  return newInstance(info.Env(), kStreamVideoRenderClass, {});
}

// ---- engine events ----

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

// ---- YmsEnginePreview ----

void YmsEnginePreview::Init(Napi::Env env, Napi::Object exports) {
  using P = YmsEnginePreview;
  Napi::Function ctor = DefineClass(env, "YmsEnginePreview",
                                    {
                                        InstanceMethod("start", &P::Start),
                                        InstanceMethod("stop", &P::Stop),
                                        InstanceMethod("getId", &P::GetId),
                                        InstanceAccessor("id", &P::GetIdValue, &P::SetId),
                                        InstanceAccessor("type", &P::GetType, &P::SetType),
                                    });
  constructorReference(kYmsEnginePreviewClass) = Napi::Persistent(ctor);
  exports.Set("YmsEnginePreview", ctor);
}

YmsEnginePreview::YmsEnginePreview(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsEnginePreview>("YmsEnginePreview", *this, info) {
  preview_ = toPointer<yms::IYmsEnginePreview>(claimConstructorHandle(info, HandleKind::kPreview, "YmsEnginePreview"));
  registerWrapper(this, kYmsEnginePreviewClass);
}

YmsEnginePreview::~YmsEnginePreview() {
  unregisterWrapper(this);
  if (owner) owner->disown(this);
}

void YmsEnginePreview::engineGone() { preview_ = nullptr; }

yms::IYmsEnginePreview* YmsEnginePreview::take() {
  yms::IYmsEnginePreview* p = preview_;
  preview_ = nullptr;
  return p;
}

Napi::Value YmsEnginePreview::Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), preview_ && preview_->startPreview());
}
Napi::Value YmsEnginePreview::Stop(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), preview_ && preview_->stopPreview());
}
Napi::Value YmsEnginePreview::GetId(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), addressText(preview_));
}
Napi::Value YmsEnginePreview::GetIdValue(const Napi::CallbackInfo& info) { return GetId(info); }
void YmsEnginePreview::SetId(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() == 0) preview_ = nullptr;
}
Napi::Value YmsEnginePreview::GetType(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), type_); }
void YmsEnginePreview::SetType(const Napi::CallbackInfo&, const Napi::Value& value) {
  type_ = value.ToString().Utf8Value();
}

// ---- YmsEngineInputStream ----

void YmsEngineInputStream::Init(Napi::Env env, Napi::Object exports) {
  using S = YmsEngineInputStream;
  Napi::Function ctor = DefineClass(env, "YmsEngineInputStream",
                                    {
                                        InstanceMethod("start", &S::Start),
                                        InstanceMethod("stop", &S::Stop),
                                        InstanceMethod("updateOptions", &S::UpdateOptions),
                                        InstanceAccessor("pPtrContainer", &S::GetPtr, &S::SetPtr),
                                    });
  constructorReference(kYmsEngineInputStreamClass) = Napi::Persistent(ctor);
  exports.Set("YmsEngineInputStream", ctor);
}

YmsEngineInputStream::YmsEngineInputStream(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsEngineInputStream>("YmsEngineInputStream", *this, info) {
  stream_ = toPointer<yms::IYmsEngineInputStream>(
      claimConstructorHandle(info, HandleKind::kInputStream, "YmsEngineInputStream"));
  registerWrapper(this, kYmsEngineInputStreamClass);
}

YmsEngineInputStream::~YmsEngineInputStream() {
  unregisterWrapper(this);
  if (owner) owner->disown(this);
}

void YmsEngineInputStream::engineGone() { stream_ = nullptr; }

void YmsEngineInputStream::clear() {
  if (!stream_) return;
  requestStop();
  stream_ = nullptr;
}

Napi::Value YmsEngineInputStream::Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->start());
}
Napi::Value YmsEngineInputStream::Stop(const Napi::CallbackInfo& info) {
  if (stream_) stream_->stop();
  return Napi::Boolean::New(info.Env(), stream_ != nullptr);
}
Napi::Value YmsEngineInputStream::UpdateOptions(const Napi::CallbackInfo& info) {
  Napi::Object o = argOrUndefined(info, 0).ToObject();
  yms::PlayStreamOptions options;
  readPlayStreamOptions(o, options);
  if (o.Has("media_info_reliable") && o.Get("media_info_reliable").ToBoolean().Value())
    options.media_info_reliable = true;
  if (stream_) stream_->updateOptions(options);
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::GetPtr(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), handleNumber(stream_));
}
void YmsEngineInputStream::SetPtr(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() == 0) clear();
}

// ---- YmsEngineOutputStream ----

void YmsEngineOutputStream::Init(Napi::Env env, Napi::Object exports) {
  using S = YmsEngineOutputStream;
  Napi::Function ctor = DefineClass(env, "YmsEngineOutputStream",
                                    {
                                        InstanceMethod("changeAudioSource", &S::ChangeAudioSource),
                                        InstanceMethod("HighQuality", &S::HighQuality),
                                        InstanceMethod("start", &S::Start),
                                        InstanceMethod("connect", &S::Connect),
                                        InstanceMethod("stop", &S::Stop),
                                        InstanceMethod("mixAudio", &S::MixAudio),
                                        InstanceAccessor("pPtrContainer", &S::GetPtr, &S::SetPtr),
                                    });
  constructorReference(kYmsEngineOutputStreamClass) = Napi::Persistent(ctor);
  exports.Set("YmsEngineOutputStream", ctor);
}

YmsEngineOutputStream::YmsEngineOutputStream(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<YmsEngineOutputStream>(info) {
  stream_ = toPointer<yms::IYmsEngineOutputStream>(
      claimConstructorHandle(info, HandleKind::kOutputStream, "YmsEngineOutputStream"));
  registerWrapper(this, kYmsEngineOutputStreamClass);
}

YmsEngineOutputStream::~YmsEngineOutputStream() {
  unregisterWrapper(this);
  if (owner) owner->disown(this);
}

void YmsEngineOutputStream::engineGone() { stream_ = nullptr; }
void YmsEngineOutputStream::clear() { stream_ = nullptr; }

Napi::Value YmsEngineOutputStream::ChangeAudioSource(const Napi::CallbackInfo& info) {
  bool resolved = false;
  std::shared_ptr<yms::IYmsAudioSource> source = lookupAudioSource(argOrUndefined(info, 0), &resolved);
  if (!stream_ || !resolved) return Napi::Boolean::New(info.Env(), false);
  return Napi::Boolean::New(info.Env(), stream_->changeAudioSource(source));
}
Napi::Value YmsEngineOutputStream::HighQuality(const Napi::CallbackInfo& info) {
  bool on = argOrUndefined(info, 0).ToBoolean().Value();
  if (stream_) stream_->HighQuality(on);
  return info.Env().Null();
}
Napi::Value YmsEngineOutputStream::Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->start());
}
Napi::Value YmsEngineOutputStream::Connect(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->connect());
}
Napi::Value YmsEngineOutputStream::Stop(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->stop());
}

namespace {
// The audio of an AV-source binding as the audio source the push stream
// mixes: consumers it is given are handed to the binding.
class BindingAudioSource : public yms::IYmsAudioSource {
 public:
  explicit BindingAudioSource(std::shared_ptr<yms::IStreamAVSource> binding) : binding_(std::move(binding)) {}
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  bool EnableAGC(bool) override { return false; }
  bool EnableAEC(bool) override { return false; }
  bool EnableNS(bool) override { return false; }
  // The binding interface's type information stays inside the engine library,
  // so these calls are left out of the sanitizer's dynamic type check.
  __attribute__((no_sanitize("vptr"))) void addAudioConsumer(yms_core::AudioConsumer* consumer) override {
    binding_->addAudioConsumer(consumer);
  }
  __attribute__((no_sanitize("vptr"))) void rmoveAudioConsumer(yms_core::AudioConsumer* consumer) override {
    binding_->removeAudioConsumer(consumer);
  }

 private:
  std::shared_ptr<yms::IStreamAVSource> binding_;
};
}  // namespace

// One method for both directions: with a source (a StreamAVSource binding or
// a YmsAudioSource) it mixes that audio into the push; without one (or with
// null or undefined) it ends the mixing.
Napi::Value YmsEngineOutputStream::MixAudio(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!presentNotNull(info, 0)) {
    if (stream_) stream_->demixAudio();
    return env.Null();
  }
  if (!stream_) return env.Null();
  std::shared_ptr<yms::IYmsAudioSource> audio;
  if (info[0].IsObject()) {
    Napi::Object object = info[0].As<Napi::Object>();
    if (object.Has("name") && object.Get("name").ToString().Utf8Value() == "YmsAudioSource") {
      bool resolved = false;
      audio = lookupAudioSource(object, &resolved);
    } else if (std::shared_ptr<yms::IStreamAVSource>* holder = resolveBinding(object)) {
      if (*holder) audio = std::make_shared<BindingAudioSource>(*holder);
    }
  }
  if (!audio) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "mixAudio hasInvalid parameter null !");
    throw Napi::TypeError::New(env, "mixAudio has Invalid parameter!");
  }
  stream_->mixAudio(audio);
  return env.Null();
}

Napi::Value YmsEngineOutputStream::GetPtr(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), handleNumber(stream_));
}
void YmsEngineOutputStream::SetPtr(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() == 0) clear();
}

// ---- StreamAVSource ----

void StreamAVSource::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function ctor = DefineClass(
      env, "StreamAVSource",
      {InstanceAccessor("pSharedPtrContainer", &StreamAVSource::GetHolder, &StreamAVSource::SetHolder)});
  constructorReference(kStreamAVSourceClass) = Napi::Persistent(ctor);
  exports.Set("StreamAVSource", ctor);
}

StreamAVSource::StreamAVSource(const Napi::CallbackInfo& info) : Napi::ObjectWrap<StreamAVSource>(info) {
  holder_ = toPointer<std::shared_ptr<yms::IStreamAVSource>>(
      claimConstructorHandle(info, HandleKind::kStreamAVSourceHolder, "StreamAVSource"));
  registerWrapper(this, kStreamAVSourceClass);
}

StreamAVSource::~StreamAVSource() {
  unregisterWrapper(this);
  release();
}

void StreamAVSource::release() {
  if (!holder_) return;
  unregisterHandle(holder_);
  delete holder_;
  holder_ = nullptr;
}

Napi::Value StreamAVSource::GetHolder(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), handleNumber(holder_));
}
void StreamAVSource::SetHolder(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() == 0) release();
}

// ---- StreamVideoRender ----

void StreamVideoRender::Init(Napi::Env env, Napi::Object exports) {
  using R = StreamVideoRender;
  Napi::Function ctor = DefineClass(env, "StreamVideoRender",
                                    {
                                        InstanceAccessor("pSharedPtrContainer", &R::GetHolder, &R::SetHolder),
                                        InstanceAccessor("type", &R::GetType, &R::SetType),
                                    });
  constructorReference(kStreamVideoRenderClass) = Napi::Persistent(ctor);
  exports.Set("StreamVideoRender", ctor);
}

StreamVideoRender::StreamVideoRender(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<StreamVideoRender>("StreamVideoRender", *this, info) {
  std::shared_ptr<yms::IStreamVideoRender> render;
  bool windowForm = false;
  Napi::Object o;
  if (info.Length() >= 1) {
    o = info[0].ToObject();
    windowForm = o.Has("use_d3d") && o.Get("use_d3d").ToNumber().Int64Value() == 1;
  }
  if (windowForm) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "Use D3D");
    auto read32 = [&](const char* key) { return o.Has(key) ? o.Get(key).ToNumber().Int32Value() : 0; };
    int64_t handle = o.Has("handle") ? o.Get("handle").ToNumber().Int64Value() : 0;
    int x = read32("crop_x"), y = read32("crop_y"), w = read32("crop_w"), h = read32("crop_h");
    if (handle > 0) canvas_ = toPointer<void>(static_cast<uint64_t>(handle));
    addonLogPrintf(__FILE__, __LINE__, kLogInfo,
                   "Canvas = %p,_canvas_type = %s,crop_x = %d,crop_y = %d,crop_w = %d,crop_h = %d", canvas_,
                   type_.c_str(), x, y, w, h);
    render = yms::IYmsEngine::createStreamAVRender(canvas_, x, y, w, h);
  } else {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "Dont Use D3D");
    std::shared_ptr<std::atomic<uint64_t>> frames = frames_;
    render = yms::IYmsEngine::createStreamAVRender(
        [frames](const uint8_t**, int*, std::string, int, int, int*, std::string) { ++*frames; });
  }
  holder_ = new std::shared_ptr<yms::IStreamVideoRender>(std::move(render));
  registerHandle(holder_, HandleKind::kVideoRenderHolder, false);
  registerWrapper(this, kStreamVideoRenderClass);
}

StreamVideoRender::~StreamVideoRender() {
  unregisterWrapper(this);
  unregisterHandle(holder_);
  delete holder_;
  holder_ = nullptr;
}

Napi::Value StreamVideoRender::GetHolder(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), handleNumber(holder_));
}
void StreamVideoRender::SetHolder(const Napi::CallbackInfo&, const Napi::Value&) {}
Napi::Value StreamVideoRender::GetType(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), type_); }
void StreamVideoRender::SetType(const Napi::CallbackInfo&, const Napi::Value& value) {
  type_ = value.ToString().Utf8Value();
}

void registerEngineHandleClasses(Napi::Env env, Napi::Object exports) {
  StreamAVSource::Init(env, exports);
  StreamVideoRender::Init(env, exports);
  YmsEnginePreview::Init(env, exports);
  YmsEngineOutputStream::Init(env, exports);
  YmsEngineInputStream::Init(env, exports);
}

}  // namespace node_yms

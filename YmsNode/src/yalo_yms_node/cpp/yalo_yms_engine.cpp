/*
 * Exposes the streaming engine to JavaScript: a YmsEngine wrapper owns one native engine, and the
 * preview, stream, binding and render wrappers hold pointers that travel through JavaScript as
 * numbers checked against a handle registry. A create call asks the engine for an object,
 * registers its address, builds the wrapper from that number and adopts it, so that the engine's
 * end can null the child's pointer first. Engine events are frozen into records on the raising
 * thread and queued to the wrapper's loop, where they become calls of named JavaScript methods.
 * Media and video frames take a similar road through sinks, which hold a bare pointer to their
 * target and are killed before it goes. Releases keep one order: a handle is forgotten before the
 * native object behind it is let go.
 */
#include "yalo_yms_engine.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <set>

#include "addon_log.h"
#include "media_delivery.h"
#include "stream_options.h"
#include "system_helpers.h"
#include "wrapper_lookup.h"
#include "yalo_yms_avsource.h"
#include "yalo_yrtc_sdk.h"
#include "platform_os/offscreen_window.h"

namespace node_yms {

namespace {
// The live YmsEngine wrappers; an object that wraps anything else is no engine.
std::mutex& liveLock() {
  // Allocated once and left in place for the life of the process, so a wrapper finalised during
  // exit can still take the lock; a plain static object might have been destroyed by then.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Bare pointers, owning nothing. The set is read and changed under liveLock() in the constructor,
// the destructor and fromObject, and like the mutex it is left undestroyed at exit.
std::set<YmsEngine*>& liveEngines() {
  static auto* engines = new std::set<YmsEngine*>;
  return *engines;
}

// The integer form is what handles_ stores and what JavaScript numbers are compared with, so
// handles of different pointer types fit in one set.
uint64_t handleKey(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Lets the converters below treat a missing argument as JavaScript would treat undefined, instead
// of each method testing the argument count.
Napi::Value argOrUndefined(const Napi::CallbackInfo& info, size_t i) {
  return i < info.Length() ? info[i] : info.Env().Undefined();
}

// A short argument list, null and undefined count as absent; 0, false and an empty text count as
// present.
bool presentNotNull(const Napi::CallbackInfo& info, size_t i) {
  return i < info.Length() && !info[i].IsNull() && !info[i].IsUndefined();
}

// The conversions of the stream methods: JavaScript's own, a Symbol throws.
bool flagArg(const Napi::CallbackInfo& info, size_t i) {
  // The engine's own boolean conversion turns a Symbol into true without a word, so the refusal
  // has to be made by hand here. The number and text conversions throw for a Symbol by themselves.
  Napi::Value v = argOrUndefined(info, i);
  if (v.IsSymbol()) throw Napi::TypeError::New(info.Env(), "Cannot convert a Symbol value to a boolean");
  return v.ToBoolean().Value();
}
// A missing argument gives NaN, which the integer readers turn into 0: seekTo() without an
// argument therefore asks for position 0.
Napi::Number numberArg(const Napi::CallbackInfo& info, size_t i) { return argOrUndefined(info, i).ToNumber(); }
// A missing argument gives the text "undefined", not an empty string, because the conversion
// follows JavaScript.
std::string textArg(const Napi::CallbackInfo& info, size_t i) { return argOrUndefined(info, i).ToString().Utf8Value(); }
}  // namespace

// The address in decimal, for example 0x1000 as "4096", and "0" for null. Being text, it keeps
// each digit even above 2^53, where a JavaScript number would round. Events and getId() use the
// same form, so scripts can match one with the other.
std::string addressText(const void* address) {
  return std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
}

// ---- YmsEngine ----

void YmsEngine::Init(Napi::Env env, Napi::Object exports) {
  using E = YmsEngine;
  // Bindings, renders and window helpers are static methods, so scripts reach them on the
  // constructor without having made an engine. The ymsEngine accessor doubles as the way to
  // destroy the engine, by assigning 0.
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
          StaticMethod("createChildWindow", &E::CreateChildWindow),
          StaticMethod("checkD3DWindowExisted", &E::CheckD3DWindowExisted),
          StaticMethod("globalChangeWindowSize", &E::GlobalChangeWindowSize),
          InstanceAccessor("ymsEngine", &E::GetYmsEngine, &E::SetYmsEngine),
      });
  // Kept persistent so the constructor survives garbage collection and can be found by class id.
  // The create methods test such references with IsEmpty before they make a native object.
  constructorReference(kYmsEngineClass) = Napi::Persistent(ctor);
  exports.Set("YmsEngine", ctor);
}

// Lists the wrapper as live and then creates the engine with this object as its event sink. The
// object therefore has to outlast the engine, which is why the destructor and destroyEngine() end
// the engine before they drop the pointer.
YmsEngine::YmsEngine(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsEngine>("YmsEngine", *this, info), eventSource_(info.Env()) {
  {
    // The inner block keeps the lock to the insertion alone, so the native engine is not created
    // while it is held.
    std::lock_guard<std::mutex> lock(liveLock());
    liveEngines().insert(this);
  }
  engine_ = yms::createYmsEngine(this);
  // Marked active just when there is an engine to raise events. If creation gave null, the wrapper
  // still exists and its methods take their paths for a missing engine.
  eventSource_.set(engine_ != nullptr);
}

YmsEngine::~YmsEngine() {
  {
    // Unlisted first, so that fromObject() can no longer hand out a wrapper that is being taken
    // apart.
    std::lock_guard<std::mutex> lock(liveLock());
    liveEngines().erase(this);
  }
  // What could still call into this object is cut off while it is whole: the media sinks carry a
  // bare pointer to it. The children then lose their native pointers, since the objects behind
  // them go with the engine that is destroyed last.
  stopEvents();
  killSinks();
  dropChildren();
  // The engine calls this sink until destroyYmsEngine returns.
  if (engine_) yms::destroyYmsEngine(engine_);
  engine_ = nullptr;
}

// Finds the wrapper behind a JavaScript object, or null. napi_unwrap succeeds for an object
// wrapped by any class, so the pointer it yields proves nothing yet; it is compared with the live
// wrappers and not dereferenced unless it matches.
YmsEngine* YmsEngine::fromObject(napi_env env, napi_value object) {
  void* native = nullptr;
  if (napi_unwrap(env, object, &native) != napi_ok || !native) return nullptr;
  std::lock_guard<std::mutex> lock(liveLock());
  // Each known engine is cast to void* for the comparison. Casting the unwrapped pointer to
  // YmsEngine instead would presume the very thing being tested.
  for (YmsEngine* e : liveEngines())
    if (static_cast<void*>(e) == native) return e;
  return nullptr;
}

// Links both ways: through owner the child's destructor can report its end, and through children_
// the engine can reach the child when it goes first. Both links have to be set and cleared
// together.
void YmsEngine::adopt(EngineChild* child, const void* handle) {
  child->owner = this;
  children_.insert(child);
  (void)handle;
}

// Called from the children's destructors, so that dropChildren() does not touch a deleted wrapper.
// The native object is not released here: its entry in handles_ stays until a release call or
// dropChildren().
void YmsEngine::disown(EngineChild* child) {
  children_.erase(child);
  child->owner = nullptr;
}

// Has to run before the engine releases the object. Afterwards the same address may be given to a
// new object, and removing the entry then would strike the newcomer. Once it has run, a second
// release naming the old number finds nothing.
void YmsEngine::forgetHandle(const void* handle) {
  handles_.erase(handleKey(handle));
  unregisterHandle(handle);
}

// Detaches the wrappers from native objects that are about to go. It makes no call on those
// objects, so it can run before releaseEngine() as well as before the engine's destruction.
void YmsEngine::dropChildren() {
  std::set<EngineChild*> children;
  // The set is moved out first, so a disown() reached during the loop would change the emptied
  // member and not the set being walked.
  children.swap(children_);
  for (EngineChild* c : children) {
    // Cleared before engineGone(), so the child's later destructor has no engine to report to,
    // even if this wrapper is gone by then.
    c->owner = nullptr;
    c->engineGone();
  }
  // Walked apart from the children because handles_ also holds objects without a living wrapper:
  // record streams, which have none by design, and streams whose wrapper was collected earlier.
  for (uint64_t h : handles_) unregisterHandle(toPointer<void>(h));
  handles_.clear();
}

// kill() comes before the references are dropped. The callbacks inside the stream options share
// ownership of the sink, so clearing the list alone would leave a working sink that still points
// at this object.
void YmsEngine::killSinks() {
  for (auto& sink : sinks_) sink->kill();
  sinks_.clear();
}

// Expects a non-null engine_, which SetYmsEngine() tests beforehand. Unlike releaseEngine(), it
// ends the native engine object itself, and there is no way back: nothing here creates another one
// for this wrapper.
void YmsEngine::destroyEngine() {
  dropChildren();
  killSinks();
  yms::destroyYmsEngine(engine_);
  engine_ = nullptr;
  // The engine raised its last event before it went; those queued are still delivered.
  eventSource_.set(false);
  // Emptied after the engine is destroyed, since events raised until then still look up stream
  // names. The table is cleared and not replaced, because completion callbacks made by
  // forgetNameWhenDone() may share it.
  names_->clear();
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "resetIYmsEngine!");
}

// Reads "0" once the engine has been destroyed.
std::string YmsEngine::engineId() const { return addressText(engine_); }

Napi::Value YmsEngine::GetYmsEngine(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), engineId());
}

void YmsEngine::SetYmsEngine(const Napi::CallbackInfo&, const Napi::Value& value) {
  // Whatever converts to 0 asks for destruction: 0, null, false, an empty text, and also undefined
  // or a text that is no number, since NaN reads as 0. Other values are ignored, so a script
  // cannot put a pointer in.
  if (value.ToNumber().Int64Value() != 0) return;
  // Makes a second assignment of 0 do nothing.
  if (!engine_) return;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "resetEmgine do!");
  destroyEngine();
}

// Turns a native object into its JavaScript wrapper. A null handle is not registered, but an
// object is still made for it, so the caller always gets a wrapper to return unless the
// constructor throws.
Napi::Object YmsEngine::wrapChild(Napi::Env env, int id, const void* handle, HandleKind kind) {
  if (handle) {
    // Registered before the constructor runs, because the constructor receives nothing but the
    // number and claims the pointer from the registry under the same kind. handles_ records in
    // addition that this engine made it, which madeHandle() later checks.
    registerHandle(handle, kind, true);
    handles_.insert(handleKey(handle));
  }
  Napi::Object object = newInstance(env, static_cast<ClassId>(id), {Napi::Number::New(env, handleNumber(handle))});
  return object;
}

// Takes an app id, a second text and an options object. The options fill a fresh configuration,
// the log folder is prepared, and the engine is started last, so a conversion that throws leaves
// the engine uninitialised.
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
    // A key that is absent leaves the field at the configuration's own default; a key that is
    // present but undefined is converted and gives the text "undefined".
    if (o.Has(key)) field = o.Get(key).ToString().Utf8Value();
  };
  auto int32 = [&](const char* key, auto& field) {
    // Reads 64 bits and then narrows to the type of the field at hand, which is why the lambda is
    // generic. In a 32-bit field a value of 4294967297 would arrive as 1.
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
  // Converted before the folder test below, so that the test, the creation and the engine work
  // with one and the same spelling of the path.
  c.log_path = utf8ToAnsi(c.log_path);
  struct stat st;
  // An empty path skips the step. mkdir creates just the last component, so its parent has to
  // exist already, and mode 0700 keeps the folder to its owner.
  if (!c.log_path.empty() && stat(c.log_path.c_str(), &st) != 0) {
    mkdir(c.log_path.c_str(), 0700);
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "mkdir %s", c.log_path.c_str());
  }
  c.gpu0 = firstGraphicsAdapter();
  // Read last and without a presence test, as the callers expect.
  c.uid = static_cast<uint64_t>(o.Get("uid").ToNumber().Int64Value());
  // With no presence test, a missing room_id or liveroomid becomes the text "undefined", and a
  // missing uid above becomes 0, as NaN reads as 0. The uid passes through a JavaScript number,
  // which is exact up to 2^53.
  c.room_id = o.Get("room_id").ToString().Utf8Value();
  c.liveroomid = o.Get("liveroomid").ToString().Utf8Value();
  // Without an engine the options have still been read, so a wrong argument throws either way; a
  // right one then simply returns null.
  if (engine_) engine_->initEngine(appId, second, c);
  return env.Null();
}

Napi::Value YmsEngine::ReleaseEngine(const Napi::CallbackInfo& info) {
  if (!engine_) return info.Env().Null();
  // The engine removes every stream and preview; no wrapper may reach them later.
  dropChildren();
  // The engine object lives on after this: engine_, the sinks and the event source are left as
  // they are, so events such as onReleaseEngineFinished still have a way to JavaScript. Only the
  // ymsEngine accessor and the destructor destroy the object.
  engine_->releaseEngine();
  return info.Env().Null();
}

namespace {
// Yields the address of the shared pointer's holder, not a share of the render. The holder belongs
// to its wrapper, so callers use it within the same call and do not store it.
std::shared_ptr<yms::IStreamVideoRender>* resolveRender(const Napi::Value& value) {
  if (!value.IsObject()) return nullptr;
  Napi::Object object = value.As<Napi::Object>();
  bool wrapped = false;
  if (StreamVideoRender* r = unwrapAs<StreamVideoRender>(value.Env(), object, kStreamVideoRenderClass, &wrapped)) {
    if (!r->holder())
      addonLogPrintf(__FILE__, __LINE__, kLogError, "changeVideoRender is Invalid parameter video_render_c null !");
    return r->holder();
  }
  // An object wrapped by another class, or no longer live, is refused here. Its properties are not
  // consulted as though it were a plain object.
  if (wrapped) return nullptr;
  bool present = false;
  // The path for plain objects that carry the number. The registry decides whether the number
  // names a live render holder, and the address becomes a pointer after that.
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
  // Both arguments are resolved before either is judged, so the log line below can show which of
  // the two was missing: that one prints as 0.
  std::shared_ptr<yms::IStreamAVSource>* source = resolveBinding(info[0]);
  std::shared_ptr<yms::IStreamVideoRender>* render = resolveRender(info[1]);
  if (!source || !render) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "startPreview invalid parameter source %s, render %s",
                   addressText(source).c_str(), addressText(render).c_str());
    throw Napi::TypeError::New(env, "startPreview invalid parameter source or render");
  }
  // Placed after the argument checks: a wrong call throws even when the engine is gone, while a
  // right one returns null.
  if (!engine_) return env.Null();
  // Without a registered class no wrapper could hold the preview. newInstance is left to deal with
  // that before the engine is asked, so no native preview is made that nobody can release.
  if (constructorReference(kYmsEnginePreviewClass).IsEmpty()) return newInstance(env, kYmsEnginePreviewClass, {});
  yms::IYmsEnginePreview* preview = engine_->createPreview(*source, *render, true, 0);
  Napi::Object object = wrapChild(env, kYmsEnginePreviewClass, preview, HandleKind::kPreview);
  // Adoption makes dropChildren() reach this wrapper. Without it the wrapper would keep its
  // pointer after the engine had removed the preview.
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
      // A preview that belongs to another engine is not taken and ends in the error below. take()
      // empties the wrapper, so its later start() and stop() answer false.
      if (w->owner == this) preview = w->take();
    } else if (!wrapped) {
      // A plain object names its preview by "id". The number has to be a registered preview and
      // one this engine made; "id" is then set to 0, so releasing the same object again throws
      // instead of reaching the engine.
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
  // The handle is forgotten while the address still surely belongs to this preview; after
  // stopPreview() it may be reused.
  forgetHandle(preview);
  if (engine_) engine_->stopPreview(preview, [](int) {});
  return env.Null();
}

namespace {
// Delivers what a media sink holds to its target object, oldest first; a
// handler that throws is logged and the next item still arrives.
template <class T>
void deliverMedia(T& target, MediaSink& sink) {
  // take() hands over what has gathered so far in one go, so one queued delivery can serve several
  // items.
  std::deque<MediaItem> items = sink.take();
  napi_env env = target.Env();
  for (MediaItem& item : items) {
    try {
      // A scope for each item frees its JavaScript handles before the next one, so a long backlog
      // does not pile them up.
      Napi::HandleScope scope(env);
      if (item.audio) {
        // The bytes are copied into a buffer that JavaScript owns, because the item goes away when
        // this function returns. The copy is skipped for an empty item, whose data pointer may be
        // null.
        Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, item.data.size());
        if (!item.data.empty()) memcpy(buffer.Data(), item.data.data(), item.data.size());
        Napi::Uint8Array bytes = Napi::Uint8Array::New(env, item.data.size(), buffer, 0);
        target.callNamedMethod("onAudioFrame",
                               {bytes, Napi::Number::New(env, static_cast<double>(item.data.size())),
                                Napi::String::New(env, item.streamName), Napi::Number::New(env, item.first),
                                Napi::Number::New(env, item.second)});
      } else {
        // The side information goes out as UTF-8 text with an explicit length, so it needs no
        // closing zero. Here the stream name comes first, whereas onAudioFrame receives the bytes
        // first.
        target.callNamedMethod(
            "onMediaSideInfo",
            {Napi::String::New(env, item.streamName),
             Napi::String::New(env, reinterpret_cast<const char*>(item.data.data()), item.data.size()),
             Napi::Number::New(env, item.first)});
      }
    } catch (...) {
      addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error!");
    }
  }
}

// Puts the audio and side-information functions the options ask for
// ("audio_render", "media_info_reliable") into the pull options; they reach
// `target` through one sink, which `keep` hands to the target to kill when it goes.
template <class T, class Keep>
void installMediaFunctions(const Napi::Object& o, yms::PlayStreamOptions& options, T* target, Keep keep) {
  // The key has to be present and truthy: 1 and true switch the delivery on, 0 and null leave it
  // off. When neither key asks for media, the options stay untouched and no sink is made.
  const bool audio = o.Has("audio_render") && o.Get("audio_render").ToBoolean().Value();
  const bool side = o.Has("media_info_reliable") && o.Get("media_info_reliable").ToBoolean().Value();
  if (!audio && !side) return;
  // The sink is handed to its own wake function as an argument, so the function it stores does not
  // own it and no reference cycle arises. The target is captured as a bare pointer, which is why
  // it must kill the sink before it goes.
  auto sink = std::make_shared<MediaSink>(
      [target](std::shared_ptr<MediaSink> s) { target->dispatch([s](T& t) { deliverMedia(t, *s); }); },
      MediaSink::configuredLimit());
  if (audio)
    options.audio_render_callback = [sink](const uint8_t* data, int32_t length, std::string name, int32_t first,
                                           int32_t second) { sink->audio(data, length, name, first, second); };
  if (side)
    options.media_info_callback = [sink](std::string name, const uint8_t* data, int32_t length, int32_t value) {
      sink->sideInfo(name, data, length, value);
    };
  // From here the sink has two kinds of holders: the callbacks in the options, which feed it, and
  // the target, whose share exists so that kill() can be called.
  keep(std::move(sink));
}
}  // namespace

// The name and options are converted before the engine is tested, so wrong arguments throw even
// when no engine is left. A null stream from the engine still yields a wrapper.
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
  // Media asked for at creation is delivered to the engine object, because the stream's own
  // wrapper does not exist yet. Media asked for later, through updateOptions(), goes to the stream
  // wrapper instead.
  installMediaFunctions(o, options, this, [this](std::shared_ptr<MediaSink> sink) { addSink(std::move(sink)); });
  // The engine may raise events for the new stream before pullStream() has returned its pointer.
  // The pending name covers that span; endCreate() closes it whether or not a stream came back.
  names_->beginCreate(name);
  yms::IYmsEngineInputStream* stream = engine_->pullStream(name, options);
  names_->endCreate();
  // The name recorded is the one the stream itself reports, which need not equal the one asked
  // for. Events look it up by the stream's address.
  if (stream) names_->add(stream, stream->getStreamName());
  Napi::Object object = wrapChild(env, kYmsEngineInputStreamClass, stream, HandleKind::kInputStream);
  // unwrapAs confirms that the new object really is a live input stream wrapper before the engine
  // links itself to it. The link lets the engine null the pointer when it goes.
  if (auto* w = unwrapAs<YmsEngineInputStream>(env, object, kYmsEngineInputStreamClass)) adopt(w, stream);
  return object;
}

Napi::Value YmsEngine::CreatePushStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::string name = argOrUndefined(info, 0).ToString().Utf8Value();
  Napi::Object o = argOrUndefined(info, 1).ToObject();
  yms::PushStreamOptions options = defaultPushStreamOptions();
  // The options object is laid over the defaults, so keys a script leaves out keep their default
  // values.
  readPushStreamOptions(o, options);
  if (!engine_) return env.Null();
  if (constructorReference(kYmsEngineOutputStreamClass).IsEmpty())
    return newInstance(env, kYmsEngineOutputStreamClass, {});
  // Same order as for a pull stream: pending name, engine call, recorded name, then registration
  // and adoption. No media sink is involved in this direction.
  names_->beginCreate(name);
  yms::IYmsEngineOutputStream* stream = engine_->pushStream(name, options);
  names_->endCreate();
  if (stream) names_->add(stream, stream->getStreamName());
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
    // The last argument is false here and true in wrapChild(), where a wrapper's constructor
    // claims the number. No constructor claims this one; releaseRecordStream() finds it in the
    // registry.
    registerHandle(stream, HandleKind::kRecordStream, false);
    handles_.insert(handleKey(stream));
  }
  // Set even when the engine gave no stream; the number is then 0, which releaseRecordStream()
  // ignores.
  object.Set("pPtrContainer", Napi::Number::New(env, handleNumber(stream)));
  return object;
}

namespace {
// The engine handle a release call names: a wrapper of class `id` made by
// `engine` (taken from it), or a plain object's `pPtrContainer` naming a live
// handle of `kind` that `engine` made.
template <class W>
uint64_t releasedHandle(YmsEngine* engine, const Napi::CallbackInfo& info, ClassId id, HandleKind kind) {
  // Answers 0 for whatever cannot be released: a missing argument, a value that is no object, a
  // wrapper already cleared, or a handle of another engine. The callers turn 0 into a silent null.
  if (!presentNotNull(info, 0) || !info[0].IsObject()) return 0;
  Napi::Object object = info[0].As<Napi::Object>();
  bool wrapped = false;
  if (W* w = unwrapAs<W>(info.Env(), object, id, &wrapped)) {
    // After the engine has dropped its children the owner is null, so a wrapper left over from
    // then no longer matches.
    if (w->owner != engine || !w->stream()) return 0;
    // The wrapper keeps its pointer at this stage. It loses it when the caller sets pPtrContainer
    // to 0, which runs the wrapper's own accessor.
    return handleKey(w->stream());
  }
  if (wrapped) return 0;
  uint64_t address = registeredNumber(object, "pPtrContainer", kind);
  // Being registered is not enough for a bare number: the handle must also be among those this
  // engine made, or one engine could release a stream of another.
  return address && engine->madeHandle(address) ? address : 0;
}
}  // namespace

// The stream's name stays known until the engine reports the stream gone:
// events raised meanwhile still carry it.
std::function<void(int)> YmsEngine::forgetNameWhenDone(const void* stream) {
  // The callback shares the name table and does not capture this wrapper, so it may run after the
  // wrapper has gone.
  std::shared_ptr<StreamNames> names = names_;
  // The generation guards against a reused address. If the stream was recorded as generation 3 and
  // a new stream at the same address got 4, the late callback removes (stream, 3) and leaves the
  // newcomer's name alone.
  uint64_t generation = names->generationOf(stream);
  return [names, stream, generation](int) { names->remove(stream, generation); };
}

Napi::Value YmsEngine::ReleasePullStream(const Napi::CallbackInfo& info) {
  uint64_t address = releasedHandle<YmsEngineInputStream>(this, info, kYmsEngineInputStreamClass,
                                                           HandleKind::kInputStream);
  // A stream that is already released, or is not this engine's, is passed over in silence;
  // releasePreview() throws in that case.
  if (!address) return info.Env().Null();
  auto* stream = toPointer<yms::IYmsEngineInputStream>(address);
  // The number stops being valid at once, while the stream's name stays in the table until the
  // engine reports completion through the callback below.
  forgetHandle(stream);
  if (engine_) engine_->releasePullStream(stream, forgetNameWhenDone(stream));
  // On a wrapper this runs SetPtr() and so clear(), which kills the sinks, stops the loop and
  // nulls the pointer without calling the stream; that is why it may come after the release. On a
  // plain object it just overwrites the number, so a second release finds 0.
  info[0].As<Napi::Object>().Set("pPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::ReleasePushStream(const Napi::CallbackInfo& info) {
  uint64_t address = releasedHandle<YmsEngineOutputStream>(this, info, kYmsEngineOutputStreamClass,
                                                            HandleKind::kOutputStream);
  if (!address) return info.Env().Null();
  auto* stream = toPointer<yms::IYmsEngineOutputStream>(address);
  forgetHandle(stream);
  if (engine_) engine_->releasePushStream(stream, forgetNameWhenDone(stream));
  // For a wrapper this ends in clear(), which only nulls the pointer, as an output stream has no
  // sinks or loop of its own.
  info[0].As<Napi::Object>().Set("pPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::ReleaseRecordStream(const Napi::CallbackInfo& info) {
  if (!presentNotNull(info, 0) || !info[0].IsObject()) return info.Env().Null();
  Napi::Object object = info[0].As<Napi::Object>();
  uint64_t address = registeredNumber(object, "pPtrContainer", HandleKind::kRecordStream);
  // The number has to be a registered record stream and one made by this engine; 0 and foreign
  // handles return null without an error.
  if (!address || !madeHandle(address)) return info.Env().Null();
  auto* stream = toPointer<yms::IYmsEngineRecordStream>(address);
  forgetHandle(stream);
  if (engine_) engine_->releaseRecordStream(stream, [](int) {});
  object.Set("pPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::GetId(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), engineId()); }

Napi::Value YmsEngine::GetNtpOffset(const Napi::CallbackInfo& info) {
  // -1 stands for a missing engine.
  return Napi::Number::New(info.Env(), engine_ ? static_cast<double>(engine_->getNtpOffset()) : -1.0);
}

namespace {
Napi::Value wrapBinding(Napi::Env env, std::shared_ptr<yms::IStreamAVSource> binding) {
  // The shared pointer is put on the heap because JavaScript can carry an address but not a share.
  // Ownership of this holder passes to the wrapper whose constructor claims it.
  auto* holder = new std::shared_ptr<yms::IStreamAVSource>(std::move(binding));
  registerHandle(holder, HandleKind::kStreamAVSourceHolder, true);
  try {
    return newInstance(env, kStreamAVSourceClass, {Napi::Number::New(env, handleNumber(holder))});
  } catch (...) {
    // If construction throws, the holder may or may not have been claimed already. Claiming it
    // here succeeds just when no constructor has, and then this code frees it; otherwise the
    // wrapper's destructor does, so it is deleted once.
    if (claimHandle(handleKey(holder), HandleKind::kStreamAVSourceHolder)) {
      unregisterHandle(holder);
      delete holder;
    }
    throw;
  }
}
}  // namespace

// Binds a video and an audio source, either of which may be left out. The two arguments are judged
// differently: a video object with the right name but no live source is logged and bound as none,
// while an audio object without a live source throws.
Napi::Value YmsEngine::CreateStreamAVSource(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::shared_ptr<yms::IYmsVideoSource> video;
  std::shared_ptr<yms::IYmsAudioSource> audio;
  if (presentNotNull(info, 0)) {
    bool rightName = false, resolved = false;
    video = lookupVideoSource(info[0], &rightName, &resolved);
    // rightName is false when the object's "name" is not "YmsVideoSource"; that is taken for a
    // wrong argument and throws.
    if (!rightName) {
      addonLogPrintf(__FILE__, __LINE__, kLogError, "YmsVideoSource is Invalid parameter!");
      throw Napi::TypeError::New(env, "YmsVideoSource is Invalid parameter!");
    }
    if (!resolved)
      addonLogPrintf(__FILE__, __LINE__, kLogError, "YmsVideoSource is Invalid parameter video_source_c null !");
  }
  if (info.Length() > 0) {
    Napi::Value second = argOrUndefined(info, 1);
    // Null is the way to say "no audio"; undefined is not an object and throws. So (video, null)
    // makes a binding without audio, (video) alone throws, and a call without arguments skips this
    // block and binds neither.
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
    // No owner is checked: the method is static, so a live stream of any engine will do. A wrapper
    // that was released has a null stream and ends in the TypeError below.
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
  // Resolved in the same way as for an input stream: first the wrapper, then a plain object whose
  // number is registered under the output stream kind.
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
  // The release happens through the property. On a StreamAVSource the accessor sees the 0 and
  // frees the holder; on a plain object only the number is overwritten and no holder is freed.
  info[0].ToObject().Set("pSharedPtrContainer", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsEngine::CreateStreamAVRender(const Napi::CallbackInfo& info) {
  // The argument is passed on only when there is one, because the constructor goes by the argument
  // count: an explicit undefined would be converted to an object and throw.
  if (info.Length() >= 1) return newInstance(info.Env(), kStreamVideoRenderClass, {info[0]});
  return newInstance(info.Env(), kStreamVideoRenderClass, {});
}

// ---- engine events ----

struct YmsEngine::EventRecord {
  // Points at one of the constants below, which live as long as the program, so a queued record
  // can keep the bare pointer.
  const Forwarded* ev;
  // Taken as text when the event is raised, because the engine may be destroyed before the event
  // is delivered.
  std::string engineId;
  // Tells an event without a subject argument from one whose subject is empty. In the second case
  // the empty text is still passed, so the arguments after it keep their places.
  bool hasSubject;
  std::string subject;
  // A stream the names did not know yet when the event was raised (an event
  // raised while its create call had not returned): looked up again at delivery.
  const void* unnamed = nullptr;
  // The JavaScript arguments that follow the engine id and the subject.
  std::vector<Arg> args;
  // Used, like logMsg, for the log line of a failed delivery and not passed to JavaScript; events
  // that report a code put it into args as well.
  int logCode;
  std::string logMsg;
};

namespace {
using LF = YmsEngine::LogForm;
// Every event the engine wrapper forwards to JavaScript, with the form of the
// line a failing delivery logs.
const YmsEngine::Forwarded kOnYmsEngineSuccess{"onYmsEngineSuccess", LF::kEngine, false};
// With kNone the exception is not caught in deliver() and passes on to the loop, which logs it.
const YmsEngine::Forwarded kOnYmsEngineFailed{"onYmsEngineFailed", LF::kNone, false};
const YmsEngine::Forwarded kOnReleaseEngineFinished{"onReleaseEngineFinished", LF::kEngine, false};
const YmsEngine::Forwarded kOnOutputStreamFailed{"onOutputStreamFailed", LF::kCode, false};
const YmsEngine::Forwarded kOnOutputStreamConnected{"onOutputStreamConnected", LF::kSubject, false};
const YmsEngine::Forwarded kOnOutputStreamDisconnect{"onOutputStreamDisconnect", LF::kSubject, false};
const YmsEngine::Forwarded kOnOutputStreamReconnected{"onOutputStreamReconnected", LF::kSubject, false};
const YmsEngine::Forwarded kOnOutputStreamConnFailed{"onOutputStreamConnFailed", LF::kSubject, false};
// The true asks for a second trip through the queue, so this event reaches JavaScript after those
// that were waiting at its first delivery. onInputStreamSetStreamChangeSuccess is the other event
// marked so.
const YmsEngine::Forwarded kOnOutputStreamSetStreamModeSuccess{"onOutputStreamSetStreamModeSuccess", LF::kBare, true};
const YmsEngine::Forwarded kOnOutputStreamSetStreamModeFailed{"onOutputStreamSetStreamModeFailed", LF::kModeCode,
                                                              false};
const YmsEngine::Forwarded kOnOutputStreamSetStreamModeDisconnect{"onOutputStreamSetStreamModeDisconnect",
                                                                  LF::kSubject, false};
const YmsEngine::Forwarded kOnInputStreamFailed{"onInputStreamFailed", LF::kCode, false};
const YmsEngine::Forwarded kOnInputStreamConnected{"onInputStreamConnected", LF::kSubject, false};
const YmsEngine::Forwarded kOnInputStreamDisconnect{"onInputStreamDisconnect", LF::kSubject, false};
const YmsEngine::Forwarded kOnInputStreamReconnected{"onInputStreamReconnected", LF::kSubject, false};
const YmsEngine::Forwarded kOnInputStreamConnFailed{"onInputStreamConnFailed", LF::kSubject, false};
const YmsEngine::Forwarded kOnInputStreamFirstFrame{"onInputStreamFirstFrame", LF::kSubject, false};
const YmsEngine::Forwarded kOnInputStreamBuffering{"onInputStreamBuffering", LF::kBare, false};
const YmsEngine::Forwarded kOnInputStreamSetStreamChangeSuccess{"onInputStreamSetStreamChangeSuccess", LF::kBare,
                                                               true};
const YmsEngine::Forwarded kOnInputStreamSetStreamModeFailed{"onInputStreamSetStreamModeFailed", LF::kModeCode,
                                                             false};
const YmsEngine::Forwarded kOnInputStreamSetStreamModeDisconnect{"onInputStreamSetStreamModeDisconnect", LF::kSubject,
                                                                 false};
const YmsEngine::Forwarded kOnInputStreamVideoSizeChanged{"onInputStreamVideoSizeChanged", LF::kNone, false};
const YmsEngine::Forwarded kOnInputStreamStartSwitchDefinition{"onInputStreamStartSwitchDefinition", LF::kSubject,
                                                               false};
const YmsEngine::Forwarded kOnInputStreamNeedSwitchDefinition{"onInputStreamNeedSwitchDefinition", LF::kSubject,
                                                              false};
const YmsEngine::Forwarded kOnInputStreamSwitchDefinitionFailed{"onInputStreamSwitchDefinitionFailed", LF::kNone,
                                                                false};
const YmsEngine::Forwarded kOnInputStreamPackReceivePerBytes{"onInputStreamPackReceivePerBytes", LF::kNone, false};
const YmsEngine::Forwarded kOnPreviewSuccess{"onPreviewSuccess", LF::kSubject, false};
const YmsEngine::Forwarded kOnPreviewFailed{"onPreviewFailed", LF::kCode, false};
const YmsEngine::Forwarded kOnPreviewFirstFrame{"onPreviewFirstFrame", LF::kSubject, false};
const YmsEngine::Forwarded kOnCompleted{"onCompleted", LF::kSubject, false};
const YmsEngine::Forwarded kOnSeekCompleted{"onSeekCompleted", LF::kSubject, false};
// The spelling is part of the contract with scripts: the handler is looked up by this text, so
// changing a letter here would cut it off.
const YmsEngine::Forwarded kOnCurrentPostionCallBack{"onCurrentPostionCallBack", LF::kNone, false};
const YmsEngine::Forwarded kOnFoundAiPostionCallBack{"onFoundAiPostionCallBack", LF::kNone, false};
const YmsEngine::Forwarded kOnCacheBufferSizeCallBack{"onCacheBufferSizeCallBack", LF::kNone, false};

// An argument is a number or a text, told apart by isText. Numbers are held as doubles, the form
// JavaScript uses, so integers are exact up to 2^53.
YmsEngine::Arg num(double v) { return {false, v, {}}; }
YmsEngine::Arg txt(std::string v) { return {true, 0, std::move(v)}; }

// Gives the text a script sees for a definition number: 1 becomes "high", and a number outside 0
// to 2, negative ones included, becomes "auto".
const char* definitionText(int definition) {
  switch (definition) {
    case 0: return "standard";
    case 1: return "high";
    case 2: return "ultra";
    default: return "auto";
  }
}
}  // namespace

// Runs on the thread that raised the event and touches no JavaScript value. Everything the
// delivery needs is copied into the record, as the caller's references, such as the local id of
// the preview events, end with the call.
void YmsEngine::forward(const Forwarded& ev, yms::IYmsEngine* engine, const std::string* subject, std::vector<Arg> args,
                        int logCode, std::string logMsg) {
  auto record = std::make_shared<EventRecord>();
  record->ev = &ev;
  record->engineId = addressText(engine);
  record->hasSubject = subject != nullptr;
  if (subject) record->subject = *subject;
  record->args = std::move(args);
  record->logCode = logCode;
  record->logMsg = std::move(logMsg);
  std::shared_ptr<const EventRecord> frozen = std::move(record);
  // The queued function holds the record and receives the wrapper as its parameter, so it carries
  // no pointer to this object itself.
  dispatch([frozen](YmsEngine& target) { target.deliver(frozen, true); });
}

// Like forward(), but the subject is the name of a stream, looked up by address at the moment of
// raising. The stream is not called for its name, so the lookup also works for one that is being
// released.
void YmsEngine::forwardStream(const Forwarded& ev, yms::IYmsEngine* engine, const void* stream, std::vector<Arg> args,
                              int logCode, std::string logMsg) {
  // Separates a stream the table does not know from one whose name is empty; only the first is
  // worth a second lookup.
  bool known = false;
  std::string name = names_->nameOf(stream, &known);
  auto record = std::make_shared<EventRecord>();
  record->ev = &ev;
  record->engineId = addressText(engine);
  record->hasSubject = true;
  record->subject = name;
  // The address is kept purely as a key for the later lookup and is not dereferenced. A null
  // stream is not looked up again.
  if (stream && !known) record->unnamed = stream;
  record->args = std::move(args);
  record->logCode = logCode;
  record->logMsg = std::move(logMsg);
  std::shared_ptr<const EventRecord> frozen = std::move(record);
  dispatch([frozen](YmsEngine& target) { target.deliver(frozen, true); });
}

void YmsEngine::callEvent(const EventRecord& r) {
  // Must run on the JavaScript thread. The order is engine id, subject if there is one, then the
  // event's own arguments: a failed pull stream "a" on engine 4096 with code 5 and message "x"
  // calls onInputStreamFailed("4096", "a", 5, "x").
  napi_env env = Env();
  Napi::HandleScope scope(env);
  std::vector<napi_value> values;
  values.push_back(Napi::String::New(env, r.engineId));
  if (r.hasSubject) values.push_back(Napi::String::New(env, r.subject));
  for (const Arg& a : r.args)
    values.push_back(a.isText ? static_cast<napi_value>(Napi::String::New(env, a.text))
                              : static_cast<napi_value>(Napi::Number::New(env, a.number)));
  callNamedMethod(r.ev->name, values);
}

void YmsEngine::deliver(const std::shared_ptr<const EventRecord>& record, bool firstHop) {
  if (record->unnamed) {
    // The record is shared and const, so the name goes into a copy. Clearing unnamed in that copy
    // ends the recursion after one step, even if the name is still unknown.
    auto named = std::make_shared<EventRecord>(*record);
    named->subject = names_->nameOf(named->unnamed);
    named->unnamed = nullptr;
    deliver(named, firstHop);
    return;
  }
  const EventRecord& r = *record;
  // Checked after the name has been settled, so the re-queued copy already carries it. The second
  // trip passes firstHop as false, which is what stops the event from circling.
  if (firstHop && r.ev->twoHops) {
    // Re-queued: delivered in this same run, after what was queued before.
    Napi::HandleScope scope(Env());
    std::shared_ptr<const EventRecord> copy = std::make_shared<EventRecord>(r);
    dispatch([copy](YmsEngine& target) { target.deliver(copy, false); });
    return;
  }
  // These pointers lead into the record's own strings; the caller's shared pointer keeps them
  // valid for the whole call.
  const char* name = r.ev->name;
  const char* id = r.engineId.c_str();
  const char* subject = r.subject.c_str();
  const char* msg = r.logMsg.c_str();
  // The branches make the same call and differ in the line they log when it throws. Except for
  // kNone, they catch the exception here, so one failing handler does not disturb the loop. A
  // thrown C string is caught apart from the rest because its text can be logged.
  switch (r.ev->form) {
    case LogForm::kNone:
      callEvent(r);  // a failure is logged by the loop
      return;
    case LogForm::kEngine:
      try {
        callEvent(r);
      } catch (const char* what) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error %s ,name:%s engine:%s", what, name,
                       id);
      } catch (...) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error,name:%s engine:%s", name, id);
      }
      return;
    case LogForm::kSubject:
      try {
        callEvent(r);
      } catch (const char* what) {
        addonLogPrintf(__FILE__, __LINE__, kLogError,
                       "make callback error %s ,name:%s engineId:%s stream_name:%s", what, name, id, subject);
      } catch (...) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error,name:%s engineId:%s stream_name:%s",
                       name, id, subject);
      }
      return;
    case LogForm::kCode:
      try {
        callEvent(r);
      } catch (const char* what) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error %s ,name:%s code:%d msg:%s", what,
                       name, r.logCode, msg);
      } catch (...) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error,name:%s code:%d msg:%s", name,
                       r.logCode, msg);
      }
      return;
    // Like kCode apart from a space in the logged text, which keeps the lines of the mode events
    // in their own wording.
    case LogForm::kModeCode:
      try {
        callEvent(r);
      } catch (const char* what) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error %s , name:%s code:%d msg:%s", what,
                       name, r.logCode, msg);
      } catch (...) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error, name:%s code:%d msg:%s", name,
                       r.logCode, msg);
      }
      return;
    // Logs no reason even when a C string was thrown; the two lines differ by the word "error".
    case LogForm::kBare:
      try {
        callEvent(r);
      } catch (const char*) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback  ,name:%s engineId:%s stream_name:%s",
                       name, id, subject);
      } catch (...) {
        addonLogPrintf(__FILE__, __LINE__, kLogError,
                       "make callback error ,name:%s engineId:%s stream_name:%s", name, id, subject);
      }
      return;
  }
}

void YmsEngine::onYmsEngineSuccess(E* engine) { forward(kOnYmsEngineSuccess, engine, nullptr, {}); }

void YmsEngine::onYmsEngineFailed(E* engine, int code, const std::string& message) {
  forward(kOnYmsEngineFailed, engine, nullptr, {num(code), txt(message)});
}

void YmsEngine::onReleaseEngineFinished(E* engine) { forward(kOnReleaseEngineFinished, engine, nullptr, {}); }

void YmsEngine::onOutputStreamFailed(E* e, Out* s, int code, const std::string& msg) {
    // Code and message are passed twice: in the braces as arguments for JavaScript, and after them
    // for the log line if the handler throws.
    forwardStream(kOnOutputStreamFailed, e, s, {num(code), txt(msg)}, code, msg);
}
void YmsEngine::onOutputStreamConnected(E* e, Out* s) {
    forwardStream(kOnOutputStreamConnected, e, s, {});
}
void YmsEngine::onOutputStreamDisconnect(E* e, Out* s) {
    forwardStream(kOnOutputStreamDisconnect, e, s, {});
}
void YmsEngine::onOutputStreamReconnected(E* e, Out* s) {
    forwardStream(kOnOutputStreamReconnected, e, s, {});
}
void YmsEngine::onOutputStreamConnFailed(E* e, Out* s) {
    forwardStream(kOnOutputStreamConnFailed, e, s, {});
}
void YmsEngine::onOutputStreamSetStreamModeSuccess(E* e, Out* s, int mode) {
    forwardStream(kOnOutputStreamSetStreamModeSuccess, e, s, {num(mode)});
}
void YmsEngine::onOutputStreamSetStreamModeFailed(E* e, Out* s, int mode, int code, std::string msg) {
    // The mode goes to JavaScript alone, ahead of the code; the log line for this event shows code
    // and message.
    forwardStream(kOnOutputStreamSetStreamModeFailed, e, s, {num(mode), num(code), txt(msg)}, code, msg);
}
void YmsEngine::onOutputStreamSetStreamModeDisconnect(E* e, Out* s) {
    forwardStream(kOnOutputStreamSetStreamModeDisconnect, e, s, {});
}
void YmsEngine::onInputStreamFailed(E* e, In* s, int code, const std::string& msg) {
    forwardStream(kOnInputStreamFailed, e, s, {num(code), txt(msg)}, code, msg);
}
void YmsEngine::onInputStreamConnected(E* e, In* s) {
    forwardStream(kOnInputStreamConnected, e, s, {});
}
void YmsEngine::onInputStreamDisconnect(E* e, In* s) {
    forwardStream(kOnInputStreamDisconnect, e, s, {});
}
void YmsEngine::onInputStreamReconnected(E* e, In* s) {
    forwardStream(kOnInputStreamReconnected, e, s, {});
}
void YmsEngine::onInputStreamConnFailed(E* e, In* s) {
    forwardStream(kOnInputStreamConnFailed, e, s, {});
}
void YmsEngine::onInputStreamFirstFrame(E* e, In* s) {
    forwardStream(kOnInputStreamFirstFrame, e, s, {});
}
void YmsEngine::onInputStreamBuffering(E* e, In* s, bool end) {
    // Sent as the number 1 or 0 and not as a JavaScript boolean, so a handler comparing with ===
    // true would miss it. The last argument of onInputStreamPackReceivePerBytes follows the same
    // rule.
    forwardStream(kOnInputStreamBuffering, e, s, {num(end ? 1 : 0)});
}
void YmsEngine::onInputStreamSetStreamChangeSuccess(E* e, In* s, int mode) {
    forwardStream(kOnInputStreamSetStreamChangeSuccess, e, s, {num(mode)});
}
void YmsEngine::onInputStreamSetStreamModeFailed(E* e, In* s, int mode, int code, std::string msg) {
    forwardStream(kOnInputStreamSetStreamModeFailed, e, s, {num(mode), num(code), txt(msg)}, code, msg);
}
void YmsEngine::onInputStreamSetStreamModeDisconnect(E* e, In* s) {
    forwardStream(kOnInputStreamSetStreamModeDisconnect, e, s, {});
}
void YmsEngine::onInputStreamVideoSizeChanged(E* e, In* s, int width, int height) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "onInputStreamVideoSizeChanged");
  forwardStream(kOnInputStreamVideoSizeChanged, e, s, {num(width), num(height)});
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "onInputStreamVideoSizeChanged callback");
}
void YmsEngine::onInputStreamStartSwitchDefinition(E* e, In* s) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "onInputStreamStartSwitchDefinition");
    forwardStream(kOnInputStreamStartSwitchDefinition, e, s, {});
}
void YmsEngine::onInputStreamNeedSwitchDefinition(E* e, In* s) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "onInputStreamNeedSwitchDefinition");
    forwardStream(kOnInputStreamNeedSwitchDefinition, e, s, {});
}
void YmsEngine::onInputStreamSwitchDefinitionFailed(E* e, In* s, int definition) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "onInputStreamSwitchDefinitionFailed");
    // The definition is sent as a text such as "ultra", not as the engine's number.
    forwardStream(kOnInputStreamSwitchDefinitionFailed, e, s, {txt(definitionText(definition))});
}
void YmsEngine::onInputStreamPackReceivePerBytes(E* e, In* s, int bytes, bool show) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "onInputStreamPackReceivePerBytes:%d", bytes);
    forwardStream(kOnInputStreamPackReceivePerBytes, e, s, {num(bytes), num(show ? 1 : 0)});
}
void YmsEngine::onPreviewSuccess(E* engine, yms::IYmsEnginePreview* preview) {
  // A preview has no name, so its address in decimal is the subject. It equals what the preview
  // wrapper's getId() returns while it holds that preview, which lets a script match event and
  // object.
  std::string id = addressText(preview);
  forward(kOnPreviewSuccess, engine, &id, {});
}
void YmsEngine::onPreviewFailed(E* engine, yms::IYmsEnginePreview* preview, int code, const std::string& message) {
  std::string id = addressText(preview);
  forward(kOnPreviewFailed, engine, &id, {num(code), txt(message)}, code, message);
}
void YmsEngine::onPreviewFirstFrame(E* engine, yms::IYmsEnginePreview* preview) {
  std::string id = addressText(preview);
  forward(kOnPreviewFirstFrame, engine, &id, {});
}
void YmsEngine::onCompleted(E* e, In* s) {
    forwardStream(kOnCompleted, e, s, {});
}
void YmsEngine::onSeekCompleted(E* e, In* s) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "YmsEngineInputStream::onSeekCompleted");
  forwardStream(kOnSeekCompleted, e, s, {});
}
void YmsEngine::onCurrentPostionCallBack(E* e, In* s, int64_t position, int64_t duration) {
    // The 64-bit values become doubles, exact up to 2^53 in size; beyond that they would be
    // rounded.
    forwardStream(kOnCurrentPostionCallBack, e, s, {num(static_cast<double>(position)), num(static_cast<double>(duration))});
}
void YmsEngine::onFoundAiPostionCallBack(E* e, In* s, int64_t position) {
    forwardStream(kOnFoundAiPostionCallBack, e, s, {num(static_cast<double>(position))});
}
void YmsEngine::onCacheBufferSizeCallBack(E* e, In* s, int64_t first, int64_t second) {
    forwardStream(kOnCacheBufferSizeCallBack, e, s, {num(static_cast<double>(first)), num(static_cast<double>(second))});
}

// ---- YmsEnginePreview ----

void YmsEnginePreview::Init(Napi::Env env, Napi::Object exports) {
  using P = YmsEnginePreview;
  Napi::Function ctor = DefineClass(env, "YmsEnginePreview",
                                    {
                                        InstanceMethod("changeVideoRender", &P::ChangeVideoRender),
                                        InstanceMethod("start", &P::Start),
                                        InstanceMethod("stop", &P::Stop),
                                        InstanceMethod("getId", &P::GetId),
                                        InstanceMethod("capturePicture", &P::CapturePicture),
                                        InstanceAccessor("id", &P::GetIdValue, &P::SetId),
                                        InstanceAccessor("type", &P::GetType, &P::SetType),
                                    });
  // createPreview() finds the class through this reference and stops before calling the engine
  // while it is empty.
  constructorReference(kYmsEnginePreviewClass) = Napi::Persistent(ctor);
  exports.Set("YmsEnginePreview", ctor);
}

YmsEnginePreview::YmsEnginePreview(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsEnginePreview>("YmsEnginePreview", *this, info) {
  // The constructor's argument is a number, turned back into a pointer by claiming it from the
  // registry under the preview kind. It fits what wrapChild() registered just before.
  preview_ = toPointer<yms::IYmsEnginePreview>(claimConstructorHandle(info, HandleKind::kPreview, "YmsEnginePreview"));
  // This entry is what lets unwrapAs recognise the object as a preview later on; the destructor
  // has to take it out again.
  registerWrapper(this, kYmsEnginePreviewClass);
}

YmsEnginePreview::~YmsEnginePreview() {
  unregisterWrapper(this);
  // Null when the engine went first, since dropChildren() clears it. The native preview is not
  // stopped here: it stays with the engine until it is released.
  if (owner) owner->disown(this);
}

// Forgets the pointer without calling the preview, which is about to go with the engine.
void YmsEnginePreview::engineGone() { preview_ = nullptr; }

// Moves the pointer out, so that after a release the caller alone can use it and the wrapper
// behaves as one without a preview.
yms::IYmsEnginePreview* YmsEnginePreview::take() {
  yms::IYmsEnginePreview* p = preview_;
  preview_ = nullptr;
  return p;
}

Napi::Value YmsEnginePreview::Start(const Napi::CallbackInfo& info) {
  // False means either that the preview is gone or that the engine refused to start it; the caller
  // cannot tell which.
  return Napi::Boolean::New(info.Env(), preview_ && preview_->startPreview());
}
Napi::Value YmsEnginePreview::Stop(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), preview_ && preview_->stopPreview());
}
Napi::Value YmsEnginePreview::GetId(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), addressText(preview_));
}
Napi::Value YmsEnginePreview::ChangeVideoRender(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::shared_ptr<yms::IStreamVideoRender>* render = info.Length() >= 1 ? resolveRender(info[0]) : nullptr;
  // Two levels are tested: a holder must have been found, and the shared pointer in it must not be
  // empty. Either failure throws, whereas a missing preview merely answers false below.
  if (!render || !*render) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "changeVideoRender is Invalid parameter video_render_c %s",
                   addressText(render).c_str());
    throw Napi::TypeError::New(env, "changeVideoRender is Invalid parameter!");
  }
  if (!preview_) return Napi::Boolean::New(env, false);
  return Napi::Boolean::New(env, preview_->changeVideoRender(*render));
}

// The engine's result code: 0 for a written picture, else the failure it
// reported (a failure is never turned into 0).
Napi::Value YmsEnginePreview::CapturePicture(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsString()) throw Napi::TypeError::New(env, "FileName string required");
  // The optional arguments count only with the right type and are not converted: the text "640"
  // gives width 0, and 1 in place of true gives false.
  int width = info.Length() > 1 && info[1].IsNumber() ? info[1].As<Napi::Number>().Int32Value() : 0;
  int height = info.Length() > 2 && info[2].IsNumber() ? info[2].As<Napi::Number>().Int32Value() : 0;
  bool flag = info.Length() > 3 && info[3].IsBoolean() ? info[3].As<Napi::Boolean>().Value() : false;
  if (!preview_) throw Napi::Error::New(env, "Engine not initialized");
  // The starting value 0 alone would not show whether the engine answered, hence the second
  // variable. A reported 7 returns 7, a reported 0 returns 0, no report with a refused start
  // returns -1, and no report with an accepted start returns 0.
  int result = 0;
  bool reported = false;
  std::function<void(int, std::string)> done = [&result, &reported](int code, std::string text) {
    reported = true;
    result = code;
    if (code != 0) addonLogPrintf(__FILE__, __LINE__, kLogError, "capturePicture result %s", text.c_str());
  };
  bool started = preview_->capturePicture(utf8ToAnsi(info[0].As<Napi::String>().Utf8Value()), width, height, flag, done);
  // A capture the engine refused without a result is a failure too.
  if (!reported && !started) result = -1;
  addonLogPrintf(__FILE__, __LINE__, kLogError, "capturePicture result %d", result);
  return Napi::Number::New(env, result);
}

Napi::Value YmsEnginePreview::GetIdValue(const Napi::CallbackInfo& info) { return GetId(info); }
void YmsEnginePreview::SetId(const Napi::CallbackInfo&, const Napi::Value& value) {
  // Drops the wrapper's pointer and nothing more: the native preview goes on, and its handle stays
  // registered with the engine. Values other than 0 are ignored.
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
                                        InstanceMethod("isMutePullVideo", &S::IsMutePullVideo),
                                        InstanceMethod("mutePullVideo", &S::MutePullVideo),
                                        InstanceMethod("isMutePullAudio", &S::IsMutePullAudio),
                                        InstanceMethod("mutePullAudio", &S::MutePullAudio),
                                        InstanceMethod("getAudioLevel", &S::GetAudioLevel),
                                        InstanceMethod("start", &S::Start),
                                        InstanceMethod("stop", &S::Stop),
                                        InstanceMethod("setStreamDefinition", &S::SetStreamDefinition),
                                        InstanceMethod("getCurrentTimeStamp", &S::GetCurrentTimeStamp),
                                        InstanceMethod("getStreamName", &S::GetStreamName),
                                        InstanceMethod("stopEvenLoop", &S::StopEvenLoop),
                                        InstanceMethod("setStreamMode", &S::SetStreamMode),
                                        InstanceMethod("pause", &S::Pause),
                                        InstanceMethod("resume", &S::Resume),
                                        InstanceMethod("seekTo", &S::SeekTo),
                                        InstanceMethod("setPlayVolume", &S::SetPlayVolume),
                                        InstanceMethod("setSpeed", &S::SetSpeed),
                                        InstanceMethod("isPlaying", &S::IsPlaying),
                                        InstanceMethod("getCurrentPosition", &S::GetCurrentPosition),
                                        InstanceMethod("getDuration", &S::GetDuration),
                                        InstanceMethod("updateOptions", &S::UpdateOptions),
                                        InstanceMethod("switchDefinition", &S::SwitchDefinition),
                                        InstanceMethod("switchAudioRid", &S::SwitchAudioRid),
                                        InstanceAccessor("pPtrContainer", &S::GetPtr, &S::SetPtr),
                                    });
  constructorReference(kYmsEngineInputStreamClass) = Napi::Persistent(ctor);
  exports.Set("YmsEngineInputStream", ctor);
}

YmsEngineInputStream::YmsEngineInputStream(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsEngineInputStream>("YmsEngineInputStream", *this, info) {
  // Claims the number that createPullStream() registered for this stream; the kind has to agree,
  // so the number of a push stream does not fit.
  stream_ = toPointer<yms::IYmsEngineInputStream>(
      claimConstructorHandle(info, HandleKind::kInputStream, "YmsEngineInputStream"));
  registerWrapper(this, kYmsEngineInputStreamClass);
}

YmsEngineInputStream::~YmsEngineInputStream() {
  // The sinks from updateOptions() point at this wrapper and may be fed by the stream after it is
  // gone, so they are killed before the rest.
  killSinks();
  unregisterWrapper(this);
  if (owner) owner->disown(this);
}

// Only the pointer goes. The sinks stay listed until stopEvenLoop() or the destructor, since
// clear() returns early once the pointer is null.
void YmsEngineInputStream::engineGone() { stream_ = nullptr; }

// Repeats the rule of the engine's own list: kill first, then let go, because the stream's
// callbacks hold shares of the sinks too.
void YmsEngineInputStream::killSinks() {
  for (auto& sink : sinks_) sink->kill();
  sinks_.clear();
}

// Ends the wrapper's side of a stream without calling the stream itself; releasing that is up to
// releasePullStream(). A second call finds a null pointer and does nothing.
void YmsEngineInputStream::clear() {
  if (!stream_) return;
  // Killed before the loop is asked to stop, so that no new media is sent to a loop that is
  // ending.
  killSinks();
  requestStop();
  stream_ = nullptr;
}

Napi::Value YmsEngineInputStream::IsMutePullVideo(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->isMutePullVideo());
}
Napi::Value YmsEngineInputStream::MutePullVideo(const Napi::CallbackInfo& info) {
  // Converted before the stream is tested, so a Symbol throws even on a released stream. The other
  // setters that take an argument keep the same order.
  bool mute = flagArg(info, 0);
  if (stream_) stream_->mutePullVideo(mute);
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::IsMutePullAudio(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->isMutePullAudio());
}
Napi::Value YmsEngineInputStream::MutePullAudio(const Napi::CallbackInfo& info) {
  bool mute = flagArg(info, 0);
  if (stream_) stream_->mutePullAudio(mute);
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::GetAudioLevel(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), stream_ ? stream_->getAudioLevel() : 0);
}
// Shared by setStreamDefinition() and switchDefinition(). The answer is -2 without a stream or an
// argument, -1 for a text that names no definition, and 0 once the request has been handed to the
// stream; 0 does not say that the change took effect.
Napi::Value YmsEngineInputStream::definitionCall(const Napi::CallbackInfo& info, const char* what, bool switching) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "%s", what);
  if (!stream_ || info.Length() < 1) return Napi::Number::New(info.Env(), -2);
  int code = definitionCode(textArg(info, 0));
  if (code < 0) return Napi::Number::New(info.Env(), -1);
  if (switching) stream_->switchDefinition(static_cast<uint8_t>(code));
  else stream_->setStreamDefinition(static_cast<uint8_t>(code));
  return Napi::Number::New(info.Env(), 0);
}
Napi::Value YmsEngineInputStream::SetStreamDefinition(const Napi::CallbackInfo& info) {
  return definitionCall(info, "setStreamDefinition", false);
}
Napi::Value YmsEngineInputStream::SwitchDefinition(const Napi::CallbackInfo& info) {
  return definitionCall(info, "switchDefinition", true);
}
Napi::Value YmsEngineInputStream::SwitchAudioRid(const Napi::CallbackInfo& info) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "switchAudioRid");
  // A missing stream or argument gives -1 here, where the definition calls give -2.
  if (!stream_ || info.Length() < 1) return Napi::Number::New(info.Env(), -1);
  stream_->switchAudioRid(textArg(info, 0));
  return Napi::Number::New(info.Env(), 0);
}
Napi::Value YmsEngineInputStream::GetCurrentTimeStamp(const Napi::CallbackInfo& info) {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "getCurrentTimeStamp");
  // Goes through an unsigned 64-bit value to a double, exact up to 2^53; without a stream it is 0.
  uint64_t stamp = stream_ ? static_cast<uint64_t>(stream_->getCurrentTimeStamp()) : 0;
  return Napi::Number::New(info.Env(), static_cast<double>(stamp));
}
Napi::Value YmsEngineInputStream::GetStreamName(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), stream_ ? stream_->getStreamName() : std::string());
}
Napi::Value YmsEngineInputStream::StopEvenLoop(const Napi::CallbackInfo& info) {
  // Stops deliveries to this wrapper but keeps stream_, so the native stream can still be
  // controlled and later released.
  killSinks();
  requestStop();
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::SetStreamMode(const Napi::CallbackInfo& info) {
  // Reading as unsigned and casting back keeps the bits of a negative mode: -1 is read as
  // 4294967295 and becomes -1 again.
  uint32_t mode = numberArg(info, 0).Uint32Value();
  if (stream_) stream_->setStreamMode(static_cast<int32_t>(mode));
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::Pause(const Napi::CallbackInfo& info) {
  if (stream_) stream_->pause();
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "YmsEngineInputStream::pause");
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::Resume(const Napi::CallbackInfo& info) {
  if (stream_) stream_->resume();
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "YmsEngineInputStream::resume");
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::SeekTo(const Napi::CallbackInfo& info) {
  // A fraction is cut toward zero, so 1500.9 seeks to 1500.
  int64_t position = numberArg(info, 0).Int64Value();
  if (stream_) stream_->seekTo(position);
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "YmsEngineInputStream::seekTo %lld", static_cast<long long>(position));
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::SetPlayVolume(const Napi::CallbackInfo& info) {
  int32_t volume = numberArg(info, 0).Int32Value();
  // Scripts give a percentage: 80 becomes 0.8. The divisor is 100.0 because integer division would
  // turn everything below 100 into 0. There is no clamping, so 150 is passed on as 1.5.
  if (stream_) stream_->setPlayVolume(volume / 100.0);
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::SetSpeed(const Napi::CallbackInfo& info) {
  float speed = static_cast<float>(numberArg(info, 0).DoubleValue());
  if (stream_) stream_->setSpeed(speed);
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::IsPlaying(const Napi::CallbackInfo& info) {
  // Answers the number 1 or 0, unlike the mute queries, which answer a boolean.
  return Napi::Number::New(info.Env(), stream_ && stream_->isPlaying() ? 1 : 0);
}
Napi::Value YmsEngineInputStream::GetCurrentPosition(const Napi::CallbackInfo& info) {
  int64_t position = stream_ ? stream_->getCurrentPosition() : 0;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "YmsEngineInputStream::getCurrentPosition %lld",
                 static_cast<long long>(position));
  return Napi::Number::New(info.Env(), static_cast<double>(position));
}
Napi::Value YmsEngineInputStream::GetDuration(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), stream_ ? static_cast<double>(stream_->getDuration()) : 0.0);
}

Napi::Value YmsEngineInputStream::Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->start());
}
Napi::Value YmsEngineInputStream::Stop(const Napi::CallbackInfo& info) {
  if (stream_) stream_->stop();
  // Tells whether there was a stream to stop, not how the stop went.
  return Napi::Boolean::New(info.Env(), stream_ != nullptr);
}
Napi::Value YmsEngineInputStream::UpdateOptions(const Napi::CallbackInfo& info) {
  Napi::Object o = argOrUndefined(info, 0).ToObject();
  // Starts from fresh options and not from those the stream was made with, so a key left out here
  // is passed on with its default value.
  yms::PlayStreamOptions options;
  readPlayStreamOptions(o, options);
  if (o.Has("media_info_reliable") && o.Get("media_info_reliable").ToBoolean().Value())
    options.media_info_reliable = true;
  if (!stream_) return info.Env().Null();
  // These sinks target the stream wrapper, so media asked for here calls handlers on this object.
  // Each call that asks for media adds a sink; earlier ones stay listed until killSinks().
  installMediaFunctions(o, options, this, [this](std::shared_ptr<MediaSink> sink) { sinks_.push_back(std::move(sink)); });
  stream_->updateOptions(options);
  return info.Env().Null();
}
Napi::Value YmsEngineInputStream::GetPtr(const Napi::CallbackInfo& info) {
  // The number reads 0 once the stream is cleared. A plain object carrying it under the same
  // property name is accepted by the release and binding calls while the handle is registered.
  return Napi::Number::New(info.Env(), handleNumber(stream_));
}
void YmsEngineInputStream::SetPtr(const Napi::CallbackInfo&, const Napi::Value& value) {
  // releasePullStream() relies on this accessor: its assignment of 0 is what clears the wrapper.
  if (value.ToNumber().Int64Value() == 0) clear();
}

// ---- YmsEngineOutputStream ----

void YmsEngineOutputStream::Init(Napi::Env env, Napi::Object exports) {
  using S = YmsEngineOutputStream;
  Napi::Function ctor = DefineClass(env, "YmsEngineOutputStream",
                                    {
                                        InstanceMethod("sendMediaSideInfo", &S::SendMediaSideInfo),
                                        InstanceMethod("changeVideoSource", &S::ChangeVideoSource),
                                        InstanceMethod("changeAudioSource", &S::ChangeAudioSource),
                                        InstanceMethod("isMutePushVideo", &S::IsMutePushVideo),
                                        InstanceMethod("mutePushVideo", &S::MutePushVideo),
                                        InstanceMethod("isMutePushAudio", &S::IsMutePushAudio),
                                        InstanceMethod("mutePushAudio", &S::MutePushAudio),
                                        InstanceMethod("HighQuality", &S::HighQuality),
                                        InstanceMethod("getAudioLevel", &S::GetAudioLevel),
                                        InstanceMethod("start", &S::Start),
                                        InstanceMethod("connect", &S::Connect),
                                        InstanceMethod("publish", &S::Publish),
                                        InstanceMethod("stop", &S::Stop),
                                        InstanceMethod("setStreamMode", &S::SetStreamMode),
                                        InstanceMethod("mixAudio", &S::MixAudio),
                                        InstanceMethod("getStreamName", &S::GetStreamName),
                                        InstanceAccessor("pPtrContainer", &S::GetPtr, &S::SetPtr),
                                    });
  constructorReference(kYmsEngineOutputStreamClass) = Napi::Persistent(ctor);
  exports.Set("YmsEngineOutputStream", ctor);
}

// A plain object wrap without a loop of its own: the events of an output stream are delivered on
// the YmsEngine object, so nothing has to be queued to this wrapper.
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
// The same work as engineGone(), reached from JavaScript by assigning 0 to pPtrContainer. There
// are no sinks or loop to end.
void YmsEngineOutputStream::clear() { stream_ = nullptr; }

Napi::Value YmsEngineOutputStream::ChangeAudioSource(const Napi::CallbackInfo& info) {
  bool resolved = false;
  std::shared_ptr<yms::IYmsAudioSource> source = lookupAudioSource(argOrUndefined(info, 0), &resolved);
  // An audio source that does not resolve answers false, whereas changeVideoSource() throws for a
  // wrong video source.
  if (!stream_ || !resolved) return Napi::Boolean::New(info.Env(), false);
  return Napi::Boolean::New(info.Env(), stream_->changeAudioSource(source));
}
Napi::Value YmsEngineOutputStream::HighQuality(const Napi::CallbackInfo& info) {
  // Converted without flagArg(), so a Symbol counts as true here and does not throw.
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
Napi::Value YmsEngineOutputStream::Publish(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->publish());
}
Napi::Value YmsEngineOutputStream::SendMediaSideInfo(const Napi::CallbackInfo& info) {
  // The text is sent as UTF-8 and its length counted in bytes, so "é" counts as 2. The string has
  // to stay in scope until the call below, which receives a pointer into it.
  std::string data = textArg(info, 0);
  if (!stream_) return Napi::Boolean::New(info.Env(), false);
  // The stream's kinds answer 0 (handed to the stream) or a message id (the
  // reliable road) when they took the data, -1 when they did not.
  int32_t r = stream_->sendMediaSideInfo(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
  return Napi::Boolean::New(info.Env(), r >= 0);
}
Napi::Value YmsEngineOutputStream::IsMutePushVideo(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->isMutePushVideo());
}
Napi::Value YmsEngineOutputStream::MutePushVideo(const Napi::CallbackInfo& info) {
  bool mute = flagArg(info, 0);
  if (stream_) stream_->mutePushVideo(mute);
  return info.Env().Null();
}
Napi::Value YmsEngineOutputStream::IsMutePushAudio(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), stream_ && stream_->isMutePushAudio());
}
Napi::Value YmsEngineOutputStream::MutePushAudio(const Napi::CallbackInfo& info) {
  bool mute = flagArg(info, 0);
  if (stream_) stream_->mutePushAudio(mute);
  return info.Env().Null();
}
Napi::Value YmsEngineOutputStream::GetAudioLevel(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), stream_ ? stream_->getAudioLevel() : 0);
}
Napi::Value YmsEngineOutputStream::SetStreamMode(const Napi::CallbackInfo& info) {
  uint32_t mode = numberArg(info, 0).Uint32Value();
  if (stream_) stream_->setStreamMode(static_cast<int32_t>(mode));
  return info.Env().Null();
}
Napi::Value YmsEngineOutputStream::GetStreamName(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), stream_ ? stream_->getStreamName() : std::string());
}
Napi::Value YmsEngineOutputStream::ChangeVideoSource(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Value arg = argOrUndefined(info, 0);
  // Stays empty when the argument is no object or has no name, which then fails the comparison
  // below together with a wrong name.
  std::string name;
  if (arg.IsObject() && arg.As<Napi::Object>().Has("name")) name = arg.As<Napi::Object>().Get("name").ToString().Utf8Value();
  if (name != "YmsVideoSource") {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "changeVideoSource YmsVideoSource is Invalid parameter!");
    throw Napi::TypeError::New(env, "YmsVideoSource is Invalid parameter!");
  }
  // The name has been judged above, so rightName is received but not looked at; what counts is
  // that a live source was found.
  bool rightName = false, resolved = false;
  std::shared_ptr<yms::IYmsVideoSource> source = lookupVideoSource(arg, &rightName, &resolved);
  if (!resolved || !source) {
    addonLogPrintf(__FILE__, __LINE__, kLogError,
                   "changeVideoSource YmsVideoSource is Invalid parameter video_source_c null !");
    throw Napi::TypeError::New(env, "YmsVideoSource is Invalid parameter!");
  }
  // Argument errors have thrown by now, so false means that there is no stream or that the stream
  // refused the source.
  return Napi::Boolean::New(env, stream_ && stream_->changeVideoSource(source));
}

namespace {
// The audio of an AV-source binding as the audio source the push stream
// mixes: consumers it is given are handed to the binding.
class BindingAudioSource : public yms::IYmsAudioSource {
 public:
  // Takes a share of the binding, so the audio stays available for as long as the push stream
  // holds this adapter, even if the script releases its StreamAVSource wrapper meanwhile.
  explicit BindingAudioSource(std::shared_ptr<yms::IStreamAVSource> binding) : binding_(std::move(binding)) {}
  // Starting, setting up and stopping do nothing to the binding: the adapter lends its audio and
  // does not run the device behind it. True lets a caller that tests the answers carry on.
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  // These switches are not available on a binding, and false says so.
  bool EnableAGC(bool) override { return false; }
  bool EnableAEC(bool) override { return false; }
  bool EnableNS(bool) override { return false; }
  // The binding interface's type information stays inside the engine library,
  // so these calls are left out of the sanitizer's dynamic type check.
  __attribute__((no_sanitize("vptr"))) void addAudioConsumer(yms_core::AudioConsumer* consumer) override {
    binding_->addAudioConsumer(consumer);
  }
  // The spelling is that of the interface method being overridden; the binding's own method is
  // spelled removeAudioConsumer.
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
  // Ending the mix needs no source and is accepted on a released stream too, where it does
  // nothing.
  if (!presentNotNull(info, 0)) {
    if (stream_) stream_->demixAudio();
    return env.Null();
  }
  // Comes before the source is looked at, so on a released stream even a wrong argument returns
  // null and does not throw.
  if (!stream_) return env.Null();
  std::shared_ptr<yms::IYmsAudioSource> audio;
  if (info[0].IsObject()) {
    Napi::Object object = info[0].As<Napi::Object>();
    // The "name" property picks the road: "YmsAudioSource" is looked up as a microphone source,
    // and anything else is tried as a binding.
    if (object.Has("name") && object.Get("name").ToString().Utf8Value() == "YmsAudioSource") {
      bool resolved = false;
      audio = lookupAudioSource(object, &resolved);
    } else if (std::shared_ptr<yms::IStreamAVSource>* holder = resolveBinding(object)) {
      // A holder whose shared pointer is empty leaves audio unset and so ends in the TypeError
      // below, like an object that names nothing.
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

// Takes over the holder that wrapBinding() allocated; from here release() is responsible for
// deleting it.
StreamAVSource::StreamAVSource(const Napi::CallbackInfo& info) : Napi::ObjectWrap<StreamAVSource>(info) {
  holder_ = toPointer<std::shared_ptr<yms::IStreamAVSource>>(
      claimConstructorHandle(info, HandleKind::kStreamAVSourceHolder, "StreamAVSource"));
  registerWrapper(this, kStreamAVSourceClass);
}

StreamAVSource::~StreamAVSource() {
  unregisterWrapper(this);
  release();
}

// Reached from JavaScript by assigning 0 and again from the destructor, so it has to bear a second
// call. The handle is unregistered before the holder is deleted, so at no time does a registered
// number lead to freed memory.
void StreamAVSource::release() {
  if (!holder_) return;
  unregisterHandle(holder_);
  delete holder_;
  holder_ = nullptr;
}

Napi::Value StreamAVSource::GetHolder(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), handleNumber(holder_));
}
// releaseStreamAVSource() works through this accessor. A number other than 0 is ignored, so the
// holder cannot be swapped from a script.
void StreamAVSource::SetHolder(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() == 0) release();
}

namespace {
// SetWindowPos without z-order change: position inside the parent and size
// (a size the window cannot take keeps the old one).
void windowMove(platform_os::WindowHandle window, int x, int y, int w, int h) {
  // Asking for the client size serves two ends: it gives the size to fall back on, and its failure
  // ends the function before the window is touched.
  int cw = 0, ch = 0;
  if (!platform_os::offscreenWindowClientSize(window, &cw, &ch)) return;
  // If one side is unusable, both are replaced: asking for 300 by 0 on a window of 640 by 480
  // keeps 640 by 480. The position is still applied.
  if (w <= 0 || h <= 0) {
    w = cw;
    h = ch;
  }
  platform_os::moveOffscreenWindow(window, x, y, w, h);
}
// The window class looked for when searching a parent for the renderer's child window.
constexpr const char* kIntermediateWindowClass = "Intermediate D3D Window";
}  // namespace
namespace {
// Window options: the rectangle scaled by "dpi" in single precision and cut
// toward zero.
struct WindowOptions {
  int64_t handle = 0;
  // Holds the scaled rectangle once readWindowOptions() has returned.
  int x = 0, y = 0, w = 0, h = 0;
  float dpi = 1.0f;
};
// The caller's defaults stand in for absent keys and are scaled along with the given values: a
// default width of 1 at a dpi of 1.5 stays 1, since 1.5 is cut.
WindowOptions readWindowOptions(const Napi::Object& o, int dx, int dy, int dw, int dh) {
  WindowOptions r;
  r.x = dx;
  r.y = dy;
  r.w = dw;
  r.h = dh;
  auto int32 = [&](const char* key, int& field) {
    if (o.Has(key)) field = o.Get(key).ToNumber().Int32Value();
  };
  if (o.Has("handle")) r.handle = o.Get("handle").ToNumber().Int64Value();
  int32("render_x", r.x);
  int32("render_y", r.y);
  int32("render_w", r.w);
  int32("render_h", r.h);
  if (o.Has("dpi")) r.dpi = static_cast<float>(o.Get("dpi").ToNumber().DoubleValue());
  // For example, 333 at a dpi of 1.25 gives 416.25 and so 416, and -3 at 1.5 gives -4. The lambda
  // reads r.dpi by reference, so it has to be used after "dpi" has been read.
  auto scale = [&](int v) { return static_cast<int>(static_cast<float>(v) * r.dpi); };
  r.x = scale(r.x);
  r.y = scale(r.y);
  r.w = scale(r.w);
  r.h = scale(r.h);
  return r;
}
}  // namespace

// Moves and sizes `window` (or the options' "handle" with `fromHandle`) from
// an options object; nothing without one.
void moveWindowFromOptions(const Napi::CallbackInfo& info, const char* what, void* window, bool fromHandle) {
  if (info.Length() < 1) return;
  // With 0 as default, an absent width or height makes windowMove() keep the present size. An
  // absent position is not kept: it moves the window to 0.
  WindowOptions o = readWindowOptions(info[0].ToObject(), 0, 0, 0, 0);
  // For the global helper the window comes from the script's "handle"; an absent one gives a null
  // target.
  void* target = fromHandle ? toPointer<void>(static_cast<uint64_t>(o.handle)) : window;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo,
                 "%s Canvas = %p,render_x = %d,render_y = %d,render_w = %d,render_h = %d,dpi = %f", what, target, o.x,
                 o.y, o.w, o.h, static_cast<double>(o.dpi));
  windowMove(platform_os::windowHandleFromPointer(target), o.x, o.y, o.w, o.h);
}

// ---- window helpers of YmsEngine ----

Napi::Value YmsEngine::CreateChildWindow(const Napi::CallbackInfo& info) {
  // Makes a coloured window, optionally inside a parent, and returns its handle as a number.
  // Missing options are filled in: position 0, 1, size 1 by 1 and type "lecture". The type becomes
  // the window's class, by which the stacking step later finds it.
  Napi::Env env = info.Env();
  Napi::Object o = info.Length() >= 1 ? info[0].ToObject() : Napi::Object::New(env);
  WindowOptions r = readWindowOptions(o, 0, 1, 1, 1);
  std::string type = o.Has("type") ? o.Get("type").ToString().Utf8Value() : std::string("lecture");
  // Measured in UTF-8 bytes, not characters, and tested before any window is made or changed.
  if (type.size() > 255) throw Napi::TypeError::New(env, "createChildWindow type is too long");
  // Keeps the low eight bits, so 300 becomes 44 and -1 becomes 255, and each colour fits its place
  // in the packed value below.
  auto colour = [&](const char* key, int def) { return (o.Has(key) ? o.Get(key).ToNumber().Int32Value() : def) & 0xFF; };
  const int red = colour("backcolor_r", 80), green = colour("backcolor_g", 60), blue = colour("backcolor_b", 221);
  // Zero or a negative handle means no parent; the clipping, parenting and stacking steps are then
  // skipped.
  const platform_os::WindowHandle parent = r.handle > 0 ? static_cast<platform_os::WindowHandle>(r.handle) : 0;
  addonLogPrintf(__FILE__, __LINE__, kLogInfo,
                 "createChildWindow Canvas = %p,render_x = %d,render_y = %d,render_w = %d,render_h = %d,backcolor_r = "
                 "%d,backcolor_g = %d,backcolor_b = %d,dpi = %f",
                 platform_os::windowHandleToPointer(parent), r.x, r.y, r.w, r.h, red, green, blue,
                 static_cast<double>(r.dpi));
  // The renderer's child clips its siblings, the parent its children.
  if (parent) {
    // The style is read, extended and written back only if the bit is missing. The extended style
    // is passed back as read, because the setter takes both.
    uint32_t style = 0, ex = 0;
    if (platform_os::WindowHandle d3d = platform_os::findOffscreenWindow(parent, kIntermediateWindowClass))
      if (platform_os::getOffscreenWindowStyle(d3d, &style, &ex) && !(style & platform_os::kWindowStyleClipSiblings))
        platform_os::setOffscreenWindowStyle(d3d, style | platform_os::kWindowStyleClipSiblings, ex);
    if (platform_os::getOffscreenWindowStyle(parent, &style, &ex) && !(style & platform_os::kWindowStyleClipChildren))
      platform_os::setOffscreenWindowStyle(parent, style | platform_os::kWindowStyleClipChildren, ex);
  }
  const platform_os::WindowHandle window = platform_os::createOffscreenWindow(r.w, r.h);
  // The parent's clipping styles may have been changed by now; they are left that way when no
  // window could be made.
  if (!window) return Napi::Number::New(env, 0);
  platform_os::setOffscreenWindowClass(window, type);
  platform_os::setOffscreenWindowStyle(window,
                                       platform_os::kWindowStylePopup | platform_os::kWindowStyleVisible |
                                           platform_os::kWindowStyleClipSiblings,
                                       0);
  // Packs an opaque alpha and the three colours into one value: the defaults 80, 60 and 221 give
  // 0xFF503CDD.
  platform_os::setOffscreenWindowColor(window, 0xFF000000u | (static_cast<uint32_t>(red) << 16) |
                                                   (static_cast<uint32_t>(green) << 8) | static_cast<uint32_t>(blue));
  platform_os::moveOffscreenWindow(window, r.x, r.y, r.w, r.h);
  if (parent) platform_os::setOffscreenWindowParent(window, parent);
  // Adds the layered extended style. The basic style is repeated because one call sets both.
  platform_os::setOffscreenWindowStyle(window,
                                       platform_os::kWindowStylePopup | platform_os::kWindowStyleVisible |
                                           platform_os::kWindowStyleClipSiblings,
                                       platform_os::kWindowExStyleLayered);
  platform_os::setOffscreenWindowZOrder(window, true);
  // Stacking: from the top, the other children, then "lecture", "teacher", "ground".
  if (parent) {
    platform_os::WindowHandle lecture = 0, teacher = 0, ground = 0;
    // The new window is among these children already, so it takes part in the ordering by its own
    // type. If two children share a class, the later one in the list counts.
    for (platform_os::WindowHandle c : platform_os::offscreenWindowChildren(parent)) {
      const std::string name = platform_os::offscreenWindowClass(c);
      if (name == "lecture") lecture = c;
      else if (name == "teacher") teacher = c;
      else if (name == "ground") ground = c;
    }
    // The order of the calls makes the stacking: each later one puts its window beneath those
    // before it, so "ground" ends lowest. Without a "lecture" window, or with it alone of the
    // three, nothing is rearranged.
    if (lecture && teacher) {
      platform_os::setOffscreenWindowZOrder(lecture, true);
      platform_os::setOffscreenWindowZOrder(teacher, true);
      if (ground) platform_os::setOffscreenWindowZOrder(ground, true);
    } else if (lecture && ground) {
      platform_os::setOffscreenWindowZOrder(lecture, true);
      platform_os::setOffscreenWindowZOrder(ground, true);
    }
  }
  // The number can be given back as "handle" to globalChangeWindowSize() or as the parent of
  // another child window.
  return Napi::Number::New(env, static_cast<double>(window));
}

Napi::Value YmsEngine::CheckD3DWindowExisted(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  int64_t handle = 0;
  if (info.Length() >= 1) {
    Napi::Object o = info[0].ToObject();
    if (o.Has("handle")) handle = o.Get("handle").ToNumber().Int64Value();
  }
  // An absent, zero or negative handle becomes parent 0, which is handed to the search as it is.
  const platform_os::WindowHandle parent = handle > 0 ? static_cast<platform_os::WindowHandle>(handle) : 0;
  return Napi::Boolean::New(env, platform_os::findOffscreenWindow(parent, kIntermediateWindowClass) != 0);
}

Napi::Value YmsEngine::GlobalChangeWindowSize(const Napi::CallbackInfo& info) {
  // Static and without a window of its own, so the target is taken from the options.
  moveWindowFromOptions(info, "globalChangeWindowSize", nullptr, true);
  return info.Env().Undefined();
}

// ---- StreamVideoRender ----

void StreamVideoRender::Init(Napi::Env env, Napi::Object exports) {
  using R = StreamVideoRender;
  Napi::Function ctor = DefineClass(env, "StreamVideoRender",
                                    {
                                        InstanceMethod("getVideoFrame", &R::GetVideoFrame),
                                        InstanceAccessor("pSharedPtrContainer", &R::GetHolder, &R::SetHolder),
                                        InstanceAccessor("type", &R::GetType, &R::SetType),
                                        InstanceMethod("getCanvas", &R::GetCanvas),
                                        InstanceMethod("changeWindowSize", &R::ChangeWindowSize),
                                    });
  constructorReference(kStreamVideoRenderClass) = Napi::Persistent(ctor);
  exports.Set("StreamVideoRender", ctor);
}

// Builds one of two kinds of render. With use_d3d the native side draws into a given window;
// otherwise each frame comes back through a sink and is offered to onVideoFrame. Members that
// belong to the other kind stay unset, and the methods below test them.
StreamVideoRender::StreamVideoRender(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<StreamVideoRender>("StreamVideoRender", *this, info) {
  std::shared_ptr<yms::IStreamVideoRender> render;
  bool windowForm = false;
  Napi::Object o;
  if (info.Length() >= 1) {
    o = info[0].ToObject();
    // The value has to convert to 1: true and "1" choose the window form, while 2 or an absent key
    // choose frames.
    windowForm = o.Has("use_d3d") && o.Get("use_d3d").ToNumber().Int64Value() == 1;
  }
  if (windowForm) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "Use D3D");
    auto read32 = [&](const char* key) { return o.Has(key) ? o.Get(key).ToNumber().Int32Value() : 0; };
    int64_t handle = o.Has("handle") ? o.Get("handle").ToNumber().Int64Value() : 0;
    int x = read32("crop_x"), y = read32("crop_y"), w = read32("crop_w"), h = read32("crop_h");
    // Only a positive handle is taken. The window then belongs to this wrapper, whose destructor
    // destroys it.
    if (handle > 0) canvas_ = toPointer<void>(static_cast<uint64_t>(handle));
    addonLogPrintf(__FILE__, __LINE__, kLogInfo,
                   "Canvas = %p,_canvas_type = %s,crop_x = %d,crop_y = %d,crop_w = %d,crop_h = %d", canvas_,
                   type_.c_str(), x, y, w, h);
    render = yms::IYmsEngine::createStreamAVRender(canvas_, x, y, w, h);
  } else {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "Dont Use D3D");
    // The frame function holds the sink block only: frames for a render whose
    // wrapper went are dropped there.
    StreamVideoRender* self = this;
    // The sink's function holds a bare pointer to the wrapper, so release() must kill the sink
    // before the wrapper goes. The frame is moved along the whole way, because it has a single
    // owner and its pixels are not to be copied.
    frames_ = std::make_shared<FrameSink>([self](std::unique_ptr<PackedFrame> frame) {
      self->dispatch([f = std::move(frame)](StreamVideoRender& target) mutable { target.deliverFrame(std::move(f)); });
    });
    std::shared_ptr<FrameSink> sink = frames_;
    render = yms::IYmsEngine::createStreamAVRender(
        [sink](const uint8_t** planes, int*, std::string name, int width, int height, int* strides,
               std::string format) { sink->onFrame(planes, strides, name, width, height, format); });
  }
  // The holder gives the shared pointer an address that JavaScript can carry as a number. It is
  // registered with false because no other constructor is going to claim it.
  holder_ = new std::shared_ptr<yms::IStreamVideoRender>(std::move(render));
  registerHandle(holder_, HandleKind::kVideoRenderHolder, false);
  registerWrapper(this, kStreamVideoRenderClass);
}

StreamVideoRender::~StreamVideoRender() {
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "~StreamVideoRender");
  unregisterWrapper(this);
  // The wrapper's share of the render is let go before the window that it draws in is destroyed.
  release();
  if (canvas_) platform_os::destroyOffscreenWindow(platform_os::windowHandleFromPointer(canvas_));
  canvas_ = nullptr;
}

// Runs from JavaScript by assigning 0 and again from the destructor. Killing the sink and stopping
// the loop come before the holder test, so they are repeated harmlessly, while the deletion
// happens once.
void StreamVideoRender::release() {
  if (frames_) frames_->kill();
  requestStop();
  if (!holder_) return;
  unregisterHandle(holder_);
  delete holder_;
  holder_ = nullptr;
}

void StreamVideoRender::deliverFrame(std::unique_ptr<PackedFrame> frame) {
  napi_env env = Env();
  Napi::HandleScope scope(env);
  // The packed bytes become the buffer's own and the frame goes with the
  // buffer (back to its pool once JavaScript lets go of it); a runtime that allows no outside memory in its buffers (some
  // embedders) gets a copy.
  PackedFrame* f = frame.get();
  // f remains usable to the end of the function in both branches: either the frame is still owned
  // here, or the buffer owns it, and the open handle scope keeps the buffer alive.
  const size_t size = f->data.size();
  napi_value external = nullptr;
  Napi::ArrayBuffer buffer;
  if (napi_create_external_arraybuffer(
          env, f->data.data(), size, [](napi_env, void*, void* owned) { FramePool::giveBack(static_cast<PackedFrame*>(owned)); },
          f, &external) == napi_ok) {
    // Given up only after the buffer was created, since its finaliser now returns the frame to the
    // pool. Keeping it here as well would dispose of the frame twice; giving it up earlier would
    // lose it if the creation failed.
    frame.release();
    buffer = Napi::ArrayBuffer(env, external);
  } else {
    buffer = Napi::ArrayBuffer::New(env, size);
    memcpy(buffer.Data(), f->data.data(), size);
  }
  // A view of the whole buffer in either case, so the handler sees no difference between the
  // shared and the copied form.
  Napi::Uint8Array bytes = Napi::Uint8Array::New(env, size, buffer, 0);
  bool delivered = callNamedMethod(
      "onVideoFrame",
      {bytes, Napi::Number::New(env, f->width), Napi::Number::New(env, f->height),
       Napi::Number::New(env, f->strides[0]), Napi::Number::New(env, f->strides[1]),
       Napi::Number::New(env, f->strides[2]), Napi::String::New(env, f->streamName),
       Napi::String::New(env, f->format)});
  // A frame that reached no handler does not use up the script's request: the sink is armed again
  // for a later one.
  if (!delivered && frames_) frames_->rearm();
}

// A script pulls frames by calling this repeatedly. The call returns null at once, and the frame
// arrives later through onVideoFrame. It also measures how often it is called and reports that as
// the render rate.
Napi::Value StreamVideoRender::GetVideoFrame(const Napi::CallbackInfo& info) {
  ++frameCalls_;
  const uint32_t now = addonTickMs();
  // 0 stands for "not started yet", so the first call opens the measuring window.
  if (fpsStartTick_ == 0) fpsStartTick_ = now;
  // The unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 904 it
  // gives 1200.
  if (now - fpsStartTick_ > 1000) {
    // Scaled by the time that really passed and not by a flat second: 30 calls in 1200 ms give 25.
    const float fps = static_cast<float>(frameCalls_) * 1000.0f / static_cast<float>(now - fpsStartTick_);
    frameCalls_ = 0;
    fpsStartTick_ = now;
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "getVideoFrame fps = %f", fps);
    if (holder_ && *holder_) (*holder_)->onRenderFps(fps);
  }
  // Tells the sink that one more frame is wanted. A render in window form has no sink, so there
  // the call just measures.
  if (frames_) frames_->want();
  return info.Env().Null();
}

Napi::Value StreamVideoRender::GetCanvas(const Napi::CallbackInfo& info) {
  // The window's number for the window form, and 0 for a render that delivers frames.
  return Napi::Number::New(info.Env(), handleNumber(canvas_));
}

Napi::Value StreamVideoRender::ChangeWindowSize(const Napi::CallbackInfo& info) {
  // Moves this render's own window; a "handle" in the options is ignored here.
  moveWindowFromOptions(info, "changeWindowSize", canvas_, false);
  return info.Env().Undefined();
}

Napi::Value StreamVideoRender::GetHolder(const Napi::CallbackInfo& info) {
  // Reads 0 after release(). Plain objects that carry this number as pSharedPtrContainer are
  // resolved through the registry by createPreview() and changeVideoRender().
  return Napi::Number::New(info.Env(), handleNumber(holder_));
}
// 0 lets go of the native render and stops the loop: the page can free a
// render without ending the process.
void StreamVideoRender::SetHolder(const Napi::CallbackInfo&, const Napi::Value& value) {
  if (value.ToNumber().Int64Value() == 0) release();
}
Napi::Value StreamVideoRender::GetType(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), type_); }
void StreamVideoRender::SetType(const Napi::CallbackInfo&, const Napi::Value& value) {
  type_ = value.ToString().Utf8Value();
}

// Has to run before scripts use the create calls, since each Init stores the constructor reference
// those calls look up. YmsEngine is not among them and is registered through its own Init.
void registerEngineHandleClasses(Napi::Env env, Napi::Object exports) {
  StreamAVSource::Init(env, exports);
  StreamVideoRender::Init(env, exports);
  YmsEnginePreview::Init(env, exports);
  YmsEngineOutputStream::Init(env, exports);
  YmsEngineInputStream::Init(env, exports);
}

}  // namespace node_yms

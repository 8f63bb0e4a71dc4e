/*
 * Exposes the native audio and video source manager, and the camera and microphone sources it
 * hands out, as JavaScript classes. Script calls fetch the native manager through manager() and
 * run at once, while native events are queued with dispatch and delivered later as calls to named
 * methods on the script object. A source travels as a heap-allocated shared_ptr whose address is
 * its handle number: wrapSource registers it, the wrapper's constructor claims it, and the
 * wrapper's release() frees it. The lookups at the end turn a script value back into that
 * shared_ptr. The class Init functions must run before a source is created, because they fill the
 * constructor references.
 */
#include "yalo_yms_avsource.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "addon_log.h"
#include "handle_registry.h"
#include "wrapper_lookup.h"
#include "yalo_yrtc_sdk.h"

namespace node_yms {

namespace {

// The manager wrapper the native manager currently reports to (one of each
// observer kind per process); cleared when that wrapper goes.
std::mutex& observerLock() {
  // Allocated once and not deleted, so that a manager destroyed during process exit can still lock
  // it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Read and written under observerLock(). The pointer owns nothing, so the destructor must clear it
// when it names the wrapper that is going.
YmsAVSourceManager*& currentObserver() {
  static YmsAVSourceManager* observer = nullptr;
  return observer;
}

// Keeps the list order. An empty list gives an empty array, which allInfo rules out beforehand but
// OnGetMicInfoCallback can pass on.
Napi::Value deviceArray(Napi::Env env, const std::list<yms_core::YmsDeviceInfo>& list) {
  Napi::Array array = Napi::Array::New(env, list.size());
  uint32_t i = 0;
  for (const auto& d : list) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("deviceId", Napi::String::New(env, d.deviceId));
    o.Set("deviceName", Napi::String::New(env, d.deviceName));
    array.Set(i++, o);
  }
  return array;
}

// A missing name gives an empty string, which matches no source class. The name is an ordinary
// property that script can set on any object, so the lookups use it as a first filter and check
// the wrapper or handle as well.
std::string nameOf(const Napi::Object& object) {
  return object.Has("name") ? object.Get("name").ToString().Utf8Value() : std::string();
}

// Calls the event method; delivery failures logged in the two usual forms.
void deliver(const char* name, node_webrtc::AsyncObjectWrap<YmsAVSourceManager>* target,
             const std::function<std::vector<napi_value>(Napi::Env)>& build, const std::string& detail) {
  // Building the arguments is inside the try as well, so a failure there is logged like one in the
  // script's method. Nothing thrown leaves this function, and one failing event does not stop the
  // ones after it.
  try {
    Napi::HandleScope scope(target->Env());
    // The arguments become JavaScript values here, when the queued event runs, because Node-API
    // values may be made just on the thread of their environment.
    target->callNamedMethod(name, build(target->Env()));
  } catch (const char* what) {
    // Must stand before the catch-all, which would otherwise take the plain text exceptions and
    // lose their message.
    addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error %s ,name:%s %s", what, name, detail.c_str());
  } catch (...) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error,name:%s %s", name, detail.c_str());
  }
}

}  // namespace

// ---- YmsAVSourceManager ----

void YmsAVSourceManager::Init(Napi::Env env, Napi::Object exports) {
  using M = YmsAVSourceManager;
  // The strings are the names scripts call, so their spelling is part of the interface.
  // getTextSource and getPictureSoure share one native method.
  Napi::Function ctor = DefineClass(env, "YmsAVSourceManager",
                                    {
                                        InstanceMethod("init", &M::InitManager),
                                        InstanceMethod("setup", &M::Setup),
                                        InstanceMethod("release", &M::Release),
                                        InstanceMethod("getCamTotal", &M::GetCamTotal),
                                        InstanceMethod("getCamName", &M::GetCamName),
                                        InstanceMethod("getAllCamInfo", &M::GetAllCamInfo),
                                        InstanceMethod("getMicTotal", &M::GetMicTotal),
                                        InstanceMethod("getMicName", &M::GetMicName),
                                        InstanceMethod("getAllMicInfo", &M::GetAllMicInfo),
                                        InstanceMethod("getSpkTotal", &M::GetSpkTotal),
                                        InstanceMethod("getSpkName", &M::GetSpkName),
                                        InstanceMethod("getAllSpkInfo", &M::GetAllSpkInfo),
                                        InstanceMethod("createCamSource", &M::CreateCamSource),
                                        InstanceMethod("createMicSource", &M::CreateMicSource),
                                        InstanceMethod("destoryYmsSource", &M::DestoryYmsSource),
                                        InstanceMethod("getMediaFileSource", &M::GetMediaFileSource),
                                        InstanceMethod("getPictureSoure", &M::GetPictureSoure),
                                        InstanceMethod("getTextSource", &M::GetPictureSoure),
                                        InstanceMethod("getCanvasSource", &M::GetCanvasSource),
                                        InstanceMethod("getSpkSink", &M::GetSpkSink),
                                        InstanceMethod("changeCamSource", &M::ChangeCamSource),
                                        InstanceMethod("getDefaultSpkVolumn", &M::GetDefaultSpkVolumn),
                                        InstanceMethod("setDefaultSpkVolumn", &M::SetDefaultSpkVolumn),
                                    });
  // The persistent reference keeps the constructor from being collected and lets native code find
  // it by class id.
  constructorReference(kYmsAVSourceManagerClass) = Napi::Persistent(ctor);
  exports.Set("YmsAVSourceManager", ctor);
}

// Remembers the SDK generation it was made in; manager() compares it on each call and gives null
// once it differs.
YmsAVSourceManager::YmsAVSourceManager(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsAVSourceManager>("YmsAVSourceManager", *this, info),
      generation_(sdkGeneration()),
      eventSource_(info.Env()) {}

YmsAVSourceManager::~YmsAVSourceManager() {
  std::lock_guard<std::mutex> l(observerLock());
  // A wrapper that another one has replaced as observer must leave the native registration alone,
  // or it would silence its successor.
  if (currentObserver() != this) return;
  currentObserver() = nullptr;
  if (yms::IYmsAVSourceManager* m = manager()) {
    m->setCameraSourceEventObserver(nullptr);
    m->setAudioDeviceEventObserver(nullptr);
  }
}

yms::IYmsAVSourceManager* YmsAVSourceManager::manager() const {
  // releaseSdk deletes the native manager: a wrapper made before it never
  // reaches the one made after, and none reaches a deleted one.
  if (released_ || !sdkRunning() || sdkGeneration() != generation_) return nullptr;
  return yms::avSourceManagerInstance();
}

// Passes one argument or two to the script method, depending on withText. Name and text are copied
// into the queued closure, because the caller's strings may be gone when it runs.
void YmsAVSourceManager::postCode(const char* name, int code, bool withText, const std::string& text) {
  std::string event = name;
  dispatch([event, code, withText, text](YmsAVSourceManager& target) {
    deliver(event.c_str(), &target,
            [&](Napi::Env env) {
              std::vector<napi_value> args{Napi::Number::New(env, code)};
              if (withText) args.push_back(Napi::String::New(env, text));
              return args;
            },
            "code:" + std::to_string(code) + (withText ? " msg:" + text : std::string()));
  });
}

// Returns null whether or not there is a manager. The outcome arrives later as
// SourceManagerInitCb; without a manager no such event comes.
Napi::Value YmsAVSourceManager::InitManager(const Napi::CallbackInfo& info) {
  yms::IYmsAVSourceManager* m = manager();
  if (!m) return info.Env().Null();
  m->init(
      [this](int code, std::string message) {
        addonLogPrintf(__FILE__, __LINE__, kLogError, "SourceManagerInitCb:%d", code);
        // Being initialized already counts as success for the script, so that code is reported as
        // 0; the log line above still shows the raw one.
        postCode("SourceManagerInitCb", code == yms::YMS_ENGINE_ENGINE_ALREADY_INIT ? 0 : code, true, message);
      },
      nullptr);
  {
    std::lock_guard<std::mutex> l(observerLock());
    // The wrapper that ran init last takes over as observer. Recording it before the native
    // registration lets the destructor recognise that it has observers to remove.
    currentObserver() = this;
  }
  m->setCameraSourceEventObserver(this);
  m->setAudioDeviceEventObserver(this);
  // Keeps the event loop alive while events can still come; Release lets it go.
  eventSource_.set(true);
  return info.Env().Null();
}

// The text is converted before the manager is fetched, because toString can run script, and that
// script might release the manager. Without a manager the result is false.
Napi::Value YmsAVSourceManager::Setup(const Napi::CallbackInfo& info) {
  std::string text = info[0].ToString().Utf8Value();
  yms::IYmsAVSourceManager* m = manager();
  return Napi::Boolean::New(info.Env(), m && m->setup(text));
}

// Blocks the JavaScript thread until the native manager answers, for at most ten seconds. A second
// call finds no manager, returns null and raises no event.
Napi::Value YmsAVSourceManager::Release(const Napi::CallbackInfo& info) {
  yms::IYmsAVSourceManager* m = manager();
  if (!m) return info.Env().Null();
  // Set after the pointer was fetched, since manager() gives null from here on and no further
  // script call reaches the native manager through this wrapper.
  released_ = true;
  // Shared with the callback, so the promise still exists if the answer comes after the wait has
  // given up.
  auto slot = std::make_shared<std::promise<int>>();
  std::future<int> result = slot->get_future();
  m->release([this, slot](int code, std::string message) {
    // The event is queued before the promise is fulfilled. In the other order the waiting thread
    // could let the loop go before the event was in the queue.
    postCode("SourceManagerReleaseCb", code, true, message);
    slot->set_value(code);
  });
  // The SDK is running, so its threads answer; the bound only guards a hang.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    addonLogPrintf(__FILE__, __LINE__, kLogError, "release: no answer from the source manager in 10 s");
  // Its answer is queued: the loops let go once it has been delivered.
  eventSource_.set(false);
  return info.Env().Null();
}

// A count of 0 means either no camera or no running manager; the microphone and speaker counts
// work the same way.
Napi::Value YmsAVSourceManager::GetCamTotal(const Napi::CallbackInfo& info) {
  yms::IYmsAVSourceManager* m = manager();
  return Napi::Number::New(info.Env(), m ? m->getCamTotal() : 0);
}
Napi::Value YmsAVSourceManager::GetMicTotal(const Napi::CallbackInfo& info) {
  yms::IYmsAVSourceManager* m = manager();
  return Napi::Number::New(info.Env(), m ? m->getMicTotal() : 0);
}
Napi::Value YmsAVSourceManager::GetSpkTotal(const Napi::CallbackInfo& info) {
  yms::IYmsAVSourceManager* m = manager();
  return Napi::Number::New(info.Env(), m ? m->getSpkTotal() : 0);
}

namespace {
using NameFn = bool (yms::IYmsAVSourceManager::*)(int, std::string&, std::string&);
using ListFn = bool (yms::IYmsAVSourceManager::*)(std::list<yms_core::YmsDeviceInfo>&);

// Shared by the three name getters, with the engine method passed as a member pointer. A missing
// argument throws even when there is no manager; a missing manager or an index the engine refuses
// gives null.
Napi::Value nameAt(const Napi::CallbackInfo& info, yms::IYmsAVSourceManager* m, NameFn fn, const char* method) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "%s Wrong number of arguments", method);
    throw Napi::TypeError::New(env, std::string(method) + " Wrong number of arguments");
  }
  // Keeps the low 32 bits: -1 becomes 4294967295 and then -1 again, and 4294967296 becomes 0. Text
  // that is no number turns into NaN and so into index 0.
  int index = static_cast<int>(static_cast<uint32_t>(info[0].ToNumber().Int64Value()));
  if (!m) return env.Null();
  std::string name, id;
  // The engine fills the name first and the id second; swapping the two strings would compile and
  // exchange the properties.
  if (!(m->*fn)(index, name, id)) return env.Null();
  Napi::Object o = Napi::Object::New(env);
  o.Set("deviceName", Napi::String::New(env, name));
  o.Set("deviceId", Napi::String::New(env, id));
  return o;
}

// No manager, a failed query and an empty list all give null, so script has to test for null and
// not for a length of 0.
Napi::Value allInfo(const Napi::CallbackInfo& info, yms::IYmsAVSourceManager* m, ListFn fn) {
  std::list<yms_core::YmsDeviceInfo> list;
  if (!m || !(m->*fn)(list) || list.empty()) return info.Env().Null();
  return deviceArray(info.Env(), list);
}
}  // namespace

// The text is used just for the wrong-argument error and its log line; the member pointer picks
// the device kind.
Napi::Value YmsAVSourceManager::GetCamName(const Napi::CallbackInfo& info) {
  return nameAt(info, manager(), &yms::IYmsAVSourceManager::getCamName, "getCamName");
}
Napi::Value YmsAVSourceManager::GetMicName(const Napi::CallbackInfo& info) {
  return nameAt(info, manager(), &yms::IYmsAVSourceManager::getMicName, "getMicName");
}
Napi::Value YmsAVSourceManager::GetSpkName(const Napi::CallbackInfo& info) {
  return nameAt(info, manager(), &yms::IYmsAVSourceManager::getSpkName, "getSpkName");
}
Napi::Value YmsAVSourceManager::GetAllCamInfo(const Napi::CallbackInfo& info) {
  return allInfo(info, manager(), &yms::IYmsAVSourceManager::getAllCamInfo);
}
Napi::Value YmsAVSourceManager::GetAllMicInfo(const Napi::CallbackInfo& info) {
  return allInfo(info, manager(), &yms::IYmsAVSourceManager::getAllMicInfo);
}
Napi::Value YmsAVSourceManager::GetAllSpkInfo(const Napi::CallbackInfo& info) {
  return allInfo(info, manager(), &yms::IYmsAVSourceManager::getAllSpkInfo);
}

namespace {
// A source object made through its class's reference with a new container.
template <class S>
Napi::Value wrapSource(Napi::Env env, ClassId id, HandleKind kind, std::shared_ptr<S> source) {
  // Test the reference before anything is made that would then be left over.
  if (constructorReference(id).IsEmpty()) return newInstance(env, id, {});
  // The shared_ptr itself lives on the heap so that one number can stand for a share in the
  // source. It may hold no source: the wrapper then has a container, but its setup and start
  // return false.
  auto* container = new std::shared_ptr<S>(std::move(source));
  // Must come before the instance is made, because the constructor claims this number and throws
  // if the registry does not hold it.
  registerHandle(container, kind, true);
  Napi::Number number = Napi::Number::New(env, handleNumber(container));
  Napi::Object object;
  try {
    object = newInstance(env, id, {number});
  } catch (...) {
    // The claim succeeds here if construction failed before the wrapper took the container, which
    // then is still this function's to delete. If the wrapper did claim it, deleting it here as
    // well would free it twice.
    if (claimHandle(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(container)), kind)) {
      unregisterHandle(container);
      delete container;
    }
    throw;
  }
  // The number lets a plain object that carries the same property be resolved by the lookups.
  object.Set("pSharedPtrContainer", number);
  return object;
}
}  // namespace

Napi::Value YmsAVSourceManager::CreateCamSource(const Napi::CallbackInfo& info) {
  std::string id = info[0].ToString().Utf8Value();
  yms::IYmsAVSourceManager* m = manager();
  if (!m) return info.Env().Null();
  // Tested before the engine is asked for a camera source, so none is obtained that no object
  // could hold.
  if (constructorReference(kYmsVideoSourceClass).IsEmpty()) return newInstance(info.Env(), kYmsVideoSourceClass, {});
  return wrapSource(info.Env(), kYmsVideoSourceClass, HandleKind::kVideoSourceContainer, m->getCameraSource(id));
}

// Takes the same path as the camera version. Class id and handle kind must belong together, since
// the audio constructor claims audio containers and refuses others.
Napi::Value YmsAVSourceManager::CreateMicSource(const Napi::CallbackInfo& info) {
  std::string id = info[0].ToString().Utf8Value();
  yms::IYmsAVSourceManager* m = manager();
  if (!m) return info.Env().Null();
  if (constructorReference(kYmsAudioSourceClass).IsEmpty()) return newInstance(info.Env(), kYmsAudioSourceClass, {});
  return wrapSource(info.Env(), kYmsAudioSourceClass, HandleKind::kAudioSourceContainer, m->getMicSource(id, false));
}

Napi::Value YmsAVSourceManager::DestoryYmsSource(const Napi::CallbackInfo& info) {
  Napi::Object object = info[0].ToObject();
  std::string name = nameOf(object);
  if (name == "YmsAudioSource" || name == "YmsVideoSource")
    napi_set_named_property(info.Env(), object, "destoryYmsSource", Napi::Number::New(info.Env(), 0));
  return info.Env().Null();
}

Napi::Value YmsAVSourceManager::GetMediaFileSource(const Napi::CallbackInfo& info) {
  throw Napi::TypeError::New(info.Env(), "getMediaFileSource not do");
}
Napi::Value YmsAVSourceManager::GetCanvasSource(const Napi::CallbackInfo& info) {
  throw Napi::TypeError::New(info.Env(), "getCanvasSource not do");
}
Napi::Value YmsAVSourceManager::GetSpkSink(const Napi::CallbackInfo& info) {
  throw Napi::TypeError::New(info.Env(), "getSpkSink not do");
}

Napi::Value YmsAVSourceManager::GetPictureSoure(const Napi::CallbackInfo& info) {
  if (info.Length() > 0) info[0].ToString();
  return newInstance(info.Env(), kYmsVideoSourceClass, {Napi::Number::New(info.Env(), 0)});
}

// Takes the source first and the new camera id second. The manager is fetched last, after the
// conversions and property reads that can run script.
Napi::Value YmsAVSourceManager::ChangeCamSource(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::string id = info[1].ToString().Utf8Value();
  bool rightName = false, resolved = false;
  std::shared_ptr<yms::IYmsVideoSource> source = lookupVideoSource(info[0], &rightName, &resolved);
  // The two flags choose the log text, but the script gets the same TypeError either way. A
  // resolved source may still be empty, as for a plain object without a container, and is passed
  // on to the engine like that.
  if (!rightName || !resolved) {
    addonLogPrintf(__FILE__, __LINE__, kLogError,
                   rightName ? "YmsVideoSource is Invalid parameter video_source_c null !"
                             : "YmsVideoSource is Invalid parameter!");
    throw Napi::TypeError::New(env, "YmsVideoSource is Invalid parameter!");
  }
  yms::IYmsAVSourceManager* m = manager();
  return Napi::Boolean::New(env, m && m->changeCamSource(source, id));
}

Napi::Value YmsAVSourceManager::GetDefaultSpkVolumn(const Napi::CallbackInfo& info) {
  yms::IYmsAVSourceManager* m = manager();
  int volume = 0;
  if (m && m->getDefaultSpkVolumn(volume)) {
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "getDefaultSpkVolumn %d", volume);
    // The unsigned cast keeps -1 as the mark of failure: a native volume of -1 would reach the
    // script as 4294967295.
    return Napi::Number::New(info.Env(), static_cast<uint32_t>(volume));
  }
  addonLogPrintf(__FILE__, __LINE__, kLogError, "getDefaultSpkVolumn failed!");
  return Napi::Number::New(info.Env(), -1);
}

Napi::Value YmsAVSourceManager::SetDefaultSpkVolumn(const Napi::CallbackInfo& info) {
  // Takes the number modulo 2^32, so -1 becomes 4294967295; a missing argument turns into NaN and
  // gives 0.
  uint32_t volume = info[0].ToNumber().Uint32Value();
  yms::IYmsAVSourceManager* m = manager();
  if (!m) {
    // Nothing was set: say so.
    addonLogPrintf(__FILE__, __LINE__, kLogInfo, "setDefaultSpkVolumn failed _ymsAVSourceManager null");
    return Napi::Boolean::New(info.Env(), false);
  }
  if (!m->setDefaultSpkVolumn(volume)) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "setDefaultSpkVolumn failed %d", static_cast<int>(volume));
    return Napi::Boolean::New(info.Env(), false);
  }
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "setDefaultSpkVolumn %d", static_cast<int>(volume));
  return Napi::Boolean::New(info.Env(), true);
}

// Called by the native manager once InitManager has registered this object, as are the other
// observer methods below. Each of them queues its event and leaves the script call to the loop.
void YmsAVSourceManager::AudioDeviceEvent(int type, std::string text) {
  addonLogPrintf(__FILE__, __LINE__, kLogError, "AudioDeviceEvent:%d", type);
  postCode("onAudioDeviceEvent", type, true, text);
}

// The flag travels as the numeric code, so script receives 1 or 0 and then the device id.
void YmsAVSourceManager::OnAudioDefaultDeviceEvent(bool flag, std::string deviceId) {
  postCode("onAudioDefaultDeviceEvent", flag ? 1 : 0, true, deviceId);
}

void YmsAVSourceManager::OnGetMicInfoCallback(std::list<yms_core::YmsDeviceInfo> list) {
  // The list is captured by value, and the JavaScript array is built when the queued event runs,
  // where an environment is at hand.
  dispatch([list](YmsAVSourceManager& target) {
    deliver("OnGetMicInfoCallback", &target,
            [&](Napi::Env env) { return std::vector<napi_value>{deviceArray(env, list)}; }, std::string());
  });
}

void YmsAVSourceManager::OnAudioLevelChangeEvent(bool speaker, double level) {
  // Just the whole part reaches the script: a level of 12.7 is sent as 12.
  int whole = static_cast<int>(level);
  addonLogPrintf(__FILE__, __LINE__, kLogError, "OnAudioLevelChangeEvent:%d,%d", speaker ? 1 : 0, whole);
  postCode(speaker ? "OnSpkLevelChangeEvent" : "OnMicLevelChangeEvent", whole, false, std::string());
}

// The text argument is dropped and script gets the code alone. The code comes by reference but is
// copied into the queued event, so it need not outlive this call.
void YmsAVSourceManager::onCameraSourceEvent(const int& code, const char*) {
  postCode("onYMSCamSourceEvent", code, false, std::string());
}

// ---- sources ----

namespace {
// The counterpart of deliver for both source classes, with a code and a message as its fixed
// arguments. Exceptions end here in the log, with both values, and do not reach the loop.
template <class W>
void deliverSourceEvent(W& target, const std::string& event, int code, const std::string& message) {
  try {
    Napi::HandleScope scope(target.Env());
    target.callNamedMethod(event, {Napi::Number::New(target.Env(), code), Napi::String::New(target.Env(), message)});
  } catch (const char* what) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error %s ,name:%s code:%d msg:%s", what,
                   event.c_str(), code, message.c_str());
  } catch (...) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "make callback error,name:%s code:%d msg:%s", event.c_str(), code,
                   message.c_str());
  }
}
}  // namespace

// The name value set on each instance is what nameOf reads and the lookups compare, so it must
// stay equal to the text they test for.
void YmsVideoSource::Init(Napi::Env env, Napi::Object exports) {
  using S = YmsVideoSource;
  Napi::Function ctor = DefineClass(env, "YmsVideoSource",
                                    {
                                        InstanceMethod("setup", &S::Setup),
                                        InstanceMethod("start", &S::Start),
                                        InstanceMethod("stop", &S::Stop),
                                        InstanceMethod("destoryYmsSource", &S::Destroy),
                                        InstanceValue("name", Napi::String::New(env, "YmsVideoSource")),
                                    });
  constructorReference(kYmsVideoSourceClass) = Napi::Persistent(ctor);
  exports.Set("YmsVideoSource", ctor);
}

YmsVideoSource::YmsVideoSource(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsVideoSource>("YmsVideoSource", *this, info), eventSource_(info.Env()) {
  // Claims before registering: if the claim throws, the destructor does not run, and an earlier
  // registration would stay in the table for a dead object. A number of 0 gives a wrapper without
  // a container.
  uint64_t address = claimConstructorHandle(info, HandleKind::kVideoSourceContainer, "YmsVideoSource");
  registerWrapper(this, kYmsVideoSourceClass);
  container_ = toPointer<std::shared_ptr<yms::IYmsVideoSource>>(address);
  // A borrowed pointer that is valid while the container holds the source, so release() clears it
  // together with the container.
  source_ = container_ ? container_->get() : nullptr;
  // A wrapper without a container has no source that could report, so it does not keep the loop
  // alive.
  eventSource_.set(container_ != nullptr);
  // Made once and handed to the source on each start. The result is queued, and the closure works
  // on the target that dispatch passes in.
  startResult_ = [this](int code, std::string message) {
    dispatch([code, message](YmsVideoSource& t) { deliverSourceEvent(t, "onYmsVideoSourceStartResult", code, message); });
  };
  // The engine's stop callback carries no result, so the script always gets code 0 with SUCCESS.
  stopDone_ = [this] {
    dispatch([](YmsVideoSource& t) { deliverSourceEvent(t, "onYmsVideoSourceStopResult", 0, "SUCCESS"); });
  };
}

// Leaves the wrapper table first, so a lookup no longer finds the object while its container is
// being freed.
YmsVideoSource::~YmsVideoSource() {
  unregisterWrapper(this);
  release();
}

// Runs from destoryYmsSource and again from the destructor; the null test makes the second run do
// nothing further.
void YmsVideoSource::release() {
  source_ = nullptr;
  eventSource_.set(false);
  if (!container_) return;
  // The number must leave the registry before the memory is freed, or a plain object still
  // carrying it would resolve to a deleted container.
  unregisterHandle(container_);
  // Gives up this wrapper's share alone; a copy returned earlier by lookupVideoSource keeps the
  // source alive.
  delete container_;
  container_ = nullptr;
}

Napi::Value YmsVideoSource::Setup(const Napi::CallbackInfo& info) {
  std::string json = info[0].ToString().Utf8Value();
  return Napi::Boolean::New(info.Env(), source_ && source_->setup(json));
}
// The return value tells whether the start was accepted; its result follows as
// onYmsVideoSourceStartResult. After destoryYmsSource the answer is false and no event comes.
Napi::Value YmsVideoSource::Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), source_ && source_->start(startResult_));
}
Napi::Value YmsVideoSource::Stop(const Napi::CallbackInfo& info) {
  // Without a source nothing is stopped and no stop event is raised, so script should not wait for
  // one after destroying the source.
  if (source_) source_->stop(stopDone_);
  return info.Env().Null();
}
Napi::Value YmsVideoSource::Destroy(const Napi::CallbackInfo& info) {
  release();
  return info.Env().Undefined();
}

// Differs from the video class in offering the three switches for audio processing.
void YmsAudioSource::Init(Napi::Env env, Napi::Object exports) {
  using S = YmsAudioSource;
  Napi::Function ctor = DefineClass(env, "YmsAudioSource",
                                    {
                                        InstanceMethod("setup", &S::Setup),
                                        InstanceMethod("start", &S::Start),
                                        InstanceMethod("stop", &S::Stop),
                                        InstanceMethod("EnableAGC", &S::EnableAGC),
                                        InstanceMethod("EnableAEC", &S::EnableAEC),
                                        InstanceMethod("EnableNS", &S::EnableNS),
                                        InstanceMethod("destoryYmsSource", &S::Destroy),
                                        InstanceValue("name", Napi::String::New(env, "YmsAudioSource")),
                                    });
  constructorReference(kYmsAudioSourceClass) = Napi::Persistent(ctor);
  exports.Set("YmsAudioSource", ctor);
}

YmsAudioSource::YmsAudioSource(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsAudioSource>("YmsAudioSource", *this, info), eventSource_(info.Env()) {
  // Follows the order of the video constructor for the same reason: the claim can throw, so it
  // precedes the registration. The handle kind keeps a video container from being taken as an
  // audio one.
  uint64_t address = claimConstructorHandle(info, HandleKind::kAudioSourceContainer, "YmsAudioSource");
  registerWrapper(this, kYmsAudioSourceClass);
  container_ = toPointer<std::shared_ptr<yms::IYmsAudioSource>>(address);
  source_ = container_ ? container_->get() : nullptr;
  eventSource_.set(container_ != nullptr);
  startResult_ = [this](int code, std::string message) {
    dispatch([code, message](YmsAudioSource& t) { deliverSourceEvent(t, "onYmsAudioSourceStartResult", code, message); });
  };
}

YmsAudioSource::~YmsAudioSource() {
  unregisterWrapper(this);
  release();
}

// Clears the borrowed pointer, unregisters the number and then deletes the container, in that
// order; a repeated call finds no container and returns.
void YmsAudioSource::release() {
  source_ = nullptr;
  eventSource_.set(false);
  if (!container_) return;
  unregisterHandle(container_);
  delete container_;
  container_ = nullptr;
}

Napi::Value YmsAudioSource::Setup(const Napi::CallbackInfo& info) {
  std::string json = info[0].ToString().Utf8Value();
  return Napi::Boolean::New(info.Env(), source_ && source_->setup(json));
}
Napi::Value YmsAudioSource::Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), source_ && source_->start(startResult_));
}
Napi::Value YmsAudioSource::Stop(const Napi::CallbackInfo& info) {
  // No callback is passed, so unlike the video source an audio source sends the script no event
  // when it stops.
  if (source_) source_->stop(nullptr);
  return info.Env().Null();
}
Napi::Value YmsAudioSource::EnableAGC(const Napi::CallbackInfo& info) {
  bool on = info[0].ToBoolean().Value();
  // Both levels are tested: container_ is null for a wrapper made with 0 or already destroyed, and
  // the shared_ptr inside is empty when the engine gave no source. Either way the result is false.
  return Napi::Boolean::New(info.Env(), container_ && *container_ && (*container_)->EnableAGC(on));
}
Napi::Value YmsAudioSource::EnableAEC(const Napi::CallbackInfo& info) {
  bool on = info[0].ToBoolean().Value();
  return Napi::Boolean::New(info.Env(), container_ && *container_ && (*container_)->EnableAEC(on));
}
Napi::Value YmsAudioSource::EnableNS(const Napi::CallbackInfo& info) {
  bool on = info[0].ToBoolean().Value();
  return Napi::Boolean::New(info.Env(), container_ && *container_ && (*container_)->EnableNS(on));
}
// The object stays usable from script afterwards, with setup, start and the switches returning
// false and stop doing nothing.
Napi::Value YmsAudioSource::Destroy(const Napi::CallbackInfo& info) {
  release();
  return info.Env().Undefined();
}

// Must run before createCamSource or createMicSource, which find their class through the
// references filled here.
void registerSourceClasses(Napi::Env env, Napi::Object exports) {
  YmsVideoSource::Init(env, exports);
  YmsAudioSource::Init(env, exports);
}

// ---- lookups ----

std::shared_ptr<yms::IYmsVideoSource> lookupVideoSource(const Napi::Value& value, bool* rightName, bool* resolved) {
  *rightName = false;
  *resolved = false;
  if (!value.IsObject()) return nullptr;
  Napi::Object object = value.As<Napi::Object>();
  // A wrong name returns with both flags false, which ChangeCamSource logs differently from a
  // right name whose source is gone.
  if (nameOf(object) != "YmsVideoSource") return nullptr;
  *rightName = true;
  bool wrapped = false;
  if (YmsVideoSource* w = unwrapAs<YmsVideoSource>(value.Env(), object, kYmsVideoSourceClass, &wrapped)) {
    // The wrapper is alive but its source was destroyed: the name is right, yet nothing is
    // resolved.
    if (!w->container()) return nullptr;
    *resolved = true;
    // Returns a copy, so the caller's share outlasts a destoryYmsSource on the wrapper.
    return *w->container();
  }
  if (wrapped) return nullptr;  // a wrapper of another class
  // A plain object without a container names no camera: an empty source.
  uint64_t address = registeredNumber(object, "pSharedPtrContainer", HandleKind::kVideoSourceContainer);
  *resolved = true;
  if (!address) return nullptr;
  return *toPointer<std::shared_ptr<yms::IYmsVideoSource>>(address);
}

// Stricter than the video lookup: a plain object whose container number is 0 or absent stays
// unresolved here, where the video lookup resolves it to an empty source.
std::shared_ptr<yms::IYmsAudioSource> lookupAudioSource(const Napi::Value& value, bool* resolved) {
  *resolved = false;
  if (!value.IsObject()) return nullptr;
  Napi::Object object = value.As<Napi::Object>();
  if (nameOf(object) != "YmsAudioSource") {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "YmsAudioSource lookup: the object is no YmsAudioSource");
    return nullptr;
  }
  bool wrapped = false;
  if (YmsAudioSource* w = unwrapAs<YmsAudioSource>(value.Env(), object, kYmsAudioSourceClass, &wrapped)) {
    if (!w->container()) {
      addonLogPrintf(__FILE__, __LINE__, kLogError, "YmsAudioSource lookup: the source was released");
      return nullptr;
    }
    *resolved = true;
    return *w->container();
  }
  // The object wraps something that is no live audio source, so its properties are not consulted
  // for a handle number.
  if (wrapped) return nullptr;
  // Throws a JavaScript error for a number the registry does not hold as an audio container;
  // resolved is still false at that point.
  uint64_t address = registeredNumber(object, "pSharedPtrContainer", HandleKind::kAudioSourceContainer);
  if (!address) return nullptr;
  *resolved = true;
  return *toPointer<std::shared_ptr<yms::IYmsAudioSource>>(address);
}

}  // namespace node_yms

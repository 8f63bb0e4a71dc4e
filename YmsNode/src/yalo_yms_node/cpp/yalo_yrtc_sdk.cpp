/*
 * Exposes the add-on's module-level functions to JavaScript and keeps one constructor reference
 * per wrapped class, through which native code creates objects. registerModuleFunctions fills the
 * exports with thin adapters that convert the arguments, call the engine or a helper and turn the
 * result into a JavaScript value. The constructor references are process-wide state: a class has
 * to fill its slot before newInstance can use it, and ReleaseSdk empties them all. A successful
 * InitSdk also holds the event loops, and a successful ReleaseSdk lets them go, so the two belong
 * together as a pair.
 */
#include "yalo_yrtc_sdk.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "addon_log.h"
#include "crash_setup.h"
#include "handle_registry.h"
#include "hwdecode_launcher.h"
#include "node/event_loop.h"
#include "system_helpers.h"
#include "yalo_yms_engine.h"
#include "ycipher/m3u8_cipher.h"
#include "yms/iyms_engine.h"

namespace node_yms {

const char* const kAddonVersion = "1.0.36";

namespace {
// Indexed by ClassId for the error text in newInstance, so the order must match the enum:
// kYmsEngineInputStreamClass is 8 and finds the ninth name here.
const char* const kClassNames[kClassCount] = {
    "YmsEngine",        "YmsAVSourceManager", "YmsVideoSource",        "YmsAudioSource",       "StreamAVSource",
    "StreamVideoRender", "YmsEnginePreview",  "YmsEngineOutputStream", "YmsEngineInputStream",
};
}  // namespace

// The array is made on first use and never deleted, so no reference destructor runs at process
// exit, when the JavaScript environment may already be gone. The id is not range-checked and must
// be below kClassCount.
Napi::FunctionReference& constructorReference(ClassId id) {
  static Napi::FunctionReference* refs = new Napi::FunctionReference[kClassCount];
  return refs[id];
}

void resetConstructorReferences() {
  for (int i = 0; i < kClassCount; ++i) {
    Napi::FunctionReference& ref = constructorReference(static_cast<ClassId>(i));
    // Slots that are already empty are skipped, so calling this again, or before some class has
    // registered, does nothing to them.
    if (!ref.IsEmpty()) ref.Reset();
  }
}

Napi::Object newInstance(Napi::Env env, ClassId id, const std::vector<napi_value>& args) {
  Napi::FunctionReference& ref = constructorReference(id);
  if (ref.IsEmpty())
    throw Napi::Error::New(env, std::string("the ") + kClassNames[id] + " class has been released");
  return ref.New(args);
}

namespace {

// Unlike textProperty, an undefined or missing argument becomes the text "undefined" here;
// InitCrash and TestHwDecode check the argument count before they read.
std::string textArg(const Napi::CallbackInfo& info, size_t i) { return info[i].ToString().Utf8Value(); }

// A property read as text; undefined (or absent) gives the empty text.
std::string textProperty(const Napi::Object& object, const char* key) {
  Napi::Value value = object.Get(key);
  return value.IsUndefined() ? std::string() : value.ToString().Utf8Value();
}

Napi::Value InitSdk(const Napi::CallbackInfo& info) {
  fprintf(stderr, "ymsInitSdkPid: %d version: %s\n", static_cast<int>(getpid()), kAddonVersion);
  fflush(stderr);
  int result = yms::initSdk();
  // Only a start that returned 0 is recorded and holds the loops; any other result goes back to
  // the caller with that state untouched.
  if (result == 0) {
    noteSdkStarted();
    node_webrtc::holdLoops(info.Env(), true);
  }
  return Napi::Number::New(info.Env(), result);
}

Napi::Value ReleaseSdk(const Napi::CallbackInfo& info) {
  int result = yms::releaseSdk();
  if (result == 0) {
    noteSdkReleased();
    // Nothing native is left to raise an event: node may end once the
    // events queued so far have been delivered.
    node_webrtc::holdLoops(info.Env(), false);
  }
  if (result != 0)
    addonLogPrintf(__FILE__, __LINE__, kLogWarning, "releaseSdk refused by the engine: %d (engines still exist)",
                   result);
  // This runs for a refused release too; from here on newInstance throws, so createYmsEngine and
  // avSourceManagerInstance fail with a JavaScript Error.
  resetConstructorReferences();
  return info.Env().Null();
}

Napi::Value CreateYmsEngine(const Napi::CallbackInfo& info) { return newInstance(info.Env(), kYmsEngineClass, {}); }

// A live YmsEngine has its native engine destroyed through the wrapper. Any other object that has
// a "ymsEngine" property just gets it set to 0, and an object without one is left alone.
Napi::Value DestroyYmsEngine(const Napi::CallbackInfo& info) {
  Napi::Object object = info[0].ToObject();
  YmsEngine* engine = YmsEngine::fromObject(info.Env(), object);
  if (engine) {
    engine->destroyEngine();
  } else if (object.Has("ymsEngine")) {
    object.Set("ymsEngine", Napi::Number::New(info.Env(), 0));
  }
  return info.Env().Null();
}

Napi::Value AvSourceManagerInstance(const Napi::CallbackInfo& info) {
  return newInstance(info.Env(), kYmsAVSourceManagerClass, {});
}

Napi::Value GetCurrentProcessId(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(getpid()));
}

Napi::Value ExitProcess(const Napi::CallbackInfo&) { exit(0); }

Napi::Value InitCrash(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() <= 2) return Napi::Number::New(env, 1);
  addonLogPrintf(__FILE__, __LINE__, kLogInfo, "initCrash of arguments %d", static_cast<int>(info.Length()));
  std::string first = textArg(info, 0);
  errno = 0;
  char* end = nullptr;
  // The number itself is thrown away: this only checks that the text starts with a 64-bit integer.
  // "12ab" passes because end has moved past 12, while "abc" leaves end at the start and logs the
  // warning. Set-up goes on either way.
  strtoll(first.c_str(), &end, 10);
  if (end == first.c_str() || errno == ERANGE)
    addonLogPrintf(__FILE__, __LINE__, kLogWarning, "initCrash: first argument is no 64-bit integer");
  CrashSettings s;
  s.appName = textArg(info, 1);
  Napi::Object options = info[2].ToObject();
  if (options.Has("url") && !options.Get("url").IsUndefined()) s.urlBase = utf8ToAnsi(textProperty(options, "url"));
  if (options.Has("trueUid")) s.trueUid = options.Get("trueUid").ToString().Utf8Value();
  if (!options.Get("savePath").IsUndefined()) s.savePath = utf8ToAnsi(textProperty(options, "savePath"));
  // A key that is absent leaves its field at the CrashSettings default, so the report URL still
  // gets a value such as version 1.0.0.
  struct { const char* key; std::string* field; } keys[] = {
      {"uid", &s.uid}, {"version", &s.version}, {"logId", &s.logId}, {"type", &s.type}, {"source", &s.source}};
  for (const auto& k : keys)
    if (options.Has(k.key)) *k.field = options.Get(k.key).ToString().Utf8Value();
  // "uploadCrash" must be present for either key to count, and then "isUpLoad" wins: uploadCrash
  // true with isUpLoad false gives false. Without "uploadCrash" the default stays.
  if (options.Has("uploadCrash"))
    s.upload = options.Has("isUpLoad") ? options.Get("isUpLoad").ToBoolean().Value()
                                       : options.Get("uploadCrash").ToBoolean().Value();
  return Napi::Number::New(env, installCrashReporter(s));
}

Napi::Value UninitCrash(const Napi::CallbackInfo& info) {
  uninstallCrashReporter();
  return info.Env().Null();
}

Napi::Value TestCrash(const Napi::CallbackInfo&) {
  // A real memory-access fault (not a null pointer, which the undefined-behaviour
  // checks would report before the fault).
  // The address is read at run time, so the compiler sees no constant target.
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  abort();
}

Napi::Value GetDiskList(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object result = Napi::Object::New(env);
  int selector = kDriveFixed;
  // Without an argument the fixed drives are listed. The result is keyed by mount root, with sizes
  // in units of 1048576 bytes.
  if (info.Length() > 0) selector = info[0].ToNumber().Int32Value();
  for (const DiskEntry& e : systemDiskList(selector)) {
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("total", Napi::Number::New(env, e.total));
    entry.Set("used", Napi::Number::New(env, e.used));
    entry.Set("available", Napi::Number::New(env, e.available));
    result.Set(e.root, entry);
  }
  return result;
}

// Serves both SetDefaultMic and SetDefaultSpk: the endpoint's own direction decides which default
// changes. A code of -2, for an unknown endpoint, returns "error_-2".
Napi::Value SetDefaultEndpoint(const Napi::CallbackInfo& info) {
  Napi::Object options = info[0].ToObject();
  int code = setDefaultAudioEndpoint(textProperty(options, "deviceId"));
  return Napi::String::New(info.Env(), code == 0 ? std::string("success") : "error_" + std::to_string(code));
}

void readCipherRequest(const Napi::CallbackInfo& info, std::string& name, std::string& content) {
  Napi::Object request = info[0].ToObject();
  name = textProperty(request, "filename");
  content = textProperty(request, "content");
}

Napi::Value M3u8Decode(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() == 0) return Napi::String::New(env, "");
  std::string name, content, plain;
  readCipherRequest(info, name, content);
  // Clearing on failure keeps partial output from reaching JavaScript; the caller sees the empty
  // text both for a failure and for an empty result.
  if (!ycipher::m3u8Decrypt(name.c_str(), content.data(), static_cast<int>(content.size()), plain)) plain.clear();
  return Napi::String::New(env, plain);
}

Napi::Value M3u8Encode(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() == 0) return Napi::String::New(env, "");
  std::string name, content, cipher;
  readCipherRequest(info, name, content);
  if (!ycipher::m3u8Encrypt(name.c_str(), reinterpret_cast<const uint8_t*>(content.data()),
                            static_cast<int>(content.size()), cipher))
    cipher.clear();
  return Napi::String::New(env, cipher);
}

Napi::Value TestHwDecode(const Napi::CallbackInfo& info) {
  std::string userId = "1995", logId = "win_null";
  // Both texts are taken or neither: a single argument is ignored and the defaults stay.
  if (info.Length() >= 2) {
    userId = textArg(info, 0);
    logId = textArg(info, 1);
  }
  if (!startHwDecodeProbe(addonFolder(), userId, logId))
    addonLogPrintf(__FILE__, __LINE__, kLogWarning, "testHwDecode: the probe thread could not be started");
  return info.Env().Null();
}

// Runs the whole remux on the JavaScript thread, which is blocked until it ends; AsyncRemuxVideo
// does the same work on a pool thread.
Napi::Value SyncRemuxVideo(const Napi::CallbackInfo& info) {
  std::string src = textArg(info, 0), dst = textArg(info, 1);
  try {
    return Napi::String::New(info.Env(), yms::remuxVideo(src, dst));
  } catch (const Napi::Error&) {
    // Napi::Error is itself a std::exception here, so it is caught first and passed on unchanged
    // instead of being rebuilt from its message.
    throw;
  } catch (const std::exception& e) {
    throw Napi::Error::New(info.Env(), *e.what() ? e.what() : "remux failed");
  }
}

// Carries one remux through the worker pool. Execute runs off the JavaScript thread and so touches
// only the plain strings; its outcome, result_ or the text given to SetError, is turned into
// JavaScript values in OnOK or OnError, back on the JavaScript thread, where the promise is
// settled once.
class SimpleAsyncWorker : public Napi::AsyncWorker {
 public:
  SimpleAsyncWorker(Napi::Env env, std::string src, std::string dst)
      : Napi::AsyncWorker(env, "generic"),
        env_(env),
        deferred_(Napi::Promise::Deferred::New(env)),
        promise_(deferred_.Promise()),
        src_(std::move(src)),
        dst_(std::move(dst)) {}

  Napi::Promise promise() const { return promise_; }

 protected:
  void Execute() override {
    try {
      result_ = yms::remuxVideo(src_, dst_);
    } catch (const std::exception& e) {
      SetError(*e.what() ? e.what() : "remux failed");
    } catch (...) {
      // Catches what does not derive from std::exception, which would otherwise leave Execute on
      // the pool thread and end the process.
      SetError("remux failed");
    }
  }
  void OnOK() override { deferred_.Resolve(Napi::String::New(env_, result_)); }
  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Env env_;
  Napi::Promise::Deferred deferred_;
  Napi::Promise promise_;
  std::string src_, dst_, result_;
};

Napi::Value AsyncRemuxVideo(const Napi::CallbackInfo& info) {
  std::string src = textArg(info, 0), dst = textArg(info, 1);
  auto* worker = new SimpleAsyncWorker(info.Env(), std::move(src), std::move(dst));
  // The worker deletes itself after OnOK or OnError, so the promise is copied out before queueing
  // and the pointer is not used after Queue.
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

}  // namespace

void registerModuleFunctions(Napi::Env env, Napi::Object exports) {
  struct { const char* name; Napi::Function::Callback fn; } functions[] = {
      {"initSdk", InitSdk},
      {"releaseSdk", ReleaseSdk},
      {"createYmsEngine", CreateYmsEngine},
      {"destroyYmsEngine", DestroyYmsEngine},
      {"avSourceManagerInstance", AvSourceManagerInstance},
      {"getCurrentProcessId", GetCurrentProcessId},
      {"exitProcess", ExitProcess},
      {"initCrash", InitCrash},
      {"uninitCrash", UninitCrash},
      {"GetDiskList", GetDiskList},
      {"SetDefaultMic", SetDefaultEndpoint},
      {"SetDefaultSpk", SetDefaultEndpoint},
      {"m3u8Decode", M3u8Decode},
      {"m3u8Encode", M3u8Encode},
      {"testCrash", TestCrash},
      {"testHwDecode", TestHwDecode},
      {"syncRemuxVideo", SyncRemuxVideo},
      {"asyncRemuxVideo", AsyncRemuxVideo},
  };
  // The name serves twice, as the export key and as the function's own name, which is what
  // JavaScript stack traces show.
  for (const auto& f : functions) exports.Set(f.name, Napi::Function::New(env, f.fn, f.name));
}

}  // namespace node_yms

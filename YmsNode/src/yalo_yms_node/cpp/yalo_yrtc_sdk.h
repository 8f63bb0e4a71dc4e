#pragma once

// The add-on's module functions and its class constructor references.

#include <napi.h>

namespace node_yms {

extern const char* const kAddonVersion;

// The nine classes in the order their constructor references are cleared.
enum ClassId {
  kYmsEngineClass,
  kYmsAVSourceManagerClass,
  kYmsVideoSourceClass,
  kYmsAudioSourceClass,
  kStreamAVSourceClass,
  kStreamVideoRenderClass,
  kYmsEnginePreviewClass,
  kYmsEngineOutputStreamClass,
  kYmsEngineInputStreamClass,
  kClassCount,
};

// One process-wide reference per class, empty until the class registers and
// empty for good after releaseSdk or the environment clean-up.
Napi::FunctionReference& constructorReference(ClassId id);
void resetConstructorReferences();
// Creates an object through the class's reference; a JavaScript Error once it is empty.
Napi::Object newInstance(Napi::Env env, ClassId id, const std::vector<napi_value>& args);

void registerModuleFunctions(Napi::Env env, Napi::Object exports);

// A registered class whose methods are still to come: constructing it only
// wraps the object.
template <ClassId Id>
class PendingClass : public Napi::ObjectWrap<PendingClass<Id>> {
 public:
  explicit PendingClass(const Napi::CallbackInfo& info) : Napi::ObjectWrap<PendingClass<Id>>(info) {}
  static void Init(Napi::Env env, Napi::Object exports, const char* name) {
    Napi::Function ctor = PendingClass::DefineClass(env, name, {});
    constructorReference(Id) = Napi::Persistent(ctor);
    exports.Set(name, ctor);
  }
};

}  // namespace node_yms

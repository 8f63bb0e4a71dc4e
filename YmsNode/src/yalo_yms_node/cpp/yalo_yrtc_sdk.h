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

}  // namespace node_yms

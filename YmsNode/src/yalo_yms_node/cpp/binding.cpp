// Module registration: eighteen module functions, then the nine classes.

#include <napi.h>

#include "node/event_loop.h"
#include "yalo_yms_avsource.h"
#include "yalo_yms_engine.h"
#include "yalo_yrtc_sdk.h"

namespace node_yms {
namespace {

void resetConstructorReferencesHook(void*) { resetConstructorReferences(); }

}  // namespace
}  // namespace node_yms

static Napi::Object InitAddon(Napi::Env env, Napi::Object exports) {
  using namespace node_yms;
  registerModuleFunctions(env, exports);
  YmsEngine::Init(env, exports);
  YmsAVSourceManager::Init(env, exports);
  registerSourceClasses(env, exports);
  registerEngineHandleClasses(env, exports);
  NAPI_THROW_IF_FAILED(env, napi_add_env_cleanup_hook(env, resetConstructorReferencesHook, nullptr), exports);
  // Added last so it runs first at teardown: running loops are closed before
  // the references go and the wrappers are finalised.
  node_webrtc::installTeardownHook(env);
  return exports;
}

NODE_API_MODULE(ymsengine, InitAddon)

#include "yalo_yms_avsource.h"

#include "yalo_yrtc_sdk.h"

namespace node_yms {

void YmsAVSourceManager::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function ctor = DefineClass(env, "YmsAVSourceManager", {});
  constructorReference(kYmsAVSourceManagerClass) = Napi::Persistent(ctor);
  exports.Set("YmsAVSourceManager", ctor);
}

YmsAVSourceManager::YmsAVSourceManager(const Napi::CallbackInfo& info)
    : node_webrtc::AsyncObjectWrapWithLoop<YmsAVSourceManager>("YmsAVSourceManager", *this, info),
      _ymsAVSourceManager(yms::avSourceManagerInstance()) {}

void registerSourceClasses(Napi::Env env, Napi::Object exports) {
  PendingClass<kYmsVideoSourceClass>::Init(env, exports, "YmsVideoSource");
  PendingClass<kYmsAudioSourceClass>::Init(env, exports, "YmsAudioSource");
}

}  // namespace node_yms

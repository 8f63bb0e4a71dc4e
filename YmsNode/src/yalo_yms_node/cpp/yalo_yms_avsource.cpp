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

namespace {
template <ClassId Id>
class SourceClass : public Napi::ObjectWrap<SourceClass<Id>> {
 public:
  explicit SourceClass(const Napi::CallbackInfo& info) : Napi::ObjectWrap<SourceClass<Id>>(info) {}
  static void Init(Napi::Env env, Napi::Object exports, const char* name) {
    Napi::Function ctor = SourceClass::DefineClass(env, name, {});
    constructorReference(Id) = Napi::Persistent(ctor);
    exports.Set(name, ctor);
  }
};
}  // namespace

void registerSourceClasses(Napi::Env env, Napi::Object exports) {
  SourceClass<kYmsVideoSourceClass>::Init(env, exports, "YmsVideoSource");
  SourceClass<kYmsAudioSourceClass>::Init(env, exports, "YmsAudioSource");
}

}  // namespace node_yms

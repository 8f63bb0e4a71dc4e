#pragma once

// The device and source classes. YmsAVSourceManager wraps the engine's one
// process-wide manager; its methods and device events come with the device
// and source work.

#include <napi.h>

#include "node/event_loop.h"
#include "yms/iyms_engine.h"

namespace node_yms {

class YmsAVSourceManager : public node_webrtc::AsyncObjectWrapWithLoop<YmsAVSourceManager> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit YmsAVSourceManager(const Napi::CallbackInfo& info);

  yms::IYmsAVSourceManager* manager() const { return _ymsAVSourceManager; }

 private:
  yms::IYmsAVSourceManager* _ymsAVSourceManager = nullptr;  // owned by the engine
};

// YmsVideoSource and YmsAudioSource, in that order.
void registerSourceClasses(Napi::Env env, Napi::Object exports);

}  // namespace node_yms

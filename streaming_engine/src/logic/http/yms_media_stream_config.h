#pragma once

// What a push or pull stream build hands to its side-information sender or
// receiver.

#include <cstdint>
#include <functional>
#include <memory>

#include "http/yms_ssp_context.h"
#include "yms/yms_engine_options.h"
#include "yms_core/yms_media.h"

namespace yms {

struct MediaStreamBuildConfig {
  IYmsEngineConfig engineConfig;
  SspContext sspContext;
  std::function<void(std::shared_ptr<yms_core::MediaFrame>)> frameCallback;
  int32_t pingInterval = 100;
};

}  // namespace yms

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "yms/iyms_engine.h"

namespace yms {

class ActionReportBase;

// Render handle: frame callback, or a window with stretch mode or crop.
// Not locked: onRenderFps is called from one thread; the target members are
// written by the factories only, before the handle is shared.
class StreamVideoRender : public IStreamVideoRender {
 public:
  StreamVideoRender() = default;
  ~StreamVideoRender() override;
  void onRenderFps(float fps) override;
  void setActionReport(std::shared_ptr<ActionReportBase> report) override;

  std::shared_ptr<ActionReportBase> _actionReport;
  ExtVideoRenderCallback extVideoRender;
  void* canvas = nullptr;
  int stretch_mode = 1;
  int crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
  std::vector<float> _fpsSamples;
  int32_t _lastReportTime = 0;  // rtc::TimeMillis cut to 32 bits; 0: no report yet
};

}  // namespace yms

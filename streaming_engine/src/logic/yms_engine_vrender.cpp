#include "yms_engine_vrender.h"

#include <sstream>

#include "report/action_item.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms_engine_parts.h"

namespace yms {

StreamVideoRender::~StreamVideoRender() = default;

void StreamVideoRender::setActionReport(std::shared_ptr<ActionReportBase> report) { _actionReport = std::move(report); }

void StreamVideoRender::onRenderFps(float fps) {
  _fpsSamples.push_back(fps);
  if (_lastReportTime == 0) _lastReportTime = static_cast<int32_t>(rtc::TimeMillis());
  const int32_t now = static_cast<int32_t>(rtc::TimeMillis());
  const int32_t dif = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(_lastReportTime));
  RTC_LOG(LS_INFO) << "IStreamVideoRender::onRenderFps:" << fps << " dif: " << dif;
  if (static_cast<uint32_t>(dif) < 60000u) return;
  auto item = std::make_shared<PreviewFpsItem>();
  std::ostringstream text;
  for (size_t i = 0; i < _fpsSamples.size(); ++i) {
    item->previewFps.push_back(yms_core::YmsJsonValue(static_cast<double>(_fpsSamples[i])));
    if (i) text << ",";
    text << _fpsSamples[i];
  }
  if (_actionReport) _actionReport->addItem(item);
  RTC_LOG(LS_INFO) << "FPS Report: [" << text.str() << "]" << "    lastReportTime" << _lastReportTime;
  _fpsSamples.clear();
  _lastReportTime = now;
}

// The render handle's three forms: a frame callback, a window with a
// stretch mode, a window with a crop rectangle.
std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(ExtVideoRenderCallback callback) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVRender extVideoRender is null " << !callback;
  auto* r = new StreamVideoRender;
  r->extVideoRender = std::move(callback);
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVRender finished";
  return std::shared_ptr<IStreamVideoRender>(r);
}

std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void* hwnd, IYmsRenderStretchMode mode) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVRender canvas " << static_cast<const void*>(hwnd);
  auto* r = new StreamVideoRender;
  r->canvas = hwnd;
  r->stretch_mode = mode;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVRender";
  return std::shared_ptr<IStreamVideoRender>(r);
}

std::shared_ptr<IStreamVideoRender> IYmsEngine::createStreamAVRender(void* hwnd, int x, int y, int w, int h) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVRender canvas " << static_cast<const void*>(hwnd) << ",crop_x,"
                   << x << ",crop_y," << y << ",crop_w," << w << ",crop_h," << h;
  auto* r = new StreamVideoRender;
  r->canvas = hwnd;
  r->crop_x = x;
  r->crop_y = y;
  r->crop_w = w;
  r->crop_h = h;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVRender";
  return std::shared_ptr<IStreamVideoRender>(r);
}

}  // namespace yms

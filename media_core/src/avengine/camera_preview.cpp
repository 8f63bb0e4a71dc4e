/*
 * Fetches the newest picture; the caller owns the gotFirst flag, so one that starts each run at
 * false gets a single success report per run, and a null picture leaves it unset.
 */
#include "camera_preview.h"

#include "IYaloVideoCapture.h"
#include "engine_app_data.h"
#include "media_shared/picture/preview_frames.h"
#include "rtc_base/logging.h"

namespace yalo_avengine {

std::shared_ptr<yalo::VideoFrame> takeCameraFrame(bool* gotFirst) {
    std::shared_ptr<yalo::VideoFrame> frame = getYaloVideoCapture()->getLatestFrame();
    if (frame && !*gotFirst) {
        *gotFirst = true;
        firstFrameReceived = true;
        RTC_LOG(LS_INFO) << "get first video frame";
        AppData::getInstance()->onPreviewResult(0, "start preview success");
    }
    return frame;
}

}  // namespace yalo_avengine

// The dispatcher's hand-over of the media core's own requests (time
// calibration, stop requests) to the HTTP thread. Kept apart from the
// dispatcher itself, which other RTC deliverables share.
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/Utils.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/thread.h"

namespace yrtc {

void AppData::postNtpCalibration() {
    if (!httpInvoker || !httpThread) return;
    httpInvoker->AsyncInvoke<void>(RTC_FROM_HERE, httpThread, []() { NtpClock::calibrate(); });
}

void AppData::postStopStream(std::string host, std::string uid, std::string streamName, bool isPush, int roomMode,
                             std::string sid, std::string modeName) {
    if (!httpInvoker || !httpThread) return;
    httpInvoker->AsyncInvoke<void>(RTC_FROM_HERE, httpThread, [=]() {
        HttpUtils::stopStream(host, uid, streamName, isPush, roomMode, sid, modeName);
    });
}

}  // namespace yrtc

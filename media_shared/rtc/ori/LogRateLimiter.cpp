/*
 * Counts events under a mutex and lets one through per period; the bad-datagram report asks that
 * gate first, so a suppressed datagram costs no encoding.
 */
#include "media_shared/rtc/ori/LogRateLimiter.h"

#include <string>

#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace yrtc {

LogRateLimiter::LogRateLimiter(int64_t periodMs, MsClock clock) : periodMs_(periodMs), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return rtc::TimeMillis(); };
}

bool LogRateLimiter::allow(int64_t* suppressed) {
    // Read before the lock, so another thread may have stored a later lastMs_; the negative
    // difference then counts as suppressed.
    const int64_t now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    // With a period of 1000 and a report at 5000, 5999 is dropped and 6000 passes.
    if (logged_ && now - lastMs_ < periodMs_) {
        ++suppressed_;
        return false;
    }
    logged_ = true;
    lastMs_ = now;
    if (suppressed) *suppressed = suppressed_;
    suppressed_ = 0;
    return true;
}

void LogRateLimiter::logBadDatagram(const uint8_t* data, size_t length) {
    int64_t suppressed = 0;
    if (!allow(&suppressed)) return;
    if (suppressed > 0) {
        RTC_LOG(LS_ERROR) << "parse rtp packet error,len:" << length << ",suppressed since last:" << suppressed;
    } else {
        RTC_LOG(LS_ERROR) << "parse rtp packet error,len:" << length;
    }
    std::string b64;
    rtc::Base64::EncodeFromArray(data, length, &b64);
    RTC_LOG(LS_ERROR) << "base64 str:" << b64;
}

}  // namespace yrtc

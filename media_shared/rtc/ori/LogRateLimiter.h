// Keeps log lines that a remote peer can provoke at a bounded rate: at most
// one report per period, the next report carrying how many were suppressed
// since the last one. Used by every first-generation and plain stream for
// datagrams that are neither STUN nor RTCP.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <mutex>

namespace yrtc {

class LogRateLimiter {
public:
    using MsClock = std::function<int64_t()>;
    // Without a clock, rtc::TimeMillis.
    explicit LogRateLimiter(int64_t periodMs = 1000, MsClock clock = MsClock());

    // True when a report may be logged now; *suppressed then holds the
    // events dropped since the previous report.
    bool allow(int64_t* suppressed);

    // The two error lines of an unexpected datagram ("parse rtp packet
    // error,len:" and "base64 str:"), through the limiter.
    void logBadDatagram(const uint8_t* data, size_t length);

private:
    const int64_t periodMs_;
    MsClock clock_;
    std::mutex mutex_;
    bool logged_ = false;
    int64_t lastMs_ = 0;
    int64_t suppressed_ = 0;
};

}  // namespace yrtc

// Rate measurement at the media server for the publishers' rate tests: the
// sent video rate over windows of send time, a camera whose pictures do not
// compress to nothing, and a polling wait.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "IYRTC.h"
#include "ytesting/netns.h"

namespace pushtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Video RTP as the server received it, placed on the sender's time line by
// its RTP timestamp (capture ms x 90; the publisher sends each frame as it
// is encoded): a window of send time counts the packets its sequence
// numbers say were sent, lost ones at the mean size of those that arrived,
// so a queue at the cap cannot pass for a lower rate.
class VideoMeter {
public:
    // Send time that has surely reached the server or been dropped: the
    // cap's queue holds less than this.
    static constexpr int64_t kSettleMs = 300;

    explicit VideoMeter(int payloadType) : payloadType_(payloadType) {}

    void onDatagram(const uint8_t* p, size_t n) {
        if (n < 12 || (p[0] >> 6) != 2) return;
        if (p[1] >= 192 && p[1] <= 223) return;  // RTCP
        if ((p[1] & 0x7F) != payloadType_) return;
        const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
        const uint32_t ts = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        std::lock_guard<std::mutex> lock(mutex_);
        ssrc_ = static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
        Sample s{seq, ts, n};
        if (!samples_.empty()) {
            s.seq = samples_.back().seq + static_cast<int16_t>(seq - lastSeq_);
            s.ts = samples_.back().ts + static_cast<int32_t>(ts - lastTs_);
        }
        lastSeq_ = seq;
        lastTs_ = ts;
        latestMs_ = std::max(latestMs_, s.ts / 90);
        samples_.push_back(s);
    }

    // The latest send time seen (ms of the RTP clock).
    int64_t latestMs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return latestMs_;
    }

    struct Rate {
        double sentKbps = 0;
        double receivedKbps = 0;
        int packets = 0;
    };
    // Over the latest settled |windowMs| of send time, all of it after
    // |sinceMs| (send time); no packets while there is no such window yet.
    Rate rate(int64_t windowMs, int64_t sinceMs) const {
        std::lock_guard<std::mutex> lock(mutex_);
        Rate r;
        const int64_t end = latestMs_ - kSettleMs;
        const int64_t from = end - windowMs;
        if (samples_.empty() || from < sinceMs) return r;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        size_t bytes = 0;
        for (const Sample& s : samples_) {
            const int64_t ms = s.ts / 90;
            if (ms <= from || ms > end) continue;
            lo = std::min(lo, s.seq);
            hi = std::max(hi, s.seq);
            bytes += s.size;
            ++r.packets;
        }
        if (r.packets < 2) return r;
        r.receivedKbps = bytes * 8.0 / windowMs;
        r.sentKbps = r.receivedKbps * static_cast<double>(hi - lo + 1) / r.packets;
        return r;
    }
    uint32_t ssrc() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ssrc_;
    }

private:
    struct Sample {
        int64_t seq;
        int64_t ts;
        size_t size;
    };
    const int payloadType_;
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
    uint16_t lastSeq_ = 0;
    uint32_t lastTs_ = 0;
    int64_t latestMs_ = 0;
    uint32_t ssrc_ = 0;
};

// The synthetic camera with seeded noise on its luma: the pattern alone
// compresses so well that the encoder cannot spend the configured rate.
class NoisyVideo : public yrtc::ExtVideoSource {
public:
    explicit NoisyVideo(yrtc::ExtVideoSource* source) : source_(source) {}
    void getVideoFrame(int* width, int* height, uint8_t* y, int* ys, uint8_t* u, int* us, uint8_t* v, int* vs,
                       int* ts, bool* got) override {
        bool have = false;
        int w = 0, h = 0, stride = 0;
        source_->getVideoFrame(&w, &h, y, &stride, u, us, v, vs, ts, &have);
        if (width) *width = w;
        if (height) *height = h;
        if (ys) *ys = stride;
        if (got) *got = have;
        if (!have) return;
        for (int row = 0; row < h; ++row) {
            uint8_t* line = y + static_cast<ptrdiff_t>(row) * stride;
            for (int col = 0; col < w; ++col) {
                state_ ^= state_ << 13;
                state_ ^= state_ >> 17;
                state_ ^= state_ << 5;
                const int value = line[col] + static_cast<int>(state_ % 25) - 12;
                line[col] = static_cast<uint8_t>(std::min(255, std::max(0, value)));
            }
        }
    }

private:
    yrtc::ExtVideoSource* source_;
    uint32_t state_ = 23;  // xorshift32
};

// Checks |pred| every 100 ms until it holds or |timeout| passes.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Caps loopback at |capKbps| (tc tbf) until the sent rate over a second of
// send time is under it, at most |fallWithin|; then lifts the cap and waits
// at most |riseWithin| for the rate over |riseWindowMs| to exceed it again.
// |note| sees every measured window.
struct CapOutcome {
    bool fell = false, rose = false;
    double fellAfterS = 0, roseAfterS = 0;
};
inline CapOutcome capThenLift(const VideoMeter& meter, int capKbps, std::chrono::milliseconds fallWithin,
                              int64_t riseWindowMs, std::chrono::milliseconds riseWithin,
                              const std::function<void(const char*, const VideoMeter::Rate&)>& note) {
    CapOutcome out;
    ytesting::tcRateCap(capKbps, 16000, 200);
    const Clock::time_point capped = Clock::now();
    const int64_t cappedMs = meter.latestMs();
    out.fell = waitUntil(
        [&] {
            const VideoMeter::Rate r = meter.rate(1000, cappedMs);
            if (r.packets) note("capped", r);
            return r.packets > 0 && r.sentKbps < capKbps;
        },
        fallWithin);
    out.fellAfterS = std::chrono::duration<double>(Clock::now() - capped).count();

    ytesting::tcClearRateCap();
    const Clock::time_point lifted = Clock::now();
    const int64_t liftedMs = meter.latestMs();
    out.rose = out.fell && waitUntil(
                               [&] {
                                   const VideoMeter::Rate r = meter.rate(riseWindowMs, liftedMs);
                                   if (r.packets) note("lifted", r);
                                   return r.sentKbps > capKbps;
                               },
                               riseWithin);
    out.roseAfterS = std::chrono::duration<double>(Clock::now() - lifted).count();
    return out;
}

}  // namespace pushtest

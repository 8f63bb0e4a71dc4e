// Loss- and REMB-based send-side bandwidth estimate of the first-generation
// publisher (WebRTC's loss-based estimator, with a raised minimum and no
// delay-based input). Times are ms of the owner's clock, bitrates bit/s.
// Not thread-safe: every call runs on the transport's receive thread.
#pragma once

#include <stdint.h>

#include <deque>
#include <utility>

namespace yrtc {

class SendSideBandwidthEstimation {
public:
    static constexpr uint32_t kMinBitrateBps = 100000;
    static constexpr uint32_t kDefaultMaxBitrateBps = 10000000;

    SendSideBandwidthEstimation();
    virtual ~SendSideBandwidthEstimation();

    void SetBitrates(int startBps, int minBps, int maxBps);
    void UpdateReceiverBlock(uint8_t fractionLoss, int64_t rttMs, int numberOfPackets, int64_t nowMs);
    void UpdateReceiverEstimate(int64_t nowMs, uint32_t bitrateBps);
    void UpdateEstimate(int64_t nowMs);
    void CurrentEstimate(int* bitrateBps, uint8_t* fractionLoss, int64_t* rttMs) const;

    uint32_t minConfigured() const { return minConfigured_; }
    uint32_t maxConfigured() const { return maxConfigured_; }

private:
    uint32_t CapBitrateToThresholds(int64_t nowMs, uint32_t bitrate);
    void UpdateMinHistory(int64_t nowMs);
    bool IsInStartPhase(int64_t nowMs) const;

    std::deque<std::pair<int64_t, uint32_t>> minBitrateHistory_;
    int64_t lostPacketsQ8_ = 0;   // 64 bits: a peer's report may claim 2^31 packets
    int64_t expectedPackets_ = 0;
    bool hasDecreasedSinceLastLoss_ = false;
    int64_t lastFeedbackMs_ = -1;
    int64_t lastPacketReportMs_ = -1;
    int64_t lastTimeoutMs_ = -1;
    uint8_t lastFractionLoss_ = 0;
    uint8_t lastLoggedFractionLoss_ = 0;
    int64_t lastRttMs_ = 0;
    uint32_t bitrate_ = 0;
    uint32_t minConfigured_ = kMinBitrateBps;
    uint32_t maxConfigured_ = kDefaultMaxBitrateBps;
    int64_t lastLowBitrateLogMs_ = -1;
    int64_t lastDecreaseMs_ = 0;
    int64_t firstReportMs_ = -1;
    int64_t lastLoggedMs_ = -1;
    uint32_t bweIncoming_ = 0;
    uint32_t delayBased_ = 0;
    bool timeoutEnabled_ = false;
};

}  // namespace yrtc

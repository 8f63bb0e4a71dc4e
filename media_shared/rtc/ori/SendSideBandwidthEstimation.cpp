/*
 * Turns receiver reports and receiver estimates into one send bitrate. Loss is gathered over at
 * least 20 packets, then UpdateEstimate raises, holds or cuts the rate, and CapBitrateToThresholds
 * bounds the result. UpdateReceiverEstimate only sets a ceiling, except in the loss-free start
 * phase, when the rate may jump straight up to it. Raises start from the lowest rate of the last
 * second, so the history must be brought up to date before each one.
 */
#include "media_shared/rtc/ori/SendSideBandwidthEstimation.h"

#include <stdlib.h>

#include <string>

#include "rtc_base/logging.h"

namespace yrtc {

namespace {
const int64_t kBweIncreaseIntervalMs = 1000;
const int64_t kBweDecreaseIntervalMs = 300;
const int64_t kStartPhaseMs = 2000;
const int64_t kFeedbackIntervalMs = 1500;
// In units of kFeedbackIntervalMs: 3 * 1500 = 4500 ms of silence before a time-out.
const int64_t kFeedbackTimeoutIntervals = 3;
const int64_t kTimeoutIntervalMs = 1000;
const int kLimitNumPackets = 20;
const int64_t kLowBitrateLogPeriodMs = 10000;

// The field trial "WebRTC-SendSideBwe" = "Enabled" switches the feedback
// time-out on; here it comes from the environment of the same name.
bool TimeoutTrialEnabled() {
    // An unset variable gives null, which must be ruled out before the string is built. The
    // comparison is exact, so "enabled" leaves the time-out off.
    const char* v = getenv("WebRTC-SendSideBwe");
    return v && std::string(v) == "Enabled";
}
}  // namespace

// The environment is read once here; later changes to it do not reach this object.
SendSideBandwidthEstimation::SendSideBandwidthEstimation() : timeoutEnabled_(TimeoutTrialEnabled()) {}
SendSideBandwidthEstimation::~SendSideBandwidthEstimation() {}

void SendSideBandwidthEstimation::SetBitrates(int startBps, int minBps, int maxBps) {
    // A start rate of 0 or less keeps the current rate. A new one clears the history, since an
    // older, lower minimum would otherwise be the base of the next raise and undo the new rate.
    if (startBps > 0) {
        bitrate_ = static_cast<uint32_t>(startBps);
        minBitrateHistory_.clear();
    }
    // The comparison is made in int so that a negative minimum counts as too small rather than as
    // a huge unsigned value.
    minConfigured_ = minBps >= static_cast<int>(kMinBitrateBps) ? static_cast<uint32_t>(minBps) : kMinBitrateBps;
    if (maxBps > 0) {
        // A maximum below the minimum is lifted to it, so the two limits never cross.
        maxConfigured_ = static_cast<uint32_t>(maxBps) > minConfigured_ ? static_cast<uint32_t>(maxBps)
                                                                         : minConfigured_;
    } else {
        maxConfigured_ = kDefaultMaxBitrateBps;
    }
}

void SendSideBandwidthEstimation::CurrentEstimate(int* bitrateBps, uint8_t* fractionLoss, int64_t* rttMs) const {
    *bitrateBps = static_cast<int>(bitrate_);
    *fractionLoss = lastFractionLoss_;
    *rttMs = lastRttMs_;
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(int64_t nowMs, uint32_t bitrateBps) {
    bweIncoming_ = bitrateBps;
    // A lower ceiling takes effect at once; a higher one leaves the rate alone until
    // UpdateEstimate raises it.
    bitrate_ = CapBitrateToThresholds(nowMs, bitrate_);
}

void SendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t fractionLoss, int64_t rttMs, int numberOfPackets,
                                                      int64_t nowMs) {
    lastFeedbackMs_ = nowMs;
    if (firstReportMs_ == -1) firstReportMs_ = nowMs;
    lastRttMs_ = rttMs;
    if (numberOfPackets > 0) {
        // Each report's loss, in 1/256, is weighted by its packets. Ten packets at 0 and ten at 51
        // give 510 / 20 = 25.
        lostPacketsQ8_ += int64_t(fractionLoss) * numberOfPackets;
        expectedPackets_ += numberOfPackets;
        // Too few packets for a usable ratio: the sums are kept for the next report and the
        // estimate is not touched.
        if (expectedPackets_ < kLimitNumPackets) return;
        // A new batch of loss data permits one new cut.
        hasDecreasedSinceLastLoss_ = false;
        lastFractionLoss_ = static_cast<uint8_t>(lostPacketsQ8_ / expectedPackets_);
        lostPacketsQ8_ = 0;
        expectedPackets_ = 0;
        lastPacketReportMs_ = nowMs;
        UpdateEstimate(nowMs);
    }
}

bool SendSideBandwidthEstimation::IsInStartPhase(int64_t nowMs) const {
    return firstReportMs_ == -1 || nowMs - firstReportMs_ < kStartPhaseMs;
}

void SendSideBandwidthEstimation::UpdateEstimate(int64_t nowMs) {
    // During start, without loss, the rate goes directly to a higher estimate instead of growing
    // by 8 % a second.
    if (lastFractionLoss_ == 0 && IsInStartPhase(nowMs)) {
        uint32_t prev = bitrate_;
        if (bweIncoming_ > bitrate_) bitrate_ = CapBitrateToThresholds(nowMs, bweIncoming_);
        if (delayBased_ > bitrate_) bitrate_ = CapBitrateToThresholds(nowMs, delayBased_);
        if (bitrate_ != prev) {
            // The history restarts at the new rate; an older minimum would pull the next raise
            // back down.
            minBitrateHistory_.clear();
            minBitrateHistory_.push_back(std::make_pair(nowMs, bitrate_));
            return;
        }
    }
    UpdateMinHistory(nowMs);
    // No full batch of packets has arrived, so there is no loss figure to act on and only the
    // limits apply.
    if (lastPacketReportMs_ == -1) {
        bitrate_ = CapBitrateToThresholds(nowMs, bitrate_);
        return;
    }
    const int64_t sinceReport = nowMs - lastPacketReportMs_;
    const int64_t sinceFeedback = nowMs - lastFeedbackMs_;
    // The loss figure counts as fresh for 1.2 * 1500 = 1800 ms.
    if (sinceReport < 1.2 * kFeedbackIntervalMs) {
        if (lastFractionLoss_ <= 5) {
            // UpdateMinHistory has just pushed an entry, so front() exists. Taking the window's
            // minimum keeps frequent reports from compounding: from 300000, reports at 0 and 500
            // ms both give 325000, and one at 1000 ms gives 352000.
            bitrate_ = static_cast<uint32_t>(minBitrateHistory_.front().second * 1.08 + 0.5) + 1000;
        } else if (lastFractionLoss_ <= 26) {
            // Between 2 % and 10 %: hold.
        } else if (!hasDecreasedSinceLastLoss_ && nowMs - lastDecreaseMs_ >= kBweDecreaseIntervalMs + lastRttMs_) {
            // Reached above about 10 % loss, once per batch, and no sooner than 300 ms plus the
            // round trip after the previous cut, so that its effect can show first.
            lastDecreaseMs_ = nowMs;
            // Cuts by half the loss ratio: a loss of 51 (20 %) takes 1000000 to 900390.
            bitrate_ = static_cast<uint32_t>(bitrate_ * static_cast<double>(512 - lastFractionLoss_) / 512.0);
            hasDecreasedSinceLastLoss_ = true;
        }
    } else if (sinceFeedback > kFeedbackTimeoutIntervals * kFeedbackIntervalMs &&
               (lastTimeoutMs_ == -1 || nowMs - lastTimeoutMs_ > kTimeoutIntervalMs)) {
        if (timeoutEnabled_) {
            RTC_LOG(LS_WARNING) << "Feedback timed out (" << sinceFeedback << " ms), reducing bitrate.";
            // Each time-out takes off a fifth, with more than a second between them while the
            // silence lasts.
            bitrate_ = static_cast<uint32_t>(bitrate_ * 0.8);
            // Loss gathered before the silence must not be mixed into the next batch.
            lostPacketsQ8_ = 0;
            expectedPackets_ = 0;
            lastTimeoutMs_ = nowMs;
        }
    }
    bitrate_ = CapBitrateToThresholds(nowMs, bitrate_);
    if (bitrate_ != 0 || lastFractionLoss_ != lastLoggedFractionLoss_ || nowMs - lastLoggedMs_ > 5000) {
        lastLoggedFractionLoss_ = lastFractionLoss_;
        lastLoggedMs_ = nowMs;
    }
}

void SendSideBandwidthEstimation::UpdateMinHistory(int64_t nowMs) {
    // An entry leaves once it is 1000 ms old.
    while (!minBitrateHistory_.empty() && nowMs - minBitrateHistory_.front().first + 1 > kBweIncreaseIntervalMs)
        minBitrateHistory_.pop_front();
    // Entries at or above the current rate can no longer be the minimum, as the new one outlives
    // them. What remains rises from front to back, so front() is the window's minimum.
    while (!minBitrateHistory_.empty() && bitrate_ <= minBitrateHistory_.back().second)
        minBitrateHistory_.pop_back();
    minBitrateHistory_.push_back(std::make_pair(nowMs, bitrate_));
}

uint32_t SendSideBandwidthEstimation::CapBitrateToThresholds(int64_t nowMs, uint32_t bitrate) {
    // Zero means that no such estimate exists, not a ceiling of zero.
    if (bweIncoming_ > 0 && bitrate > bweIncoming_) bitrate = bweIncoming_;
    if (delayBased_ > 0 && bitrate > delayBased_) bitrate = delayBased_;
    if (bitrate > maxConfigured_) bitrate = maxConfigured_;
    // Applied last, so the minimum wins over the estimates: a receiver estimate of 50000 with a
    // minimum of 100000 gives 100000. The warning is limited to one per 10 s.
    if (bitrate < minConfigured_) {
        if (lastLowBitrateLogMs_ == -1 || nowMs - lastLowBitrateLogMs_ > kLowBitrateLogPeriodMs) {
            RTC_LOG(LS_WARNING) << "Estimated available bandwidth " << bitrate / 1000
                                << " kbps is below configured min bitrate " << minConfigured_ / 1000 << " kbps.";
            lastLowBitrateLogMs_ = nowMs;
        }
        bitrate = minConfigured_;
    }
    return bitrate;
}

}  // namespace yrtc

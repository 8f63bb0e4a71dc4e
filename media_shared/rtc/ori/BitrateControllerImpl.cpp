/*
 * Condenses each receiver report into one packet-weighted loss figure for the estimator, and
 * passes received bitrate estimates straight on to it. Neither input notifies the observer: that
 * happens in Process(), which reads the current estimate and reports it when the bitrate differs
 * from the last one reported.
 */
#include "media_shared/rtc/ori/BitrateControllerImpl.h"

#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace yrtc {

BitrateControllerImpl::BitrateControllerImpl(webrtc::Clock* clock, BitrateObserver* observer)
    : clock_(clock), observer_(observer), lastReportMs_(clock->TimeInMilliseconds()) {}

BitrateControllerImpl::~BitrateControllerImpl() {}

void BitrateControllerImpl::SetBitrates(int startBps, int minBps, int maxBps) {
    bwe_.SetBitrates(startBps, minBps, maxBps);
}

void BitrateControllerImpl::OnReceivedRtcpReceiverReport(const std::vector<webrtc::rtcp::ReportBlock>& blocks) {
    int64_t total = 0;
    int64_t weighted = 0;
    for (const webrtc::rtcp::ReportBlock& b : blocks) {
        auto it = lastSeqBySsrc_.find(b.source_ssrc());
        if (it == lastSeqBySsrc_.end() && lastSeqBySsrc_.size() >= kMaxTrackedSsrcs) continue;
        const int64_t previous = it == lastSeqBySsrc_.end() ? 0 : it->second;
        const int64_t packets = static_cast<int64_t>(b.extended_high_seq_num()) - previous;
        total += packets;
        weighted += packets * b.fraction_lost();
        lastSeqBySsrc_[b.source_ssrc()] = b.extended_high_seq_num();
    }
    if (total < 0) {
        RTC_LOG(LS_WARNING) << "Received report block where extended high sequence number goes backwards, ignoring.";
        return;
    }
    // Mean loss weighted by packets, rounded to nearest: 100 packets at 10 and 50 at 42 give (3100
    // + 75) / 150 = 21. A report without new packets gives 0 instead of dividing by zero.
    const int64_t fraction = total == 0 ? 0 : (weighted + total / 2) / total;
    // One source going backwards can push the mean out of range although the sum is positive: 10
    // packets at 255 and -5 at 0 give 510, which the cast to uint8_t would wrap.
    if (fraction > 255) return;
    const int packets = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
    bwe_.UpdateReceiverBlock(static_cast<uint8_t>(fraction), 0, packets, clock_->TimeInMilliseconds());
}

void BitrateControllerImpl::OnReceivedEstimatedBitrate(uint32_t bitrateBps) {
    bwe_.UpdateReceiverEstimate(clock_->TimeInMilliseconds(), bitrateBps);
}

void BitrateControllerImpl::Process() { MaybeTriggerOnNetworkChanged(); }

void BitrateControllerImpl::MaybeTriggerOnNetworkChanged() {
    int bitrate = 0;
    uint8_t loss = 0;
    int64_t rtt = 0;
    bwe_.CurrentEstimate(&bitrate, &loss, &rtt);
    // Only the bitrate decides: a change in loss or round-trip time alone is not reported.
    if (static_cast<uint32_t>(bitrate) == lastBitrateBps_) return;
    if (observer_) observer_->OnNetworkChanged(static_cast<uint32_t>(bitrate), loss, rtt);
    RTC_LOG(LS_INFO) << "network changed, bitrate=" << bitrate;
    lastBitrateBps_ = static_cast<uint32_t>(bitrate);
    lastFractionLoss_ = loss;
    lastRttMs_ = rtt;
    lastReportMs_ = clock_->TimeInMilliseconds();
}

}  // namespace yrtc

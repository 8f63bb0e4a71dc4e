// Feeds the send-side estimate with receiver reports and REMB and tells the
// publisher when the estimate changed. Not thread-safe: SetBitrates runs on
// the thread that reported the connection, everything else on the
// transport's receive thread after it.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_shared/rtc/ori/SendSideBandwidthEstimation.h"

namespace webrtc {
class Clock;
}

namespace yrtc {

class BitrateObserver {
public:
    virtual ~BitrateObserver() {}
    virtual void OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs) = 0;
};

class BitrateControllerImpl {
public:
    BitrateControllerImpl(webrtc::Clock* clock, BitrateObserver* observer);
    virtual ~BitrateControllerImpl();

    void SetBitrates(int startBps, int minBps, int maxBps);
    void OnReceivedRtcpReceiverReport(const std::vector<webrtc::rtcp::ReportBlock>& blocks);
    void OnReceivedEstimatedBitrate(uint32_t bitrateBps);
    void Process();

    const SendSideBandwidthEstimation& estimator() const { return bwe_; }
    // Report blocks of at most this many sources are followed; blocks of
    // further sources are left out (a peer cannot grow the state).
    static constexpr size_t kMaxTrackedSsrcs = 8;
    size_t trackedSsrcs() const { return lastSeqBySsrc_.size(); }

private:
    void MaybeTriggerOnNetworkChanged();

    SendSideBandwidthEstimation bwe_;
    webrtc::Clock* clock_;
    BitrateObserver* observer_;
    uint32_t lastBitrateBps_ = 0;
    uint8_t lastFractionLoss_ = 0;
    int64_t lastRttMs_ = 0;
    int64_t lastReportMs_;
    std::map<uint32_t, uint32_t> lastSeqBySsrc_;
};

}  // namespace yrtc

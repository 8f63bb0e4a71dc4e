// Base of the first-generation receivers: receive statistics, a receiver
// report (with an RRTR extended report) in answer to every sender report, and
// the round-trip time from the server's DLRR items.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_shared/rtc/ori/RtpRtcpEventOri.h"
#include "media_shared/rtc/pullstream/ReceiveStatistics.h"
#include "system_wrappers/include/clock.h"

namespace yrtc {

class RemoteRtpRtcpOri {
public:
    // Sender SSRCs of what the receivers send.
    static constexpr uint32_t kReportSenderSsrc = 1;
    static constexpr uint32_t kAudioNackSenderSsrc = 1;
    static constexpr uint32_t kVideoNackSenderSsrc = 2;
    static constexpr int kInitialRttMs = 300;

    // |clock| defaults to the process clock (which a test's fake clock moves).
    RemoteRtpRtcpOri(uint32_t remote_ssrc, RtpRtcpEventOri* transport, bool verbose_statistics, bool xr_enabled,
                     webrtc::Clock* clock = nullptr);
    virtual ~RemoteRtpRtcpOri();
    RemoteRtpRtcpOri(const RemoteRtpRtcpOri&) = delete;
    RemoteRtpRtcpOri& operator=(const RemoteRtpRtcpOri&) = delete;

    virtual uint32_t ssrc() const { return remote_ssrc_; }
    virtual bool timeToSendRtcp() const = 0;

    // A sender report of the remote SSRC: stored, and answered with one
    // compound datagram when the statistics give a report.
    void handleSenderReport(const webrtc::rtcp::SenderReport& sr);
    // An extended report of the remote SSRC: RTT from its DLRR items.
    void handleExtendedReport(const webrtc::rtcp::ExtendedReports& xr);

    // The report values are read by the subscriber's statistics thread.
    uint8_t lastFractionLost() const { return last_fraction_lost_.load(); }
    uint16_t lastJitter() const { return static_cast<uint16_t>(last_jitter_.load()); }
    uint32_t lastCumulativeLost() const { return last_cumulative_lost_.load(); }
    uint32_t lastExtendedHighSeqNum() const { return last_extended_high_seq_num_.load(); }
    int rtt() const { return rtt_ms_.load(); }
    StreamStatistician& statistics() { return *statistics_; }

protected:
    // Gives the RTT to the receiver's NACK module.
    virtual void onRttUpdated(int rtt_ms) = 0;
    virtual const char* mediaName() const = 0;
    webrtc::Clock* clock() const { return clock_; }
    int64_t lastRtcpReportMs() const { return last_rtcp_report_ms_; }
    RtpRtcpEventOri* transport() const { return transport_; }

private:
    static uint32_t CompactNtp(uint32_t seconds, uint32_t fractions) {
        return (seconds << 16) | (fractions >> 16);
    }

    const uint32_t remote_ssrc_;
    webrtc::Clock* const clock_;
    std::atomic<int> rtt_ms_{kInitialRttMs};
    const bool xr_enabled_;
    RtpRtcpEventOri* const transport_;
    uint32_t last_sr_ntp_secs_ = 0;
    uint32_t last_sr_ntp_frac_ = 0;
    uint32_t last_sr_arrival_ntp_secs_ = 0;
    uint32_t last_sr_arrival_ntp_frac_ = 0;
    std::unique_ptr<StreamStatistician> statistics_;
    int64_t last_rtcp_report_ms_ = 0;
    int64_t last_sr_receipt_ms_ = 0;
    std::atomic<uint8_t> last_fraction_lost_{0};
    std::atomic<uint32_t> last_cumulative_lost_{0};
    std::atomic<uint32_t> last_extended_high_seq_num_{0};
    std::atomic<uint32_t> last_jitter_{0};
};

}  // namespace yrtc

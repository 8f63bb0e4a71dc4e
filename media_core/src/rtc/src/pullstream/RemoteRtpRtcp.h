// Receivers of the subscribers' remote RTP streams: receive statistics,
// receiver reports in answer to sender reports, RTT from the server's DLRR
// blocks, NACKs through each receiver's NACK module.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_shared/rtc/common/NackSender.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "pullstream/NackModule.h"
#include "media_shared/rtc/pullstream/ReceiveStatistics.h"
#include "system_wrappers/include/clock.h"

namespace yrtc {

// How a receiver sends a finished RTCP datagram on its stream's path
// (implemented by the subscriber). Called from the receive path (reports)
// and from the processing thread (NACKs).
class RtpRtcpEvent {
public:
    virtual void sendRtcp(const uint8_t* data, size_t size) = 0;

protected:
    virtual ~RtpRtcpEvent() = default;
};

class RemoteRtpRtcp {
public:
    // Sender SSRC of every receiver report, extended report and audio NACK.
    static constexpr uint32_t kReportSenderSsrc = 1;
    static constexpr int kInitialRttMs = 300;

    // |clock| null: the process clock.
    RemoteRtpRtcp(uint32_t remote_ssrc, int clock_rate, RtpRtcpEvent* transport, bool xr_enabled,
                  bool verbose_statistics, webrtc::Clock* clock);
    virtual ~RemoteRtpRtcp();
    RemoteRtpRtcp(const RemoteRtpRtcp&) = delete;
    RemoteRtpRtcp& operator=(const RemoteRtpRtcp&) = delete;

    virtual uint32_t ssrc() const { return remote_ssrc_; }
    // Whether a receiver report would be due by time (nothing sends on it:
    // reports answer sender reports only).
    virtual bool timeToSendRtcp() = 0;

    // Receive path: a sender report / extended report whose sender is the
    // remote SSRC.
    void handleSenderReport(const webrtc::rtcp::SenderReport& report);
    void handleExtendedReport(const webrtc::rtcp::ExtendedReports& report);

    // Sends an extended report with one RRTR block on its own.
    void sendXrRR();

    // Of the last receiver report (0 before any); any thread.
    uint8_t lastFractionLost() const { return last_fraction_lost_.load(std::memory_order_relaxed); }
    uint16_t lastJitter() const { return last_jitter_.load(std::memory_order_relaxed); }
    int rttMs() const { return rtt_ms_.load(std::memory_order_relaxed); }

    // Compact NTP: the middle 32 bits of an NTP time, in 1/65536 s.
    static uint32_t compactNtp(uint32_t seconds, uint32_t fraction) { return (seconds << 16) | (fraction >> 16); }

protected:
    virtual const char* kindName() const = 0;  // "audio" or "video"
    virtual bool logSenderReportAtInfo() const = 0;
    virtual NackModule& nackModule() = 0;

    void storeSenderReport(const webrtc::rtcp::SenderReport& report);
    void sendReceiverReport();
    void handleXrDlrrReportBlock(const webrtc::rtcp::ReceiveTimeInfo& item);
    void send(const uint8_t* data, size_t size);
    // Sends an RTCP NACK about the remote SSRC; returns the numbers as
    // "n1,n2," for the log (empty when info lines are off).
    std::string sendNackRtcp(uint32_t sender_ssrc, const std::vector<uint16_t>& sequence_numbers);

    const uint32_t remote_ssrc_;
    const int clock_rate_;
    webrtc::Clock* const clock_;
    std::atomic<int> rtt_ms_{kInitialRttMs};
    const bool xr_enabled_;
    RtpRtcpEvent* const transport_;
    uint32_t last_sr_ntp_secs_ = 0;
    uint32_t last_sr_ntp_frac_ = 0;
    uint32_t last_sr_arrival_ntp_secs_ = 0;
    uint32_t last_sr_arrival_ntp_frac_ = 0;
    StreamStatistician statistics_;
    std::atomic<int64_t> last_rr_time_ms_;
    int64_t last_sr_receipt_time_ms_ = 0;  // low 32 bits of the ms clock; 0: none yet
    std::atomic<uint8_t> last_fraction_lost_{0};
    std::atomic<uint16_t> last_jitter_{0};
};

class RemoteAudioRtpRtcp : public RemoteRtpRtcp, public NackSender {
public:
    RemoteAudioRtpRtcp(uint32_t ssrc, RtpRtcpEvent* transport, bool xr_enabled, webrtc::Clock* clock = nullptr);
    ~RemoteAudioRtpRtcp() override;

    bool timeToSendRtcp() override;

    // Receive path: counts the packet and feeds the NACK module; the payload
    // is not read.
    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header);
    // Processing thread.
    void processNack();

    void sendNack(const std::vector<uint16_t>& sequence_numbers) override;

    NackModule& nack() { return nack_; }

protected:
    const char* kindName() const override { return "audio"; }
    bool logSenderReportAtInfo() const override { return false; }
    NackModule& nackModule() override { return nack_; }

private:
    NackModule nack_;
    int packet_counter_ = 0;
};

}  // namespace yrtc

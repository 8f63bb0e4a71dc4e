/*
 * Answers a sender report with a receiver report and derives the round-trip time from extended
 * reports. handleSenderReport() notes the arrival, takes the stream's statistics and sends one
 * compound packet through the transport. With XR enabled that packet also carries a receiver
 * reference time, which the remote side can echo in a DLRR block; handleExtendedReport() computes
 * the round trip from that echo.
 */
#include "media_shared/rtc/ori/RemoteRtpRtcpOri.h"

#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "rtc_base/logging.h"

namespace yrtc {

namespace {
constexpr size_t kMaxRtcpSize = 1500;
}  // namespace

RemoteRtpRtcpOri::RemoteRtpRtcpOri(uint32_t remote_ssrc, RtpRtcpEventOri* transport, bool verbose_statistics,
                                   bool xr_enabled, webrtc::Clock* clock)
    : remote_ssrc_(remote_ssrc),
      clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()),
      xr_enabled_(xr_enabled),
      transport_(transport),
      statistics_(std::make_unique<StreamStatistician>(remote_ssrc, clock_, verbose_statistics)),
      last_rtcp_report_ms_(clock_->TimeInMilliseconds()) {
    RTC_LOG(LS_INFO) << "constructor RemoteRtpRtcp";
}

RemoteRtpRtcpOri::~RemoteRtpRtcpOri() = default;

void RemoteRtpRtcpOri::handleSenderReport(const webrtc::rtcp::SenderReport& sr) {
    RTC_LOG(LS_VERBOSE) << mediaName() << " rtcp,rtp time:" << sr.rtp_timestamp()
                        << ", pkt total:" << sr.sender_packet_count() << ",byte total:" << sr.sender_octet_count()
                        << ",ntp:" << sr.ntp().ToMs();

    clock_->CurrentNtp(last_sr_arrival_ntp_secs_, last_sr_arrival_ntp_frac_);
    last_sr_ntp_secs_ = sr.ntp().seconds();
    last_sr_ntp_frac_ = sr.ntp().fractions();
    last_sr_receipt_ms_ = static_cast<uint32_t>(clock_->TimeInMilliseconds());

    webrtc::RtcpStatistics stats;
    // Without active statistics no report goes out, but the sender report's times are already
    // stored.
    if (!statistics_->GetActiveStatistics(&stats))
        return;
    last_fraction_lost_ = stats.fraction_lost;
    last_cumulative_lost_ = stats.cumulative_lost;
    last_extended_high_seq_num_ = stats.extended_max_sequence_number;
    last_jitter_ = stats.jitter;

    uint32_t now_secs = 0, now_frac = 0;
    clock_->CurrentNtp(now_secs, now_frac);

    webrtc::rtcp::ReportBlock block;
    block.SetMediaSsrc(remote_ssrc_);
    block.SetFractionLost(stats.fraction_lost);
    block.SetCumulativeLost(static_cast<int32_t>(stats.cumulative_lost));
    block.SetExtHighestSeqNum(stats.extended_max_sequence_number);
    block.SetJitter(stats.jitter);
    block.SetLastSr(last_sr_receipt_ms_ != 0 ? CompactNtp(last_sr_ntp_secs_, last_sr_ntp_frac_) : 0);
    // Differences of compact NTP times count 1/65536 s; this one covers just the time since the
    // arrival noted above.
    block.SetDelayLastSr(CompactNtp(now_secs, now_frac) -
                         CompactNtp(last_sr_arrival_ntp_secs_, last_sr_arrival_ntp_frac_));

    webrtc::rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kReportSenderSsrc);
    rr.AddReportBlock(block);
    last_rtcp_report_ms_ = clock_->TimeInMilliseconds();

    uint8_t packet[kMaxRtcpSize];
    size_t length = 0;
    if (!rr.Create(packet, &length, sizeof(packet)))
        return;
    if (xr_enabled_) {
        webrtc::rtcp::Rrtr rrtr;
        rrtr.SetNtp(webrtc::NtpTime(now_secs, now_frac));
        webrtc::rtcp::ExtendedReports xr;
        xr.SetSenderSsrc(kReportSenderSsrc);
        xr.SetRrtr(rrtr);
        // Create() appends at length, so the extended report follows the receiver report in the
        // same buffer. If it does not fit, neither is sent.
        if (!xr.Create(packet, &length, sizeof(packet)))
            return;
    }
    if (transport_)
        transport_->sendRtcp(packet, length);
}

void RemoteRtpRtcpOri::handleExtendedReport(const webrtc::rtcp::ExtendedReports& xr) {
    for (const webrtc::rtcp::ReceiveTimeInfo& item : xr.dlrr().sub_blocks()) {
        // Zero means the remote side has had no reference time to echo, so there is nothing to
        // measure.
        if (item.last_rr == 0)
            continue;
        uint32_t now_secs = 0, now_frac = 0;
        clock_->CurrentNtp(now_secs, now_frac);
        const uint32_t interval = CompactNtp(now_secs, now_frac) - item.delay_since_last_rr - item.last_rr;
        int rtt = 1;
        // From 0x80000001 up the difference has wrapped below zero, and the result stays 1 ms.
        // Otherwise it is rounded to ms: 6554 units give 100, while 30 units give 0 and are raised
        // to 1.
        if (interval < 0x80000001u) {
            rtt = static_cast<int>((static_cast<int64_t>(interval) * 1000 + 32768) / 65536);
            if (rtt == 0)
                rtt = 1;
        }
        rtt_ms_ = rtt;
        RTC_LOG(LS_VERBOSE) << "recv RemoteRtpRtcp ssrc: " << remote_ssrc_ << " handleXrDlrrReportBloc rtt: " << rtt;
    }
    // Called once after the loop, so with several usable blocks the last one counts.
    onRttUpdated(rtt_ms_);
}

}  // namespace yrtc

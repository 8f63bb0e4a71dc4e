/*
 * Answers a remote sender with RTCP and learns the round-trip time from its replies. A sender
 * report is stored, then answered with a receiver report built from the packet statistics, plus an
 * RRTR block when XR is enabled. The DLRR blocks that come back in extended reports yield the RTT,
 * which is passed to the NACK module. For audio, onRtpPacket feeds the statistics and the NACK
 * list, and processNack leads through sendNack and sendNackRtcp to send, where outgoing packets
 * are dropped if there is no transport.
 */
#include "pullstream/RemoteRtpRtcp.h"

#include <string>

#include "IYRTC.h"
#include "common/RtcGlobals.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace {

webrtc::Clock* orProcessClock(webrtc::Clock* clock) { return clock ? clock : webrtc::Clock::GetRealTimeClock(); }

int audioClockRate() {
    std::shared_ptr<RoomConfig> config = roomConfig();
    return config && config->samplesPerSec > 0 ? config->samplesPerSec : 48000;
}

}  // namespace

// statistics_ and last_rr_time_ms_ are built from clock_, so clock_ must be declared before them.
// The report time starts at now, which makes the first timed report wait a full interval.
RemoteRtpRtcp::RemoteRtpRtcp(uint32_t remote_ssrc, int clock_rate, RtpRtcpEvent* transport, bool xr_enabled,
                             bool verbose_statistics, webrtc::Clock* clock)
    : remote_ssrc_(remote_ssrc),
      clock_rate_(clock_rate),
      clock_(orProcessClock(clock)),
      xr_enabled_(xr_enabled),
      transport_(transport),
      statistics_(remote_ssrc, clock_, verbose_statistics),
      last_rr_time_ms_(clock_->TimeInMilliseconds()) {
    RTC_LOG(LS_INFO) << "constructor RemoteRtpRtcp";
}

RemoteRtpRtcp::~RemoteRtpRtcp() = default;

void RemoteRtpRtcp::send(const uint8_t* data, size_t size) {
    if (transport_) transport_->sendRtcp(data, size);
}

void RemoteRtpRtcp::handleSenderReport(const webrtc::rtcp::SenderReport& report) {
    const int64_t ntp_ms = report.ntp().ToMs();
    if (logSenderReportAtInfo()) {
        RTC_LOG(LS_INFO) << kindName() << " rtcp,rtp time:" << report.rtp_timestamp()
                         << ", pkt total:" << report.sender_packet_count()
                         << ",byte total:" << report.sender_octet_count() << ",ntp:" << ntp_ms;
    } else {
        RTC_LOG(LS_VERBOSE) << kindName() << " rtcp,rtp time:" << report.rtp_timestamp()
                            << ", pkt total:" << report.sender_packet_count()
                            << ",byte total:" << report.sender_octet_count() << ",ntp:" << ntp_ms;
    }
    // Stored before the answer goes out, so that the receiver report refers to this sender report
    // and not to the one before.
    storeSenderReport(report);
    sendReceiverReport();
}

void RemoteRtpRtcp::storeSenderReport(const webrtc::rtcp::SenderReport& report) {
    const webrtc::NtpTime now = clock_->CurrentNtpTime();
    last_sr_arrival_ntp_secs_ = now.seconds();
    last_sr_arrival_ntp_frac_ = now.fractions();
    last_sr_ntp_secs_ = report.ntp().seconds();
    last_sr_ntp_frac_ = report.ntp().fractions();
    last_sr_receipt_time_ms_ = static_cast<uint32_t>(clock_->TimeInMilliseconds());
}

void RemoteRtpRtcp::sendReceiverReport() {
    webrtc::RtcpStatistics stats;
    // Without active statistics nothing is sent and last_rr_time_ms_ stays put, so a report that
    // was due remains due.
    if (!statistics_.GetActiveStatistics(&stats)) return;
    last_fraction_lost_.store(stats.fraction_lost, std::memory_order_relaxed);
    last_jitter_.store(static_cast<uint16_t>(stats.jitter), std::memory_order_relaxed);

    const webrtc::NtpTime now = clock_->CurrentNtpTime();
    webrtc::rtcp::ReportBlock block;
    block.SetMediaSsrc(remote_ssrc_);
    block.SetFractionLost(stats.fraction_lost);
    block.SetCumulativeLost(static_cast<int32_t>(stats.cumulative_lost));
    block.SetExtHighestSeqNum(stats.extended_max_sequence_number);
    block.SetJitter(stats.jitter);
    if (last_sr_receipt_time_ms_ != 0) {
        block.SetLastSr(compactNtp(last_sr_ntp_secs_, last_sr_ntp_frac_));
    }
    // Both values are local arrival-clock times in 1/65536 s, and the unsigned difference survives
    // the wrap of the 32-bit form: 0x00008000 - 0xFFFF8000 is 0x00010000, one second.
    block.SetDelayLastSr(compactNtp(now.seconds(), now.fractions()) -
                         compactNtp(last_sr_arrival_ntp_secs_, last_sr_arrival_ntp_frac_));
    last_rr_time_ms_.store(clock_->TimeInMilliseconds());

    webrtc::rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kReportSenderSsrc);
    rr.AddReportBlock(block);
    // Declared outside the if because the compound packet keeps pointers to its parts: rr and xr
    // must both live until Build.
    webrtc::rtcp::ExtendedReports xr;
    webrtc::rtcp::CompoundPacket compound;
    compound.Append(&rr);
    if (xr_enabled_) {
        xr.SetSenderSsrc(kReportSenderSsrc);
        webrtc::rtcp::Rrtr rrtr;
        rrtr.SetNtp(now);
        xr.SetRrtr(rrtr);
        compound.Append(&xr);
    }
    const rtc::Buffer datagram = compound.Build();
    send(datagram.data(), datagram.size());
}

void RemoteRtpRtcp::handleExtendedReport(const webrtc::rtcp::ExtendedReports& report) {
    // With several usable blocks the last one decides the RTT; with none, the value stored earlier
    // is passed on again.
    for (const webrtc::rtcp::ReceiveTimeInfo& item : report.dlrr().sub_blocks()) handleXrDlrrReportBlock(item);
    nackModule().UpdateRtt(rtt_ms_.load(std::memory_order_relaxed));
}

void RemoteRtpRtcp::handleXrDlrrReportBlock(const webrtc::rtcp::ReceiveTimeInfo& item) {
    // Zero means that the remote has had no RRTR from here to refer to, so there is nothing to
    // measure.
    if (item.last_rr == 0) return;
    const webrtc::NtpTime now = clock_->CurrentNtpTime();
    // What is left after taking off the remote's holding time is the round trip in 1/65536 s: 6554
    // gives (6554000 + 32768) / 65536 = 100 ms. A slightly negative result wraps to a huge value
    // and is taken as 1 ms, and a result that rounds to 0 is raised to 1.
    const uint32_t interval = compactNtp(now.seconds(), now.fractions()) - item.delay_since_last_rr - item.last_rr;
    int rtt;
    if (interval >= 0x80000001u) {
        rtt = 1;
    } else {
        rtt = static_cast<int>((static_cast<int64_t>(interval) * 1000 + 32768) / 65536);
        if (rtt == 0) rtt = 1;
    }
    rtt_ms_.store(rtt, std::memory_order_relaxed);
    RTC_LOG(LS_VERBOSE) << "recv RemoteRtpRtcp ssrc: " << remote_ssrc_ << " handleXrDlrrReportBloc rtt: " << rtt;
}

std::string RemoteRtpRtcp::sendNackRtcp(uint32_t sender_ssrc, const std::vector<uint16_t>& sequence_numbers) {
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(sender_ssrc);
    nack.SetMediaSsrc(remote_ssrc_);
    nack.SetPacketIds(sequence_numbers);
    const rtc::Buffer datagram = nack.Build();
    send(datagram.data(), datagram.size());
    std::string list;
    // The text serves only the caller's log line, so it stays empty when INFO is off; 5 and 6 give
    // "5,6,".
    if (rtc::LogMessage::Loggable(rtc::LS_INFO)) {
        for (uint16_t seq : sequence_numbers) list += std::to_string(seq) + ",";
    }
    return list;
}

// Sends the RRTR alone, whatever xr_enabled_ says, and leaves last_rr_time_ms_ untouched, so it
// does not put off the next receiver report.
void RemoteRtpRtcp::sendXrRR() {
    webrtc::rtcp::ExtendedReports xr;
    xr.SetSenderSsrc(kReportSenderSsrc);
    webrtc::rtcp::Rrtr rrtr;
    rrtr.SetNtp(clock_->CurrentNtpTime());
    xr.SetRrtr(rrtr);
    const rtc::Buffer datagram = xr.Build();
    send(datagram.data(), datagram.size());
    RTC_LOG(LS_VERBOSE) << "send RemoteRtpRtcp ssrc: " << remote_ssrc_ << " sendXrRR"
                        << " size: " << datagram.size();
}

// ---------------------------------------------------------------------------

RemoteAudioRtpRtcp::RemoteAudioRtpRtcp(uint32_t ssrc, RtpRtcpEvent* transport, bool xr_enabled,
                                       webrtc::Clock* clock)
    : RemoteRtpRtcp(ssrc, audioClockRate(), transport, xr_enabled, false, clock), nack_(this, "audio") {
    // Gives the NACK list an RTT to work with until an extended report brings a measured one.
    nack_.UpdateRtt(kInitialRttMs);
}

RemoteAudioRtpRtcp::~RemoteAudioRtpRtcp() = default;

// The reports sent in answer to sender reports restart this interval too. Exactly 300 ms is not
// yet enough; 301 is.
bool RemoteAudioRtpRtcp::timeToSendRtcp() { return clock_->TimeInMilliseconds() - last_rr_time_ms_.load() > 300; }

void RemoteAudioRtpRtcp::onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    (void)data;
    // Logs one packet in 40: the reset here and the increment below bring the counter back to 1,
    // so it reaches 40 again 40 packets later.
    if (packet_counter_ % 40 == 0) {
        RTC_LOG(LS_INFO) << " recv audio packet ,seq:" << header.sequenceNumber << " timestamp: " << header.timestamp
                         << " audioLevel:" << static_cast<int>(header.extension.audioLevel);
        packet_counter_ = 0;
    }
    ++packet_counter_;
    if (header.paddingLength != 0) {
        RTC_LOG(LS_WARNING) << "audio rtp pkt,padding is :" << header.paddingLength;
    }
    // Written into the caller's header before IncomingPacket, so that the statistics see the clock
    // rate along with the timestamp.
    header.payload_type_frequency = clock_rate_;
    statistics_.IncomingPacket(header, length, false);
    nack_.OnReceivedPacket(header.sequenceNumber, false);
}

void RemoteAudioRtpRtcp::processNack() { nack_.Process(); }

// Called back from nack_.Process() on the thread that runs processNack, with the NACK module's
// lock already released.
void RemoteAudioRtpRtcp::sendNack(const std::vector<uint16_t>& sequence_numbers) {
    const std::string list = sendNackRtcp(kReportSenderSsrc, sequence_numbers);
    RTC_LOG(LS_INFO) << "send audio nack rtcp ,sequences : " << list;
}

}  // namespace yrtc

// Receive statistics of one RTP stream: the report-block values of the
// receiver reports (RFC 3550 6.4.1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/include/module_common_types.h"
#include "system_wrappers/include/clock.h"

namespace yrtc {

// Packet and byte counts of one kind of packet.
struct RtpPacketCounterOri {
    uint32_t header_bytes = 0;
    uint32_t payload_bytes = 0;
    uint32_t padding_bytes = 0;
    uint32_t packets = 0;
};

// Called on the receive path only, one packet or report at a time; takes no
// lock and makes no callback.
class StreamStatistician {
public:
    // A packet more than this far behind the highest is taken as a restart
    // of the sender.
    static constexpr uint16_t kMaxReorderingThreshold = 50;

    StreamStatistician(uint32_t ssrc, webrtc::Clock* clock, bool enable_verbose_log);
    virtual ~StreamStatistician();

    // Counts one received packet. Reads the header's sequence number,
    // timestamp, padding and header lengths and payload type frequency.
    void IncomingPacket(const webrtc::RTPHeader& header, size_t packet_length, bool retransmitted);

    // The values of the next receiver report, starting a new report
    // interval; false (and nothing changed) when nothing was received or no
    // in-order packet arrived in the last 500 ms.
    bool GetActiveStatistics(webrtc::RtcpStatistics* statistics);

    uint32_t ssrc() const { return ssrc_; }
    const webrtc::RtcpStatistics& last_reported_statistics() const { return last_reported_statistics_; }
    const RtpPacketCounterOri& transmitted() const { return transmitted_; }
    const RtpPacketCounterOri& retransmitted() const { return retransmitted_; }
    uint16_t received_seq_max() const { return received_seq_max_; }
    uint16_t received_seq_wraps() const { return received_seq_wraps_; }

private:
    bool InOrderPacket(uint16_t sequence_number) const;
    void UpdateJitter(const webrtc::RTPHeader& header, uint32_t receive_ntp_secs, uint32_t receive_ntp_frac);
    webrtc::RtcpStatistics CalculateRtcpStatistics();
    uint32_t ExtendedHighest() const {
        return (static_cast<uint32_t>(received_seq_wraps_) << 16) | received_seq_max_;
    }

    const uint32_t ssrc_;
    webrtc::Clock* const clock_;
    const uint16_t max_reordering_threshold_ = kMaxReorderingThreshold;

    uint32_t jitter_q4_ = 0;
    uint32_t cumulative_loss_ = 0;

    int64_t last_receive_time_ms_ = 0;
    uint32_t last_receive_time_secs_ = 0;
    uint32_t last_receive_time_frac_ = 0;
    uint32_t last_received_timestamp_ = 0;
    uint16_t received_seq_first_ = 0;
    uint16_t received_seq_max_ = 0;
    uint16_t received_seq_wraps_ = 0;

    RtpPacketCounterOri transmitted_;
    RtpPacketCounterOri retransmitted_;

    uint32_t last_report_inorder_packets_ = 0;
    uint32_t last_report_old_packets_ = 0;
    // Extended (wraps and number) highest sequence number of the last
    // report; before the first report, the one just before the first packet.
    int64_t last_report_seq_max_ = 0;
    webrtc::RtcpStatistics last_reported_statistics_;

    const bool enable_verbose_log_;
};

}  // namespace yrtc

#include "media_shared/rtc/pullstream/ReceiveStatistics.h"

#include <cstdlib>

#include "rtc_base/logging.h"

namespace yrtc {

constexpr uint16_t StreamStatistician::kMaxReorderingThreshold;

namespace {
// How old the last in-order packet may be for a report to be sent.
const int64_t kStatisticsTimeoutMs = 500;
// Larger arrival-time differences are not taken as jitter.
const uint32_t kMaxJitterSampleRtpUnits = 450000;
}  // namespace

StreamStatistician::StreamStatistician(uint32_t ssrc, webrtc::Clock* clock, bool enable_verbose_log)
    : ssrc_(ssrc), clock_(clock), enable_verbose_log_(enable_verbose_log) {}

StreamStatistician::~StreamStatistician() = default;

bool StreamStatistician::InOrderPacket(uint16_t sequence_number) const {
    // Nothing recorded yet: the first packet is in order.
    if (last_received_timestamp_ == 0)
        return true;
    if (webrtc::IsNewerSequenceNumber(sequence_number, received_seq_max_))
        return true;
    // A jump back of more than the threshold is taken as a sender restart.
    return !webrtc::IsNewerSequenceNumber(sequence_number,
                                          static_cast<uint16_t>(received_seq_max_ - max_reordering_threshold_));
}

void StreamStatistician::IncomingPacket(const webrtc::RTPHeader& header, size_t packet_length,
                                        bool retransmitted) {
    const bool in_order = InOrderPacket(header.sequenceNumber);

    // Bytes that the header and padding do not take are payload; a length
    // shorter than both (a caller's mistake) adds no payload.
    const size_t overhead = header.headerLength + header.paddingLength;
    const uint32_t payload = packet_length > overhead ? static_cast<uint32_t>(packet_length - overhead) : 0;
    auto count = [&](RtpPacketCounterOri* counter) {
        counter->packets += 1;
        counter->header_bytes += static_cast<uint32_t>(header.headerLength);
        counter->padding_bytes += static_cast<uint32_t>(header.paddingLength);
        counter->payload_bytes += payload;
    };
    count(&transmitted_);
    if (!in_order && retransmitted)
        count(&retransmitted_);

    if (transmitted_.packets == 1)
        received_seq_first_ = header.sequenceNumber;

    if (in_order) {
        uint32_t ntp_secs = 0, ntp_frac = 0;
        clock_->CurrentNtp(ntp_secs, ntp_frac);
        if (transmitted_.packets > 1) {
            const bool newer = webrtc::IsNewerSequenceNumber(header.sequenceNumber, received_seq_max_);
            if (newer && header.sequenceNumber < received_seq_max_) {
                // Forward across zero.
                ++received_seq_wraps_;
            } else if (!newer && header.sequenceNumber > received_seq_max_ && received_seq_wraps_ > 0) {
                // A sender restart that went back across zero.
                --received_seq_wraps_;
            }
            // Any other restart (a jump back by more than the threshold,
            // such as a retransmission arriving late) moves the highest
            // number back without counting a wrap.
        }
        received_seq_max_ = header.sequenceNumber;

        if (header.timestamp != last_received_timestamp_ &&
            transmitted_.packets - retransmitted_.packets > 1) {
            UpdateJitter(header, ntp_secs, ntp_frac);
        }
        last_received_timestamp_ = header.timestamp;
        last_receive_time_secs_ = ntp_secs;
        last_receive_time_frac_ = ntp_frac;
        last_receive_time_ms_ = clock_->TimeInMilliseconds();
    }
}

void StreamStatistician::UpdateJitter(const webrtc::RTPHeader& header, uint32_t receive_ntp_secs,
                                      uint32_t receive_ntp_frac) {
    // RTP units of the arrival times, in 32-bit wrapping arithmetic.
    const uint32_t freq = static_cast<uint32_t>(header.payload_type_frequency);
    auto rtp_time = [freq](uint32_t secs, uint32_t frac) {
        return static_cast<uint32_t>(secs * freq +
                                     static_cast<uint32_t>((static_cast<uint64_t>(frac) * freq) >> 32));
    };
    const uint32_t receive_time_rtp = rtp_time(receive_ntp_secs, receive_ntp_frac);
    const uint32_t last_receive_time_rtp = rtp_time(last_receive_time_secs_, last_receive_time_frac_);
    const int32_t time_diff_samples = static_cast<int32_t>(
        (receive_time_rtp - last_receive_time_rtp) - (header.timestamp - last_received_timestamp_));
    const uint32_t abs_diff = time_diff_samples < 0 ? 0u - static_cast<uint32_t>(time_diff_samples)
                                                    : static_cast<uint32_t>(time_diff_samples);
    // lib_jingle sometimes deliver crazy jumps in TS for the same stream.
    // If this happens, don't update jitter value. Use 5 secs video frequency
    // as the threshold.
    if (abs_diff < kMaxJitterSampleRtpUnits) {
        // Note we calculate in Q4 to avoid using float.
        const int32_t jitter_diff_q4 =
            static_cast<int32_t>(abs_diff * 16) - static_cast<int32_t>(jitter_q4_);
        jitter_q4_ = static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_) + ((jitter_diff_q4 + 8) >> 4));
    }
}

bool StreamStatistician::GetActiveStatistics(webrtc::RtcpStatistics* statistics) {
    const int64_t now_ntp_ms = clock_->CurrentNtpInMilliseconds();
    const int64_t last_ntp_ms = webrtc::Clock::NtpToMs(last_receive_time_secs_, last_receive_time_frac_);
    if (now_ntp_ms - last_ntp_ms >= kStatisticsTimeoutMs)
        return false;
    if (received_seq_first_ == 0 && transmitted_.payload_bytes == 0)
        return false;
    *statistics = CalculateRtcpStatistics();
    return true;
}

webrtc::RtcpStatistics StreamStatistician::CalculateRtcpStatistics() {
    if (last_report_inorder_packets_ == 0) {
        // First report: everything from the first packet on is expected.
        last_report_seq_max_ = static_cast<int64_t>(received_seq_first_) - 1;
    }
    // Expected since the last report, in extended numbers so that a wrap
    // between two reports is counted; never negative (a sender restart can
    // move the highest number back).
    const int64_t expected = static_cast<int64_t>(ExtendedHighest()) - last_report_seq_max_;
    const uint32_t exp_since_last = expected > 0 ? static_cast<uint32_t>(expected) : 0;

    const uint32_t rec_since_last = (transmitted_.packets - retransmitted_.packets - last_report_inorder_packets_) +
                                    (retransmitted_.packets - last_report_old_packets_);

    const uint32_t missing = exp_since_last > rec_since_last ? exp_since_last - rec_since_last : 0;
    uint8_t local_fraction_lost = 0;
    if (exp_since_last)
        local_fraction_lost = static_cast<uint8_t>((static_cast<uint64_t>(missing) * 255) / exp_since_last);

    if (enable_verbose_log_) {
        RTC_LOG(LS_VERBOSE) << "transmitted.packets=" << transmitted_.packets
                            << " retransmitted.packets=" << retransmitted_.packets
                            << " last_reprot_inorder_packets=" << last_report_inorder_packets_
                            << " local_fraction_lost=" << static_cast<int>(local_fraction_lost)
                            << " last_report_old_packets=" << last_report_old_packets_
                            << " received_seq_max=" << received_seq_max_
                            << " last_report_seq_max=" << static_cast<uint16_t>(last_report_seq_max_)
                            << " exp_since_last=" << exp_since_last << " rec_since_last=" << rec_since_last
                            << " received_seq_first=" << received_seq_first_;
    }

    cumulative_loss_ += missing;
    webrtc::RtcpStatistics stats;
    stats.fraction_lost = local_fraction_lost;
    stats.cumulative_lost = cumulative_loss_;
    stats.extended_max_sequence_number = ExtendedHighest();
    stats.jitter = jitter_q4_ >> 4;

    last_report_old_packets_ = retransmitted_.packets;
    last_report_inorder_packets_ = transmitted_.packets - retransmitted_.packets;
    last_report_seq_max_ = ExtendedHighest();
    last_reported_statistics_ = stats;
    return stats;
}

}  // namespace yrtc

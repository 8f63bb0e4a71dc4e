/*
 * Puts received audio packets back in sequence order and hands their payloads to the track during
 * the call that brings a packet in. A packet passes a size check, the statistics, the jump rule
 * and the NACK module before it is queued, and a delivery pass follows. m_lastNewSeq marks the
 * newest number queued and m_lastContinue the one last played; together they decide whether a
 * packet is appended, fills a placeholder or is discarded. No lock is taken here, so callers must
 * keep calls from overlapping.
 */
#include "ori/RemoteAudioRtpRtcpOri.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "media_shared/rtc/common/AppData.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace {

// Shared by every audio receiver of the process: every 40th packet is logged.
unsigned g_audio_packet_counter = 0;

}  // namespace

using webrtc::IsNewerSequenceNumber;

RemoteAudioRtpRtcpOri::RemoteAudioRtpRtcpOri(RemoteAudioTrackSinkOri* track, uint32_t audio_ssrc,
                                             RtpRtcpEventOri* transport, bool xr_enabled, int rtp_clock_rate,
                                             webrtc::Clock* clock)
    : RemoteRtpRtcpOri(audio_ssrc, transport, false, xr_enabled, clock),
      track_(track),
      nack_module_(std::make_unique<NackModuleOri>(this, "audio")),
      rtp_clock_rate_(rtp_clock_rate) {
    nack_module_->UpdateRtt(rtt());
}

RemoteAudioRtpRtcpOri::~RemoteAudioRtpRtcpOri() = default;

bool RemoteAudioRtpRtcpOri::timeToSendRtcp() const {
    return clock()->TimeInMilliseconds() - lastRtcpReportMs() > 300;
}

void RemoteAudioRtpRtcpOri::onRttUpdated(int rtt_ms) { nack_module_->UpdateRtt(rtt_ms); }

int RemoteAudioRtpRtcpOri::SeqDistance(uint16_t to, uint16_t from) { return SeqJumpRule::Distance(to, from); }

std::vector<std::pair<uint16_t, bool>> RemoteAudioRtpRtcpOri::queued() const {
    std::vector<std::pair<uint16_t, bool>> out;
    for (const Entry& e : queue_)
        out.emplace_back(e.seq, e.length != 0);
    return out;
}

RemoteAudioRtpRtcpOri::Entry RemoteAudioRtpRtcpOri::MakeEntry(const uint8_t* data, size_t length,
                                                              const webrtc::RTPHeader& header) {
    // The queue owns a copy, independent of the caller's buffer. The length must not be 0, which
    // marks a placeholder; onRtpPacket() turns empty packets away.
    Entry e;
    e.length = length;
    e.seq = header.sequenceNumber;
    e.data.reset(new uint8_t[length]);
    std::memcpy(e.data.get(), data, length);
    e.header = header;
    return e;
}

void RemoteAudioRtpRtcpOri::onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    if (g_audio_packet_counter % 40 == 0) {
        RTC_LOG(LS_VERBOSE) << " recv audio packet ,seq:" << header.sequenceNumber << " timestamp: " << header.timestamp
                            << " audioLevel:" << static_cast<int>(header.extension.audioLevel);
        g_audio_packet_counter = 0;
    }
    ++g_audio_packet_counter;

    if (header.paddingLength != 0)
        RTC_LOG(LS_WARNING) << "audio rtp pkt,padding is :" << header.paddingLength;
    // Keeps the payload length in deliverPackets() from wrapping below zero: 20 bytes with a
    // 12-byte header and 10 of padding are dropped. An exact fit passes with an empty payload.
    if (length == 0 || header.headerLength + header.paddingLength > length) {
        RTC_LOG(LS_WARNING) << "drop audio rtp pkt shorter than its header and padding, seq:"
                            << header.sequenceNumber;
        return;
    }
    header.payload_type_frequency = rtp_clock_rate_;
    statistics().IncomingPacket(header, length, false);

    // Before the first packet, and after a restart, the two sequence marks mean nothing to compare
    // with.
    if (started_) {
        // Far ahead of the newest packet, or far behind the one last played.
        int distance = 0;
        switch (jump_rule_.Check(header.sequenceNumber, m_lastNewSeq, m_lastContinue, &distance)) {
            case SeqJumpRule::kDropStray:
                return;  // a late retransmission or a stray packet
            case SeqJumpRule::kRestart:
                // Clears started_, so insertPacket() below takes this same packet as the first of
                // a new run.
                resynchronise(header.sequenceNumber, distance);
                break;
            case SeqJumpRule::kAccept:
                break;
        }
    }
    // Late and duplicate packets that pass the jump rule are reported here even if insertPacket()
    // then discards them.
    nack_module_->OnReceivedPacket(header.sequenceNumber, false);
    insertPacket(data, length, header);
    deliverPackets();
}

void RemoteAudioRtpRtcpOri::resynchronise(uint16_t seq, int distance) {
    RTC_LOG(LS_WARNING) << "audio rtp seq jump:" << distance << " new seq:" << seq << " last seq:" << m_lastNewSeq
                        << ", flush " << queue_.size() << " queued and restart from the new packet";
    queue_.clear();
    started_ = false;
    jump_rule_.Reset();
    // Read before the module is replaced, so the new one starts with the known round trip. A
    // reference obtained from nackModule() is no longer valid after the replacement.
    const int64_t rtt_ms = nack_module_->rtt_ms();
    nack_module_ = std::make_unique<NackModuleOri>(this, "audio");
    nack_module_->UpdateRtt(rtt_ms);
}

void RemoteAudioRtpRtcpOri::insertPacket(const uint8_t* data, size_t length, const webrtc::RTPHeader& header) {
    const uint16_t seq = header.sequenceNumber;
    if (!started_) {
        started_ = true;
        m_lastNewSeq = seq;
        // Makes the first packet the next one to play; for sequence number 0 this gives 65535.
        m_lastContinue = static_cast<uint16_t>(seq - 1);
        queue_.push_back(MakeEntry(data, length, header));
        if (track_)
            track_->countPacket();
        return;
    }
    if (!IsNewerSequenceNumber(seq, m_lastContinue))
        return;  // can no longer be played

    const int d = SeqDistance(seq, m_lastNewSeq);
    if (d == 1) {
        queue_.push_back(MakeEntry(data, length, header));
        m_lastNewSeq = seq;
        if (track_)
            track_->countPacket();
        return;
    }
    if (std::abs(d) > 100)
        RTC_LOG(LS_VERBOSE) << "next audio rtp seq diff:" << d << " new seq:" << seq << " last seq:" << m_lastNewSeq
                            << " uid.ssrc:" << header.ssrc;
    // A late packet can only fill its own placeholder. A duplicate finds a filled entry, and a
    // number already given up finds none, so both are discarded.
    if (d <= 0) {
        for (Entry& e : queue_) {
            if (e.length == 0 && e.seq == seq) {
                e = MakeEntry(data, length, header);
                RTC_LOG(LS_VERBOSE) << "insert no order audio pkt,seq:" << seq << ",queue size:" << queue_.size();
                return;
            }
        }
        RTC_LOG(LS_VERBOSE) << "not find position to insert audio rtp,seq:" << seq
                            << " laster_seq: " << m_lastNewSeq;
        return;
    }
    // After 100, packet 104 adds placeholders for 101, 102 and 103. The 16-bit counter wraps with
    // the sequence numbers, so a gap from 65534 to 1 adds 65535 and 0.
    for (uint16_t missing = static_cast<uint16_t>(m_lastNewSeq + 1); missing != seq; ++missing) {
        Entry placeholder;
        placeholder.seq = missing;
        queue_.push_back(std::move(placeholder));
        RTC_LOG(LS_VERBOSE) << "insert empty rtp,seq:" << missing << " m_lastNewSeq:" << m_lastNewSeq;
    }
    queue_.push_back(MakeEntry(data, length, header));
    m_lastNewSeq = seq;
    if (track_)
        track_->countPacket();
}

void RemoteAudioRtpRtcpOri::deliverPackets() {
    // The budget is per call. Once it is spent, even received packets behind the dropped
    // placeholders wait for the next call.
    drop_budget_ = kDropBudget;
    while (!queue_.empty() && drop_budget_ > 0) {
        Entry& head = queue_.front();
        if (head.length != 0) {
            if (head.seq != static_cast<uint16_t>(m_lastContinue + 1))
                RTC_LOG(LS_INFO) << "play audio frame drop time:" << head.header.timestamp
                                 << "  disconnect seq: " << head.seq;
            m_lastContinue = head.seq;
            // The padding at the end is not part of the payload.
            const size_t payload_length = head.length - head.header.headerLength - head.header.paddingLength;
            if (track_)
                track_->decodePayload(head.data.get() + head.header.headerLength, static_cast<int>(payload_length),
                                      head.header.timestamp);
            // Removed after decoding, because head and the payload pointer refer to memory this
            // entry owns.
            queue_.pop_front();
            continue;
        }

        const size_t n = queue_.size();
        bool drop;
        if (n < kMinQueueForDrop) {
            drop = false;
        } else if (!AppData::liteMode) {
            drop = true;
        } else {
            // The mode has hysteresis. With 301 entries and a round trip of 900 it switches on; at
            // 500 it stays on and drops from 20 entries up; at 299 it switches off.
            if (rtt() < 300)
                high_rtt_mode_ = false;
            if (n > 300 || high_rtt_mode_) {
                if (rtt() > 800)
                    high_rtt_mode_ = true;
                drop = true;
            } else {
                // The entry count is compared with the round trip in milliseconds: at 150, a queue
                // of 25 waits and one of 150 drops.
                drop = n >= static_cast<size_t>(rtt());
            }
        }
        if (!drop) {
            RTC_LOG(LS_VERBOSE) << "real not find audio rtp to queue size:" << n << "  rtt:" << rtt();
            // The placeholder stays at the head, so a retransmission can still fill it.
            return;
        }
        RTC_LOG(LS_VERBOSE) << "drop audio data:" << n << "  m_lastContinue:" << m_lastContinue
                            << "  m_lastNewSeq:" << m_lastNewSeq << " drop seq:" << head.seq;
        // m_lastContinue is not moved for a dropped placeholder; it jumps ahead when the next
        // received packet is played.
        queue_.pop_front();
        --drop_budget_;
    }
}

void RemoteAudioRtpRtcpOri::sendNack(const std::vector<uint16_t>& sequence_numbers) {
    std::vector<uint16_t> kept;
    // A packet at or before the last one played would be discarded on arrival, so it is not
    // requested.
    for (uint16_t s : sequence_numbers)
        if (IsNewerSequenceNumber(s, m_lastContinue))
            kept.push_back(s);
    if (kept.empty())
        return;
    if (RTC_LOG_CHECK_LEVEL(LS_VERBOSE)) {
        std::ostringstream seqs;
        for (uint16_t s : kept)
            seqs << s << ",";
        RTC_LOG(LS_VERBOSE) << "send audio nack rtcp ,sequences : " << seqs.str();
    }
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kAudioNackSenderSsrc);
    nack.SetMediaSsrc(ssrc());
    // The list is moved away here, so the logging above has to come first.
    nack.SetPacketIds(std::move(kept));
    rtc::Buffer packet = nack.Build();
    if (transport())
        transport()->sendRtcp(packet.data(), packet.size());
}

}  // namespace yrtc

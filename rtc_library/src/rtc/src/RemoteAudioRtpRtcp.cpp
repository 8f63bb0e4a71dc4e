/*
 * Puts received audio packets back in order and passes their payloads to the track. onRtpPacket
 * checks a packet, counts it, tests its sequence number for a jump, tells the NACK list, then
 * queues and delivers. insertPacket keeps queue_ free of gaps by adding a hole (size 0) for each
 * skipped number; deliverPackets empties it from the front and pauses at a hole. lastNewSeq_ is
 * the newest number queued and lastPlayedSeq_ the last one taken off the front; the jump check
 * needs both, and restart discards the queue when the numbering starts over.
 */
#include "RemoteAudioRtpRtcp.h"

#include <string.h>

#include <atomic>
#include <sstream>

#include "common/LibraryState.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace standalone {
namespace {

// One for the process: when the info line of a received packet was last
// written.
std::atomic<int64_t> g_lastPacketLogMs{-1000000};
// Starting the time above at -1000000 lets the first packet log even if the clock begins near 0: 0
// + 1000000 > 5000.
constexpr int64_t kPacketLogIntervalMs = 5000;

// Falls back to 48000 without a configuration or with a rate of 0 or less. The constructor reads
// it once, so a later configuration change does not reach an existing receiver.
uint32_t configuredSampleRate() {
    std::shared_ptr<RoomConfig> config = roomConfig();
    return config && config->audioSampleRate > 0 ? static_cast<uint32_t>(config->audioSampleRate) : 48000u;
}

}  // namespace

RemoteAudioRtpRtcp::RemoteAudioRtpRtcp(RemoteAudioTrack* track, uint32_t audioSsrc, RtpRtcpEventOri* rtcpSender,
                                       bool xrEnabled, webrtc::Clock* clock)
    : RemoteRtpRtcpOri(audioSsrc, rtcpSender, false, xrEnabled, clock),
      payloadFrequency_(configuredSampleRate()),
      track_(track),
      nackList_(std::make_unique<NackModuleOri>(this, nullptr, "audio")) {
    nackList_->UpdateRtt(rtt(), 0);
}

RemoteAudioRtpRtcp::~RemoteAudioRtpRtcp() = default;

bool RemoteAudioRtpRtcp::timeToSendRtcp() const { return clock()->TimeInMilliseconds() - lastRtcpReportMs() > 300; }

void RemoteAudioRtpRtcp::onRttUpdated(int rttMs) { nackList_->UpdateRtt(rttMs, 0); }

void RemoteAudioRtpRtcp::onSenderReport(const webrtc::rtcp::SenderReport& sr) { handleSenderReport(sr); }

void RemoteAudioRtpRtcp::onExtendedReports(const webrtc::rtcp::ExtendedReports& xr) { handleExtendedReport(xr); }

std::vector<std::pair<uint16_t, bool>> RemoteAudioRtpRtcp::queued() const {
    std::vector<std::pair<uint16_t, bool>> out;
    for (const QueuedAudioPacket& e : queue_)
        out.emplace_back(e.seq, e.size != 0);
    return out;
}

// Copies the whole packet, so size still includes header and padding; deliverPackets subtracts
// them. length must not be 0, since size 0 marks a hole.
RemoteAudioRtpRtcp::QueuedAudioPacket RemoteAudioRtpRtcp::makeEntry(const uint8_t* data, size_t length,
                                                                    const webrtc::RTPHeader& header) {
    QueuedAudioPacket e;
    e.size = static_cast<int>(length);
    e.seq = header.sequenceNumber;
    e.data.reset(new uint8_t[length]);
    memcpy(e.data.get(), data, length);
    e.header = header;
    return e;
}

void RemoteAudioRtpRtcp::onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    const int64_t now = clock()->TimeInMilliseconds();
    if (now - g_lastPacketLogMs.load(std::memory_order_relaxed) > kPacketLogIntervalMs) {
        g_lastPacketLogMs.store(now, std::memory_order_relaxed);
        RTC_LOG(LS_INFO) << " recv audio packet ,seq:" << header.sequenceNumber << " timestamp: " << header.timestamp
                         << " audioLevel:" << static_cast<int>(header.extension.audioLevel);
    }
    if (header.paddingLength != 0)
        RTC_LOG(LS_WARNING) << "audio rtp pkt,padding is :" << header.paddingLength;
    // Keeps the payload length computed in deliverPackets from going negative: header 12 plus
    // padding 20 in 30 bytes is dropped, while in 32 bytes it is queued with an empty payload.
    if (data == nullptr || length == 0 || header.headerLength + header.paddingLength > length) {
        RTC_LOG(LS_WARNING) << "drop audio rtp pkt shorter than its header and padding, seq:"
                            << header.sequenceNumber;
        return;
    }
    header.payload_type_frequency = static_cast<int>(payloadFrequency_);
    statistics().IncomingPacket(header, length, false);

    // Before the first packet there are no numbers to compare with. A stray returns before the
    // NACK list sees it, so it opens no gap there; after a restart the same packet goes on and
    // becomes the first of the new queue.
    if (started_) {
        int distance = 0;
        switch (jumpRule_.Check(header.sequenceNumber, lastNewSeq_, lastPlayedSeq_, &distance)) {
            case SeqJumpRule::kDropStray:
                return;
            case SeqJumpRule::kRestart:
                restart(header.sequenceNumber, distance);
                break;
            case SeqJumpRule::kAccept:
                break;
        }
    }
    nackList_->OnReceivedPacket(header.sequenceNumber, false);
    insertPacket(data, length, header);
    deliverPackets();
}

void RemoteAudioRtpRtcp::restart(uint16_t seq, int distance) {
    RTC_LOG(LS_WARNING) << "audio rtp seq jump:" << distance << " new seq:" << seq << " last seq:" << lastNewSeq_
                        << ", flush " << queue_.size() << " queued and restart from the new packet";
    queue_.clear();
    started_ = false;
    jumpRule_.Reset();
    // Read before the old list is destroyed: the new one forgets the old numbers but keeps the
    // round-trip time.
    const int64_t rttMs = nackList_->rtt_ms();
    nackList_ = std::make_unique<NackModuleOri>(this, nullptr, "audio");
    nackList_->UpdateRtt(rttMs, 0);
}

void RemoteAudioRtpRtcp::insertPacket(const uint8_t* data, size_t length, const webrtc::RTPHeader& header) {
    const uint16_t seq = header.sequenceNumber;
    if (!started_) {
        started_ = true;
        lastNewSeq_ = seq;
        // The first packet counts as the next to play; for seq 0 this wraps to 65535.
        lastPlayedSeq_ = static_cast<uint16_t>(seq - 1);
        queue_.push_back(makeEntry(data, length, header));
    } else {
        const int d = SeqJumpRule::Distance(seq, lastNewSeq_);
        // Not newer than the newest queued: it can only fill its hole. A duplicate, or a number
        // already taken off the front, finds none and is dropped.
        if (d <= 0) {
            for (QueuedAudioPacket& e : queue_) {
                if (e.size == 0 && e.seq == seq) {
                    e = makeEntry(data, length, header);
                    RTC_LOG(LS_INFO) << "insert no order audio pkt,seq:" << seq << ",queue size:" << queue_.size();
                    return;
                }
            }
            RTC_LOG(LS_ERROR) << "not find position to insert audio rtp,seq:" << seq;
            return;
        }
        // The 16-bit counter wraps with the sequence numbers: with lastNewSeq_ 65534 and seq 1,
        // holes 65535 and 0 are added.
        for (uint16_t missing = static_cast<uint16_t>(lastNewSeq_ + 1); missing != seq; ++missing) {
            QueuedAudioPacket hole;
            hole.seq = missing;
            queue_.push_back(std::move(hole));
            RTC_LOG(LS_INFO) << "insert empty rtp,seq:" << missing << " m_lastNewSeq:" << lastNewSeq_;
        }
        queue_.push_back(makeEntry(data, length, header));
        lastNewSeq_ = seq;
    }
    if (track_)
        track_->countReceived();
}

void RemoteAudioRtpRtcp::deliverPackets() {
    while (!queue_.empty()) {
        QueuedAudioPacket& head = queue_.front();
        if (head.size != 0) {
            const int payloadLength =
                head.size - static_cast<int>(head.header.headerLength) - static_cast<int>(head.header.paddingLength);
            if (track_)
                track_->deliverEncoded(head.data.get() + head.header.headerLength, payloadLength,
                                       head.header.timestamp);
            lastPlayedSeq_ = head.seq;
            queue_.pop_front();
            continue;
        }
        // A hole at the head blocks the packets behind it while fewer than 20 entries are queued.
        // With 101 missing and 102 to 119 here (19 entries) it waits; 120 makes 20, so 101 is
        // given up and 102 to 120 go out.
        if (queue_.size() < kGiveUpQueueSize) {
            RTC_LOG(LS_INFO) << "not find audio rtp to deocder,queue size:" << queue_.size();
            return;
        }
        // A number given up counts as played; its hole is gone, so a late arrival is dropped.
        lastPlayedSeq_ = head.seq;
        queue_.pop_front();
    }
}

void RemoteAudioRtpRtcp::sendNack(const std::vector<uint16_t>& sequenceNumbers) {
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kAudioNackSenderSsrc);
    nack.SetMediaSsrc(ssrc());
    nack.SetPacketIds(sequenceNumbers);
    rtc::Buffer packet = nack.Build();
    // Without a transport the request is only logged.
    if (transport())
        transport()->sendRtcp(packet.data(), packet.size());
    std::ostringstream seqs;
    for (uint16_t s : sequenceNumbers)
        seqs << s << ",";
    RTC_LOG(LS_INFO) << "qzh send audio nack rtcp ,sequences : " << seqs.str();
}

}  // namespace standalone
}  // namespace yrtc

#include "ori/RemoteVideoRtpRtcpOri.h"

#include <atomic>
#include <cstring>
#include <sstream>

#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "ori/RtxUnwrap.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace {

// Shared by every video receiver of the process: when the info line of a
// received packet was last written.
std::atomic<uint32_t> g_last_packet_log_ms{0};

}  // namespace

void DummyOnReceiveFrameCallbackOri::onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) {
    PacketBufferOri* buffer = frame->packet_buffer;
    const size_t capacity = static_cast<size_t>(frame->frame_size > 0 ? frame->frame_size : 0) + 8;
    uint8_t* data = new uint8_t[capacity];
    if (buffer && buffer->GetBitStream(*frame, data)) {
        buffer->ClearTo(frame->first_seq_num);
        if (on_release_) on_release_(*frame);
        if (track_)
            track_->addFrame(data, frame->frame_size, frame->timestamp);
        else
            delete[] data;
    } else {
        delete[] data;
        RTC_LOG(LS_WARNING) << "Frame range [" << frame->first_seq_num << "," << frame->last_seq_num
                            << "], GetBitStream failed";
    }
}

RemoteVideoRtpRtcpOri::RemoteVideoRtpRtcpOri(RemoteVideoTrackSinkOri* track, uint32_t video_ssrc,
                                             uint32_t rtx_ssrc, RtpRtcpEventOri* transport, bool xr_enabled,
                                             webrtc::Clock* clock)
    : RemoteRtpRtcpOri(video_ssrc, transport, true, xr_enabled, clock),
      frame_callback_(std::make_unique<DummyOnReceiveFrameCallbackOri>(
          track, [this](const RtpFrameOri& frame) { onFrameReleased(frame); })),
      reference_finder_(std::make_unique<RtpFrameReferenceFinderOri>(frame_callback_.get())),
      packet_buffer_(std::make_unique<PacketBufferOri>(reference_finder_.get())),
      nack_module_(std::make_unique<NackModuleOri>(this, "video")),
      track_(track) {
    (void)rtx_ssrc;
    nack_module_->UpdateRtt(rtt());
}

RemoteVideoRtpRtcpOri::~RemoteVideoRtpRtcpOri() {
    // The buffer hands frames to the finder, the finder to the callback.
    packet_buffer_.reset();
    reference_finder_.reset();
}

bool RemoteVideoRtpRtcpOri::timeToSendRtcp() const {
    return clock()->TimeInMilliseconds() - lastRtcpReportMs() > 500;
}

void RemoteVideoRtpRtcpOri::onRttUpdated(int rtt_ms) { nack_module_->UpdateRtt(rtt_ms); }

void RemoteVideoRtpRtcpOri::onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                        bool retransmitted) {
    const uint32_t now = static_cast<uint32_t>(clock()->TimeInMilliseconds());
    if (now - g_last_packet_log_ms.load(std::memory_order_relaxed) > kPacketLogIntervalMs) {
        g_last_packet_log_ms.store(now, std::memory_order_relaxed);
        RTC_LOG(LS_INFO) << " recv video packet , ssrc=" << ssrc() << " seq=" << header.sequenceNumber
                         << " timestamp=" << header.timestamp
                         << " audioLevel=" << static_cast<int>(header.extension.audioLevel);
    }

    if (header.ssrc != ssrc()) {
        RTC_LOG(LS_VERBOSE) << "find rtx pkt,ssrc:" << header.ssrc << ",seq:" << header.sequenceNumber;
        handleRtxPacket(data, length, header);
        return;
    }
    onMediaPacket(data, length, header, retransmitted, false);
}

void RemoteVideoRtpRtcpOri::onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                          bool retransmitted, bool from_rtx) {
    header.payload_type_frequency = kRtpClockRate;
    ParsedPayloadOri parsed;
    const size_t overhead = header.headerLength + header.paddingLength;
    const size_t payload_length = length > overhead ? length - overhead : 0;
    if (header.headerLength > length ||
        !depacketizer_.Parse(&parsed, data + header.headerLength, payload_length)) {
        RTC_LOG(LS_WARNING) << "Parse rtp header failed, seq=" << header.sequenceNumber << " ssrc=" << ssrc();
        return;
    }

    statistics().IncomingPacket(header, length, retransmitted);
    // An SPS-led packet starts a key frame; a PPS alone follows its SPS,
    // which may be the packet that was lost.
    const bool is_keyframe = parsed.is_first_packet && parsed.frame_type == kOriFrameKey && parsed.nalu_type == 7;
    nack_module_->OnReceivedPacket(header.sequenceNumber, is_keyframe, header.markerBit, from_rtx);

    VideoPacketOri packet;
    packet.seq_num = header.sequenceNumber;
    packet.size_bytes = static_cast<int>(parsed.payload_length);
    packet.payload = std::move(parsed.payload);
    packet.marker_bit = header.markerBit;
    packet.timestamp = header.timestamp;
    packet.is_first_packet = parsed.is_first_packet;
    packet.frame_type = parsed.frame_type;
    packet.nalu_type = parsed.nalu_type;
    packet_buffer_->InsertPacket(&packet);
    checkKeyPicture(clock()->TimeInMilliseconds(), header.sequenceNumber, header.markerBit);
}

void RemoteVideoRtpRtcpOri::onFrameReleased(const RtpFrameOri& frame) {
    if (!released_ || webrtc::IsNewerSequenceNumber(frame.last_seq_num, last_released_seq_)) {
        released_ = true;
        last_released_seq_ = frame.last_seq_num;
        pending_end_ms_ = -1;
    }
    if (frame.frame_type != kOriFrameKey) return;
    // What the chain lost before this key picture no longer matters.
    need_key_ = false;
    key_seen_ = true;
    lost_seen_ = nack_module_->list().given_up() + reference_finder_->dropped_frames();
    if (track_) unusable_seen_ = track_->unusableFrames();
}

void RemoteVideoRtpRtcpOri::checkKeyPicture(int64_t now_ms, uint16_t seq_num, bool marker) {
    if (marker && pending_end_ms_ < 0 && (!released_ || webrtc::IsNewerSequenceNumber(seq_num, last_released_seq_)))
        pending_end_ms_ = now_ms;
    const uint64_t lost = nack_module_->list().given_up() + reference_finder_->dropped_frames();
    const int64_t unusable = track_ ? track_->unusableFrames() : 0;
    if (lost != lost_seen_ || unusable != unusable_seen_) {
        // A given-up packet, a dropped or an undecodable frame: no delta
        // picture after it can be shown before the next key picture.
        if (!need_key_)
            RTC_LOG(LS_WARNING) << "video chain broken (lost " << lost - lost_seen_ << ", unusable "
                                << unusable - unusable_seen_ << "), ssrc=" << ssrc() << ": key picture needed";
        need_key_ = true;
        lost_seen_ = lost;
        unusable_seen_ = unusable;
    }
    if (!key_seen_ && (reference_finder_->stashed_frames() > 0 || lost > 0)) {
        // Frames with no key picture before them: none can be decoded.
        if (!need_key_)
            RTC_LOG(LS_INFO) << "video frames before any key picture, ssrc=" << ssrc() << ": key picture needed";
        need_key_ = true;
    }
    if (!need_key_ && pending_end_ms_ >= 0 && now_ms - pending_end_ms_ >= kBlockedKeyRequestMs) {
        RTC_LOG(LS_WARNING) << "video picture held back " << now_ms - pending_end_ms_ << " ms, ssrc=" << ssrc()
                            << ": key picture needed";
        need_key_ = true;
    }
    if (!need_key_) return;
    if (last_key_request_ms_ >= 0 && now_ms - last_key_request_ms_ < kKeyRequestIntervalMs) return;
    last_key_request_ms_ = now_ms;
    sendPli();
}

void RemoteVideoRtpRtcpOri::sendPli() {
    webrtc::rtcp::Pli pli;
    pli.SetSenderSsrc(kVideoNackSenderSsrc);
    pli.SetMediaSsrc(ssrc());
    rtc::Buffer packet = pli.Build();
    if (transport())
        transport()->sendRtcp(packet.data(), packet.size());
    const int count = key_requests_.fetch_add(1) + 1;
    RTC_LOG(LS_INFO) << "send pli, ssrc=" << ssrc() << " count=" << count;
}

void RemoteVideoRtpRtcpOri::handleRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    const uint16_t rtx_seq = header.sequenceNumber;
    const uint32_t rtx_ssrc = header.ssrc;
    uint16_t osn = 0;
    size_t rebuilt = 0;
    if (!UnwrapRtxPacket(data, length, header, ssrc(), rtx_buffer_, sizeof(rtx_buffer_), &rebuilt, &osn)) {
        RTC_LOG(LS_WARNING) << "drop short rtx packet, ssrc:" << rtx_ssrc << ",seq:" << rtx_seq;
        return;
    }
    RTC_LOG(LS_VERBOSE) << "receive video rtx packet recv, ssrc=" << ssrc() << " rtx_seq=" << rtx_seq
                        << " origin_seq=" << osn;
    rtx_length_ = rebuilt;
    onMediaPacket(rtx_buffer_, rebuilt, header, false, true);
}

void RemoteVideoRtpRtcpOri::sendNack(const std::vector<uint16_t>& sequence_numbers) {
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kVideoNackSenderSsrc);
    nack.SetMediaSsrc(ssrc());
    nack.SetPacketIds(sequence_numbers);
    rtc::Buffer packet = nack.Build();
    if (transport())
        transport()->sendRtcp(packet.data(), packet.size());
    if (RTC_LOG_CHECK_LEVEL(LS_VERBOSE)) {
        std::ostringstream seqs;
        for (uint16_t s : sequence_numbers)
            seqs << s << ",";
        RTC_LOG(LS_VERBOSE) << "send nack rtcp , ssrc=" << ssrc() << " sequences=" << seqs.str();
    }
}

}  // namespace yrtc

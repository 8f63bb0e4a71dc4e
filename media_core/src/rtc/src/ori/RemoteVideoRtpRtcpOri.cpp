/*
 * Turns RTP datagrams of one video stream into whole frames for the video track. onRtpPacket sends
 * packets of a foreign SSRC through RTX unwrapping and checks the sequence numbers of the rest;
 * both paths meet in onMediaPacket, which updates the statistics and the NACK module and fills the
 * packet buffer. Finished frames pass from the buffer to the reference finder and on to the
 * callback, which copies them out for the track. These three are linked by raw pointers, so they
 * are built from the callback up and torn down from the buffer down.
 */
#include "ori/RemoteVideoRtpRtcpOri.h"

#include <atomic>
#include <cstring>
#include <sstream>

#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_shared/rtc/ori/RtxUnwrap.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace {

// Shared by every video receiver of the process: when the info line of a
// received packet was last written.
std::atomic<uint32_t> g_last_packet_log_ms{0};

}  // namespace

void DummyOnReceiveFrameCallbackOri::onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) {
    PacketBufferOri* buffer = frame->packet_buffer;
    // A negative frame size counts as 0, and eight spare bytes are added, so the allocation is
    // never empty.
    const size_t capacity = static_cast<size_t>(frame->frame_size > 0 ? frame->frame_size : 0) + 8;
    uint8_t* data = new uint8_t[capacity];
    // The bytes are copied out before the buffer is cleared. On success the array passes to the
    // track, which frees it; without a track, or when the copy fails, it is freed here.
    if (buffer && buffer->GetBitStream(*frame, data)) {
        buffer->ClearTo(frame->first_seq_num);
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
      frame_callback_(std::make_unique<DummyOnReceiveFrameCallbackOri>(track)),
      reference_finder_(std::make_unique<RtpFrameReferenceFinderOri>(frame_callback_.get())),
      packet_buffer_(std::make_unique<PacketBufferOri>(reference_finder_.get())),
      nack_module_(std::make_unique<NackModuleOri>(this, "video")) {
    (void)rtx_ssrc;
    // Gives the NACK module a starting round-trip time; later values reach it through
    // onRttUpdated.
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
    // The unsigned difference survives the 32-bit wrap: a last time of 4294967000 and a present
    // one of 704 give 1000 ms. Relaxed ordering is enough because the value only limits logging.
    if (now - g_last_packet_log_ms.load(std::memory_order_relaxed) > kPacketLogIntervalMs) {
        g_last_packet_log_ms.store(now, std::memory_order_relaxed);
        RTC_LOG(LS_INFO) << " recv video packet , ssrc=" << ssrc() << " seq=" << header.sequenceNumber
                         << " timestamp=" << header.timestamp
                         << " audioLevel=" << static_cast<int>(header.extension.audioLevel);
    }

    // Leaves before the validator, which follows the media SSRC's own numbering; RTX packets count
    // in a sequence of their own.
    if (header.ssrc != ssrc()) {
        RTC_LOG(LS_VERBOSE) << "find rtx pkt,ssrc:" << header.ssrc << ",seq:" << header.sequenceNumber;
        handleRtxPacket(data, length, header);
        return;
    }
    // A number far ahead waits for the packet after it (a restart) or is
    // dropped (a stray).
    const RtpSeqValidator::Verdict verdict = seq_validator_.Check(data, length, header, retransmitted ? 1u : 0u);
    // Neither the statistics, the NACK module nor the packet buffer hears of a suspect packet, so
    // a stray number cannot disturb them.
    if (verdict == RtpSeqValidator::kSuspect)
        return;
    // The NACK module is restarted before the new numbers arrive, so that the jump is not taken
    // for a long run of lost packets. The held packet came first and is therefore processed first;
    // bit 0 of its flags is the retransmitted mark given to Check.
    if (verdict == RtpSeqValidator::kRestart) {
        RtpSeqValidator::Held held = seq_validator_.TakeSuspect();
        nack_module_->Restart();
        onMediaPacket(held.data.data(), held.data.size(), held.header, (held.flags & 1u) != 0, false);
    }
    onMediaPacket(data, length, header, retransmitted, false);
}

void RemoteVideoRtpRtcpOri::onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                          bool retransmitted, bool from_rtx) {
    header.payload_type_frequency = kRtpClockRate;
    ParsedPayloadOri parsed;
    const size_t overhead = header.headerLength + header.paddingLength;
    // Clamped because size_t would wrap: 1200 bytes with a 20-byte header and 30 of padding leave
    // 1150, while an overhead beyond the length leaves 0.
    const size_t payload_length = length > overhead ? length - overhead : 0;
    if (header.paddingLength > 0 && header.headerLength <= length && length == overhead) {
        // Only padding (a bandwidth probe): the number is received, no frame.
        statistics().IncomingPacket(header, length, retransmitted);
        nack_module_->OnReceivedPacket(header.sequenceNumber, false, false, from_rtx);
        // Fills the number in the packet buffer too, so that a probe does not look like a gap
        // between frames.
        packet_buffer_->InsertPadding(header.sequenceNumber);
        return;
    }
    // The header length is tested first, so the payload pointer is formed only inside the
    // datagram. A packet rejected here is neither counted nor reported to the NACK module, so its
    // number still stands as not received.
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
    // The payload is moved rather than copied; parsed.payload must not be read after this.
    packet.payload = std::move(parsed.payload);
    packet.marker_bit = header.markerBit;
    packet.timestamp = header.timestamp;
    packet.is_first_packet = parsed.is_first_packet;
    packet.frame_type = parsed.frame_type;
    packet.nalu_type = parsed.nalu_type;
    packet_buffer_->InsertPacket(&packet);
}

void RemoteVideoRtpRtcpOri::handleRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    // Number and SSRC are saved for the log lines, because unwrapping rewrites the header to those
    // of the original video packet.
    const uint16_t rtx_seq = header.sequenceNumber;
    const uint32_t rtx_ssrc = header.ssrc;
    uint16_t osn = 0;
    size_t rebuilt = 0;
    // Tested before unwrapping, so that an ordinary probe is not logged as a short packet.
    if (IsRtxPadding(length, header))
        return;  // a bandwidth probe
    if (!UnwrapRtxPacket(data, length, header, ssrc(), rtx_buffer_, sizeof(rtx_buffer_), &rebuilt, &osn)) {
        RTC_LOG(LS_WARNING) << "drop short rtx packet, ssrc:" << rtx_ssrc << ",seq:" << rtx_seq;
        return;
    }
    RTC_LOG(LS_VERBOSE) << "receive video rtx packet recv, ssrc=" << ssrc() << " rtx_seq=" << rtx_seq
                        << " origin_seq=" << osn;
    rtx_length_ = rebuilt;
    // The rebuilt packet lives in rtx_buffer_, which the next RTX packet overwrites. It is marked
    // as coming from RTX for the NACK module, but not as retransmitted for the statistics.
    onMediaPacket(rtx_buffer_, rebuilt, header, false, true);
}

// Called by the NACK module, which got this object as its sender, with the numbers to request
// again. Without a transport the request is built but not sent.
void RemoteVideoRtpRtcpOri::sendNack(const std::vector<uint16_t>& sequence_numbers) {
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kVideoNackSenderSsrc);
    nack.SetMediaSsrc(ssrc());
    nack.SetPacketIds(sequence_numbers);
    rtc::Buffer packet = nack.Build();
    if (transport())
        transport()->sendRtcp(packet.data(), packet.size());
    // The list of numbers is put together only when the verbose level is on, which spares the work
    // otherwise.
    if (RTC_LOG_CHECK_LEVEL(LS_VERBOSE)) {
        std::ostringstream seqs;
        for (uint16_t s : sequence_numbers)
            seqs << s << ",";
        RTC_LOG(LS_VERBOSE) << "send nack rtcp , ssrc=" << ssrc() << " sequences=" << seqs.str();
    }
}

}  // namespace yrtc

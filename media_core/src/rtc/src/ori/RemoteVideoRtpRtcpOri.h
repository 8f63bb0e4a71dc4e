// Video receiver of the first-generation subscriber: RTX unwrapping, H.264
// depacketizing, NACK, frame assembly in the packet buffer and release in
// group-of-pictures order to the video track.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media_shared/rtc/ori/NackModuleOri.h"
#include "media_shared/rtc/ori/PacketBufferOri.h"
#include "media_shared/rtc/ori/RemoteRtpRtcpOri.h"
#include "media_shared/rtc/ori/RemoteTrackSinksOri.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"
#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"
#include "media_shared/ori/RtpSeqValidator.h"

namespace yrtc {

// Copies each released frame out of the packet buffer and hands it to the
// video track.
class DummyOnReceiveFrameCallbackOri : public OnCompleteFrameCallbackOri {
public:
    explicit DummyOnReceiveFrameCallbackOri(RemoteVideoTrackSinkOri* track) : track_(track) {}
    void onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) override;

private:
    RemoteVideoTrackSinkOri* const track_;  // not owned
};

class RemoteVideoRtpRtcpOri : public RemoteRtpRtcpOri, public NackSender {
public:
    static constexpr int kRtpClockRate = 90000;
    // Width of the window of the per-packet info line, ms.
    static constexpr uint32_t kPacketLogIntervalMs = 5000;

    // Packets whose SSRC is not |video_ssrc| are taken as RTX; |rtx_ssrc| is
    // not kept.
    RemoteVideoRtpRtcpOri(RemoteVideoTrackSinkOri* track, uint32_t video_ssrc, uint32_t rtx_ssrc,
                          RtpRtcpEventOri* transport, bool xr_enabled, webrtc::Clock* clock = nullptr);
    ~RemoteVideoRtpRtcpOri() override;

    bool timeToSendRtcp() const override;

    // One RTP datagram of the video or RTX SSRC, with its parsed header.
    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted);

    void sendNack(const std::vector<uint16_t>& sequence_numbers) override;

    PacketBufferOri& packetBuffer() { return *packet_buffer_; }
    NackModuleOri& nackModule() { return *nack_module_; }
    // The last RTX packet rebuilt as a video packet (|length| 0 before any).
    const uint8_t* lastUnwrappedRtx(size_t* length) const {
        *length = rtx_length_;
        return rtx_buffer_;
    }

protected:
    void onRttUpdated(int rtt_ms) override;
    const char* mediaName() const override { return "video"; }

private:
    void handleRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header);
    // A media packet; |from_rtx| when it was unwrapped from an RTX packet.
    void onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted,
                       bool from_rtx);

    std::unique_ptr<DummyOnReceiveFrameCallbackOri> frame_callback_;
    std::unique_ptr<RtpFrameReferenceFinderOri> reference_finder_;
    std::unique_ptr<PacketBufferOri> packet_buffer_;
    std::unique_ptr<NackModuleOri> nack_module_;
    RtpDepacketizerH264Ori depacketizer_;
    RtpSeqValidator seq_validator_;  // the media SSRC's numbers
    uint8_t rtx_buffer_[1500];
    size_t rtx_length_ = 0;
};

}  // namespace yrtc

// Video receiver of the first-generation subscriber: RTX unwrapping, H.264
// depacketizing, NACK, frame assembly in the packet buffer and release in
// group-of-pictures order to the video track.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <vector>

#include "ori/NackModuleOri.h"
#include "ori/PacketBufferOri.h"
#include "ori/RemoteRtpRtcpOri.h"
#include "ori/RemoteTrackSinksOri.h"
#include "ori/RtpDepacketizerH264Ori.h"
#include "ori/RtpFrameReferenceFinderOri.h"

namespace yrtc {

// Copies each released frame out of the packet buffer and hands it to the
// video track.
class DummyOnReceiveFrameCallbackOri : public OnCompleteFrameCallbackOri {
public:
    // |on_release| (may be empty) hears of every frame handed to the track.
    using ReleaseHook = std::function<void(const RtpFrameOri&)>;
    explicit DummyOnReceiveFrameCallbackOri(RemoteVideoTrackSinkOri* track, ReleaseHook on_release = {})
        : track_(track), on_release_(std::move(on_release)) {}
    void onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) override;

private:
    RemoteVideoTrackSinkOri* const track_;  // not owned
    const ReleaseHook on_release_;
};

class RemoteVideoRtpRtcpOri : public RemoteRtpRtcpOri, public NackSender {
public:
    static constexpr int kRtpClockRate = 90000;
    // Width of the window of the per-packet info line, ms.
    static constexpr uint32_t kPacketLogIntervalMs = 5000;
    // Key-picture requests (PLI) go out at most this often while the
    // receiver cannot go on without a key picture.
    static constexpr int64_t kKeyRequestIntervalMs = 500;
    // A picture that ended (its marker packet came) after the last one
    // handed on, still held back this long: what it waits for is taken as
    // lost even though NACK has not given it up yet.
    static constexpr int64_t kBlockedKeyRequestMs = 1000;

    // Packets whose SSRC is not |video_ssrc| are taken as RTX; |rtx_ssrc| is
    // not kept.
    RemoteVideoRtpRtcpOri(RemoteVideoTrackSinkOri* track, uint32_t video_ssrc, uint32_t rtx_ssrc,
                          RtpRtcpEventOri* transport, bool xr_enabled, webrtc::Clock* clock = nullptr);
    ~RemoteVideoRtpRtcpOri() override;

    bool timeToSendRtcp() const override;

    // One RTP datagram of the video or RTX SSRC, with its parsed header.
    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted);

    void sendNack(const std::vector<uint16_t>& sequence_numbers) override;

    // Key-picture requests sent so far, and whether the receiver now waits
    // for a key picture: frames came but none could go on since it started
    // (it joined in the middle of a group), or a packet was given up, a
    // frame dropped or refused, or frames stayed held back behind a gap
    // since the last key picture.
    int keyRequestsSent() const { return key_requests_.load(); }
    bool waitingForKeyPicture() const { return need_key_; }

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
    void onFrameReleased(const RtpFrameOri& frame);
    // After every media packet: notes what the chain lost since the last
    // look and sends a PLI when one is needed and due.
    void checkKeyPicture(int64_t now_ms, uint16_t seq_num, bool marker);
    void sendPli();
    // A media packet; |from_rtx| when it was unwrapped from an RTX packet.
    void onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted,
                       bool from_rtx);

    std::unique_ptr<DummyOnReceiveFrameCallbackOri> frame_callback_;
    std::unique_ptr<RtpFrameReferenceFinderOri> reference_finder_;
    std::unique_ptr<PacketBufferOri> packet_buffer_;
    std::unique_ptr<NackModuleOri> nack_module_;
    RtpDepacketizerH264Ori depacketizer_;
    RemoteVideoTrackSinkOri* const track_;  // not owned
    // Key-picture state (receive thread only, but for the count).
    bool need_key_ = false;
    bool key_seen_ = false;
    uint64_t lost_seen_ = 0;        // given-up packets and dropped frames at the last look
    int64_t unusable_seen_ = 0;     // the track's unusable frames at the last look
    bool released_ = false;
    uint16_t last_released_seq_ = 0;
    int64_t pending_end_ms_ = -1;  // arrival of the first picture end not handed on yet
    int64_t last_key_request_ms_ = -1;
    std::atomic<int> key_requests_{0};
    uint8_t rtx_buffer_[1500];
    size_t rtx_length_ = 0;
};

}  // namespace yrtc

// Video receiver of a subscribe stream: RTX unwrapping, H.264
// depacketizing, receive statistics, NACK, frame assembly in the packet
// buffer and release through the frame reference finder to the video
// track; one receiver report per sender report.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "PacketBuffer.h"
#include "RemoteVideoTrack.h"
#include "media_shared/rtc/ori/NackModuleOri.h"
#include "media_shared/rtc/ori/RemoteRtpRtcpOri.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"
#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"
#include "media_shared/ori/RtpSeqValidator.h"

namespace yrtc {
namespace standalone {

// Copies each picture the finder releases out of the packet buffer and hands
// it, unit by unit with the NAL unit starts, to the video track.
class DummyOnReceiveFrameCallback : public OnCompleteFrameCallbackOri {
public:
    DummyOnReceiveFrameCallback(RemoteVideoTrack* track, PacketBuffer** buffer) : track_(track), buffer_(buffer) {}
    void onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) override;

private:
    void pushUnits(std::unique_ptr<uint8_t[]> data, int size, uint32_t timestamp, const std::vector<int>& nalStarts,
                   const std::vector<int>& unitStarts);

    RemoteVideoTrack* const track_;  // not owned
    PacketBuffer** const buffer_;    // the receiver's buffer
};

class RemoteVideoRtpRtcp : public RemoteRtpRtcpOri, public NackSender {
public:
    static constexpr int kClockRate = 90000;
    static constexpr size_t kMaxDatagram = 1500;

    // Packets whose SSRC is not |videoSsrc| are taken as RTX.
    RemoteVideoRtpRtcp(RemoteVideoTrack* track, uint32_t videoSsrc, uint32_t rtxSsrc, RtpRtcpEventOri* rtcpSender,
                       bool xrEnabled, webrtc::Clock* clock = nullptr);
    ~RemoteVideoRtpRtcp() override;

    bool timeToSendRtcp() const override;

    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted);
    void onSenderReport(const webrtc::rtcp::SenderReport& sr);
    void onExtendedReports(const webrtc::rtcp::ExtendedReports& xr);
    void sendNack(const std::vector<uint16_t>& sequenceNumbers) override;
    // The packet buffer's repair check (see PacketBuffer::RepairCheck).
    bool repairMayCome(uint16_t from, uint16_t to) const;

    // How long, beyond two round trips after its first request, a repair may
    // still arrive: the sender's pacing and the RTX path's own jitter.
    static constexpr int64_t kRepairSlackMs = 50;
    // A request older than this is of an earlier use of the number.
    static constexpr int64_t kRequestMemoryMs = 10000;

    PacketBuffer& packetBuffer() { return *packetBuffer_; }
    // The last RTX packet rebuilt (length 0 before any).
    const uint8_t* lastUnwrappedRtx(size_t* length) const {
        *length = rtxLength_;
        return rtxBuffer_;
    }

protected:
    void onRttUpdated(int rttMs) override;
    const char* mediaName() const override { return "video"; }

private:
    void handleRtx(const uint8_t* data, size_t length, webrtc::RTPHeader& header);
    // A media packet whose number passed the validator.
    void onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, bool retransmitted);

    PacketBuffer* bufferRef_ = nullptr;
    std::unique_ptr<DummyOnReceiveFrameCallback> frameCallback_;
    std::unique_ptr<RtpFrameReferenceFinderOri> frameFinder_;
    std::unique_ptr<PacketBuffer> packetBuffer_;
    std::unique_ptr<NackModuleOri> nackList_;
    RtpDepacketizerH264Ori depacketizer_;
    RtpSeqValidator seqValidator_;
    // When each number in the buffer's window was last asked for.
    static constexpr uint16_t kRequestSlots = 2048;
    struct Request {
        uint16_t seq = 0;
        int64_t atMs = -1;
    };
    std::vector<Request> requests_ = std::vector<Request>(kRequestSlots);
    uint8_t rtxBuffer_[kMaxDatagram];
    size_t rtxLength_ = 0;
};

}  // namespace standalone
}  // namespace yrtc

// The first-generation H.264 depacketizer over any RTP payload a peer sends,
// and the packet buffer taking what it makes.
#include <cstddef>
#include <cstdint>

#include "media_shared/rtc/ori/PacketBufferOri.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"

namespace {
class DropFrames : public yrtc::OnReceiveFrameCallbackOri {
public:
    void onReceivedFrame(std::unique_ptr<yrtc::RtpFrameOri>) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    // Two bytes pick the sequence number and the marker bit.
    const uint16_t seq = static_cast<uint16_t>((data[0] << 8) | data[1]);
    yrtc::RtpDepacketizerH264Ori depacketizer;
    yrtc::ParsedPayloadOri parsed;
    if (!depacketizer.Parse(&parsed, data + 2, size - 2))
        return 0;
    DropFrames frames;
    yrtc::PacketBufferOri buffer(&frames);
    yrtc::VideoPacketOri packet;
    packet.seq_num = seq;
    packet.size_bytes = static_cast<int>(parsed.payload_length);
    packet.payload = std::move(parsed.payload);
    packet.marker_bit = (data[0] & 1) != 0;
    packet.is_first_packet = parsed.is_first_packet;
    packet.frame_type = parsed.frame_type;
    buffer.InsertPacket(&packet);
    return 0;
}

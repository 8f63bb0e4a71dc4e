// H.264 RTP depacketizer of the first-generation video receiver (RFC 6184:
// single NAL unit, STAP-A and FU-A packets): every payload becomes an Annex B
// fragment with its own 4-byte start codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace yrtc {

// Frame types of a depacketized packet.
enum : int { kOriFrameKey = 0, kOriFrameDelta = 1 };

struct ParsedPayloadOri {
    std::unique_ptr<uint8_t[]> payload;  // Annex B bytes, owned by the caller
    size_t payload_length = 0;
    uint8_t nalu_type = 0;
    int frame_type = kOriFrameDelta;
    bool is_first_packet = false;  // starts a NAL unit (single, STAP-A, FU-A start)
    bool is_last_packet = false;   // ends a NAL unit (single, STAP-A, FU-A end)
};

class RtpDepacketizerH264Ori {
public:
    // False (and nothing allocated) for a payload that is empty or does not
    // hold what its header announces.
    bool Parse(ParsedPayloadOri* parsed, const uint8_t* payload, size_t payload_length);

    // An IDR slice, an SPS or a PPS makes a key frame; any other type a
    // delta frame. A packet is key when any unit of a STAP-A is, or when it
    // is the start fragment of an FU-A of such a unit.
    static int FrameTypeOfNalu(uint8_t nalu_type);

private:
    bool ParseSingleNalu(ParsedPayloadOri* parsed, const uint8_t* payload, size_t length);
    bool ParseFuaNalu(ParsedPayloadOri* parsed, const uint8_t* payload, size_t length);
};

}  // namespace yrtc

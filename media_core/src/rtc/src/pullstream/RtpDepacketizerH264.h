// H.264 RTP payloads (single NAL unit, STAP-A, FU-A) to Annex B, with the
// classification the video receiver needs: does the packet start a key frame
// (an SPS or PPS first), does it start or end its NAL unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yrtc {

struct ParsedPayload {
    enum FrameKind { kKey = 0, kDelta = 1 };

    // Annex B data: 00 00 00 01 before every whole or starting NAL unit; a
    // middle or end FU-A fragment is its bytes only.
    std::vector<uint8_t> payload;
    uint8_t nalu_type = 0;
    int frame_type = kDelta;
    bool is_first_packet = false;  // the packet starts a NAL unit
    bool is_last_fragment = false;  // the packet ends a NAL unit
};

class RtpDepacketizerH264 {
public:
    // False (and |parsed| untouched) when the payload is rejected; every read
    // stays within |size| bytes.
    bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t size);

    // 0 (key) for SPS and PPS, 1 (delta) for everything else.
    static int FrameKindOfNalu(uint8_t nalu_type);

private:
    bool ParseSingleNalu(ParsedPayload* parsed, const uint8_t* payload);
    bool ParseFuaNalu(ParsedPayload* parsed, const uint8_t* payload);
    // Offsets of the aggregated units in |data| (after the STAP-A header);
    // false unless the units fill it exactly and none is empty.
    static bool ParseStapAStartOffsets(const uint8_t* data, size_t length, std::vector<size_t>* offsets);

    size_t length_ = 0;
};

}  // namespace yrtc

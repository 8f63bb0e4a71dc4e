#include "media_shared/rtc/ori/RtxUnwrap.h"

#include <cstring>

namespace yrtc {
namespace {

void WriteBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void WriteBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool IsRtxPadding(size_t length, const webrtc::RTPHeader& header) {
    const size_t header_length = header.headerLength;
    return header.paddingLength > 0 && header_length <= length && length - header_length < 2u + header.paddingLength;
}

bool UnwrapRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, uint32_t media_ssrc,
                     uint8_t* out, size_t out_capacity, size_t* out_length, uint16_t* osn) {
    const size_t header_length = header.headerLength;
    if (data == nullptr || header_length < 12 || header_length > length || length - header_length < 2 ||
        length - 2 > out_capacity || IsRtxPadding(length, header))
        return false;
    const uint16_t original = static_cast<uint16_t>((data[header_length] << 8) | data[header_length + 1]);
    std::memcpy(out, data, header_length);
    std::memcpy(out + header_length, data + header_length + 2, length - header_length - 2);
    out[1] = header.markerBit ? 0xE0 : 0x60;
    WriteBe16(out + 2, original);
    WriteBe32(out + 4, header.timestamp);
    WriteBe32(out + 8, media_ssrc);
    header.sequenceNumber = original;
    header.ssrc = media_ssrc;
    *out_length = length - 2;
    if (osn)
        *osn = original;
    return true;
}

}  // namespace yrtc

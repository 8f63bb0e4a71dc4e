#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"

#include <cstring>
#include <vector>

#include "rtc_base/logging.h"

namespace yrtc {
namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kTypeMask = 0x1F;
constexpr size_t kStartCodeSize = 4;
constexpr uint8_t kStartCode[kStartCodeSize] = {0, 0, 0, 1};
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;

// An IDR slice or a parameter set opens a key picture, whichever unit of
// the packet holds it.
bool OpensKeyPicture(uint8_t nalu_type) {
    return nalu_type == kIdrSlice || nalu_type == kSps || nalu_type == kPps;
}

struct Unit {
    size_t offset;
    size_t size;
};

// The aggregated units of a STAP-A, over the bytes after its one-byte header.
// Every unit must hold at least its NAL header byte inside the packet.
bool ParseStapAUnits(const uint8_t* data, size_t length, size_t base, std::vector<Unit>* units) {
    size_t pos = 0;
    while (length - pos >= 2) {
        const size_t size = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        if (size > length - pos - 2) {
            RTC_LOG(LS_WARNING) << "Parse  StapA failed";
            return false;
        }
        if (size == 0) {
            RTC_LOG(LS_WARNING) << "Parse  StapA failed, empty unit";
            return false;
        }
        units->push_back({base + pos + 2, size});
        pos += 2 + size;
        if (pos == length)
            return true;
    }
    return false;  // one byte left over
}

}  // namespace

int RtpDepacketizerH264Ori::FrameTypeOfNalu(uint8_t nalu_type) {
    switch (nalu_type) {
        case 5:
        case 7:
        case 8:
            return kOriFrameKey;
        case 1:
        case 6:
        case 9:
            return kOriFrameDelta;
        default:
            RTC_LOG(LS_WARNING) << "unkonw frame type: " << static_cast<int>(nalu_type);
            return kOriFrameDelta;
    }
}

bool RtpDepacketizerH264Ori::Parse(ParsedPayloadOri* parsed, const uint8_t* payload, size_t payload_length) {
    if (payload_length == 0 || payload == nullptr) {
        RTC_LOG(LS_WARNING) << "empty payload";
        return false;
    }
    if ((payload[0] & kTypeMask) == kFuA)
        return ParseFuaNalu(parsed, payload, payload_length);
    return ParseSingleNalu(parsed, payload, payload_length);
}

bool RtpDepacketizerH264Ori::ParseSingleNalu(ParsedPayloadOri* parsed, const uint8_t* payload, size_t length) {
    std::vector<Unit> units;
    uint8_t nalu_type = payload[0] & kTypeMask;
    if (nalu_type == kStapA) {
        if (length < 3) {
            RTC_LOG(LS_WARNING) << "StapA header  truncated.";
            return false;
        }
        if (!ParseStapAUnits(payload + 1, length - 1, 1, &units)) {
            RTC_LOG(LS_WARNING) << "Parse StapA packet failed";
            return false;
        }
        nalu_type = payload[units.front().offset] & kTypeMask;
    } else {
        units.push_back({0, length});
    }

    size_t total = 0;
    for (const Unit& u : units)
        total += kStartCodeSize + u.size;
    std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
    size_t pos = 0;
    for (const Unit& u : units) {
        std::memcpy(out.get() + pos, kStartCode, kStartCodeSize);
        std::memcpy(out.get() + pos + kStartCodeSize, payload + u.offset, u.size);
        pos += kStartCodeSize + u.size;
    }
    parsed->payload = std::move(out);
    parsed->payload_length = total;
    parsed->nalu_type = nalu_type;
    parsed->frame_type = FrameTypeOfNalu(nalu_type);
    // A STAP-A led by a delimiter or an SEI still opens a key picture when
    // a later unit is a parameter set or an IDR slice.
    for (const Unit& u : units)
        if (OpensKeyPicture(payload[u.offset] & kTypeMask))
            parsed->frame_type = kOriFrameKey;
    parsed->is_first_packet = true;
    parsed->is_last_packet = true;
    return true;
}

bool RtpDepacketizerH264Ori::ParseFuaNalu(ParsedPayloadOri* parsed, const uint8_t* payload, size_t length) {
    if (length < 2) {
        RTC_LOG(LS_WARNING) << "FuA nal units to short";
        return false;
    }
    const uint8_t fu_header = payload[1];
    const bool start = (fu_header & 0x80) != 0;
    const bool end = (fu_header & 0x40) != 0;
    const uint8_t nalu_type = fu_header & kTypeMask;
    const size_t data_size = length - 2;

    const size_t total = start ? kStartCodeSize + 1 + data_size : data_size;
    std::unique_ptr<uint8_t[]> out(new uint8_t[total > 0 ? total : 1]);
    size_t pos = 0;
    if (start) {
        std::memcpy(out.get(), kStartCode, kStartCodeSize);
        out[kStartCodeSize] = static_cast<uint8_t>((payload[0] & 0xE0) | nalu_type);
        pos = kStartCodeSize + 1;
    }
    if (data_size > 0)
        std::memcpy(out.get() + pos, payload + 2, data_size);
    parsed->payload = std::move(out);
    parsed->payload_length = total;
    parsed->nalu_type = nalu_type;
    // Only the fragment that starts the unit opens a picture.
    parsed->frame_type = FrameTypeOfNalu(nalu_type);
    if (!start)
        parsed->frame_type = kOriFrameDelta;
    parsed->is_first_packet = start;
    parsed->is_last_packet = end;
    return true;
}

}  // namespace yrtc

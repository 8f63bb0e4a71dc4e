#include "pullstream/RtpDepacketizerH264.h"

#include "rtc_base/logging.h"

namespace yrtc {
namespace {

constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;
constexpr size_t kLengthFieldSize = 2;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

void appendUnit(std::vector<uint8_t>* out, const uint8_t* unit, size_t size) {
    out->insert(out->end(), kStartCode, kStartCode + sizeof(kStartCode));
    out->insert(out->end(), unit, unit + size);
}

}  // namespace

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed, const uint8_t* payload, size_t size) {
    length_ = size;
    if (size == 0 || !payload) {
        RTC_LOG(LS_WARNING) << "empty payload";
        return false;
    }
    if ((payload[0] & kTypeMask) == kFuA) return ParseFuaNalu(parsed, payload);
    return ParseSingleNalu(parsed, payload);
}

int RtpDepacketizerH264::FrameKindOfNalu(uint8_t nalu_type) {
    switch (nalu_type) {
        case kSps:
        case kPps:
            return ParsedPayload::kKey;
        case 1:
        case 5:
        case 6:
        case 9:
            return ParsedPayload::kDelta;
        default:
            RTC_LOG(LS_WARNING) << "unkonw frame type: " << static_cast<int>(nalu_type);
            return ParsedPayload::kDelta;
    }
}

bool RtpDepacketizerH264::ParseStapAStartOffsets(const uint8_t* data, size_t length, std::vector<size_t>* offsets) {
    size_t pos = 0;
    while (length - pos >= kLengthFieldSize) {
        const size_t unit = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        const size_t remaining = length - pos - kLengthFieldSize;
        // An empty unit has no NAL header to read; a unit may not run past
        // the payload.
        if (unit == 0 || unit > remaining) {
            RTC_LOG(LS_WARNING) << "Parse  StapA failed";
            return false;
        }
        offsets->push_back(pos + kLengthFieldSize);
        pos += kLengthFieldSize + unit;
        if (pos == length) return true;
    }
    return false;
}

bool RtpDepacketizerH264::ParseSingleNalu(ParsedPayload* parsed, const uint8_t* payload) {
    uint8_t nalu_type = payload[0] & kTypeMask;
    std::vector<uint8_t> out;
    if (nalu_type == kStapA) {
        if (length_ < 3) {
            RTC_LOG(LS_WARNING) << "StapA header  truncated.";
            return false;
        }
        std::vector<size_t> offsets;
        if (!ParseStapAStartOffsets(payload + 1, length_ - 1, &offsets)) {
            RTC_LOG(LS_WARNING) << "Parse StapA packet failed";
            return false;
        }
        const uint8_t* data = payload + 1;
        nalu_type = data[offsets[0]] & kTypeMask;
        for (size_t i = 0; i < offsets.size(); ++i) {
            const size_t end = i + 1 < offsets.size() ? offsets[i + 1] - kLengthFieldSize : length_ - 1;
            appendUnit(&out, data + offsets[i], end - offsets[i]);
        }
    } else {
        appendUnit(&out, payload, length_);
    }
    parsed->payload = std::move(out);
    parsed->nalu_type = nalu_type;
    parsed->frame_type = FrameKindOfNalu(nalu_type);
    parsed->is_first_packet = true;
    parsed->is_last_fragment = true;
    return true;
}

bool RtpDepacketizerH264::ParseFuaNalu(ParsedPayload* parsed, const uint8_t* payload) {
    if (length_ < 2) {
        RTC_LOG(LS_WARNING) << "FuA nal units to short";
        return false;
    }
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    const uint8_t nalu_type = payload[1] & kTypeMask;
    std::vector<uint8_t> out;
    if (start) {
        out.reserve(length_ + 3);
        out.insert(out.end(), kStartCode, kStartCode + sizeof(kStartCode));
        out.push_back(static_cast<uint8_t>((payload[0] & 0xE0) | nalu_type));
    }
    out.insert(out.end(), payload + 2, payload + length_);
    parsed->payload = std::move(out);
    parsed->nalu_type = nalu_type;
    parsed->frame_type = FrameKindOfNalu(nalu_type);
    parsed->is_first_packet = start;
    parsed->is_last_fragment = end;
    return true;
}

}  // namespace yrtc

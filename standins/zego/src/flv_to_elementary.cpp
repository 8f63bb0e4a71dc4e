/*
 * Rewrites FLV tag bodies as start-code H.264 or ADTS AAC. Each video body is converted on its
 * own, while audio depends on configuration bytes kept from an earlier tag, so one converter must
 * see a stream's tags in order. Lengths are compared with the bytes left before copying; a
 * truncated video body yields the units found so far.
 */
#include "flv_to_elementary.h"

namespace zego_sim_detail {

namespace {
void appendUnit(std::vector<char>& out, const uint8_t* d, size_t len) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), d, d + len);
}
}  // namespace

std::vector<char> FlvToElementary::video(const uint8_t* d, size_t size) {
    std::vector<char> out;
    if (!d || size <= 5 || (d[0] & 0x0f) != 7) return out;
    if (d[1] == 0) {  // AVCDecoderConfigurationRecord from byte 5
        if (size < 11) return out;
        // The SPS count is the low five bits here, so 0xE1 means one; the second round reads the
        // PPS count from a whole byte.
        size_t pos = 10;
        for (int kind = 0; kind < 2 && pos < size; ++kind) {
            const int count = kind == 0 ? (d[pos] & 0x1f) : d[pos];
            ++pos;
            for (int i = 0; i < count && pos + 2 <= size; ++i) {
                const size_t len = (size_t(d[pos]) << 8) | d[pos + 1];
                pos += 2;
                if (len > size - pos) return out;
                appendUnit(out, d + pos, len);
                pos += len;
            }
        }
    } else if (d[1] == 1) {  // NAL units behind 4-byte lengths
        size_t pos = 5;
        while (pos + 4 <= size) {
            const size_t len =
                (size_t(d[pos]) << 24) | (size_t(d[pos + 1]) << 16) | (size_t(d[pos + 2]) << 8) | d[pos + 3];
            pos += 4;
            if (len > size - pos) break;
            appendUnit(out, d + pos, len);
            pos += len;
        }
    }
    return out;
}

std::vector<char> FlvToElementary::audio(const uint8_t* d, size_t size) {
    std::vector<char> out;
    if (!d || size < 3 || (d[0] >> 4) != 10) return out;
    if (d[1] == 0) {
        if (size >= 4) asc_[0] = d[2], asc_[1] = d[3], haveAsc_ = true;
        return out;
    }
    if (d[1] != 1 || !haveAsc_) return out;
    // Bytes 0x11 0x90 give object type 2, rate index 3 (48000 Hz) and 2 channels.
    const int objectType = asc_[0] >> 3, rate = ((asc_[0] & 7) << 1) | (asc_[1] >> 7);
    const int channels = (asc_[1] >> 3) & 0x0f;
    // Swaps the 2 tag bytes for a 7-byte header; the total must fit 13 bits.
    const size_t len = size - 2 + 7;
    if (objectType < 1 || objectType > 4 || rate > 12 || len > 0x1fff) return out;
    out = {char(0xFF), char(0xF1), char(((objectType - 1) << 6) | (rate << 2) | (channels >> 2)),
           char(((channels & 3) << 6) | (len >> 11)), char((len >> 3) & 0xff), char(((len & 7) << 5) | 0x1f),
           char(0xFC)};
    out.insert(out.end(), d + 2, d + size);
    return out;
}

}  // namespace zego_sim_detail

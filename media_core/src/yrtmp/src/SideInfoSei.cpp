/*
 * Packs side information behind a 16-byte UUID into an SEI unit and finds it again, without adding
 * or removing emulation prevention bytes.
 */
#include "SideInfoSei.h"

#include <cstring>

namespace yrtmp {

const uint8_t kSideInfoUuid[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                   0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef};

std::vector<uint8_t> buildSideInfoSei(const uint8_t* data, size_t len) {
    size_t n = 16 + len;
    std::vector<uint8_t> u;
    u.reserve(n + n / 255 + 5);
    u.push_back(0x06);
    u.push_back(0x05);
    size_t rest = n;
    // The size is coded as 255-steps plus a rest: 300 data bytes make 316, written FF 3D. An exact
    // multiple still needs its final 00.
    while (rest >= 255) {
        u.push_back(0xFF);
        rest -= 255;
    }
    u.push_back(static_cast<uint8_t>(rest));
    u.insert(u.end(), kSideInfoUuid, kSideInfoUuid + 16);
    if (len > 0) u.insert(u.end(), data, data + len);
    // Either branch makes the unit's total length even.
    if ((u.size() + 1) % 2 == 0) {
        u.push_back(0x80);
    } else {
        u.push_back(0x00);
        u.push_back(0x80);
    }
    return u;
}

// On success data points into unit, so it lives no longer than that buffer.
bool parseSideInfoSei(const uint8_t* unit, size_t unitLen, const uint8_t** data, size_t* len, size_t* declaredSize) {
    if (!unit || unitLen < 3) return false;
    size_t pos = 2;
    size_t size = 0;
    while (pos < unitLen && unit[pos] == 0xFF) {
        size += 255;
        ++pos;
    }
    if (pos >= unitLen) return false;
    size += unit[pos++];
    if (declaredSize) *declaredSize = size;
    if (size < 16) return false;
    if (size > unitLen - pos) return false;  // payload past the unit
    *data = unit + pos + 16;
    *len = size - 16;
    return true;
}

}  // namespace yrtmp

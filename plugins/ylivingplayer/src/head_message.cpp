#include "head_message.h"

bool ParseHeadMessage(const uint8_t* data, size_t size, size_t limit, int32_t* width, int32_t* height) {
    if (!data || size < 8) return false;
    auto le32 = [data](size_t at) {
        return int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                       uint32_t(data[at + 3]) << 24);
    };
    const int32_t w = le32(0), h = le32(4);
    if (w <= 0 || h <= 0) return false;
    // In 64 bits: a width and height from another process must not wrap the size.
    const uint64_t wanted = uint64_t(w) * uint64_t(h) * 4 + 8;
    if (wanted != uint64_t(size) || wanted > limit) return false;
    *width = w;
    *height = h;
    return true;
}

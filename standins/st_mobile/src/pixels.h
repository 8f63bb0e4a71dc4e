#pragma once

#include "st_mobile_common.h"

namespace st_standin {

// Byte offsets of red, green and blue in a pixel of the packed formats the
// stand-in reads; false for any other format.
inline bool channelLayout(st_pixel_format format, int& bytes, int& r, int& g, int& b) {
    switch (format) {
        case ST_PIX_FMT_BGR888: bytes = 3; b = 0; g = 1; r = 2; return true;
        case ST_PIX_FMT_BGRA8888: bytes = 4; b = 0; g = 1; r = 2; return true;
        case ST_PIX_FMT_RGBA8888: bytes = 4; r = 0; g = 1; b = 2; return true;
        default: return false;
    }
}

// Width, height and stride describe a frame the stand-in can walk.
inline bool validFrame(int width, int height, int stride, int bytes) {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
           static_cast<long long>(stride) >= static_cast<long long>(width) * bytes;
}

}  // namespace st_standin

// A frame counter burnt into test pictures: eight light or dark boxes along
// the top left, bit k set on frame n when (n mod 2^(k+1)) >= 2^k. Append
// frameCounterFilter() to an ffmpeg lavfi source; readFrameCounter reads the
// bits back from any picture through a "is this pixel light" probe, so it
// works on RGB and YUV alike and survives lossy coding.
#pragma once

#include <string>

namespace ytesting {

inline std::string frameCounterFilter() {
    std::string f = "drawbox=x=0:y=0:w=320:h=40:color=black:t=fill";
    for (int k = 0; k < 8; ++k)
        f += ",drawbox=x=" + std::to_string(40 * k + 4) + ":y=4:w=32:h=32:color=white:t=fill:enable='gte(mod(n," +
             std::to_string(2 << k) + ")," + std::to_string(1 << k) + ")'";
    return f;
}

// `light(x, y)` is true when the pixel at (x, y) is light. The value counts
// frames modulo 256.
template <typename LightProbe>
int readFrameCounter(LightProbe light) {
    int n = 0;
    for (int k = 0; k < 8; ++k)
        if (light(40 * k + 20, 20)) n |= 1 << k;
    return n;
}

// Steps between two counter readings, modulo 256 (1 for consecutive frames).
inline int frameCounterStep(int before, int after) { return (after - before + 256) % 256; }

}  // namespace ytesting

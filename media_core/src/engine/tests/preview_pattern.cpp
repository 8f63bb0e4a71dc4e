/*
 * Draws and reads back the synthetic camera's numbered picture through plain byte buffers.
 */
#include "preview_pattern.h"

#include <vector>

#include "modules/video_capture/synthetic/synthetic_camera.h"

namespace preview_test {

void drawPatternY(uint32_t number, int width, int height, uint8_t* y) {
    // Rounded up for odd sizes: width 5 gives 3 chroma columns. The chroma planes are drawn, then
    // dropped.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> u(static_cast<size_t>(cw) * ch), v(u.size());
    webrtc::videocapturemodule::DrawSyntheticPattern(number, width, height, y, width, u.data(), cw, v.data(), cw);
}

int64_t patternNumber(const uint8_t* y, int width, int height) {
    return webrtc::videocapturemodule::ReadSyntheticPictureNumber(y, width, width, height);
}

}  // namespace preview_test

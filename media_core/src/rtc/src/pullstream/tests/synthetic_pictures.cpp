// The synthetic pattern for the replay test, in a unit of its own: the
// capture module's headers and the codec headers cannot meet in one unit.
#include "modules/video_capture/synthetic/synthetic_camera.h"

namespace pulltest {

void drawSyntheticPicture(uint32_t number, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v) {
    webrtc::videocapturemodule::DrawSyntheticPattern(number, width, height, y, width, u, width / 2, v, width / 2);
}

int64_t readSyntheticPicture(const uint8_t* y, int strideY, int width, int height) {
    return webrtc::videocapturemodule::ReadSyntheticPictureNumber(y, strideY, width, height);
}

}  // namespace pulltest

// The synthetic cameras' test pattern for the preview tests (kept apart: the
// capture module's headers and the audio-processing headers the engine
// includes both define webrtc::RawVideoType).
#pragma once

#include <cstdint>

namespace preview_test {

// Picture `number` of the pattern at width x height: its Y plane into `y`
// (width x height bytes).
void drawPatternY(uint32_t number, int width, int height, uint8_t* y);
// The picture number drawn into a Y plane; -1 when unreadable.
int64_t patternNumber(const uint8_t* y, int width, int height);

}  // namespace preview_test

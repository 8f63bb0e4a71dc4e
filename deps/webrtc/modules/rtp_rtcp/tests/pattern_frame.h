// A picture of the synthetic camera's test pattern in a codec-library
// frame. (Its own file: the capture headers and the RTP/RTCP headers each
// define some of the same video enums and cannot meet in one file.)
#pragma once

#include <cstdint>
#include <memory>

#include "VideoFrameImpl.h"

std::unique_ptr<yalo::VideoFrameImpl> SyntheticPatternFrame(uint32_t number, int width, int height);

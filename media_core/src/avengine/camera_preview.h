// The camera picture of one preview turn, shared by the built-in AV engine
// and the camera video source.
#pragma once

#include <memory>

#include "VideoFrame.h"

namespace yalo_avengine {

// The camera library's latest picture (a copy owned by the result), or null.
// The first picture of a preview run (*gotFirst still false) sets the
// process-wide first-frame flag, is logged and reported as a successful
// preview start.
std::shared_ptr<yalo::VideoFrame> takeCameraFrame(bool* gotFirst);

}  // namespace yalo_avengine

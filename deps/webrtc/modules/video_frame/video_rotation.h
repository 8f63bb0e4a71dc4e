#ifndef MODULES_VIDEO_FRAME_VIDEO_ROTATION_H_
#define MODULES_VIDEO_FRAME_VIDEO_ROTATION_H_

namespace webrtc {

// Clockwise rotation a picture needs to be shown upright.
enum VideoRotation {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_FRAME_VIDEO_ROTATION_H_

#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_

#include <stdint.h>

#include "modules/video_frame/video_frame.h"

namespace webrtc {

enum { kVideoCaptureUniqueNameLength = 1024 };
enum { kVideoCaptureDeviceNameLength = 256 };
enum { kVideoCaptureProductIdLength = 128 };

// Pixel formats a camera may deliver; every picture reaches the callback as
// I420 whatever the camera's format.
enum RawVideoType {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoUnknown = 99
};

struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  RawVideoType rawType = kVideoUnknown;
  bool interlaced = false;

  bool operator==(const VideoCaptureCapability& o) const {
    return width == o.width && height == o.height && maxFPS == o.maxFPS &&
           rawType == o.rawType && interlaced == o.interlaced;
  }
  bool operator!=(const VideoCaptureCapability& o) const { return !(*this == o); }
};

// Receives the pictures of a capture module, on the module's own thread.
class VideoCaptureDataCallback {
 public:
  virtual void OnIncomingCapturedFrame(const int32_t id,
                                       const VideoFrame& videoFrame) = 0;
  virtual void OnCaptureDelayChanged(const int32_t id,
                                     const int32_t delay) = 0;

 protected:
  virtual ~VideoCaptureDataCallback() {}
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_

#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_FACTORY_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_FACTORY_H_

#include <stdint.h>

#include "modules/video_capture/video_capture.h"
#include "rtc_base/scoped_refptr.h"

namespace webrtc {

// Back end choice, per call:
//   - synthetic cameras when YALO_SYNTHETIC_CAMERAS or
//     YALO_SYNTHETIC_CAMERAS_FILE is set (see synthetic/synthetic_camera.h
//     for the text), or when YALO_VIDEO_CAPTURE_BACKEND is "synthetic";
//   - V4L2 when YALO_VIDEO_CAPTURE_BACKEND is "v4l2", or when a /dev/video*
//     node exists;
//   - otherwise the default synthetic camera.
class VideoCaptureFactory {
 public:
  // The module of the device whose unique id begins with
  // |deviceUniqueIdUTF8|; null when there is none.
  static rtc::scoped_refptr<VideoCaptureModule> Create(
      const int32_t id, const char* deviceUniqueIdUTF8);

  // The caller owns and deletes the result; null on failure.
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(const int32_t id);

 private:
  ~VideoCaptureFactory();
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_FACTORY_H_

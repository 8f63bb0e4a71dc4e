#ifndef MODULES_VIDEO_CAPTURE_LINUX_V4L2_CAPTURE_H_
#define MODULES_VIDEO_CAPTURE_LINUX_V4L2_CAPTURE_H_

// Real cameras through Video4Linux2: every /dev/video* node that captures
// video is a device; its unique id is the driver's bus information (the node
// path when the driver gives none).

#include "modules/video_capture/video_capture.h"
#include "rtc_base/scoped_refptr.h"

namespace webrtc {
namespace videocapturemodule {

// Whether any /dev/video* node exists.
bool V4l2DevicesPresent();
VideoCaptureModule::DeviceInfo* CreateV4l2DeviceInfo();
rtc::scoped_refptr<VideoCaptureModule> CreateV4l2VideoCapture(const char* unique_id);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_LINUX_V4L2_CAPTURE_H_

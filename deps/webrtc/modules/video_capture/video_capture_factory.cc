/*
 * Sends each request for a module or a device list to either the V4L2 or the synthetic back end.
 * The choice is made anew per call, so a list and a module match only while the environment and
 * devices stay the same.
 */
#include "modules/video_capture/video_capture_factory.h"

#include <stdlib.h>
#include <string.h>

#include "modules/video_capture/linux/v4l2_capture.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"

namespace webrtc {

namespace {

// The order sets the priority: an explicit backend wins over configured cameras, and those win
// over real devices. An unrecognised backend value counts as unset.
bool UseV4l2() {
  const char* backend = getenv("YALO_VIDEO_CAPTURE_BACKEND");
  if (backend && strcmp(backend, "v4l2") == 0) return true;
  if (backend && strcmp(backend, "synthetic") == 0) return false;
  if (videocapturemodule::SyntheticCamerasConfigured()) return false;
  return videocapturemodule::V4l2DevicesPresent();
}

}  // namespace

rtc::scoped_refptr<VideoCaptureModule> VideoCaptureFactory::Create(
    const int32_t /*id*/, const char* deviceUniqueIdUTF8) {
  if (UseV4l2())
    return videocapturemodule::CreateV4l2VideoCapture(deviceUniqueIdUTF8);
  return videocapturemodule::CreateSyntheticVideoCapture(deviceUniqueIdUTF8);
}

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(
    const int32_t /*id*/) {
  if (UseV4l2()) return videocapturemodule::CreateV4l2DeviceInfo();
  return videocapturemodule::CreateSyntheticDeviceInfo();
}

}  // namespace webrtc

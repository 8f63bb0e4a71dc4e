#ifndef MODULES_VIDEO_CAPTURE_SYNTHETIC_SYNTHETIC_CAMERA_H_
#define MODULES_VIDEO_CAPTURE_SYNTHETIC_SYNTHETIC_CAMERA_H_

// Synthetic cameras: devices described by a short text, each producing a
// moving test pattern at the requested size and rate, in real time, with the
// picture number drawn into the top rows of the Y plane.
//
// The text lists devices separated by ';' or new lines ('#' starts a comment
// line):
//
//   name|unique id|capabilities[|flags]
//
// capabilities: comma-separated WIDTHxHEIGHT@FPS[:FORMAT] (FORMAT one of
// I420 YV12 YUY2 UYVY MJPEG NV12 NV21 ARGB BGRA RGB24, I420 by default), or
// "?" for a capability that cannot be read. flags: comma-separated
// "unreadable" (the device's name cannot be read) and "nostart" (starting
// capture fails). An empty text lists no camera.
//
// Example: "Front|cam-front|640x480@30,1280x720@15;Back|cam-back|320x240@10"

#include <stdint.h>

#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "rtc_base/scoped_refptr.h"

namespace webrtc {
namespace videocapturemodule {

struct SyntheticCameraSpec {
  std::string name;
  std::string unique_id;
  // A capability with maxFPS < 0 stands for one that cannot be read.
  std::vector<VideoCaptureCapability> capabilities;
  bool unreadable = false;
  bool fail_start = false;
};

// Parses the text above; malformed entries are skipped.
std::vector<SyntheticCameraSpec> ParseSyntheticCameras(const std::string& text);

// The text used when nothing configures the synthetic cameras.
const char* DefaultSyntheticCameras();

// The configured cameras: YALO_SYNTHETIC_CAMERAS, else the file named by
// YALO_SYNTHETIC_CAMERAS_FILE, else the default. Read on every call.
std::vector<SyntheticCameraSpec> ConfiguredSyntheticCameras();
// Whether either variable is set.
bool SyntheticCamerasConfigured();

VideoCaptureModule::DeviceInfo* CreateSyntheticDeviceInfo();
// The module of the first configured camera whose unique id begins with
// |unique_id|; null when none does.
rtc::scoped_refptr<VideoCaptureModule> CreateSyntheticVideoCapture(
    const char* unique_id);

// Draws picture |number| of the test pattern into the planes.
void DrawSyntheticPattern(uint32_t number, int width, int height, uint8_t* y,
                          int stride_y, uint8_t* u, int stride_u, uint8_t* v,
                          int stride_v);
// Reads the picture number back from a Y plane drawn by the above (or a
// faithful copy of it); -1 when the marks are not readable.
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width,
                                   int height);
// How closely an I420 picture keeps the pattern picture its marks name: the
// peak signal-to-noise ratio over the three planes in dB (99 when they are
// equal), the number read into |number|. 0 and -1 when the marks are not
// readable. Clean pictures of a video encoder come out above 35 dB; smeared
// ones, below 25.
double SyntheticPicturePsnr(const uint8_t* y, int stride_y, const uint8_t* u,
                            int stride_u, const uint8_t* v, int stride_v,
                            int width, int height, int64_t* number);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_SYNTHETIC_SYNTHETIC_CAMERA_H_

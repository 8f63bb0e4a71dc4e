#ifndef MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_
#define MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_

#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"

namespace webrtc {
namespace videocapturemodule {

// A device list taken once, when the device-info object is made.
struct CaptureDevice {
  std::string name;
  std::string unique_id;
  std::string product_id;
  // maxFPS < 0 marks a capability that cannot be read.
  std::vector<VideoCaptureCapability> capabilities;
  bool unreadable = false;
};

// The device whose unique id begins with |id| (the first in list order);
// null when |id| is null or no device matches.
const CaptureDevice* FindDeviceByPrefix(const std::vector<CaptureDevice>& devices,
                                        const char* id);

class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo {
 public:
  explicit DeviceInfoImpl(std::vector<CaptureDevice> devices);

  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8,
                        uint32_t deviceNameLength, char* deviceUniqueIdUTF8,
                        uint32_t deviceUniqueIdUTF8Length,
                        char* productUniqueIdUTF8,
                        uint32_t productUniqueIdUTF8Length) override;
  int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
  int32_t GetCapability(const char* deviceUniqueIdUTF8,
                        const uint32_t deviceCapabilityNumber,
                        VideoCaptureCapability& capability) override;
  int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                   const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;

 private:
  const std::vector<CaptureDevice> devices_;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_

#include "modules/video_capture/device_info_impl.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

namespace webrtc {
namespace videocapturemodule {

namespace {

// Copies |text| into |buf| cut to fit and terminated; nothing when |buf| is
// null or has no room.
void CopyOut(const std::string& text, char* buf, uint32_t size) {
  if (!buf || size == 0) return;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

}  // namespace

const CaptureDevice* FindDeviceByPrefix(const std::vector<CaptureDevice>& devices,
                                        const char* id) {
  if (!id) return nullptr;
  const size_t len = strlen(id);
  for (const CaptureDevice& d : devices) {
    if (d.unique_id.compare(0, len, id) == 0 && d.unique_id.size() >= len)
      return &d;
  }
  return nullptr;
}

DeviceInfoImpl::DeviceInfoImpl(std::vector<CaptureDevice> devices)
    : devices_(std::move(devices)) {}

uint32_t DeviceInfoImpl::NumberOfDevices() {
  return static_cast<uint32_t>(devices_.size());
}

int32_t DeviceInfoImpl::GetDeviceName(uint32_t deviceNumber,
                                      char* deviceNameUTF8,
                                      uint32_t deviceNameLength,
                                      char* deviceUniqueIdUTF8,
                                      uint32_t deviceUniqueIdUTF8Length,
                                      char* productUniqueIdUTF8,
                                      uint32_t productUniqueIdUTF8Length) {
  if (deviceNumber >= devices_.size()) return -1;
  const CaptureDevice& d = devices_[deviceNumber];
  if (d.unreadable) return -1;
  CopyOut(d.name, deviceNameUTF8, deviceNameLength);
  CopyOut(d.unique_id, deviceUniqueIdUTF8, deviceUniqueIdUTF8Length);
  CopyOut(d.product_id, productUniqueIdUTF8, productUniqueIdUTF8Length);
  return 0;
}

int32_t DeviceInfoImpl::NumberOfCapabilities(const char* deviceUniqueIdUTF8) {
  const CaptureDevice* d = FindDeviceByPrefix(devices_, deviceUniqueIdUTF8);
  return d ? static_cast<int32_t>(d->capabilities.size()) : -1;
}

int32_t DeviceInfoImpl::GetCapability(const char* deviceUniqueIdUTF8,
                                      const uint32_t deviceCapabilityNumber,
                                      VideoCaptureCapability& capability) {
  const CaptureDevice* d = FindDeviceByPrefix(devices_, deviceUniqueIdUTF8);
  if (!d || deviceCapabilityNumber >= d->capabilities.size()) return -1;
  const VideoCaptureCapability& c = d->capabilities[deviceCapabilityNumber];
  if (c.maxFPS < 0) return -1;
  capability = c;
  return 0;
}

int32_t DeviceInfoImpl::GetBestMatchedCapability(
    const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
    VideoCaptureCapability& resulting) {
  const CaptureDevice* d = FindDeviceByPrefix(devices_, deviceUniqueIdUTF8);
  if (!d) return -1;
  int32_t best = -1;
  int64_t best_size = 0, best_fps = 0;
  for (size_t i = 0; i < d->capabilities.size(); ++i) {
    const VideoCaptureCapability& c = d->capabilities[i];
    if (c.maxFPS < 0) continue;
    const int64_t size = llabs(int64_t{c.width} - requested.width) +
                         llabs(int64_t{c.height} - requested.height);
    // A rate below the request counts as further off than one above it.
    const int64_t fps = c.maxFPS >= requested.maxFPS
                            ? c.maxFPS - requested.maxFPS
                            : 1000 + requested.maxFPS - c.maxFPS;
    if (best < 0 || size < best_size || (size == best_size && fps < best_fps)) {
      best = static_cast<int32_t>(i);
      best_size = size;
      best_fps = fps;
    }
  }
  if (best >= 0) resulting = d->capabilities[best];
  return best;
}

}  // namespace videocapturemodule
}  // namespace webrtc

#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_

#include <stdint.h>

#include "modules/video_capture/video_capture_defines.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class VideoCaptureModule : public rtc::RefCountInterface {
 public:
  // Lists the cameras and their capabilities.
  class DeviceInfo {
   public:
    virtual uint32_t NumberOfDevices() = 0;

    // Name and unique id of device |deviceNumber| as UTF-8 into the given
    // buffers (cut to fit, always terminated). 0 on success, -1 when the
    // device cannot be read.
    virtual int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8,
                                  uint32_t deviceNameLength,
                                  char* deviceUniqueIdUTF8,
                                  uint32_t deviceUniqueIdUTF8Length,
                                  char* productUniqueIdUTF8 = nullptr,
                                  uint32_t productUniqueIdUTF8Length = 0) = 0;

    // Number of capabilities of the device whose unique id begins with
    // |deviceUniqueIdUTF8|; -1 when there is none.
    virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;

    // Capability |deviceCapabilityNumber|; 0 on success, -1 otherwise.
    virtual int32_t GetCapability(const char* deviceUniqueIdUTF8,
                                  const uint32_t deviceCapabilityNumber,
                                  VideoCaptureCapability& capability) = 0;

    // Index of the capability nearest |requested| (size first, then rate),
    // written to |resulting|; -1 when the device has none.
    virtual int32_t GetBestMatchedCapability(
        const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
        VideoCaptureCapability& resulting) = 0;

    virtual ~DeviceInfo() {}
  };

  // The callback must outlive the registration; pictures arrive on the
  // module's capture thread.
  virtual void RegisterCaptureDataCallback(
      VideoCaptureDataCallback& dataCallback) = 0;
  // After this returns no picture is being or will be delivered.
  virtual void DeRegisterCaptureDataCallback() = 0;

  // 0 on success, -1 on failure.
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  // Stops and joins the capture thread; 0 on success.
  virtual int32_t StopCapture() = 0;

  virtual const char* CurrentDeviceName() const = 0;
  virtual bool CaptureStarted() = 0;
  // The capability the module was started with.
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;

 protected:
  ~VideoCaptureModule() override {}
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_

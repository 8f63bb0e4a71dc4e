#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_

#include <mutex>
#include <string>

#include "modules/video_capture/video_capture.h"

namespace webrtc {
namespace videocapturemodule {

// What every back end shares: the callback registration and the hand-over
// of finished I420 pictures.
class VideoCaptureImpl : public VideoCaptureModule {
 public:
  void RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback) override;
  void DeRegisterCaptureDataCallback() override;
  const char* CurrentDeviceName() const override { return device_name_.c_str(); }

 protected:
  explicit VideoCaptureImpl(const std::string& unique_id);
  ~VideoCaptureImpl() override;

  // Called on the capture thread; hands the picture to the callback while
  // holding the callback lock, so that deregistration waits for it.
  void DeliverCapturedFrame(const VideoFrame& frame);

 private:
  const std::string device_name_;
  std::mutex callback_mutex_;
  VideoCaptureDataCallback* callback_ = nullptr;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_

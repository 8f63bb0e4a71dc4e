/*
 * Passes pictures from the capture thread to one registered callback, with a single mutex guarding
 * the pointer.
 */
#include "modules/video_capture/video_capture_impl.h"

namespace webrtc {
namespace videocapturemodule {

VideoCaptureImpl::VideoCaptureImpl(const std::string& unique_id)
    : device_name_(unique_id) {}

VideoCaptureImpl::~VideoCaptureImpl() = default;

void VideoCaptureImpl::RegisterCaptureDataCallback(
    VideoCaptureDataCallback& dataCallback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  callback_ = &dataCallback;
}

void VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  callback_ = nullptr;
}

// The lock is held during the callback and is not recursive, so a callback that registers or
// deregisters from inside would deadlock. Without a callback the picture is dropped.
void VideoCaptureImpl::DeliverCapturedFrame(const VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (callback_) callback_->OnIncomingCapturedFrame(0, frame);
}

}  // namespace videocapturemodule
}  // namespace webrtc

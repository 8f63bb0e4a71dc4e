/*
 * Builds frames around a shared buffer and takes their size from it.
 */
#include "modules/video_frame/video_frame.h"

namespace webrtc {

VideoFrame::VideoFrame() = default;

VideoFrame::VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
                       uint32_t timestamp, int64_t render_time_ms,
                       VideoRotation rotation)
    : video_frame_buffer_(buffer),
      timestamp_(timestamp),
      render_time_ms_(render_time_ms),
      rotation_(rotation) {}

// A default-constructed frame has no buffer and reports 0 by 0, so IsZeroSize is true for it and
// callers need no null check before asking.
int VideoFrame::width() const {
  return video_frame_buffer_ ? video_frame_buffer_->width() : 0;
}

int VideoFrame::height() const {
  return video_frame_buffer_ ? video_frame_buffer_->height() : 0;
}

}  // namespace webrtc

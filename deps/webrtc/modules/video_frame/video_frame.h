/*
 * Couples a reference-counted picture buffer with its times and rotation. The stamps belong to
 * each VideoFrame, so changing them on a copy leaves the other frame alone, while the pixels are
 * common to both.
 */
#ifndef MODULES_VIDEO_FRAME_VIDEO_FRAME_H_
#define MODULES_VIDEO_FRAME_VIDEO_FRAME_H_

#include <stdint.h>

#include "modules/video_frame/video_frame_buffer.h"
#include "modules/video_frame/video_rotation.h"
#include "rtc_base/scoped_refptr.h"

namespace webrtc {

// One picture: a shared buffer plus its stamps. Copies share the buffer.
class VideoFrame {
 public:
  VideoFrame();
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
             uint32_t timestamp, int64_t render_time_ms,
             VideoRotation rotation);

  int width() const;
  int height() const;
  bool IsZeroSize() const { return width() == 0 || height() == 0; }

  // RTP timestamp (90 kHz).
  uint32_t timestamp() const { return timestamp_; }
  void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  int64_t render_time_ms() const { return render_time_ms_; }
  void set_render_time_ms(int64_t ms) { render_time_ms_ = ms; }
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ms) { ntp_time_ms_ = ms; }
  VideoRotation rotation() const { return rotation_; }

  // Null for a default-constructed frame. The reference points into this frame, so copy the
  // pointer to keep the buffer beyond the frame's life.
  const rtc::scoped_refptr<VideoFrameBuffer>& video_frame_buffer() const {
    return video_frame_buffer_;
  }

 private:
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
  uint32_t timestamp_ = 0;
  // Not a constructor argument: it stays 0 until set_ntp_time_ms is called.
  int64_t ntp_time_ms_ = 0;
  int64_t render_time_ms_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_FRAME_VIDEO_FRAME_H_

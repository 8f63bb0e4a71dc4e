#ifndef MODULES_VIDEO_FRAME_VIDEO_FRAME_BUFFER_H_
#define MODULES_VIDEO_FRAME_VIDEO_FRAME_BUFFER_H_

#include <stdint.h>

#include "rtc_base/ref_count.h"

namespace webrtc {

// A reference-counted I420 picture: a full-size Y plane and U and V planes of
// half the size, rounded up.
class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  virtual int width() const = 0;
  virtual int height() const = 0;

  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;

 protected:
  ~VideoFrameBuffer() override {}
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_FRAME_VIDEO_FRAME_BUFFER_H_

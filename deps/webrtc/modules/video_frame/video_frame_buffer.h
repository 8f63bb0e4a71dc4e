#ifndef MODULES_VIDEO_FRAME_VIDEO_FRAME_BUFFER_H_
#define MODULES_VIDEO_FRAME_VIDEO_FRAME_BUFFER_H_

#include <stdint.h>

#include "rtc_base/ref_count.h"
#include "rtc_base/scoped_refptr.h"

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

  // The producer's own picture object behind this buffer (a decoder's frame,
  // a texture), or null for a plain memory buffer.
  virtual void* native_handle() const { return nullptr; }

  // A buffer whose planes can be read as I420. Buffers that already are
  // I420 in memory return themselves (a new reference).
  virtual rtc::scoped_refptr<VideoFrameBuffer> NativeToI420Buffer() {
    return rtc::scoped_refptr<VideoFrameBuffer>(this);
  }

 protected:
  ~VideoFrameBuffer() override {}
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_FRAME_VIDEO_FRAME_BUFFER_H_

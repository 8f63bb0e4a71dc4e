#ifndef MODULES_VIDEO_FRAME_I420_BUFFER_H_
#define MODULES_VIDEO_FRAME_I420_BUFFER_H_

#include <stdint.h>

#include <memory>

#include "modules/video_frame/video_frame_buffer.h"
#include "rtc_base/scoped_refptr.h"

namespace webrtc {

// An owned I420 buffer, one block for the three planes.
class I420Buffer : public VideoFrameBuffer {
 public:
  // Null when a size is not positive or the block cannot be had.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height,
                                               int stride_y, int stride_u,
                                               int stride_v);
  // A copy of the planes of |source|.
  static rtc::scoped_refptr<I420Buffer> Copy(const VideoFrameBuffer& source);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override;
  const uint8_t* DataV() const override;
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }

  uint8_t* MutableDataY();
  uint8_t* MutableDataU();
  uint8_t* MutableDataV();

  // Paints the picture black (Y 0, U and V 128).
  void SetToBlack();

 protected:
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v,
             uint8_t* block);
  ~I420Buffer() override;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  const std::unique_ptr<uint8_t, FreeDeleter> data_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_FRAME_I420_BUFFER_H_

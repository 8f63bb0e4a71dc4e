/*
 * Allocates and lays out I420 pictures as one block, Y first, then U, then V. Create computes the
 * block size from the same strides and rounded-up chroma height that DataU and DataV use to find
 * their planes, so these must change together.
 */
#include "modules/video_frame/i420_buffer.h"

#include <stdlib.h>
#include <string.h>

#include "libyuv/planar_functions.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

namespace {
constexpr int64_t kMaxBlockBytes = int64_t{1} << 30;
}

// The block comes from posix_memalign, so it must be released with free, not delete.
void I420Buffer::FreeDeleter::operator()(uint8_t* p) const { free(p); }

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u,
                       int stride_v, uint8_t* block)
    : width_(width),
      height_(height),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v),
      data_(block) {}

I420Buffer::~I420Buffer() = default;

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height,
                                                  int stride_y, int stride_u,
                                                  int stride_v) {
  const int chroma_w = (width + 1) / 2;
  if (width <= 0 || height <= 0 || stride_y < width || stride_u < chroma_w ||
      stride_v < chroma_w)
    return nullptr;
  const int64_t chroma_h = (height + 1) / 2;
  // The 64-bit arithmetic keeps large strides from overflowing before the limit is checked. A
  // tightly packed 1281x721 picture needs 923601 + 361 * (641 + 641) = 1386403 bytes.
  const int64_t bytes = int64_t{stride_y} * height +
                        chroma_h * (int64_t{stride_u} + stride_v);
  if (bytes > kMaxBlockBytes) return nullptr;
  void* block = nullptr;
  // Only the start of the Y plane is sure to be 64-byte aligned; U and V depend on strides and
  // height.
  if (posix_memalign(&block, 64, static_cast<size_t>(bytes)) != 0)
    return nullptr;
  memset(block, 0, static_cast<size_t>(bytes));
  return new rtc::RefCountedObject<I420Buffer>(
      width, height, stride_y, stride_u, stride_v,
      static_cast<uint8_t*>(block));
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const VideoFrameBuffer& source) {
  // The copy is tightly packed whatever the strides of the source, so row padding is not carried
  // over.
  rtc::scoped_refptr<I420Buffer> copy = Create(source.width(), source.height());
  if (!copy) return nullptr;
  libyuv::I420Copy(source.DataY(), source.StrideY(), source.DataU(),
                   source.StrideU(), source.DataV(), source.StrideV(),
                   copy->MutableDataY(), copy->StrideY(), copy->MutableDataU(),
                   copy->StrideU(), copy->MutableDataV(), copy->StrideV(),
                   source.width(), source.height());
  return copy;
}

const uint8_t* I420Buffer::DataU() const {
  return data_.get() + static_cast<size_t>(stride_y_) * height_;
}

const uint8_t* I420Buffer::DataV() const {
  return DataU() + static_cast<size_t>(stride_u_) * ((height_ + 1) / 2);
}

uint8_t* I420Buffer::MutableDataY() { return const_cast<uint8_t*>(DataY()); }
uint8_t* I420Buffer::MutableDataU() { return const_cast<uint8_t*>(DataU()); }
uint8_t* I420Buffer::MutableDataV() { return const_cast<uint8_t*>(DataV()); }

// A new buffer is all zeros, which is not black, since neutral chroma is 128.
void I420Buffer::SetToBlack() {
  libyuv::I420Rect(MutableDataY(), StrideY(), MutableDataU(), StrideU(),
                   MutableDataV(), StrideV(), 0, 0, width_, height_, 0, 128,
                   128);
}

}  // namespace webrtc

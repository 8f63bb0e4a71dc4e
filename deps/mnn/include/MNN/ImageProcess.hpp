#pragma once

// Turns 8-bit images into input tensors: every destination pixel is sampled
// from the source through the matrix (destination to source), converted to
// the destination format and, for float tensors, normalised as
// (value - mean) * normal.

#include <MNN/ErrorCode.hpp>
#include <MNN/Matrix.h>
#include <MNN/Tensor.hpp>

#include <cstdint>
#include <memory>

namespace MNN {
namespace CV {

enum ImageFormat {
  RGBA = 0,
  RGB = 1,
  BGR = 2,
  GRAY = 3,
  BGRA = 4,
  YCrCb = 5,
  YUV = 6,
  HSV = 7,
  XYZ = 8,
  BGR555 = 9,
  BGR565 = 10,
  YUV_NV21 = 11,
  YUV_NV12 = 12,
  YUV_I420 = 13,
  HSV_FULL = 14,
};

enum Filter { NEAREST = 0, BILINEAR = 1, BICUBIC = 2 };

// What a sample outside the source reads: the nearest edge pixel, zero, or
// the source repeated.
enum Wrap { CLAMP_TO_EDGE = 0, ZERO = 1, REPEAT = 2 };

class MNN_PUBLIC ImageProcess {
 public:
  struct Config {
    Filter filterType = NEAREST;
    ImageFormat sourceFormat = RGBA;
    ImageFormat destFormat = RGBA;
    float mean[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float normal[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Wrap wrap = CLAMP_TO_EDGE;
  };

  // Formats handled: RGBA, RGB, BGR, GRAY and BGRA, both ways; filters
  // NEAREST and BILINEAR (BICUBIC samples bilinearly). Returns null for a
  // format it cannot convert.
  static ImageProcess* create(const Config& config, const Tensor* dstTensor = nullptr);
  static ImageProcess* create(ImageFormat sourceFormat = RGBA, ImageFormat destFormat = RGBA,
                              const float* means = nullptr, int meanCount = 0, const float* normals = nullptr,
                              int normalCount = 0, const Tensor* dstTensor = nullptr);
  static void destroy(ImageProcess* imageProcess);
  ~ImageProcess();

  ImageProcess(const ImageProcess&) = delete;
  ImageProcess& operator=(const ImageProcess&) = delete;

  const Matrix& matrix() const { return mTransform; }
  void setMatrix(const Matrix& matrix);
  const Config& config() const { return mConfig; }

  // Fills dest (4 dimensions, float or uint8, NHWC or NCHW as it declares)
  // from the source image of iw x ih pixels; stride is the source row length
  // in bytes (0: iw x bytes per pixel). Channels of the tensor beyond the
  // destination format's are set to zero.
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest);
  // Fills an interleaved buffer of ow x oh pixels with outputBpp values each
  // (0: the destination format's channel count) and outputStride values per
  // row (0: ow x outputBpp), of the given type (float or uint8).
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, void* dest, int ow, int oh,
                    int outputBpp = 0, int outputStride = 0, halide_type_t type = halide_type_of<float>());

  // A 4-dimensional NHWC tensor of one image (h x w x bpp) over p, or with
  // memory of its own when p is null.
  static Tensor* createImageTensor(halide_type_t type, int w, int h, int bpp, void* p = nullptr);
  template <typename T>
  static Tensor* createImageTensor(int w, int h, int bpp, void* p = nullptr) {
    return createImageTensor(halide_type_of<T>(), w, h, bpp, p);
  }

  // Value of a ZERO-wrap sample outside the source (default 0).
  void setPadding(uint8_t value) { mPadding = value; }

 private:
  explicit ImageProcess(const Config& config);

  struct Target;
  ErrorCode run(const uint8_t* source, int iw, int ih, int stride, const Target& target);

  Config mConfig;
  Matrix mTransform;
  uint8_t mPadding = 0;
};

}  // namespace CV
}  // namespace MNN

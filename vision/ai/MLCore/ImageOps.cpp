#include "AbstractRecognition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace yaloaisdk {

int32_t truncToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

CropRect clampRect(float x1, float y1, float x2, float y2, int width, int height) {
  CropRect r;
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return r;
  r.x1 = std::clamp(truncToInt(x1), 0, width);
  r.y1 = std::clamp(truncToInt(y1), 0, height);
  r.x2 = std::clamp(truncToInt(x2), 0, width);
  r.y2 = std::clamp(truncToInt(y2), 0, height);
  return r;
}

std::vector<uint8_t> cropImage(const uint8_t* image, int width, int height, int bpp, const CropRect& rect) {
  if (image == nullptr || bpp <= 0 || rect.empty() || rect.x1 < 0 || rect.y1 < 0 || rect.x2 > width ||
      rect.y2 > height)
    return {};
  const size_t rowBytes = static_cast<size_t>(rect.width()) * bpp;
  std::vector<uint8_t> out(rowBytes * rect.height());
  for (int y = rect.y1; y < rect.y2; ++y)
    std::memcpy(out.data() + (y - rect.y1) * rowBytes,
                image + (static_cast<size_t>(y) * width + rect.x1) * bpp, rowBytes);
  return out;
}

std::vector<uint8_t> padImage(const uint8_t* image, int width, int height, int bpp, int left, int right, int top,
                              int bottom, const uint8_t colour[3]) {
  if (image == nullptr || width <= 0 || height <= 0 || bpp <= 0 || left < 0 || right < 0 || top < 0 || bottom < 0)
    return {};
  const size_t outW = static_cast<size_t>(width) + left + right;
  const size_t outH = static_cast<size_t>(height) + top + bottom;
  std::vector<uint8_t> out(outW * outH * bpp);
  for (size_t p = 0; p < outW * outH; ++p)
    for (int b = 0; b < bpp; ++b) out[p * bpp + b] = b < 3 ? colour[b] : 0;
  const size_t rowBytes = static_cast<size_t>(width) * bpp;
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + ((y + top) * outW + left) * bpp, image + y * rowBytes, rowBytes);
  return out;
}

FloatRect expandBox(const FaceBox& box, float pad, float widthGrowth, float heightGrowth) {
  const float cx = (box.x1 + box.x2) / 2 + pad;
  const float cy = (box.y1 + box.y2) / 2 + pad;
  const float hw = (box.x2 - box.x1) * (1 + widthGrowth) / 2;
  const float hh = (box.y2 - box.y1) * (1 + heightGrowth) / 2;
  return {cx - hw, cy - hh, cx + hw, cy + hh};
}

}  // namespace yaloaisdk

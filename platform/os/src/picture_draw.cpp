#include "platform_os/picture_draw.h"

#include <algorithm>
#include <vector>

#include "libyuv/convert_argb.h"
#include "libyuv/scale_argb.h"

namespace platform_os {

namespace {
constexpr int kMaxSide = 16384;
}

bool rectInside(const PictureRect& r, int width, int height) {
  return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && width <= kMaxSide && height <= kMaxSide &&
         r.x + r.w <= width && r.y + r.h <= height;
}

PictureRect fitRect(int w, int h, int cw, int ch) {
  PictureRect r{0, 0, cw, ch};
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return r;
  if (static_cast<int64_t>(cw) * h > static_cast<int64_t>(ch) * w) {
    r.w = std::max(1, static_cast<int>(static_cast<int64_t>(w) * ch / h));
    r.x = (cw - r.w) / 2;
  } else {
    r.h = std::max(1, static_cast<int>(static_cast<int64_t>(h) * cw / w));
    r.y = (ch - r.h) / 2;
  }
  return r;
}

PictureRect centreCropRect(int w, int h, int cw, int ch) {
  PictureRect r{0, 0, w, h};
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return r;
  if (static_cast<int64_t>(w) * ch > static_cast<int64_t>(h) * cw) {
    r.w = std::max(1, static_cast<int>(static_cast<int64_t>(h) * cw / ch));
    r.x = (w - r.w) / 2;
  } else {
    r.h = std::max(1, static_cast<int>(static_cast<int64_t>(w) * ch / cw));
    r.y = (h - r.h) / 2;
  }
  return r;
}

bool convertI420ToArgb(const I420Planes& s, uint8_t* dst, int dstStride) {
  if (!s.y || !s.u || !s.v || !dst || s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide ||
      dstStride < s.width * 4)
    return false;
  return libyuv::I420ToARGB(s.y, s.strideY, s.u, s.strideU, s.v, s.strideV, dst, dstStride, s.width, s.height) == 0;
}

bool scaleArgbRect(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, const PictureRect& from,
                   uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const PictureRect& to) {
  if (!src || !dst || !rectInside(from, srcWidth, srcHeight) || !rectInside(to, dstWidth, dstHeight) ||
      srcStride < srcWidth * 4 || dstStride < dstWidth * 4)
    return false;
  const uint8_t* in = src + static_cast<size_t>(from.y) * srcStride + static_cast<size_t>(from.x) * 4;
  uint8_t* out = dst + static_cast<size_t>(to.y) * dstStride + static_cast<size_t>(to.x) * 4;
  return libyuv::ARGBScale(in, srcStride, from.w, from.h, out, dstStride, to.w, to.h, libyuv::kFilterBilinear) == 0;
}

bool drawI420Rect(const I420Planes& s, const PictureRect& from, uint8_t* dst, int dstStride, int dstWidth,
                  int dstHeight, const PictureRect& to) {
  std::vector<uint8_t> scratch;
  return drawI420Rect(s, from, dst, dstStride, dstWidth, dstHeight, to, &scratch);
}

bool drawI420Rect(const I420Planes& s, const PictureRect& fromIn, uint8_t* dst, int dstStride, int dstWidth,
                  int dstHeight, const PictureRect& to, std::vector<uint8_t>* scratch) {
  PictureRect from = fromIn;
  // Chroma is shared by 2x2 pixels: start the part on an even corner.
  from.w += from.x & 1;
  from.h += from.y & 1;
  from.x &= ~1;
  from.y &= ~1;
  if (!rectInside(from, s.width, s.height) || !rectInside(to, dstWidth, dstHeight)) return false;
  I420Planes part = s;
  part.y = s.y + static_cast<size_t>(from.y) * s.strideY + from.x;
  part.u = s.u + static_cast<size_t>(from.y / 2) * s.strideU + from.x / 2;
  part.v = s.v + static_cast<size_t>(from.y / 2) * s.strideV + from.x / 2;
  part.width = from.w;
  part.height = from.h;
  const size_t need = static_cast<size_t>(from.w) * from.h * 4;
  if (scratch->size() < need) scratch->resize(need);
  uint8_t* argb = scratch->data();
  if (!convertI420ToArgb(part, argb, from.w * 4)) return false;
  return scaleArgbRect(argb, from.w * 4, from.w, from.h, PictureRect{0, 0, from.w, from.h}, dst, dstStride,
                       dstWidth, dstHeight, to);
}

}  // namespace platform_os

// ---- JPEG files --------------------------------------------------------------
#include <cstdio>
#include <csetjmp>
#include <string>

#include <jpeglib.h>

#include "platform_os/offscreen_window.h"

namespace platform_os {

namespace {
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
}  // namespace

bool writeJpegFromArgb(const std::string& path, const uint8_t* pixels, int stride, int width, int height,
                       int quality) {
  if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || stride < width * 4)
    return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    std::fclose(f);
    std::remove(path.c_str());
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint8_t* in = pixels + static_cast<size_t>(info.next_scanline) * stride;
    for (int x = 0; x < width; ++x) {
      row[x * 3] = in[x * 4 + 2];
      row[x * 3 + 1] = in[x * 4 + 1];
      row[x * 3 + 2] = in[x * 4];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(f) == 0;
}

}  // namespace platform_os

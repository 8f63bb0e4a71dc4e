#pragma once

// The drawing step of every window renderer: I420 to 32-bit pixels (bytes
// blue, green, red, alpha in memory order, as the offscreen windows hold
// them) and bilinear scaling of a rectangle of one picture into a rectangle
// of another. Renderers of the media core and of the streaming core share it.

#include <cstdint>
#include <vector>

namespace platform_os {

struct PictureRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

struct I420Planes {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
  int width = 0;
  int height = 0;
};

// Whether |r| is non-empty and lies inside a width x height picture.
bool rectInside(const PictureRect& r, int width, int height);

// The part of a cw x ch area that a w x h picture fills with its aspect
// ratio kept, centred (letterbox).
PictureRect fitRect(int w, int h, int cw, int ch);
// The centre part of a w x h picture with the aspect ratio of cw x ch.
PictureRect centreCropRect(int w, int h, int cw, int ch);

// The whole picture converted into |dst| (rows of |dstStride| bytes).
bool convertI420ToArgb(const I420Planes& src, uint8_t* dst, int dstStride);

// The |from| part of a 32-bit picture scaled into the |to| part of another.
bool scaleArgbRect(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, const PictureRect& from,
                   uint8_t* dst, int dstStride, int dstWidth, int dstHeight, const PictureRect& to);

// The |from| part of an I420 picture (its corner rounded down to even
// coordinates) converted and scaled into the |to| part of a 32-bit picture.
bool drawI420Rect(const I420Planes& src, const PictureRect& from, uint8_t* dst, int dstStride, int dstWidth,
                  int dstHeight, const PictureRect& to);
// The same with the converted part in |scratch|, grown as needed: a caller
// that keeps it allocates (and clears) nothing on later draws.
bool drawI420Rect(const I420Planes& src, const PictureRect& from, uint8_t* dst, int dstStride, int dstWidth,
                  int dstHeight, const PictureRect& to, std::vector<uint8_t>* scratch);

}  // namespace platform_os

#include "platform_os/picture_draw.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform_os::I420Planes;
using platform_os::PictureRect;

// An I420 picture whose left half is one colour and right half another.
struct TwoHalves {
  int w, h;
  std::vector<uint8_t> y, u, v;
  TwoHalves(int width, int height, uint8_t yl, uint8_t ul, uint8_t vl, uint8_t yr, uint8_t ur, uint8_t vr)
      : w(width), h(height), y(width * height), u(width / 2 * height / 2), v(width / 2 * height / 2) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[r * w + c] = c < w / 2 ? yl : yr;
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        u[r * w / 2 + c] = c < w / 4 ? ul : ur;
        v[r * w / 2 + c] = c < w / 4 ? vl : vr;
      }
  }
  I420Planes planes() const {
    I420Planes p;
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    p.strideY = w;
    p.strideU = p.strideV = w / 2;
    p.width = w;
    p.height = h;
    return p;
  }
};

uint32_t at(const std::vector<uint32_t>& px, int w, int x, int y) { return px[y * w + x]; }
int red(uint32_t p) { return (p >> 16) & 0xFF; }
int blue(uint32_t p) { return p & 0xFF; }

// Red on the left (BT.601 limited: Y 81, U 90, V 240), blue on the right (Y 41, U 240, V 110).
TwoHalves redBlue(int w, int h) { return TwoHalves(w, h, 81, 90, 240, 41, 240, 110); }

TEST(PictureDraw, CropAndScaleRectsLandWhereAsked) {
  const TwoHalves pic = redBlue(64, 32);
  struct Case {
    const char* name;
    PictureRect from, to;
    bool wantRedLeftOfTo, wantBlueRightOfTo;
  } cases[] = {
      {"whole picture", {0, 0, 64, 32}, {0, 0, 40, 30}, true, true},
      {"left half only", {0, 0, 32, 32}, {0, 0, 40, 30}, true, false},
      {"right half only", {32, 0, 32, 32}, {0, 0, 40, 30}, false, true},
      {"odd corner rounded down", {33, 1, 31, 31}, {0, 0, 40, 30}, false, true},
      {"into a sub rectangle", {0, 0, 64, 32}, {10, 5, 20, 20}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> out(40 * 30, 0xFF000000u);
    ASSERT_TRUE(platform_os::drawI420Rect(pic.planes(), c.from, reinterpret_cast<uint8_t*>(out.data()), 40 * 4, 40,
                                          30, c.to));
    const uint32_t left = at(out, 40, c.to.x + 1, c.to.y + c.to.h / 2);
    const uint32_t right = at(out, 40, c.to.x + c.to.w - 2, c.to.y + c.to.h / 2);
    EXPECT_EQ(red(left) > 200, c.wantRedLeftOfTo) << std::hex << left;
    EXPECT_EQ(blue(right) > 200, c.wantBlueRightOfTo) << std::hex << right;
    if (c.to.x > 0) {
      EXPECT_EQ(at(out, 40, 0, 0), 0xFF000000u) << "outside the target stays untouched";
    }
  }
}

TEST(PictureDraw, RefusesRectsOutsideEitherPicture) {
  const TwoHalves pic = redBlue(16, 16);
  std::vector<uint32_t> out(8 * 8);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  const PictureRect full{0, 0, 8, 8};
  EXPECT_FALSE(platform_os::drawI420Rect(pic.planes(), {8, 0, 10, 16}, dst, 32, 8, 8, full));
  EXPECT_FALSE(platform_os::drawI420Rect(pic.planes(), {0, 0, 0, 16}, dst, 32, 8, 8, full));
  EXPECT_FALSE(platform_os::drawI420Rect(pic.planes(), {-2, 0, 4, 4}, dst, 32, 8, 8, full));
  EXPECT_FALSE(platform_os::drawI420Rect(pic.planes(), {0, 0, 16, 16}, dst, 32, 8, 8, {4, 4, 8, 8}));
  EXPECT_FALSE(platform_os::drawI420Rect(pic.planes(), {0, 0, 16, 16}, dst, 16, 8, 8, full)) << "short stride";
  I420Planes none = pic.planes();
  none.u = nullptr;
  EXPECT_FALSE(platform_os::convertI420ToArgb(none, dst, 64));
}

}  // namespace

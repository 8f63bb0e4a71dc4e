// The window renderer and the external render sink, fed pictures directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform_os/offscreen_window.h"
#include "yms_core/yms_core.h"
#include "yms_core/yms_render.h"

using namespace yms_core;

namespace {

// An I420 picture: left half red, right half blue, time stamp |ts|.
std::shared_ptr<MediaFrame> redBlue(int w, int h, int64_t ts = 0) {
  auto f = std::make_shared<MediaFrame>();
  f->media_type = MEDIA_TYPE_VIDEO;
  f->sub_type = MEDIA_SUB_TYPE_I420;
  f->width = w;
  f->height = h;
  f->timestamp = ts;
  // The id repeats the time stamp, so a detail report can be matched to the picture that caused
  // it.
  f->id = ts;
  const int cw = w / 2, ch = h / 2;
  // One full-size luma plane and two chroma planes of half the width and height, without padding.
  // A 64x32 picture takes 2048 + 2 x 512 = 3072 bytes. Width and height have to be even for the
  // planes to cover the picture.
  f->buffer.resize(static_cast<size_t>(w) * h + 2 * cw * ch);
  f->size = f->buffer.size();
  uint8_t* y = f->data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + cw * ch;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = c < w / 2 ? 81 : 41;
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      // With luma 81 and 41 these are red and blue in limited-range BT.601. The chroma edge at cw
      // / 2 falls on the luma edge at w / 2 when the width is a multiple of four, as in these
      // tests.
      u[r * cw + c] = c < cw / 2 ? 90 : 240;
      v[r * cw + c] = c < cw / 2 ? 240 : 110;
    }
  return f;
}

struct Recorder : IMediaChainObjectCallback {
  std::mutex m;
  int first = 0;
  std::vector<std::shared_ptr<MediaFrameDetail>> details;
  void onFirstMediaFrame(IMediaObj*) override {
    std::lock_guard<std::mutex> l(m);
    ++first;
  }
  void onFrameDetailReport(IMediaObj*, std::shared_ptr<MediaFrameDetail> d) override {
    std::lock_guard<std::mutex> l(m);
    details.push_back(d);
  }
};

// Owns the window for its scope. The tests declare it before the sink, so it is destroyed after
// the sink has let go of it. A copy would destroy the same handle twice.
struct Window {
  platform_os::WindowHandle h;
  Window(int w, int hgt) : h(platform_os::createOffscreenWindow(w, hgt)) {}
  ~Window() { platform_os::destroyOffscreenWindow(h); }
  // Reads the whole window back at each call and indexes with the width just reported, so it stays
  // right after a resize. The point must lie inside the window.
  uint32_t px(int x, int y) {
    std::vector<uint32_t> p;
    int w = 0, hh = 0;
    platform_os::readOffscreenWindowPixels(h, &p, &w, &hh);
    return p[y * w + x];
  }
};

// Red sits in bits 16 to 23 and blue in the lowest byte. The wide thresholds leave room for
// rounding in colour conversion and for scaling.
bool isRed(uint32_t p) { return ((p >> 16) & 0xFF) > 200 && (p & 0xFF) < 60; }
bool isBlue(uint32_t p) { return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 60; }
bool isBlack(uint32_t p) { return ((p >> 16) & 0xFF) < 16 && ((p >> 8) & 0xFF) < 16 && (p & 0xFF) < 16; }

// Builds the sink's set-up document. The crop defaults of zero mean no crop rectangle, so the
// stretch mode decides; a rectangle with a size takes precedence over it.
std::string canvas(platform_os::WindowHandle w, int stretch, int cx = 0, int cy = 0, int cwid = 0, int chgt = 0) {
  YmsJsonObject o;
  o["hwnd"] = YmsJsonValue(static_cast<int64_t>(w));
  o["crop_x"] = YmsJsonValue(cx);
  o["crop_y"] = YmsJsonValue(cy);
  o["crop_w"] = YmsJsonValue(cwid);
  o["crop_h"] = YmsJsonValue(chgt);
  o["stretch_mode"] = YmsJsonValue(stretch);
  return o.toJson();
}

TEST(WindowRenderSink, DrawsByStretchModeOrCropUnderEveryName) {
  // A 64x32 picture into a 40x40 window.
  struct Case {
    const char* name;
    // A function and not a finished string, because the document needs the handle of a window that
    // is created later, one per case.
    std::string (*doc)(platform_os::WindowHandle);
    bool leftRed, rightBlue, topBlack;
  } cases[] = {
      {"fill stretches the whole picture", [](platform_os::WindowHandle w) { return canvas(w, 0); }, true, true,
       false},
      {"fit letterboxes it", [](platform_os::WindowHandle w) { return canvas(w, 1); }, true, true, true},
      {"crop mode shows the centre", [](platform_os::WindowHandle w) { return canvas(w, 2); }, true, true, false},
      {"crop rectangle of the right half", [](platform_os::WindowHandle w) { return canvas(w, 1, 40, 0, 20, 32); },
       false, true, false},
      {"crop rectangle of the left half", [](platform_os::WindowHandle w) { return canvas(w, 1, 2, 0, 20, 32); },
       true, false, false},
  };
  for (const char* sinkName : {kD3D9RenderWinMediaSink, kD3D11RenderWinMediaSink, kD3D9RenderTextureWinMediaSink})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(sinkName) + ": " + c.name);
      Window win(40, 40);
      Recorder rec;
      auto chain = createMediaChain(&rec);
      auto sink = createMediaSink(sinkName);
      ASSERT_TRUE(sink->isValid());
      ASSERT_TRUE(chain->addMediaObject(sink));
      ASSERT_GT(win.h, 0xFFFFFFFFull) << "window ids use all 64 bits";
      ASSERT_TRUE(sink->setup(c.doc(win.h)));
      ASSERT_TRUE(chain->start());
      // Two pictures, so that the first-frame event can be seen to come once while the detail
      // report comes for both.
      sink->inputFrame(redBlue(64, 32, 0));
      sink->inputFrame(redBlue(64, 32, 40));
      // Fit scales 64x32 by 0.625 to 40x20, so rows 10 to 29 hold the picture and (20, 1) lies in
      // the top bar. Crop mode scales by 1.25 and shows source columns 16 to 47, half red and half
      // blue. The rectangles at 40 and 2 are 20 wide and stay within one colour; they fill the
      // window even in fit mode, or column 2 would be black.
      EXPECT_EQ(isRed(win.px(2, 20)), c.leftRed) << std::hex << win.px(2, 20);
      EXPECT_EQ(isBlue(win.px(37, 20)), c.rightBlue) << std::hex << win.px(37, 20);
      EXPECT_EQ(isBlack(win.px(20, 1)), c.topBlack) << std::hex << win.px(20, 1);
      chain->stop();
      std::lock_guard<std::mutex> l(rec.m);
      EXPECT_EQ(rec.first, 1);
      ASSERT_EQ(rec.details.size(), 2u);
      EXPECT_GT(rec.details[1]->times["submitGpuEndTime"], 0);
      EXPECT_EQ(rec.details[1]->frame_id, 40);
      chain->release();
    }
}

// The window keeps its pixels between frames: after a frame that filled it,
// a letterboxed one must still leave black bars (the sink clears only
// around the picture).
TEST(WindowRenderSink, BarsTurnBlackAgainAfterAFullFrame) {
  Window win(40, 40);
  Recorder rec;
  auto chain = createMediaChain(&rec);
  auto sink = createMediaSink(kD3D9RenderWinMediaSink);
  ASSERT_TRUE(chain->addMediaObject(sink));
  ASSERT_TRUE(sink->setup(canvas(win.h, 0)));
  ASSERT_TRUE(chain->start());
  sink->inputFrame(redBlue(64, 32, 0));
  // Makes sure the first picture did colour this spot; otherwise finding it black later would
  // prove nothing.
  ASSERT_FALSE(isBlack(win.px(20, 1))) << std::hex << win.px(20, 1);
  // Set up again while running: the new mode applies from the next picture on, without a restart.
  ASSERT_TRUE(sink->setup(canvas(win.h, 1)));
  sink->inputFrame(redBlue(64, 32, 40));
  EXPECT_TRUE(isBlack(win.px(20, 1))) << std::hex << win.px(20, 1);
  // The letterboxed picture ends at row 29, so row 38 lies in the lower bar.
  EXPECT_TRUE(isBlack(win.px(20, 38))) << std::hex << win.px(20, 38);
  EXPECT_TRUE(isRed(win.px(2, 20))) << std::hex << win.px(2, 20);
  chain->stop();
  chain->release();
}

TEST(WindowRenderSink, RefusesUnknownWindowsAndInjectedFailuresAndPacesFrames) {
  Window win(16, 16);
  auto sink = createMediaSink(kD3D11RenderWinMediaSink);
  EXPECT_FALSE(sink->setup(canvas(win.h + 12345, 1))) << "not a window";
  // Arms the hook for one set-up under this name; the call after it fails and the one after that
  // succeeds with the same document.
  failRenderSinkSetup(kD3D11RenderWinMediaSink, 1);
  EXPECT_FALSE(sink->setup(canvas(win.h, 1)));
  EXPECT_TRUE(sink->setup(canvas(win.h, 1))) << "the hook fails only the set-ups asked for";
  ASSERT_TRUE(sink->start());
  auto* ctl = dynamic_cast<IMediaRenderControl*>(sink.get());
  ASSERT_NE(ctl, nullptr);
  ASSERT_TRUE(ctl->setRenderFrequency(10));  // at most one picture per 100 ms of stream time
  // Only the difference counts, so presents made before this point do not disturb the result.
  const uint64_t before = platform_os::offscreenWindowPresentCount(win.h);
  // The gap is measured from the last picture shown: 40 and 80 come less than 100 ms after 0, 120
  // is shown, 160 and 200 are too close to it, and 240 is shown again.
  for (int64_t ts : {0, 40, 80, 120, 160, 200, 240}) sink->inputFrame(redBlue(32, 32, ts));
  EXPECT_EQ(platform_os::offscreenWindowPresentCount(win.h) - before, 3u) << "0, 120 and 240 are shown";
  EXPECT_TRUE(ctl->renderDestory(true));
  EXPECT_TRUE(isBlack(win.px(2, 8)));
  // This is 760 ms after the last picture shown, so pacing would let it through; the window stays
  // black because the sink no longer draws into it.
  sink->inputFrame(redBlue(32, 32, 1000));
  EXPECT_TRUE(isBlack(win.px(2, 8))) << "nothing is drawn after the window was let go";
}

TEST(WindowRenderSink, DrawsThroughAnIntermediateChildSizedToTheWindowAndRemovedAtStop) {
  Window win(24, 16);
  auto sink = createMediaSink(kD3D11RenderWinMediaSink);
  EXPECT_EQ(platform_os::findOffscreenWindow(win.h, "Intermediate D3D Window"), 0u);
  ASSERT_TRUE(sink->setup(canvas(win.h, 0)));
  const platform_os::WindowHandle child = platform_os::findOffscreenWindow(win.h, "Intermediate D3D Window");
  ASSERT_NE(child, 0u) << "made at set-up, inside the given window";
  int w = 0, h = 0;
  ASSERT_TRUE(platform_os::offscreenWindowClientSize(child, &w, &h));
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 16);
  ASSERT_TRUE(sink->start());
  sink->inputFrame(redBlue(64, 32, 0));
  std::vector<uint32_t> own;
  ASSERT_TRUE(platform_os::readOffscreenWindowPixels(child, &own, &w, &h));
  // Row 8, column 2 of a buffer 24 pixels wide, the same point that is then read from the parent.
  EXPECT_TRUE(isRed(own[8 * 24 + 2])) << "the picture is in the child";
  EXPECT_TRUE(isRed(win.px(2, 8))) << "and shows in the window";
  ASSERT_TRUE(platform_os::resizeOffscreenWindow(win.h, 30, 20));
  // The child takes the new size while a picture is being drawn, so one has to go in before the
  // size is checked.
  sink->inputFrame(redBlue(64, 32, 40));
  ASSERT_TRUE(platform_os::offscreenWindowClientSize(child, &w, &h));
  EXPECT_EQ(w, 30) << "the child follows the window's size";
  sink->stop();
  // The child is gone at stop, although the sink object and the given window both still exist.
  EXPECT_FALSE(platform_os::isOffscreenWindow(child));
  EXPECT_EQ(platform_os::findOffscreenWindow(win.h, "Intermediate D3D Window"), 0u);
}

TEST(RenderSinkCapture, WritesTheLastPictureAsPngOrJpeg) {
  // The process id keeps test runs that share the temporary directory apart.
  const auto dir = std::filesystem::temp_directory_path() / ("yms_capture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto sink = createMediaSink(kExtRenderMediaSink);
  auto* ctl = dynamic_cast<IMediaRenderControl*>(sink.get());
  ASSERT_NE(ctl, nullptr);
  EXPECT_FALSE(ctl->capturePicture((dir / "a.png").c_str(), 0, 0, false)) << "no picture yet";
  ASSERT_TRUE(sink->start());
  sink->inputFrame(redBlue(64, 32));
  struct Case {
    const char* file;
    // The leading bytes that identify PNG and JPEG files. The upper-case JPG case shows that the
    // extension is matched without regard to case.
    const char* magic;
  } cases[] = {{"a.png", "\x89PNG"}, {"b.JPG", "\xFF\xD8\xFF"}, {"c.jpeg", "\xFF\xD8\xFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(ctl->capturePicture((dir / c.file).c_str(), 32, 24, true));
    std::ifstream in(dir / c.file, std::ios::binary);
    // Measuring with strlen works because none of the signatures contains a zero byte.
    std::string head(std::strlen(c.magic), '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, c.magic);
  }
  EXPECT_FALSE(ctl->capturePicture((dir / "d.bmp").c_str(), 0, 0, false));
  // Directories are not created on demand, so a path through a missing one fails.
  EXPECT_FALSE(ctl->capturePicture((dir / "missing" / "e.png").c_str(), 0, 0, false));
  std::filesystem::remove_all(dir);
}

TEST(ExtRenderSink, CallsTheRegisteredCallbackByIdUntilItIsUnregistered) {
  std::mutex m;
  std::vector<std::string> seen;
  int firsts = 0;
  const uint64_t render = registerExtVideoRender(
      [&](const unsigned char** planes, int* sizes, std::string name, int w, int h, int* strides, std::string fmt) {
        std::lock_guard<std::mutex> l(m);
        // Folds all the arguments into one string, so a single comparison covers name, size,
        // format, strides, plane size and the first luma and chroma bytes.
        seen.push_back(name + " " + std::to_string(w) + "x" + std::to_string(h) + " " + fmt + " " +
                       std::to_string(strides[0]) + "," + std::to_string(strides[1]) + " " +
                       std::to_string(sizes[0]) + " y0=" + std::to_string(planes[0][0]) +
                       " u0=" + std::to_string(planes[1][0]));
      });
  const uint64_t first = registerFirstFrameFunction([&] { ++firsts; });
  EXPECT_GT(render, 0xFFFFFFFFull);
  auto sink = createMediaSink(kExtRenderMediaSink);
  YmsJsonObject o;
  o["extVideoRender"] = YmsJsonValue(static_cast<int64_t>(render));
  o["onFirstMediaFrame"] = YmsJsonValue(static_cast<int64_t>(first));
  o["streamName"] = YmsJsonValue(std::string("140737488355327"));
  ASSERT_TRUE(sink->setup(o.toJson()));
  ASSERT_TRUE(sink->start());
  sink->inputFrame(redBlue(16, 8, 0));
  sink->inputFrame(redBlue(16, 8, 40));
  // The sink keeps running with the old id in its set-up; the next picture finds no callback
  // behind it and is not reported.
  unregisterRenderCallback(render);
  sink->inputFrame(redBlue(16, 8, 80));
  {
    // Not held while a frame goes in: the callback takes it under the sink's lock.
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(seen.size(), 2u);
    // For 16x8 the strides are 16 and 8 and the luma plane has 16 x 8 = 128 bytes; 81 and 90 are
    // the red values of the left half.
    EXPECT_EQ(seen[0], "140737488355327 16x8 I420 16,8 128 y0=81 u0=90");
  }
  EXPECT_EQ(firsts, 1);
  unregisterRenderCallback(first);

  // An id that was never registered (e.g. an address cut to 32 bits) calls nothing.
  o["extVideoRender"] = YmsJsonValue(static_cast<int64_t>(render & 0xFFFFFFFFull));
  ASSERT_TRUE(sink->setup(o.toJson()));
  sink->inputFrame(redBlue(16, 8, 120));
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace

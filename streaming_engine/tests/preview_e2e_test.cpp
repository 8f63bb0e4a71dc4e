// The preview against ffmpeg: what the window shows matches ffmpeg's own
// scaling of the camera picture, and captured pictures read back in ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "preview_support.h"
#include "service_client_support.h"
#include "yms_engine_preview.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

using namespace yms;
using namespace yms::previewtest;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new PreviewEnvironment("preview-e2e"));

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = ytesting::runTool(ytesting::requireProgram("ffmpeg", "ffmpeg"), all);
  ASSERT_EQ(r.status, 0) << r.output;
}

constexpr int kW = 320, kH = 240, kWinW = 160, kWinH = 120;

TEST(PreviewE2E, WindowMatchesFfmpegScalingForStretchAndCrop) {
  EngineTestClock clock;
  setD3dVersion("");
  ytesting::TempDir dir("preview-e2e-win");
  const std::string src = dir.path() + "/cam.yuv";
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", "-pix_fmt", "yuv420p", "-f",
          "rawvideo", src});
  const auto frame = readFile(src);
  ASSERT_EQ(frame.size(), static_cast<size_t>(kW * kH * 3 / 2));

  struct Case {
    const char* name;
    std::shared_ptr<IStreamVideoRender> (*render)(void*);
    const char* filter;
  } cases[] = {
      {"fill", [](void* w) { return IYmsEngine::createStreamAVRender(w, YMS_RENDER_STRETCH_FILL); },
       "scale=160:120:flags=bilinear"},
      {"crop rectangle", [](void* w) { return IYmsEngine::createStreamAVRender(w, 80, 60, 160, 120); },
       "crop=160:120:80:60,scale=160:120:flags=bilinear"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ref = dir.path() + "/ref.bgra";
    ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-i", src, "-vf", c.filter, "-pix_fmt", "bgra",
            "-f", "rawvideo", ref});
    const auto want = readFile(ref);
    ASSERT_EQ(want.size(), static_cast<size_t>(kWinW * kWinH * 4));

    Window win(kWinW, kWinH);
    auto cam = std::make_shared<HandCamera>();
    Events ev;
    auto* p = new YmsEnginePreview(cameraHandle(cam), c.render(win.ptr()), &ev, nullptr, false, 0);
    p->startPreview();
    drainWorkThread();
    for (int i = 0; i < 3; ++i) {
      clock.advanceMs(60);
      cam->sendRaw(frame, kW, kH);
    }
    EXPECT_EQ(ev.take(), (std::vector<std::string>{"ok", "first"})) << "one first-frame notice";
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(platform_os::readOffscreenWindowPixels(win.h, &px, &w, &h));
    double diff = 0;
    for (int i = 0; i < w * h; ++i)
      for (int k = 0; k < 3; ++k) diff += std::abs(static_cast<int>((px[i] >> (8 * k)) & 0xFF) - want[i * 4 + k]);
    diff /= w * h * 3.0;
    EXPECT_LT(diff, 6.0) << "mean difference per channel";

    // Pictures of the shown video, read back by ffprobe at the requested size.
    for (const char* file : {"/shot.png", "/shot.jpg"}) {
      const std::string path = dir.path() + "/shots" + file;
      ASSERT_TRUE(p->capturePicture(path, 200, 100, false, nullptr));
      auto probe = ytesting::runTool(ytesting::requireProgram("ffprobe", "ffmpeg"),
                                     {"-v", "error", "-show_entries", "stream=width,height,codec_name", "-of",
                                      "csv=p=0", path});
      EXPECT_EQ(probe.output, std::string(file[6] == 'p' ? "png" : "mjpeg") + ",200,100\n");
    }
    delete p;
  }
}

}  // namespace

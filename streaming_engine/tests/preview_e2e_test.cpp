// The preview against ffmpeg: what the window shows matches ffmpeg's own
// scaling of the camera picture, and captured pictures read back in ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "modules/video_capture/synthetic/synthetic_camera.h"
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

// The device manager's synthetic camera previewed in real time: the frame
// callback gets its pictures in order (their drawn-in numbers rise), and each
// change of render moves the pictures to the new target, the old one getting
// no more.
TEST(PreviewE2E, DeviceCameraFollowsTheRenderChanges) {
  setD3dVersion("");
  IYmsAVSourceManager* manager = avSourceManagerInstance();
  std::promise<int> inited;
  std::atomic<bool> once{false};
  manager->init([&](int code, std::string) {
    if (!once.exchange(true)) inited.set_value(code);
  }, nullptr);
  ASSERT_EQ(inited.get_future().get(), 0);
  auto camera = manager->getCameraSource("");
  ASSERT_TRUE(camera);
  ASSERT_TRUE(camera->setup(R"({"ICamSource":{"width":320,"height":240,"fps":20}})"));
  camera->start(nullptr);

  std::mutex m;
  std::vector<int64_t> numbers;  // drawn-in picture numbers the callback got
  auto count = [&] {
    std::lock_guard<std::mutex> l(m);
    return numbers.size();
  };
  auto callback = [&] {
    return IYmsEngine::createStreamAVRender(
        [&](const uint8_t** planes, int*, std::string, int w, int h, int* strides, std::string format) {
          EXPECT_EQ(format, "I420");
          const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(planes[0], strides[0], w, h);
          std::lock_guard<std::mutex> l(m);
          numbers.push_back(n);
        });
  };
  Window win(160, 120);
  Events ev;
  auto* p = new YmsEnginePreview(IYmsEngine::createStreamAVSource(camera, std::shared_ptr<IYmsAudioSource>()),
                                 callback(), &ev, nullptr, false, 0);
  p->startPreview();
  ASSERT_TRUE(sctest::waitUntil([&] { return count() >= 10; }, 5000)) << count();
  {
    std::lock_guard<std::mutex> l(m);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
    EXPECT_GE(numbers.front(), 0);
  }

  p->changeVideoRender(IYmsEngine::createStreamAVRender(win.ptr(), YMS_RENDER_STRETCH_FILL));
  drainWorkThread();
  const size_t before = count();
  ASSERT_TRUE(sctest::waitUntil([&] { return win.presents() >= 10; }, 5000)) << win.presents();
  EXPECT_EQ(count(), before) << "the callback gets no more";

  p->changeVideoRender(callback());
  drainWorkThread();
  const uint64_t shown = win.presents();
  ASSERT_TRUE(sctest::waitUntil([&] { return count() >= before + 10; }, 5000)) << count() - before;
  EXPECT_EQ(win.presents(), shown) << "the window gets no more";
  {
    std::lock_guard<std::mutex> l(m);
    for (size_t i = before + 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
  }
  // One first-frame notice for each render target.
  EXPECT_EQ(ev.take(), (std::vector<std::string>{"ok", "first", "first", "first"}));
  delete p;
  camera->stop(nullptr);
  camera.reset();
  std::promise<void> released;
  manager->release([&](int, std::string) { released.set_value(); });
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace

// The local preview on the real core chain and render sinks, with offscreen
// windows, and the render handle's rate reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "engine_test_clock.h"
#include "preview_support.h"
#include "iyms_thread.h"
#include "platform_os/offscreen_window.h"
#include "report/action_item.h"
#include "rtc_base/fakeclock.h"
#include "service_client_support.h"
#include "yms_core/yms_render.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_parts.h"
#include "yms_engine_preview.h"
#include "ytesting/fake_elements.h"
#include "ytesting/temp_dir.h"

using namespace yms;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new previewtest::PreviewEnvironment("preview"));

// Waits until the work posted so far has run (a post of its own, behind them).
using namespace previewtest;

int previewRenderType(Reports& r) {
  std::lock_guard<std::mutex> l(r.m);
  for (auto& it : r.items)
    if (auto* p = dynamic_cast<PreviewItem*>(it.get())) return p->renderType;
  return -1;
}

TEST(PreviewRenderType, ReadFromTheSettingsOrTheArgument) {
  struct Case {
    const char* value;  // nullptr: key absent
    int fallback, expected;
  } cases[] = {{"9", 1, 0},     {"11", 0, 1},  {"91", 0, 2},    {nullptr, 1, 1}, {nullptr, 7, 7},
               {"abc", 1, 0},   {"0", 1, 0},   {"10", 1, 0},    {" 11xy", 0, 1}, {"-11", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    setD3dVersion(c.value ? c.value : "");
    EXPECT_EQ(YmsEnginePreview::renderTypeFromConfig(c.fallback), c.expected);
  }
  setD3dVersion("");
}

TEST(Preview, WindowRenderTypesReportTheirVersionAndDraw) {
  EngineTestClock clock;
  struct Case {
    const char* d3d;
    int reported;
    bool draws;
  } cases[] = {{"9", 9, true}, {"11", 11, true}, {"91", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d3d);
    setD3dVersion(c.d3d);
    auto cam = std::make_shared<HandCamera>();
    Window win;
    Events ev;
    auto reports = std::make_shared<Reports>();
    auto* p = new YmsEnginePreview(cameraHandle(cam), IYmsEngine::createStreamAVRender(win.ptr(), YMS_RENDER_STRETCH_FILL),
                                   &ev, reports, false, 0);
    p->startPreview();
    EXPECT_EQ(ev.take(), std::vector<std::string>{"ok"});
    EXPECT_EQ(previewRenderType(*reports), c.reported);
    Feeder{clock, *cam}.frames(3);
    EXPECT_EQ(win.presents() > 0, c.draws);
    if (c.draws) { EXPECT_EQ(ev.take(), std::vector<std::string>{"first"}); }
    delete p;
    EXPECT_EQ(cam->consumerCount(), 0u) << "the destructor detaches";
  }
  setD3dVersion("");
}

TEST(Preview, ExternalRenderGetsFramesThroughTheRegistryWithAFullStreamName) {
  EngineTestClock clock;
  auto cam = std::make_shared<HandCamera>();
  Events ev;
  auto reports = std::make_shared<Reports>();
  std::mutex m;
  std::vector<int> counters;
  std::string name;
  auto render = IYmsEngine::createStreamAVRender(
      [&](const uint8_t** planes, int*, std::string stream, int, int, int*, std::string fmt) {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(fmt, "I420");
        counters.push_back(planes[0][0] - 16);
        name = stream;
      });
  auto* p = new YmsEnginePreview(cameraHandle(cam), render, &ev, reports, false, 1);
  p->startPreview();
  EXPECT_EQ(ev.take(), std::vector<std::string>{"ok"});
  EXPECT_EQ(previewRenderType(*reports), 0);
  Feeder{clock, *cam}.frames(3);
  EXPECT_EQ(ev.take(), std::vector<std::string>{"first"}) << "one first-frame notice";
  {
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(counters, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(name, std::to_string(reinterpret_cast<uintptr_t>(p))) << "the whole address, not 32 bits of it";
  }
  delete p;
}

TEST(Preview, FailuresReportTheirCodes) {
  EngineTestClock clock;
  setD3dVersion("");
  Window win;
  auto windowRender = [&] { return IYmsEngine::createStreamAVRender(win.ptr(), YMS_RENDER_STRETCH_FIT); };
  struct Case {
    const char* name;
    std::function<void(ytesting::FakeElementCatalogue&)> fake;  // replaces "WebrtcVideoSrc" when set
    bool nullSource, nullRender, emptyRender;
    std::string expected;
  } cases[] = {
      {"no source", nullptr, true, false, false, "failed:-9984:preview param error"},
      {"no render", nullptr, false, true, false, "failed:-9984:preview param error"},
      {"render without window or callback", nullptr, false, false, true, "failed:-9984:preview param error"},
      {"link fails",
       [](ytesting::FakeElementCatalogue& cat) {
         cat.add(yms_core::MEDIA_OBJ_SRC, "WebrtcVideoSrc", [](ytesting::FakeMediaObj& o) {
           o.offerConsumers(true);
           o.failConnect(true);
         });
       },
       false, false, false, "failed:-9988:internal link failed"},
      {"chain start fails",
       [](ytesting::FakeElementCatalogue& cat) {
         cat.add(yms_core::MEDIA_OBJ_SRC, "WebrtcVideoSrc", [](ytesting::FakeMediaObj& o) {
           o.offerConsumers(true);
           o.failStart(true);
         });
       },
       false, false, false, "failed:-9980:chain start error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ytesting::FakeElementCatalogue cat;
    if (c.fake) c.fake(cat);
    Events ev;
    auto cam = std::make_shared<HandCamera>();
    std::shared_ptr<IStreamVideoRender> render =
        c.nullRender ? nullptr : c.emptyRender ? IYmsEngine::createStreamAVRender(ExtVideoRenderCallback()) : windowRender();
    auto* p = new YmsEnginePreview(c.nullSource ? nullptr : cameraHandle(cam), render, &ev, nullptr, false, 0);
    p->startPreview();
    EXPECT_EQ(ev.take(), std::vector<std::string>{c.expected});
    delete p;
  }

  // Already previewing; then stop and start again.
  Events ev;
  auto cam = std::make_shared<HandCamera>();
  auto* p = new YmsEnginePreview(cameraHandle(cam), windowRender(), &ev, nullptr, false, 0);
  p->startPreview();
  p->startPreview();
  EXPECT_EQ(ev.take(), (std::vector<std::string>{"ok", "failed:-9987:stream already preview"}));
  p->stopPreview();
  p->stopPreview();
  drainWorkThread();
  EXPECT_EQ(cam->consumerCount(), 0u);
  const uint64_t before = win.presents();
  p->startPreview();
  EXPECT_EQ(ev.take(), std::vector<std::string>{"ok"});
  Feeder{clock, *cam}.frames(2);
  EXPECT_GT(win.presents(), before) << "a preview started again draws again";
  delete p;
}

TEST(Preview, FailedSetupRetriesWithDirect3D9OnlyForAWindow) {
  EngineTestClock clock;
  setD3dVersion("");
  // A window: the Direct3D 11 sink fails, the Direct3D 9 one takes over and draws.
  {
    Window win;
    Events ev;
    auto cam = std::make_shared<HandCamera>();
    auto* p = new YmsEnginePreview(cameraHandle(cam), IYmsEngine::createStreamAVRender(win.ptr(), YMS_RENDER_STRETCH_FILL),
                                   &ev, nullptr, false, 1);
    yms_core::failRenderSinkSetup(yms_core::kD3D11RenderWinMediaSink, 1);
    p->startPreview();
    EXPECT_EQ(ev.take(), std::vector<std::string>{"ok"});
    EXPECT_EQ(p->renderType(), 0);
    Feeder{clock, *cam}.frames(2);
    EXPECT_GT(win.presents(), 0u);
    delete p;
  }
  // A frame callback: no retry onto a window sink; the failure is reported
  // and the external sink stays the one in use.
  {
    Events ev;
    auto cam = std::make_shared<HandCamera>();
    std::atomic<int> frames{0};
    auto* p = new YmsEnginePreview(
        cameraHandle(cam),
        IYmsEngine::createStreamAVRender([&](const uint8_t**, int*, std::string, int, int, int*, std::string) { ++frames; }),
        &ev, nullptr, false, 1);
    yms_core::failRenderSinkSetup(yms_core::kExtRenderMediaSink, 1);
    p->startPreview();
    EXPECT_EQ(ev.take(), std::vector<std::string>{"failed:-9981:chain setup error"});
    EXPECT_EQ(p->renderType(), 1) << "no fallback for an external render";
    int code = 1;
    std::string message;
    ytesting::TempDir dir("preview-ext");
    p->capturePicture(dir.path() + "/x.png", 0, 0, false, [&](int c, std::string m) {
      code = c;
      message = m;
    });
    EXPECT_EQ(code, -9984) << "the external sink (without a picture yet) is still the one in use, not a window sink";
    delete p;
  }
}

TEST(Preview, ChangeVideoRenderMovesTheFramesToTheNewTarget) {
  EngineTestClock clock;
  setD3dVersion("");
  Window first, second;
  std::atomic<int> callbackFrames{0};
  auto cam = std::make_shared<HandCamera>();
  Events ev;
  Feeder feed{clock, *cam};
  auto* p = new YmsEnginePreview(cameraHandle(cam), IYmsEngine::createStreamAVRender(first.ptr(), YMS_RENDER_STRETCH_FILL),
                                 &ev, nullptr, false, 0);
  p->startPreview();
  drainWorkThread();
  feed.frames(2);
  EXPECT_GT(first.presents(), 0u);

  p->changeVideoRender(IYmsEngine::createStreamAVRender(
      [&](const uint8_t**, int*, std::string, int, int, int*, std::string) { ++callbackFrames; }));
  drainWorkThread();
  const uint64_t firstAfter = first.presents();
  feed.frames(3);
  EXPECT_EQ(callbackFrames.load(), 3) << "the callback gets the frames";
  EXPECT_EQ(first.presents(), firstAfter) << "the window no longer does";

  p->changeVideoRender(IYmsEngine::createStreamAVRender(second.ptr(), YMS_RENDER_STRETCH_FILL));
  drainWorkThread();
  feed.frames(3);
  EXPECT_EQ(callbackFrames.load(), 3) << "the callback gets no more";
  EXPECT_GT(second.presents(), 0u);
  EXPECT_EQ(second.luma() > 0, true);
  delete p;
}

TEST(PreviewPicture, FolderChecksAndCapture) {
  EngineTestClock clock;
  setD3dVersion("");
  ytesting::TempDir dir("preview-pic");
  const std::string root = dir.path();
  std::ofstream(root + "/afile") << "x";
  std::filesystem::create_directories(root + "/probe");
  std::ofstream(root + "/probe/yms_test.tmp") << "left behind";

  struct Case {
    std::string path;
    bool ok;
    int code;
    std::string message;
  } cases[] = {
      {"", false, -9983, "Empty file path provided"},
      {"bare.png", true, 0, ""},
      {root + "/new/deeper\\pic.png", true, 0, ""},
      {root + "/afile/pic.png", false, -9983, "Path exists but is not a directory: " + root + "/afile"},
      {root + "/probe/pic.png", false, -9983, "No write permission for directory: " + root + "/probe, error: 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int code = 0;
    std::string message;
    EXPECT_EQ(YmsEnginePreview::checkPictureFolder(c.path, &code, &message), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
  }
  EXPECT_TRUE(std::filesystem::is_directory(root + "/new/deeper"));
  EXPECT_TRUE(std::filesystem::exists(root + "/probe/yms_test.tmp")) << "the leftover file stays";

  // No sink in use yet, then a real capture from the window sink.
  Window win;
  auto cam = std::make_shared<HandCamera>();
  Events ev;
  auto* p = new YmsEnginePreview(cameraHandle(cam), IYmsEngine::createStreamAVRender(win.ptr(), YMS_RENDER_STRETCH_FILL),
                                 &ev, nullptr, false, 0);
  std::vector<std::pair<int, std::string>> calls;
  auto cb = [&](int c, std::string m) { calls.emplace_back(c, m); };
  EXPECT_FALSE(p->capturePicture(root + "/a.png", 0, 0, false, cb));
  EXPECT_TRUE(p->capturePicture(root + "/b.png", 0, 0, false, nullptr) == false);
  p->startPreview();
  drainWorkThread();
  Feeder{clock, *cam}.frames(2);
  EXPECT_TRUE(p->capturePicture(root + "/shots/c.jpg", 40, 30, false, cb));
  EXPECT_TRUE(std::filesystem::file_size(root + "/shots/c.jpg") > 0);
  EXPECT_EQ(calls, (std::vector<std::pair<int, std::string>>{{-9986, "stream is not preview"}, {0, "success"}}));
  delete p;
}

TEST(RenderHandle, ReportsCollectedRatesOnceAMinute) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeNanos(1000000 * rtc::kNumNanosecsPerMillisec);
  auto handle = IYmsEngine::createStreamAVRender(ExtVideoRenderCallback());
  auto reports = std::make_shared<Reports>();
  handle->onRenderFps(10.5f);  // only records
  handle->setActionReport(reports);
  clock.AdvanceTimeMillis(30000);
  handle->onRenderFps(20.f);
  clock.AdvanceTimeMillis(29999);
  handle->onRenderFps(30.f);
  EXPECT_TRUE(reports->items.empty()) << "59999 ms is not a minute";
  clock.AdvanceTimeMillis(1);
  handle->onRenderFps(40.f);
  ASSERT_EQ(reports->items.size(), 1u);
  auto* item = dynamic_cast<PreviewFpsItem*>(reports->items[0].get());
  ASSERT_NE(item, nullptr);
  std::vector<double> rates;
  for (auto& v : item->previewFps) rates.push_back(v.toDouble());
  EXPECT_EQ(rates, (std::vector<double>{10.5, 20, 30, 40}));
  clock.AdvanceTimeMillis(59999);
  handle->onRenderFps(50.f);
  EXPECT_EQ(reports->items.size(), 1u) << "the next minute counts from the report";
}

}  // namespace

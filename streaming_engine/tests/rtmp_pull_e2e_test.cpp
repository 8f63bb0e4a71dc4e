// An RTMP pull through the engine API against nginx-rtmp with an ffmpeg
// publisher: connection, first picture, size, pictures at the caller's
// consumer, the lost publisher, and a release that ends the chain.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_pull_e2e.h"
#include "platform_os/offscreen_window.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_impl.h"
#include "ytesting/fake_elements.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tone.h"

namespace yms {
namespace {

using namespace std::chrono_literals;

using Running = EngineEvents;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new sctest::TempHomeEnvironment("yms_rtmp_e2e"));

std::vector<std::string> publisherArgs(const std::string& url) { return ytesting::testStreamPublisherArgs(url, 40); }

// The engine with a caller's sink, against the service double.
class RtmpPullThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    ASSERT_EQ(initSdk(), 0);
    engine_ = static_cast<YmsEngineImpl*>(createYmsEngine(&events_));
    IYmsEngineConfig cfg = e2etest::engineConfig(logDir_.path(), service_.baseUrl());
    engine_->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events_.waitFor("success", 5s));
  }
  void TearDown() override {
    if (stream_) release();
    destroyYmsEngine(engine_);
    EXPECT_EQ(releaseSdk(), 0);
    streaming_.reset();
    service_.stop();
  }
  // nginx-rtmp with ffmpeg publishing the test stream "s1" to it.
  void publishToNginx(ytesting::NginxRtmp& nginx, ytesting::ChildProcess& publisher) {
    nginx.start();
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs(nginx.rtmpUrl("s1")));
    ASSERT_TRUE(nginx.waitForPublisher("s1", 10s)) << publisher.describe();
  }
  // The engine pulling "s1" straight from nginx, up to its first picture.
  void pullFirstPictureFrom(ytesting::NginxRtmp& nginx) {
    PlayStreamOptions o;
    o.protocol = "rtmp";
    o.cdn_url = nginx.rtmpUrl("s1");
    ASSERT_TRUE(pull(o));
    ASSERT_TRUE(events_.waitFor("firstFrame", 8s)) << ::testing::PrintToString(events_.events());
  }
  IYmsEngineInputStream* pull(const PlayStreamOptions& o) {
    stream_ = engine_->pullStream("s1", o);
    EXPECT_NE(stream_, nullptr);
    if (!stream_) return nullptr;
    stream_->addVideoConsumer(&pictures_);
    stream_->start();
    return stream_;
  }
  // Connected within 5 s, the first picture, its size, then 80 pictures in 5 s.
  void expectPlaying() {
    ASSERT_TRUE(events_.waitFor("connected", 5s)) << ::testing::PrintToString(events_.events());
    ASSERT_TRUE(events_.waitFor("firstFrame", 8s)) << ::testing::PrintToString(events_.events());
    ASSERT_TRUE(events_.waitFor("size:640x360", 2s)) << ::testing::PrintToString(events_.events());
    const size_t first = pictures_.count();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(pictures_.waitFor(first + 80, 5000)) << pictures_.count() - first;
    EXPECT_LE(std::chrono::steady_clock::now() - t0, 5s);
    auto frames = pictures_.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()->width, 640);
    EXPECT_EQ(frames.back()->height, 360);
    EXPECT_EQ(frames.back()->sub_type, yms_core::MEDIA_SUB_TYPE_I420);
  }
  // Release: the stream and its chain are gone, nothing arrives afterwards.
  void release() {
    stream_->removeVideoConsumer(&pictures_);
    std::promise<int> released;
    engine_->releasePullStream(stream_, [&](int code) { released.set_value(code); });
    EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    stream_ = nullptr;
    sctest::flushWorkThread();
  }

  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  ytesting::TempDir logDir_{"ymsrtmppull"};
  Running events_;
  YmsEngineImpl* engine_ = nullptr;
  IYmsEngineInputStream* stream_ = nullptr;
  ytesting::FakeVideoConsumer pictures_;
};

// What the speaker played, through a loopback capture.
struct Heard : yms_core::AudioConsumer {
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override {
    const auto* s = reinterpret_cast<const int16_t*>(f->data());
    std::lock_guard<std::mutex> l(mu);
    // First channel only.
    for (size_t i = 0; i + 1 < f->size / 2; i += static_cast<size_t>(std::max(1, f->channels))) pcm.push_back(s[i]);
    rate = f->sample_rate;
  }
  std::vector<int16_t> take() {
    std::lock_guard<std::mutex> l(mu);
    return pcm;
  }
  std::mutex mu;
  std::vector<int16_t> pcm;
  int rate = 48000;
};

TEST_F(RtmpPullThroughEngine, CallersRtmpUrlPlaysReportsTheLostPublisherAndReleasesCleanly) {
  sctest::LogCapture log;
  // The process speaker (synthetic here) and a loopback that hears its mix.
  Heard heard;
  auto loopback = std::make_unique<SpeakerLoopback>(&heard);
  ASSERT_TRUE(loopback->started());

  ytesting::NginxRtmp nginx;
  ytesting::ChildProcess publisher;
  ASSERT_NO_FATAL_FAILURE(publishToNginx(nginx, publisher));

  PlayStreamOptions o;
  o.protocol = "rtmp";
  o.cdn_url = nginx.rtmpUrl("s1") + "?token=SECRETTOKEN";
  ASSERT_TRUE(pull(o));
  expectPlaying();

  // The sound reached the speaker: 4 s of it, with its energy at 440 Hz.
  EXPECT_TRUE(sctest::waitUntil([&] { return heard.take().size() >= 4u * 48000; }, 6000)) << heard.take().size();
  {
    auto pcm = heard.take();
    ASSERT_GT(pcm.size(), 48000u);
    const size_t n = 48000;  // the last second heard
    const int16_t* tail = pcm.data() + pcm.size() - n;
    EXPECT_GT(ytesting::tonePower(tail, n, 440, heard.rate), 50 * ytesting::tonePower(tail, n, 1000, heard.rate));
  }

  // The publisher goes away: nginx keeps the player's connection open, so
  // the source reports the stream lost after its read timeout (10 s).
  publisher.stop();
  EXPECT_TRUE(events_.waitFor("disconnect", 14s)) << ::testing::PrintToString(events_.events());

  release();
  const size_t after = pictures_.count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pictures_.count(), after);
  loopback.reset();
  EXPECT_EQ(log.count("SECRETTOKEN"), 0u) << "URLs are logged without their query";
  EXPECT_GT(log.count("url[rtmp://127.0.0.1:"), 0u);
}

// The local preview of a pulled stream draws the stream's pictures into a window.
TEST_F(RtmpPullThroughEngine, PreviewOfThePulledStreamDrawsItsPictures) {
  ytesting::NginxRtmp nginx;
  ytesting::ChildProcess publisher;
  ASSERT_NO_FATAL_FAILURE(publishToNginx(nginx, publisher));
  ASSERT_NO_FATAL_FAILURE(pullFirstPictureFrom(nginx));

  const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 180);
  auto source = IYmsEngine::createStreamAVSource(stream_);
  auto render = IYmsEngine::createStreamAVRender(platform_os::windowHandleToPointer(window), YMS_RENDER_STRETCH_FILL);
  IYmsEnginePreview* preview = engine_->createPreview(source, render, false, 0);
  ASSERT_NE(preview, nullptr);
  preview->startPreview();
  EXPECT_TRUE(sctest::waitUntil([&] { return platform_os::offscreenWindowPresentCount(window) >= 20; }, 5000))
      << platform_os::offscreenWindowPresentCount(window);
  // ffmpeg's test picture is colourful: many distinct colours, not a black window.
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(platform_os::readOffscreenWindowPixels(window, &px, &w, &h));
  std::sort(px.begin(), px.end());
  EXPECT_GT(std::unique(px.begin(), px.end()) - px.begin(), 200);
  std::promise<int> stopped;
  engine_->stopPreview(preview, [&](int code) { stopped.set_value(code); });
  EXPECT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
  const uint64_t after = platform_os::offscreenWindowPresentCount(window);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(platform_os::offscreenWindowPresentCount(window), after) << "nothing is drawn after the preview went";
  platform_os::destroyOffscreenWindow(window);
  publisher.stop();
}

// Previews of a pulled stream may outlive the stream: a page releases the
// stream before the previews drawing it (one stopped first, one still
// running). The previews let go of the deleted stream without touching it.
TEST_F(RtmpPullThroughEngine, PreviewsOfAPulledStreamOutliveItsRelease) {
  ytesting::NginxRtmp nginx;
  ytesting::ChildProcess publisher;
  ASSERT_NO_FATAL_FAILURE(publishToNginx(nginx, publisher));
  ASSERT_NO_FATAL_FAILURE(pullFirstPictureFrom(nginx));

  const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 180);
  auto source = IYmsEngine::createStreamAVSource(stream_);
  IYmsEnginePreview* stopped = engine_->createPreview(
      source, IYmsEngine::createStreamAVRender(platform_os::windowHandleToPointer(window), YMS_RENDER_STRETCH_FILL),
      false, 0);
  IYmsEnginePreview* running = engine_->createPreview(
      source, IYmsEngine::createStreamAVRender(platform_os::windowHandleToPointer(window), YMS_RENDER_STRETCH_FILL),
      false, 0);
  ASSERT_NE(stopped, nullptr);
  ASSERT_NE(running, nullptr);
  stopped->startPreview();
  running->startPreview();
  EXPECT_TRUE(sctest::waitUntil([&] { return platform_os::offscreenWindowPresentCount(window) >= 10; }, 5000));
  stopped->stopPreview();
  sctest::flushWorkThread();
  release();

  // A preview of the released stream cannot start again.
  stopped->startPreview();
  sctest::flushWorkThread();
  for (IYmsEnginePreview* preview : {stopped, running}) {
    std::promise<int> gone;
    engine_->stopPreview(preview, [&](int code) { gone.set_value(code); });
    EXPECT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
  }
  platform_os::destroyOffscreenWindow(window);
  publisher.stop();
}

// With monitoring on, the pulled pictures' timing records (from the source,
// the decoder and the render sink) reach the caller as frame-detail events.
TEST_F(RtmpPullThroughEngine, MonitoringHandsOnThePicturesTimingRecords) {
  ytesting::NginxRtmp nginx;
  ytesting::ChildProcess publisher;
  ASSERT_NO_FATAL_FAILURE(publishToNginx(nginx, publisher));
  ASSERT_NO_FATAL_FAILURE(pullFirstPictureFrom(nginx));
  stream_->setMonitoringSwitch(true, 1);
  ASSERT_TRUE(events_.waitFor("frameDetail", 5s)) << ::testing::PrintToString(events_.events());
  const std::string detail = events_.frameDetails().front();
  for (const char* stage : {"structureFrameTime", "startDecodeTime", "endDecodeTime"})
    EXPECT_NE(detail.find(std::string("\"") + stage + "\":"), std::string::npos) << stage << " in " << detail;
  publisher.stop();
}

TEST_F(RtmpPullThroughEngine, ScheduleReplyNamesAnRtmpNode) {
  ytesting::NginxRtmp nginx;
  ytesting::ChildProcess publisher;
  ASSERT_NO_FATAL_FAILURE(publishToNginx(nginx, publisher));
  streaming_->setScheduleReply(
      "edges", "{\"errNo\":0,\"data\":{\"schedType\":{\"schedMode\":\"rtmp\"},\"schedInfo\":{\"rtmpInfo\":{"
               "\"pathInfo\":[{\"desc\":\"nginx\",\"minBuffer\":300,\"maxBuffer\":1000,\"rtmpUrl\":\"" +
                   nginx.rtmpUrl("s1") + "\"}]}},\"commonInfo\":{}}}");
  ASSERT_TRUE(pull(PlayStreamOptions()));
  expectPlaying();

  // A picture from the middle of what was shown is one of ffmpeg's own
  // pictures of the same stream (nginx's recording of it), byte for byte.
  auto shown = pictures_.frames();
  ASSERT_GT(shown.size(), 20u);
  auto picture = shown[shown.size() / 2];
  release();
  publisher.stop();  // nginx closes the recording
  ytesting::TempDir dir{"ymsrtmpcmp"};
  const std::string raw = dir.file("decoded.yuv");
  std::string out;
  ASSERT_EQ(ytesting::runFfmpeg({"-loglevel", "error", "-i", nginx.recordingOf("s1"), "-an", "-f", "rawvideo",
                                 "-pix_fmt", "yuv420p", raw},
                                &out),
            0)
      << out;
  const size_t frameSize = 640 * 360 * 3 / 2;
  ASSERT_EQ(picture->size, frameSize);
  ASSERT_TRUE(picture->strides[0] == 0 || picture->strides[0] == 640);
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> decoded(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(decoded.data()), static_cast<std::streamsize>(decoded.size()));
  ASSERT_GE(decoded.size(), frameSize);
  bool found = false;
  for (size_t at = 0; !found && at + frameSize <= decoded.size(); at += frameSize)
    found = std::memcmp(decoded.data() + at, picture->data(), frameSize) == 0;
  EXPECT_TRUE(found) << "among " << decoded.size() / frameSize << " pictures ffmpeg decoded";
}

TEST_F(RtmpPullThroughEngine, HttpFlvFromAListeningFfmpeg) {
  const uint16_t port = ytesting::freeTcpPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.flv";
  ytesting::ChildProcess server;
  auto args = publisherArgs(url);
  args.insert(args.end() - 1, {"-listen", "1"});
  server.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), args);
  // The server takes one client and is not probed: until it listens, the
  // engine's own retry (a refused connection fails at once) tries again.
  PlayStreamOptions o;
  o.protocol = "httpflv";
  o.cdn_url = url;
  ASSERT_TRUE(pull(o));
  expectPlaying();
  release();
  server.stop();
}

TEST_F(RtmpPullThroughEngine, HevcFileTheCallerGavePlaysThroughTheHevcSource) {
  ytesting::TempDir dir{"ymshevc"};
  const std::string ts = dir.file("hevc.ts");
  ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=20", "-f", "lavfi", "-i",
                                 "sine=f=440:r=48000", "-t", "6", "-c:v", "libx265", "-x265-params", "log-level=error",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", ts}),
            0);
  PlayStreamOptions o;
  o.protocol = "rtmp";
  o.use_hevc = true;
  o.cdn_url = ts;
  ASSERT_TRUE(pull(o));
  ASSERT_TRUE(events_.waitFor("connected", 5s)) << ::testing::PrintToString(events_.events());
  ASSERT_TRUE(events_.waitFor("firstFrame", 8s)) << ::testing::PrintToString(events_.events());
  ASSERT_TRUE(events_.waitFor("size:640x360", 2s)) << ::testing::PrintToString(events_.events());
  EXPECT_TRUE(pictures_.waitFor(40, 5000)) << pictures_.count();
}

TEST_F(RtmpPullThroughEngine, FailingHardwareDecoderFallsBackToSoftwareAndPlaysOn) {
  ytesting::NginxRtmp nginx;
  ytesting::ChildProcess publisher;
  ASSERT_NO_FATAL_FAILURE(publishToNginx(nginx, publisher));
  // Both decoder verdicts allow hardware decoding; the hardware decoder fails
  // at once where the machine has no render node, else after 15 pictures.
  yms_core::YmsCoreSetIniConfig("hw", "h264", "1");
  yms_core::YmsCoreSetIniConfig("hw", "h265", "1");
  yms_core::setHardwareDecoderFaultForTests(15);
  sctest::LogCapture log;
  struct Reset {
    ~Reset() {
      yms_core::setHardwareDecoderFaultForTests(0);
      yms_core::YmsCoreSetIniConfig("hw", "h264", "");
      yms_core::YmsCoreSetIniConfig("hw", "h265", "");
    }
  } reset;
  PlayStreamOptions o;
  o.protocol = "rtmp";
  o.hw_decode = true;
  o.cdn_url = nginx.rtmpUrl("s1");
  ASSERT_TRUE(pull(o));
  ASSERT_TRUE(events_.waitFor("firstFrame", 10s)) << ::testing::PrintToString(events_.events());
  // Well past the hardware decoder's 15 pictures at most, on the software decoder,
  // without the caller hearing of a lost stream.
  EXPECT_TRUE(pictures_.waitFor(60, 10000)) << pictures_.count();
  const auto seen = events_.events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "disconnect"), 0);
  EXPECT_EQ(log.count("RtmpPullStream::build hw decoder"), 1u) << log.lines().size();
  EXPECT_EQ(log.count("hw_video_decoder failed ,change to sw_video_deocoder"), 1u);
  EXPECT_EQ(log.count("restart with the fallback decoder"), 1u);
}

TEST_F(RtmpPullThroughEngine, PullWhileTheServerIsDownFailsOnceAtItsDeadline) {
  PlayStreamOptions o;
  o.protocol = "rtmp";
  o.cdn_url = "rtmp://127.0.0.1:" + std::to_string(ytesting::freeTcpPort()) + "/live/s1";
  o.start_timeout = 2500;
  ASSERT_TRUE(pull(o));
  ASSERT_TRUE(events_.waitFor("failed:-9994", 8s)) << ::testing::PrintToString(events_.events());
  std::this_thread::sleep_for(1500ms);
  auto all = events_.events();
  EXPECT_EQ(std::count(all.begin(), all.end(), "failed:-9994"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "connected"), 0);
}

}  // namespace
}  // namespace yms

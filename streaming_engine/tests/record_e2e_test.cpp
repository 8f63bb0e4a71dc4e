// Local recordings through the engine API of the synthetic camera and
// microphone and of our RTMP push to a real nginx-rtmp, checked with ffprobe
// and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "iyms_thread.h"
#include "service_client_support.h"
#include "yms_engine_impl.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using namespace std::chrono_literals;

struct Events : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { ok.hit(); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string&) override {}
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) override { connected.hit(); }
  sctest::Waiter ok, connected;
};

double field(const std::string& probe, const std::string& key) {
  auto at = probe.rfind("\n" + key + "=");
  return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + key.size() + 2);
}

std::string packetsText(const std::string& path) {
  std::string out;
  for (const char* sel : {"v:0", "a:0"}) {
    auto p = ytesting::probePackets(path, sel);
    out += std::string(sel) + ": " + std::to_string(p.size()) + " packets";
    if (!p.empty()) out += " from " + std::to_string(p.front().pts) + " to " + std::to_string(p.back().pts);
    out += "\n";
  }
  return out;
}

class RecordE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    service.start();
    ASSERT_EQ(initSdk(), 0);
    engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
    IYmsEngineConfig cfg;
    cfg.log_path = dir.subdir("logs");
    cfg.uid = 9;
    cfg.role_tag = "host";
    cfg.api_server = service.baseUrl();
    cfg.mcp_server = service.baseUrl();
    engine->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events.ok.waitFor(1));
    IYmsAVSourceManager* manager = avSourceManagerInstance();
    sctest::Waiter inited;
    manager->init([&](int, std::string) { inited.hit(); }, [](int, std::string) {});
    inited.waitFor(1);
    camera = manager->getCameraSource("");
    mic = manager->getMicSource("synthetic-mic-tone", false);
    ASSERT_TRUE(camera && mic);
    camera->setup(R"({"ICamSource":{"width":640,"height":480,"fps":20}})");
    camera->start(nullptr);
    mic->start(nullptr);
  }

  void TearDown() override {
    if (camera) camera->stop(nullptr);
    if (mic) mic->stop(nullptr);
    camera.reset();
    mic.reset();
    sctest::Waiter done;
    avSourceManagerInstance()->release([&](int, std::string) { done.hit(); });
    done.waitFor(1);
    if (engine) destroyYmsEngine(engine);
    releaseSdk();
    service.stop();
  }

  void release(IYmsEngineRecordStream* r) {
    sctest::Waiter released;
    engine->releaseRecordStream(r, [&](int) { released.hit(); });
    released.waitFor(1);
  }

  // Records for `ms`, then stops and releases; the file's path.
  std::string record(const std::string& name, RecordStreamOptions o, std::chrono::milliseconds ms) {
    const std::string path = dir.file(name);
    if (!o.av_source) o.av_source = IYmsEngine::createStreamAVSource(camera, mic);
    IYmsEngineRecordStream* r = engine->recordStream(path, o);
    EXPECT_NE(r, nullptr);
    if (!r) return path;
    EXPECT_TRUE(r->start());
    EXPECT_EQ(r->getRecordPath(), path);
    std::this_thread::sleep_for(ms);
    EXPECT_GT(r->getCurrentTimeStamp(), 0);
    r->stop();
    release(r);
    return path;
  }

  // What ffmpeg reports decoding the file. A push's pictures keep the push's
  // own, slightly uneven time stamps; ffmpeg's constant-rate output to its null
  // muxer may then put two on one tick, which it reports although every
  // picture decodes: those lines are left out when `evenSteps` is false.
  static std::string decodeErrors(const std::string& path, bool evenSteps) {
    std::string all = ytesting::decodeErrors(path), kept;
    std::stringstream lines(all);
    std::string line;
    while (std::getline(lines, line))
      if (evenSteps || line.find("non monotonically increasing dts to muxer") == std::string::npos) kept += line + "\n";
    return kept;
  }

  static void checkFile(const std::string& path, const char* audio, double seconds, int width = 320,
                        bool evenSteps = true) {
    SCOPED_TRACE(path);
    const std::string probe = ytesting::ffprobe(path);
    EXPECT_EQ(ytesting::probeStream(path, "v:0").codec, "h264");
    EXPECT_EQ(field(probe, "width"), width);
    auto a = ytesting::probeStream(path, "a:0");
    EXPECT_EQ(a.codec, audio);
    if (seconds > 0) EXPECT_NEAR(field(probe, "duration"), seconds, seconds * 0.1 + 0.1) << probe << packetsText(path);
    else EXPECT_GT(field(probe, "duration"), 1.0);
    EXPECT_EQ(decodeErrors(path, evenSteps), "");
  }

  ytesting::ServiceDouble service;
  ytesting::TempDir dir{"recorde2e"};
  Events events;
  YmsEngineImpl* engine = nullptr;
  std::shared_ptr<IYmsVideoSource> camera;
  std::shared_ptr<IYmsAudioSource> mic;
};

TEST_F(RecordE2E, CameraAndMicrophoneIntoEachContainer) {
  RecordStreamOptions opus;
  checkFile(record("pair.mp4", opus, 2s), "opus", 2.0);
  checkFile(record("pair.mkv", opus, 2s), "opus", 2.0);
  RecordStreamOptions aac;
  aac.need_audio_encode = true;
  checkFile(record("pair-aac.mp4", aac, 2s), "aac", 2.0);
  EXPECT_EQ(ytesting::probeStream(dir.file("pair.mp4"), "a:0").sampleRate, 48000);
  EXPECT_EQ(ytesting::probeStream(dir.file("pair.mp4"), "a:0").channels, 1);

  // Opus cannot go into FLV: refused at start, with no file.
  RecordStreamOptions o;
  o.av_source = IYmsEngine::createStreamAVSource(camera, mic);
  IYmsEngineRecordStream* r = engine->recordStream(dir.file("pair.flv"), o);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->start());
  release(r);
}

TEST_F(RecordE2E, PauseLeavesContinuousTimeStamps) {
  const std::string path = dir.file("pause.mkv");
  RecordStreamOptions o;
  o.av_source = IYmsEngine::createStreamAVSource(camera, mic);
  IYmsEngineRecordStream* r = engine->recordStream(path, o);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->start());
  std::this_thread::sleep_for(1500ms);
  r->pause();
  std::this_thread::sleep_for(2s);
  r->resume();
  std::this_thread::sleep_for(1500ms);
  r->stop();
  release(r);
  checkFile(path, "opus", 3.0);
  auto packets = ytesting::probePackets(path, "v:0");
  ASSERT_GT(packets.size(), 20u);
  double worst = 0;
  for (size_t i = 1; i < packets.size(); ++i) worst = std::max(worst, packets[i].pts - packets[i - 1].pts);
  EXPECT_LT(worst, 0.5);  // the two seconds of the pause are not in the file
}

TEST_F(RecordE2E, ReleasedRightAfterStopInALoop) {
  // Sanitizer run: the sources never deliver into a freed consumer.
  for (int i = 0; i < 8; ++i) {
    RecordStreamOptions o;
    o.av_source = IYmsEngine::createStreamAVSource(camera, mic);
    IYmsEngineRecordStream* r = engine->recordStream(dir.file("loop" + std::to_string(i) + ".mkv"), o);
    ASSERT_NE(r, nullptr);
    r->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * (i % 3)));
    r->stop();
    release(r);
  }
}

TEST_F(RecordE2E, RecordingOfOurRtmpPush) {
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::StreamingServiceDouble streaming(service);
  streaming.setScheduleReply(
      "origins", R"({"errNo":0,"data":{"schedType":{"schedMode":"rtmp"},"schedInfo":{"rtmpInfo":{"pathInfo":[{"lv":1,)"
                 R"("rtmpUrl":")" + nginx.rtmpUrl("p1") + R"("}]}},"commonInfo":{}}})");
  PushStreamOptions po;
  po.protocol = "rtmp";
  po.av_source = IYmsEngine::createStreamAVSource(camera, mic);
  IYmsEngineOutputStream* push = engine->pushStream("p1", po);
  ASSERT_NE(push, nullptr);
  push->start();
  ASSERT_TRUE(events.connected.waitFor(1));
  RecordStreamOptions o;
  o.audio_encoder = "aac";
  o.av_source = IYmsEngine::createStreamAVSource(push);
  // The file begins at the push's next key frame (one every 80 pictures).
  const std::string path = record("push.mp4", o, 6s);
  sctest::Waiter released;
  engine->releasePushStream(push, [&](int) { released.hit(); });
  released.waitFor(1);
  checkFile(path, "aac", -1, 640, false);  // the push's own size and encoded frames
}

}  // namespace
}  // namespace yms

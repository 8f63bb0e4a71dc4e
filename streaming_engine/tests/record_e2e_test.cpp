// Local recordings through the engine API of the synthetic camera and
// microphone, of an RTMP stream pulled from a real nginx-rtmp and of our RTMP
// push to it, checked with ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "iyms_thread.h"
#include "service_client_support.h"
#include "yms_engine_impl.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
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

// One nginx-rtmp for the whole program, started by the first test that asks.
class NginxEnvironment : public ::testing::Environment {
 public:
  static ytesting::NginxRtmp& nginx() {
    if (!instance().server) {
      instance().server = std::make_unique<ytesting::NginxRtmp>();
      instance().server->start();
    }
    return *instance().server;
  }
  void TearDown() override { server.reset(); }

 private:
  static NginxEnvironment& instance() {
    static auto* env = static_cast<NginxEnvironment*>(::testing::AddGlobalTestEnvironment(new NginxEnvironment));
    return *env;
  }
  std::unique_ptr<ytesting::NginxRtmp> server;
};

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

  // ffprobe's view of the file (h264 at `width`, `audio`, the duration: within
  // 10 % of `seconds`, or over a second when `seconds` is 0), and ffmpeg
  // decodes it without a complaint.
  static ytesting::ProbedFile checkFile(const std::string& path, const char* audio, double seconds, int width = 320) {
    SCOPED_TRACE(path);
    const auto probe = ytesting::probeFile(path);
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.width, width);
    EXPECT_EQ(probe.audio.codec, audio);
    if (seconds > 0) EXPECT_NEAR(probe.duration, seconds, seconds * 0.1 + 0.1) << probe.text << packetsText(path);
    else EXPECT_GT(probe.duration, 1.0) << probe.text;
    EXPECT_EQ(ytesting::decodeErrors(path), "");
    return probe;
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
  const auto mp4 = checkFile(record("pair.mp4", opus, 1500ms), "opus", 1.5);
  EXPECT_EQ(mp4.audio.sampleRate, 48000);
  EXPECT_EQ(mp4.audio.channels, 1);
  checkFile(record("pair.mkv", opus, 1500ms), "opus", 1.5);
  RecordStreamOptions aac;
  aac.need_audio_encode = true;
  checkFile(record("pair-aac.mp4", aac, 1500ms), "aac", 1.5);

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
  std::this_thread::sleep_for(1s);
  r->pause();
  std::this_thread::sleep_for(2s);
  r->resume();
  std::this_thread::sleep_for(1s);
  r->stop();
  release(r);
  checkFile(path, "opus", 2.0);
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

TEST_F(RecordE2E, RecordingOfAPulledRtmpStreamKeepsItsOwnFrames) {
  ytesting::NginxRtmp& nginx = NginxEnvironment::nginx();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                  {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                   "testsrc2=size=640x360:rate=20", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-c:v", "libx264",
                   "-preset", "ultrafast", "-bf", "0", "-g", "10", "-c:a", "aac", "-f", "flv", nginx.rtmpUrl("r1")});
  ASSERT_TRUE(nginx.waitForPublisher("r1", 10s)) << publisher.describe();
  ytesting::StreamingServiceDouble streaming(service);
  PlayStreamOptions po;
  po.protocol = "rtmp";
  po.cdn_url = nginx.rtmpUrl("r1");
  IYmsEngineInputStream* pull = engine->pullStream("r1", po);
  ASSERT_NE(pull, nullptr);
  pull->start();
  // Two recordings of the one stream at once, each holding the stream's own
  // encoded frames (not the set 320x240 of a new encoding).
  struct File {
    const char* name;
    IYmsEngineRecordStream* stream;
  } files[] = {{"pulled.flv", nullptr}, {"pulled.mp4", nullptr}};
  for (File& f : files) {
    RecordStreamOptions o;
    o.audio_encoder = "aac";
    o.av_source = IYmsEngine::createStreamAVSource(pull);
    f.stream = engine->recordStream(dir.file(f.name), o);
    ASSERT_NE(f.stream, nullptr);
    EXPECT_TRUE(f.stream->start());
  }
  EXPECT_TRUE(sctest::waitUntil([&] { return files[1].stream->getCurrentTimeStamp() >= 1500; }, 10000))
      << files[1].stream->getCurrentTimeStamp();
  for (File& f : files) {
    f.stream->stop();
    release(f.stream);
  }
  sctest::Waiter released;
  engine->releasePullStream(pull, [&](int) { released.hit(); });
  released.waitFor(1);
  for (File& f : files) checkFile(dir.file(f.name), "aac", 0, 640);
}

TEST_F(RecordE2E, RecordingOfOurRtmpPush) {
  ytesting::NginxRtmp& nginx = NginxEnvironment::nginx();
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
  // The file begins at the push's next key frame (one every 80 pictures).
  RecordStreamOptions o;
  o.audio_encoder = "aac";
  o.av_source = IYmsEngine::createStreamAVSource(push);
  const std::string path = dir.file("push.mp4");
  IYmsEngineRecordStream* r = engine->recordStream(path, o);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->start());
  EXPECT_TRUE(sctest::waitUntil([&] { return r->getCurrentTimeStamp() >= 1500; }, 10000)) << r->getCurrentTimeStamp();
  r->stop();
  release(r);
  sctest::Waiter released;
  engine->releasePushStream(push, [&](int) { released.hit(); });
  released.waitFor(1);
  checkFile(path, "aac", 0, 640);  // the push's own size and encoded frames
}

}  // namespace
}  // namespace yms

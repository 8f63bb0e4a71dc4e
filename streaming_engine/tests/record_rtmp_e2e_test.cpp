// Local recordings through the engine API of an RTMP stream pulled from a
// real nginx-rtmp and of our RTMP push to it, checked with ffprobe and decoded
// by ffmpeg.
#include "record_e2e.h"
#include "ytesting/process.h"
#include "ytesting/streaming_service_double.h"

namespace yms {
namespace {

using namespace recordtest;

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

TEST_F(RecordE2E, RecordingOfAPulledRtmpStreamKeepsItsOwnFrames) {
  ytesting::NginxRtmp& nginx = NginxEnvironment::nginx();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), ytesting::testStreamPublisherArgs(nginx.rtmpUrl("r1"), 10));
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
  for (File& f : files) checkFile(dir.file(f.name), "aac", Span{}, 640);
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
  checkFile(path, "aac", Span{}, 640);  // the push's own size and encoded frames
}

}  // namespace
}  // namespace yms

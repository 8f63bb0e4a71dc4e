// Local recordings of the synthetic camera and microphone through the engine
// API, checked with ffprobe and decoded by ffmpeg.
#include "record_e2e.h"

namespace yms {
namespace {

using namespace recordtest;

TEST_F(RecordE2E, CameraAndMicrophoneIntoEachContainer) {
  RecordStreamOptions opus;
  const Recording mp4 = record("pair.mp4", opus, 1500ms);
  const auto probe = checkFile(mp4.path, "opus", mp4.span);
  EXPECT_EQ(probe.audio.sampleRate, 48000);
  EXPECT_EQ(probe.audio.channels, 1);
  const Recording mkv = record("pair.mkv", opus, 1500ms);
  checkFile(mkv.path, "opus", mkv.span);
  RecordStreamOptions aac;
  aac.need_audio_encode = true;
  const Recording withAac = record("pair-aac.mp4", aac, 1500ms);
  checkFile(withAac.path, "aac", withAac.span);
  // Pictures encoded here (at the camera's size) through libavcodec's H.264
  // encoder instead of x264's own.
  RecordStreamOptions ff;
  ff.need_video_encode = true;
  ff.use_ffmpeg_encoder = true;
  ff.need_audio_encode = true;
  const Recording withFf = record("pair-ff.mp4", ff, 1500ms);
  checkFile(withFf.path, "aac", withFf.span, 640);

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
  const auto t0 = Clock::now();
  ASSERT_TRUE(r->start());
  const auto t1 = Clock::now();
  std::this_thread::sleep_for(1s);
  const auto p0 = Clock::now();
  r->pause();
  const auto p1 = Clock::now();
  std::this_thread::sleep_for(2s);
  const auto q0 = Clock::now();
  r->resume();
  const auto q1 = Clock::now();
  std::this_thread::sleep_for(1s);
  const auto s0 = Clock::now();
  r->stop();
  const auto s1 = Clock::now();
  release(r);
  // The time recorded, without the pause.
  checkFile(path, "opus", Span{seconds(p0 - t1) + seconds(s0 - q1), seconds(p1 - t0) + seconds(s1 - q0)});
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

}  // namespace
}  // namespace yms

// The file sink recording a stream pulled from a real nginx-rtmp with the
// stream's own encoded frames, read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "file_sink_support.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_record_elements.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;
using namespace filesinktest;

namespace {

// A record chain as the engine builds it without encoders: two record sources into the file sink.
struct RecordChain {
  ErrorLog log;
  std::shared_ptr<IMediaChain> chain = createMediaChain(&log);
  std::shared_ptr<IMediaObj> video = createMediaSrc(kWebrtcVideoSrc);
  std::shared_ptr<IMediaObj> audio = createMediaSrc(kWebrtcAudioSrc);
  std::shared_ptr<IMediaObj> sink = createMediaSink(kFFMpegMediaSink);
  bool open(const std::string& path) {
    std::string setup = sinkSetup(path, "aac");
    setup.insert(1, R"("AudioSrc":{"isRecord":true,"needEncode":false},"VideoSrc":{"isRecord":true,"needEncode":false},)");
    return chain->addMediaObject(audio) && chain->addMediaObject(video) && chain->addMediaObject(sink) &&
           chain->setup(setup) && chain->connectMediaObject(audio, sink) && chain->connectMediaObject(video, sink) &&
           chain->start();
  }
  ~RecordChain() { chain->release(); }
};

// A pull chain that hands its record consumers what a pulled stream hands
// them: the source's encoded frames and the decoded pictures.
struct PullFeed : IMediaChainObjectCallback {
  std::mutex mu;
  std::vector<RecordChain*> records;
  void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
    if (!f || f->size == 0) return;
    const bool fromSource = o->kind() == MEDIA_OBJ_SRC;
    if (!fromSource && o->className() != kVideoRenderSink) return;
    std::lock_guard<std::mutex> lock(mu);
    for (auto* r : records) {
      if (f->media_type == MEDIA_TYPE_VIDEO) r->video->getVideoConsumer()->onVideoFrame(f);
      if (f->media_type == MEDIA_TYPE_AUDIO) r->audio->getAudioConsumer()->onAudioFrame(f);
    }
  }
};

}  // namespace

TEST(FileSink, RecordsAPulledRtmpStreamWithItsOwnEncodedFrames) {
  using namespace std::chrono_literals;
  ytesting::TempDir dir("filesink");
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), ytesting::testStreamPublisherArgs(nginx.rtmpUrl("r1"), 20));
  ASSERT_TRUE(nginx.waitForPublisher("r1", 10s)) << publisher.describe();

  RecordChain flv, mp4;
  ASSERT_TRUE(flv.open(dir.file("pulled.flv")));
  ASSERT_TRUE(mp4.open(dir.file("pulled.mp4")));
  PullFeed feed;
  feed.records = {&flv, &mp4};
  auto chain = createMediaChain(&feed);
  auto src = createMediaSrc(kRtmpMediaSrc);
  auto dec = createMediaFilter(kFFH264DecoderFilter);
  auto render = createMediaSink(kVideoRenderSink);
  for (auto& o : {src, dec, render}) ASSERT_TRUE(chain->addMediaObject(o));
  ASSERT_TRUE(chain->connectMediaObject(src, dec));
  ASSERT_TRUE(chain->connectMediaObject(dec, render));
  ASSERT_TRUE(chain->setup("{\"RtmpMediaSrc\":{\"url\":\"" + nginx.rtmpUrl("r1") + "\",\"timeout_ms\":3000}}"));
  ASSERT_TRUE(chain->start());
  // Two seconds of the stream once the files have begun.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((flv.sink->getCurrentTimeStamp() == 0 || mp4.sink->getCurrentTimeStamp() == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);
  chain->stop();
  chain->release();
  flv.chain->stop();
  mp4.chain->stop();
  for (const char* name : {"pulled.flv", "pulled.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const auto probe = ytesting::probeFile(path);
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.width, 640);  // the stream's own pictures, not encoded again at the set size
    EXPECT_EQ(probe.height, 360);
    EXPECT_EQ(probe.audio.codec, "aac");
    EXPECT_GT(probe.duration, 1.5);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
    EXPECT_TRUE(flv.log.taken().empty());
  }
}

// The file sink writing real files, read back by ffprobe and decoded by ffmpeg.
// Frames carry made-up time stamps, so a few seconds of media take no waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_record_elements.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;

namespace {

// Keeps the error codes a chain reports so a test can compare them later. Both sides take the
// mutex, so a report may arrive on a thread other than the test's.
struct ErrorLog : IMediaChainObjectCallback {
  std::mutex mu;
  std::vector<int> errors;
  void onRunningError(IMediaObj*, int32_t error) override {
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back(error);
  }
  // Hands out a copy made under the lock, so the caller can compare it while further errors are
  // still being added.
  std::vector<int> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return errors;
  }
};

// Builds the sink's JSON setup by pasting text together. Path and encoder name go in unescaped, so
// a quote or backslash in either would break the JSON. The result starts with a single opening
// brace, and RecordChain relies on that when it inserts more sections at position 1.
std::string sinkSetup(const std::string& path, const std::string& audioEncoder, bool hasAudio = true,
                      bool hasVideo = true) {
  return std::string("{\"FFmpegMediaSink\":{\"recordFilePath\":\"") + path +
         "\",\"width\":320,\"height\":240,\"fps\":20,\"videoBitrate\":240,\"sampleRate\":48000,\"channels\":1,"
         "\"audioBitrate\":48,\"audioEncoder\":\"" +
         audioEncoder + "\",\"hasAudio\":" + (hasAudio ? "true" : "false") +
         ",\"hasVideo\":" + (hasVideo ? "true" : "false") + "}}";
}

// Builds one I420 picture: a full luma plane followed by two quarter-size chroma planes, hence 3/2
// bytes per pixel. At 640x360 that is 230400 + 115200 = 345600 bytes. Width and height must be
// even for this layout to add up.
std::shared_ptr<MediaFrame> picture(int w, int h, int n, int64_t ts) {
  const size_t ySize = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto f = std::make_shared<MediaFrame>();
  f->buffer.resize(ySize * 3 / 2);
  f->size = f->buffer.size();
  // A horizontal ramp that wraps at 256 and moves by three columns per picture number, so
  // successive pictures differ and the encoder has real motion to code.
  for (size_t i = 0; i < ySize; ++i) f->buffer[i] = static_cast<uint8_t>((i % static_cast<size_t>(w)) + n * 3);
  // 128 is the neutral chroma value, which leaves the picture grey.
  std::memset(f->data() + ySize, 128, ySize / 2);
  f->media_type = MEDIA_TYPE_VIDEO;
  f->sub_type = MEDIA_SUB_TYPE_I420;
  f->width = w;
  f->height = h;
  f->timestamp = ts;
  return f;
}

// Makes one 16-bit mono block. The caller's sample counter is advanced by 960 per call, so the
// sine continues in phase from block to block; restarting it each time would put a click at every
// boundary. A step of 0.0575 radians at 48 kHz gives about 439 Hz.
std::shared_ptr<MediaFrame> tone(int64_t ts, int64_t& sample) {
  constexpr int kSamples = 960;  // 20 ms at 48 kHz
  auto f = std::make_shared<MediaFrame>();
  f->buffer.resize(kSamples * 2);
  f->size = f->buffer.size();
  auto* p = reinterpret_cast<int16_t*>(f->data());
  for (int i = 0; i < kSamples; ++i, ++sample) p[i] = static_cast<int16_t>(8000 * std::sin(sample * 0.0575));
  f->media_type = MEDIA_TYPE_AUDIO;
  f->sub_type = MEDIA_SUB_TYPE_PCM;
  f->sample_rate = 48000;
  f->channels = 1;
  f->timestamp = ts;
  return f;
}

// Raw camera and microphone frames of [fromMs, toMs), video at 20 fps, sound in 20 ms blocks.
void feedRaw(IMediaObj& sink, int64_t fromMs, int64_t toMs, int64_t& sample, int w = 640, int h = 360) {
  // Steps by 10 ms, the largest step that hits both the 50 ms picture grid and the 20 ms sound
  // grid. Feeding 0 to 2000 yields 40 pictures and 100 sound blocks. Where both fall due, as at 0
  // and 100, the picture goes first. Stamps start at 100000, while the tests expect the sink's own
  // time to count from the first frame.
  for (int64_t t = fromMs; t < toMs; t += 10) {
    if (t % 50 == 0) sink.inputFrame(picture(w, h, static_cast<int>(t / 50), 100000 + t));
    if (t % 20 == 0) sink.inputFrame(tone(100000 + t, sample));
  }
}

// The log is declared before the chain that holds a pointer to it, so it is destroyed after the
// chain. The destructor stops the chain again even when a test already did, so stop must tolerate
// a second call, and also a call after a failed open.
struct Recorder {
  ErrorLog log;
  std::shared_ptr<IMediaChain> chain = createMediaChain(&log);
  std::shared_ptr<IMediaObj> sink = createMediaSink(kFFMpegMediaSink);
  // The steps run in this order and the first failure ends them, so false can mean a refused
  // object, a refused setup or a failed start.
  bool open(const std::string& setup) {
    return chain->addMediaObject(sink) && chain->setup(setup) && chain->start();
  }
  ~Recorder() {
    chain->stop();
    chain->release();
  }
};

}  // namespace

TEST(FileSink, RawFramesEncodedIntoEachContainer) {
  ytesting::TempDir dir("filesink");
  struct Case {
    const char* file;
    const char* audio;
    const char* codec;
  } cases[] = {{"a.mp4", "opus", "opus"}, {"a.mkv", "opus", "opus"}, {"b.mp4", "aac", "aac"}, {"a.flv", "aac", "aac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.file(c.file);
    Recorder r;
    ASSERT_TRUE(r.open(sinkSetup(path, c.audio)));
    int64_t sample = 0;
    feedRaw(*r.sink, 0, 2000, sample);
    // The last sound block is stamped 1980 ms after the first frame, the last picture 1950 ms.
    EXPECT_NEAR(r.sink->getCurrentTimeStamp(), 1980, 40);
    // The file is probed only after stop, since an MP4 cannot be read until its index has been
    // written at the end.
    r.chain->stop();
    EXPECT_TRUE(r.log.taken().empty());
    const auto probe = ytesting::probeFile(path);
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.width, 320);  // scaled to the set size
    EXPECT_EQ(probe.height, 240);
    EXPECT_EQ(probe.audio.codec, c.codec);
    EXPECT_EQ(probe.audio.sampleRate, 48000);
    EXPECT_EQ(probe.audio.channels, 1);
    // 2000 ms at one picture per 50 ms makes 40.
    EXPECT_NEAR(probe.video.frames, 40, 2);
    EXPECT_NEAR(probe.duration, 2.0, 0.2);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
  }
}

TEST(FileSink, PauseLeavesNoGapInTheFile) {
  ytesting::TempDir dir("filesink");
  const std::string path = dir.file("p.mkv");
  Recorder r;
  ASSERT_TRUE(r.open(sinkSetup(path, "opus")));
  int64_t sample = 0;
  feedRaw(*r.sink, 0, 2000, sample);
  r.chain->pause(true);
  feedRaw(*r.sink, 2000, 4000, sample);  // two seconds that never reach the file
  r.chain->pause(false);
  feedRaw(*r.sink, 4000, 6000, sample);
  // The last stamp fed is 5980 ms after the start; taking off the 2000 ms pause leaves 3980.
  EXPECT_NEAR(r.sink->getCurrentTimeStamp(), 3980, 60);
  r.chain->stop();
  EXPECT_NEAR(ytesting::probeFile(path).duration, 4.0, 0.3);
  for (const char* sel : {"v:0", "a:0"}) {
    SCOPED_TRACE(sel);
    auto packets = ytesting::probePackets(path, sel);
    // Without this check an almost empty track would pass, because the largest gap would stay at
    // zero.
    ASSERT_GT(packets.size(), 20u);
    double worst = 0;
    for (size_t i = 1; i < packets.size(); ++i) worst = std::max(worst, packets[i].pts - packets[i - 1].pts);
    // Pictures are 50 ms apart, so 0.11 s allows for about one missing picture. A pause left in
    // the file would show as a gap of some two seconds.
    EXPECT_LT(worst, 0.11);
  }
  EXPECT_EQ(ytesting::decodeErrors(path), "");
}

TEST(FileSink, EncodedFramesMuxedAsTheyCome) {
  ytesting::TempDir dir("filesink");
  auto units = ytesting::makeH264(dir.path(), 2.0, 25, 640, 360, 25);
  auto adts = ytesting::makeAdts(dir.path(), 2.0, 44100, 2);
  ASSERT_FALSE(units.empty());
  ASSERT_FALSE(adts.empty());
  for (const char* file : {"e.flv", "e.mp4", "e.mkv"}) {
    SCOPED_TRACE(file);
    const std::string path = dir.file(file);
    Recorder r;
    ASSERT_TRUE(r.open(sinkSetup(path, "aac")));
    size_t vi = 0, ai = 0;
    // Interleaved by time: pictures every 40 ms, give or take a few (a
    // camera's stamps), AAC frames every 1024/44100 s.
    static const int kJitter[] = {0, 6, -5, 8, -7, 3, -2, 7};
    // Merges the two lists by time stamp until both are used up.
    while (vi < units.size() || ai < adts.size()) {
      // The jitter stays well below half the 40 ms spacing, so stamps still rise: the closest pair
      // is 128 and 153. The last picture gets none.
      const int64_t vt = static_cast<int64_t>(vi) * 40 + (vi + 1 < units.size() ? kJitter[vi % 8] : 0);
      // Computed from the block index rather than by adding up a rounded step, so the error never
      // grows: block 43 lands on 998 ms, where 43 steps of 23 ms would give 989.
      const int64_t at = static_cast<int64_t>(ai) * 1024 * 1000 / 44100;
      auto f = std::make_shared<MediaFrame>();
      // A tie goes to the picture, so the first frame fed is video. When this test fails, sound is
      // certain to be left, so the other branch can index it.
      if (vi < units.size() && (ai >= adts.size() || vt <= at)) {
        for (auto& n : units[vi].nals) {
          // Each NAL unit gets a four-byte Annex B start code, and all units of one picture travel
          // in a single frame under one stamp.
          f->buffer.insert(f->buffer.end(), {0, 0, 0, 1});
          f->buffer.insert(f->buffer.end(), n.begin(), n.end());
        }
        f->media_type = MEDIA_TYPE_VIDEO;
        f->sub_type = MEDIA_SUB_TYPE_H264;
        f->width = 640;
        f->height = 360;
        f->timestamp = 5000 + vt;
        ++vi;
      } else {
        // Copied rather than moved, because the same blocks are muxed again for the next
        // container.
        f->buffer = adts[ai];
        f->media_type = MEDIA_TYPE_AUDIO;
        f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
        f->sample_rate = 44100;
        f->channels = 2;
        f->timestamp = 5000 + at;
        ++ai;
      }
      f->size = f->buffer.size();
      r.sink->inputFrame(f);
    }
    r.chain->stop();
    const auto probe = ytesting::probeFile(path);
    EXPECT_EQ(probe.video.codec, "h264");
    // The setup asks for 320x240 and 48 kHz mono. Finding the input's 640 here, and 44100 Hz
    // stereo below, shows the frames were not encoded again.
    EXPECT_EQ(probe.width, 640);
    EXPECT_NEAR(probe.video.frames, static_cast<long>(units.size()), 1);
    EXPECT_EQ(probe.audio.codec, "aac");
    EXPECT_EQ(probe.audio.sampleRate, 44100);
    EXPECT_EQ(probe.audio.channels, 2);
    EXPECT_NEAR(probe.duration, 2.0, 0.2);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
    if (std::string(file) == "e.mp4") {
      // The pictures sit on the stream's 25 fps grid, one to a tick.
      auto packets = ytesting::probePackets(path, "v:0");
      ASSERT_GT(packets.size(), 40u);
      for (size_t i = 1; i < packets.size(); ++i) {
        // Stamps taken over unchanged would fail: the second picture comes 46 ms after the first,
        // which is 1.15 ticks.
        const double ticks = (packets[i].pts - packets[0].pts) / 0.040;
        EXPECT_NEAR(ticks, std::round(ticks), 0.05) << "picture " << i;
        // Two pictures rounded onto the same tick would still pass the grid check, so strict
        // growth is tested too.
        EXPECT_GT(packets[i].pts, packets[i - 1].pts);
      }
    }
  }
}

TEST(FileSink, RefusedSetupsAndFailedWrites) {
  ytesting::TempDir dir("filesink");
  struct Case {
    std::string setup;
    const char* why;
  } refused[] = {
      {sinkSetup(dir.file("x.flv"), "opus"), "Opus in FLV"},
      {sinkSetup(dir.file("x.avi"), "aac"), "unknown container"},
      {sinkSetup(dir.file("x.mp4"), "mp3"), "unknown audio codec"},
      {sinkSetup("", "aac"), "no path"},
      {sinkSetup(dir.file("x.mp4"), "aac", false, false), "nothing to record"},
      {"[1]", "not an object"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    // A new sink for each case, so no earlier setup can influence the result.
    auto sink = createMediaSink(kFFMpegMediaSink);
    EXPECT_FALSE(sink->setup(c.setup));
  }
  // Opus in FLV is fine when the file holds no sound.
  EXPECT_TRUE(createMediaSink(kFFMpegMediaSink)->setup(sinkSetup(dir.file("v.flv"), "opus", false, true)));

  {  // A folder that does not exist: start fails at once.
    Recorder r;
    EXPECT_FALSE(r.open(sinkSetup(dir.file("none/x.mp4"), "aac")));
  }
  {  // A full disk: the chain hears of an input/output error once, and nothing more is written.
    const std::string path = dir.file("full.mp4");
    // Opening /dev/full succeeds but every write to it fails for lack of space, so open passes and
    // the error appears only while recording.
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    Recorder r;
    ASSERT_TRUE(r.open(sinkSetup(path, "opus")));
    int64_t sample = 0;
    feedRaw(*r.sink, 0, 3000, sample);
    r.chain->stop();
    // Comparing the whole list also catches a second report, including one made during stop.
    EXPECT_EQ(r.log.taken(), std::vector<int>{kMediaErrorIO});
  }
}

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
    // Inserted just after the opening brace; the trailing comma joins these sections to the sink's
    // own. With needEncode false the sources are set up to pass frames on without encoding.
    setup.insert(1, R"("AudioSrc":{"isRecord":true,"needEncode":false},"VideoSrc":{"isRecord":true,"needEncode":false},)");
    // Objects are added before setup and connected before start, each step running only if the one
    // before succeeded.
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
  // Takes frames from the source and the render sink only. Frames reported by other objects in the
  // chain, such as the decoder, are dropped, so a decoded picture is not handed over twice.
  void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
    if (!f || f->size == 0) return;
    const bool fromSource = o->kind() == MEDIA_OBJ_SRC;
    if (!fromSource && o->className() != kVideoRenderSink) return;
    std::lock_guard<std::mutex> lock(mu);
    for (auto* r : records) {
      // Encoded and decoded video both go to the same consumer; it is left to the record chain to
      // tell them apart by the frame itself.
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
  // The -re option paces the stream in real time, so sleeping for two seconds yields about two
  // seconds of media. With -g 20 at 20 fps a key frame comes every second, which bounds the wait
  // for a decodable start.
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                  {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                   "testsrc2=size=640x360:rate=20", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-c:v", "libx264",
                   "-preset", "ultrafast", "-bf", "0", "-g", "20", "-c:a", "aac", "-f", "flv", nginx.rtmpUrl("r1")});
  ASSERT_TRUE(nginx.waitForPublisher("r1", 10s)) << publisher.describe();

  // The record chains are running before the pull starts, so they can take its first frames. Being
  // declared before the feed and the pull chain, they also outlive both when an assertion ends the
  // test early.
  RecordChain flv, mp4;
  ASSERT_TRUE(flv.open(dir.file("pulled.flv")));
  ASSERT_TRUE(mp4.open(dir.file("pulled.mp4")));
  PullFeed feed;
  // Filled in before the pull chain exists, so no callback can be reading the list yet.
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
  // A sink's time stays at zero until it has taken in media. Past the deadline the test carries on
  // and the checks below report the failure.
  while ((flv.sink->getCurrentTimeStamp() == 0 || mp4.sink->getCurrentTimeStamp() == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);
  // The pull chain goes first, so no frame is delivered to a record chain that is being stopped.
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
    // Only a lower bound, since the wait loop can let one file start well before the other.
    EXPECT_GT(probe.duration, 1.5);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
    EXPECT_TRUE(flv.log.taken().empty());
  }
}

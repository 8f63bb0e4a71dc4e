// The file sink writing real files, read back by ffprobe and decoded by ffmpeg.
// Frames carry made-up time stamps, so a few seconds of media take no waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <future>

#include "file_sink_support.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_record_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_core/yms_json.h"
#include "ytesting/elementary.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;
using namespace filesinktest;

namespace {

std::shared_ptr<MediaFrame> picture(int w, int h, int n, int64_t ts) {
  const size_t ySize = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto f = std::make_shared<MediaFrame>();
  f->buffer.resize(ySize * 3 / 2);
  f->size = f->buffer.size();
  for (size_t i = 0; i < ySize; ++i) f->buffer[i] = static_cast<uint8_t>((i % static_cast<size_t>(w)) + n * 3);
  std::memset(f->data() + ySize, 128, ySize / 2);
  f->media_type = MEDIA_TYPE_VIDEO;
  f->sub_type = MEDIA_SUB_TYPE_I420;
  f->width = w;
  f->height = h;
  f->timestamp = ts;
  return f;
}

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
  for (int64_t t = fromMs; t < toMs; t += 10) {
    if (t % 50 == 0) sink.inputFrame(picture(w, h, static_cast<int>(t / 50), 100000 + t));
    if (t % 20 == 0) sink.inputFrame(tone(100000 + t, sample));
  }
}

struct Recorder {
  ErrorLog log;
  std::shared_ptr<IMediaChain> chain = createMediaChain(&log);
  std::shared_ptr<IMediaObj> sink = createMediaSink(kFFMpegMediaSink);
  bool open(const std::string& setup) {
    return chain->addMediaObject(sink) && chain->setup(setup) && chain->start();
  }
  ~Recorder() {
    chain->stop();
    chain->release();
  }
};

// ffprobe's view and ffmpeg's decode of each file, every tool run at once.
struct Checked {
  ytesting::ProbedFile probe;
  std::string decodeErrors;
};
std::vector<Checked> checkFiles(const std::vector<std::string>& paths) {
  std::vector<std::future<ytesting::ProbedFile>> probes;
  std::vector<std::future<std::string>> decodes;
  for (const std::string& p : paths) {
    probes.push_back(std::async(std::launch::async, [p] { return ytesting::probeFile(p); }));
    decodes.push_back(std::async(std::launch::async, [p] { return ytesting::decodeErrors(p); }));
  }
  std::vector<Checked> out;
  for (size_t i = 0; i < paths.size(); ++i) out.push_back({probes[i].get(), decodes[i].get()});
  return out;
}

}  // namespace

TEST(FileSink, RawFramesEncodedIntoEachContainer) {
  ytesting::TempDir dir("filesink");
  struct Case {
    const char* file;
    const char* audio;
    const char* codec;
  } cases[] = {{"a.mp4", "opus", "opus"}, {"a.mkv", "opus", "opus"}, {"b.mp4", "aac", "aac"}, {"a.flv", "aac", "aac"}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    paths.push_back(dir.file(c.file));
    Recorder r;
    ASSERT_TRUE(r.open(sinkSetup(paths.back(), c.audio)));
    int64_t sample = 0;
    feedRaw(*r.sink, 0, 2000, sample);
    EXPECT_NEAR(r.sink->getCurrentTimeStamp(), 1980, 40);
    r.chain->stop();
    EXPECT_TRUE(r.log.taken().empty());
  }
  const auto checked = checkFiles(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const auto& probe = checked[i].probe;
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.width, 320);  // scaled to the set size
    EXPECT_EQ(probe.height, 240);
    EXPECT_EQ(probe.audio.codec, c.codec);
    EXPECT_EQ(probe.audio.sampleRate, 48000);
    EXPECT_EQ(probe.audio.channels, 1);
    EXPECT_NEAR(probe.video.frames, 40, 2);
    EXPECT_NEAR(probe.duration, 2.0, 0.2);
    EXPECT_EQ(checked[i].decodeErrors, "");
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
  EXPECT_NEAR(r.sink->getCurrentTimeStamp(), 3980, 60);
  r.chain->stop();
  auto video = std::async(std::launch::async, [&] { return ytesting::probePackets(path, "v:0"); });
  auto audio = std::async(std::launch::async, [&] { return ytesting::probePackets(path, "a:0"); });
  const auto checked = checkFiles({path});
  EXPECT_NEAR(checked[0].probe.duration, 4.0, 0.3);
  EXPECT_EQ(checked[0].decodeErrors, "");
  const std::vector<ytesting::ProbedPacket> streams[] = {video.get(), audio.get()};
  for (const auto& packets : streams) {
    ASSERT_GT(packets.size(), 20u);
    double worst = 0;
    for (size_t i = 1; i < packets.size(); ++i) worst = std::max(worst, packets[i].pts - packets[i - 1].pts);
    EXPECT_LT(worst, 0.11);
  }
}

TEST(FileSink, EncodedFramesMuxedAsTheyCome) {
  ytesting::TempDir dir("filesink");
  auto makingAdts = std::async(std::launch::async, [&] { return ytesting::makeAdts(dir.path(), 2.0, 44100, 2); });
  auto units = ytesting::makeH264(dir.path(), 2.0, 25, 640, 360, 25);
  auto adts = makingAdts.get();
  ASSERT_FALSE(units.empty());
  ASSERT_FALSE(adts.empty());
  const char* const files[] = {"e.flv", "e.mp4", "e.mkv"};
  std::vector<std::string> paths;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    paths.push_back(dir.file(file));
    Recorder r;
    ASSERT_TRUE(r.open(sinkSetup(paths.back(), "aac")));
    size_t vi = 0, ai = 0;
    // Interleaved by time: pictures every 40 ms, give or take a few (a
    // camera's stamps), AAC frames every 1024/44100 s.
    static const int kJitter[] = {0, 6, -5, 8, -7, 3, -2, 7};
    while (vi < units.size() || ai < adts.size()) {
      const int64_t vt = static_cast<int64_t>(vi) * 40 + (vi + 1 < units.size() ? kJitter[vi % 8] : 0);
      const int64_t at = static_cast<int64_t>(ai) * 1024 * 1000 / 44100;
      auto f = std::make_shared<MediaFrame>();
      if (vi < units.size() && (ai >= adts.size() || vt <= at)) {
        for (auto& n : units[vi].nals) {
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
  }
  // The pictures sit on the stream's 25 fps grid, one to a tick.
  auto mp4Packets = std::async(std::launch::async, [&] { return ytesting::probePackets(paths[1], "v:0"); });
  const auto checked = checkFiles(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const auto& probe = checked[i].probe;
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.width, 640);
    EXPECT_NEAR(probe.video.frames, static_cast<long>(units.size()), 1);
    EXPECT_EQ(probe.audio.codec, "aac");
    EXPECT_EQ(probe.audio.sampleRate, 44100);
    EXPECT_EQ(probe.audio.channels, 2);
    EXPECT_NEAR(probe.duration, 2.0, 0.2);
    EXPECT_EQ(checked[i].decodeErrors, "");
  }
  const auto packets = mp4Packets.get();
  ASSERT_GT(packets.size(), 40u);
  for (size_t i = 1; i < packets.size(); ++i) {
    const double ticks = (packets[i].pts - packets[0].pts) / 0.040;
    EXPECT_NEAR(ticks, std::round(ticks), 0.05) << "picture " << i;
    EXPECT_GT(packets[i].pts, packets[i - 1].pts);
  }
}

// A record path is a local file: a network URL (or any other protocol) as
// the path is refused with a clear error and nothing leaves the process.
TEST(FileSink, NetworkUrlAsTheRecordPathIsRefused) {
  ytesting::CountingTcpListener peer;
  const std::string base = "127.0.0.1:" + std::to_string(peer.port()) + "/lesson.flv";
  for (const std::string& path : {"tcp://" + base, "http://" + base, "rtmp://" + base, std::string("concat:/a|/b")}) {
    SCOPED_TRACE(path);
    Recorder r;
    EXPECT_FALSE(r.open(sinkSetup(path, "aac")));
  }
  EXPECT_EQ(0, peer.accepted());
  // The remuxer reads and writes local files only, too.
  ytesting::TempDir dir("filesink_url");
  YmsJsonValue v;
  ASSERT_TRUE(v.fromJson(ymsRemuxVideo("tcp://" + base, dir.file("x.mp4"))));
  EXPECT_EQ(-1, v.toObject()["code"].toInt(0));
  EXPECT_NE(std::string::npos, v.toObject()["msg"].toString().find("not a local file path"));
  ASSERT_TRUE(v.fromJson(ymsRemuxVideo(dir.file("in.flv"), "tcp://" + base)));
  EXPECT_EQ(-6, v.toObject()["code"].toInt(0));
  EXPECT_EQ(0, peer.accepted());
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
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    Recorder r;
    ASSERT_TRUE(r.open(sinkSetup(path, "opus")));
    int64_t sample = 0;
    feedRaw(*r.sink, 0, 3000, sample);
    r.chain->stop();
    EXPECT_EQ(r.log.taken(), std::vector<int>{kMediaErrorIO});
  }
}

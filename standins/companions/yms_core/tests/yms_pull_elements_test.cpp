// Pull elements: side information in H.264, the libavformat source, the
// decoders and the playing sinks, over files made by ffmpeg.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "YaloAudioDevice.h"
#include "push_chain.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_test_clock.h"
#include "yms_core/yms_utils.h"
#include "ytesting/tone.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/scoped_env.h"
#include "ytesting/service_double.h"
#include "ytesting/test_ca.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;
using namespace std::chrono_literals;

namespace {

// A side-information packet: head (type 13, id, length) then messages.
std::vector<uint8_t> packetOf(int32_t id, const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<uint8_t> body;
  for (const auto& m : messages) {
    uint16_t n = static_cast<uint16_t>(m.size());
    body.insert(body.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 2);
    body.insert(body.end(), m.begin(), m.end());
  }
  std::vector<uint8_t> p(12);
  int32_t type = 13;
  uint32_t len = static_cast<uint32_t>(body.size());
  std::memcpy(p.data(), &type, 4);
  std::memcpy(p.data() + 4, &id, 4);
  std::memcpy(p.data() + 8, &len, 4);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// A message with start codes and a big-endian time of 1.7e12 ms.
std::vector<uint8_t> trickyMessage() {
  std::vector<uint8_t> m = {'a', 0, 0, 1, 'b', 0, 0, 0, 1, 'c', 0, 0, 3};
  uint64_t t = 1700000000000ULL;
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(t >> (8 * i)));
  return m;
}

TEST(SideInfoSei, PacketWithStartCodesSurvivesInsertionAndExtraction) {
  const std::vector<uint8_t> au = {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x21, 0, 0, 0, 2, 0x41, 0x9a};
  for (size_t extra : {0u, 230u, 600u}) {  // payload sizes around the 255-byte size steps
    auto message = trickyMessage();
    message.resize(message.size() + extra, 0x00);
    auto packet = packetOf(77, {message, {0, 0, 1}});
    auto withSei = insertSideInfoSei(au.data(), au.size(), packet.data(), packet.size());
    std::vector<uint8_t> video;
    std::vector<std::vector<uint8_t>> packets;
    ASSERT_TRUE(extractSideInfoSei(withSei.data(), withSei.size(), 4, &video, &packets));
    EXPECT_EQ(video, au);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], packet);
    auto frames = splitMediaInfoPacket(packets[0].data(), packets[0].size());
    ASSERT_EQ(frames.size(), 2u);
    int32_t id = 0;
    std::string text;
    ASSERT_TRUE(readMediaInfoFrame(*frames[0], &id, &text));
    EXPECT_EQ(id, 77);
    EXPECT_EQ(text, std::string(message.begin(), message.end()));
    EXPECT_EQ(frames[0]->media_type, MEDIA_TYPE_DATA);
    EXPECT_EQ(frames[0]->sub_type, MEDIA_SUB_TYPE_SIDE_INFO);
  }
}

TEST(SideInfoSei, UnitsLongerThanTheirBytesAreNotRead) {
  auto packet = packetOf(1, {trickyMessage()});
  auto withSei = insertSideInfoSei(nullptr, 0, packet.data(), packet.size());
  // A NAL length past the access unit: refused.
  {
    std::vector<uint8_t> cut(withSei.begin(), withSei.end() - 3);
    std::vector<uint8_t> video;
    std::vector<std::vector<uint8_t>> packets;
    EXPECT_FALSE(extractSideInfoSei(cut.data(), cut.size(), 4, &video, &packets));
    EXPECT_TRUE(packets.empty());
  }
  // An SEI whose payload size runs past its NAL: left as video, not read.
  {
    std::vector<uint8_t> unit = {0x06, 0x05, 0xFF, 0x40, 0xdc, 0x45};
    std::vector<uint8_t> au = {0, 0, 0, static_cast<uint8_t>(unit.size())};
    au.insert(au.end(), unit.begin(), unit.end());
    std::vector<uint8_t> video;
    std::vector<std::vector<uint8_t>> packets;
    EXPECT_TRUE(extractSideInfoSei(au.data(), au.size(), 4, &video, &packets));
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(video, au);
  }
}

TEST(SideInfoSei, PacketSplitStaysWithinTheRealLength) {
  auto good = packetOf(5, {{'x', 'y'}, {'z'}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> messages;
  };
  std::vector<Case> cases;
  cases.push_back({"whole", good, {"xy", "z"}});
  {
    auto p = good;
    uint32_t big = 60000;
    std::memcpy(p.data() + 8, &big, 4);  // head claims more than is there
    cases.push_back({"head too long", p, {"xy", "z"}});
  }
  {
    auto p = good;
    p.resize(p.size() - 1);  // last message cut short
    cases.push_back({"cut message", p, {"xy"}});
  }
  {
    auto p = packetOf(5, {{'q'}});
    uint16_t big = 500;
    std::memcpy(p.data() + 12, &big, 2);
    cases.push_back({"message length too long", p, {}});
  }
  cases.push_back({"head only", std::vector<uint8_t>(good.begin(), good.begin() + 12), {}});
  cases.push_back({"shorter than a head", std::vector<uint8_t>(good.begin(), good.begin() + 7), {}});
  for (const auto& c : cases) {
    // An exact-size heap copy, so a read past the end is a sanitizer finding.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    auto frames = splitMediaInfoPacket(exact.get(), c.bytes.size());
    std::vector<std::string> got;
    for (auto& f : frames) {
      int32_t id = 0;
      std::string text;
      ASSERT_TRUE(readMediaInfoFrame(*f, &id, &text)) << c.name;
      EXPECT_EQ(id, 5) << c.name;
      got.push_back(text);
    }
    EXPECT_EQ(got, c.messages) << c.name;
  }
}

TEST(SideInfoSei, UrlsLoseTheirQueryInLogs) {
  EXPECT_EQ(urlForLog("rtmp://h:1/live/s?token=abc&sign=x"), "rtmp://h:1/live/***");
  EXPECT_EQ(urlForLog("https://h/live.flv#frag"), "https://h/***.flv");
  EXPECT_EQ(urlForLog("http://h/live.flv"), "http://h/***.flv");
}

// ---- chains over real files -------------------------------------------------

class Events : public IMediaChainObjectCallback {
 public:
  void onStarted(IMediaObj* o) override { note("started:" + o->className()); }
  void onStartFailed(IMediaObj* o, int32_t e) override { note("startFailed:" + o->className() + ":" + std::to_string(e)); }
  void onRunningError(IMediaObj* o, int32_t e) override { note("error:" + o->className() + ":" + std::to_string(e)); }
  void onSinkEvent(IMediaObj* o) override { note("end:" + o->className()); }
  void onFirstMediaFrame(IMediaObj* o) override { note("first:" + o->className()); }
  void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
    std::lock_guard<std::mutex> l(mu);
    if (o->className() == kVideoRenderSink) {
      ++pictures;
      if (!firstPicture) firstPicture = f;
      width = f->width;
      height = f->height;
    } else if (o->className() == kMetaDataInteractiveSink) {
      sideInfo.push_back(f);
    } else if (f->media_type == MEDIA_TYPE_VIDEO) {
      ++compressedVideo;
    } else if (f->media_type == MEDIA_TYPE_AUDIO) {
      ++compressedAudio;
    }
    cv.notify_all();
  }
  void onFrameDetailReport(IMediaObj*, std::shared_ptr<MediaFrameDetail> d) override {
    std::lock_guard<std::mutex> l(mu);
    ++details;
    lastDetail = d;
  }
  void onBufferingState(IMediaObj*, bool on) override { note(on ? "buffering:1" : "buffering:0"); }

  bool waitFor(const std::string& event, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  bool waitPictures(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return pictures >= n; });
  }
  std::vector<std::string> eventList() {
    std::lock_guard<std::mutex> l(mu);
    return events;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  int pictures = 0, compressedVideo = 0, compressedAudio = 0, width = 0, height = 0;
  int details = 0;
  std::shared_ptr<MediaFrameDetail> lastDetail;
  std::shared_ptr<MediaFrame> firstPicture;
  std::vector<std::shared_ptr<MediaFrame>> sideInfo;

 private:
  void note(const std::string& e) {
    std::lock_guard<std::mutex> l(mu);
    events.push_back(e);
    cv.notify_all();
  }
};

// Energy of one frequency in 16-bit interleaved samples (first channel).
double goertzel(const std::vector<int16_t>& pcm, int channels, int rate, double freq) {
  std::vector<int16_t> first;
  for (size_t i = 0; i < pcm.size(); i += static_cast<size_t>(channels)) first.push_back(pcm[i]);
  return ytesting::tonePower(first.data(), first.size(), freq, rate);
}

class PullFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ytesting::TempDir();
    flv = dir->file("av.flv");
    std::string out;
    std::vector<std::string> args = ytesting::testStreamSourceArgs();
    for (const char* arg : {"-t", "2", "-c:v", "libx264", "-g", "40", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv"})
      args.push_back(arg);
    args.push_back(flv);
    ASSERT_EQ(ytesting::runFfmpeg(args, &out), 0) << out;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // Chain: source -> video decoder -> render sink; source -> AAC -> audio sink;
  // source -> side-information sink.
  struct Chain {
    std::shared_ptr<IMediaChain> chain;
    std::shared_ptr<IMediaObj> src, vdec, adec, audio, render, meta;
  };
  Chain make(Events& ev, const char* srcName, const char* decoder, const std::string& setup) {
    Chain c;
    c.chain = createMediaChain(&ev);
    c.src = createMediaSrc(srcName);
    c.vdec = createMediaFilter(decoder);
    c.adec = createMediaFilter(kFFAACDecoderFilter);
    c.audio = createMediaSink(kWebrtcAudioSink);
    c.render = createMediaSink(kVideoRenderSink);
    c.meta = createMediaSink(kMetaDataInteractiveSink);
    for (auto& o : {c.src, c.vdec, c.adec, c.audio, c.render, c.meta}) EXPECT_TRUE(c.chain->addMediaObject(o));
    EXPECT_TRUE(c.chain->connectMediaObject(c.src, c.vdec));
    EXPECT_TRUE(c.chain->connectMediaObject(c.src, c.adec));
    EXPECT_TRUE(c.chain->connectMediaObject(c.src, c.meta));
    EXPECT_TRUE(c.chain->connectMediaObject(c.vdec, c.render));
    EXPECT_TRUE(c.chain->connectMediaObject(c.adec, c.audio));
    EXPECT_TRUE(c.chain->setup(setup));
    return c;
  }

  static std::string fileSetup(const std::string& path, const std::string& extra = "") {
    return "{\"" + std::string(kFFMpegMediaSrc) + "\":{\"url\":\"" + path + "\",\"allow_local_file\":true}" + extra +
           "}";
  }

  static ytesting::TempDir* dir;
  static std::string flv;
};
ytesting::TempDir* PullFiles::dir = nullptr;
std::string PullFiles::flv;

TEST_F(PullFiles, FlvFileDecodesToTheSamePicturesAndSoundAsFfmpeg) {
  Events ev;
  auto c = make(ev, kFFMpegMediaSrc, kFFH264DecoderFilter, fileSetup(flv));
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
  c.chain->stop();
  auto events = ev.eventList();
  EXPECT_EQ(std::count(events.begin(), events.end(), "started:" + std::string(kFFMpegMediaSrc)), 1);
  // The first picture's notice comes before anything else of the renderer.
  EXPECT_NE(std::find(events.begin(), events.end(), "first:" + std::string(kVideoRenderSink)), events.end());
  EXPECT_EQ(ev.pictures, 40);
  EXPECT_EQ(ev.compressedVideo, 40);
  EXPECT_GT(ev.compressedAudio, 80);
  EXPECT_EQ(ev.details, 40);
  // A picture's stage times, from its compressed frame to its hand-over, in order.
  ASSERT_TRUE(ev.lastDetail);
  int64_t previous = 0;
  for (const char* stage : {"structureFrameTime", "startDecodeTime", "endDecodeTime", "submitGpuStartTime",
                            "submitGpuEndTime"}) {
    ASSERT_TRUE(ev.lastDetail->times.count(stage)) << stage;
    EXPECT_GE(ev.lastDetail->times[stage], previous) << stage;
    previous = ev.lastDetail->times[stage];
  }
  EXPECT_EQ(ev.width, 640);
  EXPECT_EQ(ev.height, 360);
  ASSERT_TRUE(ev.firstPicture);
  EXPECT_EQ(c.render->getRenderStreamTimeStamp(), ev.firstPicture->timestamp + 1950);  // 20 per second

  // ffmpeg's own decode of the first picture.
  std::string raw = dir->file("first.yuv");
  ASSERT_EQ(ytesting::runFfmpeg({"-i", flv, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw}), 0);
  std::string expected = ytesting::readFile(raw);
  ASSERT_EQ(expected.size(), 640u * 360 * 3 / 2);
  ASSERT_TRUE(ev.firstPicture);
  ASSERT_EQ(ev.firstPicture->size, expected.size());
  EXPECT_EQ(std::memcmp(ev.firstPicture->data(), expected.data(), expected.size()), 0);

  // The sound waits at the speaker's format (48000 Hz stereo) with its 440 Hz.
  auto* spk = dynamic_cast<SpkAudioProducer*>(c.audio->getAudioProducer());
  ASSERT_NE(spk, nullptr);
  std::vector<int16_t> pcm(48000 * 2);  // up to one second is kept
  int got = spk->pullAudio(pcm.data(), 48000, 2, 48000);
  EXPECT_GT(got, 40000);
  pcm.resize(static_cast<size_t>(got) * 2);
  EXPECT_GT(goertzel(pcm, 2, 48000, 440), 50 * goertzel(pcm, 2, 48000, 1000));
  EXPECT_GT(c.audio->getAudioProducer()->getLevel(), 0);
}

TEST_F(PullFiles, StartFailuresAndRefusedLocalFiles) {
  struct Case {
    const char* name;
    const char* src;
    std::string setup;
  };
  const std::vector<Case> cases = {
      {"nothing listens", kRtmpMediaSrc, R"({"RtmpMediaSrc":{"url":"rtmp://127.0.0.1:1/live/s?token=t","timeout_ms":2000}})"},
      {"local file from a service", kFFMpegMediaSrc, "{\"FFMpegMediaSrc\":{\"url\":\"" + flv + "\"}}"},
      {"file URL from a service", kHttpFlvMediaSrc, "{\"HttpFlvMediaSrc\":{\"url\":\"file://" + flv + "\"}}"},
      {"missing file", kFFMpegMediaSrc, fileSetup(flv + ".none")},
  };
  for (const auto& c : cases) {
    Events ev;
    auto chain = make(ev, c.src, kFFH264DecoderFilter, c.setup);
    ASSERT_TRUE(chain.chain->start()) << c.name;
    EXPECT_TRUE(ev.waitFor("startFailed:" + std::string(c.src) + ":" + std::to_string(kMediaErrorIO), 10s)) << c.name;
    chain.chain->release();
    EXPECT_EQ(ev.pictures, 0) << c.name;
    auto events = ev.eventList();
    EXPECT_EQ(std::count(events.begin(), events.end(), "started:" + std::string(c.src)), 0) << c.name;
  }
}

// The core's log lines, as the application's sink receives them.
class CoreLines : public ICoreLogSink {
 public:
  CoreLines() { ymsCoreLogInit(this); }
  ~CoreLines() override { ymsCoreLogRemove(this); }
  void OnCoreLogLine(int, const std::string& line) override {
    std::lock_guard<std::mutex> l(mu);
    text += line;
  }
  std::string all() {
    std::lock_guard<std::mutex> l(mu);
    return text;
  }

 private:
  std::mutex mu;
  std::string text;
};

// Standard error of the process, to a file, while the object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() { text(); }
  std::string text() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// A player pull from an HTTPS address where nothing listens: libav's own
// complaint reaches the core's log under the source's name, its credentials
// masked, and nothing reaches standard error.
TEST_F(PullFiles, LibavLinesOfAFailedPullGoToTheCoreLogMasked) {
  CoreLines lines;
  const std::string url =
      "https://127.0.0.1:" + std::to_string(ytesting::freeTcpPort()) + "/live/s.flv?token=SECRET77&sign=SIG88";
  Events ev;
  std::string err;
  {
    StderrCapture capture(dir->file("stderr.txt"));
    auto c = make(ev, kFFMpegPlayerSrc, kFFH264DecoderFilter,
                  R"({"FFMpegPlayerSrc":{"url":")" + url + R"(","timeout_ms":3000}})");
    ASSERT_TRUE(c.chain->start());
    EXPECT_TRUE(ev.waitFor("startFailed:" + std::string(kFFMpegPlayerSrc) + ":" + std::to_string(kMediaErrorIO), 10s));
    c.chain->release();
    err = capture.text();
  }
  EXPECT_EQ(err, "");
  const std::string log = lines.all();
  EXPECT_NE(log.find(std::string(kFFMpegPlayerSrc) + ": libav: [tcp @ "), std::string::npos) << log;
  EXPECT_NE(log.find("Connection refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET77"), std::string::npos) << log;
  EXPECT_EQ(log.find("SIG88"), std::string::npos) << log;
}

// An HLS pull over HTTPS checks the server for the playlist and every
// segment: with the "ca_file" setting naming another authority, or a server
// whose certificate (of the trusted authority) names another host, nothing
// is fetched beyond the refused handshake; with the server's authority and
// its own name it plays.
TEST_F(PullFiles, HlsOverHttpsChecksTheServerCertificate) {
  const std::string hls = dir->subdir("hls");
  std::string out;
  std::vector<std::string> args = ytesting::testStreamSourceArgs();
  for (const char* arg : {"-t", "2", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-an", "-f", "hls",
                          "-hls_time", "1", "-hls_list_size", "0"})
    args.push_back(arg);
  args.push_back(hls + "/live.m3u8");
  ASSERT_EQ(ytesting::runFfmpeg(args, &out), 0) << out;
  ytesting::TestCertificateAuthority other(dir->subdir("other-ca"));
  struct Case {
    const char* name;
    std::vector<std::string> certificateNames;  // empty: 127.0.0.1's own
    bool trustServersAuthority;
    bool plays;
  } cases[] = {
      {"another authority", {}, false, false},
      {"another host", {"other.example"}, true, false},
      {"server's authority and name", {}, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ytesting::ServiceDouble::Options options;
    options.certificateNames = k.certificateNames;
    ytesting::ServiceDouble server(options);
    for (const std::string& name : ytesting::listDir(hls)) {
      ytesting::Reply r;
      r.body = ytesting::readFile(hls + "/" + name);
      r.contentType = name.size() > 5 && name.compare(name.size() - 5, 5, ".m3u8") == 0
                          ? "application/vnd.apple.mpegurl"
                          : "video/mp2t";
      server.on("/hls/" + name, r);
    }
    server.start();
    ASSERT_TRUE(
        YmsCoreSetIniConfig("config", "ca_file", k.trustServersAuthority ? server.caPath() : other.caCertPath()));
    Events ev;
    auto c = make(ev, kFFMpegPlayerSrc, kFFH264DecoderFilter,
                  R"({"FFMpegPlayerSrc":{"url":")" + server.httpsUrl("/hls/live.m3u8") + R"(","timeout_ms":5000}})");
    ASSERT_TRUE(c.chain->start());
    if (k.plays) {
      EXPECT_TRUE(ev.waitPictures(10, 15s)) << ev.pictures;
    } else {
      EXPECT_TRUE(ev.waitFor("startFailed:" + std::string(kFFMpegPlayerSrc) + ":" + std::to_string(kMediaErrorIO), 10s));
      EXPECT_EQ(ev.pictures, 0);
      EXPECT_EQ(server.requests().size(), 0u) << "no request passes a refused handshake";
    }
    c.chain->release();
    server.stop();
  }
  YmsCoreSetIniConfig("config", "ca_file", "");
}

// An FLV whose sound starts 6 s in, after both sources have stopped probing,
// and whose header announces pictures only (as a live server's does when the
// publisher's sound came late): each source takes the sound up when its first
// packet comes.
TEST_F(PullFiles, SoundStartingAfterProbingIsTakenUp) {
  const std::string late = dir->file("late-audio.flv");
  {
    std::string out;
    // Pictures go on to 10 s and fill the file's last quarter megabyte, so
    // that reading the duration at its end finds no sound either.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi",
                                     "-itsoffset", "6", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                     "-t", "10", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-b:v", "2M", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                     "-flvflags", "no_metadata", "-f", "flv", late};
    ASSERT_EQ(ytesting::runFfmpeg(args, &out), 0) << out;
    std::string bytes = ytesting::readFile(late);
    ASSERT_GT(bytes.size(), 13u);
    ASSERT_EQ(bytes.compare(0, 3, "FLV"), 0);
    bytes[4] = static_cast<char>(bytes[4] & ~0x04);  // no sound announced
    // The muxer writes the sound's configuration tag first; a server sends it
    // when the sound starts. Move it in front of the first sound frame.
    const auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    std::string config;
    size_t configAt = 0, firstSound = 0;
    for (size_t at = 13; at + 11 <= bytes.size();) {
      const size_t size = (size_t{u8(at + 1)} << 16) | (size_t{u8(at + 2)} << 8) | u8(at + 3);
      const size_t whole = 11 + size + 4;
      ASSERT_LE(at + whole, bytes.size());
      if (u8(at) == 8 && size >= 2) {
        if (u8(at + 12) == 0 && config.empty()) {
          config = bytes.substr(at, whole);
          configAt = at;
        } else if (u8(at + 12) == 1 && !firstSound) {
          firstSound = at;
          for (int i = 4; i < 8; ++i) config[static_cast<size_t>(i)] = bytes[at + static_cast<size_t>(i)];  // its time
          break;
        }
      }
      at += whole;
    }
    ASSERT_FALSE(config.empty());
    ASSERT_GT(firstSound, configAt);
    bytes.insert(firstSound, config);
    bytes.erase(configAt, config.size());
    std::ofstream(late, std::ios::binary | std::ios::trunc) << bytes;
  }
  const std::string bytes = ytesting::readFile(late);
  for (const char* src : {kFFMpegMediaSrc, kFFMpegPlayerSrc}) {
    SCOPED_TRACE(src);
    // Through a pipe, as a live stream comes: nothing can be read ahead.
    const std::string pipe = dir->file(std::string(src) + ".pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
      const auto until = std::chrono::steady_clock::now() + 10s;
      int fd = -1;
      while (fd < 0 && std::chrono::steady_clock::now() < until) {
        fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the source opens it
        if (fd < 0) std::this_thread::sleep_for(5ms);
      }
      if (fd < 0) return;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    CoreLines lines;
    Events ev;
    auto c = make(ev, src, kFFH264DecoderFilter,
                  "{\"" + std::string(src) + "\":{\"url\":\"" + pipe + "\",\"allow_local_file\":true}}");
    ASSERT_TRUE(c.chain->start());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> l(ev.mu);
        if (ev.compressedAudio >= 40 && ev.compressedVideo >= 240) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    c.chain->release();
    writer.join();
    std::lock_guard<std::mutex> l(ev.mu);
    EXPECT_GE(ev.compressedVideo, 240);
    EXPECT_GE(ev.compressedAudio, 40) << "1 s of sound from 6 s on";
    EXPECT_NE(lines.all().find(std::string(src) + ": stream 1 taken up late"), std::string::npos) << lines.all();
  }
}

TEST_F(PullFiles, DecoderFaultHookRaisesRunningErrorAfterNFrames) {
  Events ev;
  auto c = make(ev, kFFMpegMediaSrc, kFFVideoDecoderFilter,
                fileSetup(flv, ",\"VideoDecoder\":{\"fail_after_frames\":5}"));
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("error:" + std::string(kFFVideoDecoderFilter) + ":" + std::to_string(kMediaErrorIO), 20s));
  ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
  c.chain->stop();
  EXPECT_EQ(ev.pictures, 5);  // nothing after the fault

  // The same elements started again (as a reconnect does) decode afresh and
  // give a first-picture notice again.
  c.chain->release();
  Events again;
  auto chain2 = createMediaChain(&again);
  for (auto& o : {c.src, c.vdec, c.render}) ASSERT_TRUE(chain2->addMediaObject(o));
  ASSERT_TRUE(chain2->connectMediaObject(c.src, c.vdec));
  ASSERT_TRUE(chain2->connectMediaObject(c.vdec, c.render));
  ASSERT_TRUE(chain2->setup(R"({"VideoDecoder":{"fail_after_frames":0}})"));
  ASSERT_TRUE(chain2->start());
  ASSERT_TRUE(again.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
  chain2->release();
  EXPECT_EQ(again.pictures, 40);
  EXPECT_TRUE(again.waitFor("first:" + std::string(kVideoRenderSink), 1ms));
}

// Hands the source's frames on without the picture size the stream said, as
// for a kind of media a live source took up only after its analysis.
class ForgetSize : public MediaObjBase {
 public:
  ForgetSize() : MediaObjBase(MEDIA_OBJ_FILTER, "ForgetSize") {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>& f) override {
    if (f->media_type == MEDIA_TYPE_VIDEO) {
      f->width = 0;
      f->height = 0;
    }
    deliver(f);
  }
};

size_t threadsOfThisProcess() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A 640x480 stream decodes on one thread whether or not the source knew its
// size: without it, the key frame's parameter sets give it (a second,
// frame-threading decoder thread would hold a picture and a copy of the
// decoder state more).
TEST_F(PullFiles, AStreamOfUnsaidSizeDecodesOnAsFewThreadsAsOneThatSaidIt) {
  size_t threads[2] = {0, 0};
  int pictures[2] = {0, 0};
  for (int forget = 0; forget < 2; ++forget) {
    Events ev;
    auto chain = createMediaChain(&ev);
    auto src = createMediaSrc(kFFMpegMediaSrc);
    auto vdec = createMediaFilter(kFFH264DecoderFilter);
    auto render = createMediaSink(kVideoRenderSink);
    std::shared_ptr<IMediaObj> tap = std::make_shared<ForgetSize>();
    for (auto& o : {src, tap, vdec, render}) ASSERT_TRUE(chain->addMediaObject(o));
    ASSERT_TRUE(chain->connectMediaObject(src, forget ? tap : vdec));
    if (forget) {
      ASSERT_TRUE(chain->connectMediaObject(tap, vdec));
    }
    ASSERT_TRUE(chain->connectMediaObject(vdec, render));
    ASSERT_TRUE(chain->setup(fileSetup(flv)));
    ASSERT_TRUE(chain->start());
    ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
    // The decoder is open until the chain stops. The fewest threads over
    // 200 ms: a thread of something that just ended (an earlier chain's)
    // may still be on its way out, the decoder's own stay.
    threads[forget] = threadsOfThisProcess();
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(20ms);
      threads[forget] = std::min(threads[forget], threadsOfThisProcess());
    }
    chain->release();
    std::lock_guard<std::mutex> l(ev.mu);
    pictures[forget] = ev.pictures;
    EXPECT_EQ(ev.width, 640) << forget;
  }
  EXPECT_EQ(pictures[1], pictures[0]);
  EXPECT_EQ(pictures[0], 40);
  EXPECT_EQ(threads[1], threads[0]);
}

// A 640x480 picture is decoded into the frame handed on (its bytes are the
// decoder's buffer, not a copy), a 640x360 one (coded as 368 rows, cropped)
// is copied. Either way every picture, all of them held until the end and
// after the decoder is gone, has ffmpeg's bytes: a buffer still held is
// never decoded into again. libavcodec says nothing of the decoder's own
// picture buffers (a custom callback with frame threading asked for).
TEST_F(PullFiles, HeldPicturesKeepTheDecodedBytesWithOrWithoutACopy) {
  CoreLines lines;
  for (const char* size : {"640x480", "640x360"}) {
    SCOPED_TRACE(size);
    const std::string file = dir->file(std::string("pictures-") + size + ".flv");
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=20", "-t", "2",
                                   "-c:v", "libx264", "-g", "20", "-bf", "2", "-pix_fmt", "yuv420p", "-an", file}),
              0);
    const std::string raw = dir->file(std::string("pictures-") + size + ".yuv");
    ASSERT_EQ(ytesting::runFfmpeg({"-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw}), 0);
    const std::string expected = ytesting::readFile(raw);

    Events ev;
    auto chain = createMediaChain(&ev);
    auto src = createMediaSrc(kFFMpegMediaSrc);
    auto vdec = createMediaFilter(kFFH264DecoderFilter);
    auto keep = std::make_shared<pushtest::Collect>();
    for (std::shared_ptr<IMediaObj> o : {src, vdec, std::shared_ptr<IMediaObj>(keep)})
      ASSERT_TRUE(chain->addMediaObject(o));
    ASSERT_TRUE(chain->connectMediaObject(src, vdec));
    ASSERT_TRUE(chain->connectMediaObject(vdec, keep));
    ASSERT_TRUE(chain->setup(fileSetup(file)));
    ASSERT_TRUE(chain->start());
    ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
    chain->stop();
    auto check = [&](const char* when) {
      std::vector<std::shared_ptr<MediaFrame>> pictures;
      for (const auto& f : keep->got())
        if (f->media_type == MEDIA_TYPE_VIDEO && f->sub_type == MEDIA_SUB_TYPE_I420) pictures.push_back(f);
      ASSERT_EQ(pictures.size(), 40u) << when;
      const size_t bytes = pictures[0]->size;
      ASSERT_EQ(bytes * 40, expected.size()) << when;
      for (size_t i = 0; i < pictures.size(); ++i) {
        const MediaFrame& f = *pictures[i];
        ASSERT_EQ(f.readable(), bytes) << when << " picture " << i;
        EXPECT_EQ(std::memcmp(f.data(), expected.data() + i * bytes, bytes), 0) << when << " picture " << i;
        EXPECT_EQ(f.shared != nullptr, std::string(size) == "640x480") << when << " picture " << i;
      }
    };
    check("after the stream");
    chain->release();
    src.reset();
    vdec.reset();
    check("after the decoder went");
  }
  const std::string log = lines.all();
  EXPECT_EQ(log.find("get_buffer2"), std::string::npos) << log;
}

// Hardware decoding where the machine offers none: a render node that is not
// there, and a device that is no DRM node (what FFmpeg's VA-API open meets on
// a machine whose node does not answer). Either way the decoder says why and
// raises its running error, and no picture is decoded in software instead.
TEST_F(PullFiles, HardwareDecodingWithoutADeviceFailsWithoutPictures) {
  const struct {
    std::string device, logged;
  } cases[] = {
      {dir->file("renderD128"), "no hardware decoder"},
      {"/dev/null", "VA-API on /dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ytesting::ScopedEnv device("YMS_HW_DECODE_DEVICE", c.device);
    CoreLines lines;
    Events ev;
    auto chain = make(ev, kFFMpegMediaSrc, kFFVideoDecoderFilter,
                      fileSetup(flv, ",\"VideoDecoder\":{\"hw_decode\":true}"));
    ASSERT_TRUE(chain.chain->start());
    EXPECT_TRUE(ev.waitFor("error:" + std::string(kFFVideoDecoderFilter) + ":" + std::to_string(kMediaErrorIO), 20s));
    ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
    chain.chain->release();
    EXPECT_EQ(ev.pictures, 0);
    EXPECT_NE(lines.all().find(c.logged), std::string::npos) << lines.all();
  }
}

// Rewrites the FLV with a side-information SEI in front of every 10th picture.
std::string flvWithSideInfo(const std::string& in, const std::string& out, const std::vector<uint8_t>& packet) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, in.c_str(), nullptr, nullptr) < 0) return "open";
  avformat_find_stream_info(ic, nullptr);
  AVFormatContext* oc = nullptr;
  avformat_alloc_output_context2(&oc, nullptr, "flv", out.c_str());
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(s->codecpar, ic->streams[i]->codecpar);
    s->codecpar->codec_tag = 0;
    s->time_base = ic->streams[i]->time_base;
  }
  if (avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(oc, nullptr) < 0) return "write";
  AVPacket* pkt = av_packet_alloc();
  int n = 0;
  while (av_read_frame(ic, pkt) >= 0) {
    AVStream* is = ic->streams[pkt->stream_index];
    if (is->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && n++ % 10 == 0) {
      auto au = insertSideInfoSei(pkt->data, static_cast<size_t>(pkt->size), packet.data(), packet.size());
      AVPacket* np = av_packet_alloc();
      av_new_packet(np, static_cast<int>(au.size()));
      std::memcpy(np->data, au.data(), au.size());
      av_packet_copy_props(np, pkt);
      av_packet_unref(pkt);
      av_packet_move_ref(pkt, np);
      av_packet_free(&np);
    }
    av_packet_rescale_ts(pkt, is->time_base, oc->streams[pkt->stream_index]->time_base);
    av_interleaved_write_frame(oc, pkt);
  }
  av_write_trailer(oc);
  av_packet_free(&pkt);
  avio_closep(&oc->pb);
  avformat_free_context(oc);
  avformat_close_input(&ic);
  return "";
}

TEST_F(PullFiles, SideInformationInSeiReachesItsSinkAndNotTheDecoder) {
  const auto message = trickyMessage();
  const auto packet = packetOf(42, {message, {'o', 'k'}});
  std::string withSei = dir->file("sei.flv");
  ASSERT_EQ(flvWithSideInfo(flv, withSei, packet), "");
  Events ev;
  auto c = make(ev, kFFMpegMediaSrc, kFFH264DecoderFilter, fileSetup(withSei));
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegMediaSrc), 20s));
  c.chain->stop();
  EXPECT_EQ(ev.pictures, 40);
  ASSERT_EQ(ev.sideInfo.size(), 8u);  // 4 packets of 2 messages
  int32_t id = 0;
  std::string text;
  ASSERT_TRUE(readMediaInfoFrame(*ev.sideInfo[0], &id, &text));
  EXPECT_EQ(id, 42);
  EXPECT_EQ(text, std::string(message.begin(), message.end()));
  ASSERT_TRUE(readMediaInfoFrame(*ev.sideInfo[1], &id, &text));
  EXPECT_EQ(text, "ok");
}

// Serves the first `bytes` of a file as HTTP-FLV to one client, then goes
// quiet (a stalled network) until destroyed.
class StallingFlvServer {
 public:
  StallingFlvServer(const std::string& body) : _body(body) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(_fd, 1) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] { serve(); });
  }
  ~StallingFlvServer() {
    {
      std::lock_guard<std::mutex> l(_mu);
      _done = true;
      _cv.notify_all();
    }
    ::shutdown(_fd, SHUT_RDWR);
    _thread.join();
    ::close(_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/live.flv"; }

 private:
  void serve() {
    int c = ::accept(_fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[2048];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n" + _body;
    (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    std::unique_lock<std::mutex> l(_mu);
    _cv.wait(l, [&] { return _done; });
    ::close(c);
  }

  std::string _body;
  int _fd = -1;
  uint16_t _port = 0;
  std::thread _thread;
  std::mutex _mu;
  std::condition_variable _cv;
  bool _done = false;
};

TEST_F(PullFiles, AStalledStreamIsLostAfterTheReadTimeout) {
  std::string whole = ytesting::readFile(flv);
  StallingFlvServer server(whole.substr(0, whole.size() * 3 / 5));
  Events ev;
  auto c = make(ev, kHttpFlvMediaSrc, kFFH264DecoderFilter,
                "{\"HttpFlvMediaSrc\":{\"url\":\"" + server.url() + "\",\"timeout_ms\":500}}");
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("started:" + std::string(kHttpFlvMediaSrc), 5s));
  const auto stalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(ev.waitFor("error:" + std::string(kHttpFlvMediaSrc) + ":" + std::to_string(kMediaErrorIO), 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stalled, 3s);
  c.chain->release();
  EXPECT_GT(ev.pictures, 10);
  EXPECT_LT(ev.pictures, 40);
}

TEST_F(PullFiles, HevcSourceDecodesMpegTs) {
  std::string ts = dir->file("hevc.ts");
  std::string out;
  ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=20", "-t", "1", "-c:v", "libx265",
                                 "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-f", "mpegts", ts},
                                &out),
            0)
      << out;
  Events ev;
  auto c = make(ev, kFFMpegHevcSrc, kFFVideoDecoderFilter,
                "{\"FFMpegHevcSrc\":{\"url\":\"" + ts + "\",\"allow_local_file\":true}}");
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("end:" + std::string(kFFMpegHevcSrc), 20s));
  c.chain->stop();
  EXPECT_EQ(ev.pictures, 20);
  EXPECT_EQ(ev.width, 320);
  EXPECT_EQ(ev.height, 240);
}

// ---- pacing on the audio clock ----------------------------------------------

std::shared_ptr<MediaFrame> pcm(int64_t ts, int ms) {
  auto f = lendMediaFrame(static_cast<size_t>(48 * ms) * 2);
  std::memset(f->data(), 0, f->size);
  f->media_type = MEDIA_TYPE_AUDIO;
  f->sub_type = MEDIA_SUB_TYPE_PCM;
  f->sample_rate = 48000;
  f->channels = 1;
  f->timestamp = ts;
  return f;
}

std::shared_ptr<MediaFrame> picture(int64_t ts) {
  auto f = lendMediaFrame(4 * 4 * 3 / 2);
  f->media_type = MEDIA_TYPE_VIDEO;
  f->sub_type = MEDIA_SUB_TYPE_I420;
  f->width = 4;
  f->height = 4;
  f->timestamp = ts;
  return f;
}

// What the sync filter lets through, counted by kind.
class Collect : public pushtest::Collect {
 public:
  // Pictures once at least n arrived (2 s at most), after a moment for any
  // that should not come.
  size_t waitVideo(size_t n) {
    waitFor(MEDIA_TYPE_VIDEO, n, 2s);
    std::this_thread::sleep_for(20ms);
    return count(MEDIA_TYPE_VIDEO);
  }
  // Sound blocks and pictures so far.
  std::pair<size_t, size_t> counts() { return {count(MEDIA_TYPE_AUDIO), count(MEDIA_TYPE_VIDEO)}; }
};

// The sync filter alone, feeding a collector, started.
struct SyncChain {
  std::shared_ptr<IMediaChain> chain;
  std::shared_ptr<IMediaObj> sync;
  std::shared_ptr<Collect> out = std::make_shared<Collect>();
  SyncChain(Events& ev, const std::string& setup, const char* kind = kControlSyncFilter)
      : chain(createMediaChain(&ev)), sync(createMediaFilter(kind)) {
    EXPECT_TRUE(chain->addMediaObject(sync));
    EXPECT_TRUE(chain->addMediaObject(out));
    EXPECT_TRUE(chain->connectMediaObject(sync, out));
    EXPECT_TRUE(chain->setup(setup));
    EXPECT_TRUE(chain->start());
  }
  ~SyncChain() { chain->release(); }
};

TEST(ControlSync, VideoFollowsTheAudioClockAndMutesDrop) {
  YmsTestClock clock;
  Events ev;
  SyncChain c(ev, R"({"ControlSyncFilter":{"audio_min_buffer_ms":100,"audio_max_buffer_ms":2000}})");
  auto& sync = c.sync;
  auto& out = c.out;
  auto settle = [&] { std::this_thread::sleep_for(30ms); };
  // 50 ms of audio: below the minimum buffer, nothing plays.
  for (int i = 0; i < 5; ++i) sync->inputFrame(pcm(1000 + 10 * i, 10));
  sync->inputFrame(picture(1000));
  settle();
  EXPECT_EQ(out->counts(), std::make_pair(size_t(0), size_t(0)));
  // 500 ms of audio and pictures every 50 ms.
  for (int i = 5; i < 50; ++i) sync->inputFrame(pcm(1000 + 10 * i, 10));
  for (int i = 1; i < 10; ++i) sync->inputFrame(picture(1000 + 50 * i));
  EXPECT_EQ(out->waitVideo(1u), 1u);  // pictures wait for the audio clock
  auto first = out->counts();
  EXPECT_EQ(first.first, 7u);   // sound up to 60 ms ahead of it: its lead and the next blocks
  clock.advanceMs(200);
  EXPECT_EQ(out->waitVideo(5u), 5u);  // 1000..1200
  sync->muteVideo(true);
  clock.advanceMs(200);
  for (int i = 0; i < 200 && sync->getCurrentTimeStamp() < 1400; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sync->getCurrentTimeStamp(), 1400);
  EXPECT_EQ(out->counts().second, 5u);  // muted pictures are dropped
  sync->muteVideo(false);
  // The last block (1490) is handed over with those before it, but the sound
  // runs out only when it is 20 ms from due: buffering starts then, not when
  // the queue emptied.
  clock.advanceMs(50);
  out->waitFor(MEDIA_TYPE_AUDIO, 50u, 2s);
  EXPECT_EQ(out->counts().first, 50u);
  // The clock thread reports what a pass found before its next pass: once it
  // shows 1469, every pass up to there (the one that emptied the queue among
  // them) has said all it had to say. A clock that buffers stands still.
  clock.advanceMs(19);
  for (int i = 0; i < 200 && sync->getCurrentTimeStamp() < 1469 && !ev.waitFor("buffering:1", 0ms); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ev.waitFor("buffering:1", 0ms)) << "buffering began before the sound ran out";
  ASSERT_EQ(sync->getCurrentTimeStamp(), 1469);
  clock.advanceMs(1);
  EXPECT_TRUE(ev.waitFor("buffering:1", 2s));
  EXPECT_EQ(sync->getCurrentTimeStamp(), 1470);
  for (int i = 0; i < 12; ++i) sync->inputFrame(pcm(2000 + 10 * i, 10));
  EXPECT_TRUE(ev.waitFor("buffering:0", 2s));
}

TEST(ControlSync, PicturesWithoutSoundFollowAJumpInTheirTimeStamps) {
  YmsTestClock clock;
  Events ev;
  SyncChain c(ev, "{}");
  auto& sync = c.sync;
  auto& out = c.out;
  for (int i = 0; i < 3; ++i) sync->inputFrame(picture(5000 + 50 * i));
  EXPECT_EQ(out->waitVideo(1u), 1u);
  clock.advanceMs(100);
  EXPECT_EQ(out->waitVideo(3u), 3u);
  // A new publisher starts its time stamps far ahead, then far behind.
  for (int64_t base : {60000, 100}) {
    const size_t before = out->counts().second;
    for (int i = 0; i < 3; ++i) sync->inputFrame(picture(base + 50 * i));
    EXPECT_EQ(out->waitVideo(before + 1), before + 1) << base;  // the first at once, the clock moved to it
    clock.advanceMs(100);
    EXPECT_EQ(out->waitVideo(before + 3), before + 3) << base;
  }
}

// NetEq's sound comes paced and plays at once; blocks that arrive together
// (its thread catching up) all play, even with the node's bounds at 0.
TEST(ControlSync, PacedSoundPlaysEveryBlock) {
  YmsTestClock clock;
  Events ev;
  SyncChain c(ev, R"({"PlayerSyncFilter":{"audio_min_buffer_ms":0,"audio_max_buffer_ms":0}})", "NetEqSyncFilter");
  // Each block goes on before inputFrame returns: no wait for the clock thread.
  for (int i = 0; i < 4; ++i) c.sync->inputFrame(pcm(1000 + 10 * i, 10));
  EXPECT_EQ(c.out->counts().first, 4u);
  c.sync->inputFrame(picture(1000));
  EXPECT_EQ(c.out->waitVideo(1u), 1u);
  EXPECT_EQ(c.out->counts().first, 4u);
  for (int i = 4; i < 8; ++i) c.sync->inputFrame(pcm(1000 + 10 * i, 10));
  clock.advanceMs(40);
  c.sync->inputFrame(picture(1040));
  EXPECT_EQ(c.out->waitVideo(2u), 2u);
  EXPECT_EQ(c.out->counts().first, 8u);
  // Muted, the blocks still move the clock but none plays.
  c.sync->muteAudio(true);
  for (int i = 8; i < 12; ++i) c.sync->inputFrame(pcm(1000 + 10 * i, 10));
  clock.advanceMs(40);
  c.sync->inputFrame(picture(1080));
  EXPECT_EQ(c.out->waitVideo(3u), 3u);
  EXPECT_EQ(c.out->counts().first, 8u);
}

// The queue between the decoder's blocks and the speaker's pulls: blocks and
// pulls of sizes that do not divide each other, past the buffer's wrap and
// its growth, and past the one second it keeps, give the samples in order.
TEST(WebrtcAudioSink, QueueKeepsTheSamplesInOrderAndTheNewestSecond) {
  auto sink = createMediaSink(kWebrtcAudioSink);
  ASSERT_TRUE(sink->setup("{}"));
  ASSERT_TRUE(sink->start());
  auto* spk = dynamic_cast<SpkAudioProducer*>(sink->getAudioProducer());
  ASSERT_NE(spk, nullptr);
  // Blocks at the speaker's own format pass the resampler unchanged: sample
  // k of the stream (both channels) is k modulo 30000.
  int64_t fed = 0, taken = 0;
  auto feed = [&](int frames) {
    auto f = lendMediaFrame(static_cast<size_t>(frames) * 4);
    auto* v = reinterpret_cast<int16_t*>(f->data());
    for (int i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = static_cast<int16_t>((fed + i) % 30000);
    fed += frames;
    f->media_type = MEDIA_TYPE_AUDIO;
    f->sub_type = MEDIA_SUB_TYPE_PCM;
    f->sample_rate = 48000;
    f->channels = 2;
    sink->inputFrame(f);
  };
  auto take = [&](int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    const int got = spk->pullAudio(out.data(), frames, 2, 48000);
    for (int i = 0; i < got; ++i) {
      const int16_t expected = static_cast<int16_t>((taken + i) % 30000);
      if (out[2 * i] != expected || out[2 * i + 1] != expected) {
        ADD_FAILURE() << "sample " << taken + i << ": " << out[2 * i] << "/" << out[2 * i + 1];
        return -1;
      }
    }
    taken += got;
    return got;
  };
  const int blocks[] = {441, 1024, 960, 7}, pulls[] = {900, 333, 2500, 1};
  for (int round = 0; round < 400; ++round) {
    feed(blocks[round % 4]);
    if (round % 3 != 2) {
      ASSERT_GE(take(pulls[round % 4]), 0) << "round " << round;
    }
  }
  while (fed - taken > 0) ASSERT_GT(take(700), 0);
  EXPECT_EQ(take(10), 0);
  // 1.5 s queued without a pull: the oldest half second goes.
  for (int i = 0; i < 75; ++i) feed(960);
  taken = fed - 48000;
  int got = 0;
  while (got < 48000) {
    const int n = take(1111);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(got, 48000);
  EXPECT_EQ(take(10), 0);
  sink->stop();
}

TEST(WebrtcAudioSink, PlaysAtTheSpeakerFormatWithMuteAndVolume) {
  auto sink = createMediaSink(kWebrtcAudioSink);
  ASSERT_TRUE(sink->setup("{}"));
  ASSERT_TRUE(sink->start());
  auto* producer = sink->getAudioProducer();
  ASSERT_NE(producer, nullptr);
  auto* spk = dynamic_cast<SpkAudioProducer*>(producer);
  auto* control = dynamic_cast<IMediaControl*>(sink.get());
  ASSERT_NE(spk, nullptr);
  ASSERT_NE(control, nullptr);
  // 100 ms of a constant 44.1 kHz mono level each round, pulled as 48 kHz stereo.
  auto feed = [&] {
    auto f = lendMediaFrame(4410 * 2);
    auto* v = reinterpret_cast<int16_t*>(f->data());
    for (int i = 0; i < 4410; ++i) v[i] = 8000;
    f->media_type = MEDIA_TYPE_AUDIO;
    f->sub_type = MEDIA_SUB_TYPE_PCM;
    f->sample_rate = 44100;
    f->channels = 1;
    sink->inputFrame(f);
  };
  struct Case {
    const char* name;
    bool mute;
    double volume;
    int expected;
  };
  for (const Case& c : {Case{"plain", false, 1.0, 8000}, Case{"half", false, 0.5, 4000}, Case{"muted", true, 1.0, 0}}) {
    control->setAudioMute(c.mute);
    control->setVolume(c.volume);
    feed();
    std::vector<int16_t> block(480 * 2);
    int got = spk->pullAudio(block.data(), 480, 2, 48000);
    ASSERT_EQ(got, 480) << c.name;
    // Past the resampler's first samples the level is steady on both channels.
    EXPECT_NEAR(block[400 * 2], c.expected, 80) << c.name;
    EXPECT_NEAR(block[400 * 2 + 1], c.expected, 80) << c.name;
    EXPECT_EQ(producer->getLevel() > 0, c.expected > 0) << c.name;
    std::vector<int16_t> rest(48000 * 2);
    spk->pullAudio(rest.data(), 48000, 2, 48000);  // empty the queue
  }
  sink->stop();
}

// The speaker sink's player gain control ("usePlayerAgc"): a quiet mix comes
// out of the speaker louder with it (the gain control climbs a few dB in the
// first seconds), and unchanged without it.
TEST(SpkSinkAgc, QuietMixIsRaisedOnlyWithThePlayerGainControl) {
  auto devices = createDeviceManager();
  IYaloAudioDevice* device = getYaloAudioDevice();
  const auto playedPeak = [&](bool agc) {
    std::shared_ptr<SpkSink> sink;
    EXPECT_TRUE(devices->createSpkSink(sink));
    EXPECT_TRUE(sink->setup(agc ? R"({"usePlayerAgc":true})" : "{}"));
    PlayerAudioSink quiet;
    long n = 0;
    quiet.callback = [&n](int16_t* out, int frames, int channels, int rate) {
      for (int i = 0; i < frames; ++i, ++n)
        for (int c = 0; c < channels; ++c)
          out[i * channels + c] = static_cast<int16_t>(600 * std::sin(2 * M_PI * 440 * double(n) / rate));
      return frames;
    };
    sink->addAudioProducer(&quiet);
    EXPECT_TRUE(sink->start());
    std::this_thread::sleep_for(2500ms);  // the gain control settles within a second or two
    int peak = 0;
    for (int round = 0; round < 10; ++round) {
      std::vector<int16_t> block(960);
      const int got = device->readPlayoutAudio(block.data(), 960);
      for (int i = 0; i < got; ++i) peak = std::max(peak, std::abs(int(block[size_t(i)])));
      std::this_thread::sleep_for(10ms);
    }
    sink->stop();
    sink->removeAudioProducer(&quiet);
    return peak;
  };
  const int plain = playedPeak(false);
  const int raised = playedPeak(true);
  EXPECT_NEAR(plain, 600, 30);
  EXPECT_GT(raised, plain * 5 / 4) << "plain " << plain;  // the gain climbs by a few dB a second
  EXPECT_LT(raised, 32767);
  devices->stop();
}

}  // namespace

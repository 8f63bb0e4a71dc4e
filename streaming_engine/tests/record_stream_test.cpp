// The record stream on fake chain elements: what it builds, what it attaches
// to, and what it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "record/record_stream.h"
#include "stream_doubles.h"
#include "yms_core/yms_json.h"
#include "yms_engine_avsource.h"
#include "yms_engine_parts.h"
#include "ytesting/fake_elements.h"

using namespace yms;
using ytesting::FakeElementCatalogue;
using ytesting::FakeMediaObj;

namespace {

const char* const kClasses[] = {"WebrtcVideoSrc",      "WebrtcAudioSrc",   "X264EncoderFilter",
                                "FFH264EncoderFilter", "H264HwEncoderFilter", "AACEncoderFilter",
                                "PCMStandardMediaFilter", "FFMpegMediaSink"};

struct Fakes {
  FakeElementCatalogue cat;
  Fakes() {
    for (const char* c : kClasses) {
      const std::string name = c;
      const auto kind = name.find("Src") != std::string::npos    ? yms_core::MEDIA_OBJ_SRC
                        : name.find("Sink") != std::string::npos ? yms_core::MEDIA_OBJ_SINK
                                                                 : yms_core::MEDIA_OBJ_FILTER;
      cat.add(kind, c, [](FakeMediaObj& f) { f.offerConsumers(true); });
    }
  }
  std::shared_ptr<FakeMediaObj> last(const char* c) { return cat.last(c); }
  bool added(const char* c) {
    auto f = cat.last(c);
    return f && f->attached();
  }
};

struct Events : YmsEngineRecordStreamEvent {
  std::mutex mu;
  std::vector<std::pair<int, std::string>> got;
  void onRecordStreamError(int code, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu);
    got.emplace_back(code, message);
  }
};

struct VideoSource : IYmsVideoSource {
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  void addVideoConsumer(yms_core::VideoConsumer* c) override { consumers.insert(c); }
  void removeVideoConsumer(yms_core::VideoConsumer* c) override { consumers.erase(c); }
  std::set<yms_core::VideoConsumer*> consumers;
};

struct AudioSource : IYmsAudioSource {
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  bool EnableAGC(bool) override { return true; }
  bool EnableAEC(bool) override { return true; }
  bool EnableNS(bool) override { return true; }
  void addAudioConsumer(yms_core::AudioConsumer* c) override { consumers.insert(c); }
  void rmoveAudioConsumer(yms_core::AudioConsumer* c) override { consumers.erase(c); }
  std::set<yms_core::AudioConsumer*> consumers;
};

// A stream that keeps the record consumers and notifications it is handed.
template <class Base>
struct RecordedStream : Base {
  void addRecordAudioConsumer(yms_core::AudioConsumer* c) override { audio.insert(c); }
  void addRecordVideoConsumer(yms_core::VideoConsumer* c) override { video.insert(c); }
  void removeRecordAudioConsumer(yms_core::AudioConsumer* c) override { audio.erase(c); }
  void removeRecordVideoConsumer(yms_core::VideoConsumer* c) override { video.erase(c); }
  void addRecordEvent(std::function<void()> cb) override { notices.push_back(std::move(cb)); }
  std::set<yms_core::AudioConsumer*> audio;
  std::set<yms_core::VideoConsumer*> video;
  std::vector<std::function<void()>> notices;
};
using PullStream = RecordedStream<StubInputStream>;
using PushStream = RecordedStream<StubOutputStream>;

std::shared_ptr<StreamAVSource> pairHandle(std::shared_ptr<VideoSource> v, std::shared_ptr<AudioSource> a) {
  auto h = std::make_shared<StreamAVSource>();
  h->_videoSource = v;
  h->_audioSource = a;
  return h;
}

yms_core::YmsJsonObject parse(const std::string& text) {
  yms_core::YmsJsonValue v;
  EXPECT_TRUE(v.fromJson(text)) << text;
  return v.toObject();
}

}  // namespace

TEST(RecordStream, SetupDocumentPerOptionCase) {
  const std::string sinkDefault =
      R"("FFmpegMediaSink":{"recordFilePath":"/r/a.mp4","width":320,"height":240,"videoBitrate":240,)"
      R"("sampleRate":48000,"channels":1,"fps":20,"audioBitrate":48,"audioEncoder":"opus","hasAudio":true,)"
      R"("hasVideo":true})";
  const std::string x264 =
      R"("X264EncoderFilter":{"rateControl":"CRF","preset":"ultrafast","tune":"animation","bufferSize":7680000,)"
      R"("crf":28,"gop":20,"bitrate":240,"width":320,"height":240,"fps":20,"useBufsize":false,)"
      R"("repeatHeaders":true,"bframes":0})";
  RecordStreamOptions defaults;
  RecordStreamOptions audioEnc;
  audioEnc.need_audio_encode = true;
  RecordStreamOptions videoEnc;
  videoEnc.need_video_encode = true;
  RecordStreamOptions big;
  big.need_video_encode = true;
  big.video_width = 1920;
  big.video_height = 1080;
  struct Case {
    const char* name;
    RecordStreamOptions options;
    std::string expected;
  } cases[] = {
      {"defaults", defaults,
       R"({"AudioSrc":{"isRecord":true,"needEncode":false},"VideoSrc":{"isRecord":true,"needEncode":false},)" +
           sinkDefault + "}"},
      {"audio encoded here", audioEnc,
       R"({"AACEncoderFilter":{"bitrate":48},"AudioSrc":{"isRecord":true,"needEncode":true},)"
       R"("VideoSrc":{"isRecord":true,"needEncode":false},)" +
           std::string(sinkDefault).replace(sinkDefault.find("\"opus\""), 6, "\"aac\"") + "}"},
      {"video encoded here", videoEnc,
       "{" + x264 +
           R"(,"AudioSrc":{"isRecord":true,"needEncode":false},"VideoSrc":{"isRecord":true,"needEncode":true},)" +
           sinkDefault + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(RecordMediaStream::setupDocument("/r/a.mp4", c.options)), parse(c.expected));
  }
  EXPECT_EQ(parse(RecordMediaStream::setupDocument("/r/a.mp4", big))["X264EncoderFilter"]
                .toObject()["bufferSize"]
                .toInt(),
            1920 * 1080 * 100);
}

TEST(RecordStream, ElementsAddedAndConnectedPerEncoderChoice) {
  struct Case {
    const char* name;
    bool hw, ff, videoEncode, audioEncode;
    const char* encoder;  // made, and in the chain only when the video is encoded here
  } cases[] = {
      {"defaults", false, false, false, false, "X264EncoderFilter"},
      {"x264", false, false, true, false, "X264EncoderFilter"},
      {"libavcodec x264", false, true, true, false, "FFH264EncoderFilter"},
      {"hardware name", true, true, true, true, "H264HwEncoderFilter"},
      {"hardware name, not used", true, false, false, false, "H264HwEncoderFilter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    Events events;
    auto v = std::make_shared<VideoSource>();
    auto a = std::make_shared<AudioSource>();
    RecordStreamOptions o;
    o.hw_encoder = c.hw;
    o.use_ffmpeg_encoder = c.ff;
    o.need_video_encode = c.videoEncode;
    o.need_audio_encode = c.audioEncode;
    o.av_source = pairHandle(v, a);
    RecordMediaStream r("/r/a.mkv", o, &events);
    ASSERT_TRUE(r.start());
    for (const char* other : {"X264EncoderFilter", "FFH264EncoderFilter", "H264HwEncoderFilter"})
      EXPECT_EQ(fakes.last(other) != nullptr, std::string(other) == c.encoder) << other;
    EXPECT_EQ(fakes.added(c.encoder), c.videoEncode);
    EXPECT_EQ(fakes.added("AACEncoderFilter"), c.audioEncode);
    EXPECT_EQ(fakes.added("PCMStandardMediaFilter"), c.audioEncode);
    using L = std::vector<std::string>;
    EXPECT_EQ(fakes.last("WebrtcVideoSrc")->connections(), c.videoEncode ? L{c.encoder} : L{"FFMpegMediaSink"});
    EXPECT_EQ(fakes.last("WebrtcAudioSrc")->connections(),
              c.audioEncode ? L{"PCMStandardMediaFilter"} : L{"FFMpegMediaSink"});
    EXPECT_EQ(fakes.last("WebrtcVideoSrc")->getName(), "recordVideoSrc");
    EXPECT_EQ(fakes.last("WebrtcAudioSrc")->getName(), "recordAudioSrc");
    EXPECT_EQ(v->consumers.count(r.getVideoConsumer()), 1u);
    EXPECT_EQ(a->consumers.count(r.getAudioConsumer()), 1u);
    r.stop();
    EXPECT_TRUE(v->consumers.empty());
    EXPECT_TRUE(a->consumers.empty());
  }
}

TEST(RecordStream, SourcePairEdgeCases) {
  Fakes fakes;
  Events events;
  {  // Outside sources only: fails after set-up and connections.
    auto h = std::make_shared<StreamAVSource>();
    RecordStreamOptions o;
    o.av_source = h;
    RecordMediaStream r("/r/a.mp4", o, &events);
    EXPECT_FALSE(r.start());
    EXPECT_EQ(fakes.last("FFMpegMediaSink")->setups().size(), 1u);
    EXPECT_EQ(fakes.last("WebrtcVideoSrc")->connections(), std::vector<std::string>{"FFMpegMediaSink"});
    EXPECT_FALSE(fakes.last("FFMpegMediaSink")->running());
  }
  {  // A video source only: its consumer stays attached until stop.
    auto v = std::make_shared<VideoSource>();
    RecordStreamOptions o;
    o.av_source = pairHandle(v, nullptr);
    RecordMediaStream r("/r/a.mp4", o, &events);
    EXPECT_FALSE(r.start());
    EXPECT_EQ(v->consumers.count(r.getVideoConsumer()), 1u);
    r.stop();
    EXPECT_TRUE(v->consumers.empty());
  }
  {  // No handle at all, or one of another type.
    RecordStreamOptions o;
    RecordMediaStream r("/r/a.mp4", o, &events);
    EXPECT_FALSE(r.start());
    r.stop();
  }
  {  // Deleted without stop: the sources no longer hold consumers of the freed elements.
    auto v = std::make_shared<VideoSource>();
    auto a = std::make_shared<AudioSource>();
    RecordStreamOptions o;
    o.av_source = pairHandle(v, a);
    auto r = std::make_unique<RecordMediaStream>("/r/a.mp4", o, &events);
    ASSERT_TRUE(r->start());
    ASSERT_FALSE(v->consumers.empty());
    r.reset();
    EXPECT_TRUE(v->consumers.empty());
    EXPECT_TRUE(a->consumers.empty());
  }
  {  // A chain set-up or start that fails.
    fakes.cat.script("FFMpegMediaSink", [](FakeMediaObj& f) { f.failSetup(true); });
    auto v = std::make_shared<VideoSource>();
    auto a = std::make_shared<AudioSource>();
    RecordStreamOptions o;
    o.av_source = pairHandle(v, a);
    RecordMediaStream r("/r/a.mp4", o, &events);
    EXPECT_FALSE(r.start());
    EXPECT_TRUE(v->consumers.empty());
  }
}

TEST(RecordStream, StreamHandles) {
  Fakes fakes;
  Events events;
  {  // A push: raw audio asked for when the chain encodes it; consumers removed at stop.
    PushStream push;
    auto h = std::make_shared<StreamAVSource>();
    h->_outputStream = &push;
    RecordStreamOptions o;
    o.need_audio_encode = true;
    o.av_source = h;
    RecordMediaStream r("/r/a.mp4", o, &events);
    ASSERT_TRUE(r.start());
    EXPECT_TRUE(r.getAudioConsumer()->_needRaw.load());
    EXPECT_EQ(push.audio.count(r.getAudioConsumer()), 1u);
    EXPECT_EQ(push.video.count(r.getVideoConsumer()), 1u);
    ASSERT_EQ(push.notices.size(), 1u);
    r.stop();
    EXPECT_TRUE(push.audio.empty());
    EXPECT_TRUE(push.video.empty());
    EXPECT_EQ(h->_outputStream, nullptr);
  }
  {  // A pull: stop without start still clears the handle's stream.
    PullStream pull;
    auto h = std::make_shared<StreamAVSource>();
    h->_inputStream = &pull;
    RecordStreamOptions o;
    o.av_source = h;
    RecordMediaStream r("/r/a.mp4", o, &events);
    r.stop();
    EXPECT_EQ(h->_inputStream, nullptr);
  }
  {  // Deleted without stop: the stream drops our consumers.
    PullStream pull;
    auto h = std::make_shared<StreamAVSource>();
    h->_inputStream = &pull;
    RecordStreamOptions o;
    o.av_source = h;
    auto r = std::make_unique<RecordMediaStream>("/r/a.mp4", o, &events);
    ASSERT_TRUE(r->start());
    EXPECT_FALSE(r->getAudioConsumer()->_needRaw.load());
    ASSERT_EQ(pull.audio.size(), 1u);
    r.reset();
    EXPECT_TRUE(pull.audio.empty());
    EXPECT_TRUE(pull.video.empty());
  }
}

TEST(RecordStream, StopNoticeOutlivingTheHandle) {
  Fakes fakes;
  Events events;
  PushStream push;
  std::function<void()> notice;
  {
    auto h = std::make_shared<StreamAVSource>();
    h->_outputStream = &push;
    RecordStreamOptions o;
    o.av_source = h;
    RecordMediaStream r("/r/a.mp4", o, &events);
    ASSERT_TRUE(r.start());
    ASSERT_EQ(push.notices.size(), 1u);
    notice = push.notices[0];
    notice();  // while the handle lives: it forgets the stream
    EXPECT_EQ(h->_outputStream, nullptr);
    r.stop();
  }
  notice();  // the handle is gone: nothing is touched
}

TEST(RecordStream, RunningErrorsPathsAndTimeStamps) {
  Fakes fakes;
  Events events;
  RecordStreamOptions o;
  RecordMediaStream r("/r/first.mp4", o, &events);
  for (int code : {yms_core::kMediaErrorIO, yms_core::kMediaErrorMemory, 24})
    r.onRunningError(fakes.last("FFMpegMediaSink").get(), code);
  EXPECT_EQ(events.got, (std::vector<std::pair<int, std::string>>{{-9993, "io err"}, {-9993, "mem err"}}));
  EXPECT_EQ(r.getRecordPath(), "/r/first.mp4");
  EXPECT_TRUE(r.build("/r/second.mkv", o));
  EXPECT_EQ(r.getRecordPath(), "/r/second.mkv");
  fakes.last("FFMpegMediaSink")->setCurrentTimeStamp(4321);
  EXPECT_EQ(r.getCurrentTimeStamp(), 4321);
  EXPECT_EQ(r.mediaStreamType(), IMediaStream::kRecordStream);
}

TEST(RecordStream, FactoryMakesTheRecordStream) {
  Fakes fakes;
  Events events;
  std::unique_ptr<IRecordMediaStream> r(YmsEnginePartsFactory().createRecordStream("/r/x.mp4", {}, &events));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getRecordPath(), "/r/x.mp4");
}

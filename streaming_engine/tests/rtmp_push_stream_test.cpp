// The RTMP push kind on scripted elements: build, the setup document, the
// start steps and their failures, the capture roads, side information, chain
// events, mixing and the link-mic companion.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "engine_test_clock.h"
#include "iyms_thread.h"
#include "live/rtmp_push_stream.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/fake_elements.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using yms_core::MEDIA_OBJ_FILTER;
using yms_core::MEDIA_OBJ_SINK;
using yms_core::MEDIA_OBJ_SRC;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;
using ytesting::FakeMediaObj;

const std::vector<std::pair<yms_core::MediaObjKind, std::string>> kElements = {
    {MEDIA_OBJ_SRC, "WebrtcVideoSrc"},          {MEDIA_OBJ_SRC, "WebrtcAudioSrc"},
    {MEDIA_OBJ_FILTER, "X265EncoderFilter"},    {MEDIA_OBJ_FILTER, "QSVH264EncoderFilter"},
    {MEDIA_OBJ_FILTER, "X264EncoderFilter"},    {MEDIA_OBJ_FILTER, "AACEncoderFilter"},
    {MEDIA_OBJ_FILTER, "PCMStandardMediaFilter"}, {MEDIA_OBJ_FILTER, "AVSyncMediaFilter"},
    {MEDIA_OBJ_FILTER, "AVEncSyncMediaFilter"}, {MEDIA_OBJ_SINK, "RtmpMediaSink"},
    {MEDIA_OBJ_SRC, "MetaDataInteractiveSrc"},
};

// The order start adds the elements in (the encoder is X264EncoderFilter by default).
const char* const kAddOrder[] = {"RtmpMediaSink",  "AACEncoderFilter",  "AVEncSyncMediaFilter",
                                 "PCMStandardMediaFilter", "WebrtcAudioSrc", "AVSyncMediaFilter",
                                 "X264EncoderFilter", "WebrtcVideoSrc", "MetaDataInteractiveSrc"};

struct Events : YmsEngineOutputStreamEvent {
  void onOutputStreamFailed(OutputStreamEventInfo, int, const std::string&) override { add("failed"); }
  void onOutputStreamConnected(OutputStreamEventInfo i) override { add("connected", i); }
  void onOutputStreamDisconnect(OutputStreamEventInfo) override { add("disconnect"); }
  void onOutputStreamReconnected(OutputStreamEventInfo) override { add("reconnected"); }
  void onOutputStreamConnFailed(OutputStreamEventInfo i) override { add("connFailed", i); }
  void onOutputStreamResourceWarning(OutputStreamEventInfo, int, const std::string&) override { add("warning"); }
  void add(const std::string& e, OutputStreamEventInfo i = OutputStreamEventInfo()) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
    infos.push_back(i);
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  std::mutex m;
  std::vector<std::string> list;
  std::vector<OutputStreamEventInfo> infos;
};

using VideoSource = ConsumerVideoSource;
using AudioSource = ConsumerAudioSource;

struct PullSource : StubInputStream {
  void addVideoConsumer(yms_core::VideoConsumer* c) override { video.insert(c); }
  void removeVideoConsumer(yms_core::VideoConsumer* c) override { video.erase(c); }
  void addAudioConsumer(yms_core::AudioConsumer* c) override { audio.insert(c); }
  void removeAudioConsumer(yms_core::AudioConsumer* c) override { audio.erase(c); }
  std::set<yms_core::VideoConsumer*> video;
  std::set<yms_core::AudioConsumer*> audio;
};

void drainWork() { sctest::flushWorkThread(); }

class RtmpPushStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssp = SspContext();
    cfg = PushStreamConfig();
    yms_core::YmsThreadInit();
    for (auto& e : kElements) fakes.add(e.first, e.second, [](FakeMediaObj& f) {
      f.offerConsumers(true);
      f.offerInteractive(true);
    });
    IYmsEngineConfig engineCfg;
    ssp.class_config_json = YmsEngineImpl::buildClassDefaults(engineCfg);
    RtmpNodeInfo node;
    node.urls = {"rtmp://127.0.0.1:1935/live/p1?token=secret"};
    node.urls_fhd = {"rtmp://127.0.0.1:1935/live/p1_fhd", "rtmp://other/fhd2"};
    ssp.rtmp_node_info = {node};
    ssp.protocol = "rtmp";
    ssp.provider = "cdn";
    av = std::make_shared<StreamAVSource>();
    av->_videoSource = video;
    av->_audioSource = audio;
    cfg.av_source = av;
  }
  void TearDown() override {
    stream.reset();
    yms_core::YmsThreadRelease();
  }

  RtmpPushStream& make() {
    stream = std::make_unique<RtmpPushStream>(&events, nullptr);
    return *stream;
  }
  RtmpPushStream& built() {
    make().build("p1", "p1", cfg, IYmsEngineConfig(), ssp);
    return *stream;
  }
  std::shared_ptr<FakeMediaObj> el(const std::string& name) { return fakes.last(name); }
  YmsJsonObject setupOf(RtmpPushStream& s) {
    YmsJsonValue v;
    EXPECT_TRUE(v.fromJson(s.setupDocument()));
    return v.toObject();
  }

  ytesting::FakeElementCatalogue fakes;
  Events events;
  PushStreamConfig cfg;
  SspContext ssp;
  std::shared_ptr<VideoSource> video = std::make_shared<VideoSource>();
  std::shared_ptr<AudioSource> audio = std::make_shared<AudioSource>();
  std::shared_ptr<StreamAVSource> av;
  std::unique_ptr<RtmpPushStream> stream;
};

TEST_F(RtmpPushStreamTest, BuildTakesTheKindDefaultsAndChoosesTheEncoder) {
  struct Row {
    const char* name;
    std::string encoder;      // "" keeps the engine default
    const char* hwEncoder;    // nullptr keeps the engine default "false"
    const char* expected;
  };
  const Row rows[] = {
      {"default", "", nullptr, "X264EncoderFilter"},
      {"h265", "h265", nullptr, "X265EncoderFilter"},
      {"other case", "H265", nullptr, "X264EncoderFilter"},
      {"hevc", "hevc", nullptr, "X264EncoderFilter"},
      {"hardware", "", "true", "QSVH264EncoderFilter"},
      {"hardware but h265", "h265", "true", "X265EncoderFilter"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    YmsJsonValue root;
    ASSERT_TRUE(root.fromJson(YmsEngineImpl::buildClassDefaults(IYmsEngineConfig())));
    YmsJsonObject& kind = root.asObject()["RtmpPushStream"].asObject();
    if (!r.encoder.empty()) kind["encoder"] = YmsJsonValue(r.encoder);
    if (r.hwEncoder) kind["hwEncoder"] = YmsJsonValue(r.hwEncoder);
    ssp.class_config_json = root.toJson();
    ssp.extra_flag = true;  // not read
    RtmpPushStream& s = built();
    EXPECT_EQ(s.videoEncoderName(), r.expected);
    EXPECT_EQ(s.config().audioChannel, 2) << "the engine's per-class default";
    EXPECT_EQ(s.config().audioSampleRate, 48000);
    EXPECT_EQ(s.config().fps, 20);
    EXPECT_EQ(s.getStreamName(), "p1");
    EXPECT_EQ(s.getAudioEncoderType(), "aac");
    EXPECT_EQ(s.mediaStreamType(), 0);
  }
  // Not JSON: the copied options stand.
  ssp.class_config_json = "{broken";
  cfg.video_encoder = "h265";
  EXPECT_EQ(built().videoEncoderName(), "X265EncoderFilter");
  EXPECT_EQ(stream->config().audioChannel, 1);
}

TEST_F(RtmpPushStreamTest, SetupDocumentDefaultsGolden) {
  ssp.class_config_json = "{}";
  RtmpPushStream& s = built();
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.setupDocument(),
            R"({"AACEncoderFilter":{"bitrate":48},"RtmpMediaSink":{"audioBitrate":48,"channels":1,"fps":20,)"
            R"("height":480,"maxTryCount":2,"sampleRate":48000,"statisticsTickMs":1000,)"
            R"("url":"rtmp://127.0.0.1:1935/live/p1?token=secret","videoBitrate":500,"videoIsH265":false,"width":640},)"
            R"("WebrtcAudioSrc":{"channel":1,"sampleRate":48000,"streamName":"p1"},)"
            R"("WebrtcVideoSrc":{"fps":20,"height":480,"width":640},)"
            R"("X264EncoderFilter":{"bitrate":500,"bufferSize":2000,"crf":25,"fps":20,"gop":80,"height":480,)"
            R"("preset":"veryfast","profile":"baseline","rateControl":"ABR","roiH":0,"roiW":0,"roiX":0,"roiY":0,)"
            R"("tune":"zerolatency","useBufsize":true,"width":640},"maxQueueFrameTime":1})");
  // Every element got its own section through the chain; the queue bound reached the interleaver.
  EXPECT_EQ(el("AVEncSyncMediaFilter")->setups(), std::vector<std::string>{"1"});
  EXPECT_EQ(el("X264EncoderFilter")->count("setup"), 1);
}

TEST_F(RtmpPushStreamTest, SetupDocumentLayers) {
  struct Row {
    const char* name;
    std::function<void(PushStreamConfig&, SspContext&)> change;
    std::function<void(YmsJsonObject& enc, YmsJsonObject& sink, YmsJsonObject& video)> check;
  };
  auto withKindX264 = [](SspContext& s, const char* json) {
    s.class_config_json = std::string(R"({"RtmpPushStream":{"X264EncoderFilter":)") + json + "}}";
  };
  const Row rows[] = {
      {"engine defaults: only the listed keys come over",
       [](PushStreamConfig&, SspContext&) {},
       [](YmsJsonObject& enc, YmsJsonObject&, YmsJsonObject&) {
         EXPECT_EQ(enc["rateControl"].toString(), "VBR");
         EXPECT_EQ(enc["bitrate"].toInt(), 350);
         EXPECT_EQ(enc["profile"].toString(), "baseline") << "profile is not taken from the configuration";
         EXPECT_FALSE(enc.has("bframes"));
         EXPECT_FALSE(enc.has("useBufSize"));
       }},
      {"configuration gop",
       [&](PushStreamConfig&, SspContext& s) { withKindX264(s, R"({"gop":33,"profile":"high","bframes":3})"); },
       [](YmsJsonObject& enc, YmsJsonObject&, YmsJsonObject&) {
         EXPECT_EQ(enc["gop"].toInt(), 33);
         EXPECT_EQ(enc["profile"].toString(), "baseline");
         EXPECT_FALSE(enc.has("bframes"));
       }},
      {"voz mode under a server preset",
       [](PushStreamConfig&, SspContext& s) {
         s.rtmp_node_info[0].voz_mode = true;
         EncoderOptions p;
         p.rate_control = "CRF";
         p.preset = "medium";
         p.tune = "film";
         p.bitrate = 777;
         p.buffer_size = 888;
         p.crf = 21;
         p.aq_strength = 0.5f;
         s.encoder_options[1] = p;
       },
       [](YmsJsonObject& enc, YmsJsonObject& sink, YmsJsonObject&) {
         EXPECT_EQ(enc["rateControl"].toString(), "CRF");
         EXPECT_EQ(enc["preset"].toString(), "medium");
         EXPECT_EQ(enc["tune"].toString(), "film");
         EXPECT_EQ(enc["bitrate"].toInt(), 777);
         EXPECT_EQ(enc["bufferSize"].toInt(), 888);
         EXPECT_EQ(enc["crf"].toInt(), 21);
         EXPECT_DOUBLE_EQ(enc["aq_strength"].toDouble(), 0.5);
         EXPECT_EQ(enc["useBufSize"].toString(), "true");
         EXPECT_EQ(enc["bframes"].toInt(-1), 0);
         EXPECT_EQ(enc["profile"].toString(), "baseline");
         EXPECT_EQ(sink["videoBitrate"].toInt(), 777);
       }},
      {"1280x720 keeps the defaults",
       [](PushStreamConfig& c, SspContext& s) {
         c.video_width = 1280;
         c.video_height = 720;
         s.class_config_json = "{}";
       },
       [](YmsJsonObject& enc, YmsJsonObject&, YmsJsonObject&) {
         EXPECT_EQ(enc["bitrate"].toInt(), 500);
         EXPECT_EQ(enc["bufferSize"].toInt(), 2000);
       }},
      {"1281x721 is a large picture",
       [](PushStreamConfig& c, SspContext& s) {
         c.video_width = 1282;  // even sizes for the encoder; both strictly above
         c.video_height = 722;
         s.class_config_json = "{}";
       },
       [](YmsJsonObject& enc, YmsJsonObject& sink, YmsJsonObject&) {
         EXPECT_EQ(enc["bitrate"].toInt(), 450);
         EXPECT_EQ(enc["bufferSize"].toInt(), 1100);
         EXPECT_EQ(enc["crf"].toInt(), 25);
         EXPECT_EQ(sink["videoBitrate"].toInt(), 450);
       }},
      {"definition 2 takes the first fhd url",
       [](PushStreamConfig& c, SspContext&) { c.definition = 2; },
       [](YmsJsonObject&, YmsJsonObject& sink, YmsJsonObject&) {
         EXPECT_EQ(sink["url"].toString(), "rtmp://127.0.0.1:1935/live/p1_fhd");
       }},
      {"cdn_url overrides",
       [](PushStreamConfig& c, SspContext&) {
         c.definition = 2;
         c.cdn_url = "rtmp://cdn/live/x";
       },
       [](YmsJsonObject&, YmsJsonObject& sink, YmsJsonObject&) { EXPECT_EQ(sink["url"].toString(), "rtmp://cdn/live/x"); }},
      {"h265 is marked for the sink",
       [](PushStreamConfig& c, SspContext& s) {
         c.video_encoder = "h265";
         s.class_config_json = "{}";
       },
       [](YmsJsonObject& enc, YmsJsonObject& sink, YmsJsonObject&) {
         EXPECT_TRUE(sink["videoIsH265"].toBool());
         EXPECT_EQ(enc["gop"].toInt(), 80) << "settings travel under the x264 key";
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    r.change(cfg, ssp);
    RtmpPushStream& s = built();
    ASSERT_TRUE(s.start());
    YmsJsonObject doc = setupOf(s);
    YmsJsonObject enc = doc["X264EncoderFilter"].toObject();
    YmsJsonObject sink = doc["RtmpMediaSink"].toObject();
    YmsJsonObject video = doc["WebrtcVideoSrc"].toObject();
    r.check(enc, sink, video);
    stream.reset();
    TearDown();
  }
}

TEST_F(RtmpPushStreamTest, IniFpsReachesAllThreeSectionsAndBadValuesAreIgnored) {
  struct Row {
    const char* value;
    int fps;
  };
  const Row rows[] = {{"15", 15}, {"0", 20}, {"abc", 20}, {"61", 20}, {"60", 60}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "fps", r.value));
    ssp.class_config_json = "{}";
    RtmpPushStream& s = built();
    ASSERT_TRUE(s.start());
    YmsJsonObject doc = setupOf(s);
    EXPECT_EQ(doc["WebrtcVideoSrc"].toObject()["fps"].toInt(), r.fps);
    EXPECT_EQ(doc["X264EncoderFilter"].toObject()["fps"].toInt(), r.fps);
    EXPECT_EQ(doc["X264EncoderFilter"].toObject()["gop"].toInt(), r.fps * 4);
    EXPECT_EQ(doc["RtmpMediaSink"].toObject()["fps"].toInt(), r.fps);
  }
  yms_core::YmsCoreSetIniConfig("config", "fps", "");
}

TEST_F(RtmpPushStreamTest, StartAddsNineElementsInOrderAndStopsAtTheFirstFailure) {
  // A refused add stops the adds there.
  for (size_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(kAddOrder[k]);
    fakes.script(kAddOrder[k], [](FakeMediaObj& f) { f.refuseAdd(true); });
    RtmpPushStream& s = built();
    EXPECT_FALSE(s.start());
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(el(kAddOrder[i])->attached(), i < k) << kAddOrder[i];
    stream.reset();
    fakes.script(kAddOrder[k], [](FakeMediaObj& f) {
      f.offerConsumers(true);
      f.offerInteractive(true);
    });
  }

  struct Row {
    const char* name;
    std::function<void()> fault;
    bool setupCalled, connected, started;
  };
  const Row rows[] = {
      {"no rtmp node", [&] { ssp.rtmp_node_info.clear(); }, false, false, false},
      {"setup refused", [&] { fakes.script("RtmpMediaSink", [](FakeMediaObj& f) { f.failSetup(true); }); }, true,
       false, false},
      {"connection refused",
       [&] {
         fakes.script("X264EncoderFilter", [](FakeMediaObj& f) {
           f.offerConsumers(true);
           f.failConnect(true);
         });
       },
       true, false, false},
      {"no AV source", [&] { cfg.av_source.reset(); }, true, true, false},
      {"no audio source", [&] { av->_audioSource.reset(); }, true, true, false},
      {"chain start refused",
       [&] {
         fakes.script("RtmpMediaSink", [](FakeMediaObj& f) {
           f.offerConsumers(true);
           f.failStart(true);
         });
       },
       true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    r.fault();
    RtmpPushStream& s = built();
    EXPECT_FALSE(s.start());
    for (const char* n : kAddOrder) EXPECT_TRUE(el(n)->attached()) << n;
    EXPECT_EQ(el("RtmpMediaSink")->count("setup") > 0, r.setupCalled);
    EXPECT_EQ(el("AVEncSyncMediaFilter")->connections().size() == 1, r.connected);
    EXPECT_EQ(el("WebrtcVideoSrc")->running(), r.started);
    stream.reset();
    TearDown();
  }
}

TEST_F(RtmpPushStreamTest, CaptureRoadsRegisterAndStopUnregisters) {
  // Camera and microphone.
  {
    RtmpPushStream& s = built();
    ASSERT_TRUE(s.start());
    ASSERT_NE(s.getVideoConsumer(), nullptr);
    EXPECT_EQ(video->consumers, std::set<yms_core::VideoConsumer*>{s.getVideoConsumer()});
    EXPECT_EQ(audio->count(), 1u);
    EXPECT_TRUE(el("RtmpMediaSink")->running());
    EXPECT_EQ(el("AVSyncMediaFilter")->connections(),
              (std::vector<std::string>{"X264EncoderFilter", "PCMStandardMediaFilter"}));
    s.mutePushVideo(true);
    EXPECT_TRUE(s.isMutePushVideo());
    EXPECT_TRUE(s.getVideoConsumer()->_mute.load());
    EXPECT_TRUE(s.stop());
    EXPECT_TRUE(video->consumers.empty());
    EXPECT_EQ(audio->count(), 0u);
    EXPECT_FALSE(el("RtmpMediaSink")->running());
    stream.reset();
  }
  // A pull stream as the source.
  auto pushOf = [&](PullSource& pull) -> RtmpPushStream& {
    auto fromPull = std::make_shared<StreamAVSource>();
    fromPull->_inputStream = &pull;
    cfg.av_source = fromPull;
    return built();
  };
  {
    PullSource pull;
    RtmpPushStream& s = pushOf(pull);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(pull.video, std::set<yms_core::VideoConsumer*>{s.getVideoConsumer()});
    EXPECT_EQ(pull.audio, std::set<yms_core::AudioConsumer*>{s.getAudioConsumer()});
    s.mutePushVideo(true);
    EXPECT_FALSE(s.isMutePushVideo()) << "nothing to mute on a pull source";
    EXPECT_TRUE(s.stop());
    EXPECT_TRUE(pull.video.empty());
    EXPECT_TRUE(pull.audio.empty());
    stream.reset();
  }
  // A capture consumer gone by the stop: what can be taken off is, and the chain stops all the same.
  {
    PullSource pull;
    RtmpPushStream& s = pushOf(pull);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(el("RtmpMediaSink")->running());
    el("WebrtcAudioSrc")->offerConsumers(false);
    EXPECT_TRUE(s.stop());
    EXPECT_TRUE(pull.video.empty());
    EXPECT_FALSE(el("RtmpMediaSink")->running()) << "the chain keeps running after the stop";
    stream.reset();
  }
}

TEST_F(RtmpPushStreamTest, SideInformationDirectRoad) {
  sctest::LogCapture log;
  RtmpPushStream& s = built();
  ASSERT_TRUE(s.start());
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(s.sendMediaSideInfo(abc, 3), 0);
  auto frames = el("MetaDataInteractiveSrc")->consumedFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& f = *frames[0];
  EXPECT_EQ(f.media_type, 4);
  EXPECT_EQ(f.sub_type, 31);
  ASSERT_EQ(f.size, 17u);
  int32_t words[3];
  std::memcpy(words, f.data(), 12);
  EXPECT_EQ(words[0], 13);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 5);
  uint16_t len = 0;
  std::memcpy(&len, f.data() + 12, 2);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 14), 3), "abc");

  // Lengths the 16-bit field cannot carry, and no data, are refused.
  std::vector<uint8_t> big(65536, 'x');
  EXPECT_EQ(s.sendMediaSideInfo(big.data(), 65536), -1);
  EXPECT_EQ(s.sendMediaSideInfo(big.data(), 65535), 0);
  EXPECT_EQ(s.sendMediaSideInfo(abc, 0), -1);
  EXPECT_EQ(s.sendMediaSideInfo(abc, -5), -1);
  EXPECT_EQ(el("MetaDataInteractiveSrc")->consumedFrames().size(), 2u);
  // Each refusal is a warning in the engine's log.
  for (const char* line : {"RtmpPushStream::sendMediaSideInfo refused length 65536",
                           "RtmpPushStream::sendMediaSideInfo refused length 0",
                           "RtmpPushStream::sendMediaSideInfo refused length -5"})
    EXPECT_EQ(log.count(line), 1u) << line;
  stream.reset();

  // No interactive handle: nothing is sent, and that is not success.
  fakes.script("MetaDataInteractiveSrc", [](FakeMediaObj& f) { f.offerInteractive(false); });
  EXPECT_EQ(built().sendMediaSideInfo(abc, 3), -1);
  EXPECT_EQ(log.count("RtmpPushStream::sendMediaSideInfo no interactive handle"), 1u);
}

TEST_F(RtmpPushStreamTest, ChainEventsReportThroughTheOwnerTwoSecondsLater) {
  EngineTestClock clock;
  YmsEngineOutputStream owner("p1", "p1_alias", PushStreamOptions(), IYmsEngineConfig(), SspContext(), nullptr,
                              nullptr, nullptr, nullptr);
  stream = std::make_unique<RtmpPushStream>(&events, &owner);
  stream->build("p1", "p1_alias", cfg, IYmsEngineConfig(), ssp);
  ASSERT_TRUE(stream->start());
  auto sink = el("RtmpMediaSink");
  sink->emitStarted();
  ASSERT_TRUE(sink->flush());
  ASSERT_EQ(events.items(), std::vector<std::string>{"connected"});
  EXPECT_EQ(events.infos[0].code, 2);
  EXPECT_EQ(events.infos[0].message, "rtmp");
  EXPECT_EQ(events.infos[0].stream_name_alias, "p1_alias");

  el("X264EncoderFilter")->emitRunningError(22);
  el("X264EncoderFilter")->emitStarted();
  sink->emitRunningError(22);
  ASSERT_TRUE(sink->flush());
  ASSERT_TRUE(el("X264EncoderFilter")->flush());
  clock.advanceMs(1999);
  drainWork();
  EXPECT_EQ(events.items().size(), 1u) << "not before 2000 ms";
  clock.advanceMs(1);
  drainWork();
  EXPECT_EQ(events.items(), (std::vector<std::string>{"connected", "connFailed"})) << "the encoder's error is not reported";

  el("AACEncoderFilter")->emitStartFailed(22);
  ASSERT_TRUE(el("AACEncoderFilter")->flush());
  clock.advanceMs(2000);
  drainWork();
  EXPECT_EQ(events.items().size(), 3u) << "a start failure of any element";

  // Quality figures: capture and encoder rates, the sink's bitrate, the context's names.
  el("WebrtcVideoSrc")->setQosCounter("vcap_fps", 19);
  el("X264EncoderFilter")->setQosCounter("venc_fps", 18);
  el("RtmpMediaSink")->setQosCounter("video_bitrate", 420);
  el("AACEncoderFilter")->setQosCounter("venc_fps", 99);  // not asked
  OutputStreamQosStat q;
  EXPECT_TRUE(stream->produceQosData(q));
  EXPECT_EQ(q.vcap_fps, 19);
  EXPECT_EQ(q.venc_fps, 18);
  EXPECT_EQ(q.video_bitrate, 420);
  EXPECT_EQ(q.protocol, "rtmp");
  EXPECT_EQ(q.provider, "cdn");

  // Encoded frames go to the record consumers of their kind.
  ytesting::FakeVideoConsumer rec;
  stream->addRecordVideoConsumer(&rec);
  auto frame = yms_core::lendMediaFrame(8);
  frame->media_type = 3;
  el("X264EncoderFilter")->emitFrame(frame);
  el("AACEncoderFilter")->emitFrame(frame);
  ASSERT_TRUE(el("X264EncoderFilter")->flush());
  ASSERT_TRUE(el("AACEncoderFilter")->flush());
  EXPECT_EQ(rec.count(), 1u);
  stream->removeRecordVideoConsumer(&rec);
  stream.reset();
}

TEST_F(RtmpPushStreamTest, MixingKeepsOneRegistrationAndNeverOutlivesTheStream) {
  RtmpPushStream& s = built();
  ASSERT_TRUE(s.start());
  auto first = std::make_shared<AudioSource>();
  auto second = std::make_shared<AudioSource>();
  s.mixAudio(first);
  s.mixAudio(first);
  EXPECT_EQ(first->count(), 1u);
  s.mixAudio(second);
  EXPECT_EQ(first->count(), 0u) << "the earlier source no longer calls the stream";
  EXPECT_EQ(second->count(), 1u);

  // The mixed sound reaches the audio element.
  auto pcm = yms_core::lendMediaFrame(960);
  pcm->media_type = 1;
  pcm->sub_type = 1;
  second->consumers[0]->onAudioFrame(pcm);
  EXPECT_EQ(el("WebrtcAudioSrc")->consumedFrames().size(), 1u);

  EXPECT_TRUE(s.stop());
  EXPECT_EQ(second->count(), 0u);
  s.mixAudio(first);
  EXPECT_EQ(first->count(), 1u);
  stream.reset();
  EXPECT_EQ(first->count(), 0u) << "the destructor lets go";
}

// ---- through the engine: the link-mic companion ----------------------------------

struct CompanionKind : OutputStreamSlots<IPushMediaStream> {
  bool build(const std::string& n, const std::string& alias, const PushStreamConfig& c, const IYmsEngineConfig&,
             const SspContext&) override {
    std::lock_guard<std::mutex> lock(m);
    name = n;
    nameAlias = alias;
    options = c;
    return true;
  }
  bool start() override {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back("start");
    return true;
  }
  bool connect() override {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back("connect");
    return true;
  }
  yms_core::VideoConsumer* getVideoConsumer() override { return nullptr; }
  yms_core::AudioConsumer* getAudioConsumer() override { return nullptr; }
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame>) override { return true; }
  bool produceQosData(OutputStreamQosStat&) override { return false; }
  std::mutex m;
  std::string name, nameAlias;
  PushStreamConfig options;
  std::vector<std::string> calls;
};

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { ready = true; }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string&) override {}
  std::atomic<bool> ready{false};
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) override { add("connected"); }
  void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream*, int mode) override {
    add("modeOk:" + std::to_string(mode));
  }
  void onOutputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineOutputStream*, int mode, int code,
                                         std::string) override {
    add("modeFailed:" + std::to_string(mode) + ":" + std::to_string(code));
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  std::mutex m;
  std::vector<std::string> list;
};

TEST_F(RtmpPushStreamTest, LinkMicCompanionThroughTheEngine) {
  yms_core::YmsThreadRelease();  // the SDK brings its own hub up
  ytesting::ServiceDouble service;
  service.start();
  ytesting::StreamingServiceDouble streaming(service);
  streaming.setScheduleReply(
      "origins",
      R"({"errNo":0,"data":{"schedType":{"schedMode":"rtmp"},"schedInfo":{"rtmpInfo":{"pathInfo":[{"lv":1,)"
      R"("rtmpUrl":"rtmp://127.0.0.1:9/live/S"}]}},"commonInfo":{}}})");
  ytesting::TempDir logDir{"rtmppushmode"};

  std::mutex kindsMutex;
  std::vector<std::shared_ptr<CompanionKind>> companions;
  std::vector<RtmpPushStream*> mains;
  setPushKindCreator([&](const std::string&, YmsEngineOutputStreamEvent* e, YmsEngineOutputStream* owner,
                         int64_t) -> std::shared_ptr<IPushMediaStream> {
    std::lock_guard<std::mutex> lock(kindsMutex);
    if (owner->getStreamKey() == "S_rtc") {
      auto k = std::make_shared<CompanionKind>();
      companions.push_back(k);
      return k;
    }
    auto k = std::make_shared<RtmpPushStream>(e, owner);
    mains.push_back(k.get());
    return k;
  });
  auto companionCount = [&] {
    std::lock_guard<std::mutex> lock(kindsMutex);
    return companions.size();
  };

  ASSERT_EQ(initSdk(), 0);
  Running events;
  auto* engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
  IYmsEngineConfig ecfg;
  ecfg.log_path = logDir.path();
  ecfg.uid = 9;
  ecfg.role_tag = "audience";
  ecfg.api_server = service.baseUrl();
  ecfg.mcp_server = service.baseUrl();
  ecfg.msg_http_server = service.baseUrl();
  streaming.setStoreTimes(41, 1, 1000);
  engine->initEngine("app", "tok", ecfg);
  ASSERT_TRUE(sctest::waitUntil([&] { return events.ready.load(); }));
  PushStreamOptions options;
  options.protocol = "rtmp";
  options.av_source = av;
  options.media_info_reliable = true;
  IYmsEngineOutputStream* main = engine->pushStream("S", options);
  ASSERT_TRUE(main);
  main->start();
  ASSERT_TRUE(sctest::waitUntil([&] {
    std::lock_guard<std::mutex> lock(kindsMutex);
    return !mains.empty();
  }));
  sctest::flushWorkThread();
  RtmpPushStream* kind = mains[0];

  // The reliable road: the sender's message id comes back, and its packet reaches the sink's input.
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(main->sendMediaSideInfo(abc, 3), 42);
  ASSERT_TRUE(sctest::waitUntil([&] {
    for (auto& f : el("MetaDataInteractiveSrc")->consumedFrames()) {
      int32_t id = 0;
      std::string msg;
      if (yms_core::readMediaInfoFrame(*f, &id, &msg) && id == 42 && msg == "abc") return true;
    }
    return false;
  }));

  kind->setStreamMode(1);
  ASSERT_TRUE(sctest::waitUntil([&] { return companionCount() == 1; }));
  sctest::flushWorkThread();
  {
    std::lock_guard<std::mutex> lock(companions[0]->m);
    EXPECT_EQ(companions[0]->name, "S");
    EXPECT_EQ(companions[0]->nameAlias, "S_rtc");
    EXPECT_EQ(companions[0]->options.protocol, "rtc");
    EXPECT_FALSE(companions[0]->options.media_info_reliable);
    EXPECT_EQ(companions[0]->calls, std::vector<std::string>{"start"}) << "connected, then published";
  }
  EXPECT_TRUE(events.items().empty()) << "REAL mode reports nothing itself";

  // Prepare mode drops the companion and reports once.
  kind->setStreamMode(4);
  ASSERT_TRUE(sctest::waitUntil([&] { return events.items().size() == 1; }));
  sctest::flushWorkThread();
  EXPECT_EQ(events.items(), std::vector<std::string>{"modeOk:4"});

  // A companion the engine cannot make (its name is taken): the application hears of it.
  IYmsEngineOutputStream* squatter = engine->pushStreamInternal("S", "S_rtc", PushStreamOptions());
  ASSERT_TRUE(squatter);
  kind->setStreamMode(1);
  ASSERT_TRUE(sctest::waitUntil([&] { return events.items().size() == 2; }));
  EXPECT_EQ(events.items()[1], "modeFailed:1:-9996");

  destroyYmsEngine(engine);
  EXPECT_EQ(releaseSdk(), 0);
  setPushKindCreator(nullptr);
  service.stop();
  yms_core::YmsThreadInit();
}

}  // namespace
}  // namespace yms

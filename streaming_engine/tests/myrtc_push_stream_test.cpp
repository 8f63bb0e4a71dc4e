// The multi-layer RTC push kind on scripted elements and the streaming
// service double: the setup document, the SSRC block, the node walk and the
// answer, the stop roads, link-mic mode, mixing, the encoded-frame consumers
// and the chain events.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "iyms_thread.h"
#include "live/myrtc_push_stream.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/fake_elements.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using yms_core::MEDIA_OBJ_FILTER;
using yms_core::MEDIA_OBJ_SINK;
using yms_core::MEDIA_OBJ_SRC;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;
using ytesting::FakeElementCatalogue;
using ytesting::FakeMediaObj;
using ytesting::RecordedRequest;
using ytesting::Reply;

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

template <class F>
void onWork(F&& f) {
  yms_core::WorkThreadInvoke([&f] { f(); });
}

std::string offerSdp() {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:SrvU\r\na=ice-pwd:ServerIcePassword0123456\r\n"
         "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\n"
         "a=rtpmap:111 opus/48000/2\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 102 121\r\na=rtpmap:102 H264/90000\r\na=rtpmap:121 rtx/90000\r\n";
}

struct Events : YmsEngineOutputStreamEvent {
  void onOutputStreamFailed(OutputStreamEventInfo, int, const std::string&) override { add("failed", {}); }
  void onOutputStreamConnected(OutputStreamEventInfo i) override { add("connected", i); }
  void onOutputStreamDisconnect(OutputStreamEventInfo) override { add("disconnect", {}); }
  void onOutputStreamReconnected(OutputStreamEventInfo) override { add("reconnected", {}); }
  void onOutputStreamConnFailed(OutputStreamEventInfo i) override { add("connFailed", i); }
  void onOutputStreamResourceWarning(OutputStreamEventInfo, int, const std::string&) override {}
  void add(const std::string& e, const OutputStreamEventInfo& i) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e + ":" + std::to_string(i.code) + ":" + i.message);
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  std::mutex m;
  std::vector<std::string> list;
};

struct PullSource : StubInputStream {
  void addVideoConsumer(yms_core::VideoConsumer* c) override { video.insert(c); }
  void removeVideoConsumer(yms_core::VideoConsumer* c) override { video.erase(c); }
  void addAudioConsumer(yms_core::AudioConsumer* c) override { audio.insert(c); }
  void removeAudioConsumer(yms_core::AudioConsumer* c) override { audio.erase(c); }
  std::set<yms_core::VideoConsumer*> video;
  std::set<yms_core::AudioConsumer*> audio;
};

struct Failed : StartFailedReceiver {
  void on(IMediaStream*) { ++count; }
  std::atomic<int> count{0};
};

class MYRtcPushStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dataDir.path().c_str(), 1);
    yms_core::YmsCoreSetIniConfig("config", "mrtc_quality", "");
    service.start();
    streaming = std::make_unique<ytesting::StreamingServiceDouble>(service);
    streaming->setOfferSdp(offerSdp());
    streaming->setAnswerSink([this](const std::string& sdp, const RecordedRequest&) {
      std::lock_guard<std::mutex> lock(m);
      answers.push_back(sdp);
      return 0;
    });
    for (auto e : std::vector<std::pair<yms_core::MediaObjKind, const char*>>{
             {MEDIA_OBJ_SRC, "WebrtcMVideoSrc"},
             {MEDIA_OBJ_SRC, "WebrtcAudioSrc"},
             {MEDIA_OBJ_FILTER, "VideoEncoderFilter"},
             {MEDIA_OBJ_FILTER, "OpusEncoderMediaFilter"},
             {MEDIA_OBJ_SRC, "MetaDataInteractiveSrc"}})
      fakes.add(e.first, e.second, [](FakeMediaObj& f) {
        f.offerConsumers(true);
        f.offerInteractive(true);
      });
    fakes.add(MEDIA_OBJ_SINK, "MYRtcMediaSink",
              [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1","port":50123})"); });
    ssp.protocol = "rtc";
    ssp.provider = "yrtc";
    ssp.app_id = "app";
    ssp.token = "tok";
    ssp.class_config_json = YmsEngineImpl::buildClassDefaults(engineCfg);
    av = std::make_shared<StreamAVSource>();
    av->_videoSource = video;
    av->_audioSource = audio;
    cfg.av_source = av;
    cfg.video_width = 1280;
    cfg.video_height = 720;
    cfg.fps = 20;
    cfg.definition_set = {0, 1, 2};
    MYRtcPushStream::setSsrcBaseForTest([] { return 0xFFFFFFFDu; });
  }
  void TearDown() override {
    if (kind) onWork([&] { kind.reset(); });
    sctest::flushWorkThread();
    MYRtcPushStream::setSsrcBaseForTest(nullptr);
    yms_core::YmsCoreSetIniConfig("config", "mrtc_quality", "");
    service.stop();
    streaming.reset();
  }
  RtcHostContext node(int i) {
    RtcHostContext n;
    n.cip = service.baseUrl().substr(std::string("http://").size());
    n.cip_in = "10.0.0." + std::to_string(i);
    n.mode = "m" + std::to_string(i);
    return n;
  }
  template <class Kind = MYRtcPushStream>
  Kind& make(int nodes = 1, YmsEngineOutputStream* owner = nullptr) {
    for (int i = 0; i < nodes; ++i) ssp.yrtc_node_info.push_back(node(i));
    auto made = std::make_unique<Kind>(&events, owner, 77);
    Kind& k = *made;
    kind = std::move(made);
    kind->SignalStartFailed.connect(&failed, &Failed::on);
    kind->build("p1", "p1_alias", cfg, engineCfg, ssp);
    return k;
  }
  bool startOnWork() {
    bool r = false;
    onWork([&] { r = kind->start(); });
    return r;
  }
  // The index-th element of the class that the latest stream made (it makes
  // two audio sources and two Opus encoders, stream sound first).
  std::shared_ptr<FakeMediaObj> el(const std::string& name, size_t index = 0) {
    auto all = fakes.made(name);
    const size_t per = (name == "WebrtcAudioSrc" || name == "OpusEncoderMediaFilter") ? 2 : 1;
    return all.size() >= per && index < per ? all[all.size() - per + index] : nullptr;
  }
  YmsJsonObject setupFor(MYRtcPushStream& s, std::set<int>* layers = nullptr) {
    SdpInfo offer;
    offer.parseOfferSdp(offerSdp());
    std::set<int> l;
    return s.buildSetup(offer, "LoCl", "LocalPwd", 0xFFFFFFFDu, layers ? layers : &l);
  }
  std::vector<std::string> answerList() {
    std::lock_guard<std::mutex> lock(m);
    return answers;
  }

  ytesting::TempDir dataDir{"myrtc-push"};
  ytesting::ServiceDouble service;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming;
  FakeElementCatalogue fakes;
  IYmsEngineConfig engineCfg;
  SspContext ssp;
  PushStreamConfig cfg;
  Events events;
  Failed failed;
  std::shared_ptr<ConsumerVideoSource> video = std::make_shared<ConsumerVideoSource>();
  std::shared_ptr<ConsumerAudioSource> audio = std::make_shared<ConsumerAudioSource>();
  std::shared_ptr<StreamAVSource> av;
  std::unique_ptr<MYRtcPushStream> kind;
  std::mutex m;
  std::vector<std::string> answers;
};

// ---- the setup document ---------------------------------------------------------------

TEST_F(MYRtcPushStreamTest, EncoderObjectFromTheEngineDefaultsLayersPresetsAndOverrides) {
  EncoderOptions fromSchedule;
  fromSchedule.rate_control = "ABR";
  fromSchedule.preset = "medium";
  fromSchedule.tune = "film";
  fromSchedule.bitrate = 600;
  fromSchedule.buffer_size = 700;
  fromSchedule.crf = 30;
  fromSchedule.aq_strength = 0.5f;
  struct Row {
    const char* name;
    const char* role;
    std::set<int32_t> layers;
    const char* quality;  // the "mrtc_quality" setting
    const char* kindX264;  // replaces the per-class encoder section (nullptr: engine defaults)
    const char* expected;
  };
  const Row rows[] = {
      {"audience, ultra alone", "audience", {2}, "", nullptr,
       R"({"bitrate":300,"bufferSize":300,"crf":28,"definition_ultra":true,"fps":15,"gop":30,"host":false,)"
       R"("preset":"ultrafast","rateControl":"VBR","repeatHeaders":true,"roiH":0,"roiW":0,"roiX":0,"roiY":0,)"
       R"("tune":"zerolatency","useBufsize":false})"},
      {"host, three layers, presets", "host", {0, 1, 2}, "true", nullptr,
       R"({"bitrate":350,"bufferSize":800,"crf":28,"definition_high":true,"definition_standard":true,)"
       R"("definition_ultra":true,"fps":20,"gop":60,"high_encode_info":{"aq_strength":1.399999976158142,)"
       R"("bitrate":512,"buffer_size":1024,"crf":25,"preset":"veryfast","rate_control":"CRF","tune":"fastdecode"},)"
       R"("host":true,"preset":"superfast","rateControl":"VBR","repeatHeaders":true,"roiH":0,"roiW":0,"roiX":0,)"
       R"("roiY":0,"standard_encode_info":{"aq_strength":1.7999999523162842,"bitrate":384,"buffer_size":768,)"
       R"("crf":28,"preset":"superfast","rate_control":"CRF","tune":"fastdecode"},"tune":"fastdecode",)"
       R"("ultra_encode_info":{"aq_strength":1.0,"bitrate":1024,"buffer_size":2048,"crf":22,"preset":"fast",)"
       R"("rate_control":"CRF","tune":"fastdecode"},"useBufsize":false})"},
      {"upper-case TRUE keeps the schedule's entries", "host", {0, 1, 2}, "TRUE", R"({"gop":30,"bitrate":350,"host":"h"})",
       R"({"bitrate":350,"bufferSize":2000,"crf":25,"definition_high":true,"definition_standard":true,)"
       R"("definition_ultra":true,"fps":20,"gop":30,"high_encode_info":{"aq_strength":0.5,"bitrate":600,)"
       R"("buffer_size":700,"crf":30,"preset":"medium","rate_control":"ABR","tune":"film"},"host":"h",)"
       R"("preset":"ultrafast","rateControl":"VBR","repeatHeaders":true,"roiH":0,"roiW":0,"roiX":0,"roiY":0,)"
       R"("tune":"zerolatency","useBufsize":false})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    yms_core::YmsCoreSetIniConfig("config", "mrtc_quality", r.quality);
    engineCfg.role_tag = r.role;
    ssp = SspContext();
    ssp.class_config_json = r.kindX264 ? std::string(R"({"YRtcPushStream":{"X264EncoderFilter":)") + r.kindX264 + "}}"
                                       : YmsEngineImpl::buildClassDefaults(engineCfg);
    ssp.encoder_options = {{1, fromSchedule}};
    cfg.definition_set = r.layers;
    std::set<int> answerLayers;
    YmsJsonObject doc = setupFor(make(), &answerLayers);
    EXPECT_EQ(doc["X264EncoderFilter"].toJson(), r.expected);
    std::set<int> expectAnswer;
    for (int key : r.layers) expectAnswer.insert(2 - key);
    EXPECT_EQ(answerLayers, expectAnswer);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kind->layerFlag(i), expectAnswer.count(i) == 1) << i;
    // The sender: all seven SSRCs whatever the layers, the host's capture times, the ICE flavour.
    YmsJsonObject sink = doc["YRtcMediaSink"].toObject();
    EXPECT_EQ(sink["audio_ssrc"].toUInt64(), 0xFFFFFFFDu);
    EXPECT_EQ(sink["video_standard_ssrc_rtx"].toUInt64(), 3u);
    EXPECT_EQ(sink["needNtpCapTime"].toBool(), std::string(r.role) == "host");
    EXPECT_FALSE(sink["newIce"].toBool(true));
    kind.reset();
  }
}

TEST_F(MYRtcPushStreamTest, SenderAndSourcesGolden) {
  ssp.new_ice = 1;
  ssp.class_config_json = "not json";
  cfg.definition_set = {2};
  YmsJsonObject doc = setupFor(make());
  doc.remove("X264EncoderFilter");
  EXPECT_EQ(doc.toJson(),
            R"({"WebrtcAudioSrc":{"channel":1,"sampleRate":48000,"streamName":"p1_alias"},)"
            R"("WebrtcVideoSrc":{"fps":20,"height":720,"width":1280},)"
            R"("YRtcMediaSink":{"audioPt":111,"audio_ssrc":4294967293,"channel":1,"localPwd":"LocalPwd",)"
            R"("localUfrag":"LoCl","needNtpCapTime":false,"newIce":true,"remoteHost":"127.0.0.1",)"
            R"("remotePort":40000,"remotePwd":"ServerIcePassword0123456","remoteUfrag":"SrvU","sampleRate":48000,)"
            R"("streamName":"p1","videoPt":102,"videoRtxPt":121,"video_high_ssrc":0,"video_high_ssrc_rtx":1,)"
            R"("video_standard_ssrc":2,"video_standard_ssrc_rtx":3,"video_ultra_ssrc":4294967294,)"
            R"("video_ultra_ssrc_rtx":4294967295},"maxQueueFrameTime":1})");
}

TEST_F(MYRtcPushStreamTest, SsrcBlockWrapsPastTwoToTheThirtyTwo) {
  struct Row {
    uint32_t base;
    std::vector<uint32_t> block;  // audio, u, u-rtx, h, h-rtx, s, s-rtx
  };
  const Row rows[] = {{1000, {1000, 1001, 1002, 1003, 1004, 1005, 1006}},
                      {0xFFFFFFFAu, {0xFFFFFFFAu, 0xFFFFFFFBu, 0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0}},
                      {0xFFFFFFFFu, {0xFFFFFFFFu, 0, 1, 2, 3, 4, 5}}};
  for (const Row& r : rows) {
    auto b = MYRtcPushStream::ssrcBlock(r.base);
    EXPECT_EQ((std::vector<uint32_t>{b.audio, b.video[0], b.rtx[0], b.video[1], b.rtx[1], b.video[2], b.rtx[2]}),
              r.block)
        << r.base;
  }
}

// ---- the node walk, the answer and the stop roads ------------------------------------------

TEST_F(MYRtcPushStreamTest, NodeWalkGivesUpAfterTenNodes) {
  service.on("/signaling/push", [](const RecordedRequest&) { return Reply::json(R"({"errNo":1003})"); });
  make(12);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return failed.count.load() == 1; }));
  sctest::flushWorkThread();
  EXPECT_EQ(service.requestCount("/signaling/push"), 10u);
  EXPECT_EQ(el("MYRtcMediaSink")->count("setup"), 0);

  ssp.yrtc_node_info.clear();
  kind.reset();
  make(0);
  EXPECT_FALSE(startOnWork()) << "no node";
}

TEST_F(MYRtcPushStreamTest, AcceptedOfferStartsTheChainAndAnswersWithTheRequestedRids) {
  sctest::LogCapture log;
  cfg.definition_set = {2};
  make(3);
  ASSERT_TRUE(startOnWork());
  const bool started = sctest::waitUntil([&] { return el("MYRtcMediaSink")->count("start") > 0; });
  if (!started) for (auto& l : log.lines()) fprintf(stderr, "%s", l.c_str());
  ASSERT_TRUE(started);
  ASSERT_TRUE(sctest::waitUntil([&] { return answerList().size() == 1; }));
  EXPECT_EQ(service.requestCount("/signaling/push"), 1u);
  const std::string answer = answerList()[0];
  EXPECT_NE(answer.find("a=rid:u send\r\na=simulcast:send u\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("a=rid:h"), std::string::npos);
  EXPECT_NE(answer.find("a=ssrc:4294967293 cname:audio"), std::string::npos) << answer;
  // The sink was set up under the single-layer name with its local credentials, which the answer carries.
  YmsJsonValue sinkSetup;
  ASSERT_TRUE(sinkSetup.fromJson(el("MYRtcMediaSink")->setups().at(0)));
  const std::string pwd = sinkSetup.toObject()["localPwd"].toString();
  EXPECT_EQ(pwd.size(), 24u);
  EXPECT_EQ(pwd.find('+'), std::string::npos);
  EXPECT_NE(answer.find("a=ice-pwd:" + pwd), std::string::npos);
  // Neither our password nor the node's reaches the log.
  sctest::flushWorkThread();
  EXPECT_FALSE(log.contains(pwd));
  EXPECT_FALSE(log.contains("ServerIcePassword0123456"));
  // The capture source feeds the stream's sources.
  EXPECT_EQ(video->consumers.size(), 1u);
  EXPECT_EQ(audio->count(), 1u);

  onWork([&] { kind->stop(); });
  ASSERT_TRUE(sctest::waitUntil([&] { return service.requestCount("/signaling/stoppush") == 1; }));
  EXPECT_GT(el("MYRtcMediaSink")->count("stop"), 0);
  EXPECT_TRUE(video->consumers.empty());
  EXPECT_EQ(audio->count(), 0u);
  EXPECT_EQ(failed.count.load(), 0);
}

TEST_F(MYRtcPushStreamTest, StopWithAPullBindingAndNoConsumerStillStopsTheChain) {
  // The pulled stream is the capture source; the video source offers no consumer.
  fakes.add(MEDIA_OBJ_SRC, "WebrtcMVideoSrc", [](FakeMediaObj& f) { f.offerConsumers(false); });
  auto pull = std::make_shared<PullSource>();
  av = std::make_shared<StreamAVSource>();
  av->_inputStream = pull.get();
  cfg.av_source = av;
  make(1);
  ASSERT_TRUE(startOnWork());
  // The chain cannot take the pulled stream without the video consumer: the attempt fails.
  ASSERT_TRUE(sctest::waitUntil([&] { return failed.count.load() == 1; }));
  ASSERT_TRUE(sctest::waitUntil([&] { return answerList().size() == 1; }));
  EXPECT_TRUE(el("MYRtcMediaSink")->attached());
  onWork([&] { kind->stop(); });
  EXPECT_FALSE(el("MYRtcMediaSink")->attached()) << "the chain is stopped and released";
  ASSERT_TRUE(sctest::waitUntil([&] { return service.requestCount("/signaling/stoppush") == 1; }));
  EXPECT_TRUE(pull->audio.empty()) << "what was attached is detached";
  onWork([&] { kind.reset(); });  // before the pulled stream goes
}

TEST_F(MYRtcPushStreamTest, AnOfferArrivingAfterStopBuildsNothing) {
  service.queueFault("/signaling/push", ytesting::Fault::delayed(std::chrono::milliseconds(400)));
  make(1);
  ASSERT_TRUE(startOnWork());
  onWork([&] { kind->stop(); });
  ASSERT_TRUE(sctest::waitUntil([&] { return service.requestCount("/signaling/push") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the late reply comes and goes
  sctest::flushWorkThread();
  EXPECT_EQ(el("MYRtcMediaSink")->count("setup"), 0);
  EXPECT_TRUE(answerList().empty());
  EXPECT_EQ(failed.count.load(), 0);
  EXPECT_EQ(service.requestCount("/signaling/stoppush"), 0u) << "no node had been taken";
}

TEST_F(MYRtcPushStreamTest, ConnectHoldsTheSourcesUntilPublish) {
  make(0);
  EXPECT_FALSE(startOnWork());
  bool r = true;
  onWork([&] { r = kind->connect(); });
  EXPECT_FALSE(r) << "no node";
  EXPECT_EQ(el("WebrtcMVideoSrc")->calls().back(), "pause:1");
  EXPECT_EQ(el("WebrtcAudioSrc")->calls().back(), "pause:1");
  EXPECT_TRUE(kind->publish());
  EXPECT_EQ(el("WebrtcMVideoSrc")->calls().back(), "pause:0");
  EXPECT_EQ(el("WebrtcAudioSrc")->calls().back(), "pause:0");
}

// ---- mixing, consumers, events -----------------------------------------------------------------

TEST_F(MYRtcPushStreamTest, MixingRoutesAndAReplacedSourceLetsGo) {
  make(1);
  auto first = std::make_shared<ConsumerAudioSource>();
  auto second = std::make_shared<ConsumerAudioSource>();
  kind->mixAudio(first);
  kind->mixAudio(second);
  EXPECT_EQ(first->count(), 0u) << "the earlier source no longer calls the stream";
  ASSERT_EQ(second->count(), 1u);
  struct Route {
    int format;
    const char* to;  // nullptr: dropped
  };
  for (const Route& r : {Route{1, "WebrtcAudioSrc"}, Route{3, "MYRtcMediaSink"}, Route{2, nullptr}}) {
    SCOPED_TRACE(r.format);
    const size_t before = el("WebrtcAudioSrc")->inputFrames().size() + el("MYRtcMediaSink")->inputFrames().size();
    auto f = yms_core::lendMediaFrame(16);
    f->media_type = yms_core::MEDIA_TYPE_AUDIO;
    f->sub_type = r.format;
    second->consumers[0]->onAudioFrame(f);
    EXPECT_EQ(f->media_type, yms_core::MEDIA_TYPE_AUDIO) << "the source's own frame is left alone";
    const size_t after = el("WebrtcAudioSrc")->inputFrames().size() + el("MYRtcMediaSink")->inputFrames().size();
    if (!r.to) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after, before + 1);
    auto got = el(r.to)->inputFrames().back();
    EXPECT_EQ(got->media_type, yms_core::MEDIA_TYPE_CALL_AUDIO);
  }
  onWork([&] { kind->stop(); });
  EXPECT_EQ(second->count(), 0u);
}

// A stream whose capture element is gone still lets go of the source mixed in
// before: the source must not keep calling a stream that no longer holds it.
TEST_F(MYRtcPushStreamTest, DemixWithoutACaptureElementLetsTheSourceGo) {
  struct WithoutCapture : MYRtcPushStream {
    using MYRtcPushStream::MYRtcPushStream;
    void loseCapture() { _audio_src.reset(); }
  };
  WithoutCapture& k = make<WithoutCapture>(1);
  auto source = std::make_shared<ConsumerAudioSource>();
  k.mixAudio(source);
  ASSERT_EQ(source->count(), 1u);
  k.loseCapture();
  k.demixAudio();
  EXPECT_EQ(source->count(), 0u) << "the source still calls the stream";
  auto other = std::make_shared<ConsumerAudioSource>();
  k.mixAudio(other);
  EXPECT_EQ(other->count(), 0u) << "nothing is mixed in without a capture element";
}

TEST_F(MYRtcPushStreamTest, EncodedConsumersGetOneLayerAndTheirAudioForm) {
  struct Row {
    std::set<int32_t> keys;
    int layer;  // the one layer that reaches the video consumers
  };
  for (const Row& r : {Row{{0, 1, 2}, 0}, Row{{0, 1}, 1}, Row{{0}, 2}}) {
    SCOPED_TRACE(r.layer);
    cfg.definition_set = r.keys;
    make(1);
    ytesting::FakeVideoConsumer vc;
    kind->addRecordVideoConsumer(&vc);
    for (int layer : {2, 1, 0}) {
      auto f = yms_core::lendMediaFrame(8);
      f->media_type = yms_core::MEDIA_TYPE_VIDEO;
      f->layer = layer;
      kind->onMediaFrame(el("VideoEncoderFilter").get(), f);
    }
    ASSERT_EQ(vc.count(), 1u);
    EXPECT_EQ(vc.frames()[0]->layer, r.layer);
    kind->removeRecordVideoConsumer(&vc);
    kind.reset();
  }
  make(1);
  ytesting::FakeAudioConsumer raw, encoded;
  raw._needRaw = true;
  kind->addRecordAudioConsumer(&raw);
  kind->addRecordAudioConsumer(&encoded);
  auto f = yms_core::lendMediaFrame(8);
  kind->onMediaFrame(el("OpusEncoderMediaFilter").get(), f);
  kind->onMediaFrame(el("WebrtcAudioSrc").get(), f);
  kind->onMediaFrame(el("WebrtcAudioSrc").get(), f);
  EXPECT_EQ(encoded.count(), 1u);
  EXPECT_EQ(raw.count(), 2u);
  kind->removeRecordAudioConsumer(&raw);
  kind->removeRecordAudioConsumer(&encoded);
}

TEST_F(MYRtcPushStreamTest, ChainEventsReportAsTheYrtcKind) {
  make(1);
  // Without an owner only the encoder's failure is reported (to the event sink).
  kind->onRunningError(el("MYRtcMediaSink").get(), 22);
  kind->onRunningError(el("VideoEncoderFilter").get(), 22);
  kind->onRunningError(el("WebrtcMVideoSrc").get(), 22);
  EXPECT_EQ(events.items(), std::vector<std::string>{"connFailed:1:yrtc"});
  // A layer's key-frame request of the sink reaches the layered encoder as it is.
  const std::string request = R"({"event":"keyFrameRequest","layer":1})";
  kind->onFilterEvent(el("MYRtcMediaSink").get(), request);
  EXPECT_EQ(el("VideoEncoderFilter")->count("command::1:" + request), 1);
}

// ---- through the engine: link-mic mode and its reports ------------------------------------------

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { ready = true; }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string&) override {}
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
  std::atomic<bool> ready{false};
  std::mutex m;
  std::vector<std::string> list;
};

TEST_F(MYRtcPushStreamTest, StreamModeThroughTheEngine) {
  yms_core::YmsThreadRelease();  // the SDK brings its own hub up
  ytesting::TempDir logDir{"myrtcmode"};
  std::mutex kindsMutex;
  MYRtcPushStream* made = nullptr;
  setPushKindCreator([&](const std::string& name, YmsEngineOutputStreamEvent* e, YmsEngineOutputStream* owner,
                         int64_t origin) -> std::shared_ptr<IPushMediaStream> {
    EXPECT_EQ(name, kPushKindMultiYrtc);
    auto k = std::make_shared<MYRtcPushStream>(e, owner, origin);
    std::lock_guard<std::mutex> lock(kindsMutex);
    made = k.get();
    return k;
  });
  ASSERT_EQ(initSdk(), 0);
  Running running;
  auto* engine = static_cast<YmsEngineImpl*>(createYmsEngine(&running));
  IYmsEngineConfig ecfg;
  ecfg.log_path = logDir.path();
  ecfg.uid = 9;
  ecfg.role_tag = "host";
  ecfg.api_server = service.baseUrl();
  ecfg.mcp_server = service.baseUrl();
  ecfg.msg_http_server = service.baseUrl();
  streaming->setStoreTimes(41, 1, 1000);
  engine->initEngine("app", "tok", ecfg);
  ASSERT_TRUE(sctest::waitUntil([&] { return running.ready.load(); }));
  sctest::LogCapture log;
  PushStreamOptions options;
  options.protocol = "rtc";
  options.av_source = av;
  options.definition_set = {0, 1, 2};
  IYmsEngineOutputStream* main = engine->pushStream("S", options);
  ASSERT_TRUE(main);
  main->start();
  ASSERT_TRUE(sctest::waitUntil([&] { return el("MYRtcMediaSink") && el("MYRtcMediaSink")->count("start") > 0; }));
  MYRtcPushStream* k = nullptr;
  {
    std::lock_guard<std::mutex> lock(kindsMutex);
    k = made;
  }
  ASSERT_TRUE(k);
  el("MYRtcMediaSink")->emitStarted();
  ASSERT_TRUE(sctest::waitUntil([&] { return running.items().size() == 1; }));
  EXPECT_EQ(running.items()[0], "connected");

  auto callSrc = el("WebrtcAudioSrc", 1);
  auto callEnc = el("OpusEncoderMediaFilter", 1);
  struct Step {
    const char* name;
    int mode;
    std::function<void()> before;
    const char* report;
  };
  const Step steps[] = {
      {"call audio on", 1, [] {}, "modeOk:1"},
      {"on again: nothing twice", 1, [] {}, "modeOk:1"},
      {"prepare: off", 4, [] {}, "modeOk:4"},
      {"no consumer on the call source", 1, [&] { callSrc->offerConsumers(false); }, "modeFailed:1:-9966"},
      {"no audio source in the binding", 1,
       [&] {
         callSrc->offerConsumers(true);
         av->_audioSource = nullptr;
       },
       "modeFailed:1:-9985"},
  };
  size_t reports = 1;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.before();
    onWork([&] { k->setStreamMode(st.mode); });
    ++reports;
    ASSERT_TRUE(sctest::waitUntil([&] { return running.items().size() == reports; }));
    EXPECT_EQ(running.items().back(), st.report);
    if (st.mode == 1 && std::string(st.report) == "modeOk:1") {
      EXPECT_EQ(callEnc->count("add"), 1) << "the call encoder joins the chain once";
      EXPECT_EQ(audio->count(), 2u) << "stream and call sources on the microphone, once each";
    }
    if (st.mode == 4) {
      EXPECT_EQ(callEnc->count("remove"), 1);
      EXPECT_EQ(audio->count(), 1u);
    }
  }
  sctest::flushWorkThread();
  int warnings = 0;
  for (const auto& l : log.lines()) warnings += l.find("call audio is encoded but not sent") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  av->_audioSource = audio;

  destroyYmsEngine(engine);
  EXPECT_EQ(releaseSdk(), 0);
  setPushKindCreator(nullptr);
  yms_core::YmsThreadInit();
}

}  // namespace
}  // namespace yms

// The RTC push kind on fake chain elements, against the streaming service
// double's signalling routes: build, the offer walk, the chain set-up and the
// answer, stop, late replies and the runtime controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/yms_http.h"
#include "http/yms_sdp.h"
#include "iyms_thread.h"
#include "live/yrtc_push_stream.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_push_elements.h"
#include "yms_engine_avsource.h"
#include "ytesting/fake_elements.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"

using namespace yms;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;
using ytesting::FakeMediaObj;
using ytesting::RecordedRequest;
using ytesting::Reply;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

// Checks YRtcPushStream from build to stop with fake chain elements and an HTTP service double
// that serves offers and takes answers. make() builds a stream from the fixture's settings,
// startOnWork() and stopOnWork() run it on the work thread, and running() waits until the chain
// has started and the answer has been posted. Tests then look at the fakes, the setup document,
// requests and log. Work passes between several threads, so tests wait or flush before they
// assert. The table gives the elements in creation order; the second audio source and Opus encoder
// serve call audio.
const char* const kCreated[] = {"WebrtcVideoSrc",         "WebrtcAudioSrc",         "WebrtcAudioSrc",
                                "X264EncoderFilter",      "QSVH264EncoderFilter",   "OpusEncoderMediaFilter",
                                "OpusEncoderMediaFilter", "MetaDataInteractiveSrc", "YRtcMediaSink"};

// The values here return in the set-up document test: the candidate's port as remotePort, the
// fragment as remoteUfrag, 111, 102 and 121 as payload types and the 2 of the Opus line as the
// channel count. Port 9 in the media lines is only the usual placeholder; the candidate decides.
std::string offerSdp(uint16_t port = 40000) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:SrvU\r\na=ice-pwd:ServerIcePassword0123456\r\n"
         "a=candidate:1 1 udp 2130706431 127.0.0.1 " +
         std::to_string(port) +
         " typ host\r\n"
         "a=rtpmap:111 opus/48000/2\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 102 121\r\na=rtpmap:102 H264/90000\r\na=rtpmap:121 rtx/90000\r\n";
}

// An empty sdp still gives errNo 0, a successful reply without an offer, which the node walk test
// uses.
std::string offerReply(const std::string& sdp) {
  YmsJsonObject data, root;
  data["sdp"] = sdp;
  data["type"] = "offer";
  root["errNo"] = 0;
  root["data"] = data;
  return root.toJson();
}

struct Events : YmsEngineOutputStreamEvent {
  void onOutputStreamFailed(OutputStreamEventInfo, int, const std::string&) override { add("failed"); }
  void onOutputStreamConnected(OutputStreamEventInfo) override { add("connected"); }
  void onOutputStreamDisconnect(OutputStreamEventInfo) override { add("disconnect"); }
  void onOutputStreamReconnected(OutputStreamEventInfo) override { add("reconnected"); }
  void onOutputStreamConnFailed(OutputStreamEventInfo) override { add("connFailed"); }
  void onOutputStreamResourceWarning(OutputStreamEventInfo, int code, const std::string& text) override {
    add("warning:" + std::to_string(code) + ":" + text);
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

struct Failed : StartFailedReceiver {
  void on(IMediaStream*) { ++count; }
  std::atomic<int> count{0};
};

// Consumers are added on the work thread while the test reads the counts.
struct PullSource : StubInputStream {
  void addVideoConsumer(yms_core::VideoConsumer* c) override {
    std::lock_guard<std::mutex> lock(m);
    video.insert(c);
  }
  void removeVideoConsumer(yms_core::VideoConsumer* c) override {
    std::lock_guard<std::mutex> lock(m);
    video.erase(c);
  }
  void addAudioConsumer(yms_core::AudioConsumer* c) override {
    std::lock_guard<std::mutex> lock(m);
    audio.insert(c);
  }
  void removeAudioConsumer(yms_core::AudioConsumer* c) override {
    std::lock_guard<std::mutex> lock(m);
    audio.erase(c);
  }
  size_t videoCount() {
    std::lock_guard<std::mutex> lock(m);
    return video.size();
  }
  size_t audioCount() {
    std::lock_guard<std::mutex> lock(m);
    return audio.size();
  }
  std::mutex m;
  // The sets count distinct consumers, so adding the same one twice still gives 1.
  std::set<yms_core::VideoConsumer*> video;
  std::set<yms_core::AudioConsumer*> audio;
};

// The fixed eight bytes carry no meaning; routing tests vary just the sub type, which decides
// where a frame goes.
std::shared_ptr<yms_core::MediaFrame> audioFrame(int subType) {
  auto f = std::make_shared<yms_core::MediaFrame>();
  f->media_type = yms_core::MEDIA_TYPE_AUDIO;
  f->sub_type = subType;
  f->buffer.assign(8, 1);
  f->size = 8;
  return f;
}

class YRtcPushStreamTest : public ::testing::Test {
 public:
  void SetUp() override {
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    streaming_->setOfferSdp(offerSdp());
    // The sink's return value becomes the errNo of the reply to the posted answer, so setting
    // answerErrNo_ before the start makes the service refuse it.
    streaming_->setAnswerSink([this](const std::string& sdp, const RecordedRequest&) {
      std::lock_guard<std::mutex> lock(m_);
      answers_.push_back(sdp);
      return answerErrNo_.load();
    });
    ssp_.protocol = "rtc";
    ssp_.provider = "yrtc";
    ssp_.app_id = "app";
    ssp_.token = "tok";
    config_.uid = 7;
    config_.role_tag = "host";
    for (const char* n : kCreated) {
      const std::string name = n;
      // The kind follows from the name: "YRtcMediaSink" is the sink, a name containing "Src" such
      // as "MetaDataInteractiveSrc" a source, the rest filters. A new element in the table has to
      // fit this rule.
      auto kind = name == "YRtcMediaSink" ? yms_core::MEDIA_OBJ_SINK
                  : (name.find("Src") != std::string::npos) ? yms_core::MEDIA_OBJ_SRC
                                                             : yms_core::MEDIA_OBJ_FILTER;
      fakes_.add(kind, name, [name](FakeMediaObj& f) {
        f.offerConsumers(true);
        f.offerInteractive(true);
        if (name == "YRtcMediaSink") f.setLocalAddress(R"({"host":"127.0.0.1","port":50200})");
      });
    }
    av_->_videoSource = video_;
    av_->_audioSource = audio_;
    cfg_.av_source = av_;
  }
  void TearDown() override {
    if (HasFailure() && getenv("YRTC_PUSH_TEST_LOG"))
      for (const auto& l : log_.lines()) fprintf(stderr, "%s", l.c_str());
    // The stream goes first, then the flush lets work it had queued finish while the service and
    // the streaming double still exist.
    stream_.reset();
    sctest::flushWorkThread();
    // Both hooks are static, so a value left behind would reach the next test.
    YRtcPushStream::setSsrcClockForTest(nullptr);
    RtcSignalling::setRandomTextForTest(nullptr);
    service_.stop();
    streaming_.reset();
  }

  // All nodes point at the same service double, so every request arrives there; the mode, m0, m1
  // and so on, tells a test which node was asked, and cip_in which one was used.
  RtcHostContext node(int i) {
    RtcHostContext n;
    n.cip = service_.baseUrl().substr(std::string("http://").size());
    n.cip_in = "10.0.0." + std::to_string(i);
    n.mode = "m" + std::to_string(i);
    return n;
  }
  // Appends nodes to ssp_ without clearing it, so a test that calls it again must empty
  // yrtc_node_info first or the lists add up. The third constructor argument, 42, comes back as
  // originTime in the stream report.
  YRtcPushStream& make(int nodes = 1) {
    for (int i = 0; i < nodes; ++i) ssp_.yrtc_node_info.push_back(node(i));
    stream_ = std::make_shared<YRtcPushStream>(&events_, nullptr, 42);
    stream_->SignalStartFailed.connect(&failed_, &Failed::on);
    stream_->setModeReport([this](const OutputStreamEventInfo&, int mode, int code) {
      std::lock_guard<std::mutex> lock(m_);
      modes_.push_back(std::to_string(mode) + ":" + std::to_string(code));
    });
    stream_->build("p1", "p1alias", cfg_, config_, ssp_);
    return *stream_;
  }
  bool startOnWork() {
    bool r = false;
    // The lambda writes the local r, which works because WorkThreadInvoke returns only after the
    // lambda has run.
    yms_core::WorkThreadInvoke([&] { r = stream_->start(); });
    return r;
  }
  void stopOnWork() {
    yms_core::WorkThreadInvoke([&] { stream_->stop(); });
  }
  // Index i counts the fakes made under that name in order of creation. A later stream adds more,
  // so index 0 is the oldest, not necessarily the one in use; past the end the result is null.
  std::shared_ptr<FakeMediaObj> el(const std::string& name, size_t i = 0) {
    auto all = fakes_.made(name);
    return i < all.size() ? all[i] : nullptr;
  }
  std::shared_ptr<FakeMediaObj> sink() { return el("YRtcMediaSink"); }
  bool waitChainStarted() {
    return sctest::waitUntil([&] { return sink() && sink()->count("start") > 0; });
  }
  // Starts and waits until the chain runs and the answer was posted.
  void running() {
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(waitChainStarted());
    // answers_ is not cleared between starts, so this helper fits the first start of a test only:
    // after a second one the count would be 2.
    ASSERT_TRUE(sctest::waitUntil([&] { return answerCount() == 1; }));
    sctest::flushWorkThread();
  }
  size_t answerCount() {
    std::lock_guard<std::mutex> lock(m_);
    return answers_.size();
  }
  std::string lastAnswer() {
    std::lock_guard<std::mutex> lock(m_);
    return answers_.empty() ? std::string() : answers_.back();
  }
  std::vector<std::string> modes() {
    std::lock_guard<std::mutex> lock(m_);
    return modes_;
  }
  YmsJsonObject setup() {
    YmsJsonValue v;
    // The document is empty until the chain is set up, so call this after running() or an equal
    // wait.
    EXPECT_TRUE(v.fromJson(stream_->setupDocument()));
    return v.toObject();
  }
  size_t offers() { return service_.requestCount("/signaling/push"); }

  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  ytesting::FakeElementCatalogue fakes_;
  IYmsEngineConfig config_;
  SspContext ssp_;
  PushStreamConfig cfg_;
  std::shared_ptr<ConsumerVideoSource> video_ = std::make_shared<ConsumerVideoSource>();
  std::shared_ptr<ConsumerAudioSource> audio_ = std::make_shared<ConsumerAudioSource>();
  std::shared_ptr<StreamAVSource> av_ = std::make_shared<StreamAVSource>();
  std::shared_ptr<PullSource> relay_ = std::make_shared<PullSource>();  // outlives the stream
  Events events_;
  Failed failed_;
  std::mutex m_;
  std::vector<std::string> answers_, modes_;
  std::atomic<int> answerErrNo_{0};
  std::shared_ptr<YRtcPushStream> stream_;
  sctest::LogCapture log_;
};

// ---- object and build ----------------------------------------------------------------------------

TEST_F(YRtcPushStreamTest, ElementsAndBuild) {
  std::vector<std::string> order;
  std::mutex om;
  for (const char* n : kCreated) {
    std::string name = n;
    // Replaces the script from SetUp with one that notes the name as each fake is made, which is
    // how the creation order becomes visible.
    fakes_.script(name, [&order, &om, name](FakeMediaObj& f) {
      std::lock_guard<std::mutex> lock(om);
      order.push_back(name);
      f.offerConsumers(true);
    });
  }
  ssp_.class_config_json =
      R"({"ICamSource":{"width":1280,"height":720},"YRtcPushStream":{"fps":15,"audioBitrate":64}})";
  cfg_.has_audio = false;
  auto& s = make();
  EXPECT_EQ(order, std::vector<std::string>(std::begin(kCreated), std::end(kCreated)));
  // "fps" without "width": the size stays the options'.
  EXPECT_EQ(s.config().fps, 15);
  EXPECT_EQ(s.config().video_width, 640);
  EXPECT_EQ(s.config().audioBitrate, 64);
  EXPECT_EQ(s.videoEncoderName(), "X264EncoderFilter");
  EXPECT_TRUE(s.isMutePushAudio()) << "a push without audio mutes its microphone consumer";
  EXPECT_TRUE(el("WebrtcAudioSrc")->getAudioConsumer()->_mute.load());
  EXPECT_FALSE(s.isMutePushVideo());
  EXPECT_EQ(s.getAudioEncoderType(), "opus");

  // The hardware element by the class text or the service flag; bad JSON keeps the options.
  struct Case {
    const char* classJson;
    bool serviceFlag;
    const char* encoder;
  };
  // Hardware encoding wins if either the class text or the service flag asks for it: the third row
  // has "false" in the text and the flag set, and still gets the QSV element. Text that is not
  // JSON counts as no setting.
  for (const Case& c : {Case{R"({"YRtcPushStream":{"hwEncoder":"true"}})", false, "QSVH264EncoderFilter"},
                        Case{R"({"YRtcPushStream":{"hwEncoder":"false"}})", false, "X264EncoderFilter"},
                        Case{R"({"YRtcPushStream":{"hwEncoder":"false"}})", true, "QSVH264EncoderFilter"},
                        Case{"not json", false, "X264EncoderFilter"}}) {
    SspContext ssp = ssp_;
    ssp.class_config_json = c.classJson;
    ssp.hw_encode = c.serviceFlag;
    PushStreamConfig cfg = cfg_;
    s.build("p1", "p1", cfg, config_, ssp);
    EXPECT_EQ(s.videoEncoderName(), c.encoder) << c.classJson << " " << c.serviceFlag;
    // The first build gave 15. Getting 20 again shows that each build starts from the options
    // passed in, not from the result of the one before.
    EXPECT_EQ(s.config().fps, 20);
  }
}

TEST_F(YRtcPushStreamTest, StartRefusals) {
  cfg_.av_source = nullptr;
  auto& s = make(1);
  // Both refusals show in the return value and a log line alone: no failure signal and no offer
  // request, which the last two checks confirm after the queue has drained.
  EXPECT_FALSE(startOnWork());
  EXPECT_TRUE(log_.contains("_cfg.av_source is nullptr"));
  cfg_.av_source = av_;
  ssp_.yrtc_node_info.clear();
  s.build("p1", "p1", cfg_, config_, ssp_);
  EXPECT_FALSE(startOnWork());
  EXPECT_TRUE(log_.contains("_ssp_context.yrtc_node_info size is 0"));
  sctest::flushWorkThread();
  EXPECT_EQ(offers(), 0u);
  EXPECT_EQ(failed_.count.load(), 0);
}

// ---- the offer walk ----------------------------------------------------------------------------------

TEST_F(YRtcPushStreamTest, NodeWalkStopsAfterTenNodes) {
  std::vector<std::string> asked;
  std::mutex am;
  service_.on("/signaling/push", [&](const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(am);
    // The name is stored before the size is tested, so m0 (size 1) is refused, m1 (size 2) gets an
    // empty offer, and so on in turn.
    asked.push_back(r.queryValue("mode"));
    // Refusals and empty offers alike send the walk on.
    return asked.size() % 2 ? Reply::json(R"({"errNo":1003,"errMsg":"no"})") : Reply::json(offerReply(""));
  });
  // Twelve nodes are two more than the limit: m0 to m9 are asked, m10 and m11 are not, and the
  // failure signal comes once.
  make(12);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
  sctest::flushWorkThread();
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back("m" + std::to_string(i));
  std::lock_guard<std::mutex> lock(am);
  EXPECT_EQ(asked, want);
  EXPECT_EQ(sink()->count("start"), 0);
  EXPECT_FALSE(sink()->attached());
}

// ---- the chain set-up and the answer ------------------------------------------------------------

TEST_F(YRtcPushStreamTest, SetupDocumentAnswerAndSsrcWrap) {
  // A base near the top of the 32-bit range makes the four SSRCs wrap: audio 0xFFFFFFFE, video
  // 0xFFFFFFFF, RTX 0, call audio 1. Zero is therefore a valid SSRC here, not a sign of a missing
  // one.
  YRtcPushStream::setSsrcClockForTest([] { return 0xFFFFFFFEu; });
  // Fills the text with + except for a leading /, to show how each of the two is treated in the
  // ICE credentials: four characters for the fragment, 24 for the password.
  RtcSignalling::setRandomTextForTest([](size_t n, std::string* out) {
    *out = std::string(n, '+');
    (*out)[0] = '/';
    return true;
  });
  // Mixes a string number, a plain number and a key that is not copied; keys left out, such as
  // tune and crf, must keep their defaults.
  ssp_.class_config_json =
      R"({"YRtcPushStream":{"X264EncoderFilter":{"bitrate":"700","preset":"fast","gop":60,"profile":"main"}}})";
  ssp_.new_ice = 1;
  std::vector<std::string> added;
  make(1);
  running();
  EXPECT_EQ(events_.items(), std::vector<std::string>{}) << "connected comes from the sink";

  const YmsJsonObject doc = setup();
  YmsJsonObject x = doc.find("X264EncoderFilter")->toObject();
  EXPECT_EQ(x["bitrate"].type(), yms_core::YmsJsonString) << "copied as found";
  EXPECT_EQ(x["bitrate"].toString(), "700");
  EXPECT_EQ(x["preset"].toString(), "fast");
  EXPECT_EQ(x["gop"].toInt(0), 60);
  EXPECT_EQ(x["tune"].toString(), "zerolatency");
  EXPECT_EQ(x["crf"].toInt(0), 28);
  EXPECT_FALSE(x.has("profile")) << "only the seven keys are copied";
  // The QSV section is written as well, although the x264 element is the one in the chain.
  YmsJsonObject q = doc.find("QsvH264Encoder")->toObject();
  EXPECT_EQ(q["bitrate"].toInt(0), 500);
  EXPECT_EQ(q["gop"].toInt(0), 40);
  EXPECT_EQ(q["profile"].toString(), "high");
  YmsJsonObject k = doc.find("YRtcMediaSink")->toObject();
  EXPECT_EQ(k["remoteHost"].toString(), "127.0.0.1");
  EXPECT_EQ(k["remotePort"].toInt(0), 40000);
  EXPECT_EQ(k["remoteUfrag"].toString(), "SrvU");
  EXPECT_EQ(k["localUfrag"].toString(), "/aaa") << "every + becomes a, / stays";
  EXPECT_EQ(k["localPwd"].toString(), "/" + std::string(23, 'a'));
  EXPECT_EQ(k["audioPt"].toInt(0), 111);
  EXPECT_EQ(k["videoPt"].toInt(0), 102);
  EXPECT_EQ(k["videoRtxPt"].toInt(0), 121);
  EXPECT_EQ(static_cast<uint32_t>(k["audioSsrc"].toInt64(0)), 0xFFFFFFFEu);
  EXPECT_EQ(static_cast<uint32_t>(k["videoSsrc"].toInt64(0)), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(k["videoRtxSsrc"].toInt64(0)), 0u);
  EXPECT_EQ(static_cast<uint32_t>(k["audioCallSsrc"].toInt64(0)), 1u);
  EXPECT_EQ(k["channel"].toInt(0), 2) << "from the offer";
  EXPECT_TRUE(k["needNtpCapTime"].toBool(false));
  EXPECT_TRUE(k["newIce"].toBool(false));
  EXPECT_EQ(doc.find("WebrtcAudioSrc")->toObject()["streamName"].toString(), "p1alias");
  EXPECT_EQ(doc.find("maxQueueFrameTime")->toInt(0), 1);
  EXPECT_FALSE(doc.has("OpusEncoderMediaFilter"));

  // The answer: the push template with our credentials and SSRCs, the offer's payload types.
  const std::string answer = lastAnswer();
  SdpInfo a;
  ASSERT_TRUE(a.parseOfferSdp(answer)) << answer;
  EXPECT_EQ(a.ice_ufrag, "/aaa");
  EXPECT_EQ(a.audio_ssrc, 0xFFFFFFFEu);
  EXPECT_EQ(a.video_ssrc, 0xFFFFFFFFu);
  EXPECT_EQ(a.video_rtx_ssrc, 0u);
  EXPECT_EQ(a.audio_ssrc_call, 1u);
  EXPECT_EQ(a.video_pt, 102);
  EXPECT_NE(answer.find("a=sendonly"), std::string::npos);
  // No ICE password reaches the log.
  for (const auto& l : log_.lines()) {
    EXPECT_EQ(l.find("ServerIcePassword0123456"), std::string::npos) << l;
    EXPECT_EQ(l.find("/" + std::string(23, 'a')), std::string::npos) << l;
  }
  // Six elements in order, five links; the call-audio pair stays outside.
  EXPECT_TRUE(el("X264EncoderFilter")->attached());
  EXPECT_FALSE(el("QSVH264EncoderFilter")->attached());
  // Index 1 is the call-audio pair, which joins only when the stream mode asks for it; see
  // CallAudioModes.
  EXPECT_FALSE(el("WebrtcAudioSrc", 1)->attached());
  EXPECT_FALSE(el("OpusEncoderMediaFilter", 1)->attached());
  EXPECT_EQ(el("WebrtcVideoSrc")->connections(), std::vector<std::string>{"X264EncoderFilter"});
  EXPECT_EQ(el("OpusEncoderMediaFilter")->connections(), std::vector<std::string>{"YRtcMediaSink"});
  EXPECT_EQ(el("MetaDataInteractiveSrc")->connections(), std::vector<std::string>{"YRtcMediaSink"});
}

TEST_F(YRtcPushStreamTest, RoleDecidesNtpTimeAndHighQuality) {
  struct Case {
    const char* role;
    bool ntp;
    int hqCommands;  // at set-up, after HighQuality(true)
  };
  // Capture time goes with the host and the high-quality command to the audience; the teacher role
  // gets neither, though its flag is still set.
  for (const Case& c : {Case{"host", true, 0}, Case{"audience", false, 1}, Case{"teacher", false, 0}}) {
    SCOPED_TRACE(c.role);
    config_.role_tag = c.role;
    ssp_.yrtc_node_info.clear();
    auto& s = make(1);
    s.HighQuality(true);
    const std::string hq = "command::" + std::to_string(yms_core::kCommandHighQuality) + ":1";
    EXPECT_EQ(el("X264EncoderFilter", fakes_.made("X264EncoderFilter").size() - 1)->count(hq), c.hqCommands);
    EXPECT_TRUE(s.highQuality());
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(sctest::waitUntil([&] { return !s.setupDocument().empty(); }));
    sctest::flushWorkThread();
    // The fallback is the opposite of the expected value, so a missing key fails the check instead
    // of passing by default.
    EXPECT_EQ(setup().find("YRtcMediaSink")->toObject()["needNtpCapTime"].toBool(!c.ntp), c.ntp);
    // One command comes from the HighQuality call and one more from the set-up of the start, so
    // the audience case counts 2 and the others 0.
    EXPECT_EQ(fakes_.last("X264EncoderFilter")->count(hq), 2 * c.hqCommands);
    stopOnWork();
  }
}

TEST_F(YRtcPushStreamTest, ConsumersForASourcePairAndForARelay) {
  auto& s = make(1);
  running();
  auto* vc = el("WebrtcVideoSrc")->getVideoConsumer();
  auto* ac = el("WebrtcAudioSrc")->getAudioConsumer();
  // The sources hold the very consumers the fakes handed out, one each; the call source is
  // configured at this point but not yet fed by the microphone.
  EXPECT_EQ(video_->consumers, std::set<yms_core::VideoConsumer*>{vc});
  EXPECT_EQ(audio_->consumers, std::vector<yms_core::AudioConsumer*>{ac});
  EXPECT_EQ(el("WebrtcAudioSrc", 1)->setups().size(), 1u) << "the call source is configured";

  // A relay of a pulled stream: both consumers go to it, the call source gets nothing.
  stopOnWork();
  auto relay = relay_;
  auto relayAv = std::make_shared<StreamAVSource>();
  // _inputStream is a raw pointer, so the relay has to outlive each use of it by the stream; the
  // fixture member takes care of that.
  relayAv->_inputStream = relay.get();
  cfg_.av_source = relayAv;
  const size_t callSetups = el("WebrtcAudioSrc", 1)->setups().size();
  s.build("p1", "p1", cfg_, config_, ssp_);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return relay->videoCount() == 1; }));
  sctest::flushWorkThread();
  EXPECT_EQ(relay->audioCount(), 1u);
  EXPECT_EQ(el("WebrtcAudioSrc", 1)->setups().size(), callSetups);
  stopOnWork();
  EXPECT_EQ(relay->videoCount(), 0u);
  EXPECT_EQ(relay->audioCount(), 0u);
}

TEST_F(YRtcPushStreamTest, SetupFailuresEndTheAttempt) {
  struct Case {
    const char* name;
    std::function<void(YRtcPushStreamTest&)> arrange;
    const char* line;
  };
  // The rows run in this order for a reason: the second one takes the sources away and nothing
  // puts them back.
  const Case cases[] = {
      {"setup refused", [](YRtcPushStreamTest& t) { t.fakes_.script("YRtcMediaSink", [](FakeMediaObj& f) { f.failSetup(true); }); },
       "YRtcPushStream::start _chain setup failed"},
      {"outside sources only",
       [](YRtcPushStreamTest& t) {
         t.av_->_videoSource = nullptr;
         t.av_->_audioSource = nullptr;
       },
       "YRtcPushStream::start _audioSource is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ssp_.yrtc_node_info.clear();
    c.arrange(*this);
    // Three nodes are listed so that a further request would be possible; the count of 1 shows
    // that a failed set-up, unlike a refused offer, ends the walk.
    make(3);
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
    sctest::flushWorkThread();
    EXPECT_TRUE(log_.contains(c.line));
    EXPECT_EQ(offers(), 1u) << "a failed set-up asks no further node";
    // Resets for the next row: the counter, the stream, the sink script that refused the set-up
    // and the request list, so that offers() starts from zero again.
    failed_.count = 0;
    stream_.reset();
    fakes_.script("YRtcMediaSink", [](FakeMediaObj& f) {
      f.setLocalAddress(R"({"host":"127.0.0.1","port":50200})");
    });
    sctest::flushWorkThread();
    service_.clearRequests();
  }
}

TEST_F(YRtcPushStreamTest, RefusedAnswerRaisesTheSignalWhileRunning) {
  // Only the answer is refused: the offer was taken and the chain started before, so the failure
  // arrives with the sink still running until someone stops the stream.
  answerErrNo_ = 1002;
  make(1);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
  EXPECT_TRUE(sink()->running()) << "the chain already runs";
  EXPECT_TRUE(log_.contains("[Send push answer failed]"));
  EXPECT_TRUE(log_.contains("err_no[1002]"));
}

// ---- chain events ----------------------------------------------------------------------------------

TEST_F(YRtcPushStreamTest, ChainEvents) {
  auto& s = make(1);
  running();
  // Five callbacks follow, from starts to errors, and a single warning reaches the listener. The
  // sink's start alone counts as the connection: if the Opus encoder's start counted too,
  // iceConnectTimes would be 2.
  sink()->emitStarted();
  el("OpusEncoderMediaFilter")->emitStarted();  // other elements' starts change nothing
  el("X264EncoderFilter")->emitRunningError(5);
  sink()->emitRunningError(yms_core::kMediaErrorIO);
  el("WebrtcVideoSrc")->emitStartFailed(1);
  // Each element calls back from its own thread.
  for (auto* n : {"OpusEncoderMediaFilter", "X264EncoderFilter", "WebrtcVideoSrc"}) el(n)->flush();
  sink()->flush();
  sctest::flushWorkThread();
  // No owner: the kind reports nothing but the resource warning.
  EXPECT_EQ(events_.items(), std::vector<std::string>{"warning:-9967:capture queue too big warning"});
  StreamReportInfo r;
  s.getStreamReportInfo(r);
  EXPECT_TRUE(r.isIceConnected);
  EXPECT_EQ(r.iceConnectTimes, 1);
  EXPECT_EQ(r.originTime, 42);
  EXPECT_EQ(r.rtcHostIn, "10.0.0.0");
  EXPECT_EQ(r.streamName, "p1alias");

  // The node asks for a key frame: the encoder hears of it.
  sink()->emitFilterEvent(yms_core::kYRtcKeyFrameRequestEvent);
  sink()->emitFilterEvent("something else");
  sink()->flush();
  EXPECT_EQ(el("X264EncoderFilter")->count("command::" + std::to_string(yms_core::kCommandKeyFrame)), 1);
}

// ---- stop and late replies -----------------------------------------------------------------------

TEST_F(YRtcPushStreamTest, StopUndoesTheStart) {
  auto& s = make(1);
  running();
  int notices = 0;
  s.addRecordEvent([&] { ++notices; });
  sink()->emitSinkEvent();
  sink()->flush();
  EXPECT_EQ(notices, 1) << "the sink's stop notice runs the record event";
  stopOnWork();
  EXPECT_TRUE(video_->consumers.empty());
  EXPECT_TRUE(audio_->consumers.empty());
  EXPECT_FALSE(sink()->running());
  EXPECT_FALSE(sink()->attached()) << "the chain was released";
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/stoppush") == 1; }));
  // The catalogue still holds the sink fake after the chain let it go, so the test can send a
  // notice that arrives too late.
  sink()->emitSinkEvent();
  sink()->flush();
  EXPECT_EQ(notices, 1) << "stop clears the record event";
}

TEST_F(YRtcPushStreamTest, StopOfARelayWithoutConsumersStillStopsEverything) {
  // Without a video consumer the set-up breaks off when the sink is already attached. stop must
  // then release the chain and post stoppush just as after a full start.
  fakes_.script("WebrtcVideoSrc", [](FakeMediaObj& f) { f.offerConsumers(false); });
  auto relay = relay_;
  av_->_videoSource = nullptr;
  av_->_audioSource = nullptr;
  av_->_inputStream = relay.get();
  make(1);
  ASSERT_TRUE(startOnWork());  // the set-up fails for want of a video consumer, the chain is half built
  ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
  ASSERT_TRUE(sink()->attached());
  stopOnWork();
  EXPECT_FALSE(sink()->attached());
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/stoppush") == 1; }));
}

TEST_F(YRtcPushStreamTest, LateRepliesAreIgnored) {
  // An offer that comes back after stop builds nothing.
  std::promise<void> gate;
  // A shared_future can be copied into the handler and waited on more than once; the request stays
  // open until the gate is set, which puts stop before the reply.
  std::shared_future<void> open = gate.get_future().share();
  service_.on("/signaling/push", [open](const RecordedRequest&) {
    open.wait();
    return Reply::json(offerReply(offerSdp()));
  });
  make(1);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return offers() == 1; }));
  stopOnWork();
  gate.set_value();
  // The log line is the sign that the late reply was handled; without this wait the checks for
  // zero starts could pass before it arrived.
  ASSERT_TRUE(sctest::waitUntil([&] { return log_.contains("offer reply of an ended attempt ignored"); }));
  sctest::flushWorkThread();
  EXPECT_EQ(sink()->count("start"), 0);
  EXPECT_EQ(answerCount(), 0u);

  // A refusal of an earlier attempt's answer does not fail the next attempt.
  service_.on("/signaling/push", Reply::json(offerReply(offerSdp())));
  std::promise<void> answerGate;
  std::shared_future<void> answerOpen = answerGate.get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  service_.on("/signaling/sendanswer", [answerOpen, calls](const RecordedRequest&) {
    if ((*calls)++ == 0) {
      answerOpen.wait();
      return Reply::json(R"({"errNo":1002,"errMsg":"late"})");
    }
    return Reply::json(R"({"errNo":0})");
  });
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return calls->load() == 1; }));
  stopOnWork();
  ASSERT_TRUE(startOnWork());
  // The second attempt must have posted its answer before the old refusal is let through, so the
  // refusal meets a live newer attempt. Confusing the two would raise failed_ to 1.
  ASSERT_TRUE(sctest::waitUntil([&] { return calls->load() == 2; }));
  answerGate.set_value();
  ASSERT_TRUE(sctest::waitUntil([&] { return log_.contains("answer reply of an ended attempt ignored"); }));
  sctest::flushWorkThread();
  EXPECT_EQ(failed_.count.load(), 0);
}

// ---- runtime controls ---------------------------------------------------------------------------

TEST_F(YRtcPushStreamTest, MuteFollowsTheSourceKind) {
  auto& s = make(1);
  s.mutePushVideo(true);
  s.mutePushAudio(true);
  EXPECT_TRUE(s.isMutePushVideo());
  EXPECT_TRUE(s.isMutePushAudio());
  EXPECT_TRUE(el("WebrtcVideoSrc")->getVideoConsumer()->_mute.load());
  // Leaves the flag false, so a wrong change by the relay case below would show.
  s.mutePushVideo(false);
  EXPECT_FALSE(s.isMutePushVideo());
  // A relay handle has neither source: the flags stay.
  auto relay = relay_;
  auto relayAv = std::make_shared<StreamAVSource>();
  relayAv->_inputStream = relay.get();
  cfg_.av_source = relayAv;
  s.build("p1", "p1", cfg_, config_, ssp_);
  s.mutePushVideo(true);
  EXPECT_FALSE(s.isMutePushVideo());
}

TEST_F(YRtcPushStreamTest, CallAudioModes) {
  auto& s = make(1);
  running();
  auto* call = el("WebrtcAudioSrc", 1)->getAudioConsumer();
  auto callEncoder = el("OpusEncoderMediaFilter", 1);
  s.setStreamMode(1);
  s.setStreamMode(1);  // the second REAL mode changes nothing
  EXPECT_EQ(audio_->count(), 2u) << "the microphone feeds the call source once";
  EXPECT_TRUE(callEncoder->attached());
  EXPECT_EQ(callEncoder->count("start"), 1);
  EXPECT_EQ(el("WebrtcAudioSrc", 1)->connections(), std::vector<std::string>{"OpusEncoderMediaFilter"});
  // The call encoder's output goes to the sink as call audio.
  callEncoder->emitFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED));
  callEncoder->emitFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_PCM));
  callEncoder->flush();
  // Of the two frames only the encoded one arrives, with its media type changed from audio to call
  // audio; the PCM frame is dropped.
  ASSERT_EQ(sink()->inputFrames().size(), 1u);
  EXPECT_EQ(sink()->inputFrames()[0]->media_type, yms_core::MEDIA_TYPE_CALL_AUDIO);
  // Mode 4 undoes what mode 1 set up: the call consumer leaves the microphone and the call encoder
  // leaves its chain, while the main audio consumer stays.
  s.setStreamMode(4);
  EXPECT_EQ(audio_->count(), 1u);
  EXPECT_FALSE(callEncoder->attached());
  EXPECT_EQ(std::count(audio_->consumers.begin(), audio_->consumers.end(), call), 0);

  // Without a microphone (a relay) and without the call source's consumer.
  fakes_.script("WebrtcAudioSrc", [](FakeMediaObj& f) { f.offerConsumers(false); });
  auto relay = relay_;
  auto relayAv = std::make_shared<StreamAVSource>();
  relayAv->_inputStream = relay.get();
  auto& r = s;
  cfg_.av_source = relayAv;
  r.build("p1", "p1", cfg_, config_, ssp_);
  r.setStreamMode(1);
  // A separate stream is built after the script change, so its call source has no consumer to
  // offer although the microphone is there.
  YRtcPushStream bare(&events_, nullptr, 0);
  bare.setModeReport([this](const OutputStreamEventInfo&, int mode, int code) {
    std::lock_guard<std::mutex> lock(m_);
    modes_.push_back(std::to_string(mode) + ":" + std::to_string(code));
  });
  cfg_.av_source = av_;
  bare.build("p2", "p2", cfg_, config_, ssp_);
  bare.setStreamMode(1);
  // Each call reports once, repeats included: two successes for mode 1, one for mode 4, then -9985
  // for the relay without a microphone and -9966 for the missing consumer.
  EXPECT_EQ(modes(), (std::vector<std::string>{"1:0", "1:0", "4:0", "1:-9985", "1:-9966"}));
  EXPECT_EQ(std::string(engineErrorToString(-9966)), "unknown error");
}

TEST_F(YRtcPushStreamTest, MixingRoutesAndOneRegistration) {
  auto& s = make(1);
  running();
  auto first = std::make_shared<ConsumerAudioSource>();
  auto second = std::make_shared<ConsumerAudioSource>();
  s.mixAudio(first);
  s.mixAudio(second);
  EXPECT_EQ(first->count(), 0u) << "the earlier source lets go of the stream";
  EXPECT_EQ(second->count(), 1u);
  // PCM goes in at the microphone source, ahead of the encoder; an encoded frame bypasses that
  // source and goes straight to the sink.
  s.onAudioFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_PCM));
  s.onAudioFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED));
  s.onAudioFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_AUDIO_DROPPED));
  auto toSrc = el("WebrtcAudioSrc")->inputFrames();
  auto toSink = sink()->inputFrames();
  ASSERT_EQ(toSrc.size(), 1u);
  EXPECT_EQ(toSrc[0]->sub_type, yms_core::MEDIA_SUB_TYPE_PCM);
  // Only the encoded frame reaches the sink as call audio; the dropped format goes nowhere.
  EXPECT_EQ(std::count_if(toSink.begin(), toSink.end(),
                          [](const std::shared_ptr<yms_core::MediaFrame>& f) {
                            return f->media_type == yms_core::MEDIA_TYPE_CALL_AUDIO &&
                                   f->sub_type == yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED;
                          }),
            1);
  for (const auto& f : toSink) EXPECT_NE(f->sub_type, yms_core::MEDIA_SUB_TYPE_AUDIO_DROPPED);
  s.demixAudio();
  EXPECT_EQ(second->count(), 0u);
  // A stop lets go of the mixed-in source for good: mixed in again, it is registered again.
  s.mixAudio(second);
  stopOnWork();
  EXPECT_EQ(second->count(), 0u);
  s.mixAudio(second);
  EXPECT_EQ(second->count(), 1u);
  s.demixAudio();
}

TEST_F(YRtcPushStreamTest, SideInformation) {
  auto& s = make(1);
  const uint8_t payload[10] = {0, 0, 1, 3, 4, 5, 6, 7, 8, 9};
  // Sent without a start: the frame reaches the metadata source as soon as the stream is built.
  EXPECT_EQ(s.sendMediaSideInfo(payload, 10), 0);
  auto frames = el("MetaDataInteractiveSrc")->consumedFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& f = *frames[0];
  // 24 bytes are three 32-bit words (12), a 16-bit length (2) and the payload (10). memcpy reads
  // the fields in host byte order and without alignment demands. The payload's leading 0, 0, 1
  // stays as it is at this stage.
  ASSERT_EQ(f.size, 24u);
  uint32_t head[3];
  uint16_t len = 0;
  std::memcpy(head, f.data(), 12);
  std::memcpy(&len, f.data() + 12, 2);
  EXPECT_EQ(head[0], 13u);
  EXPECT_EQ(head[1], 0u);
  EXPECT_EQ(head[2], 12u);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(std::memcmp(f.data() + 14, payload, 10), 0);
  // Lengths the 16-bit field cannot carry, and a source without its handle, send nothing.
  std::vector<uint8_t> big(65536, 1);
  EXPECT_EQ(s.sendMediaSideInfo(payload, 0), -1);
  EXPECT_EQ(s.sendMediaSideInfo(big.data(), 65536), -1);
  // 65535 is the largest length a 16-bit field holds, so it passes while 65536 does not; 0 is
  // refused too.
  EXPECT_EQ(s.sendMediaSideInfo(big.data(), 65535), 0);
  fakes_.script("MetaDataInteractiveSrc", [](FakeMediaObj& f) { f.offerInteractive(false); });
  YRtcPushStream noHandle(&events_, nullptr, 0);
  noHandle.build("p2", "p2", cfg_, config_, ssp_);
  EXPECT_EQ(noHandle.sendMediaSideInfo(payload, 10), -1);
}

TEST_F(YRtcPushStreamTest, ReliableSideInformationThroughTheSender) {
  cfg_.media_info_reliable = true;
  config_.msg_http_server = service_.baseUrl();
  streaming_->setStoreTimes(41, 1, 1000);
  auto& s = make(1);
  running();
  // In reliable mode the result is the message id instead of 0, and the same id 42 must come out
  // of the frame with the text.
  EXPECT_EQ(s.sendMediaSideInfo(reinterpret_cast<const uint8_t*>("abc"), 3), 42);
  ASSERT_TRUE(sctest::waitUntil([&] {
    for (auto& f : el("MetaDataInteractiveSrc")->consumedFrames()) {
      int32_t id = 0;
      std::string msg;
      if (yms_core::readMediaInfoFrame(*f, &id, &msg) && id == 42 && msg == "abc") return true;
    }
    return false;
  }));
}

TEST_F(YRtcPushStreamTest, AudioLevelLogCadence) {
  fakes_.script("WebrtcAudioSrc", [](FakeMediaObj& f) { f.offerConsumers(true); });
  auto& s = make(1);
  // Three lines for 41 calls fit one line per 20 calls starting with the first: calls 1, 21 and
  // 41. The line carries the name p1, not the alias.
  for (int i = 0; i < 41; ++i) s.getAudioLevel();
  EXPECT_EQ(log_.count("YRtcPushStream::getAudioLevel stream name:p1"), 3u);
}

TEST_F(YRtcPushStreamTest, SwitchDefinitionTable) {
  struct Case {
    const char* classJson;
    int definition;
    int crf, bitrate, buffer, width, height;
  };
  // Definition 0 sets the small size and 1 the middle one; 2 takes the camera size from the class
  // text when there is one; 5 gets the rates of 0 but keeps the current size.
  const Case cases[] = {
      {"{}", 0, 28, 150, 150, 320, 240},
      {"{}", 1, 22, 500, 1000, 640, 480},
      {R"({"ICamSource":{"width":1280,"height":720}})", 2, 25, 500, 1000, 1280, 720},
      // No camera size read: the current size stays (not 0x0).
      {"{}", 2, 25, 500, 1000, 640, 480},
      {"{}", 5, 28, 150, 150, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.definition) + " " + c.classJson);
    ssp_.yrtc_node_info.clear();
    ssp_.class_config_json = c.classJson;
    auto& s = make(1);
    const size_t before = offers();
    // Runs on the work thread like start and stop, because the switch restarts the push.
    yms_core::WorkThreadInvoke([&] { s.switchDefinition(c.definition); });
    EXPECT_EQ(s.config().definition, c.definition);
    EXPECT_EQ(s.config().crf, c.crf);
    EXPECT_EQ(s.config().bitrate, c.bitrate);
    EXPECT_EQ(s.config().buffer_size, c.buffer);
    EXPECT_EQ(s.config().video_width, c.width);
    EXPECT_EQ(s.config().video_height, c.height);
    EXPECT_TRUE(sctest::waitUntil([&] { return offers() == before + 1; })) << "the push restarts";
    stream_.reset();
    sctest::flushWorkThread();
  }
}

TEST_F(YRtcPushStreamTest, RecordTapsByRawFlag) {
  auto& s = make(1);
  running();
  ytesting::FakeAudioConsumer encoded, raw;
  // Set before the consumer is added, since the flag decides which element it is attached to: raw
  // audio comes from the microphone source, the rest from the Opus encoder.
  raw._needRaw = true;
  ytesting::FakeVideoConsumer video;
  s.addRecordAudioConsumer(&encoded);
  s.addRecordAudioConsumer(&raw);
  s.addRecordAudioConsumer(nullptr);
  s.addRecordVideoConsumer(&video);
  ytesting::FakeVideoConsumer never;
  s.removeRecordVideoConsumer(&never);  // never added: nothing changes
  el("OpusEncoderMediaFilter")->emitFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED));
  el("WebrtcAudioSrc")->emitFrame(audioFrame(yms_core::MEDIA_SUB_TYPE_PCM));
  auto pic = std::make_shared<yms_core::MediaFrame>();
  pic->media_type = yms_core::MEDIA_TYPE_VIDEO;
  el("X264EncoderFilter")->emitFrame(pic);
  for (auto* n : {"OpusEncoderMediaFilter", "WebrtcAudioSrc", "X264EncoderFilter"}) el(n)->flush();
  ASSERT_EQ(encoded.count(), 1u);
  ASSERT_EQ(raw.count(), 1u);
  EXPECT_EQ(encoded.frames()[0]->sub_type, yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED);
  EXPECT_EQ(raw.frames()[0]->sub_type, yms_core::MEDIA_SUB_TYPE_PCM);
  EXPECT_EQ(video.count(), 1u);
  // The consumers are locals and the stream lives on until TearDown, so they are detached before
  // they go out of scope.
  s.removeRecordAudioConsumer(&encoded);
  s.removeRecordAudioConsumer(&raw);
  s.removeRecordVideoConsumer(&video);
}

}  // namespace

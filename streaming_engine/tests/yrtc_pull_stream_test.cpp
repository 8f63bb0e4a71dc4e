// The RTC pull kind on fake chain elements, against the streaming service
// double's signalling routes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/yms_http.h"
#include "iyms_thread.h"
#include "live/yrtc_pull_stream.h"
#include "live/yrtc_pull_stream_neteq.h"
#include "yrtc_pull_doubles.h"
#include "service_client_support.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"
#include "ytesting/fake_elements.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace yms;
using ytesting::FakeElementCatalogue;
using ytesting::FakeMediaObj;
using ytesting::RecordedRequest;
using ytesting::Reply;
using yrtctest::Events;
using yrtctest::Host;
using yrtctest::Speaker;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

// Runs f on the engine's work thread. The posted lambda holds f by reference and callers such as
// startOnWork() read results right afterwards, so this relies on WorkThreadInvoke returning only
// after f has run.
template <class F>
void onWork(F&& f) {
  yms_core::WorkThreadInvoke([&f] { f(); });
}

// Builds the offer that a node returns. The port goes only into the candidate line, since the m=
// lines keep port 9, so a test that passes 40123 can find that number again as remotePort.
// Clearing candidate or credentials drops just those lines and leaves the rest of the offer whole.
std::string offerSdp(uint16_t port = 40000, bool candidate = true, bool credentials = true) {
  std::string s =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n";
  // The credentials stand in the audio section only. The video section has none, so the code that
  // reads the offer has to find them here.
  if (credentials) s += "a=ice-ufrag:SrvU\r\na=ice-pwd:ServerIcePassword0123456\r\n";
  if (candidate) s += "a=candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host\r\n";
  // The order of these numbers matters. The first audio SSRC (11111) is expected back as audioSsrc
  // and the second (11112) as audioCallSsrc. In the FID pair, 22222 is the video and 33333 its
  // retransmission.
  s += "a=rtpmap:111 opus/48000/2\r\na=ssrc:11111 cname:a\r\na=ssrc:11112 cname:c\r\n"
       "m=video 9 UDP/TLS/RTP/SAVPF 102 121\r\na=rtpmap:102 H264/90000\r\na=rtpmap:121 rtx/90000\r\n"
       "a=ssrc-group:FID 22222 33333\r\n";
  return s;
}

// Wraps an SDP in the reply of a node that accepts the pull: errNo 0 and the offer under "data". A
// refusal such as kRefused has a non-zero errNo and no data.
std::string offerReply(const std::string& sdp) {
  yms_core::YmsJsonObject data, root;
  data["sdp"] = sdp;
  data["type"] = "offer";
  root["errNo"] = 0;
  root["data"] = data;
  return root.toJson();
}

// Fixture for both pull kinds. The signalling routes are served over HTTP by the service double,
// while the media elements come from the fake catalogue, so a test can check the requests sent and
// the calls each element received. A test fills ssp_ and the options, calls make(), then drives
// the kind through onWork().
class YRtcPullStreamTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Points the data directory at the test's own temporary directory, so files kept there are not
    // shared with other tests.
    setenv("XDG_DATA_HOME", dataDir_.path().c_str(), 1);
    // Both decoder verdicts start out positive, so hardware decoding depends only on the options
    // and flags a test sets. The configuration outlives the fixture object, so each test has to
    // set it again.
    setVerdicts("1", "1");
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    streaming_->setOfferSdp(offerSdp());
    config_.uid = 7;
    config_.session_id = "sess";
    ssp_.protocol = "rtc";
    ssp_.provider = "yrtc";
    ssp_.app_id = "app";
    ssp_.token = "tok";
    using K = yms_core::MediaObjKind;
    // The port 50123 is what the answer's candidate line must show. The NetEq source below reports
    // 50124, which keeps the two sources apart.
    fakes_.add(K::MEDIA_OBJ_SRC, "YRtcMediaSrc",
               [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1","port":50123})"); });
    for (const char* f : {"FFVideoDecoderFilter", "FFH264DecoderFilter", "OpusDecoderMediaFilter"})
      fakes_.add(K::MEDIA_OBJ_FILTER, f);
    // The sync filter needs inputs of both kinds, because setStreamMode() on the plain kind looks
    // for an audio input to link a decoder to. Tests that need other inputs replace this script
    // before make().
    fakes_.add(K::MEDIA_OBJ_FILTER, "PlayerSyncFilter", [](FakeMediaObj& f) {
      f.addInput(yms_core::MEDIA_TYPE_VIDEO);
      f.addInput(yms_core::MEDIA_TYPE_AUDIO);
    });
    // Mute, volume and level work through the sink's audio producer. A sink without one makes
    // mutePullAudio() leave its flag unchanged, as MutesVolumeAndAudioLevel shows.
    fakes_.add(K::MEDIA_OBJ_SINK, "WebrtcAudioSink", [](FakeMediaObj& f) { f.offerAudioProducer(true); });
    for (const char* f : {"MetaDataInteractiveSink", "VideoRenderSink", "AudioBufferSink"})
      fakes_.add(K::MEDIA_OBJ_SINK, f);
    fakes_.add(K::MEDIA_OBJ_SRC, "NetEqMediaSrc",
               [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1","port":50124})"); });
    fakes_.add(K::MEDIA_OBJ_FILTER, "NetEqAudioMediaFilter");
    fakes_.add(K::MEDIA_OBJ_FILTER, "NetEqSyncFilter", [](FakeMediaObj& f) {
      f.addInput(yms_core::MEDIA_TYPE_VIDEO);
      f.addInput(yms_core::MEDIA_TYPE_AUDIO);
    });
  }
  void TearDown() override {
    // The captured log is printed only for a failed test, and only when the environment variable
    // is set.
    if (HasFailure() && getenv("YRTC_PULL_TEST_LOG"))
      for (const auto& l : log_.lines()) fprintf(stderr, "%s", l.c_str());
    // The stream goes first, then the work thread is drained, so that work the stream left there
    // ends while the service and the fakes still exist.
    kind_.reset();
    sctest::flushWorkThread();
    // The random source is a static hook, so a replacement left in place would reach the streams
    // of later tests.
    YRtcPullStream::setRandomTextForTest(nullptr);
    service_.stop();  // before the routes' owner goes
    streaming_.reset();
  }

  // Writes the verdicts as text, since HardwareDecodingNeedsBothVerdicts also tries values that
  // are not numbers. They must be set before make(), where the video decoder is chosen.
  void setVerdicts(const std::string& h264, const std::string& h265) {
    yms_core::YmsCoreSetIniConfig("hw", "h264", h264);
    yms_core::YmsCoreSetIniConfig("hw", "h265", h265);
  }
  RtcHostContext node(const std::string& mode = "m", int minBuf = 200, int maxBuf = 1200) {
    RtcHostContext n;
    n.cip = service_.baseUrl().substr(std::string("http://").size());
    n.cip_in = "10.0.0.1";
    n.mode = mode;
    n.minBuffer = minBuf;
    n.maxBuffer = maxBuf;
    return n;
  }
  // Builds the stream but does not start it. Nodes are appended to ssp_, so a test that calls this
  // more than once must clear yrtc_node_info first or the earlier nodes are tried too.
  YRtcPullStream& make(int nodes = 1, const PlayStreamOptions& o = PlayStreamOptions(),
                       const std::string& key = "s1") {
    // Each node gets its own mode and bounds, so a test can tell which one was accepted. Node 2,
    // for instance, has mode "m2", minBuffer 102 and maxBuffer 1002.
    for (int i = 0; i < nodes; ++i) ssp_.yrtc_node_info.push_back(node("m" + std::to_string(i), 100 + i, 1000 + i));
    auto host = std::make_unique<Host>();
    // The kind takes ownership of the host, and host_ only borrows it. The pointer is valid until
    // kind_ is reset, so reports and modes have to be read before that.
    host_ = host.get();
    if (netEq_)
      kind_ = std::make_unique<YRtcPullStreamNetEQ>(&events_, std::move(host), 42, speaker_.access());
    else
      kind_ = std::make_unique<YRtcPullStream>(&events_, std::move(host), 42, speaker_.access());
    // Connected before build() and start(), so that no failure signal can be missed.
    kind_->SignalStartFailed.connect(&failed_, &Failed::on);
    // The stream name is fixed at "s1" while the key can differ.
    // OfferFromNodeTwoConfiguresAndAnswers passes "s1_rtc" and finds it in the decoder's setup,
    // while the sync filter and the sinks get "s1".
    kind_->build("s1", key, PlayStreamBuildOptions(o), config_, ssp_);
    return *kind_;
  }
  // Returns what start() returned. True means only that the attempt is under way: the offers are
  // fetched later, and a refusal by every node arrives through SignalStartFailed.
  bool startOnWork() {
    bool r = false;
    onWork([&] { r = kind_->start(); });
    return r;
  }
  // Finds a fake by creation order. The catalogue keeps the fakes of streams made earlier in the
  // same test, so index 0 is the right one only for the first stream. An index past the end gives
  // nullptr.
  std::shared_ptr<FakeMediaObj> fake(const std::string& name, size_t index = 0) {
    auto all = fakes_.made(name);
    return index < all.size() ? all[index] : nullptr;
  }
  // Picks the source by netEq_, so that flag must still match the kind built last. Otherwise this
  // looks up the wrong class.
  std::shared_ptr<FakeMediaObj> src() { return fakes_.last(netEq_ ? "NetEqMediaSrc" : "YRtcMediaSrc"); }
  // Waits for the chain start of the accepted offer and for the work-thread
  // step that started it to end (what it does after the chain's start, its
  // last log line included, is done by then).
  bool waitChainStarted() {
    // The source may not exist yet when the wait begins, hence the null check before its calls are
    // counted.
    if (!sctest::waitUntil([&] { return src() && src()->count("start") > 0; })) return false;
    sctest::flushWorkThread();
    return true;
  }
  size_t offers() { return service_.requestCount("/signaling/pull"); }
  // Takes the SDP out of the last answer posted. The form field "sdp" holds JSON text which has
  // the SDP under its own "sdp" key, so the body is cut between "sdp=" and "&appId=" and then
  // parsed. A missing request, a missing field or bad JSON gives an empty string, which makes the
  // caller's searches for expected lines fail.
  std::string postedAnswer() {
    auto reqs = service_.requests("/signaling/sendanswer");
    if (reqs.empty()) return {};
    const std::string& b = reqs.back().body;
    size_t from = b.find("sdp=");
    size_t to = b.find("&appId=");
    if (from == std::string::npos || to == std::string::npos) return {};
    yms_core::YmsJsonValue v;
    if (!v.fromJson(b.substr(from + 4, to - from - 4))) return {};
    return v.toObject()["sdp"].toString();
  }
  // Replies to "/signaling/pull" by call number (the last one repeats).
  void scriptOffers(std::vector<Reply> replies) {
    // The counter is shared with the handler because the handler outlives this call. Each new
    // script starts again at the first reply.
    auto calls = std::make_shared<std::atomic<size_t>>(0);
    service_.on("/signaling/pull", [calls, replies](const RecordedRequest&) {
      size_t i = (*calls)++;
      // Clamps the index to the last reply. With two refusals and one offer, calls 0 and 1 are
      // refused, and call 2 and all later ones get the offer. The list must not be empty, because
      // size() - 1 would wrap around and the index would pass the end.
      return replies[std::min(i, replies.size() - 1)];
    });
  }

  // Counts the failure signals. The count is atomic because the test thread polls it while the
  // signal may come from another thread.
  struct Failed : StartFailedReceiver {
    void on(IMediaStream*) { ++count; }
    std::atomic<int> count{0};
  };

  ytesting::TempDir dataDir_{"yrtc-pull"};
  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  FakeElementCatalogue fakes_;
  IYmsEngineConfig config_;
  SspContext ssp_;
  Events events_;
  // Borrowed from kind_, which owns the host. It dangles after kind_.reset() until the next
  // make().
  Host* host_ = nullptr;
  Speaker speaker_;
  Failed failed_;
  // Declared after events_, speaker_ and failed_, so it is destroyed before the objects it was
  // given or connected to.
  std::unique_ptr<YRtcPullStream> kind_;
  bool netEq_ = false;  // make() builds the NetEq kind
  sctest::LogCapture log_;
};

// The two kinds of useless reply are told apart by their reports. A refusal is reported to the
// host, while kEmpty, which has errNo 0, makes the stream go on to the next node without a report.
const Reply kRefused = Reply::json(R"({"errNo":1003,"errMsg":"no stream"})");
const Reply kEmpty = Reply::json(offerReply(""));

// ---- offers from the nodes ---------------------------------------------------------------------

TEST_F(YRtcPullStreamTest, OfferFailoverAcrossNodes) {
  // The fields requests, reports and signals are exact counts, checked after the work thread is
  // drained. The chain field says whether the case ends with a started chain and a posted answer.
  struct Case {
    const char* name;
    int nodes;
    std::vector<Reply> replies;
    size_t requests;
    size_t reports;
    int signals;
    bool chain;
  };
  // Twelve refusing nodes give only ten requests, so an attempt stops after ten tries even with
  // nodes left. There are ten reports, one for each refusal, but a single failure signal for the
  // whole attempt. The unusable offers further down end in the signal with no report.
  const Case cases[] = {
      {"twelve refusing nodes", 12, {kRefused}, 10, 10, 1, false},
      {"one refusing node", 1, {kRefused}, 1, 1, 1, false},
      {"empty offer, then a good one", 2, {kEmpty, Reply::json(offerReply(offerSdp()))}, 2, 0, 0, true},
      // An offer that names no candidate or no ICE credentials cannot be answered.
      {"offer without candidate", 2, {Reply::json(offerReply(offerSdp(40000, false))), kEmpty}, 2, 0, 1, false},
      {"offer without credentials", 1, {Reply::json(offerReply(offerSdp(40000, true, false)))}, 1, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one service and one signal counter, so both are cleared here. Without that,
    // the counts of the previous case would be added to this one.
    service_.clearRequests();
    failed_.count = 0;
    ssp_.yrtc_node_info.clear();
    scriptOffers(c.replies);
    make(c.nodes);
    ASSERT_TRUE(startOnWork());
    if (c.signals)
      ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == c.signals; }));
    else
      ASSERT_TRUE(waitChainStarted());
    // The answer is posted after the chain has started, so the chain start alone does not prove
    // that the request has arrived.
    if (c.chain) { ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/sendanswer") == 1; })); }
    // Draining the work thread before the checks lets a surplus request, report or signal show up
    // in the counts.
    sctest::flushWorkThread();
    EXPECT_EQ(offers(), c.requests);
    auto reports = host_->reportList();
    EXPECT_EQ(reports.size(), c.reports);
    for (auto& r : reports) EXPECT_EQ(r.rfind("offer:", 0), 0u) << r;
    EXPECT_EQ(failed_.count.load(), c.signals);
    EXPECT_EQ(service_.requestCount("/signaling/sendanswer"), c.chain ? 1u : 0u);
    kind_.reset();
    sctest::flushWorkThread();
  }
}

// With no node to ask, start() itself returns false and no signal follows. The caller learns of
// the failure from the return value alone.
TEST_F(YRtcPullStreamTest, NoNodesNoRequest) {
  make(0);
  EXPECT_FALSE(startOnWork());
  sctest::flushWorkThread();
  EXPECT_EQ(offers(), 0u);
  EXPECT_EQ(failed_.count.load(), 0);
}

// The first two nodes refuse and the third, index 2, accepts. Values such as "m2", 102 and 1002
// therefore prove that the setup came from the accepted node and not from the first in the list.
// The second round sets mic, which changes the mode given to the source and nothing else checked
// here.
TEST_F(YRtcPullStreamTest, OfferFromNodeTwoConfiguresAndAnswers) {
  // Collects the server's password and the local one drawn in each round, for the search through
  // the log at the end.
  std::vector<std::string> secrets = {"ServerIcePassword0123456"};
  for (bool mic : {false, true}) {
    SCOPED_TRACE(mic ? "mic" : "node mode");
    service_.clearRequests();
    ssp_.yrtc_node_info.clear();
    scriptOffers({kRefused, kRefused, Reply::json(offerReply(offerSdp(40123)))});
    PlayStreamOptions o;
    o.mic = mic;
    o.is_host = true;
    make(3, o, "s1_rtc");
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(waitChainStarted());
    sctest::flushWorkThread();

    // The chain hands every element its own member of the one setup text.
    auto section = [&](const std::string& element) {
      // Exactly one setup is expected, since a second one would mean the chain was configured
      // twice in a single attempt.
      auto setups = fakes_.last(element)->setups();
      EXPECT_EQ(setups.size(), 1u) << element;
      yms_core::YmsJsonValue v;
      EXPECT_TRUE(!setups.empty() && v.fromJson(setups.back())) << element;
      return v.toObject();
    };
    yms_core::YmsJsonObject s = section("YRtcMediaSrc");
    using T = yms_core::YmsJsonType;
    const std::map<std::string, T> types = {
        {"remoteHost", T::YmsJsonString}, {"remotePort", T::YmsJsonInt},   {"remoteUfrag", T::YmsJsonString},
        {"remotePwd", T::YmsJsonString},  {"localUfrag", T::YmsJsonString}, {"localPwd", T::YmsJsonString},
        {"audioSsrc", T::YmsJsonUInt},    {"audioCallSsrc", T::YmsJsonUInt}, {"videoSsrc", T::YmsJsonUInt},
        {"videoRtxSsrc", T::YmsJsonUInt}, {"streamName", T::YmsJsonString}, {"isHost", T::YmsJsonBool},
        {"mode", T::YmsJsonString},       {"newIce", T::YmsJsonBool},       {"UDPConnect", T::YmsJsonBool}};
    // The size check rejects extra keys and the loop rejects missing ones. A key added to the
    // source's setup must be added to this map, and to the count of 17 in the NetEq test, which is
    // these 15 keys and two bounds.
    EXPECT_EQ(s.size(), types.size());
    for (const auto& [key, type] : types) {
      ASSERT_TRUE(s.has(key)) << key;
      // An unsigned value that has gone through JSON text may be parsed as another number type, so
      // any number is accepted for the SSRCs.
      EXPECT_TRUE(s[key].type() == type || (type == T::YmsJsonUInt && s[key].isNumber())) << key;
    }
    EXPECT_EQ(s["remoteHost"].toString(), "127.0.0.1");
    EXPECT_EQ(s["remotePort"].toInt(), 40123);
    EXPECT_EQ(s["remoteUfrag"].toString(), "SrvU");
    EXPECT_EQ(s["audioSsrc"].toInt64(), 11111);
    EXPECT_EQ(s["audioCallSsrc"].toInt64(), 11112);
    EXPECT_EQ(s["videoSsrc"].toInt64(), 22222);
    EXPECT_EQ(s["videoRtxSsrc"].toInt64(), 33333);
    // With mic set the source gets the mode "mic" instead of the node's own. The stream report
    // further down still shows the node's "m2".
    EXPECT_EQ(s["mode"].toString(), mic ? "mic" : "m2");
    EXPECT_TRUE(s["isHost"].toBool());
    EXPECT_TRUE(s["UDPConnect"].toBool());
    const std::string ufrag = s["localUfrag"].toString(), pwd = s["localPwd"].toString();
    EXPECT_EQ(ufrag.size(), 4u);
    EXPECT_EQ(pwd.size(), 24u);
    // makeIceText() replaces each "+" with "a", so neither credential may contain one.
    EXPECT_EQ((ufrag + pwd).find('+'), std::string::npos);
    secrets.push_back(pwd);
    auto decoder = section("FFH264DecoderFilter");
    EXPECT_EQ(decoder["streamName"].toString(), "s1_rtc");
    EXPECT_FALSE(decoder["hw_decode"].toBool());
    // A missing key would read as false as well, so its presence is checked before its value.
    ASSERT_TRUE(decoder.has("hw_decode_detect"));
    EXPECT_FALSE(decoder["hw_decode_detect"].toBool());
    auto sync = section("PlayerSyncFilter");
    // The bounds are those of node 2 as make() numbers them: 100 + 2 and 1000 + 2.
    EXPECT_EQ(sync["audio_min_buffer_ms"].toInt(), 102);
    EXPECT_EQ(sync["audio_max_buffer_ms"].toInt(), 1002);
    EXPECT_EQ(sync["streamName"].toString(), "s1");
    EXPECT_EQ(section("WebrtcAudioSink")["streamName"].toString(), "s1");
    auto render = section("VideoRenderSink");
    EXPECT_EQ(render["streamName"].toString(), "s1");
    EXPECT_TRUE(render.has("user_start_time"));
    EXPECT_TRUE(render.has("hw_decode"));

    // The seven links first, then the seven memberships, then setup and start:
    // the sync filter's two outgoing links are the last links made and it is
    // the first element added, so its calls show the whole order.
    auto calls = src()->calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"connect:FFH264DecoderFilter", "connect:OpusDecoderMediaFilter",
                                        "connect:MetaDataInteractiveSink", "add"}));
    // Only the prefix is compared, because the setup text contains credentials that are drawn anew
    // for each attempt.
    EXPECT_EQ(calls[4].rfind("setup:", 0), 0u);
    EXPECT_EQ(calls[5], "start");
    std::vector<std::string> syncLinks;
    for (const auto& c : fakes_.last("PlayerSyncFilter")->calls())
      if (c == "add" || c.rfind("connect:", 0) == 0) syncLinks.push_back(c);
    EXPECT_EQ(syncLinks, (std::vector<std::string>{"connect:VideoRenderSink", "connect:WebrtcAudioSink", "add"}));
    for (const char* name : {"FFH264DecoderFilter", "VideoRenderSink", "WebrtcAudioSink", "MetaDataInteractiveSink"})
      EXPECT_EQ(fakes_.last(name)->count("add"), 1) << name;
    EXPECT_FALSE(fakes_.last("OpusDecoderMediaFilter")->attached()) << "the call decoder is not a chain member";
    EXPECT_FALSE(fakes_.last("AudioBufferSink")->attached());

    // The answer carries our credentials, our source's address and the
    // offer's payload types.
    ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/sendanswer") == 1; }));
    const std::string answer = postedAnswer();
    // The credentials in the answer must be the very ones given to the source. The node uses them
    // in its ICE checks, and the source could not match those checks against a different pair.
    EXPECT_NE(answer.find("a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + pwd + "\r\n"), std::string::npos) << answer;
    // Port 50123 is the local address the fake source reported, which shows that the candidate
    // comes from the source's own socket.
    EXPECT_NE(answer.find("\r\na=candidate:1 1 udp 2130706431 127.0.0.1 50123 typ host generation 0\r\n"),
              std::string::npos)
        << answer;
    // "{$" begins a placeholder of the answer template, so finding one here would mean that a
    // value was not filled in.
    EXPECT_EQ(answer.find("{$"), std::string::npos) << answer;
    EXPECT_NE(answer.find("m=video 9 RTP/AVPF 102 121\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("SrvU"), std::string::npos) << "the offer's credentials are not echoed";
    // events_ is not cleared between the rounds, so the second round finds its own event and that
    // of the first.
    EXPECT_EQ(events_.count("Connected:4"), mic ? 2 : 1);
    StreamReportInfo info;
    kind_->fillStreamReportInfo(info);
    EXPECT_EQ(info.tmode, "m2");
    EXPECT_EQ(info.rtcHostIn, "10.0.0.1");
    EXPECT_EQ(info.originTime, 42);
    kind_.reset();
    sctest::flushWorkThread();
  }
  // Passwords never reach the log.
  for (const auto& l : log_.lines())
    for (const auto& secret : secrets) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

// The node gives a good offer but rejects the answer. That is reported with the prefix "answer:"
// and the node's error number, in place of the "offer:" used for refused offers, and the attempt
// ends with one signal.
TEST_F(YRtcPullStreamTest, RefusedAnswerReportsAndSignals) {
  service_.on("/signaling/sendanswer", Reply::json(R"({"errNo":2001,"errMsg":"bad answer"})"));
  make();
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
  auto reports = host_->reportList();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("answer:2001", 0), 0u) << reports[0];
}

TEST_F(YRtcPullStreamTest, SourceWithoutLocalAddressSendsNoAnswer) {
  // An answer without our address would carry its placeholders.
  fakes_.script("YRtcMediaSrc", [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1"})"); });
  make();
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
  EXPECT_EQ(service_.requestCount("/signaling/sendanswer"), 0u);
  EXPECT_EQ(src()->count("start"), 0);
}

// Covers makeIceText() alone and then a whole attempt. The hook gets the wanted length and returns
// false when it has no randomness. There is no fallback to a weaker source: the attempt fails
// instead.
TEST_F(YRtcPullStreamTest, IceCredentialsFromStrongRandomnessOnly) {
  // Every "+" of the Base64 alphabet becomes "a".
  YRtcPullStream::setRandomTextForTest([](size_t n, std::string* out) {
    *out = std::string(n, '+');
    (*out)[0] = '/';
    return true;
  });
  std::string text;
  ASSERT_TRUE(YRtcPullStream::makeIceText(4, &text));
  EXPECT_EQ(text, "/aaa");
  // A short draw is no draw.
  YRtcPullStream::setRandomTextForTest([](size_t n, std::string* out) {
    *out = std::string(n - 1, 'x');
    return true;
  });
  EXPECT_FALSE(YRtcPullStream::makeIceText(24, &text));
  // Without randomness the attempt ends with the signal and no answer.
  YRtcPullStream::setRandomTextForTest([](size_t, std::string*) { return false; });
  make();
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(sctest::waitUntil([&] { return failed_.count.load() == 1; }));
  EXPECT_EQ(service_.requestCount("/signaling/sendanswer"), 0u);
  // The credentials are drawn before any element is set up, so a failed draw leaves the source
  // without a setup.
  EXPECT_TRUE(src()->setups().empty());
}

// The reply is held back for 300 ms while stop() is called at once, so the offer reaches a stream
// that has already stopped. Such an offer must not set up the chain, send an answer or raise the
// failure signal.
TEST_F(YRtcPullStreamTest, LateOfferAfterStopIsIgnored) {
  service_.queueFault("/signaling/pull", ytesting::Fault::delayed(std::chrono::milliseconds(300)));
  make();
  ASSERT_TRUE(startOnWork());
  onWork([&] { kind_->stop(); });
  ASSERT_TRUE(sctest::waitUntil([&] { return offers() == 1; }));
  // The wait of 500 ms is longer than the 300 ms delay, so the late offer has had time to arrive
  // before the checks that nothing happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sctest::flushWorkThread();
  EXPECT_TRUE(src()->setups().empty());
  EXPECT_EQ(service_.requestCount("/signaling/sendanswer"), 0u);
  EXPECT_EQ(failed_.count.load(), 0);
  // No offer was accepted: no node has a pull to stop.
  EXPECT_EQ(service_.requestCount("/signaling/stoppull"), 0u);
}

// Only the first stop() does any work. The second call and the destruction of the stream each find
// it stopped already, which gives the two log lines counted at the end and still a single request
// to the node.
TEST_F(YRtcPullStreamTest, StopSendsOneStopRequestToTheAcceptedNode) {
  make();
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  onWork([&] { kind_->stop(); });
  onWork([&] { kind_->stop(); });
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/stoppull") == 1; }));
  kind_.reset();
  sctest::flushWorkThread();
  EXPECT_EQ(service_.requestCount("/signaling/stoppull"), 1u);
  EXPECT_EQ(log_.count("YRtcPullStream::stop already stopped"), 2u);
}

TEST_F(YRtcPullStreamTest, SpeakerStatusDecidesRestart) {
  struct Case {
    int status;
    bool sink;
    std::vector<std::string> calls;
    int reads;
  };
  // Status 3 restarts the speaker with a stop and a start, status 2 only starts it, and status 1
  // leaves it alone. Without a sink the status is not even read, hence zero reads in the last
  // case.
  const Case cases[] = {{3, true, {"stop", "start"}, 1}, {2, true, {"start"}, 1}, {1, true, {}, 1}, {3, false, {}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    speaker_.calls.clear();
    speaker_.statusReads = 0;
    speaker_.status = c.status;
    // The speaker double is prepared before make(), because its state is consulted while the chain
    // starts.
    speaker_.haveSink = c.sink;
    ssp_.yrtc_node_info.clear();
    make();
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(waitChainStarted());
    sctest::flushWorkThread();
    EXPECT_EQ(speaker_.calls, c.calls);
    EXPECT_EQ(speaker_.statusReads.load(), c.reads);
    kind_.reset();
    sctest::flushWorkThread();
  }
}

// ---- decoders -----------------------------------------------------------------------------------------

TEST_F(YRtcPullStreamTest, HardwareDecodingNeedsBothVerdicts) {
  // The flag that asks for hardware decoding depends on the role: a host follows the service's
  // flag and everyone else the caller's option. Even then both verdicts must be exactly "1", so
  // "yes" for h265 still gives the software decoder.
  struct Case {
    bool isHost, optionHw, serviceHw;
    const char *h264, *h265;
    bool hw;
  };
  const Case cases[] = {
      {false, true, false, "1", "1", true},  {false, true, false, "1", "0", false},
      {false, true, false, "1", "", false},  {false, true, false, "0", "1", false},
      {false, false, true, "1", "1", false}, {true, false, true, "1", "1", true},
      {true, true, false, "1", "1", false},  {true, false, true, "1", "yes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.isHost << c.optionHw << c.serviceHw << c.h264 << "/" << c.h265);
    setVerdicts(c.h264, c.h265);
    PlayStreamOptions o;
    o.is_host = c.isHost;
    o.hw_decode = c.optionHw;
    ssp_.hw_decode = c.serviceHw;
    ssp_.yrtc_node_info.clear();
    make(1, o);
    // The decoder is already chosen once build() has run, so the stream does not have to be
    // started.
    EXPECT_EQ(kind_->videoDecoder()->className(), c.hw ? "FFVideoDecoderFilter" : "FFH264DecoderFilter");
    kind_.reset();
  }
}

// An error from the hardware decoder is not treated as a failed connection. The stream reports a
// disconnect, stops the pull at the node, fetches a second offer and starts again with the
// software decoder in the chain. An error from that decoder has nothing left to fall back to and
// gives ConnFailed.
TEST_F(YRtcPullStreamTest, HardwareDecoderErrorFallsBackToSoftware) {
  PlayStreamOptions o;
  o.hw_decode = true;
  make(1, o);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  auto hw = fakes_.last("FFVideoDecoderFilter");
  ASSERT_TRUE(hw->attached());
  hw->emitRunningError(5);
  ASSERT_TRUE(hw->flush());
  // The source object is kept across the restart, so the same fake shows two starts.
  ASSERT_TRUE(sctest::waitUntil([&] { return offers() == 2 && src()->count("start") == 2; }));
  sctest::flushWorkThread();
  EXPECT_EQ(events_.count("Disconnect:1"), 1);
  EXPECT_EQ(events_.count("ConnFailed:1"), 0);
  EXPECT_EQ(service_.requestCount("/signaling/stoppull"), 1u);
  auto sw = fakes_.last("FFH264DecoderFilter");
  EXPECT_TRUE(sw->attached());
  EXPECT_FALSE(hw->attached());
  ASSERT_FALSE(sw->setups().empty());
  yms_core::YmsJsonValue swSetup;
  ASSERT_TRUE(swSetup.fromJson(sw->setups().back()));
  // The default of true makes the check fail if the key is missing, so the setup must say false
  // explicitly.
  EXPECT_FALSE(swSetup.toObject()["hw_decode"].toBool(true));
  EXPECT_TRUE(hw->setups().empty() || hw->setups().size() == 1u);
  InputStreamQosStat q;
  onWork([&] { kind_->onNeedInputStreamQosData(q); });
  EXPECT_TRUE(q.hwDecodeFailed);
  EXPECT_FALSE(q.hwDecode);
  // A software decoder's error is a failure of the attempt.
  sw->emitRunningError(6);
  ASSERT_TRUE(sw->flush());
  EXPECT_EQ(events_.count("ConnFailed:1"), 1);
}

// ---- controls ----------------------------------------------------------------------------------------

TEST_F(YRtcPullStreamTest, StreamModeRewiresTheSyncFilter) {
  // Each case gives the sync filter a set of inputs and says which of them accept a link. The
  // number at the end of "wire:PlayerSyncFilter:1" is the index of the input that was linked.
  struct Case {
    const char* name;
    int mode;
    std::vector<int> inputs;  // media kinds of the sync filter's inputs
    std::vector<bool> accept;
    std::string wired;        // "wire:" record on the element that was linked
    const char* element;      // "call" or "audio"
    std::string report;
  };
  // Kind 1 counts as audio and kind 3 does not. In the second case input 0 refuses, so input 1 is
  // tried and linked. When no input can be linked, the mode is reported as failed with -9985. A
  // mode other than 0 or 1 is reported as done without touching a decoder.
  const Case cases[] = {
      {"call audio on", 1, {3, 1}, {true, true}, "wire:PlayerSyncFilter:1", "call", "ok:1"},
      {"first audio input refuses", 1, {1, 1}, {false, true}, "wire:PlayerSyncFilter:1", "call", "ok:1"},
      {"call audio off", 0, {1}, {true}, "wire:PlayerSyncFilter:0", "audio", "ok:0"},
      {"no audio input", 1, {3}, {true}, "", "call", "fail:1:-9985"},
      {"all refuse", 0, {1}, {false}, "", "audio", "fail:0:-9985"},
      {"other mode", 5, {1}, {true}, "", nullptr, "ok:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script runs when the fake is created, so it must be replaced before make().
    fakes_.script("PlayerSyncFilter", [c](FakeMediaObj& f) {
      for (size_t i = 0; i < c.inputs.size(); ++i) f.addInput(c.inputs[i], c.accept[i]);
    });
    ssp_.yrtc_node_info.clear();
    make();
    onWork([&] { kind_->setStreamMode(c.mode); });
    // Each stream makes two Opus decoders, first the one for the stream's own audio and then the
    // one for the call. Decoders of earlier cases stay in the list, so the pair is counted from
    // its end: after the third case, indexes 4 and 5 of 6.
    auto audio = fake("OpusDecoderMediaFilter", fakes_.made("OpusDecoderMediaFilter").size() - 2);
    auto call = fakes_.last("OpusDecoderMediaFilter");
    ASSERT_EQ(host_->modeList(), std::vector<std::string>{c.report});
    auto wiredOn = [](const std::shared_ptr<FakeMediaObj>& f) {
      for (auto& x : f->calls())
        if (x.rfind("wire:", 0) == 0) return x;
      return std::string();
    };
    if (c.element && std::string(c.element) == "call") {
      EXPECT_EQ(wiredOn(call), c.wired);
      // This holds for the failing cases too: one decoder is started and the other stopped even if
      // no input takes the link.
      EXPECT_EQ(call->count("start"), 1);
      EXPECT_EQ(audio->count("stop"), 1);
    } else if (c.element) {
      EXPECT_EQ(wiredOn(audio), c.wired);
      EXPECT_EQ(audio->count("start"), 1);
      EXPECT_EQ(call->count("stop"), 1);
    } else {
      EXPECT_TRUE(audio->calls().empty() || audio->count("start") + audio->count("stop") == 0);
      EXPECT_EQ(call->count("start") + call->count("stop"), 0);
    }
    kind_.reset();
  }
  // Without an engine nothing is reported.
  ssp_.yrtc_node_info.clear();
  make();
  host_->engine = false;
  onWork([&] { kind_->setStreamMode(1); });
  EXPECT_TRUE(host_->modeList().empty());
}

// Muting acts in three places: the sink's producer, the decoder of the stream's own audio and the
// sync filter. The call decoder is left out, so call audio does not lose its sound when the stream
// is muted.
TEST_F(YRtcPullStreamTest, MutesVolumeAndAudioLevel) {
  make();
  auto render = fakes_.last("WebrtcAudioSink");
  auto audio = fake("OpusDecoderMediaFilter", 0);
  auto sync = fakes_.last("PlayerSyncFilter");
  onWork([&] { kind_->mutePullAudio(true); });
  EXPECT_TRUE(render->audioProducer()._mute.load());
  EXPECT_TRUE(kind_->isMutePullAudio());
  EXPECT_EQ(audio->calls().back(), "muteAudio:1");
  EXPECT_EQ(sync->calls().back(), "muteAudio:1");
  EXPECT_EQ(fakes_.last("OpusDecoderMediaFilter")->count("muteAudio"), 0) << "the call decoder keeps its sound";
  onWork([&] { kind_->mutePullVideo(true); });
  EXPECT_TRUE(kind_->isMutePullVideo());
  EXPECT_EQ(fakes_.last("FFH264DecoderFilter")->calls().back(), "muteVideo:1");
  onWork([&] { kind_->setPlayVolume(0.25); });
  EXPECT_DOUBLE_EQ(render->audioProducer()._volume.load(), 0.25);

  render->audioProducer().setLevel(17);
  int level = 0;
  // Forty-one reads leave only three log lines. The level is polled often, so the log is thinned
  // out while every read still returns the current value.
  for (int i = 0; i < 41; ++i) level = kind_->getAudioLevel();
  EXPECT_EQ(level, 17);
  EXPECT_EQ(log_.count("YRtcPullStream::getAudioLevel streamName=s1"), 3u);

  // Without a producer: only the warning, the flag keeps its value.
  kind_.reset();
  // Removing the script gives a sink without an audio producer. Only fakes made from now on are
  // affected, hence the new make().
  fakes_.script("WebrtcAudioSink", nullptr);
  ssp_.yrtc_node_info.clear();
  make();
  onWork([&] { kind_->mutePullAudio(true); });
  EXPECT_FALSE(kind_->isMutePullAudio());
  EXPECT_EQ(kind_->getAudioLevel(), 0);
}

// A change of definition has two receivers: the accepted node gets a request that names the
// stream, and the source gets a command. The chain is started first so that there is an accepted
// node to ask.
TEST_F(YRtcPullStreamTest, SwitchDefinitionAsksTheNodeAndTheSource) {
  make();
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  onWork([&] { kind_->switchDefinition(2); });
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/switch") == 1; }));
  auto req = service_.requests("/signaling/switch")[0];
  EXPECT_NE(req.body.find("streamName=s1"), std::string::npos) << req.body;
  EXPECT_EQ(src()->count("command:0:4"), 1);
}

TEST_F(YRtcPullStreamTest, RenderedFramesGiveFirstFrameAndSizeEvents) {
  make();
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  auto render = fakes_.last("VideoRenderSink");
  render->emitFrame(ytesting::makeVideoFrame(640, 360, 1));
  render->emitFrame(ytesting::makeVideoFrame(640, 360, 2));
  // Both frames must be delivered before the mute below. Otherwise they could be handled as muted
  // pictures and the count of two would not hold.
  ASSERT_TRUE(render->flush());
  onWork([&] { kind_->mutePullVideo(true); });
  // This picture arrives while video is muted. Its new size is still announced, but it is not
  // passed on to the host.
  render->emitFrame(ytesting::makeVideoFrame(1280, 720, 3));
  ASSERT_TRUE(render->flush());
  auto all = events_.all();
  EXPECT_EQ(events_.count("FirstFrame:1"), 1);
  EXPECT_EQ(events_.count("Size:640x360"), 1);
  EXPECT_EQ(events_.count("Size:1280x720"), 1);
  EXPECT_EQ(host_->dispatched.load(), 2) << "muted pictures are not handed on";
}

// ---- the NetEq kind ----------------------------------------------------------------------------

class YRtcPullStreamNetEQTest : public YRtcPullStreamTest {
 public:
  // The flag makes make() build the NetEq kind and src() look for its source. The fakes that both
  // kinds use are registered by the base class.
  void SetUp() override {
    YRtcPullStreamTest::SetUp();
    netEq_ = true;
  }
  // The setup block the chain handed to an element.
  yms_core::YmsJsonObject block(const std::string& element) {
    auto setups = fakes_.last(element)->setups();
    yms_core::YmsJsonValue v;
    EXPECT_TRUE(!setups.empty() && v.fromJson(setups.back())) << element;
    return v.toObject();
  }
};

TEST_F(YRtcPullStreamNetEQTest, ElementsInConstructionOrder) {
  // The scripts are kept in the catalogue, which outlives this test body, so the list and its
  // mutex are shared and not captured by reference.
  auto order = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  // The plain kind's source and sync filter are listed as well, so that they would appear in the
  // order if the NetEq kind ever created them.
  for (const char* name : {"NetEqMediaSrc", "NetEqAudioMediaFilter", "FFVideoDecoderFilter", "FFH264DecoderFilter",
                           "WebrtcAudioSink", "MetaDataInteractiveSink", "VideoRenderSink", "NetEqSyncFilter",
                           "OpusDecoderMediaFilter", "AudioBufferSink", "YRtcMediaSrc", "PlayerSyncFilter"}) {
    std::string n = name;
    fakes_.script(name, [order, mu, n](FakeMediaObj& f) {
      std::lock_guard<std::mutex> lock(*mu);
      order->push_back(n);
      // These scripts replace the ones from SetUp(), so the producer, the audio input and the
      // local address have to be given again. Without the address the chain would not start.
      if (n == "WebrtcAudioSink") f.offerAudioProducer(true);
      if (n == "NetEqSyncFilter") f.addInput(yms_core::MEDIA_TYPE_AUDIO);
      if (n == "NetEqMediaSrc") f.setLocalAddress(R"({"host":"127.0.0.1","port":50124})");
    });
  }
  make();
  // Both video decoders are created at construction although only one joins the chain. The other
  // is there for the fallback after a hardware decoder error.
  EXPECT_EQ(*order, (std::vector<std::string>{"NetEqMediaSrc", "NetEqAudioMediaFilter", "FFVideoDecoderFilter",
                                              "FFH264DecoderFilter", "WebrtcAudioSink", "MetaDataInteractiveSink",
                                              "VideoRenderSink", "NetEqSyncFilter", "OpusDecoderMediaFilter",
                                              "AudioBufferSink"}));
  // The chain: the NetEq filter in the decoder's place, the call decoder and the buffer sink outside.
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  EXPECT_EQ(src()->connections(),
            (std::vector<std::string>{"FFH264DecoderFilter", "NetEqAudioMediaFilter", "MetaDataInteractiveSink"}));
  EXPECT_EQ(fakes_.last("NetEqAudioMediaFilter")->connections(), std::vector<std::string>{"NetEqSyncFilter"});
  EXPECT_EQ(fakes_.last("NetEqSyncFilter")->connections(),
            (std::vector<std::string>{"VideoRenderSink", "WebrtcAudioSink"}));
  EXPECT_FALSE(fakes_.last("OpusDecoderMediaFilter")->attached());
  EXPECT_FALSE(fakes_.last("AudioBufferSink")->attached());
  EXPECT_EQ(fakes_.made("YRtcMediaSrc").size(), 0u);
  EXPECT_EQ(log_.count("YRtcPullStreamNetEQ::startChain success streamName=s1"), 1u);
}

TEST_F(YRtcPullStreamNetEQTest, SourceBufferBoundsFollowTheHostsDefaultAudio) {
  // The source gets the node's bounds only for a host without mic whose audio_rid does not pick
  // another track: "t" keeps the bounds and "a" drops them. In the remaining cases both bounds are
  // sent as 0, not left out.
  struct Case {
    const char* name;
    bool host;
    const char* rid;
    bool mic;
    int min, max;  // in the source block
  };
  // The accepted node is the first: minBuffer 100, maxBuffer 1000.
  const Case cases[] = {
      {"host, no rid", true, "", false, 100, 1000},   {"host, rid t", true, "t", false, 100, 1000},
      {"host, rid a", true, "a", false, 0, 0},        {"host with mic", true, "", true, 0, 0},
      {"not a host", false, "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ssp_.yrtc_node_info.clear();
    PlayStreamOptions o;
    o.is_host = c.host;
    o.mic = c.mic;
    o.audio_rid = c.rid;
    make(1, o);
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(waitChainStarted());
    yms_core::YmsJsonObject s = block("NetEqMediaSrc");
    ASSERT_TRUE(s.has("audio_min_buffer_ms") && s.has("audio_max_buffer_ms"));
    // The default of -1 keeps a value that cannot be read as a number apart from a real 0.
    EXPECT_EQ(s["audio_min_buffer_ms"].toInt(-1), c.min);
    EXPECT_EQ(s["audio_max_buffer_ms"].toInt(-1), c.max);
    EXPECT_EQ(s.size(), 17u) << "the receive source's keys and the two bounds";
    for (const char* key : {"remoteHost", "remotePwd", "localPwd", "audioSsrc", "audioCallSsrc", "videoRtxSsrc",
                            "mode", "newIce", "UDPConnect"})
      EXPECT_TRUE(s.has(key)) << key;
    // The sync block keeps its name and always carries the node's bounds.
    yms_core::YmsJsonObject sync = block("NetEqSyncFilter");
    EXPECT_EQ(sync["audio_min_buffer_ms"].toInt(), 100);
    EXPECT_EQ(sync["audio_max_buffer_ms"].toInt(), 1000);
    EXPECT_EQ(sync["streamName"].toString(), "s1");
    kind_.reset();
    sctest::flushWorkThread();
  }
}

// The plain kind relinks decoders to change the mode, while this one hands the change to its
// source as setLinkMicMode. Mode 4 sends no switch and is still reported as done.
TEST_F(YRtcPullStreamNetEQTest, StreamModeGoesToTheSource) {
  const struct {
    int mode;
    std::vector<std::string> switches;
  } cases[] = {{1, {"setLinkMicMode:1"}}, {0, {"setLinkMicMode:0"}}, {4, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ssp_.yrtc_node_info.clear();
    make();
    ASSERT_TRUE(startOnWork());
    ASSERT_TRUE(waitChainStarted());
    // Counted after the chain start, so that only calls caused by the mode change can alter the
    // number.
    const size_t before = fakes_.last("OpusDecoderMediaFilter")->calls().size();
    onWork([&] { kind_->setStreamMode(c.mode); });
    std::vector<std::string> switches;
    for (auto& x : src()->calls())
      if (x.rfind("setLinkMicMode", 0) == 0) switches.push_back(x);
    EXPECT_EQ(switches, c.switches);
    EXPECT_EQ(host_->modeList(), std::vector<std::string>{"ok:" + std::to_string(c.mode)});
    // No decoder is started, stopped or wired for the switch.
    EXPECT_EQ(fakes_.last("OpusDecoderMediaFilter")->calls().size(), before);
    EXPECT_EQ(fakes_.last("NetEqAudioMediaFilter")->count("stop") + fakes_.last("NetEqAudioMediaFilter")->count("wire"),
              0);
    kind_.reset();
    sctest::flushWorkThread();
  }
  // Without an engine: no switch and no report.
  ssp_.yrtc_node_info.clear();
  make();
  host_->engine = false;
  onWork([&] { kind_->setStreamMode(1); });
  EXPECT_TRUE(host_->modeList().empty());
  EXPECT_EQ(src()->count("setLinkMicMode"), 0);
  EXPECT_EQ(log_.count("setStreamMode failed , engine impl is null"), 1u);
}

// The plain kind also mutes its own audio decoder. Here the filter in that place gets no mute
// call, and the silence comes from the sink's producer and the sync filter.
TEST_F(YRtcPullStreamNetEQTest, MuteLeavesTheNetEqFilterAndMutesTheSyncFilter) {
  make();
  onWork([&] { kind_->mutePullAudio(true); });
  EXPECT_TRUE(fakes_.last("WebrtcAudioSink")->audioProducer()._mute.load());
  EXPECT_TRUE(kind_->isMutePullAudio());
  EXPECT_EQ(fakes_.last("NetEqAudioMediaFilter")->count("muteAudio"), 0);
  EXPECT_EQ(fakes_.last("NetEqSyncFilter")->calls().back(), "muteAudio:1");
}

TEST_F(YRtcPullStreamNetEQTest, QosSamplesAndDetectors) {
  // Every sample says NetEq; with mic set the definition detector stays idle.
  for (bool mic : {false, true}) {
    SCOPED_TRACE(mic ? "mic" : "no mic");
    ssp_.yrtc_node_info.clear();
    PlayStreamOptions o;
    o.is_host = true;
    o.definition_gray = true;
    o.mic = mic;
    make(1, o);
    // events_ outlives the streams of both rounds, so the first round's events would be counted
    // again in the second.
    events_.list.clear();
    for (int i = 0; i < 7; ++i) {  // two runs of three bad seconds ask for a lower definition
      InputStreamQosStat q;
      // Two received frames per second counts as a bad second. Six bad samples complete the two
      // runs of three, and the seventh must not ask for a second switch.
      q.vrec_fps = 2;
      onWork([&] { EXPECT_TRUE(kind_->onNeedInputStreamQosData(q)); });
      EXPECT_TRUE(q.neteq);
    }
    InputStreamQosStat kept;
    kind_->getInputStreamQosStat(kept);
    EXPECT_TRUE(kept.neteq);
    EXPECT_EQ(kind_->qualityTicks(), mic ? 0 : 7);
    EXPECT_EQ(events_.count("PackReceive"), mic ? 0 : 7);
    EXPECT_EQ(events_.count("NeedSwitch"), mic ? 0 : 1);
    kind_.reset();
  }
  // The plain kind leaves the flag clear.
  netEq_ = false;
  ssp_.yrtc_node_info.clear();
  make();
  InputStreamQosStat q;
  onWork([&] { kind_->onNeedInputStreamQosData(q); });
  EXPECT_FALSE(q.neteq);
}

// The restart runs as in the plain kind, with a second offer and a second start of the same
// source, but no disconnect event is sent. hardwareFallback() records that the switch to software
// took place.
TEST_F(YRtcPullStreamNetEQTest, HardwareDecoderErrorFallsBackWithoutDisconnect) {
  PlayStreamOptions o;
  o.hw_decode = true;
  make(1, o);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  auto hw = fakes_.last("FFVideoDecoderFilter");
  hw->emitRunningError(5);
  ASSERT_TRUE(hw->flush());
  ASSERT_TRUE(sctest::waitUntil([&] { return offers() == 2 && src()->count("start") == 2; }));
  sctest::flushWorkThread();
  EXPECT_EQ(events_.count("Disconnect:1"), 0);
  EXPECT_EQ(events_.count("ConnFailed:1"), 0);
  EXPECT_TRUE(fakes_.last("FFH264DecoderFilter")->attached());
  EXPECT_TRUE(kind_->hardwareFallback());
  // The source's own failure still ends the attempt.
  src()->emitRunningError(7);
  ASSERT_TRUE(src()->flush());
  // A failure of the source is reported as ConnFailed:4, while the plain kind's test sees
  // ConnFailed:1 for a decoder.
  EXPECT_EQ(events_.count("ConnFailed:4"), 1);
}

// Tests of a base fixture are not run again for a derived one, so this case is written out for the
// NetEq kind, whose source is a different element.
TEST_F(YRtcPullStreamNetEQTest, LateOfferAfterStopIsIgnored) {
  service_.queueFault("/signaling/pull", ytesting::Fault::delayed(std::chrono::milliseconds(300)));
  make();
  ASSERT_TRUE(startOnWork());
  onWork([&] { kind_->stop(); });
  ASSERT_TRUE(sctest::waitUntil([&] { return offers() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sctest::flushWorkThread();
  EXPECT_TRUE(src()->setups().empty());
  EXPECT_EQ(service_.requestCount("/signaling/sendanswer"), 0u);
  EXPECT_EQ(service_.requestCount("/signaling/stoppull"), 0u);
  EXPECT_EQ(failed_.count.load(), 0);
}

// A stream opened with pause set still connects and starts its chain, but the source must already
// be on hold by then. If the order were reversed, media could pass through before the pause took
// effect.
TEST_F(YRtcPullStreamTest, PausedStreamHoldsTheSourceBeforeTheChainStarts) {
  PlayStreamOptions o;
  o.pause = true;
  make(1, o);
  ASSERT_TRUE(startOnWork());
  ASSERT_TRUE(waitChainStarted());
  auto calls = src()->calls();
  auto pause = std::find(calls.begin(), calls.end(), "pause:1");
  auto start = std::find(calls.begin(), calls.end(), "start");
  ASSERT_NE(pause, calls.end());
  // waitChainStarted() has already proved that "start" is in the list, so only the presence of the
  // pause needed a check of its own.
  EXPECT_LT(pause - calls.begin(), start - calls.begin());
  onWork([&] { kind_->resume(); });
  EXPECT_EQ(src()->calls().back(), "pause:0");
}

}  // namespace

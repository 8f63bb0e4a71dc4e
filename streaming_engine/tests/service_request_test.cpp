/*
 * Exercises the service request code from two sides. Plain tests call URL builders, reply
 * evaluation and SDP parsing directly with literal input, while fixture tests send real HTTP
 * requests to a local service double and compare the URI or body it recorded. Results arrive
 * through callbacks, so a test waits on a Waiter, or polls the double or the log, before it reads
 * them. The fixture pins the service clock, which makes timestamps and signatures predictable, and
 * after each test it searches the captured log for the token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "http/yms_http.h"
#include "http/yms_sdp.h"
#include "service_client_support.h"
#include "ytesting/net.h"
#include "ytesting/streaming_service_double.h"
#include "yms_core/yms_utils.h"

using namespace yms;
using sctest::LogCapture;
using sctest::Owner;
using sctest::Waiter;
using ytesting::Fault;
using ytesting::Reply;
using ytesting::StreamingServiceDouble;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

// Distinctive text, so that finding it in a log line can only mean the token was logged. The
// expected URIs still contain it, because the service must receive it.
const char* kToken = "TOKSECRET77";
// Has to match the key the decoder uses by default: replies enciphered with it are evaluated below
// without any setRtcInfoKey call.
const std::string kKey = "Qm4!vT8pLx2$kWn9";

IYmsEngineConfig baseConfig() {
  IYmsEngineConfig c;
  c.session_id = "sid1";
  // Larger than a signed 32-bit integer can hold (2147483647), so a uid narrowed on its way into a
  // URL would show up as a different number.
  c.uid = 3000000000ull;
  c.app_version = "1.2";
  // The space is deliberate input for the escaping check: the URLs must carry it as Windows%2010.
  c.os_version = "Windows 10";
  c.room_id = "r9";
  c.role_tag = "host";
  c.app_tag = "t";
  c.device = "pc";
  c.gpu0 = "gpu";
  c.liveroomid = "lr";
  return c;
}

// Leaves the definition and the microphone flags at their defaults; tests that depend on those set
// them on their own copy.
SspContext baseSsp() {
  SspContext s;
  s.app_id = "app";
  s.token = kToken;
  s.protocol = "rtc";
  return s;
}

// A running double, a config that points at it and a node with the same address. Tests may change
// config_ freely, since gtest builds a new fixture object for each test.
class ServiceRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    double_.start();
    streaming_ = std::make_unique<StreamingServiceDouble>(double_);
    // Every service timestamp becomes 777, which is why the expected URIs can spell out ts=777.
    setServiceClockForTesting([] { return int64_t{777}; });
    config_ = baseConfig();
    config_.api_server = double_.baseUrl();
    config_.mcp_server = double_.baseUrl();
    node_.cip = double_.baseUrl().substr(7);
    node_.mode = "m1";
  }
  void TearDown() override {
    // The clock hook is set through a free function and not held by the fixture, so it would
    // outlast this test if it were left in place.
    setServiceClockForTesting(nullptr);
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      // Searching for an empty string succeeds at position 0, so without this guard each line
      // would fail in the tests that never set sign_.
      if (!sign_.empty()) {
        EXPECT_EQ(line.find(sign_), std::string::npos) << line;
      }
    }
    // streaming_ was built on double_, so it goes first, while the double is still running.
    streaming_.reset();
    double_.stop();
  }

  // Starts capturing when the fixture is constructed, before SetUp, so the lines logged during
  // setup are searched too.
  LogCapture log_;
  ytesting::ServiceDouble double_;
  std::unique_ptr<StreamingServiceDouble> streaming_;
  IYmsEngineConfig config_;
  RtcHostContext node_;
  // Set only by a test that computes a request signature; TearDown then requires that signature to
  // be absent from the log as well.
  std::string sign_;
};

// ---- schedule ----------------------------------------------------------------------

TEST(ScheduleUrl, KeysInOrderWithOptionalOnesAndEscapedValues) {
  IYmsEngineConfig c = baseConfig();
  c.api_server = "http://api";
  SspContext s = baseSsp();
  // Definition 2 is sent as "ultra". multiMic appears at the end of the URL only because the flag
  // is set here; the fixture requests below leave it unset and their URIs lack the key.
  s.definition = 2;
  s.multi_mic = true;
  EXPECT_EQ(buildScheduleUrl("st 1", c, "edges", s, 42),
            "http://api/s3/yrtc/v2/edges?sid=sid1&uid=3000000000&appVersion=1.2&osversion=Windows%2010&token=" +
                std::string(kToken) +
                "&appId=app&streamName=st%201&gid=r9&ts=42&ctype=0&ver=202504161618&SDKVersion=2.0.11"
                "&protocol=rtc&ssp=rtc&retryNum=0&mic=false&liveroomId=lr&tag=t&role=host&definition=ultra"
                "&device=pc&gpu0=gpu&multiMic=true");
  // The definition is sent only for the exact role "host": 7 becomes "auto" and 0 "standard",
  // while "Host" gets a role but no definition. An empty role drops both keys, which leaves mic as
  // the last one.
  struct Case {
    std::string role;
    int definition;
    std::string expectTail;
  } cases[] = {{"host", 7, "&role=host&definition=auto"}, {"host", 0, "&role=host&definition=standard"},
               {"Host", 1, "&role=Host"}, {"", 1, "&mic=true"}};
  for (const auto& k : cases) {
    // Starts from a blank config, so the optional keys that would follow the role are left out and
    // the expected tail really is the end of the URL.
    IYmsEngineConfig cc;
    cc.api_server = "http://api";
    cc.role_tag = k.role;
    SspContext ss;
    ss.definition = k.definition;
    ss.mic = true;
    std::string url = buildScheduleUrl("s", cc, "origins", ss, 1);
    EXPECT_EQ(url.substr(url.size() - k.expectTail.size()), k.expectTail) << k.role << k.definition;
  }
}

TEST(ScheduleReply, FillsContextOrFailsWithItsText) {
  StreamingServiceDouble* sd = nullptr;
  (void)sd;
  std::string common =
      "{\"ntpServer\":[\"A\",\"B\"],\"ntpSyn\":60,\"hardCode\":{\"isHardDecode\":true,\"use_hevc\":true},"
      "\"pullTimeout\":12,\"clientIp\":\"Province:A#City:B#Isp:C#Province:X:Y\",\"newIce\":2,"
      "\"encoderInfo\":{\"h\":{\"rate_control\":\"crf\",\"bitrate\":900,\"buffer_size\":1800,\"crf\":22,"
      "\"preset\":\"fast\",\"tune\":\"zl\",\"aq_strength\":0.5},\"u\":{\"rate_control\":\"crf\",\"bitrate\":900,"
      "\"buffer_size\":1800,\"crf\":22,\"preset\":\"fast\",\"tune\":\"zl\",\"aq_strength\":0}},\"netEQ\":true}";
  // Never started: the helper needs a double to be constructed, but here it only composes reply
  // text.
  ytesting::ServiceDouble unused;
  StreamingServiceDouble helper(unused);
  std::string rtc = helper.rtcScheduleReply(
      "yrtc", kKey, "[{\"cip\":\"1.2.3.4\",\"cip_in\":\"10.0.0.1\",\"domain\":\"n.example\",\"mode\":\"m\"}]", true,
      common);
  SspContext s = baseSsp();
  s.encoder_options[0].bitrate = 5;  // an entry the reply lacks stays
  ASSERT_TRUE(evaluateScheduleReply("u", "edges", rtc, &s));
  EXPECT_EQ(s.protocol, "rtc");
  EXPECT_EQ(s.provider, "yrtc");
  ASSERT_EQ(s.yrtc_node_info.size(), 1u);
  EXPECT_EQ(s.yrtc_node_info[0].cip, "1.2.3.4");
  EXPECT_EQ(s.yrtc_node_info[0].domain, "n.example");
  EXPECT_TRUE(s.yrtc_node_info[0].https);
  // The node entry names no buffer limits, and absent numbers read as 0.
  EXPECT_EQ(s.yrtc_node_info[0].minBuffer, 0);
  EXPECT_EQ(s.yrtc_node_info[0].maxBuffer, 0);
  // The array ["A","B"] is flattened into one comma-separated string.
  EXPECT_EQ(s.ntp_server, "A,B");
  EXPECT_EQ(s.ntp_syn, 60);
  EXPECT_TRUE(s.hw_decode);
  EXPECT_FALSE(s.hw_encode);
  EXPECT_TRUE(s.use_hevc);
  EXPECT_EQ(s.pull_timeout, 12);
  EXPECT_EQ(s.net_check_interval, 0);
  // Province "A" and city "B" are joined. The later "Province:X:Y" has one colon too many and must
  // not replace the first value.
  EXPECT_EQ(s.location, "AB");
  EXPECT_EQ(s.isp, "C");
  EXPECT_EQ(s.new_ice, 2);
  EXPECT_TRUE(s.udp_connect);
  EXPECT_TRUE(s.net_eq);
  // Options are keyed by definition number, and "h" is 1. The count has to be asserted before the
  // lookups below, because operator[] on a map would create a missing entry.
  ASSERT_EQ(s.encoder_options.count(1), 1u);
  EXPECT_EQ(s.encoder_options[1].preset, "fast");
  EXPECT_FLOAT_EQ(s.encoder_options[1].aq_strength, 0.5f);
  // The "u" block differs from "h" only in its aq_strength of 0, and that is enough for it not to
  // be stored under 2.
  EXPECT_EQ(s.encoder_options.count(2), 0u);
  EXPECT_EQ(s.encoder_options[0].bitrate, 5);

  // A second reply rebuilds the NTP list.
  std::string again = helper.rtcScheduleReply("zego", kKey, "[]", false, "{\"ntpServer\":[\"C\"]}");
  // Evaluates into the context already filled above, so the checks show what a later reply
  // replaces and what it keeps.
  ASSERT_TRUE(evaluateScheduleReply("u", "edges", again, &s));
  EXPECT_EQ(s.ntp_server, "C");
  EXPECT_EQ(s.yrtc_node_info.size(), 1u);  // zego leaves the node list alone

  // The bodies fail at successively deeper stages: parsing, errNo, protocol, then the provider or
  // the rtmp structure. The last body is accepted although it has no errNo, so a schedule reply
  // may omit it, unlike a signalling reply, where its absence is an error.
  struct Case {
    std::string body;
    bool ok;
    std::string logText;
  } cases[] = {
      {"not json", false, "[http parse resp failed]"},
      {"{\"errNo\":5}", false, "err_no[5]"},
      {"{\"errNo\":0}", false, "unknown protocol: ]"},
      {helper.rtcScheduleReply("yrtc", kKey, "[]", false), false, "yrtc node info empty"},
      {helper.rtcScheduleReply("abc", kKey, "[]", false), false, "unknown provider: abc"},
      {helper.rtcScheduleReply("yrtc", "wrongkey12345678", "[{}]", false), false, "rtc info"},
      {"{\"data\":{\"schedType\":{\"schedMode\":\"rtmp\"},\"schedInfo\":{}}}", false, "sched info is null"},
      {"{\"data\":{\"schedType\":{\"schedMode\":\"rtmp\"},\"schedInfo\":{\"x\":1}}}", false, "rtmp info is null"},
      {"{\"data\":{\"schedType\":{\"schedMode\":\"rtmp\"},\"schedInfo\":{\"rtmpInfo\":{\"pathInfo\":[]}}}}", false,
       "path info array is null"},
      {"{\"data\":{\"schedType\":{\"schedMode\":\"rtmp\"},\"schedInfo\":{\"rtmpInfo\":{\"voz_mode\":true,"
       "\"pathInfo\":[{\"lv\":3,\"rtmpUrl\":\"rtmp://a\",\"flvUrl\":\"\",\"rtmpUrl_fhd\":\"rtmp://f\"}]}}}}",
       true, ""},
  };
  for (const auto& k : cases) {
    // A new capture and a new context for each case, so text or nodes from an earlier body cannot
    // satisfy a later check.
    LogCapture log;
    SspContext t;
    EXPECT_EQ(evaluateScheduleReply("u", "edges", k.body, &t), k.ok) << k.body;
    if (!k.logText.empty()) {
      EXPECT_TRUE(log.contains(k.logText)) << k.body;
    }
    if (k.ok) {
      ASSERT_EQ(t.rtmp_node_info.size(), 1u);
      EXPECT_EQ(t.rtmp_node_info[0].lv, 3);
      // The empty flvUrl is skipped and does not become an empty entry. URLs with the _fhd suffix
      // go to a list of their own.
      EXPECT_EQ(t.rtmp_node_info[0].urls, std::vector<std::string>{"rtmp://a"});
      EXPECT_EQ(t.rtmp_node_info[0].urls_fhd, std::vector<std::string>{"rtmp://f"});
      EXPECT_FALSE(t.rtmp_node_info[0].voz_mode);  // not read for edges
    }
  }
}

TEST(ScheduleReply, LongEncipheredBlockDecodes) {
  // Makes the plain text longer than 3000 characters, so a decoder with a small fixed buffer or
  // one that stops after the first chunk would return something else.
  std::string pad(3000, 'x');
  std::string plain = "{\"sspCoName\":\"zego\",\"pad\":\"" + pad + "\"}";
  std::string text = StreamingServiceDouble::encipher(plain, kKey);
  EXPECT_EQ(decodeRtcInfo(text), plain);
  // Text that cannot be decoded gives an empty string, which callers have to treat as failure.
  EXPECT_EQ(decodeRtcInfo("!!!"), "");
  setRtcInfoKey("AnotherKey123456");
  EXPECT_EQ(decodeRtcInfo(StreamingServiceDouble::encipher("{}", "AnotherKey123456")), "{}");
  // The key is shared by the whole process, so the override is undone here before other tests
  // decode replies made with kKey.
  setRtcInfoKey("");
  EXPECT_EQ(rtcInfoKey(), kKey);
}

TEST_F(ServiceRequestTest, ScheduleRequestFillsCallerContextOnItsThread) {
  Owner owner;
  SspContext ssp = baseSsp();
  Waiter w;
  bool ok = false;
  // The result is stored before hit(), and waitFor takes the same mutex as hit(), so the test
  // thread reads ok and ssp only after the callback has written ok. The request writes into the
  // caller's ssp, which therefore has to outlive it.
  requestEdges("s1", config_, ssp, [&](bool o, int32_t, const std::string&) { ok = o, w.hit(); }, &owner);
  ASSERT_TRUE(w.waitFor(1));
  EXPECT_TRUE(ok);
  ASSERT_EQ(ssp.yrtc_node_info.size(), 1u);
  EXPECT_EQ(ssp.yrtc_node_info[0].mode, "m1");
  auto req = double_.lastRequest("/s3/yrtc/v2/edges");
  EXPECT_EQ(req.uri, "/s3/yrtc/v2/edges?sid=sid1&uid=3000000000&appVersion=1.2&osversion=Windows%2010&token=" +
                         std::string(kToken) +
                         "&appId=app&streamName=s1&gid=r9&ts=777&ctype=0&ver=202504161618&SDKVersion=2.0.11"
                         "&protocol=rtc&ssp=rtc&retryNum=0&mic=false&liveroomId=lr&tag=t&role=host"
                         "&definition=high&device=pc&gpu0=gpu");

  // Transport failure: the client's error number reaches the caller.
  double_.queueFault("/s3/yrtc/v2/origins", Fault::close());
  int32_t err = 0;
  // The waiter counts upwards and is never reset, so this second request is awaited with
  // waitFor(2).
  requestOrigins("s1", config_, ssp, [&](bool o, int32_t e, const std::string&) { ok = o, err = e, w.hit(); },
                 &owner);
  ASSERT_TRUE(w.waitFor(2));
  EXPECT_FALSE(ok);
  EXPECT_NE(err, 0);
}

TEST_F(ServiceRequestTest, FailedRequestsLogWhereTheyWentAndWhy) {
  Owner owner;
  SspContext ssp = baseSsp();
  Waiter w;
  // Number of callbacks expected so far; it is raised before each wait because the waiter's count
  // is cumulative.
  int hits = 0;
  bool ok = true;
  // Nothing listens on the port: the schedule lookup and the signalling are refused.
  const std::string closed = "127.0.0.1:" + std::to_string(ytesting::freeTcpPort());
  config_.api_server = "http://" + closed;
  requestEdges("s1", config_, ssp, [&](bool o, int32_t, const std::string&) { ok = o, w.hit(); }, &owner);
  ASSERT_TRUE(w.waitFor(++hits));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log_.contains("[request edges failed] host[" + closed +
                            "] path[/s3/yrtc/v2/edges] cause[connection refused]"));
  // A copy, so that only this request goes to the closed port and node_ keeps the double's
  // address.
  RtcHostContext node = node_;
  node.cip = closed;
  pullSendAnswer("s", node, config_, ssp, "sdp", [&](bool o, int, const std::string&) { ok = o, w.hit(); }, &owner);
  ASSERT_TRUE(w.waitFor(++hits));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log_.contains("[request signalling failed] host[" + closed +
                            "] path[/signaling/sendanswer] cause[connection refused]"));

  // A page instead of JSON: the status and the first bytes of the page, its
  // secrets masked (the fixture finds no token in any line).
  config_.api_server = double_.baseUrl();
  double_.queueFault("/s3/yrtc/v2/origins",
                     Fault::withStatus(502, std::string("<html>\nbad gateway?token=") + kToken + std::string(80, 'x')));
  requestOrigins("s1", config_, ssp, [&](bool o, int32_t, const std::string&) { ok = o, w.hit(); }, &owner);
  ASSERT_TRUE(w.waitFor(++hits));
  EXPECT_FALSE(ok);
  const std::string host = double_.baseUrl().substr(7);
  // The line break in the page is logged as a dot, so one failure stays on one log line. The
  // expected text stops before "token=", because what follows is masked.
  EXPECT_TRUE(log_.contains("[request origins failed] host[" + host +
                            "] path[/s3/yrtc/v2/origins] cause[HTTP status 502, reply is not JSON: \"<html>.bad gateway?"));
  // The service's own JSON answer is judged and logged by the caller, not here.
  EXPECT_EQ(describeFailedRequest([] {
              yms_core::YHttpReply r;
              r._errno = 0;
              r._status = 200;
              r._resp = "{\"errNo\":7}";
              return r;
            }()),
            "");
}

TEST_F(ServiceRequestTest, ReplyOfAGoneOwnerIsNeverHandled) {
  std::atomic<int> calls{0};
  // Holds the reply back for 300 ms, so the owner below is destroyed while its request is still
  // open.
  double_.queueFault("/s3/yrtc/v2/edges", Fault::delayed(std::chrono::milliseconds(300)));
  {
    auto owner = std::make_unique<Owner>();
    auto ssp = std::make_unique<SspContext>(baseSsp());
    requestEdges("s1", config_, *ssp, [&](bool, int32_t, const std::string&) { ++calls; }, owner.get());
    // The owner goes before the context: its destructor detaches it from the hub, and from then on
    // no reply may be handled for it, so nothing writes into the freed ssp.
    owner.reset();
    ssp.reset();
  }
  ASSERT_TRUE(double_.waitForRequests("/s3/yrtc/v2/edges", 1, std::chrono::seconds(5)));
  // Longer than the 300 ms delay, so the reply has had time to arrive and a wrongly kept callback
  // would have run.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(calls.load(), 0);
}

// ---- SDP --------------------------------------------------------------------------------

const char* kOffer =
    "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:a:b\r\na=ice-ufrag:U1\r\na=ice-pwd:PWDSECRET\r\n"
    "a=rtpmap:111 opus/48000/2\r\na=ssrc:1001 cname:x\r\na=ssrc:1001 msid:a b\r\na=ssrc:1002 cname:y\r\n"
    "a=rtpmap:96 rtx/90000\r\na=rtpmap:102 H264/90000\r\na=rtpmap:103 rtx/90000\r\n"
    "a=ssrc-group:FID 4000000000 2002\r\na=extmap:5 x\r\na=candidate:1 1 udp 2\r\n"
    "a=candidate:1 1 udp 2 127.0.0.1 40000 typ host\r\n";

// The offer holds decoys. The ice-ufrag with an extra colon and the short candidate line are
// skipped, and rtx payload 96 loses to 103, which follows the H264 line. Repeated ssrc 1001 lines
// count once, so 1002 becomes the call ssrc.
TEST(SdpInfoTest, ParsesOfferWithEitherLineEnd) {
  LogCapture log;
  SdpInfo crlf;
  ASSERT_TRUE(crlf.parseOfferSdp(kOffer));
  std::string lf = kOffer;
  // Turns each CRLF into LF: p is the position of the carriage return, and erasing one character
  // there leaves the line feed.
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  SdpInfo lfOnly;
  ASSERT_TRUE(lfOnly.parseOfferSdp(lf));
  for (const SdpInfo* s : {&crlf, &lfOnly}) {
    EXPECT_EQ(s->ice_ufrag, "U1");
    EXPECT_EQ(s->ice_pwd, "PWDSECRET");
    EXPECT_EQ(s->audio_pt, 111);
    EXPECT_EQ(s->audio_codec, "opus");
    EXPECT_EQ(s->audio_sample_rate, 48000);
    EXPECT_EQ(s->audio_channel, 2);
    EXPECT_EQ(s->audio_ssrc, 1001u);
    EXPECT_EQ(s->audio_ssrc_call, 1002u);
    EXPECT_EQ(s->video_pt, 102);
    EXPECT_EQ(s->video_rtx_pt, 103);
    // Above the signed 32-bit range, so the value must be parsed as unsigned.
    EXPECT_EQ(s->video_ssrc, 4000000000u);
    EXPECT_EQ(s->video_rtx_ssrc, 2002u);
    EXPECT_TRUE(s->extmap5_seen);
    EXPECT_EQ(s->host, "127.0.0.1");
    EXPECT_EQ(s->port, 40000);
  }
  crlf.printSdpInfo();
  EXPECT_FALSE(log.contains("PWDSECRET"));
  // The password is logged only as its length, nine characters here.
  EXPECT_TRUE(log.contains("ice_pwd:9"));

  SdpInfo empty;
  EXPECT_FALSE(empty.parseOfferSdp(""));
  // An offer that fails to parse leaves the defaults in place: 48000 Hz and one channel.
  EXPECT_EQ(empty.audio_sample_rate, 48000);
  EXPECT_EQ(empty.audio_channel, 1);
}

TEST(SdpInfoTest, FillsAnswers) {
  SdpInfo s;
  s.parseOfferSdp(kOffer);
  // The parsed credentials belong to the other side. An answer must carry the local ones, so they
  // are overwritten before it is filled.
  s.ice_ufrag = "LU";
  s.ice_pwd = "LP";
  std::string pull = s.fillAnswerSdp(false);
  // Semicolons are already written as %3B, because the answer is later placed in a form body
  // without further escaping.
  EXPECT_EQ(pull.find(';'), std::string::npos);
  EXPECT_NE(pull.find("a=fmtp:111 minptime=10%3Buseinbandfec=1\r\n"), std::string::npos);
  EXPECT_NE(pull.find("a=ice-ufrag:LU\r\na=ice-pwd:LP\r\n"), std::string::npos);
  EXPECT_NE(pull.find("m=video 9 RTP/AVPF 102 103\r\n"), std::string::npos);
  EXPECT_NE(pull.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
  EXPECT_EQ(pull.find("a=ssrc"), std::string::npos);
  // The pull answer names our host candidate once the address is known;
  // without one the placeholders stay for the caller to notice.
  EXPECT_EQ(pull.substr(pull.size() - 70), "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host generation 0\r\n");
  SdpInfo unknown = s;
  unknown.host.clear();
  unknown.port = 0;
  EXPECT_NE(unknown.fillAnswerSdp(false).find(" {$local_ip} {$local_port} typ host"), std::string::npos);
  EXPECT_EQ(pull.substr(0, 61), "v=0\r\no=- 7337089602551734827 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");

  // With no call ssrc, the push answer keeps its placeholder and does not write 0.
  s.audio_ssrc_call = 0;
  std::string push = s.fillAnswerSdp(true);
  EXPECT_NE(push.find("a=ssrc:1001 cname:123456\r\n"), std::string::npos);
  EXPECT_NE(push.find("a=ssrc:{$audio_ssrc_call} cname:123457\r\n"), std::string::npos);
  EXPECT_NE(push.find("a=ssrc-group:FID 4000000000 2002\r\n"), std::string::npos);

  // 0 maps to "s" and 2 to "u", while 7 has no layer and is dropped. The output lists u before s
  // although the input had them the other way round.
  std::string sim = s.fillAnswerSdpSimulcast({0, 2, 7});
  const std::string tail = "a=rid:u send\r\na=rid:s send\r\na=simulcast:send u%3Bs\r\n";
  EXPECT_EQ(sim.substr(sim.size() - tail.size()), tail);
  std::string none = s.fillAnswerSdpSimulcast({});
  // An empty list still produces the simulcast line, with nothing after "send ".
  EXPECT_EQ(none.substr(none.size() - 19), "a=simulcast:send \r\n");
}

// ---- signalling ------------------------------------------------------------------------

TEST(NodeAddress, HttpsUsesDomainAndResolveEntry) {
  RtcHostContext n;
  n.cip = "1.2.3.4";
  n.domain = "n.example";
  EXPECT_EQ(rtcNodeBase(n), std::make_pair(std::string("http://1.2.3.4"), std::string()));
  n.https = true;
  // The second value has libcurl's host:port:address resolve form. It connects to cip while the
  // URL, and so the certificate check, keeps the domain name.
  EXPECT_EQ(rtcNodeBase(n), std::make_pair(std::string("https://n.example"), std::string("n.example:443:1.2.3.4")));
}

TEST_F(ServiceRequestTest, OfferAnswerAndStopRequests) {
  Owner owner;
  SspContext ssp = baseSsp();
  Waiter w;
  std::string sdp;
  // Definition 100 adds no videoSimulcastType to the URI; the next pull passes 2 and gets "u".
  pullOfferSdpAsync("s 1", node_, config_, ssp, true, true, 100, "",
                    [&](bool ok, int code, const std::string& msg, const std::string& d, const std::string& t) {
                      EXPECT_TRUE(ok);
                      EXPECT_EQ(code, 0);
                      EXPECT_EQ(msg, "success");
                      EXPECT_EQ(t, "offer");
                      sdp = d;
                      w.hit();
                    },
                    &owner);
  ASSERT_TRUE(w.waitFor(1));
  EXPECT_NE(sdp.find("a=ice-pwd:"), std::string::npos);
  EXPECT_EQ(double_.lastRequest("/signaling/pull").uri,
            "/signaling/pull?uid=3000000000&streamName=s%201&appId=app&token=" + std::string(kToken) +
                "&audio=1&video=1&disableDtls=1&simulcast=1&mode=m1&ts=777&sid=sid1&audio_simulcast=1");
  pullOfferSdpAsync("s", node_, config_, ssp, false, true, 2, "a1",
                    [&](bool, int, const std::string&, const std::string&, const std::string&) { w.hit(); }, &owner);
  pushOfferSdpAsync("s", node_, config_, ssp, true, false, true,
                    [&](bool, int, const std::string&, const std::string&, const std::string&) { w.hit(); }, &owner);
  // The pull and the push are open at the same time. Their order does not matter, because the
  // double is asked for the last request of each path.
  ASSERT_TRUE(w.waitFor(3));
  std::string pq = double_.lastRequest("/signaling/pull").rawQuery;
  EXPECT_EQ(pq.substr(pq.find("&sid=")), "&sid=sid1&videoSimulcastType=u&audio_simulcast=1&audioSimulcastType=a1");
  std::string hq = double_.lastRequest("/signaling/push").rawQuery;
  EXPECT_EQ(hq.substr(hq.find("&audio=")), "&audio=1&video=0&disableDtls=1&simulcast=1&mode=m1&ts=777&sid=sid1"
                                           "&video_simulcast=1");

  // Contains %3B and a plus sign to show that the SDP is sent as it stands: the body below has
  // both unchanged, and only the line breaks are escaped for JSON.
  std::string answer = "v=0\r\na=ice-pwd:LOCALPWD\r\na=fmtp:1 a=1%3Bb+2\r\n";
  pushSendAnswer("s", node_, config_, ssp, answer, [&](bool ok, int, const std::string&) {
                   EXPECT_TRUE(ok);
                   w.hit();
                 },
                 &owner);
  ASSERT_TRUE(w.waitFor(4));
  EXPECT_EQ(double_.lastRequest("/signaling/sendanswer").body,
            "uid=3000000000&streamName=s&type=push&sdp={\"sdp\":\"v=0\\r\\na=ice-pwd:LOCALPWD\\r\\na=fmtp:1 "
            "a=1%3Bb+2\\r\\n\",\"type\":\"answer\"}&appId=app&token=" +
                std::string(kToken) + "&mode=m1&sid=sid1&ts=777");
  EXPECT_FALSE(log_.contains("LOCALPWD"));
  EXPECT_FALSE(log_.contains("ServerIcePassword"));

  // Without a callback there is nothing to wait on, so the test watches the double for the
  // request.
  pullStopStreamAsync("s", node_, config_, ssp, nullptr, &owner);
  ASSERT_TRUE(double_.waitForRequests("/signaling/stoppull", 1, std::chrono::seconds(5)));
  EXPECT_EQ(double_.lastRequest("/signaling/stoppull").uri,
            "/signaling/stoppull?uid=3000000000&streamName=s&appId=app&token=" + std::string(kToken) +
                "&mode=m1&ts=777&sid=sid1");
  // Five requests were made: two pulls, a push, an answer and a stop. The double can record the
  // last one before the client logs its end, hence the polling.
  ASSERT_TRUE(sctest::waitUntil([&] { return log_.count("[request finished]") >= 5; }));
}

TEST_F(ServiceRequestTest, SignallingOutcomes) {
  Owner owner;
  SspContext ssp = baseSsp();
  // A reply is judged by errNo, not by HTTP status: a 500 with errNo 0 succeeds, while a 200
  // without errNo gives -1. The message "*" accepts any text that is not empty.
  struct Case {
    Fault fault;
    bool ok;
    int code;
    std::string message;
  } cases[] = {
      {Fault::withStatus(200, "{}"), false, -1, "errNo = -1"},
      {Fault::withStatus(200, "{\"errNo\":1001}"), false, 1001, "errNo = 1001"},
      {Fault::withStatus(500, "{\"errNo\":0}"), true, 0, "success"},
      {Fault::garbage(), false, -1, ""},
      {Fault::close(), false, -1, "*"},
  };
  for (const auto& k : cases) {
    double_.queueFault("/signaling/sendanswer", k.fault);
    Waiter w;
    // Starts as the opposite of the expected result, and code at 99, so a callback that failed to
    // set them could not pass by accident.
    bool ok = !k.ok;
    int code = 99;
    std::string msg;
    pullSendAnswer("s", node_, config_, ssp, "sdp",
                   [&](bool o, int c, const std::string& m) { ok = o, code = c, msg = m, w.hit(); }, &owner);
    ASSERT_TRUE(w.waitFor(1));
    EXPECT_EQ(ok, k.ok) << k.message;
    EXPECT_EQ(code, k.code) << k.message;
    if (k.message == "*") {
      EXPECT_FALSE(msg.empty());
    } else {
      EXPECT_EQ(msg, k.message);
    }
  }
}

TEST_F(ServiceRequestTest, HttpsNodeCertificateIsVerified) {
  // The double's certificate is signed by its own test authority: until the
  // "ca_file" setting names it, the exchange fails without reaching the
  // service; with it, the exchange goes through.
  Owner owner;
  RtcHostContext node = node_;
  node.https = true;
  node.domain = double_.httpsBaseUrl().substr(8);
  auto stop = [&](bool* ok, int* code) {
    Waiter w;
    pullStopStreamAsync("s", node, config_, baseSsp(), [&](bool o, int c, const std::string&) {
      *ok = o;
      *code = c;
      w.hit();
    }, &owner);
    return w.waitFor(1);
  };
  bool ok = true;
  int code = 0;
  ASSERT_TRUE(stop(&ok, &code));
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, -1);
  // The TLS handshake fails before any HTTP request is sent, so the double must have counted none.
  EXPECT_EQ(double_.requestCount("/signaling/stoppull"), 0u);

  ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "ca_file", double_.caPath()));
  ASSERT_TRUE(stop(&ok, &code));
  // The setting is global to the process, so it is cleared before the results are checked.
  yms_core::YmsCoreSetIniConfig("config", "ca_file", "");
  EXPECT_TRUE(ok) << code;
  EXPECT_EQ(double_.requestCount("/signaling/stoppull"), 1u);
}

// ---- switch ---------------------------------------------------------------------------------

TEST_F(ServiceRequestTest, SwitchPostsLayerLetter) {
  Owner owner;
  // Definitions 0, 1 and 2 have letters of their own; anything else, above or below that range,
  // falls back to "h".
  struct Case {
    int definition;
    std::string letter;
  } cases[] = {{0, "s"}, {1, "h"}, {2, "u"}, {100, "h"}, {-3, "h"}};
  size_t n = 0;
  for (const auto& k : cases) {
    ASSERT_TRUE(pullStreamSwitchDefinition("s", k.definition, node_, config_, "sidX", &owner));
    // The double keeps every request, so the wait is for the running total. Without it, back()
    // could still be the previous case's body.
    ASSERT_TRUE(double_.waitForRequests("/signaling/switch", ++n, std::chrono::seconds(5)));
    EXPECT_EQ(double_.requests("/signaling/switch").back().body,
              "uid=3000000000&streamName=s&mode=m1&sid=sidX&switchType=" + k.letter);
  }
  // The requests reach the double before their results are logged, so the five success lines are
  // polled for.
  ASSERT_TRUE(sctest::waitUntil([&] { return log_.count("ret[1]") >= n; }));
  double_.queueFault("/signaling/switch", Fault::withStatus(200, "{}"));
  pullStreamSwitchDefinition("s", 1, node_, config_, "sidX", &owner);
  EXPECT_TRUE(sctest::waitUntil([&] { return log_.contains("ret[0]"); }));
}

// ---- live control ---------------------------------------------------------------------------

TEST_F(ServiceRequestTest, LiveControlRequestsAreSignedAndJudged) {
  Owner owner;
  SspContext ssp = baseSsp();
  ssp.provider = "yrtc";
  // Short values keep the signed text readable: app id "a", room "r", uid 1 and time 2 join to
  // "ar12", whose MD5 is the signature. Storing it in sign_ also makes TearDown search the log for
  // it.
  config_.uid = 1;
  config_.room_id = "r";
  ssp.app_id = "a";
  setServiceClockForTesting([] { return int64_t{2}; });
  sign_ = md5Hex("ar12");
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  Waiter w;
  std::vector<bool> results;
  auto cb = [&](bool ok) { results.push_back(ok), w.hit(); };
  liveStartAsync("s&1", config_, ssp, cb, &owner);
  ASSERT_TRUE(w.waitFor(1));
  std::string common = "&Uid=1&AppId=a&token=" + std::string(kToken) + "&Tag=t&Role=host&TimeStamp=2&Sign=" + sign_ +
                       "&SspName=rtc&SchedMode=yrtc";
  std::string uri = double_.lastRequest("/mcp/livestart").uri;
  // PushTime does not come from the pinned clock, so the URI is cut around it: the parts before
  // and after are compared exactly and the value only against a lower bound. The 10 is the length
  // of "&PushTime=".
  size_t push = uri.find("&PushTime=");
  size_t name = uri.find("&StreamName=");
  ASSERT_NE(push, std::string::npos);
  EXPECT_EQ(uri.substr(0, push), "/mcp/livestart?StartTime=0&EndTime=0");
  EXPECT_GT(std::stoll(uri.substr(push + 10, name - push - 10)), 1600000000);
  EXPECT_EQ(uri.substr(name), "&StreamName=s%261" + common + "&liveroomId=lr");
  liveStopAsync("s", config_, ssp, cb, &owner);
  micStartAsync("m", "s", config_, ssp, cb, &owner);
  micStopAsync("m", "s", config_, ssp, cb, &owner);
  ASSERT_TRUE(w.waitFor(4));
  // The live requests end with liveroomId; the two mic requests below do not carry it.
  EXPECT_EQ(double_.lastRequest("/mcp/livestop").uri, "/mcp/livestop?StreamName=s" + common + "&liveroomId=lr");
  EXPECT_EQ(double_.lastRequest("/mcp/micstart").uri, "/mcp/micstart?MainStreamName=m&SubsStreamName=s" + common);
  EXPECT_EQ(double_.lastRequest("/mcp/micstop").uri, "/mcp/micstop?MainStreamName=m&SubsStreamName=s" + common);
  EXPECT_EQ(results, std::vector<bool>(4, true));

  // Every one of the four is judged on transport, JSON and "errNo".
  struct Case {
    Fault fault;
    bool ok;
  } cases[] = {{Fault::withStatus(500, "{\"errNo\":0}"), true}, {Fault::withStatus(200, "{}"), false},
               {Fault::withStatus(200, "{\"errNo\":1}"), false}, {Fault::garbage(), false},
               {Fault::close(), false}};
  // Four callbacks have already been counted on w, so the first case waits for the fifth.
  int expected = 4;
  for (const char* path : {"/mcp/livestart", "/mcp/livestop", "/mcp/micstart", "/mcp/micstop"}) {
    for (const auto& k : cases) {
      double_.queueFault(path, k.fault);
      // Cleared while no request is open, as the previous wait has returned, so exactly one result
      // must follow.
      results.clear();
      std::string p = path;
      if (p == "/mcp/livestart") liveStartAsync("s", config_, ssp, cb, &owner);
      if (p == "/mcp/livestop") liveStopAsync("s", config_, ssp, cb, &owner);
      if (p == "/mcp/micstart") micStartAsync("m", "s", config_, ssp, cb, &owner);
      if (p == "/mcp/micstop") micStopAsync("m", "s", config_, ssp, cb, &owner);
      ASSERT_TRUE(w.waitFor(++expected));
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0], k.ok) << path;
    }
  }
  EXPECT_TRUE(log_.contains("[livestart http return resp failed] url["));
  EXPECT_TRUE(log_.contains("[livestart http parse resp failed] url["));
  EXPECT_TRUE(log_.contains("[request micStart] finished"));
}

}  // namespace

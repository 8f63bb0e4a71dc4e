/*
 * Runs HttpUtils against a local HTTP double and checks the exact request URLs and bodies, the
 * parsed replies and what reaches the log. The fixture points the process-wide yrtc settings at
 * the double, and the tests then change single settings, replies or faults and look at the last
 * request received. Because those settings are global, SetUp assigns them afresh for each test.
 * TearDown searches the captured log for the token and passwords, so each test also checks that
 * they stay out of it.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform_os/appdata.h"
#include "platform_os/inifile.h"

#include <chrono>
#include <regex>

#include "common/HttpUtils.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "../../../../utils/tests/log_capture.h"
#include "ytesting/net.h"
#include "ytesting/process.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"

namespace {

const char* kToken = "tok-SECRET-7781";

// The timestamp differs from call to call, so it is replaced by a fixed word before whole URLs are
// compared.
std::string stripTs(const std::string& uri) { return std::regex_replace(uri, std::regex("&ts=[0-9]+"), "&ts=TS"); }

class Signalling : public ::testing::Test {
protected:
    void SetUp() override {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service_ = std::make_unique<ytesting::ServiceDouble>(o);
        // The signalling double is built on the service and must be in place before the service
        // starts taking requests.
        rtcDouble_ = std::make_unique<ytesting::RtcSignallingDouble>(*service_);
        service_->start();
        yrtc::appId = "app1";
        yrtc::token = kToken;
        yrtc::uid = "u1";
        yrtc::gid = "g1";
        yrtc::sid = "g1_u1_123";
        yrtc::role = 1;
        yrtc::apiServer = service_->baseUrl();
        yrtc::configVersion = "2020110301";
        // With an empty tag the URL carries no tag parameter; the push case below sets one and
        // expects "&tag=t".
        yrtc::configTag.clear();
        yrtc::configMinBufferMs = 0;
        yrtc::configMaxBufferMs = 0;
        yrtc::kamoBaseUrl = service_->baseUrl();
        yrtc::kamoUrlRewriter = nullptr;
        yrtc::audioBufferMinMs = 200;
        yrtc::audioBufferMaxMs = 1200;
        // The buffer window is taken from the first playing reply and then held. Without this
        // reset, a test would inherit the window from an earlier one.
        HttpUtils::resetBufferWindowForTesting();
        yrtc::setHttpTimeouts(yrtc::HttpTimeouts());
        host_ = "127.0.0.1:" + std::to_string(service_->port());
    }
    void TearDown() override {
        // Nothing secret ever reaches the log.
        for (const std::string& line : log_.lines()) {
            EXPECT_EQ(line.find(kToken), std::string::npos) << line;
            EXPECT_EQ(line.find(rtcDouble_->mediaServer().pwd), std::string::npos) << line;
            EXPECT_EQ(line.find("ClientPwd0123456789abcde"), std::string::npos) << line;
        }
        service_->stop();
        // The time-outs are global and some tests shorten them, so the defaults are put back here.
        yrtc::setHttpTimeouts(yrtc::HttpTimeouts());
    }

    // Leaves out the location and mode results for tests that need only the host. Push goes to the
    // origins path and pull to the edges path, with "g1_u2" as the stream in both cases.
    std::string discover(bool push, int roomMode = 0, bool retweet = false, const std::string& force = "") {
        std::string country, city, isp, mode, ssp;
        return HttpUtils::getRtcHost("g1_u2", push, roomMode, country, city, isp, retweet, mode, force, ssp);
    }

    // Captures from the verbose level up, so the search for secrets covers detailed lines too.
    // Members are destroyed in reverse order, so the log outlives the service, and rtcDouble_ goes
    // before the service it refers to.
    LogCapture log_{rtc::LS_VERBOSE};
    std::unique_ptr<ytesting::ServiceDouble> service_;
    std::unique_ptr<ytesting::RtcSignallingDouble> rtcDouble_;
    std::string host_;
};

TEST_F(Signalling, DiscoveryUrlsAndReply) {
    std::string country, city, isp, mode, ssp;
    std::string cip = HttpUtils::getRtcHost("g1_u2", false, 0, country, city, isp, true, mode, "", ssp);
    EXPECT_EQ(cip, host_);
    EXPECT_EQ(country, "CN");
    EXPECT_EQ(city, "Beijing");
    EXPECT_EQ(isp, "Unicom");
    EXPECT_EQ(mode, "live");
    EXPECT_EQ(ssp, "yrtc");
    EXPECT_EQ(stripTs(service_->lastRequest("/s3/yrtc/edges").uri),
              "/s3/yrtc/edges?sid=g1_u1_123&uid=u1&token=tok-SECRET-7781&appId=app1&streamName=g1_u2&mode=live"
              "&gid=g1&ssp=yrtc&ts=TS&retweet=1&ctype=0&stype=pull&role=audience");

    // Role 1 gave "audience" above and role 0 gives "host". Likewise room mode 0 gives "live" and
    // 1 gives "meeting".
    yrtc::role = 0;
    yrtc::configTag = "t";
    EXPECT_EQ(discover(true, 1, false, "x"), host_);
    EXPECT_EQ(stripTs(service_->lastRequest("/s3/yrtc/origins").uri),
              "/s3/yrtc/origins?sid=g1_u1_123&uid=u1&token=tok-SECRET-7781&appId=app1&streamName=g1_u2"
              "&mode=meeting&gid=g1&ssp=yrtc&ts=TS&ctype=0&isforward=1&ver=2020110301&stype=push&forceMode=x&tag=t"
              "&role=host");
    // ts is wall-clock milliseconds.
    std::string ts = service_->lastRequest("/s3/yrtc/origins").queryValue("ts");
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // One minute of slack allows for a slow run but still fails if seconds were sent instead of
    // milliseconds.
    EXPECT_LT(std::llabs(std::stoll(ts) - now), 60000);

    // A role that is neither 0 nor 1 adds no role parameter, so the URL has to end with the stream
    // type.
    yrtc::role = 7;
    yrtc::configTag.clear();
    discover(false);
    std::string uri = service_->lastRequest("/s3/yrtc/edges").uri;
    // "&stype=pull" has 11 characters. The size check comes first because size() - 11 is unsigned
    // and would wrap on a shorter string.
    EXPECT_TRUE(uri.size() > 11 && uri.compare(uri.size() - 11, 11, "&stype=pull") == 0) << uri;

    std::vector<std::string> hosts;
    // A marker value: on success the list call leaves the error code alone, so 12345 must survive.
    int err = 12345;
    yrtc::role = 1;
    // The sid passed in is added as a second sid parameter after ts; the global session id stays
    // at the front.
    HttpUtils::getRtcHostList("g1_u2", false, 0, "other_sid", hosts, err, country, city, isp, mode);
    EXPECT_EQ(hosts, std::vector<std::string>{host_});
    EXPECT_EQ(err, 12345);
    EXPECT_EQ(stripTs(service_->lastRequest("/s3/yrtc/edges").uri),
              "/s3/yrtc/edges?sid=g1_u1_123&uid=u1&token=tok-SECRET-7781&appId=app1&streamName=g1_u2&mode=live"
              "&gid=g1&ssp=yrtc&ts=TS&sid=other_sid&ctype=0&stype=pull&role=audience");
    // The request carries the token, but its logged URL has the value blanked.
    EXPECT_GT(log_.count("&token=&appId=app1"), 0);
}

// The service address is a setting whose default is the built-in address.
TEST_F(Signalling, ServiceAddressIsASetting) {
    const std::string ini = platform_os::localAppDataDir() + "/YALOLiveStream/config.ini";
    // An empty setting counts as unset and yields the default. The new value is seen by the very
    // next serviceUrl() call, with no restart or reload step.
    ASSERT_TRUE(platform_os::iniWriteString(ini, "sdk", "rtcServiceUrl", ""));
    EXPECT_EQ(yrtc::serviceUrl(), yrtc::kDefaultServiceUrl);
    ASSERT_TRUE(platform_os::iniWriteString(ini, "sdk", "rtcServiceUrl", service_->baseUrl()));
    EXPECT_EQ(yrtc::serviceUrl(), service_->baseUrl());
    // Both addresses from SetUp are cleared so that discovery can reach the double only through
    // the setting.
    yrtc::apiServer.clear();
    yrtc::kamoBaseUrl.clear();
    EXPECT_EQ(discover(false), host_) << "discovery goes to the configured address";
    EXPECT_EQ(service_->requestCount("/s3/yrtc/edges"), 1u);
    // The file outlives the test, so the double's address is taken out again.
    ASSERT_TRUE(platform_os::iniWriteString(ini, "sdk", "rtcServiceUrl", ""));
}

TEST_F(Signalling, AudioBufferWindow) {
    // The reply ends up as a window of 100 to 900 ms: the first argument becomes the maximum and
    // the second the minimum.
    rtcDouble_->setDiscoveryBuffers(900, 100);
    discover(true);  // a publishing reply never sets it
    EXPECT_EQ(yrtc::audioBufferMinMs.load(), 200);
    discover(false);
    EXPECT_EQ(yrtc::audioBufferMinMs.load(), 100);
    EXPECT_EQ(yrtc::audioBufferMaxMs.load(), 900);
    // The window was already taken from the previous playing reply, so these new values have no
    // effect until the reset in the loop below.
    rtcDouble_->setDiscoveryBuffers(1000, 500);
    discover(false);  // only the first playing reply
    EXPECT_EQ(yrtc::audioBufferMinMs.load(), 100);

    // A configured window wins only if it is usable. 300 to 900 is taken, while a minimum of 0, or
    // a minimum equal to the maximum, falls back to the reply's 500 to 1000.
    struct Case {
        int cfgMin, cfgMax, expectMin, expectMax;
    } cases[] = {{300, 900, 300, 900}, {0, 900, 500, 1000}, {900, 900, 500, 1000}};
    for (const Case& c : cases) {
        // Without the reset the window from the previous row would still hold, and the discovery
        // call would change nothing.
        HttpUtils::resetBufferWindowForTesting();
        yrtc::configMinBufferMs = c.cfgMin;
        yrtc::configMaxBufferMs = c.cfgMax;
        discover(false);
        EXPECT_EQ(yrtc::audioBufferMinMs.load(), c.expectMin) << c.cfgMin;
        EXPECT_EQ(yrtc::audioBufferMaxMs.load(), c.expectMax) << c.cfgMin;
    }
}

// Fields are split at "##" and hold one key and one value. Province fills the city, and an empty
// City does not wipe it out. A repeated key takes the later value, so Isp ends as "2", and pieces
// such as "a:b:c" or ":lead" are skipped.
TEST_F(Signalling, LocationParsing) {
    struct Case {
        std::string text, country, city, isp;
    } cases[] = {
        {"Country:CN##Province:P##City:##Isp:I", "CN", "P", "I"},
        {"Isp:X", "", "", "X"},
        {":lead##trail:##City:c", "", "c", ""},
        {"a:b:c##Isp:1##Isp:2", "", "", "2"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // The "?" marks show that results with no matching field are set to empty and do not keep
        // the caller's old text, even for empty input.
        std::string country = "?", city = "?", isp = "?";
        HttpUtils::parseLocation(c.text, country, city, isp);
        EXPECT_EQ(country, c.country) << c.text;
        EXPECT_EQ(city, c.city) << c.text;
        EXPECT_EQ(isp, c.isp) << c.text;
    }
}

TEST_F(Signalling, OfferAnswerStopUpdateAndKamo) {
    // On success the code is not written, so 99 must still be there after the call.
    int err = 99;
    std::string offer = HttpUtils::getOfferSdp(host_, "g1_u2", false, 1, err, true, "s1", "");
    EXPECT_EQ(err, 99);
    EXPECT_EQ(offer, rtcDouble_->offerSdp(false));
    EXPECT_EQ(stripTs(service_->lastRequest("/signaling/pull").uri),
              "/signaling/pull?uid=u1&streamName=g1_u2&appId=app1&audio=1&video=1&disableDtls=1&mode=meeting"
              "&forward=1&ts=TS&sid=s1");
    // A non-empty last argument replaces the mode derived from the room mode: "xyz" is sent where
    // 1 would give "meeting". The boolean before the sid becomes forward=1 or forward=0.
    HttpUtils::getOfferSdp(host_, "g1_u1", true, 1, err, false, "s1", "xyz");
    EXPECT_EQ(stripTs(service_->lastRequest("/signaling/push").uri),
              "/signaling/push?uid=u1&streamName=g1_u1&appId=app1&audio=1&video=1&disableDtls=1&mode=xyz"
              "&forward=0&ts=TS&sid=s1");

    SdpInfo info;
    ASSERT_TRUE(SdpUtils::parse(info, offer));
    // The parsed record holds the server's credentials. They are replaced by the client's own
    // before the answer is filled, while the payload types and address from the offer are kept.
    // This password is one of the strings TearDown searches for.
    info.ice_pwd = "ClientPwd0123456789abcde";
    info.ice_ufrag = "cliU";
    std::string answer = SdpUtils::fillTemplate(info, false, false);
    ASSERT_TRUE(HttpUtils::sendAnswer(host_, answer, "g1_u2", false, 0, "s1", ""));
    auto req = service_->lastRequest("/signaling/sendanswer");
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    // The SDP travels as JSON text inside a form field, with its line ends escaped for JSON and
    // the braces and quotes sent as they are.
    EXPECT_EQ(req.body, "uid=u1&streamName=g1_u2&type=pull&sdp={\"sdp\":\"" +
                            ytesting::RtcSignallingDouble::jsonEscape(answer) +
                            "\",\"type\":\"answer\"}&appId=app1&mode=live&sid=s1");

    HttpUtils::stopStream(host_, "u1", "g1_u1", true, 0, "s1", "");
    EXPECT_EQ(service_->lastRequest("/signaling/stoppush").uri,
              "/signaling/stoppush?uid=u1&streamName=g1_u1&appId=app1&mode=live&sid=s1");
    // The stop parameters travel in the URL, so the body has to be empty.
    EXPECT_EQ(service_->lastRequest("/signaling/stoppush").body, "");
    HttpUtils::stopStream(host_, "u1", "g1_u2", false, 1, "s1", "m");
    EXPECT_EQ(service_->lastRequest("/signaling/stoppull").uri,
              "/signaling/stoppull?uid=u1&streamName=g1_u2&appId=app1&mode=m&sid=s1");
    // Here the mode is passed through as given, so an empty one is sent as "mode=" and not turned
    // into "live". The uid is also the argument "u9", not the global "u1".
    EXPECT_TRUE(HttpUtils::updateStream(host_, "u9", "g1_u1", true, "s1", ""));
    EXPECT_EQ(service_->lastRequest("/signaling/updatestream").uri,
              "/signaling/updatestream?uid=u9&streamName=g1_u1&forward=1&sid=s1&mode=");

    std::string resp;
    int status = 0;
    // The return value is the transfer result and the HTTP status comes back separately, so both
    // are checked.
    EXPECT_EQ(HttpUtils::joinRoomKamo(resp, status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(service_->lastRequest("/kamo/yalortc/joinroom").uri, "/kamo/yalortc/joinroom?uid=u1&roomId=g1");
    // With no rewriter set, the old and new URL are the same, and each is logged once.
    EXPECT_EQ(log_.count("old url :" + service_->baseUrl() + "/kamo/yalortc/joinroom?uid=u1&roomId=g1"), 1);
    EXPECT_EQ(log_.count("new url :" + service_->baseUrl() + "/kamo/yalortc/joinroom?uid=u1&roomId=g1"), 1);

    resp.clear();
    // The stream type and the RTMP switch come from the first two arguments, and the stream name
    // is the user's own uid. The expected body shows the line ends as the two-character escapes
    // \\r and \\n.
    EXPECT_EQ(HttpUtils::publishKamo(2, 1, "v=0\r\na=ice-pwd:ClientPwd0123456789abcde\r\n", resp, status), 0);
    EXPECT_EQ(service_->lastRequest("/kamo/yalortc/publish").body,
              "uid=u1&roomId=g1&streamName=u1&videoQuality=0&streamType=2&convert2Rtmp=1&noDtls=1"
              "&sdp={\"sdp\":\"v=0\\r\\na=ice-pwd:ClientPwd0123456789abcde\\r\\n\",\"type\":\"offer\"}");
    resp.clear();
    EXPECT_EQ(HttpUtils::cancelPublishKamo(1, resp, status), 0);
    EXPECT_EQ(service_->lastRequest("/kamo/yalortc/cancelpublish").body,
              "uid=u1&roomId=g1&streamName=u1&streamType=1&reconnect=1");

    // A rewriter sends the request elsewhere.
    yrtc::kamoBaseUrl = "http://kamo.invalid";
    std::string base = service_->baseUrl();
    // Cuts the fixed prefix off and puts the path and query behind the double's address. The base
    // is captured by value, so the function does not depend on the local variable.
    yrtc::kamoUrlRewriter = [base](const std::string& url) {
        return base + url.substr(std::string("http://kamo.invalid").size());
    };
    resp.clear();
    EXPECT_EQ(HttpUtils::joinRoomKamo(resp, status), 0);
    // Two requests in total: the join made earlier in this test and this one.
    EXPECT_EQ(service_->requestCount("/kamo/yalortc/joinroom"), 2u);
    yrtc::kamoUrlRewriter = nullptr;
}

TEST_F(Signalling, FailureTable) {
    using ytesting::Fault;
    using ytesting::Reply;
    struct Case {
        const char* name;
        Reply reply;  // status 0: use the fault
        std::string host;      // getRtcHost
        int listCode;          // getRtcHostList (12345: untouched)
        std::string offer;     // getOfferSdp: "" or the offer
        int offerCode;         // 12345: untouched
    };
    const std::string offerBody = "{\"errNo\":0,\"data\":{\"type\":\"offer\",\"sdp\":\"SDP\"}}";
    // The HTTP status outranks the body: status 500 gives -1 although errNo is 0. Otherwise a
    // non-zero errNo is passed on as the code, and -21 also makes getRtcHost return "useRtmps".
    // With errNo 0 but unusable data the result is empty and the code stays untouched.
    const std::vector<Case> cases = {
        {"status 500", Reply::json("{\"errNo\":0}", 500), "", -1, "", -1},
        {"not json", Reply::text("<html>"), "", -1, "", -1},
        {"null document", Reply::json("null"), "", -1, "", -1},
        {"errNo -21", Reply::json("{\"errNo\":-21}"), "useRtmps", -21, "", -21},
        {"errNo -7", Reply::json("{\"errNo\":-7}"), "", -7, "", -7},
        {"data is object", Reply::json("{\"errNo\":0,\"data\":{\"cip\":\"1.2.3.4:1\",\"sdp\":[1]}}"), "", 12345, "",
         12345},
        {"no data", Reply::json("{\"errNo\":0}"), "", 12345, "", 12345},
        {"good offer", Reply::json(offerBody), "", 12345, "SDP", 12345},
    };
    for (const Case& c : cases) {
        // The same reply serves discovery and the offer request, so one row covers three calls.
        service_->on("/s3/yrtc/edges", c.reply);
        service_->on("/signaling/pull", c.reply);
        // The log counts further down are exact, so lines from earlier rows have to go first.
        log_.clear();
        EXPECT_EQ(discover(false), c.host) << c.name;
        std::vector<std::string> hosts;
        int code = 12345;
        std::string a, b, d, e;
        HttpUtils::getRtcHostList("s", false, 0, "sid", hosts, code, a, b, d, e);
        EXPECT_EQ(code, c.listCode) << c.name;
        // The list call may have written the code, so the marker is set again before the offer
        // call.
        code = 12345;
        EXPECT_EQ(HttpUtils::getOfferSdp(host_, "s", false, 0, code, false, "sid", ""), c.offer) << c.name;
        EXPECT_EQ(code, c.offerCode) << c.name;
        if (std::string(c.name) == "data is object") {
            // Data of the wrong type is logged, whereas a reply with no data at all must not log
            // this line.
            EXPECT_EQ(log_.count("get push server ip error"), 2) << c.name;
            EXPECT_EQ(log_.count("get yrtc host, find a exception"), 1) << c.name;
        }
        if (std::string(c.name) == "no data") {
            EXPECT_EQ(log_.count("get push server ip error"), 0);
        }
    }
    // Answer and update: only the HTTP status counts.
    service_->on("/signaling/sendanswer", Reply::json("{\"errNo\":-1}", 200));
    EXPECT_TRUE(HttpUtils::sendAnswer(host_, "x", "s", true, 0, "sid", ""));
    service_->on("/signaling/sendanswer", Reply::json("{\"errNo\":0}", 500));
    EXPECT_FALSE(HttpUtils::sendAnswer(host_, "x", "s", true, 0, "sid", ""));
    service_->on("/signaling/updatestream", Reply::withStatus(404));
    EXPECT_FALSE(HttpUtils::updateStream(host_, "u1", "s", false, "sid", "live"));
    EXPECT_EQ(log_.count("updateStream failed"), 1);
    service_->on("/signaling/stoppull", Reply::withStatus(503));
    // No result is looked at here; the failure is seen through the log line.
    HttpUtils::stopStream(host_, "u1", "s", false, 0, "sid", "");
    EXPECT_EQ(log_.count("stop stream failed"), 1);
}

// A server that answers without end: each request ends as a failure once the
// reply passes the cap, long before its time-out, and the process's memory
// stays flat (the reply and its trace were held whole before).
TEST_F(Signalling, EndlessRepliesEndAtTheCap) {
    // 1u << 20 is 1,048,576 bytes, so the default cap on a reply is 1 MiB.
    EXPECT_EQ(yrtc::HttpTimeouts().maxReplyBytes, 1u << 20);
    yrtc::HttpTimeouts t;
    t.getTotalMs = t.postTotalMs = 1500;
    yrtc::setHttpTimeouts(t);
    // The text opens like a successful reply and then runs on with spaces, so the JSON never
    // closes and the error code gives no reason to stop.
    const ytesting::Reply endless = ytesting::Reply::endless("{\"errNo\":0,\"data\":[" + std::string(65536, ' '));
    for (const char* path : {"/s3/yrtc/edges", "/signaling/pull", "/signaling/sendanswer"}) service_->on(path, endless);
    // The peak only rises, so it is reset before the baseline is read. Otherwise an earlier,
    // higher peak could hide growth in this test.
    ASSERT_TRUE(ytesting::resetPeakResident());
    const size_t before = ytesting::peakResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(discover(false), "");
    EXPECT_TRUE(log_.has("get push server ip failed, url="));
    // Starting from 0 makes the -1 visible as a value written by the call.
    int err = 0;
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "s", false, 0, err, false, "sid", ""), "");
    EXPECT_EQ(err, -1);
    EXPECT_FALSE(HttpUtils::sendAnswer(host_, "x", "s", true, 0, "sid", ""));
    EXPECT_TRUE(log_.has("send answer failed"));
    // Three requests that each ran to their 1500 ms limit would need 4500 ms together, so the
    // total has to stay below that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500 * 3));
    // The peak may grow by less than 64 MiB over the baseline.
    EXPECT_LT(ytesting::peakResidentBytes(), before + (64u << 20));
}

TEST_F(Signalling, UnreachableAndHangingServers) {
    // GET and POST have separate limits, so both pairs are shortened.
    yrtc::HttpTimeouts t;
    t.getConnectMs = 300;
    t.getTotalMs = 600;
    t.postConnectMs = 300;
    t.postTotalMs = 600;
    yrtc::setHttpTimeouts(t);
    // Nothing listens on the port: a connection error, status 0.
    std::string body;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int status = -1;
    int rc = HttpUtils::get("http://127.0.0.1:" + std::to_string(ytesting::freeTcpPort()) + "/x", body, status,
                            nullptr);
    // The transfer result is libcurl's own code, which tells a refused connection from an HTTP
    // error.
    EXPECT_EQ(rc, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(status, 0);
    // A server that never answers is given up at the overall time-out.
    service_->setStickyFault("/signaling/pull", ytesting::Fault::hang());
    auto start = std::chrono::steady_clock::now();
    int err = 0;
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "s", false, 0, err, false, "sid", ""), "");
    EXPECT_EQ(err, -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit is 600 ms; the bound of 3000 ms leaves room for a slow machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    // Repeats the check for a POST, which runs under postTotalMs and not the GET limit.
    service_->setStickyFault("/signaling/sendanswer", ytesting::Fault::hang());
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpUtils::sendAnswer(host_, "x", "s", true, 0, "sid", ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    service_->clearAllFaults();
}

}  // namespace

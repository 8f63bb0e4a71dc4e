// Server configuration with backups, its parsing, the RTC schedule and RTMP
// push-address requests, against the API server double.
#include <gtest/gtest.h>

#include <memory>

#include "HttpHelper.h"
#include "engine_room_config.h"
#include "log_capture.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"

using namespace ytesting;

namespace {

// The ampersand, equals sign and space would each break a query string if sent raw, so a request
// that skips the escaping fails the comparisons below. TearDown searches the log for the leading
// word, so it must stay part of the token.
const char kToken[] = "SECRET&tok=en 1";
const char kTokenEncoded[] = "SECRET%26tok%3Den%201";

// Hands over a double that is already listening over plain HTTP. The caller owns it and stops it
// when done.
std::unique_ptr<ServiceDouble> startDouble() {
    ServiceDouble::Options o;
    o.https = false;
    std::unique_ptr<ServiceDouble> d(new ServiceDouble(o));
    d->start();
    return d;
}

}  // namespace

// Gives each test a fresh primary server and resets the process-wide settings that the requests
// read, so that no test depends on what an earlier one left behind.
class ServerRequests : public ::testing::Test {
protected:
    void SetUp() override {
        primary_ = startDouble();
        api_.reset(new ApiServerDouble(*primary_));
        yalo::RoomConfig& room = yalo::engineRoomConfig();
        // The configuration is one shared object reached by reference. Assigning a new one drops
        // backup lists, tags and other values that an earlier test put there; the server address
        // must be set after this, or it would be wiped.
        room = yalo::RoomConfig();
        room.apiServer = primary_->baseUrl();
        sdkSessionId = "room 1_42_1000";
        sdkAppId = "app1";
        sdkToken = kToken;
        sdkStreamName = "stream/1";
        sdkRoomText = "room 1";
        sdkUserId = 42;
        sdkUserRole = 0;
        sdkUseRtmps = false;
        // The replacement address is kept inside Utils between calls, and a request tries it
        // before the primary, so it has to be set anew for each test.
        Utils::setReplacementServer("");
        HttpHelper::Timeouts t;
        // Short limits keep a request to a dead or silent peer from holding up the run. They apply
        // to the whole process, hence the return to the default timeouts in TearDown.
        t.getConnectMs = 300;
        t.getTotalMs = 1000;
        HttpHelper::setTimeouts(t);
    }
    void TearDown() override {
        HttpHelper::setTimeouts(HttpHelper::Timeouts());
        // Runs after every test of the fixture: whatever path a request took, including failures
        // and retries, no captured line may contain the token.
        for (const auto& line : log_.lines()) {
            EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
        }
        primary_->stop();
    }
    // Declared first, so it is constructed before SetUp runs and captures its lines too, from the
    // verbose level up.
    LogCapture log_{rtc::LS_VERBOSE};
    std::unique_ptr<ServiceDouble> primary_;
    // Declared after primary_ and therefore destroyed before it, since it is built on that double.
    std::unique_ptr<ApiServerDouble> api_;
};

TEST_F(ServerRequests, SspFallsBackToBackupsAndRemembersTheReplacement) {
    auto backupA = startDouble();
    auto backupB = startDouble();
    backupA->on("/s3/rtc/sspSec", Reply::json("{\"from\":\"A\"}"));
    backupB->on("/s3/rtc/sspSec", Reply::json("{\"from\":\"B\"}"));
    // The fault plays no part in the first round, where A is not asked at all. It counts in the
    // last step, where A has to fail along with B and the primary.
    backupA->setStickyFault("/s3/rtc/sspSec", Fault::withStatus(503));
    yalo::engineRoomConfig().backupApiServers = backupA->baseUrl() + "," + backupB->baseUrl();
    primary_->setStickyFault("/s3/rtc/sspSec", Fault::withStatus(500));
    const std::string path = "/s3/rtc/sspSec?sid=s1&token=" + std::string(kTokenEncoded);
    std::string body, peer;
    int status = 0;
    // The failed peer 127.0.0.1 occurs in the first backup's base: B is asked first.
    ASSERT_TRUE(Utils::requestSsp(primary_->baseUrl(), path, body, status, peer, true));
    EXPECT_EQ("{\"from\":\"B\"}", body);
    EXPECT_EQ(0u, backupA->requestCount("/s3/rtc/sspSec"));
    EXPECT_EQ(backupB->baseUrl(), Utils::replacementServer());
    // The next request goes to the replacement first.
    ASSERT_TRUE(Utils::requestSsp(primary_->baseUrl(), path, body, status, peer, true));
    // Two requests at B and still one at the primary: the second call found its answer at the
    // replacement and never reached the primary.
    EXPECT_EQ(2u, backupB->requestCount("/s3/rtc/sspSec"));
    EXPECT_EQ(1u, primary_->requestCount("/s3/rtc/sspSec"));
    // Replacement failing, primary answering: the replacement is dropped.
    backupB->setStickyFault("/s3/rtc/sspSec", Fault::withStatus(500));
    primary_->clearAllFaults();
    api_->setSspRawReply("{\"errNo\":0}");
    // Emptied so that the text compared below can only come from this call and not from B's
    // earlier reply.
    body.clear();
    ASSERT_TRUE(Utils::requestSsp(primary_->baseUrl(), path, body, status, peer, true));
    EXPECT_EQ("{\"errNo\":0}", body);
    EXPECT_EQ("", Utils::replacementServer());
    // Without retry nothing else is asked.
    primary_->setStickyFault("/s3/rtc/sspSec", Fault::withStatus(500));
    // B was already asked in the steps above, so the count is compared with its value just before
    // the call and not with zero.
    size_t before = backupB->requestCount("/s3/rtc/sspSec");
    EXPECT_FALSE(Utils::requestSsp(primary_->baseUrl(), path, body, status, peer, false));
    EXPECT_EQ(before, backupB->requestCount("/s3/rtc/sspSec"));
    EXPECT_EQ(1, log_.count("retry is false, will not retry"));
    // Primary and both backups failing: false after the third backup attempt.
    EXPECT_FALSE(Utils::requestSsp(primary_->baseUrl(), path, body, status, peer, true));
    // The log is not cleared during a test, so a count of one also shows that none of the earlier
    // calls, not even the failed one without retry, wrote this line.
    EXPECT_EQ(1, log_.count("/rtc/ssp http err"));
    backupA->stop();
    backupB->stop();
}

// A failed configuration request keeps its line with the curl number and
// names the address and the cause in words beside it.
TEST_F(ServerRequests, SspFailureLogsItsAddressAndCause) {
    uint16_t closedPort = 0;
    {
        // Starting a double and stopping it again yields a port that was free a moment ago and has
        // no listener now, so the connection is refused at once instead of timing out.
        auto gone = startDouble();
        closedPort = gone->port();
        gone->stop();
    }
    // The transfer itself succeeds here, so the curl number is 0 and the status 500. With the
    // closed port it is the reverse: curl reports 7, could not connect, and the status stays 0
    // because no reply came.
    primary_->on("/s3/rtc/sspSec", Reply::text("upstream down", 500));
    struct Case {
        std::string base;
        std::string kept;   // the request's own failure line
        std::string cause;  // the cause line
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort), "request server failed, try again , ret:7,status: 0",
         "[request ssp failed] host[127.0.0.1:" + std::to_string(closedPort) +
             "] path[/s3/rtc/sspSec] cause[connection refused]"},
        {primary_->baseUrl(), "request server failed, try again , ret:0,status: 500",
         "[request ssp failed] host[127.0.0.1:" + std::to_string(primary_->port()) +
             "] path[/s3/rtc/sspSec] cause[HTTP status 500, reply is not JSON: \"upstream down\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        std::string body, peer;
        int status = 0;
        // The query carries the token, yet the expected cause line ends its path at sspSec. The
        // query must stay out of that line, or the check in TearDown fails.
        EXPECT_FALSE(Utils::requestSsp(c.base, "/s3/rtc/sspSec?sid=1&token=" + std::string(kTokenEncoded), body,
                                       status, peer, false));
        // Both rounds share one log, and the count can still be one each time because the expected
        // lines differ in curl number, status and port.
        EXPECT_EQ(1, log_.count(c.kept));
        EXPECT_EQ(1, log_.count(c.cause));
    }
}

TEST_F(ServerRequests, SspBackupListWithoutCommaFails) {
    yalo::engineRoomConfig().backupApiServers = "http://127.0.0.1:9";
    // Retry is on, so the primary's 500 sends the call on to the backup list, which here holds a
    // single address and no comma. The call has to end with false.
    primary_->setStickyFault("/s3/rtc/sspSec", Fault::withStatus(500));
    std::string body, peer;
    int status = 0;
    EXPECT_FALSE(Utils::requestSsp(primary_->baseUrl(), "/s3/rtc/sspSec?sid=1", body, status, peer, true));
    EXPECT_EQ("", Utils::replacementServer());
}

TEST_F(ServerRequests, ParsesTheConfiguration) {
    const std::string reply = R"({"sspCoName":"yrtc","sspAppId":"a1","sspToken":"t1",
        "ext":{"zegoAppId":"z1","zegoToken":"zt","isPush":true,"NTPServer":["ntp1","ntp2"]},
        "grayStrategy":{"newrtmpsdk":{"yrtc1.1":true},"forObs":{"openObs":true},"forBlockLog":{"Enable":true},
        "longTermReference":{"longTermRef":true,"ltrRecoverPeriod":7,"frameSpaceBreak":9},
        "opusOptimization":{"opusOptimization":true},"useNewApm":{"useNewApm":true},
        "useNewSubscribe":{"useNewSubscribe":true},
        "silenceDetectionVol":{"silenceDetectionVol":0.5,"silenceDetectionMaxVol":2.5}}})";
    SspConfig c;
    // Parsing writes to three places: the SspConfig passed in, the engine's room configuration
    // (time servers, Opus switch) and the sdk globals (audio processing, subscribing, silence
    // levels). A caller that looks only at the struct misses the other two.
    ASSERT_TRUE(Utils::parseSspReply(reply, c));
    EXPECT_EQ("yrtc", c.coName);
    EXPECT_EQ("a1", c.appId);
    EXPECT_EQ("t1", c.token);
    EXPECT_EQ("z1", c.zegoAppId);
    EXPECT_EQ("zt", c.zegoToken);
    EXPECT_TRUE(c.isPush && c.useYrtc11 && c.openObs && c.forBlockLog && c.longTermRef);
    // The reply's 7 and 9 differ from the defaults 10 and 250 checked at the end, so these values
    // must have come from the reply.
    EXPECT_EQ(7, c.ltrRecoverPeriod);
    EXPECT_EQ(9, c.frameSpaceBreak);
    EXPECT_EQ("ntp1,ntp2", yalo::engineRoomConfig().ntpServers);
    EXPECT_TRUE(yalo::engineRoomConfig().m_opus_optimization);
    EXPECT_TRUE(sdkUseNewApm && sdkUseNewSubscribe);
    EXPECT_FLOAT_EQ(0.5f, sdkSilenceDetectionVol);
    EXPECT_FLOAT_EQ(2.5f, sdkSilenceDetectionMaxVol);
    EXPECT_EQ(1, log_.count("grayStrategy, ntpServerIpList:ntp1,ntp2, useYrtc1_1:1"));

    SspConfig untouched;
    untouched.appId = "keep";
    untouched.openObs = false;
    // Without sspCoName the reply is refused as a whole. The struct keeps its old values, even
    // openObs, for which the reply did hold a usable true.
    EXPECT_FALSE(Utils::parseSspReply(R"({"grayStrategy":{"forObs":{"openObs":true}}})", untouched));
    EXPECT_EQ("keep", untouched.appId);
    EXPECT_FALSE(untouched.openObs);
    EXPECT_FALSE(Utils::parseSspReply("not json", untouched));
    EXPECT_FALSE(Utils::parseSspReply(R"({"sspCoName":"zego","ext":{"isPush":{}}})", untouched));
    // Three replies were refused above but only one of them logs this line, so its absence does
    // not mean that parsing succeeded.
    EXPECT_EQ(1, log_.count("parse json fail"));
    // A key that is not an object is skipped.
    SspConfig partial;
    // The default is true, as shown further down. Starting from false makes it visible that the
    // skipped key neither sets the switch nor resets it to the default.
    partial.openObs = false;
    EXPECT_TRUE(Utils::parseSspReply(R"({"sspCoName":"zego","grayStrategy":{"forObs":1}})", partial));
    EXPECT_FALSE(partial.openObs);
    // Keys the reply lacks keep their defaults.
    SspConfig defaults;
    EXPECT_TRUE(Utils::parseSspReply(R"({"sspCoName":"yrtc","grayStrategy":{}})", defaults));
    EXPECT_TRUE(defaults.isPush && defaults.openObs);
    EXPECT_FALSE(defaults.useYrtc11 || defaults.forBlockLog || defaults.longTermRef);
    EXPECT_EQ(10, defaults.ltrRecoverPeriod);
    EXPECT_EQ(250, defaults.frameSpaceBreak);
}

TEST_F(ServerRequests, RtcScheduleUrls) {
    yalo::engineRoomConfig().tag = "t 1";
    // In these rows kind picks the path (0 origins, 1 edges, 2 delStream) and only kind 0 is a
    // push. Edges requests carry retweet, while the other two carry isforward and ver instead.
    struct Case {
        int role, kind, roomMode;
        bool retweet;
        const char* path;
        const char* tail;
    } cases[] = {
        {0, 0, 0, false, "/s3/yrtc/origins", "&ctype=0&isforward=1&ver=2020110301&stype=push&tag=t%201&role=host"},
        {1, 1, 1, true, "/s3/yrtc/edges", "&ctype=0&retweet=1&stype=pull&tag=t%201&role=audience"},
        {2, 2, 0, false, "/s3/yrtc/delStream", "&ctype=0&isforward=0&ver=2020110301&stype=pull&tag=t%201&role=monitor"},
        {3, 1, 0, false, "/s3/yrtc/edges", "&ctype=0&retweet=0&stype=pull&tag=t%201&role=whiteboard"},
    };
    for (const auto& c : cases) {
        // The role, like the session, user, token, app and room, is read from the globals when the
        // URL is built. Only stream name, ssp, mode, kind and retweet come from the request
        // object.
        sdkUserRole = c.role;
        RtcServerRequest req;
        req.kind = c.kind;
        req.streamName = "room 1_42";
        req.ssp = "yrtc";
        req.roomMode = c.roomMode;
        req.retweet = c.retweet;
        ASSERT_TRUE(Utils::requestRtcServer(req)) << c.path;
        RecordedRequest r = primary_->lastRequest(c.path);
        const std::string mode = c.roomMode == 1 ? "meeting" : "live";
        const std::string head = std::string("sid=room%201_42_1000&uid=42&token=") + kTokenEncoded +
                                 "&appId=app1&streamName=room%201_42&mode=" + mode + "&gid=room%201&ssp=yrtc&ts=";
        ASSERT_EQ(0u, r.rawQuery.find(head)) << r.rawQuery;
        // The time stamp changes with each run, so it is read back from the query, checked for its
        // length and put between the fixed head and tail. The whole query can then be compared
        // exactly, including the order of its parameters.
        std::string ts = r.queryValue("ts");
        EXPECT_EQ(13u, ts.size());
        EXPECT_EQ(head + ts + c.tail, r.rawQuery);
        EXPECT_EQ(kToken, r.queryValue("token"));  // the raw token arrives whole
    }
    yalo::engineRoomConfig().tag.clear();
    sdkUserRole = 1;
    RtcServerRequest req;
    req.kind = 1;
    ASSERT_TRUE(Utils::requestRtcServer(req));
    // With the tag cleared the parameter disappears altogether; it is not sent without a value.
    EXPECT_EQ(std::string::npos, primary_->lastRequest("/s3/yrtc/edges").rawQuery.find("&tag="));
    // URLs and transcripts were logged, with the token left out.
    EXPECT_GT(log_.count("&token=&appId=app1"), 4);
    EXPECT_GT(log_.count("http debug info : "), 4);
}

TEST_F(ServerRequests, RtcScheduleReplies) {
    RtcServerRequest req;
    // Although -21 is not zero it counts as success: the call returns true and turns sdkUseRtmps
    // on. The next reply of 0 turns it off again, so the flag follows the latest schedule answer,
    // while -1 is a plain failure.
    api_->setScheduleReply(-21, "use rtmps");
    EXPECT_TRUE(Utils::requestRtcServer(req));
    EXPECT_TRUE(sdkUseRtmps);
    EXPECT_EQ(1, log_.count("useRtmps errNo:-21,msg:use rtmps"));
    api_->setScheduleReply(0);
    EXPECT_TRUE(Utils::requestRtcServer(req));
    EXPECT_FALSE(sdkUseRtmps);
    api_->setScheduleReply(-1);
    EXPECT_FALSE(Utils::requestRtcServer(req));
    EXPECT_EQ(1, log_.count("errNo is not 0,errNo:-1"));
    primary_->setStickyFault("/s3/yrtc/*", Fault::withStatus(500));
    EXPECT_FALSE(Utils::requestRtcServer(req));
    EXPECT_EQ(1, log_.count("get push server ip failed, url="));
    // The 500 is lifted first, so that the next failure is due to the garbled reply alone.
    primary_->clearAllFaults();
    primary_->setStickyFault("/s3/yrtc/*", Fault::garbage());
    EXPECT_FALSE(Utils::requestRtcServer(req));
}

TEST_F(ServerRequests, RtmpPushUrls) {
    api_->setPushUrls("rtmp://127.0.0.1/live/fhd", "rtmp://127.0.0.1/live/hd");
    std::vector<PushUrlResult> list;
    // The second argument selects the address: true asks /s3/live/origins. The loop below passes
    // false, which is why the origins count is still one after it.
    ASSERT_TRUE(Utils::requestRtmpPushUrl(list, true));
    RecordedRequest r = primary_->lastRequest("/s3/live/origins");
    EXPECT_EQ(std::string("sid=room%201_42_1000&uid=42&token=") + kTokenEncoded +
                  "&appId=app1&appName=app1&streamName=stream%2F1&gid=room%201",
              r.rawQuery);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1280, list[0].width);
    EXPECT_EQ(720, list[0].height);
    EXPECT_EQ("rtmp://127.0.0.1/live/fhd", list[0].url);
    EXPECT_EQ(1, list[0].quality);
    EXPECT_EQ(960, list[1].width);
    EXPECT_EQ(2, list[1].quality);

    struct Case {
        const char* fhd;
        const char* hd;
        int errNo;
        bool withData;
        bool ok;
        size_t entries;
    } cases[] = {
        {"", "rtmp://h/hd", 0, true, true, 1},
        {"", "", 0, true, false, 0},
        {"rtmp://h/fhd", "", -3, true, false, 0},
        {"rtmp://h/fhd", "", 0, false, false, 0},
    };
    // Addresses alone are not enough: an errNo of -3 or a reply without data gives false and
    // leaves the list without entries. Each round uses a new list, so the size belongs to that
    // call alone.
    for (const auto& c : cases) {
        api_->setPushUrls(c.fhd, c.hd, c.errNo, c.withData);
        std::vector<PushUrlResult> l;
        EXPECT_EQ(c.ok, Utils::requestRtmpPushUrl(l, false)) << c.fhd << c.hd << c.errNo;
        EXPECT_EQ(c.entries, l.size());
    }
    EXPECT_EQ(1u, primary_->requestCount("/s3/live/origins"));
    api_->setPushUrls("", "", 0, true);
    // An empty first element list entry: accepted without addresses.
    primary_->on("/s3/live/*", Reply::json("{\"errNo\":0,\"data\":[null]}"));
    std::vector<PushUrlResult> none;
    // Compare the row without data above, which gives false: a data array holding only null gives
    // true and adds nothing. Callers have to check the list itself, even after success.
    EXPECT_TRUE(Utils::requestRtmpPushUrl(none, true));
    EXPECT_TRUE(none.empty());
}

TEST_F(ServerRequests, CipherKeyIsASettingAndTheDoubleEnciphers) {
    EXPECT_EQ(16u, Utils::sspCipherKey().size());
    // The key is looked up in the settings file when it is asked for, so a written value takes
    // effect at the next call without a restart.
    ASSERT_TRUE(Utils::writeConfig("sspKey", "0123456789abcdef", true));
    EXPECT_EQ("0123456789abcdef", Utils::sspCipherKey());
    Utils::writeConfig("sspKey", "", true);
    // Known answer of the byte-array XXTEA with the length word appended.
    std::string c = ApiServerDouble::xxteaEncrypt("{\"sspCoName\":\"yrtc\"}", "0123456789abcdef");
    std::string hex;
    // The bytes must be unsigned: as a signed char, 0xc9 would be negative and index before the
    // digits. Unsigned, it gives digits[12] and digits[9], that is "c9".
    for (unsigned char ch : c) {
        const char digits[] = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    // The text has 20 bytes, which is five 32-bit words. The length word makes it six, so 24 bytes
    // and 48 hex digits.
    EXPECT_EQ("c99228a8f2c35cb8fbfe43465d7558aa77464ace69bdde2b", hex);
    // Five bytes are padded to two words and the length word is added: three words, 12 bytes. A
    // key shorter than 16 bytes is accepted.
    EXPECT_EQ(12u, ApiServerDouble::xxteaEncrypt("hello", "k").size());
    EXPECT_EQ("aGVsbG8=", ApiServerDouble::base64("hello"));
    api_->setSspConfig("{\"sspCoName\":\"yrtc\"}", Utils::sspCipherKey());
    std::string body, peer;
    int status = 0;
    ASSERT_TRUE(Utils::requestSsp(primary_->baseUrl(), "/s3/rtc/sspSec?sid=1", body, status, peer, true));
    // The body comes back as the server sent it, with data still an enciphered string. Deciphering
    // is left to a step after requestSsp.
    EXPECT_NE(std::string::npos, body.find("\"data\":\""));
}

// The library's signalling client against the RTC signalling double: the
// exact requests, the replies it accepts and refuses, and no secret in the
// log or on the standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "common/HttpUtils.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "log_capture.h"
#include "ytesting/process.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"

using yrtc::standalone::HttpUtils;

namespace {

// Must appear in the lookup requests but nowhere in the log or on standard error, which TearDown
// checks after each test.
const char kToken[] = "tok-SECRET-7781";

// Runs each test against a local HTTP double, with the process-wide identity and settings set
// afresh. The secrecy checks sit in TearDown, so a new test gets them without asking.
class Signalling : public ::testing::Test {
protected:
    void SetUp() override {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service_ = std::make_unique<ytesting::ServiceDouble>(o);
        rtcDouble_ = std::make_unique<ytesting::RtcSignallingDouble>(*service_);
        service_->start();
        host_ = "127.0.0.1:" + std::to_string(service_->port());
        // These are process-wide variables and TearDown does not restore them. Assigning them all
        // here is what keeps the altered token of one test from reaching the next.
        yrtc::appId = "app1";
        yrtc::token = kToken;
        yrtc::uid = "u2";
        yrtc::gid = "g1";
        yrtc::sid = "g1_u2_123456";
        auto config = std::make_shared<yrtc::RoomConfig>();
        config->mode = "live";
        yrtc::standalone::setRoomConfig(config);
        // Starts from the defaults, so that shortened time-outs from another test cannot apply,
        // and changes the discovery host alone.
        yrtc::standalone::SignallingSettings s;
        s.discoveryHost = host_;
        yrtc::standalone::setSignallingSettings(s);
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        // Ends the capture begun in SetUp. GoogleTest allows one stderr capture at a time, so each
        // start needs this matching call.
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Nothing secret reaches the log or the standard error.
        for (const std::string& text : {log_.all(), err}) {
            EXPECT_EQ(text.find(kToken), std::string::npos) << text;
            // This is the unencoded start of the token used by
            // ValuesWithReservedCharactersArriveWhole, which a search for kToken would not find.
            EXPECT_EQ(text.find("tok&x=1"), std::string::npos) << text;
            EXPECT_EQ(text.find(rtcDouble_->mediaServer().pwd), std::string::npos) << text;
            // OfferAnswerAndStop sends this password inside its answer, so the check keeps
            // sendAnswer from logging the body it posts.
            EXPECT_EQ(text.find("LocalPassword01234567890"), std::string::npos) << text;
        }
        service_->stop();
        // Puts the defaults back, so that later tests in the process do not look for a service
        // that has stopped.
        yrtc::standalone::setSignallingSettings(yrtc::standalone::SignallingSettings());
    }

    LogCapture log_;
    std::unique_ptr<ytesting::ServiceDouble> service_;
    // Built on *service_ and declared after it, so it is destroyed first and does not outlive the
    // service.
    std::unique_ptr<ytesting::RtcSignallingDouble> rtcDouble_;
    std::string host_;
};

TEST_F(Signalling, LookupRequestsAndBufferLine) {
    // The flag chooses the path: true asks origins for a push host, false asks edges for a pull
    // host. Until setCip is called, the double answers with its own address.
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u2", true), host_);
    ytesting::RecordedRequest r = service_->lastRequest("/s3/yrtc/origins");
    EXPECT_EQ(r.method, "GET");
    // Compared as one string, so the order of the parameters is pinned as well as their values.
    // The mode comes from the room configuration.
    EXPECT_EQ(r.uri, "/s3/yrtc/origins?sid=g1_u2_123456&uid=u2&token=" + std::string(kToken) +
                         "&appId=app1&streamName=g1_u2&mode=live");
    // The first reply carries no buffer values, so nothing may be logged about them. The check has
    // to come before setDiscoveryBuffers.
    EXPECT_FALSE(log_.has("max buffer time"));

    rtcDouble_->setCip("10.0.0.5:8080");
    rtcDouble_->setDiscoveryBuffers(600, 200);
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u7", false), "10.0.0.5:8080");
    r = service_->lastRequest("/s3/yrtc/edges");
    EXPECT_EQ(r.rawQuery, "sid=g1_u2_123456&uid=u2&token=" + std::string(kToken) +
                              "&appId=app1&streamName=g1_u7&mode=live");
    EXPECT_TRUE(log_.has("max buffer time:600,min buffer time:200"));
    // The values from the reply stay readable after the lookup has returned.
    EXPECT_EQ(HttpUtils::maxBufferMs(), 600);
    EXPECT_EQ(HttpUtils::minBufferMs(), 200);
}

TEST_F(Signalling, ValuesWithReservedCharactersArriveWhole) {
    // Sent raw, this token would end at the ampersand, add a parameter named x, and have its plus
    // sign read as a space.
    yrtc::token = "tok&x=1+2";
    EXPECT_EQ(HttpUtils::getRtcHost("g1_a&b=c", true), host_);
    const ytesting::RecordedRequest r = service_->lastRequest("/s3/yrtc/origins");
    EXPECT_EQ(r.queryValue("token"), "tok&x=1+2");
    EXPECT_EQ(r.queryValue("streamName"), "g1_a&b=c");
    EXPECT_EQ(r.queryValue("x"), "");
    // Six are expected: sid, uid, token, appId, streamName and mode. A stray split at a reserved
    // character would raise the count.
    EXPECT_EQ(r.query.size(), 6u);
}

TEST_F(Signalling, LookupFailures) {
    // The body alone would be accepted, with errNo 0 and a cip, so the empty result shows that the
    // 404 status decides. The cases after it fail in turn on errNo, on JSON syntax and on the
    // shape of the reply.
    service_->queueFault("/s3/yrtc/origins", ytesting::Fault::withStatus(404, "{\"errNo\":0,\"data\":[{\"cip\":\"x\"}]}"));
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u2", true), "");
    EXPECT_TRUE(log_.has("get push server ip failed, url="));

    service_->on("/s3/yrtc/edges", ytesting::Reply::json("{\"errNo\":5,\"errMsg\":\"no\"}"));
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u2", false), "");
    EXPECT_TRUE(log_.has("errNo is not 0,errNo:5"));

    service_->on("/s3/yrtc/edges", ytesting::Reply::text("not json"));
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u2", false), "");
    EXPECT_TRUE(log_.has("parse json file error"));

    // Here data is an object where the accepted form is an array, so the cip inside it must not be
    // used.
    service_->on("/s3/yrtc/edges", ytesting::Reply::json("{\"errNo\":0,\"data\":{\"cip\":\"x\"}}"));
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u2", false), "");
    EXPECT_TRUE(log_.has("get push server ip error"));
}

TEST_F(Signalling, OfferAnswerAndStop) {
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "g1_u7", false), rtcDouble_->offerSdp(false));
    // Unlike the lookup, this request carries no token, sid or appId.
    EXPECT_EQ(service_->lastRequest("/signaling/pull").uri,
              "/signaling/pull?uid=u2&streamName=g1_u7&audio=1&video=1&disableDtls=1");
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "g1_u2", true), rtcDouble_->offerSdp(true));
    // The reply is logged in some form, yet TearDown still requires the media server's password to
    // be absent from it.
    EXPECT_TRUE(log_.has("http response:"));

    const std::string answer = "v=0\r\na=ice-pwd:LocalPassword01234567890\r\na=fmtp:111 minptime=10%3Buseinbandfec=1\r\n";
    ASSERT_TRUE(HttpUtils::sendAnswer(host_, answer, "g1_u2", true));
    ytesting::RecordedRequest r = service_->lastRequest("/signaling/sendanswer");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // The SDP travels as a JSON string: CR and LF become the escapes \r and \n, while %3B passes
    // through unchanged.
    EXPECT_EQ(r.body,
              "uid=u2&streamName=g1_u2&type=push&sdp={\"sdp\":\"v=0\\r\\na=ice-pwd:LocalPassword01234567890\\r\\n"
              "a=fmtp:111 minptime=10%3Buseinbandfec=1\\r\\n\",\"type\":\"answer\"}");
    ASSERT_TRUE(HttpUtils::sendAnswer(host_, "v=0\r\n", "g1_u7", false));
    EXPECT_NE(service_->lastRequest("/signaling/sendanswer").body.find("&type=pull&sdp={"), std::string::npos);

    // The process-wide uid goes out, whatever the caller names.
    EXPECT_TRUE(HttpUtils::stopStream(host_, "someoneelse", "g1_u2", true));
    r = service_->lastRequest("/signaling/stoppush");
    EXPECT_EQ(r.uri, "/signaling/stoppush?uid=u2&streamName=g1_u2");
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(HttpUtils::stopStream(host_, "x", "g1_u7", false));
    EXPECT_EQ(service_->lastRequest("/signaling/stoppull").uri, "/signaling/stoppull?uid=u2&streamName=g1_u7");
    EXPECT_TRUE(log_.has("stop stream success"));

    // The queued fault serves one request, so the next call sees the errNo 5 reply set below. Each
    // failure logs a different text, because the capture keeps earlier lines and a repeated text
    // would prove nothing.
    service_->queueFault("/signaling/pull", ytesting::Fault::withStatus(404, "{\"errNo\":0}"));
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "g1_u7", false), "");
    EXPECT_TRUE(log_.has("get yrtc host failed, url="));
    service_->on("/signaling/pull", ytesting::Reply::json("{\"errNo\":5}"));
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "g1_u7", false), "");
    EXPECT_TRUE(log_.has("get yrtc host,errNo is not 0,errNo:5"));
    service_->queueFault("/signaling/sendanswer", ytesting::Fault::withStatus(500));
    EXPECT_FALSE(HttpUtils::sendAnswer(host_, "v=0\r\n", "g1_u2", true));
    EXPECT_TRUE(log_.has("send answer failed"));
    // As with the offer, errNo 0 in the body does not outweigh the 404 status.
    service_->queueFault("/signaling/stoppush", ytesting::Fault::withStatus(404, "{\"errNo\":0}"));
    EXPECT_FALSE(HttpUtils::stopStream(host_, "u2", "g1_u2", true));
    EXPECT_TRUE(log_.has("stop stream failed"));
}

// A server that answers without end: each request ends as a failure once the
// reply passes the cap, long before its time-out, and the process's memory
// stays flat (the reply was held whole before, gigabytes a minute).
TEST_F(Signalling, EndlessRepliesEndAtTheCap) {
    // The default cap is 1 << 20, or 1,048,576 bytes.
    EXPECT_EQ(yrtc::standalone::SignallingSettings().maxReplyBytes, 1u << 20);
    // Copies the current settings instead of starting from the defaults, which would lose the
    // discovery host set in SetUp.
    yrtc::standalone::SignallingSettings s = yrtc::standalone::signallingSettings();
    s.getTotalMs = s.postTotalMs = 1500;
    yrtc::standalone::setSignallingSettings(s);
    // Opens as a valid success reply and continues with spaces, which JSON permits between tokens.
    // The content seen so far therefore gives no reason to refuse it.
    const ytesting::Reply endless = ytesting::Reply::endless("{\"errNo\":0,\"data\":[" + std::string(65536, ' '));
    for (const char* path : {"/s3/yrtc/edges", "/signaling/pull", "/signaling/sendanswer"}) service_->on(path, endless);
    // The peak must be reset before the baseline is read, or an earlier and higher peak would hide
    // growth during the requests.
    ASSERT_TRUE(ytesting::resetPeakResident());
    const size_t before = ytesting::peakResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpUtils::getRtcHost("g1_u2", false), "");
    EXPECT_TRUE(log_.has("get push server ip failed, url="));
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "g1_u7", false), "");
    EXPECT_TRUE(log_.has("get yrtc host failed, url="));
    EXPECT_FALSE(HttpUtils::sendAnswer(host_, "v=0\r\n", "g1_u7", false));
    EXPECT_TRUE(log_.has("send answer failed"));
    // Three requests that each waited for the 1500 ms time-out would need at least 4500 ms, so
    // finishing sooner means that they did not all wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500 * 3));
    // Allows 64 MiB of growth, far more than the cap needs but little beside a reply that is kept
    // without limit.
    EXPECT_LT(ytesting::peakResidentBytes(), before + (64u << 20));
}

TEST_F(Signalling, TimeOutsComeFromTheSetting) {
    yrtc::standalone::SignallingSettings defaults;
    EXPECT_EQ(defaults.getConnectMs, 10000);
    EXPECT_EQ(defaults.getTotalMs, 15000);
    EXPECT_EQ(defaults.postConnectMs, 5000);
    EXPECT_EQ(defaults.postTotalMs, 10000);
    yrtc::standalone::SignallingSettings s = yrtc::standalone::signallingSettings();
    s.getTotalMs = 400;
    s.postTotalMs = 300;
    yrtc::standalone::setSignallingSettings(s);
    // A sticky fault stays in force until it is cleared, unlike a queued one, so the service hangs
    // on any request to this path.
    service_->setStickyFault("/signaling/pull", ytesting::Fault::hang());
    service_->setStickyFault("/signaling/sendanswer", ytesting::Fault::hang());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpUtils::getOfferSdp(host_, "g1_u7", false), "");
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound, 50 ms under the setting of 400, shows that the call really waited. The
    // upper one lies far below the default of 15000, so the changed setting must have been used.
    EXPECT_GE(elapsed, std::chrono::milliseconds(350));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_TRUE(log_.has("curl error"));
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpUtils::sendAnswer(host_, "v=0\r\n", "g1_u7", false));
    elapsed = std::chrono::steady_clock::now() - start;
    // The same reasoning applies to the POST: it is set to 300 ms, with a default of 10000.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    service_->clearAllFaults();
}

}  // namespace

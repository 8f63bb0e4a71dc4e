// Blocking HTTP calls against the in-process service double.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "HttpHelper.h"
#include "sdk_globals.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"

using namespace ytesting;

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service_.reset(new ServiceDouble(o));
        service_->start();
        saved_ = HttpHelper::timeouts();
    }
    void TearDown() override {
        HttpHelper::setTimeouts(saved_);
        service_->stop();
    }
    std::unique_ptr<ServiceDouble> service_;
    HttpHelper::Timeouts saved_;
};

TEST_F(Http, GetReturnsBodyStatusPeerAndTranscript) {
    service_->on("/s3/x", Reply::json("{\"errNo\":0}"));
    std::string body, peer, debug = "stale";
    int status = 0;
    EXPECT_EQ(0, HttpHelper::get(service_->url("/s3/x?a=1"), body, status, peer, &debug));
    EXPECT_EQ(200, status);
    EXPECT_EQ("{\"errNo\":0}", body);
    EXPECT_EQ("127.0.0.1", peer);
    EXPECT_EQ(std::string::npos, debug.find("stale"));
    EXPECT_NE(std::string::npos, debug.find("GET /s3/x?a=1"));
    // Each transcript piece starts with the local time and milliseconds.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(debug[0])) && debug[4] == '-' && debug[19] == ' ') << debug;
}

// Replies are capped, only http and https are spoken, and the transcript
// keeps text only (no body, which may carry anything).
TEST_F(Http, RepliesAreCappedSchemesLimitedAndTranscriptsTextOnly) {
    service_->on("/big", Reply::text(std::string(200000, 'b')));
    service_->on("/small", Reply::text("BODYMARKER-1234"));
    std::string body, peer, debug;
    int status = 0;
    HttpHelper::setMaxReplyBytes(100000);
    EXPECT_EQ(23, HttpHelper::get(service_->url("/big"), body, status, peer));  // CURLE_WRITE_ERROR
    EXPECT_LE(body.size(), 100000u);
    body.clear();
    EXPECT_EQ(23, HttpHelper::postForm(service_->url("/big"), "a=1", body, status));
    EXPECT_LE(body.size(), 100000u);
    HttpHelper::setMaxReplyBytes(0);
    EXPECT_EQ(16u << 20, HttpHelper::maxReplyBytes());
    body.clear();
    EXPECT_EQ(0, HttpHelper::get(service_->url("/big"), body, status, peer));
    EXPECT_EQ(200000u, body.size());

    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
        body.clear();
        EXPECT_EQ(1, HttpHelper::get(url, body, status, peer)) << url;  // CURLE_UNSUPPORTED_PROTOCOL
        EXPECT_TRUE(body.empty()) << url;
    }

    body.clear();
    EXPECT_EQ(0, HttpHelper::get(service_->url("/small"), body, status, peer, &debug));
    EXPECT_EQ("BODYMARKER-1234", body);
    EXPECT_NE(std::string::npos, debug.find("GET /small"));
    EXPECT_EQ(std::string::npos, debug.find("BODYMARKER")) << debug;
}

TEST_F(Http, GetTimesOutAndConnectionFailuresKeepStatusZero) {
    HttpHelper::Timeouts t;
    t.getConnectMs = 200;
    t.getTotalMs = 300;
    HttpHelper::setTimeouts(t);
    service_->setStickyFault("/hang", Fault::hang());
    std::string body, peer;
    int status = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(28, HttpHelper::get(service_->url("/hang"), body, status, peer));  // CURLE_OPERATION_TIMEDOUT
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(0, status);
    uint16_t port = service_->port();
    service_->stop();
    status = -1;
    EXPECT_NE(0, HttpHelper::get("http://127.0.0.1:" + std::to_string(port) + "/x", body, status, peer));
    EXPECT_EQ(0, status);
    service_->start();
}

TEST(HttpTls, UntrustedCertificateIsRefused) {
    ServiceDouble service;  // HTTPS with a certificate of its own test authority
    service.start();
    service.on("/s3/x", Reply::json("{}"));
    std::string body, peer;
    int status = -1;
    EXPECT_EQ(60, HttpHelper::get(service.httpsUrl("/s3/x"), body, status, peer));  // peer verification failed
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, service.requestCount("/s3/x"));
    service.stop();
}

TEST_F(Http, FormPostSendsFieldsAndReportsRedirectStatus) {
    service_->on("/report/add", Reply::json("ok"));
    Reply redirect = Reply::withStatus(302);
    redirect.headers.push_back({"Location", service_->url("/report/add")});
    service_->on("/moved", redirect);
    std::string body, debug;
    int status = 0;
    EXPECT_EQ(0, HttpHelper::postForm(service_->url("/report/add"), "data=a%20b&x=1", body, status, &debug));
    EXPECT_EQ(200, status);
    RecordedRequest r = service_->lastRequest("/report/add");
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("application/x-www-form-urlencoded", r.contentType);
    EXPECT_EQ("a b", r.formValue("data"));
    EXPECT_EQ("1", r.formValue("x"));
    body.clear();
    EXPECT_EQ(0, HttpHelper::postForm(service_->url("/moved"), "x=1", body, status));
    EXPECT_EQ(302, status);  // not followed
    EXPECT_EQ(1u, service_->requestCount("/report/add"));
}

TEST_F(Http, MultipartLogUploadAndData) {
    ApiServerDouble api(*service_);
    char dir[] = "/tmp/mpXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string file = std::string(dir) + "/2020_11_03_x_log.txt";
    std::string bytes = std::string("line one\n") + std::string(70000, 'z') + std::string(1, '\0') + "end";
    std::ofstream(file, std::ios::binary) << bytes;
    sdkRoomText = "room-7";
    struct Case {
        int role;
        uint64_t userId, monitorId;
        const char* uid;
    } cases[] = {{1, (1ULL << 32) + 5, 0, "5"}, {2, 99, 123456, "1234"}};
    for (const auto& c : cases) {
        sdkUserRole = c.role;
        sdkUserId = c.userId;
        sdkMonitorId = c.monitorId;
        MultipartRequest req;
        req.value = file;
        req.kind = 0;
        std::string body;
        int status = 0;
        ASSERT_EQ(0, HttpHelper::postMultipart(service_->url("/uploader/v1/upload"), body, status, req));
        EXPECT_EQ(200, status);
        EXPECT_EQ("{\"errNo\":0,\"errMsg\":\"success\"}", body);
        RecordedRequest r = service_->lastRequest("/uploader/v1/upload");
        EXPECT_EQ("multipart/form-data", r.contentType);
        ASSERT_EQ(6u, r.parts.size());
        const char* names[] = {"uid", "roomId", "type", "source", "logId", "upload"};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(names[i], r.parts[i].name);
        EXPECT_EQ(c.uid, r.formValue("uid"));
        EXPECT_EQ("room-7", r.formValue("roomId"));
        EXPECT_EQ("rtc", r.formValue("type"));
        EXPECT_EQ("win", r.formValue("source"));
        EXPECT_EQ("2020_11_03_x_log", r.formValue("logId"));
        ASSERT_NE(nullptr, r.part("upload"));
        EXPECT_EQ("2020_11_03_x_log.txt", r.part("upload")->fileName);
        EXPECT_TRUE(r.part("upload")->content == bytes);
    }
    MultipartRequest data;
    data.value = "{\"k\":1}";
    data.kind = 1;
    std::string body;
    int status = 0;
    ASSERT_EQ(0, HttpHelper::postMultipart(service_->url("/uploader/v1/upload"), body, status, data));
    RecordedRequest r = service_->lastRequest("/uploader/v1/upload");
    ASSERT_EQ(1u, r.parts.size());
    EXPECT_EQ("{\"k\":1}", r.formValue("data"));
    EXPECT_EQ("2020_11_03_x_log", HttpHelper::logIdOf("C:\\logs\\2020_11_03_x_log.txt"));
    sdkUserRole = 0;
    sdkUserId = 0;
    sdkMonitorId = 0;
    std::system((std::string("rm -rf ") + dir).c_str());
}

// A first-generation publisher against the signalling double and the RTC
// test media server: the server's checks start when the answer arrives, as
// the service's media node does; results, disconnects and reports are
// collected for the tests.
#pragma once

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "IYRTC.h"
#include "common/tests/result_queue.h"
#include "ori/YaloRtcPushStreamOri.h"
#include "transport/IceConnectionAsync.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "../../../../utils/tests/log_capture.h"

namespace pushtest {

using namespace std::chrono_literals;

// Builds a whole publisher test bench in one process: PushEnv starts an HTTP service double and a
// media server, points the publisher's global settings at them, and turns its callbacks into
// queues a test can wait on. The sendanswer handler joins the two sides, passing the publisher's
// answer to the media server. Because the settings and callbacks are process-wide, use one
// environment at a time and let it outlive its publishers. The token is the text that
// expectNoSecrets looks for in the log.
const char* const kToken = "tok-PUSH-SECRET-4711";

using Result = rtctest::Result;
using ResultQueue = rtctest::ResultQueue;

// Audio source with nothing to give: no microphone is opened and no audio flows.
class SilentAudio : public yrtc::ExtAudioSource {
public:
    int getAudioFrame(int16_t*, int, int*, bool, int) override { return 0; }
};

// The camera until closed: then no more frames, so the last ones can still
// be repaired before the publisher stops.
class GatedVideo : public yrtc::ExtVideoSource {
public:
    explicit GatedVideo(yrtc::ExtVideoSource* source) : source_(source) {}
    void getVideoFrame(int* width, int* height, uint8_t* y, int* ys, uint8_t* u, int* us, uint8_t* v, int* vs,
                       int* ts, bool* got) override {
        // Once closed, no output is written, not even got, so the caller sees whatever it had
        // preset there.
        if (!closed) source_->getVideoFrame(width, height, y, ys, u, us, v, vs, ts, got);
    }
    std::atomic<bool> closed{false};

private:
    // Not owned; must outlive this wrapper.
    yrtc::ExtVideoSource* source_;
};

// An RTP packet of |payload| bytes of 0x11.
inline ytesting::Bytes rtp(uint32_t ssrc, uint16_t seq, uint32_t ts, uint8_t pt, size_t payload = 20) {
    // Fixed 12-byte header in network byte order: 0x80 is version 2 without padding, extension or
    // CSRCs. pt fills the whole second byte, so adding 0x80 to it sets the marker bit.
    ytesting::Bytes b = {0x80, pt, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                         uint8_t(ts >> 8), uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
                         uint8_t(ssrc >> 8), uint8_t(ssrc)};
    b.resize(12 + payload, 0x11);
    return b;
}
// A sender report of |ssrc| with zero times and counts.
inline ytesting::Bytes senderReport(uint32_t ssrc) {
    // The length field counts 32-bit words minus one: 6 means (6 + 1) * 4 = 28 bytes, which the
    // resize below must match.
    ytesting::Bytes b = {0x80, 200, 0, 6, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                         uint8_t(ssrc)};
    b.resize(28, 0);
    return b;
}

class Observer : public yrtc::IStreamStatisticsObserver {
public:
    void onStreamStatistics(std::string, yrtc::PushStreamStatistics report) override {
        // Tests reading the vectors take the same mutex, since reports can arrive meanwhile.
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
    }
    void onTimeStatistics(std::string, yrtc::TimeStatistics stats) override {
        std::lock_guard<std::mutex> lock(mutex);
        timing.push_back(stats);
    }
    std::mutex mutex;
    std::vector<yrtc::PushStreamStatistics> reports;
    std::vector<yrtc::TimeStatistics> timing;
};

inline std::string sdpFromAnswerForm(const std::string& formSdp) {
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // The form field holds a JSON object with the SDP inside; text that doesn't parse gives an
    // empty string.
    if (!reader->parse(formSdp.data(), formSdp.data() + formSdp.size(), &root, &errors)) return std::string();
    return root["sdp"].asString();
}

class PushEnv {
public:
    explicit PushEnv(bool serverChecks = true) {
        yrtc::AppData::startThreads();
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service = std::make_unique<ytesting::ServiceDouble>(o);
        signalling = std::make_unique<ytesting::RtcSignallingDouble>(*service);
        server = std::make_unique<ytesting::RtcMediaServer>();
        server->publishTo(*signalling);
        service->on("/signaling/sendanswer", [this, serverChecks](const ytesting::RecordedRequest& r) {
            // The answer is stored and the client set before the checks start, as these need the
            // client's details. Without checks the reply is still a success, so publish gets as
            // far as waiting for the connection and fails there with -404.
            answerSdp = sdpFromAnswerForm(r.formValue("sdp"));
            server->setClientFromAnswer(answerSdp);
            if (serverChecks) server->startChecks();
            return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
        });
        service->start();
        yrtc::appId = "app1";
        yrtc::token = kToken;
        yrtc::uid = "u1";
        yrtc::gid = "g1";
        yrtc::sid = "g1_u1_1";
        yrtc::role = 0;
        yrtc::apiServer = service->baseUrl();
        yrtc::AppData::liteMode = false;
        yrtc::AppData::publishStreamName.clear();
        config = std::make_shared<yrtc::RoomConfig>();
        config->extAudioSource = &silent;
        config->bRecord = false;
        yrtc::setRoomConfig(config);
        yrtc::AppData::setPublishCallback([this](int c, std::string m) { published.push({c, m, ""}); });
        yrtc::AppData::setUnPublishCallback([this](int c, std::string m) { unpublished.push({c, m, ""}); });
        yrtc::AppData::setStreamDisconnectCallback(
            [this](int c, std::string m, std::string u) { disconnects.push({c, m, u}); });
    }
    ~PushEnv() {
        // Unlike the publish callback, this one stays registered after a call, and it captures
        // this, so it has to be cleared before the queues go away.
        yrtc::AppData::setStreamDisconnectCallback(nullptr);
        // The config holds a raw pointer to the silent member.
        yrtc::setRoomConfig(nullptr);
        service->stop();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(service->port()); }
    // The result of one publish (the dispatcher forgets its callback once called).
    Result publishResult(yrtc::YaloRtcPushStreamOri& pub) {
        yrtc::AppData::setPublishCallback([this](int c, std::string m) { published.push({c, m, ""}); });
        pub.publish();
        // Preset to a code no test expects, so a wait that brings nothing can't pass for success.
        Result r{1, "no result", ""};
        published.wait(&r);
        return r;
    }
    // Publishes and expects success.
    bool publish(yrtc::YaloRtcPushStreamOri& pub) {
        const Result r = publishResult(pub);
        EXPECT_EQ(r.code, 0) << r.message;
        // Success also requires the server address as the message.
        return r.code == 0 && r.message == host();
    }
    void armUnpublish() {
        yrtc::AppData::setUnPublishCallback([this](int c, std::string m) { unpublished.push({c, m, ""}); });
    }
    // No secret of either side in any log line.
    void expectNoSecrets(LogCapture& log) const {
        for (const std::string& line : log.lines()) {
            if (line.find(kToken) != std::string::npos) ADD_FAILURE() << line;
            if (line.find(server->pwd()) != std::string::npos) ADD_FAILURE() << line;
            const std::string pwd = clientPassword();
            // Before any answer the password is empty, and find("") matches every line, so the
            // check must be skipped.
            if (!pwd.empty() && line.find(pwd) != std::string::npos) ADD_FAILURE() << line;
        }
    }

    std::string clientPassword() const {
        const size_t at = answerSdp.find("a=ice-pwd:");
        if (at == std::string::npos) return std::string();
        const size_t end = answerSdp.find_first_of("\r\n", at);
        // 10 is the length of "a=ice-pwd:". With "a=ice-pwd:abc\r\n" at 0, end is 13 and 3
        // characters remain: "abc". Without a line end the rest is taken.
        return answerSdp.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
    }

    // Declared first, so it is destroyed last and still captures while the doubles are torn down.
    LogCapture log{rtc::LS_VERBOSE};
    std::unique_ptr<ytesting::ServiceDouble> service;
    std::unique_ptr<ytesting::RtcSignallingDouble> signalling;
    std::unique_ptr<ytesting::RtcMediaServer> server;
    std::shared_ptr<yrtc::RoomConfig> config;
    SilentAudio silent;
    ResultQueue published, unpublished, disconnects;
    std::string answerSdp;
};

}  // namespace pushtest

// The service doubles of an engine test program: one service on 127.0.0.1
// over plain HTTP with its streaming-service and API-server routes, and the
// data and config folders in a temporary folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "UpLoadLog.h"
#include "YaloMediaEngineImpl.h"
#include "engine_results.h"
#include "media_utils.h"
#include "rtc_base/base64.h"
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

namespace engine_test {

inline ytesting::ServiceDouble::Options plainHttp() {
    ytesting::ServiceDouble::Options o;
    o.https = false;
    return o;
}

struct ServiceStack {
    explicit ServiceStack(const std::string& prefix) : dir(prefix), service(plainHttp()), store(service), api(service) {
        setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
        service.start();
    }
    ~ServiceStack() { service.stop(); }
    // Room records made from here on (the deployment's defaults) reach
    // these doubles.
    void serveFreshRooms() {
        for (const char* key : {"apiServer", "msgHttpServer", "recordStartServer", "dotHttpServer"})
            Utils::writeConfig(key, service.baseUrl().c_str(), true);
    }
    ytesting::TempDir dir;
    ytesting::ServiceDouble service;
    ytesting::StreamingServiceDouble store;
    ytesting::ApiServerDouble api;
};

// True when the simulated live room saw a call starting with `prefix`.
inline bool zegoCalled(const std::string& prefix) {
    for (const auto& c : zego_sim::calls())
        if (c.rfind(prefix, 0) == 0) return true;
    return false;
}

// The key the deployment's SSP answers are sealed with, and the signature
// those answers carry.
inline const char kSspKey[] = "TestSspKey-0042!";
inline const std::string kSspSign = rtc::Base64::Encode(std::string(32, 's'));

// The fixture of an engine test program (one engine per process): the
// service stack for the whole suite, `Fake` standing in for the RTC stack,
// and the log of each case kept.
template <class Fake = ytesting::FakeYRTC>
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stack_ = new ServiceStack("engine_suite");
        dir_ = &stack_->dir;
        service_ = &stack_->service;
        store_ = &stack_->store;
        api_ = &stack_->api;
        yrtc::setRtcEntryForTesting(&fake());
    }
    static void TearDownTestSuite() {
        // The release's log upload and the report thread end before exit.
        UpLoadLog::getInstance()->stop();
        DotPoint::getInstance()->release();
        yrtc::setRtcEntryForTesting(nullptr);
        service_->stop();
    }

    static yalo::YaloMediaEngineImpl* engine() { return yalo::YaloMediaEngineImpl::getInstance(); }
    static Fake& fake() {
        static Fake f;
        return f;
    }
    // Runs a closure on the work thread (values the work thread owns).
    static void onWork(const std::function<void()>& fn) { engine_test::onWork(engine(), fn); }
    // Waits until the work thread has run everything posted so far.
    static void drainWork() { onWork([] {}); }
    // The deployment answers with provider `coName`; `extra` adds members.
    static void serve(const std::string& coName, const std::string& extra = std::string()) {
        api_->setSspConfig("{\"sspCoName\":\"" + coName + "\",\"sspAppId\":\"1234567\",\"sspToken\":\"" + kSspSign +
                               "\",\"ext\":{\"zegoAppId\":\"7654321\",\"zegoToken\":\"" + kSspSign + "\"}" + extra +
                               "}",
                           kSspKey);
    }

    inline static ServiceStack* stack_ = nullptr;
    inline static ytesting::TempDir* dir_ = nullptr;
    inline static ytesting::ServiceDouble* service_ = nullptr;
    inline static ytesting::StreamingServiceDouble* store_ = nullptr;
    inline static ytesting::ApiServerDouble* api_ = nullptr;
    LogCapture log_;
};

}  // namespace engine_test

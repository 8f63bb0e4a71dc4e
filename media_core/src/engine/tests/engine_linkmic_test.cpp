// The legacy interface's link-mic: the Kamo flavour over the recording RTC
// fake, the live-room flavour over the room simulator with the service
// double's server configuration and stream lookups; what reaches the legacy
// sink, the partner's sound in the publisher's mix, and the identity the
// main interface runs as afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "RtmpPublisher.h"
#include "UpLoadLog.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_results.h"
#include "engine_room_config.h"
#include "legacy_publish.h"
#include "media_utils.h"
#include "platform_os/offscreen_window.h"
#include "rtc_base/base64.h"
#include "sdk_globals.h"
#include "service_stack.h"
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

constexpr const char* kKey = engine_test::kSspKey;
const char kLinkMicKey[] = "0123456789abcdef";
const char kLinkMicToken[] = "1700000000-0-SECRETSECRETSECRETSECRETSECRETSE";
const std::string& kSign = engine_test::kSspSign;

using engine_test::waitUntil;

using engine_test::zegoCalled;

// The legacy sink's link-mic events as texts, from any thread.
class Sink : public IRtmpSDKEvent {
public:
    void on_linkmic_call(const char* text) override { add(std::string("call ") + text); }
    void on_linkmic_call_result(const char* streamId, int code, const char* text) override {
        add("result " + std::string(streamId) + " " + std::to_string(code) + " " + text);
    }
    void on_linkmic_stream_connected() override { add("connected"); }
    void on_linkmic_stream_failed(int code, const char* text) override {
        add("failed " + std::to_string(code) + " " + text);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    bool has(const std::string& prefix) {
        for (const auto& e : all())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        events_.clear();
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(e);
    }
    std::mutex mu_;
    std::vector<std::string> events_;
};

}  // namespace

class LinkMic : public engine_test::EngineSuite<> {
protected:
    static void SetUpTestSuite() {
        EngineSuite::SetUpTestSuite();
        stack_->serveFreshRooms();
        Utils::writeConfig("sspKey", kKey, true);
        Utils::writeConfig("lianmai_app_key", kLinkMicKey, true);
        Utils::writeConfig("lianmai_token", kLinkMicToken, true);
        AppData::startEventThread();
    }
    void SetUp() override {
        api_->setSspConfig("{\"sspCoName\":\"zego\",\"sspAppId\":\"1234567\",\"sspToken\":\"" + kSign + "\"}", kKey);
        api_->setScheduleReply(0);
        zego_sim::reset();
        fake().clearCalls();
        // The room the main interface ran before the link-mic.
        sdkAppId = "app0";
        sdkToken = "tok0";
        sdkRoomText = "room0";
        sdkUserId = 7;
        sdkUserRole = yalo::AUDIENCE;
        yalo::RoomConfig before = engine_test::localRoom(service_->baseUrl(), yalo::RTC_RTMP);
        before.videoFps = 11;
        yalo::replaceEngineRoomConfig(before);
        engine()->rtmpSdk()->setEventHandler(&sink_);
        engine()->rtmpSdkConfig->sdk_mode = 0;
    }
    void TearDown() override {
        engine()->stopLianmaiZego();
        engine()->stopLianmai();
        engine()->rtmpSdk()->setEventHandler(nullptr);
        drainWork();
        for (const auto& line : log_.lines()) {
            EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
            EXPECT_EQ(std::string::npos, line.find(kLinkMicKey)) << line;
        }
    }

    Sink sink_;
};

// Start as the link-mic user in a simulated room, publish there, play the
// partner into a window with its sound in the publisher's mix, hang up and
// stop: the main interface runs as before.
TEST_F(LinkMic, ZegoLinkMicRoundTripRestoresTheIdentity) {
    engine()->startLianmaiZego(99, "lmroom");
    EXPECT_EQ(yalo::HOST, sdkUserRole.load());
    EXPECT_EQ(yalo::RTC, yalo::engineRoomConfig().roomMode);
    EXPECT_EQ(static_cast<yalo::RoomEventHandler*>(engine()), yalo::engineRoomConfig().eventHandler);
    ASSERT_TRUE(waitUntil([&] { return sink_.has("connected"); })) << ::testing::PrintToString(sink_.all());
    EXPECT_TRUE(zegoCalled("LoginRoom"));
    EXPECT_TRUE(zegoCalled("StartPublishing"));
    EXPECT_TRUE(engine()->zegoStarted.load());
    EXPECT_EQ("lmroom", engine()->roomId());
    EXPECT_EQ(99u, engine()->userId.load());
    EXPECT_FALSE(sink_.has("failed"));

    // The partner into a window; its sound reaches the publisher's mix queue.
    const std::string partner = "5";
    zego_sim::addRemoteUser(partner, ZegoWrapper::streamIdOf(partner), zego_sim::RemoteMedia::Synthetic);
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 240);
    engine()->callZego(5, window);
    EXPECT_TRUE(sink_.has("call 5"));
    EXPECT_EQ(5u, engine()->zegoCalledUid);
    ASSERT_TRUE(waitUntil([&] { return zego_sim::deliveredPictures(ZegoWrapper::streamIdOf(partner)) > 0; }));
    ASSERT_TRUE(waitUntil([] { return GetRtmpPublisher()->queuedMixSamples() > 0; }));

    engine()->hungupZego(5);
    EXPECT_EQ(0u, engine()->zegoCalledUid);
    EXPECT_TRUE(zegoCalled("StopPlayingStream"));
    EXPECT_EQ(0u, GetRtmpPublisher()->queuedMixSamples());  // mixing off empties the queue

    engine()->stopLianmaiZego();
    EXPECT_FALSE(engine()->zegoLinkMicActive.load());
    EXPECT_FALSE(engine()->zegoLianmaiActive.load());
    EXPECT_TRUE(zegoCalled("StopPublishing"));
    EXPECT_EQ("app0", sdkAppId);
    EXPECT_EQ("tok0", sdkToken);
    EXPECT_EQ("room0", sdkRoomText);
    EXPECT_EQ(7u, sdkUserId.load());
    EXPECT_EQ(yalo::AUDIENCE, sdkUserRole.load());
    EXPECT_EQ(yalo::RTC_RTMP, yalo::engineRoomConfig().roomMode);
    EXPECT_EQ(11, yalo::engineRoomConfig().videoFps);
    // A second stop only logs.
    log_.clear();
    engine()->stopLianmaiZego();
    EXPECT_TRUE(log_.has("stopLianmaiZego stopLianmai but, Disconnect == m_lianmaiState"));
    platform_os::destroyOffscreenWindow(window);
}

// Failures of the start-up, the lookup and the publish reach the sink with
// their non-zero codes; a failed start-up releases the live-room session.
TEST_F(LinkMic, ZegoLinkMicFailuresReachTheSink) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
        bool released;
    };
    const Case cases[] = {
        {"login", [] { zego_sim::setLoginError(52001); }, "failed 52001", true},
        {"server configuration", [] { api_->setSspConfig("not enciphered", kKey); }, "failed -1004", true},
        {"lookup", [] { api_->setScheduleReply(3, "no"); }, "failed -2004", false},
        {"publish", [] { zego_sim::setPublishState(10000105); }, "failed 10000105", false},
        {"no link-mic key", [] { Utils::writeConfig("lianmai_app_key", "", true); }, "failed -1001 param error",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sink_.clear();
        log_.clear();
        c.arrange();
        engine()->startLianmaiZego(99, "lmroom");
        ASSERT_TRUE(waitUntil([&] { return sink_.has(c.failure); })) << ::testing::PrintToString(sink_.all());
        EXPECT_FALSE(sink_.has("connected"));
        EXPECT_EQ(c.released, log_.has("YaloMediaEngineImpl::unPublishZegoLianmai release sdk in work thread"));
        engine()->stopLianmaiZego();
        EXPECT_EQ("app0", sdkAppId);
        Utils::writeConfig("lianmai_app_key", kLinkMicKey, true);
    }
}

// Kamo: start and stop twice only log the second time; call and hungup keep
// the received stream's id; the partner's subscribe result reaches the sink.
TEST_F(LinkMic, KamoLinkMicStatesStreamIdAndResults) {
    engine()->startLianmai();
    ASSERT_TRUE(fake().waitForCalls("publishKamo"));
    log_.clear();
    engine()->startLianmai();
    EXPECT_TRUE(log_.has("startLianmai but , Disconnect != m_lianmaiState"));
    EXPECT_EQ(1u, fake().callsOf("publishKamo").size());

    engine()->call("s1");
    engine()->call("s2");
    ASSERT_TRUE(fake().waitForCalls("subscribeKamo", 2));
    fake().drain();
    EXPECT_EQ("s1", fake().callsOf("subscribeKamo")[0].args[0]);
    ASSERT_TRUE(fake().waitForCalls("unsubscribeKamo", 1));
    EXPECT_EQ("s1", fake().callsOf("unsubscribeKamo")[0].args[0]);  // before s2 was subscribed
    EXPECT_EQ("s2", engine()->lianmaiStreamId);
    ASSERT_TRUE(waitUntil([&] { return sink_.has("result s2 0 success"); })) << ::testing::PrintToString(sink_.all());
    EXPECT_TRUE(sink_.has("call s2"));
    EXPECT_EQ(0, engine()->hungup("s1"));
    EXPECT_EQ("s2", engine()->lianmaiStreamId);
    EXPECT_EQ(0, engine()->hungup("s2"));
    EXPECT_EQ("", engine()->lianmaiStreamId);

    engine()->stopLianmai();
    EXPECT_FALSE(engine()->lianmaiActive.load());
    ASSERT_TRUE(fake().waitForCalls("unpublishKamo"));
    log_.clear();
    engine()->stopLianmai();
    EXPECT_TRUE(log_.has("stopLianmai but , Disconnect == m_lianmaiState"));

    // A server publish: connected at once, nothing over Kamo.
    engine()->rtmpSdkConfig->sdk_mode = 1;
    fake().clearCalls();
    sink_.clear();
    engine()->startLianmai();
    EXPECT_TRUE(sink_.has("connected"));
    engine()->stopLianmai();
    drainWork();
    EXPECT_TRUE(fake().callsOf("publishKamo").empty());
}

// Tips mode: the tips library hears the stored user and room (or the called
// user) and the sink hears the connection and the call; no media changes and
// the identity stays.
TEST_F(LinkMic, TipsModeTellsTheTipsLibraryOnly) {
    const std::string tipsLog = dir_->file("orvanto.log");
    setenv("YALO_ORVANTO_LOG", tipsLog.c_str(), 1);
    ASSERT_TRUE(yalo::loadOrvanto(nullptr));
    std::snprintf(engine()->rtmpSdkConfig->userId, sizeof(engine()->rtmpSdkConfig->userId), "u-9");
    std::snprintf(engine()->rtmpSdkConfig->roomId, sizeof(engine()->rtmpSdkConfig->roomId), "room-7");
    engine()->m_bywayMode = true;
    engine()->startLianmai();
    engine()->startLianmaiZego(3, "other");
    engine()->callZego(5, 0);
    engine()->call("s9");
    engine()->stopLianmai();
    engine()->stopLianmaiZego();
    engine()->m_bywayMode = false;
    unsetenv("YALO_ORVANTO_LOG");

    EXPECT_EQ((std::vector<std::string>{"connected", "connected", "call uid=5&roomId=room-7", "call s9"}),
              sink_.all());
    std::ifstream in(tipsLog);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"OrvantoTipsLianmaiParam uid=u-9&roomId=room-7",
                                        "OrvantoTipsLianmaiParam uid=u-9&roomId=room-7",
                                        "OrvantoTipsLianmaiParam uid=5&roomId=room-7",
                                        "OrvantoTipsLianmaiParam s9"}),
              lines);
    EXPECT_EQ("app0", sdkAppId);
    EXPECT_FALSE(engine()->zegoLinkMicActive.load());
    drainWork();
    EXPECT_TRUE(fake().callsOf("publishKamo").empty());
    EXPECT_TRUE(zego_sim::calls().empty());
}

// The live-room link-mic during a legacy CDN publish, end to end: the local
// microphone plays silence, the partner played through the simulated room
// sends its tone, and the recording nginx-rtmp keeps of the publish holds
// silence before the call and the partner's tone during it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DotPoint.h"
#include "IRtmpSDK.h"
#include "UpLoadLog.h"
#include "YaloAudioDevice.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "yrtc_entry.h"
#include "engine_app_data.h"
#include "media_utils.h"
#include "platform_os/offscreen_window.h"
#include "rtc_base/base64.h"
#include "service_stack.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

namespace {

const char kKey[] = "TestSspKey-0042!";

IRtmpSDK* sdk() { return GetIRtmpSDKNew(); }

class Sink : public IRtmpSDKEvent {
public:
    void on_rtmp_success() override { add("rtmp_success"); }
    void on_stop_success() override { add("stop_success"); }
    void on_linkmic_stream_connected() override { add("connected"); }
    void on_linkmic_stream_failed(int code, const char*) override { add("failed " + std::to_string(code)); }
    bool waitFor(const std::string& event, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(e);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// RMS and zero crossings of 16 kHz mono samples, per 250 ms window.
struct Window {
    double rms = 0;
    int crossings = 0;
};
std::vector<Window> windowsOf(const std::vector<int16_t>& pcm) {
    const size_t step = 4000;
    std::vector<Window> out;
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        Window w;
        double sum = 0;
        for (size_t i = at; i < at + step; ++i) {
            sum += double(pcm[i]) * pcm[i];
            if (i > at && (pcm[i - 1] < 0) != (pcm[i] < 0)) ++w.crossings;
        }
        w.rms = std::sqrt(sum / step);
        out.push_back(w);
    }
    return out;
}

// What both flavours share: the service double with the live room's
// server configuration, a silent local microphone, the legacy start-up.
class LinkMicE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stack_ = new engine_test::ServiceStack("linkmic_e2e");
        dir_ = &stack_->dir;
        service_ = &stack_->service;
        api_ = &stack_->api;
        ytesting::TempDir& dir = *dir_;
        setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|640x360@15", 1);
        stack_->serveFreshRooms();
        Utils::writeConfig("sspKey", kKey, true);
        Utils::writeConfig("lianmai_app_key", "0123456789abcdef", true);
        Utils::writeConfig("lianmai_token", "1700000000-0-0123456789abcdef0123456789abcdef", true);
        api_->setSspConfig("{\"sspCoName\":\"zego\",\"sspAppId\":\"1234567\",\"sspToken\":\"" +
                               rtc::Base64::Encode(std::string(32, 's')) + "\"}",
                           kKey);
        api_->setScheduleReply(0);
        // The local microphone plays silence.
        const std::string silence = dir.file("silence.wav");
        std::string output;
        ASSERT_EQ(0, ytesting::runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "2", "-c:a",
                                          "pcm_s16le", silence},
                                         &output))
            << output;
        ASSERT_TRUE(getYaloAudioDevice()->setCaptureWavFile(silence.c_str()));
        AppData::startEventThread();
        ASSERT_TRUE(sdk()->init());
        ASSERT_EQ(0, sdk()->setMic("synthetic-mic-file"));
    }
    static void TearDownTestSuite() {
        getYaloAudioDevice()->setCaptureWavFile(nullptr);
        UpLoadLog::getInstance()->stop();
        DotPoint::getInstance()->release();
        sdk()->release();
        delete stack_;
        stack_ = nullptr;
    }
    void SetUp() override {
        zego_sim::reset();
        sdk()->setEventHandler(&sink_);
        nginx_.start();
    }
    void TearDown() override { sdk()->setEventHandler(nullptr); }
    // Starts the CDN publish of `stream` and waits for its success.
    void publish(const std::string& stream) {
        PubConfig record = yalo::defaultPubConfig();
        std::snprintf(record.rtmpUrls[0], sizeof(record.rtmpUrls[0]), "%s", nginx_.rtmpUrl(stream).c_str());
        record.devType = 0;
        record.maxOutSize[0] = 640;
        record.maxOutSize[1] = 480;
        record.fps = 15;
        record.bitrate = 400000;
        std::snprintf(record.userId, sizeof(record.userId), "42");
        std::snprintf(record.roomId, sizeof(record.roomId), "room-1");
        sdk()->startPublish(&record);
        ASSERT_TRUE(sink_.waitFor("rtmp_success", 10000));
    }
    // Stops the publish and nginx; the recording's 250 ms windows.
    std::vector<Window> finish(const std::string& stream) {
        sdk()->stopPublish();
        EXPECT_TRUE(sink_.waitFor("stop_success", 10000));
        nginx_.stop();  // the recording is complete
        const std::string raw = dir_->file(stream + ".raw");
        std::string output;
        EXPECT_EQ(0, ytesting::runFfmpeg({"-i", nginx_.recordingOf(stream), "-vn", "-ac", "1", "-ar", "16000", "-f",
                                          "s16le", raw},
                                         &output))
            << output;
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> pcm(bytes.size() / 2);
        if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return windowsOf(pcm);
    }
    static int toneWindows(const std::vector<Window>& windows, int minCrossings, int maxCrossings) {
        int n = 0;
        for (const Window& w : windows)
            if (w.rms > 1000 && w.crossings > minCrossings && w.crossings < maxCrossings) ++n;
        return n;
    }

    static engine_test::ServiceStack* stack_;
    static ytesting::TempDir* dir_;
    static ytesting::ServiceDouble* service_;
    static ytesting::ApiServerDouble* api_;
    ytesting::NginxRtmp nginx_;
    Sink sink_;
};
engine_test::ServiceStack* LinkMicE2e::stack_ = nullptr;
ytesting::TempDir* LinkMicE2e::dir_ = nullptr;
ytesting::ServiceDouble* LinkMicE2e::service_ = nullptr;
ytesting::ApiServerDouble* LinkMicE2e::api_ = nullptr;

TEST_F(LinkMicE2e, PartnersToneMixedIntoTheCdnPublish) {
    publish("mix");
    sdk()->startLianmaiZego(99, "lmroom");
    ASSERT_TRUE(sink_.waitFor("connected", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // silence before the call
    zego_sim::addRemoteUser("5", ZegoWrapper::streamIdOf("5"), zego_sim::RemoteMedia::Synthetic);
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 240);
    sdk()->callZego(5, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    sdk()->hungupZego(5);
    sdk()->stopLianmaiZego();
    const std::vector<Window> windows = finish("mix");
    platform_os::destroyOffscreenWindow(window);
    ASSERT_GE(windows.size(), 12u);
    // The first second is the silent microphone alone.
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(windows[i].rms, 100) << i;
    // During the call: the partner's 440 Hz tone (about 220 crossings in 250 ms).
    EXPECT_GE(toneWindows(windows, 190, 250), 4);
}

// Kamo: while the partner is called, the RTC stack's playout (a 1000 Hz tone
// from the fake stack) is mixed into the CDN publish; the stop ends it.
TEST_F(LinkMicE2e, KamoPartnerMixedIntoTheCdnPublishUntilTheStop) {
    ytesting::FakeYRTC fake;
    yrtc::setRtcEntryForTesting(&fake);
    std::vector<int16_t> tone(48 * 2 * 10);  // ten periods of 1000 Hz at 48 kHz, both channels
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    fake.setPlayout(tone);
    publish("kamo");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sdk()->startLianmai();
    sdk()->call("partner-stream");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    sdk()->stopLianmai();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<Window> windows = finish("kamo");
    fake.drain();
    yrtc::setRtcEntryForTesting(nullptr);
    ASSERT_GE(windows.size(), 16u);
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(windows[i].rms, 100) << i;
    // About 500 crossings in 250 ms of a 1000 Hz tone.
    EXPECT_GE(toneWindows(windows, 450, 560), 4);
    // The last second, after the stop, is silent again.
    for (size_t i = windows.size() - 3; i < windows.size(); ++i) EXPECT_LT(windows[i].rms, 100) << i;
}

}  // namespace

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
#include "engine_app_data.h"
#include "media_utils.h"
#include "platform_os/offscreen_window.h"
#include "rtc_base/base64.h"
#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

namespace {

using yalo::YaloMediaEngineImpl;

const char kKey[] = "TestSspKey-0042!";

IRtmpSDK* sdk() { return GetIRtmpSDKNew(); }
YaloMediaEngineImpl* engine() { return YaloMediaEngineImpl::getInstance(); }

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

TEST(LinkMicE2e, PartnersToneMixedIntoTheCdnPublish) {
    ytesting::TempDir dir("linkmic_e2e");
    setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.subdir("config").c_str(), 1);
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|640x360@15", 1);
    ytesting::ServiceDouble::Options o;
    o.https = false;
    ytesting::ServiceDouble service(o);
    ytesting::StreamingServiceDouble store(service);
    ytesting::ApiServerDouble api(service);
    service.start();
    for (const char* key : {"apiServer", "msgHttpServer", "recordStartServer", "dotHttpServer"})
        Utils::writeConfig(key, service.baseUrl().c_str(), true);
    Utils::writeConfig("sspKey", kKey, true);
    Utils::writeConfig("lianmai_app_key", "0123456789abcdef", true);
    Utils::writeConfig("lianmai_token", "1700000000-0-0123456789abcdef0123456789abcdef", true);
    api.setSspConfig("{\"sspCoName\":\"zego\",\"sspAppId\":\"1234567\",\"sspToken\":\"" +
                         rtc::Base64::Encode(std::string(32, 's')) + "\"}",
                     kKey);
    api.setScheduleReply(0);
    zego_sim::reset();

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
    Sink sink;
    sdk()->setEventHandler(&sink);
    ytesting::NginxRtmp nginx;
    nginx.start();
    PubConfig record = yalo::defaultPubConfig();
    std::snprintf(record.rtmpUrls[0], sizeof(record.rtmpUrls[0]), "%s", nginx.rtmpUrl("mix").c_str());
    record.devType = 0;
    record.maxOutSize[0] = 640;
    record.maxOutSize[1] = 480;
    record.fps = 15;
    record.bitrate = 400000;
    std::snprintf(record.userId, sizeof(record.userId), "42");
    std::snprintf(record.roomId, sizeof(record.roomId), "room-1");
    sdk()->startPublish(&record);
    ASSERT_TRUE(sink.waitFor("rtmp_success", 10000));

    sdk()->startLianmaiZego(99, "lmroom");
    ASSERT_TRUE(sink.waitFor("connected", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // silence before the call
    zego_sim::addRemoteUser("5", ZegoWrapper::streamIdOf("5"), zego_sim::RemoteMedia::Synthetic);
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 240);
    sdk()->callZego(5, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    sdk()->hungupZego(5);
    sdk()->stopLianmaiZego();
    sdk()->stopPublish();
    ASSERT_TRUE(sink.waitFor("stop_success", 10000));
    sdk()->setEventHandler(nullptr);
    nginx.stop();  // the recording is complete
    platform_os::destroyOffscreenWindow(window);
    getYaloAudioDevice()->setCaptureWavFile(nullptr);

    const std::string raw = dir.file("mix.raw");
    ASSERT_EQ(0, ytesting::runFfmpeg({"-i", nginx.recordingOf("mix"), "-vn", "-ac", "1", "-ar", "16000", "-f",
                                      "s16le", raw},
                                     &output))
        << output;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const std::vector<Window> windows = windowsOf(pcm);
    ASSERT_GE(windows.size(), 12u);
    // The first second is the silent microphone alone.
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(windows[i].rms, 100) << i;
    // During the call: the partner's 440 Hz tone (about 220 crossings in 250 ms).
    int toneWindows = 0;
    for (const Window& w : windows)
        if (w.rms > 1000 && w.crossings > 190 && w.crossings < 250) ++toneWindows;
    EXPECT_GE(toneWindows, 4);
    UpLoadLog::getInstance()->stop();
    DotPoint::getInstance()->release();
    sdk()->release();
    service.stop();
}

}  // namespace

// The legacy publish end to end: the legacy start-up, then the AV engine
// stand-in's camera and microphone published to nginx-rtmp through the
// engine's own RTMP publisher, read back with ffprobe; the microphones and
// the publish watcher of the audio-endpoint stand-in around it; the server
// publish handed to the Kamo publish of a fake RTC stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "AudioDevWatcher.h"
#include "IRtmpSDK.h"
#include "RtmpPublisher.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "media_utils.h"
#include "platform_os/audio_endpoints.h"
#include "yrtc_entry.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

namespace ae = platform_os::audio_endpoints;
using yalo::YaloMediaEngineImpl;

// The cast makes this a negative int, -2147483632, and std::to_string puts that decimal form into
// the error text the duplicate-start check waits for.
constexpr int kPublishFail = static_cast<int>(0x80000010u);

IRtmpSDK* sdk() { return GetIRtmpSDKNew(); }
YaloMediaEngineImpl* engine() { return YaloMediaEngineImpl::getInstance(); }

// Text longer than size - 1 is cut and the result stays terminated, so callers pass sizeof of the
// destination array, not of a pointer.
void copyText(char* dst, size_t size, const std::string& text) { std::snprintf(dst, size, "%s", text.c_str()); }

// Turns each SDK callback into one line of text and keeps them in arrival order. The mutex guards
// the list because callbacks may arrive on another thread while the test waits or counts.
class Sink : public IRtmpSDKEvent {
public:
    void on_rtmp_success() override { add("rtmp_success"); }
    void on_rtmp_connect_failed(const char*, int, const char*) override { add("connect_failed"); }
    void on_error(int code, const char* text) override { add("error " + std::to_string(code) + " " + text); }
    void on_stop_success() override { add("stop_success"); }
    // A null text is recorded as empty, leaving two spaces in the line; a plugged-in microphone
    // gives for example "event 10124 usb 0".
    void on_event(int code, const char* text, int extra) override {
        add("event " + std::to_string(code) + " " + (text ? text : "") + " " + std::to_string(extra));
    }
    // Searches the whole history for an exact match, so an event that arrived before the call
    // satisfies it at once. Nothing is consumed: waiting for a second occurrence of the same event
    // needs clear() in between. Returns false when the time runs out.
    bool waitFor(const std::string& event, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    int count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mu_);
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        events_.clear();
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

// State 1, the default, stands for an active microphone; the publish case passes 2 for a disabled
// one.
ae::Endpoint microphone(const std::u16string& id, float volume, uint32_t state = 1) {
    ae::Endpoint e;
    e.id = id;
    e.name = u"Mic " + id;
    e.flow = ae::Flow::kCapture;
    e.state = state;
    e.masterScalar = volume;
    return e;
}

// Answers -1 for an unknown id, a value outside the volume range, so a missing endpoint can't pass
// for a silent one.
float volumeOf(const std::u16string& id) {
    ae::Endpoint e;
    return ae::find(id, &e) ? e.masterScalar : -1.0f;
}

PubConfig cdnRecord(const std::string& url) {
    PubConfig c = yalo::defaultPubConfig();
    copyText(c.rtmpUrls[0], sizeof(c.rtmpUrls[0]), url);
    c.devType = 0;  // the camera
    // The synthetic camera offers 640x360, 960x720 and 1280x720. The last is wider than 1200,
    // while 960x720 fits both limits and is the size the publish case expects.
    c.maxOutSize[0] = 1200;
    c.maxOutSize[1] = 800;  // output 960 x 720
    c.fps = 15;
    c.bitrate = 800000;
    copyText(c.userId, sizeof(c.userId), "42");
    copyText(c.roomId, sizeof(c.roomId), "room-1");
    return c;
}

class LegacyPublish : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ytesting::TempDir("legacy_publish");
        // The environment is set before init(), so whatever start-up reads from it already sees
        // the temporary directories and the synthetic camera.
        setenv("XDG_DATA_HOME", dir_->subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_->subdir("config").c_str(), 1);
        setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|640x360@15,960x720@15,1280x720@15", 1);
        AppData::startEventThread();
        ASSERT_TRUE(sdk()->init());
        ASSERT_TRUE(engine()->bSupportObs);
    }
    static void TearDownTestSuite() {
        sdk()->setEventHandler(nullptr);
        sdk()->release();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { sdk()->setEventHandler(&sink_); }
    // The SDK object outlives each test while sink_ is a member of the fixture, so the handler is
    // detached before the sink is destroyed.
    void TearDown() override { sdk()->setEventHandler(nullptr); }
    static ytesting::TempDir* dir_;
    Sink sink_;
};
ytesting::TempDir* LegacyPublish::dir_ = nullptr;

TEST_F(LegacyPublish, CdnPublishReachesNginxAtTheComputedSize) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ae::reset();
    ASSERT_TRUE(ae::addEndpoint(microphone(u"mic-a", 0.3f)));
    ASSERT_TRUE(ae::addEndpoint(microphone(u"mic-b", 0.55f)));
    ASSERT_TRUE(ae::addEndpoint(microphone(u"mic-off", 0.2f, 2)));
    LogCapture log;

    // Nobody accepts the connection: no success, the failure is reported.
    PubConfig dead = cdnRecord("rtmp://127.0.0.1:1/live/nobody");
    sdk()->startPublish(&dead);
    ASSERT_TRUE(sink_.waitFor("connect_failed", 10000));
    sdk()->stopPublish();
    ASSERT_TRUE(sink_.waitFor("stop_success", 10000));
    EXPECT_EQ(0, sink_.count("rtmp_success"));
    // Forgets the failed attempt; otherwise its "stop_success" would satisfy the wait after the
    // real publish's stop.
    sink_.clear();

    PubConfig record = cdnRecord(nginx.rtmpUrl("legacy"));
    sdk()->startPublish(&record);
    // Read without waiting: the output size and the microphone volumes have to be in place by the
    // time startPublish returns.
    EXPECT_EQ(960, engine()->outputWidth);
    EXPECT_EQ(720, engine()->outputHeight);
    // Every active microphone at full volume; the disabled one untouched.
    EXPECT_FLOAT_EQ(1.0f, volumeOf(u"mic-a"));
    EXPECT_FLOAT_EQ(1.0f, volumeOf(u"mic-b"));
    EXPECT_FLOAT_EQ(0.2f, volumeOf(u"mic-off"));
    // The publish watcher hears a microphone plugged in.
    ASSERT_TRUE(ae::addEndpoint(microphone(u"usb", 0.5f)));
    ae::flush();
    EXPECT_TRUE(sink_.waitFor("event 10124 usb 0", 5000));

    ASSERT_TRUE(sink_.waitFor("rtmp_success", 10000));
    ASSERT_TRUE(nginx.waitForPublisher("legacy", std::chrono::seconds(10)));
    // A second start during a running publish is refused with an error and leaves the first one
    // alone; the single "rtmp_success" counted after the stop confirms it.
    sdk()->startPublish(&record);
    EXPECT_TRUE(sink_.waitFor("error " + std::to_string(kPublishFail) + " start publish fail", 1000));
    // The stream key stays out of the log.
    EXPECT_TRUE(log.has("[0]rtmp://127.0.0.1:" + std::to_string(nginx.rtmpPort()) + "/live/***"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(std::string::npos, line.find("/live/legacy")) << line;

    // An index rides in the audio stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Sent once media has been flowing for a while, and followed by another pause so that the
    // audio carrying it goes out before the stop.
    sdk()->addIndice(0x5A5A1234, 0x13579BDF);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    sdk()->stopPublish();
    ASSERT_TRUE(sink_.waitFor("stop_success", 10000));
    EXPECT_EQ(1, sink_.count("rtmp_success"));

    // Unregistered: another microphone goes unheard.
    ASSERT_TRUE(ae::addEndpoint(microphone(u"usb2", 0.5f)));
    // The count below doesn't wait, so it relies on flush() having delivered any pending
    // notification first.
    ae::flush();
    EXPECT_EQ(0, sink_.count("event 10124 usb2 0"));
    ae::reset();
    nginx.stop();  // the recording is complete

    const std::string recording = nginx.recordingOf("legacy");
    const std::string probe = ytesting::ffprobe(recording);
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264\n")) << probe;
    // Width and height must be on adjacent lines, and the closing newline keeps a longer number
    // such as 7200 from matching.
    EXPECT_NE(std::string::npos, probe.find("width=960\nheight=720\n")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=aac\n")) << probe;
    std::ifstream in(recording, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both values must sit back to back, most significant byte first: 0x5A5A1234 gives 5A 5A 12 34
    // and 0x13579BDF gives 13 57 9B DF.
    EXPECT_NE(std::string::npos, bytes.find(std::string("\x5A\x5A\x12\x34\x13\x57\x9B\xDF", 8)));
}

// The server publish goes to the Kamo publish; with "byway" set the server
// publish runs all the same.
TEST_F(LegacyPublish, ServerPublishGoesToTheKamoPublish) {
    ytesting::FakeYRTC fake;
    yrtc::setRtcEntryForTesting(&fake);
    ASSERT_TRUE(Utils::writeConfig("byway", "true", true));
    fake.setAnswer("publishKamo", ytesting::FakeYRTC::Answer{0, "success"});
    // The RTMP address stays empty here; sdk_mode 1 selects the server publish, and its target is
    // httpBaseUrl.
    PubConfig record = cdnRecord("");
    record.sdk_mode = 1;
    record.crf = 20;  // not checked for the server
    copyText(record.httpBaseUrl, sizeof(record.httpBaseUrl), "http://127.0.0.1:1/kamo");
    sdk()->startPublish(&record);
    // Lets the fake's queued work finish; its prepared answer of code 0 is what reaches the sink
    // as "rtmp_success".
    fake.drain();
    EXPECT_TRUE(sink_.waitFor("rtmp_success", 5000));
    EXPECT_EQ(1u, fake.callsOf("publishKamo").size());
    EXPECT_TRUE(engine()->m_publishRunning);
    EXPECT_FALSE(engine()->m_bywayMode);
    sdk()->stopPublish();
    fake.drain();
    EXPECT_TRUE(sink_.waitFor("stop_success", 5000));
    EXPECT_FALSE(fake.callsOf("unpublishKamo").empty());
    // The configuration outlives this test, so the switch is emptied again for the cases that
    // follow.
    Utils::writeConfig("byway", "", true);
    // The fake lives on this test's stack, so the global entry must let go of it before the
    // function returns.
    yrtc::setRtcEntryForTesting(nullptr);
}

}  // namespace

// The legacy RTMP-SDK interface without a media server: the publish record's
// checks and output size, the filter description, music, the legacy
// start-up against the main one, the tips mode and the event sink replaced
// while other threads report through it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "AudioDevWatcher.h"
#include "IRtmpSDK.h"
#include "RtmpPublisher.h"
#include "YaloAVEngineControl.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "legacy_publish.h"
#include "media_utils.h"
#include "platform_os/audio_endpoints.h"
#include "platform_os/display.h"
#include "platform_os/offscreen_window.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"
#include "ytesting/temp_dir.h"

namespace {

using yalo::YaloMediaEngineImpl;
namespace ae = platform_os::audio_endpoints;

// Both codes exceed the largest int, so the cast makes them negative: 0x80000001 becomes
// -2147483647 and 0x80000010 becomes -2147483632. The sink prints an int through std::to_string,
// so the expected texts hold these negative decimals.
constexpr int kParamFailed = static_cast<int>(0x80000001u);
constexpr int kPublishFail = static_cast<int>(0x80000010u);

YaloMediaEngineImpl* engine() { return YaloMediaEngineImpl::getInstance(); }
IRtmpSDK* sdk() { return GetIRtmpSDKNew(); }
// Asks for the current AV engine on every call, because a test can change which one is current.
// The cast gives null when that engine is of another type, so tests assert the pointer before they
// rely on it.
YaloAVEngineControl* avControl() { return dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine()); }

// Cuts the text to size - 1 characters and writes the terminator. Cases that need a field without
// a terminator must therefore fill it with memset instead.
void copyText(char* dst, size_t size, const std::string& text) { std::snprintf(dst, size, "%s", text.c_str()); }

// A record that passes every check: a camera publish of 1280 x 720.
PubConfig goodRecord() {
    // The 1280 x 720 size, 15 fps and the camera picture name are not set below; they come from
    // these defaults. Cases lean on that: the one that sets camera_w to 1281 is refused only
    // because a picture name is already present.
    PubConfig c = yalo::defaultPubConfig();
    copyText(c.rtmpUrls[0], sizeof(c.rtmpUrls[0]), "rtmp://127.0.0.1:1/live/key");
    c.devType = 0;
    copyText(c.userId, sizeof(c.userId), "u-9");
    copyText(c.roomId, sizeof(c.roomId), "room-7");
    return c;
}

// Turns each report it overrides into one line of text, in order of arrival, so a test can compare
// a whole sequence of callbacks with a vector of strings. The list is guarded by a mutex because
// reports can come from threads other than the test's.
class Sink : public IRtmpSDKEvent {
public:
    void on_rtmp_success() override { add("rtmp_success"); }
    void on_error(int code, const char* text) override { add("error " + std::to_string(code) + " " + text); }
    void on_stop_success() override { add("stop_success"); }
    void on_stream_error(const char* user, int code, const char* text) override {
        add(std::string("stream_error ") + user + " " + std::to_string(code) + " " + text);
    }
    void on_event(int code, const char* text, int extra) override {
        // A null text is recorded as an empty string. The extra number comes last, so code 8 with
        // text "b" and extra 0 reads "event 8 b 0".
        add("event " + std::to_string(code) + " " + (text ? text : "") + " " + std::to_string(extra));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::string> out;
        // The swap empties the list under the lock, so a call returns just what arrived since the
        // previous one. Comparing the result with a single line also proves that nothing else was
        // reported.
        out.swap(events_);
        return out;
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(e);
    }
    std::mutex mu_;
    std::vector<std::string> events_;
};

// Fixture for state that outlives a test: the engine, the SDK, the settings and the environment
// belong to the process. The folder and the event thread are set up once per suite, while the sink
// is new for each test; what a test changes must be put back, in TearDown or in the test itself.
class LegacySdk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ytesting::TempDir("legacy_sdk");
        // The folders go into the environment before the event thread starts and before a test
        // touches the SDK, so settings and logs land in the temporary folder and not in the user's
        // own.
        setenv("XDG_DATA_HOME", dir_->subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_->subdir("config").c_str(), 1);
        setenv("YALO_ORVANTO_LOG", dir_->file("orvanto.log").c_str(), 1);
        AppData::startEventThread();
    }
    static void TearDownTestSuite() {
        // The sink is detached before the folder is removed.
        sdk()->setEventHandler(nullptr);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // Two tests leave or set this flag to false along the way, so each test begins with it
        // true; otherwise the outcome would depend on the order in which they run.
        engine()->bSupportObs = true;
        sdk()->setEventHandler(&sink_);
    }
    void TearDown() override {
        // sink_ is a member and dies right after this method, so it has to be detached first. This
        // relies on setEventHandler not returning while another thread is still inside the old
        // sink, which the last test of the suite checks.
        sdk()->setEventHandler(nullptr);
        platform_os::resetDisplayMonitors();
        // Leaves tips mode. With "byway" still "true", a later test's startPublish would show tips
        // instead of checking its record.
        Utils::writeConfig("byway", "", true);
    }
    // Static because SetUpTestSuite runs before a fixture object exists.
    static ytesting::TempDir* dir_;
    Sink sink_;
};
ytesting::TempDir* LegacySdk::dir_ = nullptr;

// Each check of the record at its boundaries, with the line it logs: a
// refused record names its field, a passing one reaches the output size.
TEST_F(LegacySdk, RecordChecksAtTheirBoundaries) {
    // Comparisons with NaN are false, so a check written as "below 0 or above 1" would let it
    // through. The NaN case below demands a refusal.
    const float nan = std::nanf("");
    // Each case changes a fresh good record in as few fields as it needs, so a refusal can be
    // traced to that change. The neighbours of a limit come in pairs: fps 60 passes and 61 is
    // refused, crf 36 passes and 37 is refused.
    struct Case {
        const char* name;
        std::function<void(PubConfig&)> change;
        const char* refusal;  // null: the record passes
    } cases[] = {
        {"defaults", [](PubConfig&) {}, nullptr},
        {"urlTotal 0", [](PubConfig& c) { c.urlTotal = 0; }, "RtmpSDK::ParamCheck urlTotal 0 Invalid!"},
        {"urlTotal 3", [](PubConfig& c) { c.urlTotal = 3; }, "RtmpSDK::ParamCheck urlTotal 3 Invalid!"},
        {"urlTotal 2, second unterminated",
         [](PubConfig& c) {
             // Both changes are needed. The second URL is looked at only when urlTotal counts it:
             // the case after this one fills it the same way, leaves urlTotal at 1 and passes.
             c.urlTotal = 2;
             std::memset(c.rtmpUrls[1], 'a', sizeof(c.rtmpUrls[1]));
         },
         "RtmpSDK::ParamCheck rtmpUrls[1] Invalid!"},
        {"urlTotal 1, second unterminated", [](PubConfig& c) { std::memset(c.rtmpUrls[1], 'a', 256); }, nullptr},
        {"urlTotal 2", [](PubConfig& c) { c.urlTotal = 2; }, nullptr},
        {"devType 3", [](PubConfig& c) { c.devType = 3; }, "RtmpSDK::ParamCheck devType InValid!"},
        {"cx 1920", [](PubConfig& c) { c.maxOutSize[0] = 1920; }, "RtmpSDK::ParamCheck maxOutSize.cx InValid!"},
        {"cy 1080", [](PubConfig& c) { c.maxOutSize[1] = 1080; }, "RtmpSDK::ParamCheck maxOutSize.cy InValid!"},
        {"1919 x 1079",
         [](PubConfig& c) {
             // The largest size accepted on both sides at once; the limits 1920 and 1080 are
             // themselves refused.
             c.maxOutSize[0] = 1919;
             c.maxOutSize[1] = 1079;
         },
         nullptr},
        {"cx 0", [](PubConfig& c) { c.maxOutSize[0] = 0; }, "RtmpSDK::ParamCheck maxOutSize.cx InValid!"},
        {"fps 0", [](PubConfig& c) { c.fps = 0; }, "RtmpSDK::ParamCheck fps InValid!"},
        {"fps 60", [](PubConfig& c) { c.fps = 60; }, nullptr},
        {"fps 61", [](PubConfig& c) { c.fps = 61; }, "RtmpSDK::ParamCheck fps InValid!"},
        {"micScale -0.01", [](PubConfig& c) { c.micScale = -0.01f; }, "RtmpSDK::ParamCheck micScale InValid!"},
        {"micScale NaN", [nan](PubConfig& c) { c.micScale = nan; }, "RtmpSDK::ParamCheck micScale InValid!"},
        {"scales 0", [](PubConfig& c) { c.micScale = c.spkScale = 0.0f; }, nullptr},
        {"spkScale 1.01", [](PubConfig& c) { c.spkScale = 1.01f; }, "RtmpSDK::ParamCheck spkScale InValid!"},
        {"sdk_mode 2", [](PubConfig& c) { c.sdk_mode = 2; }, "RtmpSDK::ParamCheck sdk_mode InValid!"},
        {"roomId unterminated", [](PubConfig& c) { std::memset(c.roomId, 'r', 256); },
         "RtmpSDK::ParamCheck roomId InValid!"},
        {"no logo, any logoX", [](PubConfig& c) { c.logoX = -5; }, nullptr},
        {"logo, logoX -1",
         [](PubConfig& c) {
             // The logo's position matters only once a logo file is named: without one, logoX -5
             // passes in the case above.
             copyText(c.logoFileName, 256, "logo.png");
             c.logoX = -1;
         },
         "RtmpSDK::ParamCheck logoX InValid!"},
        {"streamName unterminated", [](PubConfig& c) { std::memset(c.streamName, 's', 128); },
         "RtmpSDK::ParamCheck streamName InValid!"},
        {"h264Mode 3", [](PubConfig& c) { c.h264Mode = 3; }, "RtmpSDK::ParamCheck h264Mode InValid!"},
        {"crf 25", [](PubConfig& c) { c.crf = 25; }, "RtmpSDK::ParamCheck crf InValid!"},
        {"crf 26", [](PubConfig& c) { c.crf = 26; }, nullptr},
        {"crf 36", [](PubConfig& c) { c.crf = 36; }, nullptr},
        {"crf 37", [](PubConfig& c) { c.crf = 37; }, "RtmpSDK::ParamCheck crf InValid!"},
        {"crf 25 on the server",
         [](PubConfig& c) {
             // The range 26 to 36 for crf holds for sdk_mode 0. With sdk_mode 1 the same 25 that
             // was refused above passes.
             c.crf = 25;
             c.sdk_mode = 1;
         },
         nullptr},
        {"bitrate 3000000", [](PubConfig& c) { c.bitrate = 3000000; }, nullptr},
        {"bitrate 3000001", [](PubConfig& c) { c.bitrate = 3000001; }, "RtmpSDK::ParamCheck bitrate InValid!"},
        {"bitrate 3000001 on the server",
         [](PubConfig& c) {
             // The upper limit of 3000000 is likewise dropped when sdk_mode is 1.
             c.bitrate = 3000001;
             c.sdk_mode = 1;
         },
         nullptr},
        {"camera wider than the output", [](PubConfig& c) { c.camera_w = 1281; },
         "RtmpSDK::ParamCheck camera_w InValid!"},
        {"no camera picture, any camera_w",
         [](PubConfig& c) {
             // An empty picture name switches the camera_w check off, so even 5000 passes against
             // an output 1280 wide.
             c.camera_img[0] = '\0';
             c.camera_w = 5000;
         },
         nullptr},
        {"pic_img unterminated", [](PubConfig& c) { std::memset(c.pic_img, 'p', 260); },
         "RtmpSDK::ParamCheck pic_img InValid!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PubConfig record = goodRecord();
        c.change(record);
        // A new capture for each case: the same refusal line is expected from several cases, such
        // as fps 0 and fps 61, and the count of 1 must belong to this one.
        LogCapture log;
        EXPECT_EQ(c.refusal == nullptr, yalo::RtmpSDK::ParamCheck(&record));
        if (c.refusal) {
            // One refusal line and no "finished!" line show that the check stopped at the bad
            // field instead of carrying on to the end.
            EXPECT_EQ(1, log.count(c.refusal));
            EXPECT_FALSE(log.has("RtmpSDK::ParamCheck finished!"));
        } else {
            EXPECT_TRUE(log.has("RtmpSDK::ParamCheck fps Valid!"));
            EXPECT_TRUE(log.has("RtmpSDK::ParamCheck finished!"));
        }
    }
}

// The output size of cameras, screens (the monitors of platform/os) and
// windows (offscreen windows of this process), snapped to one of three sizes.
TEST_F(LegacySdk, OutputSizeOfCamerasScreensAndWindows) {
    // The numbers are edges, not sizes: left, top, right, bottom. The second monitor is 3160 -
    // 1920 = 1240 wide and 800 high, a ratio of 1.55.
    platform_os::setDisplayMonitors({{0, 0, 1920, 1080}, {1920, 0, 3160, 800}});
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(1200, 800);
    ASSERT_NE(0u, window);
    // devIndex is an int, so the record carries just the low 32 bits of the window handle, and the
    // engine has to find the window from them.
    const int32_t windowField = static_cast<int32_t>(window & 0xFFFFFFFFu);
    // The ratio of the source picks the size: 1920 / 1080 = 1.78 gives 1280 x 720, 1240 / 800 =
    // 1.55 gives 960 x 640, and 1.5 or less gives 960 x 720. The source depends on devType: types
    // 5 and 6 follow cx and cy here, so type 5 yields 1280 x 720 although the window's own ratio
    // is 1.5.
    struct Case {
        int devType, devIndex, cx, cy;
        // Also edges: {10, 10, 1250, 810} spans 1240 x 800, so the result is 960 x 640, where the
        // whole 1200 x 800 window would give 960 x 720. All zeros means no rectangle.
        int32_t rect[4];
        int w, h;  // 0: refused
    } cases[] = {
        {0, 0, 1280, 720, {0, 0, 0, 0}, 1280, 720},
        {0, 0, 1200, 800, {0, 0, 0, 0}, 960, 720},   // 1.5 is not above 1.5
        {0, 0, 1240, 800, {0, 0, 0, 0}, 960, 640},   // 1.55
        {0, 0, 640, 480, {0, 0, 0, 0}, 960, 720},
        {0, 0, 1000, 0, {0, 0, 0, 0}, 1280, 720},    // no height
        {1, 0, 1280, 720, {0, 0, 0, 0}, 1280, 720},  // 1920 x 1080
        {1, 1, 1280, 720, {0, 0, 0, 0}, 960, 640},   // 1240 x 800
        {1, 2, 1280, 720, {0, 0, 0, 0}, 0, 0},       // one past the last monitor
        {6, 1, 640, 480, {0, 0, 0, 0}, 960, 720},    // the fixed size wins
        {2, windowField, 1280, 720, {0, 0, 0, 0}, 960, 720},
        {5, windowField, 1280, 720, {0, 0, 0, 0}, 1280, 720},
        {2, windowField, 1280, 720, {10, 10, 1250, 810}, 960, 640},  // the capture rectangle first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.devType) + " " + std::to_string(c.devIndex) + " " + std::to_string(c.cx) +
                     "x" + std::to_string(c.cy));
        PubConfig record = goodRecord();
        record.devType = c.devType;
        record.devIndex = c.devIndex;
        record.maxOutSize[0] = c.cx;
        record.maxOutSize[1] = c.cy;
        std::memcpy(record.dstRect, c.rect, sizeof(c.rect));
        // Cleared so that a size left by the previous case cannot pass for this one's result.
        engine()->outputWidth = engine()->outputHeight = 0;
        LogCapture log;
        EXPECT_EQ(c.w != 0, engine()->calcOutputSize(&record));
        if (c.w) {
            EXPECT_EQ(c.w, engine()->outputWidth);
            EXPECT_EQ(c.h, engine()->outputHeight);
        } else {
            EXPECT_TRUE(log.has("[stream_publish]get screen rect failed! YaloMediaEngineImpl::calcOutputSize"));
        }
    }
    // The refused monitor index was only logged. A window that cannot be measured, below, is also
    // reported to the sink.
    EXPECT_TRUE(sink_.take().empty());

    // A window that is gone: the publish fails with the window's text, and
    // the record's check with it.
    ASSERT_TRUE(platform_os::destroyOffscreenWindow(window));
    // The handle was valid until the line above destroyed its window, so the check fails on the
    // lookup and not on a malformed number. ParamCheck itself sends the report, since no publish
    // is started here.
    PubConfig record = goodRecord();
    record.devType = 2;
    record.devIndex = windowField;
    EXPECT_FALSE(yalo::RtmpSDK::ParamCheck(&record));
    EXPECT_EQ(std::vector<std::string>{"error " + std::to_string(kPublishFail) +
                                       " [stream_publish]get window rect failed"},
              sink_.take());
}

// The record's dump reads no further than its fields and shows no stream key.
TEST_F(LegacySdk, RecordDumpIsBoundedAndMasked) {
    // The dump prints the count as given but lists no more than the two URLs that exist; a loop
    // that trusted urlTotal would run past the array.
    PubConfig record = goodRecord();
    record.urlTotal = 7;  // only two URLs exist
    // Two secrets to hide: the last part of the path, which is the stream key, and the value of
    // the token parameter. Each must come out as ***.
    copyText(record.rtmpUrls[0], 256, "rtmp://cdn.example/live/SECRETKEY?token=TOKEN1");
    std::memset(record.rtmpUrls[1], 'x', 256);  // no terminator
    std::memset(record.userId, 'u', 256);
    const std::string dump = yalo::dumpPubConfig(record);
    // Exactly 256 x's and then a newline: a dump that looked for a terminator would put bytes of
    // the next field between them. userId gets the same test below.
    EXPECT_NE(std::string::npos, dump.find("urlTotal:7\n[0]rtmp://cdn.example/live/***?token=***\n[1]" +
                                           std::string(256, 'x') + "\nrecordFileName:"));
    EXPECT_EQ(std::string::npos, dump.find("[2]"));
    EXPECT_NE(std::string::npos, dump.find("userId:" + std::string(256, 'u') + "\nroomId:room-7\n"));
    EXPECT_EQ(std::string::npos, dump.find("SECRETKEY"));
    EXPECT_EQ(std::string::npos, dump.find("TOKEN1"));
    EXPECT_NE(std::string::npos, dump.find("maxOutSize:1280x720\nfps:15\nbHasAudio:1\n"));
}

// Compares the whole list byte for byte, so key order, the spelling of the keys, numbers written
// as strings and the final newline are all fixed. The escaped bytes are the UTF-8 form of the
// display names.
TEST_F(LegacySdk, FilterListIsCompactSortedUtf8WithANewline) {
    const std::string golden =
        "[{\"filterName\":\"sharpness_filter\",\"filterProperities\":[{\"friendlyName\":\"\xE9\x94\x90\xE5\xBA\xA6\","
        "\"properityName\":\"sharpness\",\"properityType\":\"float\",\"properityValueDefault\":\"0.08\","
        "\"properityValueMax\":\"1.00\",\"properityValueMin\":\"0.00\"}],\"friendlyName\":\"sharpness_filter\"},"
        "{\"filterName\":\"color_filter\",\"filterProperities\":["
        "{\"friendlyName\":\"\xE4\xBA\xAE\xE5\xBA\xA6\",\"properityName\":\"brightness\",\"properityType\":\"float\","
        "\"properityValueDefault\":\"0.00\",\"properityValueMax\":\"1.00\",\"properityValueMin\":\"-1.00\"},"
        "{\"friendlyName\":\"\xE9\xA2\x9C\xE8\x89\xB2\",\"properityName\":\"color\",\"properityType\":\"int\","
        "\"properityValueDefault\":\"16777215\",\"properityValueMax\":\"\",\"properityValueMin\":\"\"},"
        "{\"friendlyName\":\"\xE5\xAF\xB9\xE6\xAF\x94\xE5\xBA\xA6\",\"properityName\":\"contrast\","
        "\"properityType\":\"float\",\"properityValueDefault\":\"0.00\",\"properityValueMax\":\"2.00\","
        "\"properityValueMin\":\"-2.00\"},"
        "{\"friendlyName\":\"\xE4\xBC\xBD\xE9\xA9\xAC\",\"properityName\":\"gamma\",\"properityType\":\"float\","
        "\"properityValueDefault\":\"0.00\",\"properityValueMax\":\"3.00\",\"properityValueMin\":\"-3.00\"},"
        "{\"friendlyName\":\"\xE8\x89\xB2\xE8\xB0\x83\xE5\x81\x8F\xE7\xA7\xBB\",\"properityName\":\"hue_shift\","
        "\"properityType\":\"float\",\"properityValueDefault\":\"0.00\",\"properityValueMax\":\"180.00\","
        "\"properityValueMin\":\"-180.00\"},"
        "{\"friendlyName\":\"\xE4\xB8\x8D\xE9\x80\x8F\xE6\x98\x8E\xE5\xBA\xA6\",\"properityName\":\"opacity\","
        "\"properityType\":\"int\",\"properityValueDefault\":\"100\",\"properityValueMax\":\"100\","
        "\"properityValueMin\":\"0\"},"
        "{\"friendlyName\":\"\xE9\xA5\xB1\xE5\x92\x8C\xE5\xBA\xA6\",\"properityName\":\"saturation\","
        "\"properityType\":\"float\",\"properityValueDefault\":\"0.00\",\"properityValueMax\":\"5.00\","
        "\"properityValueMin\":\"-1.00\"}],"
        "\"friendlyName\":\"\xE8\x89\xB2\xE5\xBD\xA9\xE6\xA0\xA1\xE6\xAD\xA3\"}]\n";
    // A null buffer only asks for the length, which does not count the terminating zero. A caller
    // therefore needs a buffer of one byte more than the result.
    const int length = sdk()->getFilterList(nullptr);
    EXPECT_EQ(static_cast<int>(golden.size()), length);
    // Eight spare bytes filled with '#' reveal a write past the end. The first takes the
    // terminator, and the one after it must still be '#'.
    std::vector<char> out(golden.size() + 8, '#');
    EXPECT_EQ(length, sdk()->getFilterList(out.data()));
    EXPECT_EQ(golden, std::string(out.data()));
    EXPECT_EQ('#', out[golden.size() + 1]);  // the text and its zero, nothing more
}

// Music sets the AV engine's speaker status: 1 alone, 0 (echo) during a
// link-mic, 2 when it stops; during a link-mic nobody asks the AV engine
// whether music plays.
TEST_F(LegacySdk, MusicAndTheSpeakerStatus) {
    ASSERT_NE(nullptr, avControl());
    // The log belongs to a process-wide engine and may hold calls of earlier tests, while the
    // comparison below covers the whole log.
    avControl()->clearCallLog();
    EXPECT_TRUE(sdk()->startMusic(0));
    // Set by hand to put the engine in the link-mic state without a real link. It is cleared again
    // before stopMusic, so the last two calls go the ordinary way.
    engine()->zegoLianmaiActive = true;
    EXPECT_TRUE(sdk()->startMusic(0));
    EXPECT_FALSE(sdk()->hasStartMusic());
    engine()->zegoLianmaiActive = false;
    sdk()->stopMusic();
    EXPECT_FALSE(sdk()->hasStartMusic());
    // hasStartMusic was called twice but appears once, as the last entry: the first call fell
    // within the link-mic and was answered without the AV engine.
    EXPECT_EQ((std::vector<std::string>{"SetSpeakerStatus(1)", "SetSpeakerStatus(0)", "SetSpeakerStatus(2)",
                                        "HasStartMusic"}),
              avControl()->callLog());
}

// The level monitor hands the AV engine a function that turns its level
// (0 to 100) into a fraction for the caller's listener; without the outside
// AV engine it refuses.
TEST_F(LegacySdk, VolumeMonitorTurnsLevelsIntoFractions) {
    // Stands in for the outside AV engine. It keeps the function it is given, so the test can feed
    // in levels by hand, and counts the stops that really reach it.
    struct LevelEngine : yaloAVEngineOri {
        std::function<void(int)> callback;
        int interval = 0;
        int stops = 0;
        int StartVolMonitor(std::function<void(int)> cb, int ms) override {
            callback = std::move(cb);
            interval = ms;
            return 0;
        }
        void StopVolMonitor() override { ++stops; }
    } levels;
    // The function refers to a local object, so it has to be cleared before the test returns, as
    // the last line does.
    engine()->outsideAvEngine = [&levels]() -> IYaloAVEngine* { return &levels; };
    struct Listener : IRtmpSDKVolumeListener {
        std::vector<float> heard;
        void onVolume(float level) override { heard.push_back(level); }
    } listener;
    EXPECT_TRUE(sdk()->StartVolMonitor(&listener, 250));
    EXPECT_EQ(250, levels.interval);
    ASSERT_TRUE(levels.callback);
    // Each level is divided by 100: 57 arrives as 0.57 and 1 as 0.01. The vectors are compared
    // exactly, without a tolerance.
    for (int level : {57, 100, 0, 1}) levels.callback(level);
    EXPECT_EQ((std::vector<float>{0.57f, 1.0f, 0.0f, 0.01f}), listener.heard);
    EXPECT_TRUE(sdk()->StopVolMonitor());
    EXPECT_EQ(1, levels.stops);
    // With the flag off both calls must refuse before they reach the engine, which is why the stop
    // count stays at 1.
    engine()->bSupportObs = false;
    EXPECT_FALSE(sdk()->StartVolMonitor(&listener, 250));
    EXPECT_FALSE(sdk()->StopVolMonitor());
    EXPECT_EQ(1, levels.stops);
    engine()->bSupportObs = true;
    engine()->outsideAvEngine = nullptr;
}

// The legacy start-up and the main one share one running flag: among many
// concurrent legacy starts one starts the engine, and the main start-up
// that follows is refused; release and a second release.
TEST_F(LegacySdk, OneStartUpUnderConcurrentCalls) {
    LogCapture log;
    const std::string logs = dir_->subdir("legacy_logs");
    RtmpSDKSetLogPathNew((logs + "/").c_str());
    std::promise<void> go;
    // A gate shared by all the threads: each waits on its own start-up call until set_value, so
    // the calls come close together instead of one after another as the threads are created.
    std::shared_future<void> ready = go.get_future().share();
    std::vector<std::thread> threads;
    std::atomic<int> answeredTrue{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            ready.wait();
            answeredTrue += sdk()->init() ? 1 : 0;
        });
    go.set_value();
    for (auto& t : threads) t.join();
    // Losing the race is not a failure. All six calls return true, one having started the engine
    // and five having found it running; the two log counts, 1 and 5, tell them apart.
    EXPECT_EQ(6, answeredTrue.load());
    EXPECT_EQ(1, log.count("voz's work thread init sdk"));
    EXPECT_EQ(5, log.count("sdk is already Running"));
    EXPECT_TRUE(engine()->sdkRunning);
    EXPECT_TRUE(sdkEarlyLogMode);
    // The log file of the legacy start-up, in the folder the caller chose.
    int early = 0;
    // rfind with position 0 matches only at the start of the name, so this counts the files with
    // that prefix. One file again means one start.
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        early += entry.path().filename().string().rfind("no_start_webrtc_log_", 0) == 0;
    EXPECT_EQ(1, early);
    EXPECT_EQ(logs + "/", sdkVendorLogFolder) << "the live room logs beside it";
    // Undoes the folder choice, which is global and would otherwise carry over to the next
    // start-up.
    RtmpSDKSetLogPathNew("");

    // The answer comes through a callback, so it is handed over by a promise and awaited for at
    // most 10 seconds; a start-up that never answers fails the test instead of hanging it.
    std::promise<std::string> answer;
    yalo::RoomConfig room;
    engine()->initSdk("app", "token", 1, "room", yalo::AUDIENCE, room,
                      [&](int code, std::string text) { answer.set_value(std::to_string(code) + " " + text); },
                      "", "");
    auto result = answer.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ("-1002 has init", result.get());

    // With the outside AV engine current the level monitor runs.
    struct Listener : IRtmpSDKVolumeListener {
        void onVolume(float) override {}
    } listener;
    EXPECT_TRUE(sdk()->StartVolMonitor(&listener, 100));
    EXPECT_TRUE(sdk()->StopVolMonitor());

    EXPECT_TRUE(sdk()->release());
    EXPECT_FALSE(engine()->sdkRunning);
    EXPECT_TRUE(log.has("GetIYaloAVEngine UnInit finished"));
    // A release with nothing running still returns true and leaves just a log line.
    EXPECT_TRUE(sdk()->release());
    EXPECT_EQ(1, log.count("release sdk ,but sdk has not init"));

    // An outside AV engine that does not start: the built-in one takes
    // over, and the operations that need the outside one refuse.
    avControl()->setInitResult(false);
    // The start-up succeeds even though the outside engine refused; the switch shows in
    // bSupportObs, now false.
    EXPECT_TRUE(sdk()->init());
    EXPECT_FALSE(engine()->bSupportObs);
    EXPECT_TRUE(log.has("is not support obs use AVEngineOri"));
    EXPECT_FALSE(sdk()->StartVolMonitor(&listener, 100));
    sdk()->startPublish(nullptr);  // refused at once, nothing reported
    EXPECT_TRUE(log.has("[YaloMediaEngineImpl::startPublish] don't startPublish"));
    EXPECT_TRUE(sdk()->release());
    // Put back because the engine object is shared, and later start-ups would otherwise fall back
    // as well.
    avControl()->setInitResult(true);
    // Covers the whole test: neither the starts and releases nor the refused publish may report to
    // the sink.
    EXPECT_TRUE(sink_.take().empty());
}

// Tips mode: the room and user go to config.ini, the tips library shows the
// room, the caller hears success, nothing is published; indices go to the
// configured window as message 10224, and to no id that is not a window.
TEST_F(LegacySdk, TipsModeShowsTheTipsAndPostsIndicesToItsWindow) {
    ASSERT_TRUE(Utils::writeConfig("byway", "true", true));
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(64, 64);
    ASSERT_NE(0u, window);
    // The handle is stored as decimal text. addIndice reads it back from the settings, so changing
    // the entry later redirects the indices without a new publish.
    ASSERT_TRUE(Utils::writeConfig("byway_window", std::to_string(window).c_str(), true));
    LogCapture log;
    PubConfig record = goodRecord();
    record.devType = 1;
    sdk()->startPublish(&record);
    EXPECT_EQ(std::vector<std::string>{"rtmp_success"}, sink_.take());
    EXPECT_EQ("room-7", Utils::readConfigString("roomId", true));
    EXPECT_EQ("u-9", Utils::readConfigString("uid", true));
    EXPECT_TRUE(engine()->m_bywayMode);
    EXPECT_FALSE(engine()->m_publishRunning);
    EXPECT_FALSE(GetRtmpPublisher()->publishing());
    EXPECT_FALSE(log.has("[stream_publish]startPublish"));
    const yalo::OrvantoEntries entries = yalo::orvantoEntries();
    EXPECT_NE(nullptr, entries.tips);
    EXPECT_NE(nullptr, entries.tipsLianmaiParam);
    {
        // The file is the one named by YALO_ORVANTO_LOG in SetUpTestSuite. Just its first line is
        // compared, so a line written there by an earlier test would be read instead. dev=1 is the
        // record's devType.
        std::ifstream in(dir_->file("orvanto.log"));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ("OrvantoTips room=room-7 user=u-9 mode=0 dev=1", line);
    }

    // The first argument becomes wParam and the second lParam. The -1 checks that a negative value
    // keeps its sign on the way.
    sdk()->addIndice(3, 77);
    sdk()->addIndice(4, -1);
    std::vector<platform_os::WindowMessage> messages;
    ASSERT_TRUE(platform_os::takeOffscreenWindowMessages(window, &messages));
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(10224u, messages[0].message);
    EXPECT_EQ(3u, messages[0].wParam);
    EXPECT_EQ(77, messages[0].lParam);
    EXPECT_EQ(-1, messages[1].lParam);
    // An id from the settings file that is not a window of ours gets nothing.
    for (const std::string& bad : {std::to_string(window + 1), std::string("12abc"), std::string("-5")}) {
        // Three kinds of bad id: a number that belongs to no window, digits followed by letters,
        // and a negative number. The second must be refused as a whole, not read as 12.
        ASSERT_TRUE(Utils::writeConfig("byway_window", bad.c_str(), true));
        sdk()->addIndice(5, 5);
        EXPECT_TRUE(log.has("byway_window is not a window: " + bad));
    }
    // The earlier call took the first two messages off the queue, so an empty result shows that
    // none of the bad ids reached the real window.
    ASSERT_TRUE(platform_os::takeOffscreenWindowMessages(window, &messages));
    EXPECT_TRUE(messages.empty());

    sdk()->stopPublish();
    EXPECT_EQ(std::vector<std::string>{"stop_success"}, sink_.take());
    EXPECT_TRUE(log.has("RtmpSDK::stopPublish byway"));
    platform_os::destroyOffscreenWindow(window);
}

// A refused record: 0x80000001, the stop answers at once and nothing runs;
// an index in server mode is only logged.
TEST_F(LegacySdk, RefusedRecordLeavesLaterPublishesPossible) {
    LogCapture log;
    PubConfig record = goodRecord();
    // A frame rate of 0 is enough for ParamCheck to refuse an otherwise good record.
    record.fps = 0;
    sdk()->startPublish(&record);
    EXPECT_EQ(std::vector<std::string>{"error " + std::to_string(kParamFailed) + " [stream_publish]start param failed"},
              sink_.take());
    EXPECT_FALSE(engine()->m_publishRunning);
    // The stop is answered with success although no publish ever ran, so a caller that waits for
    // stop_success after a failed start is not left waiting.
    sdk()->stopPublish();
    EXPECT_EQ(std::vector<std::string>{"stop_success"}, sink_.take());

    record.sdk_mode = 1;
    record.fps = 15;
    // Called directly, with no publish running: it makes the engine take over this record's
    // sdk_mode, which addIndice then consults. The second call, with mode 0, takes the engine out
    // of server mode again.
    engine()->changeVideoSource(&record, false, 0);
    sdk()->addIndice(1, 2);
    EXPECT_TRUE(log.has("udp mode not support add indice"));
    record.sdk_mode = 0;
    engine()->changeVideoSource(&record, false, 0);
    // The outside AV engine's slot 79 is handed the caller's whole record
    // (the stand-in logs the record's device type).
    record.devType = 2;
    auto* outside = dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine());
    ASSERT_NE(outside, nullptr);
    // Drops what the earlier source changes logged, so the entry found below must come from the
    // next call.
    outside->clearCallLog();
    engine()->changeVideoSource(&record, false, 0);
    const std::vector<std::string> calls = outside->callLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ChangeVideoSource(2)"), calls.end());
}

// Reports keep arriving from other threads (the publisher's forwarder, the
// engine's event forwarding and the publish watcher) while the caller
// replaces its sink and frees the old one as soon as the replacement
// returns; a sink may also replace itself from inside a report.
TEST_F(LegacySdk, ReplacedSinkIsNeverCalledAfterTheReplacementReturns) {
    // Checks the freed flag on entry and again after 200 microseconds. The pause keeps a report
    // inside the sink long enough for a replacement to overlap it; if setEventHandler returned too
    // early, the second check would see the flag set.
    struct Counting : IRtmpSDKEvent {
        std::atomic<int> calls{0};
        std::atomic<bool> freed{false};
        void on_event(int, const char*, int) override {
            EXPECT_FALSE(freed.load());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_FALSE(freed.load());
            ++calls;
        }
        void on_rtmp_resume(const char*) override { on_event(0, "", 0); }
    };
    ae::reset();
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    // Three threads report by different routes: direct events, the forwarder's resume callback
    // and, further down, changes of audio endpoints seen by the watcher. Each one loops until stop
    // is set.
    reporters.emplace_back([&] {
        while (!stop) sdk()->notifyEvent(1, "x", 2);
    });
    reporters.emplace_back([&] {
        while (!stop) yalo::legacyEventForwarder()->on_rtmp_resume("rtmp://h/live/s");
    });
    IMMDeviceEnumerator* enumerator = createMMDeviceEnumerator();
    ASSERT_NE(nullptr, enumerator);
    engine()->spkWatcher->init(true);
    // From here on, endpoint changes made by the third thread reach the watcher, which must be
    // registered before that thread starts.
    ASSERT_EQ(S_OK, enumerator->RegisterEndpointNotificationCallback(engine()->spkWatcher));
    reporters.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // Cycles through twenty ids, from "mica" to "mict". Each endpoint is removed right
            // after it is added, so the list does not grow.
            const std::u16string id = u"mic" + std::u16string(1, char16_t(u'a' + i % 20));
            ae::Endpoint e;
            e.id = id;
            e.name = u"Mic";
            e.flow = ae::Flow::kCapture;
            ae::addEndpoint(e);
            ae::removeEndpoint(id);
        }
    });
    int total = 0;
    for (int round = 0; round < 200; ++round) {
        auto* sink = new Counting();
        sdk()->setEventHandler(sink);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        // This is the call under test: once it returns, no thread may still be inside the old
        // sink. Only then is the flag set, the count read and the sink deleted, and that order
        // must stay.
        sdk()->setEventHandler(nullptr);
        sink->freed = true;
        total += sink->calls;
        delete sink;
    }
    stop = true;
    // The threads are joined before the watcher is unregistered, so no endpoint is being added or
    // removed meanwhile.
    for (auto& t : reporters) t.join();
    ae::flush();
    ASSERT_EQ(S_OK, enumerator->UnregisterEndpointNotificationCallback(engine()->spkWatcher));
    enumerator->Release();
    ae::reset();
    // Without a single report the rounds would have proved nothing, so at least one sink must have
    // been called.
    EXPECT_GT(total, 0);

    // Replaces itself from within its own report. If setEventHandler waited for that report to
    // end, the thread would wait for itself forever. A plain int will do for the count, as the
    // reporting threads have already been joined.
    struct SelfReplacing : IRtmpSDKEvent {
        IRtmpSDKEvent* next = nullptr;
        int calls = 0;
        void on_event(int, const char*, int) override {
            ++calls;
            sdk()->setEventHandler(next);  // returns: this very report is not waited for
        }
    } first;
    Sink second;
    first.next = &second;
    sdk()->setEventHandler(&first);
    // Event 7 reaches the first sink, which installs the second while handling it. Event 8
    // therefore goes to the second alone, and the first stays at one call.
    sdk()->notifyEvent(7, "a", 0);
    sdk()->notifyEvent(8, "b", 0);
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(std::vector<std::string>{"event 8 b 0"}, second.take());
}

}  // namespace

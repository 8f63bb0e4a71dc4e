// The legacy device-utility interface against the AV engine library
// (synthetic cameras), the audio-endpoint catalogue and the synthetic audio
// devices: camera names, the camera display, property writes, the logo
// check, the Core Audio microphone list, the device watch and the voice test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "IMediaDeviceUtil.h"
#include "IYaloAVEngine.h"
#include "YaloAVEngineControl.h"
#include "YaloAudioDevice.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "platform_os/audio_endpoints.h"
#include "platform_os/core_audio.h"
#include "platform_os/offscreen_window.h"
#include "ytesting/temp_dir.h"

using yalo::YaloMediaEngineImpl;
namespace endpoints = platform_os::audio_endpoints;

namespace {

// The order matters: index 0 is "cam-a" and index 1 is "cam-b". The size is used too, since the
// Frames sink counts only pictures of 160x120.
const char kCameras[] = "Cam A|cam-a|160x120@20;Cam B with a longer name|cam-b|160x120@20";

YaloMediaEngineImpl* impl() { return YaloMediaEngineImpl::getInstance(); }
IMediaDeviceUtil* util() { return GetMediaDeviceUtilNew(); }
// The call log and the preview count belong to the concrete class, hence the cast. It gives null
// for another implementation, and the tests use the result unchecked, so they need this one.
YaloAVEngineControl* av() { return dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine()); }

// Polls a condition that another thread makes true. The condition is tested before the clock, so
// one that already holds returns at once, and a last test is made after the final sleep.
bool waitUntil(const std::function<bool()>& ok, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Posts a closure to the engine and waits until it has run, which serves as a barrier for work
// posted earlier. A failed assertion here leaves only this function; the calling test goes on.
void drain() {
    std::promise<void> done;
    impl()->post([&] { done.set_value(); });
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
}

// Compares whole log entries, so the text must match the logged form exactly, arguments included.
// It finds a call anywhere since the last clearCallLog(), which is why tests clear the log between
// steps.
bool called(const std::string& call) {
    for (const auto& c : av()->callLog())
        if (c == call) return true;
    return false;
}

// The legacy event sink: the numbered events, from any thread.
class Sink : public IRtmpSDKEvent {
public:
    // A null text is stored as an empty string, and the third argument is dropped. The lock is
    // needed because tests read the list while events may still arrive.
    void on_event(int code, const char* text, int) override {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back({code, text ? text : ""});
    }
    // Returns a copy, so a test can examine the events without holding the lock.
    std::vector<std::pair<int, std::string>> of(int code) {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::pair<int, std::string>> out;
        for (const auto& e : events_)
            if (e.first == code) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        events_.clear();
    }

private:
    std::mutex mu_;
    std::vector<std::pair<int, std::string>> events_;
};

// A preview sink counting its frames.
class Frames : public IYaloVideoPreviewEvent {
public:
    // Pictures of another size are not counted, so a preview with the wrong size makes the waiting
    // test time out.
    void OnPreviewFrame(const uint8_t*, int width, int height, int) override {
        if (width == 160 && height == 120) ++count;
    }
    std::atomic<int> count{0};
};

// The engine and the endpoint catalogue are shared by the whole process, so the fixture puts them
// into a known state before a test and undoes the test's changes afterwards. The directory and the
// event thread last for the suite.
class DeviceUtil : public ::testing::Test {
protected:
    // The environment is set before SetUp first asks for the AV engine, so the synthetic cameras
    // and the temporary folders are in place by then. The last argument, 1, replaces a value
    // inherited from the shell.
    static void SetUpTestSuite() {
        dir_ = new ytesting::TempDir("device_util");
        setenv("XDG_DATA_HOME", dir_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
        setenv("YALO_SYNTHETIC_CAMERAS", kCameras, 1);
        AppData::startEventThread();
    }
    static void TearDownTestSuite() {
        AppData::stopEventThread();
        delete dir_;
        dir_ = nullptr;
    }
    // Clearing the log here means called() sees only what the current test caused.
    void SetUp() override {
        endpoints::reset();
        endpoints::clearFailures();
        av()->clearCallLog();
        impl()->rtmpSdk()->setEventHandler(&sink_);
    }
    // Runs after a failed assertion as well, so it stops whatever a test may have left running.
    // The handler is withdrawn first because sink_ is destroyed with the fixture, and the property
    // writer is removed because it refers to local variables of its test.
    void TearDown() override {
        impl()->rtmpSdk()->setEventHandler(nullptr);
        util()->stopVoiceTest();
        util()->stopAudioDeviceWatch();
        util()->closeCamera();
        impl()->setCameraPropertyWriter(nullptr);
        // A failure that was injected but not yet used up would otherwise hit the next test.
        endpoints::clearFailures();
        endpoints::reset();
    }
    Sink sink_;
    static ytesting::TempDir* dir_;
};
ytesting::TempDir* DeviceUtil::dir_ = nullptr;

// A name or id goes out only when it fits whole with its terminator; the
// answer is true either way.
TEST_F(DeviceUtil, CameraNameAndIdGoOutWholeOrNotAtAll) {
    EXPECT_EQ(2, util()->getCameraCount());
    const std::string name = "Cam B with a longer name", id = "cam-b";
    struct Case {
        unsigned nameLen, idLen;
        bool nameOut, idOut;
    };
    // The name has 24 characters and the id 5, so they need 25 and 6 bytes with the terminator.
    // The rows are ample room, an exact fit, a name one byte short, an id one byte short, and no
    // room at all. A short buffer for one must not hold back the other.
    const Case cases[] = {{512, 512, true, true},
                          {unsigned(name.size()) + 1, unsigned(id.size()) + 1, true, true},
                          {unsigned(name.size()), unsigned(id.size()) + 1, false, true},
                          {unsigned(name.size()) + 1, unsigned(id.size()), true, false},
                          {0, 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameLen) + "/" + std::to_string(c.idLen));
        char nameBuf[600], idBuf[600];
        // The filler tells an untouched buffer from one that was written, even if only an empty
        // string was put there.
        std::memset(nameBuf, '#', sizeof(nameBuf));
        std::memset(idBuf, '#', sizeof(idBuf));
        EXPECT_TRUE(util()->getCameraNameAndId(1, nameBuf, c.nameLen, idBuf, c.idLen));
        if (c.nameOut)
            EXPECT_EQ(name, std::string(nameBuf));
        else
            EXPECT_EQ('#', nameBuf[0]);
        if (c.idOut)
            EXPECT_EQ(id, std::string(idBuf));
        else
            EXPECT_EQ('#', idBuf[0]);
        // With 24 characters the terminator is at index 24, so index 25 must still hold the
        // filler.
        EXPECT_EQ('#', nameBuf[name.size() + 1]);  // nothing beyond the terminator
    }
    char nameBuf[64] = "keep", idBuf[64] = "keep";
    // Only indexes 0 and 1 exist. For an index out of range the answer is false and the name
    // buffer keeps its text.
    EXPECT_FALSE(util()->getCameraNameAndId(5, nameBuf, 64, idBuf, 64));
    EXPECT_STREQ("keep", nameBuf);
}

// The camera display: closed first in every case; frames to the caller's
// sink or pictures into the window; closeCamera answers the preview's stop
// while one runs, else the camera's close.
TEST_F(DeviceUtil, ShowCameraIntoSinkOrWindowAndClose) {
    // With neither a window nor a sink there is nowhere to show the pictures, so the call is
    // refused. The previous camera has been closed by then all the same.
    EXPECT_FALSE(util()->showCameraById(0, "cam-a", true, false, 0, nullptr));
    EXPECT_TRUE(called("CloseCamera(1)"));
    EXPECT_FALSE(called("ShowCamera(\"cam-a\", 0)"));

    Frames frames;
    av()->clearCallLog();
    ASSERT_TRUE(util()->showCameraById(0, "cam-a", false, true, 0, &frames));
    EXPECT_TRUE(called("CloseCamera(1)"));
    EXPECT_TRUE(called("ShowCamera(\"cam-a\", 1)"));
    ASSERT_TRUE(waitUntil([&] { return frames.count >= 3; }));
    EXPECT_EQ(0, util()->closeCamera());  // the preview's stop
    EXPECT_TRUE(called("StopPreview"));
    // After the stop the count must stand still. The 150 ms give a preview that is still running
    // time to deliver another frame.
    const int seen = frames.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(seen, frames.count);
    av()->clearCallLog();
    // Closes the camera directly first, to learn what a close answers when no preview runs. The
    // device interface must then pass on that same answer.
    const int closeAnswer = GetIYaloAVEngine()->CloseCamera(false);
    EXPECT_EQ(closeAnswer, util()->closeCamera());  // no preview: the camera's close
    EXPECT_FALSE(called("StopPreview"));

    // Now the pictures go to a window, with no sink given. The window counts what is presented to
    // it, which stands in for the frame counter above.
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(160, 120);
    ASSERT_NE(0u, window);
    ASSERT_TRUE(util()->showCameraById(window, "cam-b", false, false, 0, nullptr));
    EXPECT_TRUE(called("Preview(window)"));
    EXPECT_TRUE(waitUntil([&] { return platform_os::offscreenWindowPresentCount(window) >= 3; }));
    EXPECT_EQ(0, util()->closeCamera());
    // Checked before the window is destroyed, so that no preview is left drawing into it.
    EXPECT_EQ(0, av()->openPreviews());
    platform_os::destroyOffscreenWindow(window);
}

// Writes arriving while one runs wait; a newer value replaces the waiting
// one, negative values included; the waiting value is applied after the
// running write.
TEST_F(DeviceUtil, PropertyWritesWhileBusyApplyTheLastIncludingNegative) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::pair<int, float>> writes;
    // Stands in for the driver and holds the first write until the test releases it. Waiting on
    // the condition variable gives up the mutex, so the test can look at the list meanwhile. The
    // second write finds two entries and passes straight through.
    impl()->setCameraPropertyWriter([&](int property, float value, bool) {
        std::unique_lock<std::mutex> lock(m);
        writes.push_back({property, value});
        cv.notify_all();
        if (writes.size() == 1) cv.wait(lock, [&] { return release; });
        return true;
    });
    struct Case {
        std::vector<float> waiting;
        float applied;
    };
    // In the first row 3 and 4 are overwritten while they wait, and only 5 is written. The
    // negative rows show that a value below zero counts as a real waiting value and can't mean
    // "nothing waiting".
    const Case cases[] = {{{3.f, 4.f, 5.f}, 5.f}, {{3.f, 4.f, -6.5f}, -6.5f}, {{-1.f}, -1.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applied);
        {
            // Both are reset together under the lock: the list must be empty for the next write to
            // count as the first, and release must be false for it to block.
            std::lock_guard<std::mutex> lock(m);
            writes.clear();
            release = false;
        }
        ASSERT_TRUE(util()->setCameraDerverProperity(yalo::CameraDriver_Exposure, 1.f, false));
        {
            // Waits until the first write is inside the writer. Values sent earlier could replace
            // the 1 before it was ever written.
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !writes.empty(); }));
        }
        for (float v : c.waiting) ASSERT_TRUE(util()->setCameraDerverProperity3(yalo::CameraDriver_Exposure, v, true));
        drain();  // every later write found the first running
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
            cv.notify_all();
        }
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(m);
            return writes.size() >= 2;
        }));
        // The second write is recorded before the engine has finished with it, so the test also
        // waits for the pending flag to fall. The short sleep after that gives a surplus third
        // write time to show up.
        ASSERT_TRUE(waitUntil([&] { return !impl()->cameraPropertyPending; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard<std::mutex> lock(m);
        // Exactly two: the write that was held and the last value that waited.
        ASSERT_EQ(2u, writes.size());
        EXPECT_EQ(1.f, writes[0].second);
        EXPECT_EQ(yalo::CameraDriver_Exposure, writes[1].first);
        EXPECT_EQ(c.applied, writes[1].second);
    }
    // Without a test writer the write reaches the AV engine.
    impl()->setCameraPropertyWriter(nullptr);
    av()->clearCallLog();
    // The expected entry shows how the log prints this call: the property as 8, the value as -2
    // and the flag as 1. The write is asynchronous, so the entry is polled for.
    util()->setCameraDerverProperityAsync(yalo::CameraDriver_Gain, -2.f, true);
    EXPECT_TRUE(waitUntil([] { return called("SetCameraDerverProperity(8, -2, 1)"); }));
}

TEST_F(DeviceUtil, CameraLogoPositionsWithinZeroToOne) {
    // Comparisons with NaN are false, so it is neither below 0 nor above 1. The table expects a
    // logo with such a position to be accepted.
    const float nan = std::nanf("");
    struct Case {
        const char* file;
        float x, y, w, h;
        bool accepted;
    };
    // The upper limit is inclusive: 1.0 passes and 1.01 doesn't. One value out of range is enough
    // to refuse, as with the height of 1.5 beside a valid width. An empty or null file name is
    // refused even with valid positions.
    const Case cases[] = {{"logo.png", 1.0f, 0, 0, 0, true},    {"logo.png", 1.01f, 0, 0, 0, false},
                          {"logo.png", 0, -0.01f, 0, 0, false}, {"logo.png", 0, 0, 0.5f, 1.5f, false},
                          {"logo.png", nan, 0, 1, 1, true},     {"", 0, 0, 0, 0, false},
                          {nullptr, 0, 0, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "null") + " " + std::to_string(c.x) + " " + std::to_string(c.h));
        av()->clearCallLog();
        EXPECT_EQ(c.accepted, util()->showCameraLogo(c.file, c.x, c.y, c.w, c.h));
        bool reached = false;
        // Matches only the start of the entry, since the arguments vary from row to row. A refused
        // logo must not reach the AV engine at all, whatever the call answers.
        for (const auto& call : av()->callLog()) reached |= call.rfind("ShowCameraLogo(", 0) == 0;
        EXPECT_EQ(c.accepted, reached);
    }
}

// The list holds the capture endpoints that are active, disabled or
// unplugged, in catalogue order; not-present ones are left out.
TEST_F(DeviceUtil, CoreAudioMicrophoneListFromTheEndpoints) {
    // 11 is 1 + 2 + 8, the three states that the list takes in; 4, the state of the last endpoint
    // below, is not part of it. Endpoints already there are counted first, so the added ones start
    // at index builtIn.
    const int builtIn = static_cast<int>(endpoints::list(endpoints::Flow::kCapture, 11).size());
    const struct {
        const char16_t* id;
        const char16_t* name;
        uint32_t state;
    } added[] = {{u"{mic-on}", u"Desk microphone", 1},
                 {u"{mic-off}", u"Headset \u9EA6\u514B\u98CE", 2},
                 {u"{mic-out}", u"USB microphone", 8},
                 {u"{mic-gone}", u"Old microphone", 4}};
    for (const auto& a : added) {
        endpoints::Endpoint e;
        e.id = a.id;
        e.name = a.name;
        e.flow = endpoints::Flow::kCapture;
        e.state = a.state;
        ASSERT_TRUE(endpoints::addEndpoint(e));
    }
    // Four endpoints were added, but the one with state 4 is left out. This call also builds the
    // list that CoreAudioGetMicInfo reads, so it has to come before the queries.
    ASSERT_EQ(builtIn + 3, util()->CoreAudioGetMicCount());
    const struct {
        const wchar_t* id;
        const wchar_t* name;
        YALOMicState state;
    } expected[] = {{L"{mic-on}", L"Desk microphone", YALOMicState(1)},
                    {L"{mic-off}", L"Headset \u9EA6\u514B\u98CE", YALOMicState(2)},
                    {L"{mic-out}", L"USB microphone", YALOMicState(8)}};
    for (int i = 0; i < 3; ++i) {
        wchar_t name[256], id[256];
        YALOMicState state = YALOMicState_Unknown;
        ASSERT_TRUE(util()->CoreAudioGetMicInfo(builtIn + i, name, id, &state));
        EXPECT_STREQ(expected[i].id, id);
        EXPECT_STREQ(expected[i].name, name);
        EXPECT_EQ(expected[i].state, state);
    }
    wchar_t name[256], id[256];
    YALOMicState state;
    // The valid indexes end at builtIn + 2, so this one is just past the end.
    EXPECT_FALSE(util()->CoreAudioGetMicInfo(builtIn + 3, name, id, &state));

    // A device whose name cannot be read keeps the placeholder; COM refused
    // empties the list and answers -1.
    ASSERT_TRUE(endpoints::injectFailure("OpenPropertyStore", E_FAIL, 1, 0, u"{mic-on}"));
    // The list is read again here, which is when the injected failure takes effect. The microphone
    // is still counted and keeps its id; only its name is replaced.
    ASSERT_EQ(builtIn + 3, util()->CoreAudioGetMicCount());
    ASSERT_TRUE(util()->CoreAudioGetMicInfo(builtIn, name, id, &state));
    EXPECT_STREQ(L"<Device not available>", name);
    EXPECT_STREQ(L"{mic-on}", id);
    ASSERT_TRUE(endpoints::injectFailure("CoInitialize", E_FAIL));
    EXPECT_EQ(-1, util()->CoreAudioGetMicCount());
    // Even index 0 fails now, so the failed count did not leave the earlier list in place.
    EXPECT_FALSE(util()->CoreAudioGetMicInfo(0, name, id, &state));
}

// The watch turns an endpoint the test adds into the legacy event, reading
// the counts and names through this interface; after the stop nothing comes.
TEST_F(DeviceUtil, DeviceWatchReportsAddedMicrophoneUntilStopped) {
    // Taken before the watch starts, so the later checks depend only on the one microphone added
    // here.
    const int mics = util()->getMicCount();
    ASSERT_TRUE(util()->startAudioDeviceWatch());
    endpoints::Endpoint e;
    e.id = u"{watch-mic}";
    e.name = u"Watched microphone";
    e.flow = endpoints::Flow::kCapture;
    ASSERT_TRUE(endpoints::addEndpoint(e));
    endpoints::flush();
    // The event arrives on another thread, so it is waited for. Its text is the endpoint's id, not
    // its name.
    ASSERT_TRUE(waitUntil([&] { return !sink_.of(1324).empty(); }));
    EXPECT_EQ("{watch-mic}", sink_.of(1324)[0].second);
    EXPECT_EQ(mics + 1, util()->getMicCount());
    EXPECT_EQ(mics + 1, impl()->deviceMicCount);
    char name[256], id[768];
    bool found = false;
    // Searches the whole list, so the test makes no assumption about where a new microphone is
    // placed.
    for (int i = 0; i < mics + 1; ++i) {
        util()->getMicName(i, name, id);
        found |= std::string(name) == "Watched microphone";
    }
    EXPECT_TRUE(found);

    util()->stopAudioDeviceWatch();
    // Cleared after the stop, so an event that came in before it can't be mistaken for a late one.
    sink_.clear();
    e.id = u"{late-mic}";
    ASSERT_TRUE(endpoints::addEndpoint(e));
    endpoints::flush();
    // An event that must not come can't be waited for, so the test allows a fixed time for it to
    // appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sink_.of(1324).empty());
}

// getMicName and getSpkName write at most 256 name bytes and 768 id bytes,
// terminator included, whatever the device reports.
TEST_F(DeviceUtil, DeviceNamesStayWithinTheCallersBuffers) {
    endpoints::Endpoint e;
    e.id = u"{long-mic}";
    // 400 characters are well over the 256 bytes allowed for a name, so it has to be cut to 255
    // and a terminator.
    e.name = std::u16string(400, u'n');
    e.flow = endpoints::Flow::kCapture;
    ASSERT_TRUE(endpoints::addEndpoint(e));
    endpoints::flush();
    const int mics = util()->getMicCount();
    bool found = false;
    for (int i = 0; i < mics; ++i) {
        // The 64 extra bytes take up an overrun, so that it shows as a changed filler byte and
        // does not damage other memory.
        std::vector<char> name(YaloMediaEngineImpl::kDeviceNameCapacity + 64, '#');
        std::vector<char> id(YaloMediaEngineImpl::kDeviceIdCapacity + 64, '#');
        util()->getMicName(i, name.data(), id.data());
        if (std::string(id.data()) != "{long-mic}") continue;
        found = true;
        EXPECT_EQ(YaloMediaEngineImpl::kDeviceNameCapacity - 1, std::strlen(name.data()));
        EXPECT_EQ('#', name[YaloMediaEngineImpl::kDeviceNameCapacity]);
    }
    // Without this the test would pass when the long-named microphone was never listed, since the
    // loop skips the others.
    EXPECT_TRUE(found);
}

// The voice test on the synthetic devices: the tone played back about 500 ms
// behind the capture, the peak every 50 callbacks; a second start refused;
// repeated starts and stops leave no callback running after a stop.
TEST_F(DeviceUtil, VoiceTestPlaysBackLateReportsPeaksAndStopsClean) {
    // The library's last played 10 ms block, polled: the first audible one.
    auto audible = [] {
        int16_t block[960];
        const int n = getYaloAudioDevice()->readPlayoutAudio(block, 960);
        int peak = 0;
        // Only the n samples returned are looked at, so an empty read counts as silence. The
        // sample is widened to int first, because -32768 has no positive counterpart in 16 bits.
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(int(block[i])));
        return peak > 500;
    };
    // Taken before the start call, so the measured delay includes the time needed to open the
    // devices.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, util()->startVoiceTest(-1, 100, true));
    // The requested 100 ms is raised to 500, which is 50 callbacks of 10 ms.
    EXPECT_EQ(500, impl()->peakReportMs);
    // Refused because a test is already running; the first one carries on, as the waits below rely
    // on it.
    EXPECT_EQ(-1, util()->startVoiceTest(-1, 500, true));
    ASSERT_TRUE(waitUntil(audible, 5000));
    const auto lateMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The bounds are loose around the nominal 500 ms: the lower one still rules out direct
    // playback, and the upper one leaves time for a slow start.
    EXPECT_GE(lateMs, 400);
    EXPECT_LE(lateMs, 2500);
    ASSERT_TRUE(waitUntil([&] { return sink_.of(1326).size() >= 2; }));
    EXPECT_NE("0", sink_.of(1326).back().second);  // the tone's peak
    util()->stopVoiceTest();
    // The stop must have let go of both the queue between capture and playback and the audio
    // device.
    EXPECT_EQ(nullptr, impl()->voiceQueue.load());
    EXPECT_FALSE(impl()->m_pAudioDevice);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The last argument alternates between true and false, so both forms go through the start
        // and stop cycle. The start succeeds again only because the previous stop was complete.
        ASSERT_EQ(0, util()->startVoiceTest(-1, 500, round % 2 == 0));
        // Gives the audio callbacks time to begin, so that the stop meets a running test.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        util()->stopVoiceTest();
        sink_.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(sink_.of(1326).empty());
    }
}

}  // namespace

// The engine's sound operations without a room: device lists and defaults,
// microphone information, the microphone and speaker tests, the listener,
// the level monitors on both AV engines, the speaker-volume monitor, and the
// engine's own audio path for the voice test over the synthetic devices.
#include <gtest/gtest.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "IRtmpSDK.h"
#include "IYaloAVEngine.h"
#include "YaloAVEngineControl.h"
#include "audio_test_support.h"
#include "YaloAudioDevice.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "engine_results.h"
#include "engine_room_config.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "rtc_base/bufferqueue.h"
#include "sdk_globals.h"
#include "voice_path.h"
#include "yaloAVEngineOri.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

using yalo::YaloMediaEngineImpl;

namespace {

YaloMediaEngineImpl* engine() { return YaloMediaEngineImpl::getInstance(); }

// Callers read the locals that fn filled as soon as this returns, so the helper has to block until
// fn has run.
void onWork(const std::function<void()>& fn) { engine_test::onWork(engine(), fn); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template <class Pred>
bool waitUntil(Pred pred, int ms) {
    // Checks about every 10 ms and once more at the end, so a condition that turns true during the
    // last sleep still counts. For 5000 ms that is 500 sleeps and 501 checks; below 10 ms there is
    // a single check.
    for (int i = 0; i < ms / 10; ++i) {
        if (pred()) return true;
        sleepMs(10);
    }
    return pred();
}

class LegacySink : public IRtmpSDKEvent {
public:
    void on_event(int code, const char* text, int) override {
        std::lock_guard<std::mutex> lock(mu);
        // The third argument is dropped, and a null text leaves just the code and a space.
        events.push_back(std::to_string(code) + " " + (text ? text : ""));
    }
    // Empties the list as it reads it, so each call returns only the events since the previous
    // one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::mutex mu;
    std::vector<std::string> events;
};

class AudioOps : public ::testing::Test {
protected:
    // The folder and the event thread are set up once and shared by all tests of the suite.
    static void SetUpTestSuite() {
        dir_ = new ytesting::TempDir();
        setenv("XDG_DATA_HOME", dir_->subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_->subdir("config").c_str(), 1);
        AppData::startEventThread();
    }
    // Runs after a failed ASSERT too, so injected device faults and a chosen microphone do not
    // leak into the next test of the shared engine.
    void TearDown() override {
        webrtc::test::SetAudioDeviceFaults({});
        yalo::engineRoomConfig().micId.clear();
    }
    static ytesting::TempDir* dir_;
    LogCapture log_;
};
ytesting::TempDir* AudioOps::dir_ = nullptr;

// ---- device lists and defaults ----

struct Entry {
    std::string name, id;
};
using Fetch = int (IYaloAVEngine::*)(int, char*, char*);
// Asks the AV engine directly through a member pointer, bypassing the list functions under test.
// The buffers are zeroed, so a fetch that writes nothing yields empty strings instead of garbage.
std::vector<Entry> expected(int count, Fetch fetch) {
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i) {
        char name[512] = {}, id[512] = {};
        (GetIYaloAVEngine()->*fetch)(i, name, id);
        out.push_back({name, id});
    }
    return out;
}
// Copies the answer into strings. A null list gives an empty vector whatever the count, so the
// comparison fails instead of crashing.
std::vector<Entry> entries(const yalo::DeviceInfo* list, int count) {
    std::vector<Entry> out;
    for (int i = 0; list && i < count; ++i) out.push_back({list[i].name, list[i].id});
    return out;
}
// std::vector's own comparison uses this for its elements.
bool operator==(const Entry& a, const Entry& b) { return a.name == b.name && a.id == b.id; }

// From a caller's thread (waiting for the work thread) and from inside a
// body (inline): the AV engine's devices; an answer stays readable through
// the next query of its kind.
TEST_F(AudioOps, MicAndSpeakerListsAndDefaults) {
    IYaloAVEngine* av = GetIYaloAVEngine();
    using List = yalo::DeviceInfo* (*)(int*);
    struct Kind {
        const char* name;
        List list;
        int count;
        Fetch fetch;
        std::string (*def)();
        int (IYaloAVEngine::*defFetch)(char*, char*);
    };
    // One row for microphones and one for speakers, so both run through the same checks. The
    // counts come straight from the AV engine, independent of the lists they are compared with.
    const Kind kinds[] = {
        {"mic", yalo::getMicList, av->GetMicCount(), &IYaloAVEngine::GetMicNameAndId, yalo::getDefaultMic,
         &IYaloAVEngine::GetMicDefaultNameAndId},
        {"spk", yalo::getSpkList, av->GetSpkCount(), &IYaloAVEngine::GetSpkNameAndId, yalo::getDefaultSpk,
         &IYaloAVEngine::GetSpkDefaultNameAndId},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_GT(k.count, 0);
        const std::vector<Entry> want = expected(k.count, k.fetch);
        int n = -1;
        yalo::DeviceInfo* first = k.list(&n);
        ASSERT_EQ(k.count, n);
        EXPECT_EQ(want, entries(first, n));

        yalo::DeviceInfo* second = nullptr;
        int inlineCount = -1;
        onWork([&] { second = k.list(&inlineCount); });
        EXPECT_EQ(k.count, inlineCount);
        // Two answers in a row must not share storage, or the second query would overwrite what
        // the caller is still reading.
        EXPECT_NE(first, second);
        // The first answer is still the caller's to read.
        EXPECT_EQ(want, entries(first, n));
        EXPECT_EQ(want, entries(second, inlineCount));
        // The third query may reuse the storage of the first answer, so from here on only the
        // second and the third are read.
        yalo::DeviceInfo* third = k.list(&n);
        EXPECT_EQ(want, entries(second, inlineCount));
        EXPECT_EQ(want, entries(third, n));

        char name[512] = {}, id[512] = {};
        (av->*k.defFetch)(name, id);
        EXPECT_EQ(std::string(id), k.def());
        std::string inlineDefault;
        onWork([&] { inlineDefault = k.def(); });
        EXPECT_EQ(std::string(id), inlineDefault);
    }
    EXPECT_TRUE(log_.has("getMicList g_micList is null"));
    EXPECT_TRUE(log_.has("getSpkList is  not null"));
}

TEST_F(AudioOps, NoCameraGivesNoArray) {
    // The camera setting is changed between queries within one process, so this test relies on
    // each query reading it anew. The expectations below show its first two fields to be the name
    // and the id.
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|160x120@15", 1);
    int n = -1;
    yalo::DeviceInfo* one = yalo::getCameraList(&n);
    ASSERT_EQ(1, n);
    EXPECT_STREQ("cam-0", one[0].id);
    EXPECT_STREQ("Cam", one[0].name);
    EXPECT_EQ("cam-0", yalo::getDefaultCamera());

    setenv("YALO_SYNTHETIC_CAMERAS", "", 1);
    EXPECT_EQ(nullptr, yalo::getCameraList(&n));
    EXPECT_EQ(0, n);
    EXPECT_STREQ("cam-0", one[0].id);  // kept until the next-but-one query
    EXPECT_EQ("", yalo::getDefaultCamera());
    // Two queries have now followed the one that filled the first array, so that array is not read
    // again.
    EXPECT_EQ(nullptr, yalo::getCameraList(&n));
}

// A bad index writes nothing; a name that fills its entry is cut to the
// caller's 256 characters, terminator included.
TEST_F(AudioOps, CoreAudioGetMicInfo) {
    onWork([] {
        // Two entries make 0 and 1 the valid indexes; the loop below tries -1 and 2, the nearest
        // values outside each end.
        engine()->micInfos.assign(2, YaloMediaEngineImpl::MicInfo());
        std::wcscpy(engine()->micInfos[0].name, L"Mic A");
        std::wcscpy(engine()->micInfos[0].id, L"id-a");
        engine()->micInfos[0].state = YALOMicState_Unknown;
        std::wmemset(engine()->micInfos[1].name, L'n', 256);  // no terminator
        std::wmemset(engine()->micInfos[1].id, L'i', 256);
    });
    yalo::IYaloMediaEngine* main = engine();
    IMediaDeviceUtil* util = engine()->deviceUtil();
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        // Both buffers are longer than the 256 characters a call may write and are filled with a
        // marker, so a stray write shows anywhere in them.
        std::vector<wchar_t> name(300, L'#'), id(300, L'#');
        // 77 is a marker value: finding it unchanged proves that a refused call left the state
        // alone.
        YALOMicState state = static_cast<YALOMicState>(77);
        EXPECT_FALSE(main->CoreAudioGetMicInfo(index, name.data(), id.data(), &state));
        EXPECT_FALSE(util->CoreAudioGetMicInfo(index, name.data(), id.data(), &state));
        EXPECT_EQ(std::vector<wchar_t>(300, L'#'), name);
        EXPECT_EQ(std::vector<wchar_t>(300, L'#'), id);
        EXPECT_EQ(77, static_cast<int>(state));
    }
    EXPECT_TRUE(log_.has("CoreAudioGetMicInfo index 2 invalid, mic size =  2"));

    std::vector<wchar_t> name(300, L'#'), id(300, L'#');
    YALOMicState state = static_cast<YALOMicState>(77);
    ASSERT_TRUE(main->CoreAudioGetMicInfo(0, name.data(), id.data(), &state));
    EXPECT_EQ(std::wstring(L"Mic A"), std::wstring(name.data()));
    EXPECT_EQ(std::wstring(L"id-a"), std::wstring(id.data()));
    EXPECT_EQ(YALOMicState_Unknown, state);
    ASSERT_TRUE(util->CoreAudioGetMicInfo(1, name.data(), id.data(), &state));
    EXPECT_EQ(std::wstring(255, L'n'), std::wstring(name.data()));
    EXPECT_EQ(std::wstring(255, L'i'), std::wstring(id.data()));
    // The 255 letters take slots 0 to 254 and the terminator slot 255, so slot 256 is the first
    // one that must keep its marker.
    EXPECT_EQ(L'#', name[256]);
    EXPECT_EQ(L'#', id[256]);
    // The engine is one instance shared by all tests, so the made-up microphones must not stay
    // behind.
    onWork([] { engine()->micInfos.clear(); });
}

// ---- microphone and speaker tests, listener ----

// One second of a 440 Hz tone made into an MP3 by the lame program.
std::string writeMp3(const std::string& dir) {
    const std::string wav = dir + "/tone.wav", mp3 = dir + "/tone.mp3";
    const int rate = 16000;
    std::vector<int16_t> pcm(rate);
    // The amplitude of 8000 stays well inside the 16-bit range. At 16000 samples per second one
    // period takes about 36 samples.
    for (int i = 0; i < rate; ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    yalo_audio_test::writeWav(wav, pcm, rate, 1);
    const ytesting::ToolResult r = ytesting::runTool("lame", {"--quiet", wav, mp3});
    // A non-fatal check, because gtest's ASSERT macros only work in functions that return void.
    // The caller stops the test when it gets an empty path.
    EXPECT_EQ(0, r.status) << r.output;
    return r.status == 0 ? mp3 : "";
}

TEST_F(AudioOps, RecordAndPlayTests) {
    engine_test::Results results;
    // An unknown microphone: the recording cannot start.
    yalo::engineRoomConfig().micId = "no-such-mic";
    engine()->startRecordAudio(false, dir_->path() + "/none.mp3", results.callback());
    EXPECT_EQ("-5003 startRecordAudio failed", results.next());
    yalo::engineRoomConfig().micId.clear();

    const std::string recorded = dir_->path() + "/rec.mp3";
    engine()->startRecordAudio(false, recorded, results.callback());
    EXPECT_EQ("0 startRecordAudio success", results.next());
    // 2300 ms cut to whole seconds gives 2, and a recording that starts up to 1.3 s late still
    // gives 1, hence the range accepted below.
    sleepMs(2300);
    std::promise<int> duration;
    // The callback fills a local promise, and get() below keeps that promise alive until the
    // duration has arrived.
    engine()->stopRecordAudio([&](int d) { duration.set_value(d); });
    // Whole seconds of what was recorded: a late start on a loaded machine
    // records less than the wait.
    const int seconds = duration.get_future().get();
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 2);

    engine()->startPlayAudio(dir_->path() + "/missing.mp3", false, results.callback());
    EXPECT_EQ("-5004 startPlayAudio failed", results.next());
    const std::string mp3 = writeMp3(dir_->path());
    ASSERT_FALSE(mp3.empty()) << "the lame program is needed to make the MP3 test file";
    // The same play and stop run twice and differ only in the user id: the release line must be
    // missing for 42 and present for 10086.
    for (uint64_t user : {uint64_t(42), uint64_t(10086)}) {
        SCOPED_TRACE(user);
        sdkUserId = user;
        engine()->startPlayAudio(mp3, true, results.callback());
        EXPECT_EQ("0 startPlayAudio success", results.next());
        sleepMs(200);
        // Cleared after the start, so the lines looked for below can only come from the stop.
        log_.clear();
        engine()->stopPlayAudio();  // waits for the work thread
        EXPECT_TRUE(log_.has("stopPlayAudio end"));
        // The device-test process also lets the audio library go.
        EXPECT_EQ(user == 10086, log_.has("getYaloAudioDevice()->release()"));
    }
    // The user id is a global, so it is put back for the tests that follow.
    sdkUserId = 0;
}

TEST_F(AudioOps, AudioListenerGetsCapturedAudio) {
    // Atomic because the listener's callback writes both counters while this thread polls them.
    std::atomic<int> blocks{0};
    std::atomic<int> lastRate{0};
    EXPECT_EQ(0, engine()->startAudioListener(
                     [&](int code, int rate, int, char* data, int length) {
                         if (code == 0 && data && length > 0) {
                             // The rate is stored before the block is counted, so once the wait
                             // below has seen more than three blocks, lastRate is set.
                             lastRate = rate;
                             ++blocks;
                         }
                     },
                     16000, 1, 0));
    EXPECT_TRUE(waitUntil([&] { return blocks > 3; }, 5000));
    EXPECT_EQ(16000, lastRate.load());
    std::promise<int> stopped;
    // The stop is awaited through its callback because the listener refers to locals of this test,
    // which must not go away while it can still be called.
    engine()->stopAudioListener([&](int code) { stopped.set_value(code); });
    EXPECT_EQ(0, stopped.get_future().get());
}

// ---- level monitors ----

class Levels {
public:
    // The returned callback keeps a pointer to this object, so the object has to outlive the
    // monitor it is given to.
    yalo::SoundLevelCallback callback() {
        return [this](int code, int level) {
            std::lock_guard<std::mutex> lock(mu);
            // Once a call has come in on another thread the flag stays false, so a single stray
            // call is enough to fail the test.
            onEventThread = onEventThread && AppData::eventThread()->IsCurrent();
            items.push_back({code, level});
        };
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return items.size();
    }
    std::mutex mu;
    bool onEventThread = true;
    std::vector<std::pair<int, int>> items;
};

// Capture on the outside engine is started with an audio sink; this one drops what it gets, since
// the test only looks at levels.
class NullAudio : public IYaloAudioCaptureEvent {
public:
    void OnRecordAudioCallback(const uint8_t*, int, int64_t) override {}
};

// Both AV engines: (0, level) on the event thread; the stop reaches the
// engine that started the monitor, even after the engine choice changed.
TEST_F(AudioOps, SoundLevelMonitorOnBothEngines) {
    // Without a callback the monitor is refused with -1.
    EXPECT_EQ(-1, engine()->startSoundLevelMonitor(nullptr, 100));
    IYaloAVEngine* outside = GetIYaloAVEngine();
    IYaloAVEngine* builtIn = GetYaloAVEngineOri();
    // Both engines are brought up before the loop, because each pass starts a monitor on one of
    // them and then switches the choice to the other.
    ASSERT_TRUE(outside->Init(320, 240, 1, 3, false, false));
    NullAudio sink;
    ASSERT_TRUE(outside->AVCaptureStart(&sink, nullptr));
    ASSERT_TRUE(builtIn->Init(320, 240, 1, 3, false, false));
    for (bool obs : {true, false}) {
        SCOPED_TRACE(obs ? "outside" : "built-in");
        engine()->bSupportObs = obs;
        Levels levels;
        log_.clear();
        EXPECT_EQ(0, engine()->startSoundLevelMonitor(levels.callback(), 100));
        EXPECT_TRUE(waitUntil([&] { return levels.size() >= 2; }, 5000));
        // The two texts differ before the colon, so the logged line tells which engine measured
        // the level.
        EXPECT_TRUE(log_.has(obs ? "soundLevelCount:" : "soundLevelCount ori:"));
        engine()->bSupportObs = !obs;  // the choice moves on; the stop does not
        engine()->stopSoundLevelMonitor(nullptr);
        sleepMs(300);  // what was posted before the stop has run
        const size_t after = levels.size();
        // 400 ms is four periods of the 100 ms monitor, so one that was still running would add
        // levels and change the count.
        sleepMs(400);
        EXPECT_EQ(after, levels.size());
        // Taken only after the last size() call, which locks the same non-recursive mutex. It is
        // declared after levels, so it is released before levels is destroyed at the end of the
        // pass.
        std::lock_guard<std::mutex> lock(levels.mu);
        EXPECT_TRUE(levels.onEventThread);
        for (const auto& item : levels.items) {
            EXPECT_EQ(0, item.first);
            EXPECT_GE(item.second, 0);
            EXPECT_LE(item.second, 100);
        }
    }
    // Each pass leaves the choice inverted, so it is set back to the outside engine for later
    // tests.
    engine()->bSupportObs = true;
    outside->AVCaptureStop();
    outside->UnInit();
    builtIn->UnInit();
}

class VolumeListener : public IRtmpSDKVolumeListener {
public:
    void onVolume(float level) override { levels.push_back(level); }
    std::vector<float> levels;
};

TEST_F(AudioOps, LegacyVolumeCallbackScalesToAFraction) {
    VolumeListener listener;
    auto callback = yalo::legacyVolumeCallback(&listener);
    // The results are compared exactly, so 37 has to come out as the very float that 0.37f
    // denotes, not merely close to it.
    for (int level : {0, 37, 100}) callback(level);
    EXPECT_EQ((std::vector<float>{0.0f, 0.37f, 1.0f}), listener.levels);
}

// The speaker volume: read and set on the work thread; the monitor hears
// the volume at registration and on every change until it stops.
TEST_F(AudioOps, SpeakerVolumeAndItsMonitor) {
    // A null output pointer is refused instead of being written through.
    EXPECT_FALSE(engine()->getDefaultSpkVolumn(nullptr));
    std::mutex mu;
    std::vector<int> heard;
    // Registration reports the current volume as heard[0]. Its value depends on the device, so
    // only its presence is checked, through the count of two.
    engine()->SpeakVolumnStartMonitor([&](int v) {
        std::lock_guard<std::mutex> lock(mu);
        heard.push_back(v);
    });
    engine()->setDefaultSpkVolumn(40);
    int volume = -1;
    EXPECT_TRUE(engine()->getDefaultSpkVolumn(&volume));
    EXPECT_EQ(40, volume);
    engine()->SpeakVolumnStopMonitor();
    // Set after the monitor has stopped: were it still listening, 60 would be a third entry.
    engine()->setDefaultSpkVolumn(60);
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(40, heard[1]);
}

// ---- the engine's own audio path ----

// Records every settings step of the audio processing on the way to it.
class RecordingControls : public yalo::voice::ProcessingControls {
public:
    // The step list is not owned and must outlive this object. The failing step is copied, so one
    // object keeps the same failure throughout.
    RecordingControls(std::unique_ptr<yalo::voice::ProcessingControls> inner, std::vector<std::string>* steps,
                      std::string failStep)
        : inner_(std::move(inner)), steps_(steps), fail_(std::move(failStep)) {}
    int enableNoiseSuppression(bool on) override { return step("ns " + b(on), [&] { return inner_->enableNoiseSuppression(on); }); }
    int setNoiseSuppressionLevel(int l) override {
        return step("ns level " + std::to_string(l), [&] { return inner_->setNoiseSuppressionLevel(l); });
    }
    int enableEchoCancellation(bool on) override { return step("ec " + b(on), [&] { return inner_->enableEchoCancellation(on); }); }
    int enableHighPassFilter(bool on) override { return step("hpf " + b(on), [&] { return inner_->enableHighPassFilter(on); }); }
    int enableGainControl(bool on) override { return step("agc " + b(on), [&] { return inner_->enableGainControl(on); }); }
    int setEchoSuppressionLevel(int l) override {
        return step("ec level " + std::to_string(l), [&] { return inner_->setEchoSuppressionLevel(l); });
    }
    int initialize() override { return step("initialize", [&] { return inner_->initialize(); }); }

private:
    static std::string b(bool v) { return v ? "on" : "off"; }
    template <class F>
    int step(const std::string& name, F f) {
        // The name is recorded before the outcome is known, so a failed step is listed too. When
        // it is the failing step, the inner call is skipped and -1 returned: with "ns on" chosen,
        // noise suppression is never switched on.
        steps_->push_back(name);
        return name == fail_ ? -1 : f();
    }
    std::unique_ptr<yalo::voice::ProcessingControls> inner_;
    std::vector<std::string>* steps_;
    std::string fail_;
};

TEST_F(AudioOps, InitAudioSettingsDeviceAndFailures) {
    std::vector<std::string> steps;
    std::string failStep;
    // The hook refers to locals of this test, so it sees later changes of failStep and has to be
    // removed before the test returns.
    engine()->processingControls = [&](webrtc::AudioProcessing* apm) {
        return std::unique_ptr<yalo::voice::ProcessingControls>(
            new RecordingControls(yalo::voice::controlsOf(apm), &steps, failStep));
    };
    // A selected microphone no recording device reports: the default device.
    engine()->micInfos.assign(1, YaloMediaEngineImpl::MicInfo());
    std::wcscpy(engine()->micInfos[0].id, L"gone-mic");
    engine()->selectedMic = 0;
    ASSERT_TRUE(engine()->initAudio());
    // The comparison covers the order as well as the values: each level follows its own switch and
    // initialize comes last.
    EXPECT_EQ((std::vector<std::string>{"ns on", "ns level 3", "ec on", "hpf on", "agc off", "ec level 2",
                                        "initialize"}),
              steps);
    EXPECT_TRUE(log_.has("YaloMediaEngineImpl::initAudio SetRecordingDevice default"));
    EXPECT_TRUE(log_.has("YaloMediaEngineImpl::initAudio finished"));
    uint32_t volume = 0, maxVolume = 0;
    engine()->m_pAudioDevice->MaxMicrophoneVolume(&maxVolume);
    engine()->m_pAudioDevice->MicrophoneVolume(&volume);
    EXPECT_EQ(255u, maxVolume);
    // 204 is four fifths of the maximum of 255.
    EXPECT_EQ(204u, volume);

    // A microphone the module lists is chosen by its index; the module of
    // the previous call is terminated.
    char name[webrtc::kAdmMaxDeviceNameSize] = {}, guid[webrtc::kAdmMaxGuidSize] = {};
    ASSERT_EQ(0, engine()->m_pAudioDevice->RecordingDeviceName(0, name, guid));
    // Converts at most 255 characters, so the last of the entry's 256 slots is not written.
    std::mbstowcs(engine()->micInfos[0].id, guid, 255);
    // This extra reference keeps the old module alive across the second initAudio. That lets the
    // test ask whether it was terminated, and the new module cannot land at the same address,
    // which keeps the inequality check meaningful.
    rtc::scoped_refptr<webrtc::AudioDeviceModule> previous = engine()->m_pAudioDevice;
    log_.clear();
    ASSERT_TRUE(engine()->initAudio());
    EXPECT_TRUE(log_.has("YaloMediaEngineImpl::initAudio SetRecordingDevice 0"));
    EXPECT_FALSE(previous->Initialized());
    EXPECT_NE(previous.get(), engine()->m_pAudioDevice.get());
    previous = nullptr;

    // One row per way to fail: text is the end of the expected log line, failStep breaks a
    // settings step and fault breaks the device module. A plain function pointer is enough because
    // the lambdas capture nothing.
    struct Failure {
        const char* text;
        const char* failStep;
        void (*fault)(webrtc::test::AudioDeviceFaults*);
    };
    const Failure failures[] = {
        {"noise_suppression Enable False", "ns on", nullptr},
        {"noise_suppression set_level false", "ns level 3", nullptr},
        {"CreateAudioDeviceModule NULL", "", [](webrtc::test::AudioDeviceFaults* f) { f->create = true; }},
        {"m_pAudioDevice Init Failed", "", [](webrtc::test::AudioDeviceFaults* f) { f->init = true; }},
        {"RecordingIsAvailable available false", "",
         [](webrtc::test::AudioDeviceFaults* f) { f->recording_unavailable = true; }},
        {"MicrophoneVolumeIsAvailable available false", "",
         [](webrtc::test::AudioDeviceFaults* f) { f->microphone_volume_unavailable = true; }},
        {"InitRecording false", "", [](webrtc::test::AudioDeviceFaults* f) { f->init_recording = true; }},
        {"PlayoutIsAvailable  available false", "",
         [](webrtc::test::AudioDeviceFaults* f) { f->init_playout = true; }},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.text);
        // The hook holds failStep by reference, so the controls it creates for this row's
        // initAudio pick up the new value.
        failStep = f.failStep;
        // Fresh for every row, so the fault of one row does not carry over into the next.
        webrtc::test::AudioDeviceFaults faults;
        if (f.fault) f.fault(&faults);
        webrtc::test::SetAudioDeviceFaults(faults);
        log_.clear();
        EXPECT_FALSE(engine()->initAudio());
        EXPECT_TRUE(log_.has(std::string("YaloMediaEngineImpl::initAudio ") + f.text));
        // A failure must also end the call early: the closing line may not follow the error.
        EXPECT_FALSE(log_.has("YaloMediaEngineImpl::initAudio finished"));
    }
    // The faults, the hook and the microphone choice all outlive this test unless they are reset
    // here.
    webrtc::test::SetAudioDeviceFaults({});
    engine()->processingControls = nullptr;
    engine()->selectedMic = -1;
    engine()->micInfos.clear();
}

// The voice-test transport, driven block by block at 48000 Hz stereo:
// silence with no output until more than 50 frames wait, then the capture
// about 500 ms later; the peak text every 50 capture callbacks.
TEST_F(AudioOps, VoiceTransportDelayAndPeakReports) {
    webrtc::AudioTransport* transport = engine();
    // 480 frames at 48000 Hz are 10 ms, so one round of the loop below stands for 10 ms of sound.
    const size_t frames = 480, channels = 2;
    // The output starts out as sevens, so zeros found later prove that silence was really written.
    std::vector<int16_t> in(frames * channels, 0), out(frames * channels, 7);
    uint32_t micLevel = 0;
    size_t written = 99;
    // No voice test: capture is dropped, playout silent with count 0.
    EXPECT_EQ(0, transport->RecordedDataIsAvailable(in.data(), frames, 4, channels, 48000, 0, 0, 0, false, micLevel));
    EXPECT_EQ(0, transport->NeedMorePlayData(frames, 2, channels, 48000, out.data(), written, nullptr, nullptr));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(std::vector<int16_t>(frames * channels, 0), out);

    ASSERT_TRUE(engine()->initAudio());
    LegacySink sink;
    engine()->rtmpSdk()->setEventHandler(&sink);
    // 500 ms at 10 ms a callback gives one report every 50 callbacks.
    engine()->peakReportMs = 500;
    rtc::BufferQueue* queue = new rtc::BufferQueue(yalo::voice::kQueueCapacity, yalo::voice::kQueueBufferSize);
    // The engine gets a bare pointer while the test keeps ownership, so the pointer is cleared at
    // the end before the queue is deleted.
    engine()->voiceQueue = queue;
    std::vector<int16_t> three(frames * 3, 0);
    // Three channels are refused with -1, yet the call still counts towards the peak reports,
    // which shifts them by one against the loop.
    EXPECT_EQ(-1, transport->RecordedDataIsAvailable(three.data(), frames, 6, 3, 48000, 0, 0, 0, false, micLevel));
    sink.take();

    const int toneStart = 100;
    int firstSound = -1;
    for (int i = 0; i < 200; ++i) {
        // The first ten blocks alternate between -1000 and 1000 to give a known peak, then silence
        // follows until the tone. One period of the 1000 Hz tone is 48 samples, so sample 12 falls
        // on its crest and the peak is exactly 12000.
        for (size_t s = 0; s < frames; ++s) {
            const int16_t v = i < 10 ? static_cast<int16_t>(s % 2 ? 1000 : -1000)
                              : i >= toneStart
                                  ? static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * (i * frames + s) / 48000.0))
                                  : 0;
            in[2 * s] = in[2 * s + 1] = v;
        }
        ASSERT_EQ(0, transport->RecordedDataIsAvailable(in.data(), frames, 4, channels, 48000, 0, 0, 0, false,
                                                        micLevel));
        std::fill(out.begin(), out.end(), int16_t(7));
        written = 99;
        ASSERT_EQ(0, transport->NeedMorePlayData(frames, 2, channels, 48000, out.data(), written, nullptr, nullptr));
        // Capture runs before playout in each round. At i = 49 exactly 50 blocks wait, which is
        // not yet more than 50, so the output is silent; at i = 50 there are 51 and playing
        // begins.
        if (i < 50) {
            ASSERT_EQ(0u, written) << i;
            ASSERT_EQ(std::vector<int16_t>(frames * channels, 0), out) << i;
            continue;
        }
        ASSERT_EQ(frames, written) << i;
        double energy = 0;
        // Both channels carry the same samples, so the energy of the left one is enough.
        for (size_t s = 0; s < frames; ++s) {
            ASSERT_EQ(out[2 * s], out[2 * s + 1]);
            energy += double(out[2 * s]) * out[2 * s];
        }
        // The opening blocks are played from round 50 on, so rounds up to 60 are skipped to keep
        // them from passing for the tone. A sine of amplitude 12000 has a root mean square near
        // 8485, far above the threshold of 1000.
        if (firstSound < 0 && i > 60 && std::sqrt(energy / frames) > 1000) firstSound = i;
    }
    // The tone captured at block 100 is heard 50 or 51 blocks later.
    EXPECT_GE(firstSound, toneStart + 49);
    EXPECT_LE(firstSound, toneStart + 53);
    // 201 capture callbacks (the refused 3-channel one counted): peaks at
    // callbacks 50 (the +-1000 blocks), 100, 150 and 200.
    const std::vector<std::string> peaks = sink.take();
    ASSERT_EQ(4u, peaks.size());
    EXPECT_EQ("1326 1000", peaks[0]);
    // The refused call was callback 1, so round i is callback i + 2. The second report covers
    // rounds 49 to 98, all silent, and its 0 shows that the peak starts afresh after each report;
    // the third covers 99 to 148, with the tone from 100 on.
    EXPECT_EQ("1326 0", peaks[1]);
    EXPECT_EQ("1326 12000", peaks[2]);
    // The sink is a local of this test, so it is detached before it goes out of scope.
    engine()->rtmpSdk()->setEventHandler(nullptr);
    engine()->voiceQueue = nullptr;
    delete queue;
}

}  // namespace

namespace {

// The AV-engine switches behind the outside AV engine only, and the
// microphone master volume there.
TEST_F(AudioOps, OutsideEngineSwitchesAndMicVolume) {
    // The call log belongs to a second interface of the same AV engine object; the cast gives null
    // if the object does not have it.
    auto* control = dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine());
    ASSERT_NE(nullptr, control);
    for (bool obs : {true, false}) {
        SCOPED_TRACE(obs);
        engine()->bSupportObs = obs;
        // Cleared in each pass, so the list compared below holds only this pass's calls.
        control->clearCallLog();
        engine()->mixAudioFrameSpk(true);
        EXPECT_EQ(obs, engine()->setMicRNNNoiseSuppress(true));
        const std::vector<std::string> calls = control->callLog();
        // With the outside engine both switches must arrive in this order; with the built-in one
        // the outside engine must not be called at all.
        const std::vector<std::string> expected =
            obs ? std::vector<std::string>{"SetSpeakerStatus(1)", "SetMicRNNNoiseSuppress(1)"}
                : std::vector<std::string>{};
        EXPECT_EQ(expected, calls);
        // The log is not cleared between passes, so the pass that expects no refusal text has to
        // run first.
        EXPECT_EQ(!obs, log_.has("is not support obs"));
    }
    // The last pass left the built-in engine chosen, while the volume calls below are meant for
    // the outside one.
    engine()->bSupportObs = true;
    engine()->changeMicMasterVolume("mic-guid", 55);
    EXPECT_EQ(55, engine()->getMicMasterVolume("mic-guid"));
    EXPECT_TRUE(log_.has("YaloMediaEngineImpl::getMicMasterVolume guid:mic-guid,vol:55"));
    // Leaves the volume at 100 instead of the 55 used for the check.
    engine()->changeMicMasterVolume("mic-guid", 100);
}

}  // namespace

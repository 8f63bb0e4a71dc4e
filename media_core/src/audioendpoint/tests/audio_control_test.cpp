/*
 * Tests the microphone volume and boost code against simulated audio endpoints. Each test builds
 * its endpoints with mic and withStage, may inject a failure into a named COM call, runs the code,
 * and then reads the result back from the simulation or from captured log lines. Since the
 * functions under test return 0 even when steps fail, those levels and log lines are the real
 * evidence. Many tests also check that COM initialisations and volume callback registrations are
 * back to zero afterwards.
 */
#include "AudioControl.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "platform_os/audio_endpoints.h"

namespace ae = platform_os::audio_endpoints;

namespace {

const char16_t kBoost[] = u"\u9EA6\u514B\u98CE\u52A0\u5F3A";  // the boost stage's name
const std::string kAdjust = "WinCoreAudioControl::AdjustMicVolumn ";
// Written as escapes so that the encoding of the source file cannot change the bytes the log lines
// are compared with.
const std::string kBang = "\xA3\xA1";

// The default volume of 0.3 differs from every level the tests ask for, so an untouched microphone
// can be told from one that was set. State 1 is active; the tests also pass 2 (disabled) and 8
// (unplugged).
ae::Endpoint mic(const std::u16string& id, const std::u16string& name, int channels = 2, float volume = 0.3f,
                 bool mute = false, uint32_t state = 1) {
    ae::Endpoint e;
    e.id = id;
    e.name = name;
    e.flow = ae::Flow::kCapture;
    e.channels = channels;
    e.masterScalar = volume;
    e.mute = mute;
    e.state = state;
    return e;
}

// The plain path with a stage inserted after "Volume": on the first outgoing
// branch, or as the second branch beside the software end.
ae::Endpoint withStage(ae::Endpoint e, const std::u16string& stage, bool firstBranch = true) {
    // The indexes below rely on the plain path having four parts, 0 to 3, so that the pushed stage
    // becomes part 4. The first-branch form then runs 2, 4, 3; the other form lists 3 before 4, so
    // a walk that follows only first branches misses the stage.
    e.topology = ae::plainTopology(e.flow);
    ae::Part p;
    p.connector = false;
    p.name = stage;
    p.hasLevel = true;
    p.minDb = 0;
    p.maxDb = 30;
    p.stepDb = 10;
    // One level for each channel, starting at 20 dB: inside the 0 to 30 range and not 0, so that a
    // stage set to 0 dB is visible.
    p.levelDb.assign(static_cast<size_t>(e.channels), 20.0f);
    p.outgoing = {3};
    e.topology.push_back(p);
    e.topology[2].outgoing = firstBranch ? std::vector<int>{4} : std::vector<int>{3, 4};
    return e;
}

// Returns -1 for an unknown endpoint or one without a fifth part. No stage built here can have
// that level, as their range starts at 0. Only the first channel is read.
float stageLevel(const std::u16string& id) {
    ae::Endpoint e;
    if (!ae::find(id, &e) || e.topology.size() < 5) return -1;
    return e.topology[4].levelDb[0];
}

class AudioControlTest : public ::testing::Test {
protected:
    // Tests count on the reset state holding synthetic-mic-tone and synthetic-speaker; they use
    // both without adding them.
    void SetUp() override { ae::reset(); }
    void TearDown() override {
        ae::reset();
        ae::flush();
    }
};

// ---- AdjustMicVolumn ----

TEST_F(AudioControlTest, AdjustMicVolumnSetsEveryActiveMicrophoneClampedAndLeavesMuteAndOthers) {
    // 1.5 is cut to 1 and -0.5 raised to 0, each with a clamp line. A level of exactly 0 logs the
    // lower clamp line too although its value does not change, while 0.5 passes through without
    // one.
    struct Case {
        float level;
        float set;
        const char* logged;  // the clamp line, or null
    } cases[] = {{1.5f, 1.0f, "adjust2:1"}, {0.0f, 0.0f, "adjust1:0"}, {-0.5f, 0.0f, "adjust1:0"}, {0.5f, 0.5f, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Needed for each case, or a level left by the previous one could pass for this one's
        // result.
        ae::reset();
        ASSERT_TRUE(ae::addEndpoint(mic(u"stereo", u"Stereo Mic", 2, 0.3f, true)));
        ASSERT_TRUE(ae::addEndpoint(mic(u"mono", u"Mono Mic", 1, 0.3f)));
        ASSERT_TRUE(ae::addEndpoint(mic(u"off", u"Disabled Mic", 2, 0.2f, false, 2)));
        // Gives the speaker a known level that no case sets, so the check below would notice a
        // write to it.
        ASSERT_TRUE(ae::setVolume(u"synthetic-speaker", 0.4f));
        LogCapture log;
        EXPECT_EQ(WinCoreAudioControl().AdjustMicVolumn(c.level), 0);
        for (const char16_t* id : {u"synthetic-mic-tone", u"stereo", u"mono"}) {
            ae::Endpoint e;
            ASSERT_TRUE(ae::find(id, &e));
            EXPECT_FLOAT_EQ(e.masterScalar, c.set);
            for (float ch : e.channelScalars) EXPECT_FLOAT_EQ(ch, c.set);
        }
        ae::Endpoint e;
        ASSERT_TRUE(ae::find(u"stereo", &e));
        EXPECT_TRUE(e.mute) << "mute is never changed";
        ASSERT_TRUE(ae::find(u"off", &e));
        EXPECT_FLOAT_EQ(e.masterScalar, 0.2f) << "only active microphones";
        ASSERT_TRUE(ae::find(u"synthetic-speaker", &e));
        EXPECT_FLOAT_EQ(e.masterScalar, 0.4f) << "only microphones";
        // Three microphones are active, yet one clamp line is expected: the level is clamped once
        // for the call, not once for each device.
        EXPECT_EQ(log.count(kAdjust + "adjust"), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_TRUE(log.has(kAdjust + c.logged));
        }
    }
}

TEST_F(AudioControlTest, AdjustMicVolumnLogsEachStep) {
    // Leaves the endpoint added next as the only microphone, which the expected count of 1 and
    // index 0 depend on.
    ASSERT_TRUE(ae::removeEndpoint(u"synthetic-mic-tone"));
    // The name goes in as UTF-16 and is expected in the log as UTF-8 bytes. The volume 0.25 has an
    // exact binary form, so it prints without rounding digits.
    ASSERT_TRUE(ae::addEndpoint(mic(u"{0.0.1}.usb", u"USB \u9EA6\u514B\u98CE", 2, 0.25f, true)));
    LogCapture log;
    WinCoreAudioControl().AdjustMicVolumn(1.0f);
    const std::vector<std::string> expected = {
        kAdjust + "1",
        kAdjust + "CoInitialize" + kBang + "0",
        kAdjust + "CoCreateInstance CLSCTX_INPROC_SERVER SUCCESSED!",
        kAdjust + "EnumAudioEndpoints SUCCESSED!",
        kAdjust + "GetCount SUCCESSED! count = 1",
        kAdjust + "Enum Device i =0",
        kAdjust + "Enum Device i = 0 , SUCCESSED",
        kAdjust + "pDevice Activate SUCCESSED",
        kAdjust + "pDevice GetId SUCCESSED({0.0.1}.usb)",
        kAdjust + "pDevice OpenPropertyStore SUCCESSED",
        kAdjust + "pDevice store GetValue SUCCESSED",
        kAdjust + "pDevice store GetValue Name (USB \xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E)",
        kAdjust + "GetMasterVolumeLevelScalar SUCCESSED (0.25)",
        kAdjust + "SetMasterVolumeLevelScalar SUCCESSED",
        kAdjust + "GetChannelCount SUCCESSED: channelCount = 2",
        kAdjust + "GetChannelVolumeLevelScalar SUCCESSED: [0] = 1",  // the master already raised it
        kAdjust + "SetChannelVolumeLevelScalar SUCCESSED",
        kAdjust + "GetChannelVolumeLevelScalar SUCCESSED: [1] = 1",
        kAdjust + "SetChannelVolumeLevelScalar SUCCESSED",
        kAdjust + "GetMute SUCCESSED: Mute = 1",
        kAdjust + "CoUninitialize" + kBang,
        kAdjust + "finished!\n",
    };
    // Each search starts after the previous match, so order counts and the two identical
    // SetChannelVolumeLevelScalar lines need two separate log entries. A missing line leaves the
    // position alone, so the lines after it are still checked; extra lines in between are allowed.
    int at = 0;
    for (const auto& line : expected) {
        const int found = log.find(line, at);
        EXPECT_GE(found, at) << "missing or out of order: " << line;
        if (found >= 0) at = found + 1;
    }
    EXPECT_EQ(ae::comInitCount(), 0);
}

TEST_F(AudioControlTest, AdjustMicVolumnFailuresSkipOnlyTheirDependentSteps) {
    // The first three failures stop the whole run, so neither microphone is set. A failure in Item
    // or Activate costs only the microphone concerned. The remaining calls only read details or
    // write channels, so the master level of both still arrives. The number -2147467259 in the
    // lines is E_FAIL (0x80004005) printed as a signed integer.
    struct Case {
        const char* call;
        const char16_t* onlyFor;
        std::string logged;
        bool twoSet;  // "two" still reaches the level
        bool oneSet;
    } cases[] = {
        {"CoCreateInstance", nullptr, kAdjust + "CoCreateInstance CLSCTX_INPROC_SERVER Failed:-2147467259", false,
         false},
        {"EnumAudioEndpoints", nullptr, kAdjust + "EnumAudioEndpoints Failed:-2147467259", false, false},
        {"GetCount", nullptr, kAdjust + "GetCount Failed:-2147467259", false, false},
        {"Item", u"one", kAdjust + "Enum Device i = 1 , FAILED:-2147467259", true, false},
        {"Activate.IAudioEndpointVolume", u"one", kAdjust + "pDevice Activate FAILED:-2147467259", true, false},
        {"GetId", u"one", kAdjust + "pDevice GetId Failed(-2147467259)", true, true},
        {"OpenPropertyStore", u"one", kAdjust + "pDevice OpenPropertyStore Failed(-2147467259)", true, true},
        {"GetValue", u"one", kAdjust + "pDevice store GetValue Failed(-2147467259)", true, true},
        {"GetMasterVolumeLevelScalar", u"one", kAdjust + "GetMasterVolumeLevelScalar FAILED:-2147467259", true,
         true},
        {"GetChannelCount", u"one", kAdjust + "GetChannelCount FAILED:-2147467259", true, true},
        {"SetChannelVolumeLevelScalar", u"one", kAdjust + "SetChannelVolumeLevelScalar FAIED:-2147467259", true,
         true},
        {"GetMute", u"one", kAdjust + "GetMute FAILED:-2147467259", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ae::reset();
        ASSERT_TRUE(ae::removeEndpoint(u"synthetic-mic-tone"));
        // Added first so that it is listed at index 0 and "one" at index 1; the expected line for
        // a failed Item names i = 1.
        ASSERT_TRUE(ae::addEndpoint(mic(u"two", u"Two", 2, 0.3f)));
        ASSERT_TRUE(ae::addEndpoint(mic(u"one", u"One", 2, 0.3f)));
        // An empty id is passed for the rows that are not tied to one endpoint.
        ASSERT_TRUE(ae::injectFailure(c.call, E_FAIL, -1, 0, c.onlyFor ? c.onlyFor : u""));
        LogCapture log;
        EXPECT_EQ(WinCoreAudioControl().AdjustMicVolumn(0.8f), 0);
        EXPECT_TRUE(log.has(c.logged));
        EXPECT_TRUE(log.has(kAdjust + "finished!"));
        ae::clearFailures();
        ae::Endpoint two, one;
        ASSERT_TRUE(ae::find(u"two", &two));
        ASSERT_TRUE(ae::find(u"one", &one));
        // An exact comparison is enough, because the level is either the same 0.8f that was passed
        // in or still 0.3f. Both outcomes are expected somewhere in the table, so the comparison
        // itself is checked against the flag.
        EXPECT_EQ(two.masterScalar == 0.8f, c.twoSet);
        EXPECT_EQ(one.masterScalar == 0.8f, c.oneSet);
        EXPECT_EQ(ae::comInitCount(), 0);
    }
    // A failed master write still leaves the channels set.
    ae::reset();
    ASSERT_TRUE(ae::injectFailure("SetMasterVolumeLevelScalar", E_FAIL, -1));
    LogCapture log;
    WinCoreAudioControl().AdjustMicVolumn(0.6f);
    EXPECT_TRUE(log.has(kAdjust + "SetMasterVolumeLevelScalar FAILED:-2147467259"));
    ae::Endpoint tone;
    ASSERT_TRUE(ae::find(u"synthetic-mic-tone", &tone));
    EXPECT_FLOAT_EQ(tone.channelScalars[0], 0.6f);
}

TEST_F(AudioControlTest, AdjustMicVolumnBalancesTheComOfItsThread) {
    // COM's apartment is a property of the thread, so each half runs on a thread of its own and
    // leaves the test runner's thread as it was.
    std::thread([] {
        // COM already initialised on this thread: S_FALSE is logged and
        // balanced, so the thread's own initialisation is all that remains.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        LogCapture log;
        WinCoreAudioControl().AdjustMicVolumn(1.0f);
        // The 1 is S_FALSE, the answer to a second CoInitialize on the same thread. It still adds
        // an initialisation, so the count of 1 below holds only if the call undid its own and left
        // the thread's.
        EXPECT_TRUE(log.has(kAdjust + "CoInitialize" + kBang + "1"));
        EXPECT_EQ(ae::comInitCount(), 1);
        CoUninitialize();
    }).join();
    std::thread([] {
        // Initialisation refused (the other apartment model): nothing to balance.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        LogCapture log;
        WinCoreAudioControl().AdjustMicVolumn(1.0f);
        EXPECT_TRUE(log.has(kAdjust + "CoInitialize" + kBang + std::to_string(RPC_E_CHANGED_MODE)));
        // A refused initialisation adds nothing to the count. Calling CoUninitialize here would
        // take away the thread's own, and the count below would drop to 0.
        EXPECT_FALSE(log.has(kAdjust + "CoUninitialize"));
        EXPECT_EQ(ae::comInitCount(), 1);
        CoUninitialize();
    }).join();
}

// ---- closeEnhance ----

TEST_F(AudioControlTest, NameHasKeywordIsAnExactCaseSensitiveSubstringMatch) {
    // One matching keyword is enough: "My External" fails on "USB" but matches on "External". The
    // keyword may stand anywhere in the name, and an empty list matches nothing.
    struct Case {
        AudioControl::KeywordList keywords;
        std::u16string name;
        bool match;
    } cases[] = {
        {{u"External"}, u"External Mic (Realtek Audio)", true},
        {{u"External"}, u"Mic (External)", true},
        {{u"External"}, u"external mic", false},
        {{u"External"}, u"EXTERNAL", false},
        {{u"USB", u"External"}, u"My External", true},
        {{}, u"External", false},
        {{u"\u9EA6\u514B"}, u"\u9EA6\u514B\u98CE", true},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioControl::nameHasKeyword(c.keywords, c.name), c.match);
}

TEST_F(AudioControlTest, CloseEnhanceZeroesTheBoostOnTheFirstBranchOfMatchingMicrophones) {
    // Two microphones match, so that stopping after the first would show. The four others each
    // differ in one respect that must keep their stage at 20 dB: letter case, branch, stage name
    // or endpoint state.
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"b-match", u"External Mic (Realtek)"), kBoost)));
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"a-match", u"Mic External"), kBoost)));
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"lower", u"external mic"), kBoost)));
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"branch", u"External second branch"), kBoost, false)));
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"english", u"External Boost"), u"Microphone Boost")));
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"gone", u"External unplugged", 2, 0.3f, false, 8), kBoost)));
    LogCapture log;
    EXPECT_EQ(AudioControl::closeEnhance({u"External"}), 0);
    EXPECT_EQ(stageLevel(u"a-match"), 0.0f);
    EXPECT_EQ(stageLevel(u"b-match"), 0.0f);
    EXPECT_EQ(stageLevel(u"lower"), 20.0f) << "case-sensitive";
    EXPECT_EQ(stageLevel(u"branch"), 20.0f) << "only the first outgoing part is followed";
    EXPECT_EQ(stageLevel(u"english"), 20.0f) << "only the Chinese name is looked for";
    EXPECT_EQ(stageLevel(u"gone"), 20.0f) << "only active endpoints";
    // These log lines belong to the early exits for an empty device or keyword list, which the
    // next test covers; a run that gets past both logs neither.
    EXPECT_FALSE(log.has("close enhance"));
    // Every registration of the open controls is withdrawn.
    for (const auto& e : ae::list(ae::Flow::kCapture)) EXPECT_EQ(ae::volumeCallbackCount(e.id), 0);
    EXPECT_EQ(ae::comInitCount(), 0);
}

TEST_F(AudioControlTest, CloseEnhanceWithoutMicrophonesOrKeywords) {
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"m", u"External"), kBoost)));
    {
        LogCapture log;
        EXPECT_EQ(AudioControl::closeEnhance({}), 0);
        EXPECT_TRUE(log.has("close enhance key word 0"));
        EXPECT_EQ(stageLevel(u"m"), 20.0f);
    }
    {
        // Without a default capture endpoint nothing is listed, even with
        // active microphones; this test comes first.
        ASSERT_TRUE(ae::injectFailure("GetDefaultAudioEndpoint", E_NOTFOUND));
        LogCapture log;
        EXPECT_EQ(AudioControl::closeEnhance({}), 0);
        EXPECT_TRUE(log.has("close enhance local device 0"));
        // The device list is checked before the keywords: both are empty here, and only the device
        // line may appear.
        EXPECT_FALSE(log.has("close enhance key word 0"));
        // Injected anew for the second call. This time the keyword does match the microphone, so
        // the level staying at 20 shows that the missing default endpoint alone stops the work.
        ASSERT_TRUE(ae::injectFailure("GetDefaultAudioEndpoint", E_NOTFOUND));
        EXPECT_EQ(AudioControl::closeEnhance({u"External"}), 0);
        EXPECT_EQ(stageLevel(u"m"), 20.0f);
    }
}

TEST_F(AudioControlTest, FindMicBoostWalk) {
    ASSERT_TRUE(ae::addEndpoint(withStage(mic(u"boost", u"Boosted"), kBoost)));
    ASSERT_TRUE(ae::addEndpoint(mic(u"plain", u"Plain")));
    // The two results are independent. A walk that reaches the software end counts as found but
    // has no level control, while a failing GetLevelRange returns false and yet leaves the control
    // set. Code that uses boostLevel therefore has to check both the result and the pointer.
    struct Case {
        const char16_t* id;
        const char* failCall;  // injected for the endpoint, or null
        bool found;
        bool level;
    } cases[] = {
        {u"boost", nullptr, true, true},
        {u"plain", nullptr, true, false},  // the software end: no stage, no level
        {u"synthetic-speaker", nullptr, false, false},  // a render connector is not Out
        {u"boost", "Activate.IDeviceTopology", false, false},
        {u"boost", "GetConnectedTo", false, false},
        {u"boost", "EnumPartsOutgoing", false, false},
        {u"boost", "GetName", true, false},  // no name matches nothing: the walk goes on
        {u"boost", "GetLevelRange", false, true},
        {u"boost", "Activate.IAudioVolumeLevel", false, false},
        {u"nowhere", nullptr, false, false},  // no such device: nothing selected
    };
    // A driver topology that leads round in a circle ends the walk.
    ae::Endpoint loop = withStage(mic(u"loop", u"Loop"), u"Stage");
    // The stage at part 4 now leads back to part 2, so the path runs 2, 4, 2, 4 without end. Its
    // name does not match the boost stage, so nothing but the guard against circles can stop the
    // walk.
    loop.topology[4].outgoing = {2};
    ASSERT_TRUE(ae::addEndpoint(loop));
    {
        AudioControl control;
        control.init();
        ASSERT_TRUE(control.selectDevice(u"loop"));
        float level, minDb, maxDb, step;
        EXPECT_FALSE(control.findMicBoost(&level, &minDb, &maxDb, &step));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failCall ? c.failCall : "none"));
        if (c.failCall) {
            ASSERT_TRUE(ae::injectFailure(c.failCall, E_FAIL, -1, 0, c.id));
        }
        AudioControl control;
        control.init();
        // The result is not checked because the "nowhere" row cannot select anything; findMicBoost
        // then has to cope with having no device.
        control.selectDevice(c.id);
        // None of the expected values is -1, so an output that was never written fails the
        // comparisons below.
        float level = -1, minDb = -1, maxDb = -1, step = -1;
        EXPECT_EQ(control.findMicBoost(&level, &minDb, &maxDb, &step), c.found);
        EXPECT_EQ(control.boostLevel() != nullptr, c.level);
        // The range is compared only where both flags hold; in the other rows the outputs are left
        // unchecked. The expected numbers are those withStage gives its stage.
        if (c.found && c.level) {
            EXPECT_EQ(level, 20.0f);
            EXPECT_EQ(minDb, 0.0f);
            EXPECT_EQ(maxDb, 30.0f);
            EXPECT_EQ(step, 10.0f);
        }
        control.uninit();
        ae::clearFailures();
    }
}

TEST_F(AudioControlTest, VolumeCallbackRegisteredOnEveryActiveEndpointWhileOpen) {
    ASSERT_TRUE(ae::addEndpoint(mic(u"off", u"Off", 2, 0.3f, false, 2)));
    AudioControl control;
    ASSERT_TRUE(control.init());
    // Both directions are covered: init registers on speakers as well as microphones, though only
    // microphones are adjusted.
    for (const char16_t* id : {u"synthetic-mic-tone", u"synthetic-speaker"}) EXPECT_EQ(ae::volumeCallbackCount(id), 1);
    EXPECT_EQ(ae::volumeCallbackCount(u"off"), 0);
    EXPECT_EQ(ae::comInitCount(), 1);
    ASSERT_TRUE(ae::setVolume(u"synthetic-speaker", 0.1f));  // acknowledged while open
    ae::flush();
    control.uninit();
    for (const char16_t* id : {u"synthetic-mic-tone", u"synthetic-speaker"}) EXPECT_EQ(ae::volumeCallbackCount(id), 0);
    EXPECT_EQ(ae::comInitCount(), 0);

    // A registration that fails ends init at once.
    ASSERT_TRUE(ae::injectFailure("RegisterControlChangeNotify", E_FAIL, 1, 1));
    AudioControl second;
    EXPECT_FALSE(second.init());
    EXPECT_EQ(ae::volumeCallbackCount(u"synthetic-mic-tone"), 1);
    EXPECT_EQ(ae::volumeCallbackCount(u"synthetic-speaker"), 0);
    // uninit is needed even after a failed init, since the registrations made before the failure
    // are still in place.
    second.uninit();
    EXPECT_EQ(ae::volumeCallbackCount(u"synthetic-mic-tone"), 0);
}

TEST_F(AudioControlTest, CallbackAnswersOnlyWhileItsOwnerIsOpen) {
    AudioControl owner;
    // Must live on the heap: its destructor is private and the object goes away through Release.
    // The owner is never opened, as the callback is only tested for whether it has one.
    auto* cb = new CAudioEndpointVolumeCallback(&owner);
    AUDIO_VOLUME_NOTIFICATION_DATA data = {};
    EXPECT_EQ(cb->OnNotify(&data), S_OK);
    EXPECT_EQ(cb->OnNotify(nullptr), E_INVALIDARG);
    void* out = nullptr;
    EXPECT_EQ(cb->QueryInterface(IID_IAudioEndpointVolumeCallback, &out), S_OK);
    EXPECT_EQ(out, static_cast<IAudioEndpointVolumeCallback*>(cb));
    EXPECT_EQ(cb->QueryInterface(IID_IMMDevice, &out), E_NOINTERFACE);
    // The pointer still held the callback from the successful query, so null here proves that a
    // refused query clears it.
    EXPECT_EQ(out, nullptr);
    cb->clearOwner();
    EXPECT_EQ(cb->OnNotify(&data), E_INVALIDARG);
    // The count began at 1 and the successful query made it 2, while the refused one added
    // nothing. The two releases therefore return 1 and 0, and the last one ends the object.
    EXPECT_EQ(cb->Release(), 1u);
    EXPECT_EQ(cb->Release(), 0u);
}

}  // namespace

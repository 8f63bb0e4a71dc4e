/*
 * Checks AudioDevWatcher by driving a scripted endpoint catalogue (ae) and comparing the events
 * the watcher posts with exact strings. The fixture installs a fake engine whose device lists are
 * set apart from the catalogue, so a test can make the two disagree. A typical test sets the
 * lists, calls init, changes an endpoint, then calls take, which flushes pending notifications
 * before it hands over the events. The last test uses the real engine instead and follows an event
 * through to the host's handler.
 */
#include "AudioDevWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IRtmpSDK.h"
#include "YaloMediaEngineImpl.h"
#include "log_capture.h"
#include "platform_os/audio_endpoints.h"

namespace ae = platform_os::audio_endpoints;

namespace {

// The engine's device lists and the host's handler, scripted.
class FakeEngine final : public AudioDevWatcherEngine {
public:
    int getMicCount() override {
        std::lock_guard<std::mutex> l(mu);
        return static_cast<int>(mics.size());
    }
    int getSpkCount() override {
        std::lock_guard<std::mutex> l(mu);
        return static_cast<int>(spks.size());
    }
    void getMicName(int index, char* name, char* id) override { copy(mics, index, name, id); }
    void getSpkName(int index, char* name, char* id) override { copy(spks, index, name, id); }
    // Records the event as "code text", with a null text spelled out and a nonzero extra marked,
    // so postEvent(1325, nullptr, 0) becomes "1325 null". The handler runs after the lock is
    // released because it may call getMicCount or getMicName, which lock the same non-recursive
    // mutex.
    void postEvent(int code, const char* text, int extra) override {
        {
            std::lock_guard<std::mutex> l(mu);
            events.push_back(std::to_string(code) + " " + (text ? text : "null") + (extra ? " extra" : ""));
        }
        if (handler) handler();
    }
    void set(std::vector<std::string> micNames, std::vector<std::string> spkNames) {
        std::lock_guard<std::mutex> l(mu);
        mics = std::move(micNames);
        spks = std::move(spkNames);
    }
    // Flushes before locking: postEvent needs mu to record, so waiting for notifications with mu
    // held could block both sides. The swap empties the list, so a call returns just what arrived
    // since the previous one.
    std::vector<std::string> take() {
        ae::flush();
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // Runs on the thread that calls postEvent and is read without mu. Set it before causing
    // notifications and clear it after they are flushed.
    std::function<void()> handler;

private:
    // An index outside the list leaves both buffers untouched. The caller must provide at least
    // 256 bytes for the name and 768 for the id. The "id-of-" prefix keeps list ids different from
    // catalogue ids, so an event text such as "hs" can only have come from the notification.
    void copy(const std::vector<std::string>& list, int index, char* name, char* id) {
        std::lock_guard<std::mutex> l(mu);
        if (index < 0 || index >= static_cast<int>(list.size())) return;
        std::snprintf(name, 256, "%s", list[static_cast<size_t>(index)].c_str());
        std::snprintf(id, 768, "id-of-%s", list[static_cast<size_t>(index)].c_str());
    }
    std::mutex mu;
    std::vector<std::string> mics, spks, events;
};

// The default state 1 is DEVICE_STATE_ACTIVE, so adding an endpoint without naming a state already
// counts as an activation.
ae::Endpoint endpoint(const std::u16string& id, const std::u16string& name, ae::Flow flow, uint32_t state = 1) {
    ae::Endpoint e;
    e.id = id;
    e.name = name;
    e.flow = flow;
    e.state = state;
    return e;
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ae::reset();
        setAudioDevWatcherEngine(&engine);
        enumerator = createMMDeviceEnumerator();
        ASSERT_NE(enumerator, nullptr);
        watcher = new AudioDevWatcher();
    }
    // The order matters: unregistering makes the catalogue give up its reference and the flush
    // lets running notifications end, so the Release that follows must drop the count to zero. The
    // engine is detached after that, when no watcher is left to use it.
    void TearDown() override {
        if (registered) enumerator->UnregisterEndpointNotificationCallback(watcher);
        ae::flush();
        EXPECT_EQ(watcher->Release(), 0u);
        enumerator->Release();
        setAudioDevWatcherEngine(nullptr);
        ae::reset();
    }
    // Calls init before registering, so the mode is set before a first notification can arrive. If
    // registration fails, the assertion leaves this helper with registered still false, and
    // TearDown then skips the unregister.
    void start(bool publish) {
        watcher->init(publish);
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(watcher), S_OK);
        registered = true;
    }
    FakeEngine engine;
    IMMDeviceEnumerator* enumerator = nullptr;
    AudioDevWatcher* watcher = nullptr;
    bool registered = false;
};

// The expected code follows the endpoint's flow, not the list its name appears in. In these cases
// the publish flag changes the microphone code (1324 or 10124) but not the speaker code 10127. A
// speaker's text is its position in the speaker list: "Headset Mic" after "Speakers" gives 1, and
// an unlisted name gives 0.
TEST_F(WatcherTest, ActivationIsReportedByTheEndpointsFamily) {
    struct Case {
        const char* what;
        bool publish;
        ae::Flow flow;
        std::vector<std::string> mics, spks;
        std::string event;
    } cases[] = {
        {"microphone in the engine's list", false, ae::Flow::kCapture, {"Other", "Headset Mic"}, {}, "1324 hs"},
        {"the same, publish watcher", true, ae::Flow::kCapture, {"Headset Mic"}, {}, "10124 hs"},
        {"microphone before the list shows any", false, ae::Flow::kCapture, {}, {"Speakers"}, "1324 hs"},
        // The list holds other microphones but not yet this one: still a microphone.
        {"microphone not yet listed", true, ae::Flow::kCapture, {"Other"}, {"Headset Mic"}, "10124 hs"},
        {"speaker at its index", false, ae::Flow::kRender, {"Mic"}, {"Speakers", "Headset Mic"}, "10127 1"},
        {"speaker not yet listed", true, ae::Flow::kRender, {"Mic"}, {"Speakers"}, "10127 0"},
        // No microphone listed: a speaker is still a speaker.
        {"speaker while no microphone is listed", false, ae::Flow::kRender, {}, {"Speakers", "Headset Mic"},
         "10127 1"},
    };
    // Registers once for all cases, so the loop depends on the registration outlasting
    // ae::reset().
    start(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ae::reset();
        engine.set(c.mics, c.spks);
        watcher->init(c.publish);
        LogCapture log;
        ASSERT_TRUE(ae::addEndpoint(endpoint(u"hs", u"Headset Mic", c.flow)));
        EXPECT_EQ(engine.take(), std::vector<std::string>{c.event});
        EXPECT_TRUE(log.has(c.flow == ae::Flow::kCapture ? "mic enable" : "enable speaker"));
    }
}

// Events come from comparing the list sizes with the previous ones. In the first case microphones
// go 2, 1, 1, 0 and speakers 2, 2, 1, 0: the first drop to one microphone gives 1325, the
// unchanged step gives nothing, the third step gives 10126 and then 10128, and the last speaker
// going gives 10129. With publish set, the microphone drop gives 10125 instead.
TEST_F(WatcherTest, RemovalReportsCountChangesMicrophoneFirst) {
    struct Step {
        std::vector<std::string> mics, spks;
        std::vector<std::string> events;
        const char* log;
    };
    struct Case {
        bool publish;
        std::vector<Step> steps;
    } cases[] = {
        {false,
         {{{"A"}, {"S1", "S2"}, {"1325 null"}, "mic disable"},
          {{"A"}, {"S1", "S2"}, {}, nullptr},  // disabled, counts unchanged: nothing
          {{}, {"S1"}, {"10126 null", "10128 null"}, "no mic"},
          {{}, {}, {"10129 null"}, "no speaker"}}},
        {true, {{{"A"}, {"S1", "S2"}, {"10125 null"}, "mic disable"}, {{"A"}, {"S1"}, {"10128 null"}, "disable speaker"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publish);
        ae::reset();
        engine.set({"A", "B"}, {"S1", "S2"});
        // The watcher stays registered from the first case on, so later cases call init alone to
        // change the mode. The full lists are set before it, since the first step must be seen as
        // a drop from two microphones.
        if (!registered)
            start(c.publish);
        else
            watcher->init(c.publish);
        int n = 0;
        for (const auto& step : c.steps) {
            // Gives a new id per step, "gone-0", "gone-1" and so on. The suffix is a single
            // character, which is a digit for up to ten steps.
            const std::u16string id = u"gone-" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
            ASSERT_TRUE(ae::addEndpoint(endpoint(id, u"Gone", ae::Flow::kCapture, DEVICE_STATE_DISABLED)));
            // Discards anything the add caused while the lists still hold the previous counts, so
            // the check below sees just the state change. The endpoint goes from disabled to
            // unplugged and was never active, which leaves the list sizes as the sole source of
            // events.
            engine.take();
            engine.set(step.mics, step.spks);
            LogCapture log;
            ASSERT_TRUE(ae::setState(id, DEVICE_STATE_UNPLUGGED));
            EXPECT_EQ(engine.take(), step.events);
            if (step.log) {
                EXPECT_TRUE(log.has(step.log));
            }
        }
    }
}

TEST_F(WatcherTest, OtherNotificationsPostNothing) {
    engine.set({"A"}, {"S"});
    start(false);
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"x", u"X", ae::Flow::kRender, DEVICE_STATE_DISABLED)));
    ASSERT_TRUE(ae::setDefault(ae::Flow::kRender, u"synthetic-speaker", eConsole));
    ASSERT_TRUE(ae::setFriendlyName(u"synthetic-speaker", u"Renamed"));
    ASSERT_TRUE(ae::setVolume(u"synthetic-speaker", 0.2f));
    ASSERT_TRUE(ae::removeEndpoint(u"x"));  // counts unchanged
    EXPECT_TRUE(engine.take().empty());
    // From here the callbacks are called directly, with arguments the catalogue did not produce.
    // The null id is what Windows passes when no default device is left, and 0x10 is none of the
    // defined device states; both must be answered with S_OK and no event.
    EXPECT_EQ(watcher->OnDeviceAdded(u"x"), S_OK);
    EXPECT_EQ(watcher->OnDeviceRemoved(u"x"), S_OK);
    EXPECT_EQ(watcher->OnDefaultDeviceChanged(eRender, eConsole, nullptr), S_OK);
    EXPECT_EQ(watcher->OnPropertyValueChanged(u"x", PKEY_Device_FriendlyName), S_OK);
    EXPECT_EQ(watcher->OnDeviceStateChanged(u"x", 0x10), S_OK);
    EXPECT_TRUE(engine.take().empty());
}

TEST_F(WatcherTest, FriendlyNameLookup) {
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"spk-b", u"Speaker B", ae::Flow::kRender)));
    char16_t name[256];
    // Filling the buffer leaves no stray zero in it, so the comparison below holds only if the
    // lookup writes the terminator itself.
    std::fill(std::begin(name), std::end(name), u'?');
    EXPECT_EQ(watcher->getFriendlyName(u"spk-b", name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Speaker B");
    EXPECT_EQ(watcher->getFriendlyName(u"nowhere", name), E_NOTFOUND);
    // The injected failure is spent by the next lookup; the successful one further down relies on
    // that, as nothing clears it in between. The count of zero then covers one successful and two
    // failed lookups.
    ASSERT_TRUE(ae::injectFailure("OpenPropertyStore", E_OUTOFMEMORY));
    EXPECT_EQ(watcher->getFriendlyName(u"spk-b", name), E_OUTOFMEMORY);
    EXPECT_EQ(ae::comInitCount(), 0) << "balanced";

    // A long name is cut to 255 characters and terminated.
    ASSERT_TRUE(ae::setFriendlyName(u"spk-b", std::u16string(300, u'n')));
    EXPECT_EQ(watcher->getFriendlyName(u"spk-b", name), S_OK);
    EXPECT_EQ(std::u16string(name), std::u16string(255, u'n'));
}

// "Device" stands at index 1 of the speaker list, yet the events carry 0, which shows that the
// index falls back when the name cannot be read.
TEST_F(WatcherTest, LookupFailuresLeaveTheNameEmpty) {
    struct Case {
        const char* fail;  // for the endpoint
        ae::Flow flow;
        std::vector<std::string> mics;
        std::string event;
    } cases[] = {
        // The name cannot be read: the flow still decides, the index is 0.
        {"GetValue", ae::Flow::kRender, {"Mic"}, "10127 0"},
        {"GetValue", ae::Flow::kCapture, {"Mic"}, "1324 dev"},
        // Neither name nor flow: a microphone only while the list is empty.
        {"GetDevice", ae::Flow::kCapture, {"Mic"}, "10127 0"},
        {"GetDevice", ae::Flow::kRender, {}, "1324 dev"},
    };
    start(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        ae::reset();
        engine.set(c.mics, {"Speakers", "Device"});
        watcher->init(false);
        // Added as disabled so that the activation happens later, through setState, with the
        // failure already in place. The failure is tied to "dev" and, with the count of -1, lasts
        // until clearFailures.
        ASSERT_TRUE(ae::addEndpoint(endpoint(u"dev", u"Device", c.flow, DEVICE_STATE_DISABLED)));
        ASSERT_TRUE(ae::injectFailure(c.fail, E_FAIL, -1, 0, u"dev"));
        ASSERT_TRUE(ae::setState(u"dev", DEVICE_STATE_ACTIVE));
        EXPECT_EQ(engine.take(), std::vector<std::string>{c.event});
        ae::clearFailures();
    }
}

TEST_F(WatcherTest, AHandlerThatCallsBackDuringANotificationDoesNotDeadlock) {
    engine.set({"A", "B"}, {"S"});
    start(true);
    int rounds = 0;
    engine.handler = [&] {
        // The host asks the engine for its lists and restarts the watch.
        char name[256], id[768];
        for (int i = 0; i < engine.getMicCount(); ++i) engine.getMicName(i, name, id);
        // Turns the publish mode off from inside the first event. That is why the second event is
        // expected as 1325 and not 10125.
        watcher->init(false);
        ++rounds;
    };
    // The work runs on another thread so that this one can notice a deadlock by timing out.
    auto done = std::async(std::launch::async, [&] {
        ASSERT_TRUE(ae::addEndpoint(endpoint(u"m", u"A", ae::Flow::kCapture)));
        ae::flush();
        engine.set({"A"}, {"S"});
        ASSERT_TRUE(ae::setState(u"m", DEVICE_STATE_UNPLUGGED));
        ae::flush();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the notification thread is stuck";
        // Returning is no way out here: the destructor of a future from std::async waits for its
        // task, so a stuck notification would hang the test run.
        std::abort();
    }
    engine.handler = nullptr;
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"10124 m", "1325 null"}));
    EXPECT_EQ(rounds, 2);
}

// Traces the count: creation gives 1, QueryInterface 2, Release 1, registration 2, AddRef 3 and
// Release 2. TearDown's unregister and final Release take it to 0. A refused interface must also
// null the out pointer, which still holds the earlier one.
TEST_F(WatcherTest, InterfaceAndReferenceCount) {
    void* out = nullptr;
    EXPECT_EQ(watcher->QueryInterface(IID_IMMNotificationClient, &out), S_OK);
    EXPECT_EQ(out, static_cast<IMMNotificationClient*>(watcher));
    EXPECT_EQ(watcher->QueryInterface(IID_IAudioEndpointVolumeCallback, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(watcher->Release(), 1u);
    start(false);
    EXPECT_EQ(watcher->AddRef(), 3u) << "the catalogue holds one while registered";
    EXPECT_EQ(watcher->Release(), 2u);
}

// The engine makes its two watchers and its keyword list when it is built,
// and a watcher left on the engine's getters reaches the host's handler.
class HostSink final : public IRtmpSDKEvent {
public:
    void on_event(int code, const char* text, int extra) override {
        std::lock_guard<std::mutex> l(mu);
        events.push_back(std::to_string(code) + " " + (text ? text : "null") + " " + std::to_string(extra));
    }
    std::mutex mu;
    std::vector<std::string> events;
};

TEST(EngineWatchers, BuiltWithTheEngineAndReachingTheHost) {
    ae::reset();
    // Capturing starts before getInstance because the checks below look for lines logged while the
    // engine is built. Nothing earlier in the process may have built it.
    LogCapture log;
    auto* engine = yalo::YaloMediaEngineImpl::getInstance();
    ASSERT_NE(engine->micWatcher, nullptr);
    ASSERT_NE(engine->spkWatcher, nullptr);
    EXPECT_NE(engine->micWatcher, engine->spkWatcher);
    EXPECT_EQ(engine->enhanceCloseNameKeyList, std::vector<std::wstring>{L"External"});
    const int keywords = log.find("RtmpSDK::initEnhanceCloseNameKeyList");
    EXPECT_GE(keywords, 0);
    EXPECT_GT(log.find("workThread start"), keywords);

    // The engine's key reaches the boost control: a matching microphone's
    // boost stage goes to 0 dB.
    ae::Endpoint boosted = endpoint(u"ext", u"External USB", ae::Flow::kCapture);
    boosted.topology = ae::plainTopology(ae::Flow::kCapture);
    ae::Part stage;
    stage.connector = false;
    stage.name = u"\u9EA6\u514B\u98CE\u52A0\u5F3A";
    stage.hasLevel = true;
    stage.maxDb = 30;
    stage.stepDb = 10;
    // Starts at the stage's maximum, so the zeros checked later prove that closeEnhance changed
    // both channels.
    stage.levelDb = {30, 30};
    stage.outgoing = {3};
    // Splices the new stage into the path: part 2 now leads to part 4, which leads on to part 3.
    // The stage is pushed last and so gets index 4, where its levels are read back below.
    boosted.topology[2].outgoing = {4};
    boosted.topology.push_back(stage);
    ASSERT_TRUE(ae::addEndpoint(boosted));
    EXPECT_EQ(engine->closeEnhance(), 0);
    EXPECT_TRUE(log.has("rtmpsdk closeEnhance"));
    ae::Endpoint after;
    ASSERT_TRUE(ae::find(u"ext", &after));
    EXPECT_EQ(after.topology[4].levelDb, (std::vector<float>{0, 0}));
    ASSERT_TRUE(ae::removeEndpoint(u"ext"));
    // The removal's notices (a new default among them) are out before the
    // watcher below registers.
    ae::flush();

    HostSink sink;
    engine->rtmpSdk()->setEventHandler(&sink);
    setAudioDevWatcherEngine(nullptr);
    IMMDeviceEnumerator* en = createMMDeviceEnumerator();
    ASSERT_NE(en, nullptr);
    // It is the speaker watcher that reports a microphone here: the mode given to init picks the
    // code 10124, not which of the two watchers is used.
    engine->spkWatcher->init(true);
    ASSERT_EQ(en->RegisterEndpointNotificationCallback(engine->spkWatcher), S_OK);
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"usb", u"USB Mic", ae::Flow::kCapture)));
    ae::flush();
    ASSERT_EQ(en->UnregisterEndpointNotificationCallback(engine->spkWatcher), S_OK);
    en->Release();
    // The sink is a local object while the engine lives on, so the engine must drop the pointer
    // before the test returns.
    engine->rtmpSdk()->setEventHandler(nullptr);
    std::lock_guard<std::mutex> l(sink.mu);
    EXPECT_EQ(sink.events, std::vector<std::string>{"10124 usb 0"});
    ae::reset();
}

}  // namespace

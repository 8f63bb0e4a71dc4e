// The system audio devices over the synthetic endpoint catalogue: lists,
// defaults per role, master volume, the session watch, and the facade's
// forwarding to the implementation and to the PortAudio test object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_os/audio_endpoints.h"
#include "platform_os/core_audio.h"
#include "yalo_audio_device.h"
#include "yalo_audio_device_wave.h"

namespace {

using namespace yalo_player;
namespace ae = platform_os::audio_endpoints;

// Runs the system audio device objects against a synthetic catalogue whose endpoints, defaults,
// volumes and failures the tests control. A test changes the catalogue, calls the device object,
// then checks the returned code or reads the catalogue back. That state is shared by the whole
// process, so the fixture resets it around each test. Session changes are reported through a
// queue, which has to be flushed before their effect can be read. The last test swaps in a
// recording PortAudio object to see which calls the facade passes on and with which arguments.
ae::Endpoint endpoint(const std::u16string& id, const std::u16string& name, ae::Flow flow) {
    ae::Endpoint e;
    e.id = id;
    e.name = name;
    e.flow = flow;
    return e;
}

class CoreTest : public ::testing::Test {
protected:
    // The flush after the reset delivers notices still queued, so none of them reaches the objects
    // this test creates.
    void SetUp() override {
        ae::reset();
        ae::flush();
    }
    // Failures go first: one that a test injected but never used up must not hit a call in the
    // next test.
    void TearDown() override {
        ae::clearFailures();
        ae::reset();
    }
};

TEST_F(CoreTest, ListsNamesAndTheCurrentDevices) {
    YALOAudioDeviceCore core;
    char name[256];
    // The lists are caches filled by the counts.
    EXPECT_EQ(core.getMicInfo(0, name), kSysBadIndex);
    EXPECT_EQ(core.getSpeakerInfo(0, name), kSysBadIndex);
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"mic-2", u"Micr\u00f4 USB", ae::Flow::kCapture)));
    EXPECT_EQ(core.getMicCount(), 2);  // the tone microphone and this one; the WAV one is not present
    ASSERT_EQ(core.getMicInfo(1, name), 0);
    // The UTF-16 name comes back as UTF-8, with the accented letter as the two bytes C3 B4.
    EXPECT_EQ(std::string(name), "Micr\xc3\xb4 USB");
    EXPECT_EQ(core.getMicInfo(2, name), kSysBadIndex);
    EXPECT_EQ(core.getMicInfo(-1, name), kSysBadIndex);
    // Index 0 is valid here, so a null buffer alone is enough for this code.
    EXPECT_EQ(core.getMicInfo(0, nullptr), kSysBadIndex);
    EXPECT_EQ(core.getCurrentMic(), 0);
    // The start value is one no lookup returns, so the 0 below shows that the index was really
    // written.
    int index = -5;
    EXPECT_EQ(core.getDefaultMic(&index), 0);
    EXPECT_EQ(index, 0);
    // A long name is cut to the buffer and stays terminated.
    ASSERT_TRUE(ae::setFriendlyName(u"mic-2", std::u16string(300, u'\u00e9')));
    // Names are cached with the list, so the new name is seen only after another count.
    EXPECT_EQ(core.getMicCount(), 2);
    ASSERT_EQ(core.getMicInfo(1, name), 0);
    // 300 two-byte characters need 600 bytes. 254 bytes are 127 whole characters; a 255th would be
    // half of one, although it would still leave room for the terminator.
    EXPECT_EQ(std::strlen(name), 254u);

    // A default the cache lacks is found after a refresh; one that is gone: -64131.
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"spk-2", u"Headset", ae::Flow::kRender)));
    ASSERT_TRUE(ae::setDefault(ae::Flow::kRender, u"spk-2"));
    EXPECT_EQ(core.getCurrentSpeaker(), 1);
    EXPECT_EQ(core.getSpeakerCount(), 2);
    ASSERT_TRUE(ae::removeEndpoint(u"synthetic-mic-tone"));
    ASSERT_TRUE(ae::removeEndpoint(u"mic-2"));
    // An empty list is a plain count of 0, whereas asking for the current device then gives an
    // error code.
    EXPECT_EQ(core.getMicCount(), 0);
    EXPECT_EQ(core.getCurrentMic(), kSysNoDefault);

    // Failures of the system calls.
    ASSERT_TRUE(ae::injectFailure("CoCreateInstance", E_FAIL));
    // An injected failure is used up by the call it hits, so the next count gets past the creation
    // and fails at the enumeration instead.
    EXPECT_EQ(core.getSpeakerCount(), kSysCreateFailed);
    ASSERT_TRUE(ae::injectFailure("EnumAudioEndpoints", E_FAIL));
    EXPECT_EQ(core.getSpeakerCount(), kSysEnumFailed);
    // The last argument limits the failure to spk-2, so the other of the two speakers is still
    // counted.
    ASSERT_TRUE(ae::injectFailure("GetValue", E_FAIL, 1, 0, u"spk-2"));
    EXPECT_EQ(core.getSpeakerCount(), 1) << "an endpoint without a name is skipped";
    ASSERT_TRUE(ae::injectFailure("GetId", E_FAIL));
    EXPECT_EQ(core.getCurrentSpeaker(), kSysActivateFailed);
}

TEST_F(CoreTest, SetsTheDefaultForEachRole) {
    YALOAudioDeviceCore core;
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"spk-2", u"Headset", ae::Flow::kRender)));
    EXPECT_EQ(core.setDefaultSpeaker(1), 0);  // an empty cache is filled first
    // Windows keeps a separate default for the console (0), multimedia (1) and communications (2)
    // roles, and one call has to change all three.
    for (int role = 0; role < 3; ++role) {
        ae::Endpoint e;
        ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, role, &e));
        EXPECT_EQ(e.id, u"spk-2");
    }
    EXPECT_EQ(core.setDefaultSpeaker(2), kSysBadIndex);
    EXPECT_EQ(core.setDefaultSpeaker(-1), kSysBadIndex);

    // The multimedia role alone fails: the other two are still set.
    ASSERT_TRUE(ae::injectFailure("SetDefaultEndpoint", E_FAIL, 1, 1));
    // The injection lets one call pass and fails the next. Roles are set in the order 0, 1, 2, so
    // the second call is the multimedia one, and its code is returned although role 2 succeeds
    // afterwards.
    EXPECT_EQ(core.setDefaultSpeaker(0), kSysMultimediaRoleFailed);
    ae::Endpoint e;
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, 0, &e));
    EXPECT_EQ(e.id, u"synthetic-speaker");
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, 1, &e));
    // Role 1 keeps spk-2 from the first call of this test; nothing is rolled back.
    EXPECT_EQ(e.id, u"spk-2");
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, 2, &e));
    EXPECT_EQ(e.id, u"synthetic-speaker");
    // Every role fails: the last one's code.
    ASSERT_TRUE(ae::injectFailure("SetDefaultEndpoint", E_FAIL, 3));
    // All three calls fail, and each failure replaces the code of the one before.
    EXPECT_EQ(core.setDefaultMic(0), kSysCommunicationsRoleFailed);
    ASSERT_TRUE(ae::injectFailure("CoCreateInstance", E_FAIL));
    EXPECT_EQ(core.setDefaultSpeaker(0), kSysCreateFailed);
}

TEST_F(CoreTest, MasterVolumeOfTheDefaultSpeaker) {
    YALOAudioDeviceCore core;
    EXPECT_EQ(core.setSystemVolumn(50), 0);
    ae::Endpoint e;
    ASSERT_TRUE(ae::find(u"synthetic-speaker", &e));
    EXPECT_FLOAT_EQ(e.masterScalar, 0.5f);
    int volume = -1;
    EXPECT_EQ(core.getSystemVolumn(&volume), 0);
    EXPECT_EQ(volume, 50);
    EXPECT_EQ(core.setSystemVolumn(101), kSysBadVolume);
    EXPECT_EQ(core.setSystemVolumn(-1), kSysBadVolume);
    ASSERT_TRUE(ae::find(u"synthetic-speaker", &e));
    // The scalar is still that of 50 percent: a volume outside 0 to 100 is rejected without
    // touching the device.
    EXPECT_FLOAT_EQ(e.masterScalar, 0.5f);
    EXPECT_EQ(core.setSystemVolumn(0), 0);
    ASSERT_TRUE(ae::find(u"synthetic-speaker", &e));
    EXPECT_EQ(e.masterScalar, 0.0f);
    ASSERT_TRUE(ae::setVolume(u"synthetic-speaker", 0.999f));
    EXPECT_EQ(core.getSystemVolumn(&volume), 0);
    // 0.999 x 100 = 99.9 is truncated, not rounded, to 99.
    EXPECT_EQ(volume, 99);

    // The three injections hit the set call, the activation of the volume interface and the
    // default lookup in turn; each step has its own code.
    ASSERT_TRUE(ae::injectFailure("SetMasterVolumeLevelScalar", E_FAIL));
    EXPECT_EQ(core.setSystemVolumn(10), kSysVolumeFailed);
    ASSERT_TRUE(ae::injectFailure("Activate.IAudioEndpointVolume", E_FAIL));
    EXPECT_EQ(core.getSystemVolumn(&volume), kSysActivateFailed);
    ASSERT_TRUE(ae::injectFailure("GetDefaultAudioEndpoint", E_NOTFOUND));
    EXPECT_EQ(core.getSystemVolumn(&volume), kSysNoDefault);
}

TEST_F(CoreTest, TheSessionStaysUnmutedAtFullVolume) {
    while (ae::comInitCount() > 0) CoUninitialize();  // earlier objects left COM initialised here
    // The loop above has brought the count down to 0, so what is counted below was added by this
    // test's own objects.
    const int comBefore = 0;
    {
        // Set before the first core exists, so the full volume read below must come from its
        // constructor.
        ASSERT_TRUE(ae::setSessionVolume(0.3f));
        YALOAudioDeviceCore core;
        ASSERT_TRUE(core.watcher()->watching());
        EXPECT_EQ(ae::sessionEventsCount(), 1);
        EXPECT_EQ(ae::comInitCount(), comBefore + 1) << "COM stays initialised for the device calls";
        YALOAudioDeviceCore second;
        EXPECT_EQ(ae::comInitCount(), comBefore + 1) << "a further initialisation is balanced";
        float volume = 0;
        bool mute = true;
        ae::sessionState(&volume, &mute);
        EXPECT_EQ(volume, 1.0f) << "the watch starts at full volume";

        ASSERT_TRUE(ae::setSessionVolume(0.5f));  // as the user would
        // The first flush reports the user's 0.5, on which the watcher sets 1.0; that is itself a
        // change and queues the notice the second flush delivers.
        ae::flush();
        ae::flush();  // the watcher's own change is reported again
        ae::sessionState(&volume, &mute);
        EXPECT_EQ(volume, 1.0f);
        ASSERT_TRUE(ae::setSessionMute(true));
        ae::flush();
        ae::flush();
        ae::sessionState(&volume, &mute);
        EXPECT_FALSE(mute);
        EXPECT_EQ(volume, 1.0f);
    }
    // Both cores are gone at the end of the scope and must have unregistered their session events;
    // otherwise the 0.4 set next would be pushed back to 1.0.
    EXPECT_EQ(ae::sessionEventsCount(), 0);
    ASSERT_TRUE(ae::setSessionVolume(0.4f));
    ae::flush();
    float volume = 0;
    ae::sessionState(&volume, nullptr);
    EXPECT_FLOAT_EQ(volume, 0.4f) << "nobody watches any more";
    while (ae::comInitCount() > comBefore) CoUninitialize();

    // A watch that cannot reach the session logs and watches nothing.
    ASSERT_TRUE(ae::injectFailure("Activate.IAudioSessionManager", E_FAIL));
    // Construction succeeds without a session; only the watch is absent.
    YALOAudioDeviceCore blind;
    EXPECT_FALSE(blind.watcher()->watching());
    EXPECT_EQ(ae::sessionEventsCount(), 0);
    while (ae::comInitCount() > comBefore) CoUninitialize();
}

// An entry object with a PortAudio test object that notes its calls.
class FakePortAudio : public IYALODeviceInterface {
public:
    // These getters answer with distinct numbers and are not recorded, so an answer that came from
    // here instead of the system implementation stands out.
    int getMicCount() override { return 11; }
    int getMicInfo(int, char*) override { return 12; }
    int getCurrentMic() override { return 13; }
    int getSpeakerCount() override { return 14; }
    int getSpeakerInfo(int, char*) override { return 15; }
    int getCurrentSpeaker() override { return 16; }
    int testingPlay() override { return note("play"); }
    int testingMicRecord(int mic, int d, int s, IYALODeviceEvent*, int c) override {
        // The device numbers, the two numbers after them and the context are written down in call
        // order; the event pointer is left out.
        return note("record " + args({mic, d, s, c}));
    }
    int testingSpeaker(int spk, const char* file, int d, int s, IYALODeviceEvent*, int c) override {
        return note("speaker " + args({spk, d, s, c}) + " " + file);
    }
    int testingAudioDevice(int spk, int mic, int d, int s, IYALODeviceEvent*, int c) override {
        return note("both " + args({spk, mic, d, s, c}));
    }
    int setVolumn(int v) override { return note("setVolumn " + std::to_string(v)); }
    int getVolumn() override { return note("getVolumn"); }
    int testingTerminate() override { return note("terminate"); }
    int getSpeakerPaIndex(int i, char*) override { return note("paIndexName " + std::to_string(i)); }
    int getSpeakerPaIndex(int i) override { return note("paIndex " + std::to_string(i)); }
    std::vector<std::string> calls;

private:
    static std::string args(std::initializer_list<int> v) {
        std::string out;
        for (int x : v) out += (out.empty() ? "" : ",") + std::to_string(x);
        return out;
    }
    // Returns the call's position, counted from 1, so a test can tell that the facade hands back
    // this object's result and not one of its own.
    int note(const std::string& call) {
        calls.push_back(call);
        return static_cast<int>(calls.size());
    }
};

// Only the PortAudio getter gives an object. It points into this one, so the fake has to outlive
// the facade that uses it.
class FakeSdk : public IYALOLiveStreamSDKInterface {
public:
    const char* getVersion() override { return ""; }
    IYALODeviceInterface* getAudioDevice() override { return nullptr; }
    IYALOCryptoInterface* getCrypto() override { return nullptr; }
    IYALONetworkInterface* getNetwork() override { return nullptr; }
    yalo_player_interface::IYALOPlayerInterface* getPlayer() override { return nullptr; }
    IYALOWebrtcDeviceInterface* getWebrtcDevice() override { return nullptr; }
    IYALOSysAudioDeviceInterface* getSysAudioDevice() override { return nullptr; }
    IYALODeviceInterface* getPortAudioDevice() override { return &pa; }
    FakePortAudio pa;
};

TEST_F(CoreTest, FacadeForwardsTestsToTheDefaultDevices) {
    FakeSdk sdk;
    YALOAudioDevice device(&sdk);
    ASSERT_NE(dynamic_cast<YALOAudioDeviceCore*>(device.implementation()), nullptr);
    EXPECT_EQ(device.getSpeakerCount(), 1);  // the system's, not PortAudio's
    EXPECT_EQ(device.testingPlay(), 1);
    EXPECT_EQ(device.testingMicRecord(3, 1000, 100, nullptr, 7), 2);
    EXPECT_EQ(device.testingSpeaker(4, "f.wav", 1000, 100, nullptr, 8), 3);
    EXPECT_EQ(device.testingAudioDevice(5, 6, 1000, 100, nullptr, 9), 4);
    device.setVolumn(30);
    device.getVolumn();
    device.testingTerminate();
    device.getSpeakerPaIndex(2, nullptr);
    device.getSpeakerPaIndex(3);
    // Microphone 3 and speaker 4 arrive as -1, the default device, and so does speaker 5 of the
    // combined test, while its microphone 6 is passed on as given.
    EXPECT_EQ(sdk.pa.calls,
              (std::vector<std::string>{"play", "record -1,1000,100,7", "speaker -1,1000,100,8 f.wav",
                                        "both -1,6,1000,100,9", "setVolumn 30", "getVolumn", "terminate",
                                        "paIndexName 2", "paIndex 3"}));
    int volume = -1;
    // The system volume is reached through the facade's second interface and goes to the system
    // implementation; setVolumn above went to PortAudio.
    IYALOSysAudioDeviceInterface* sys = &device;
    EXPECT_EQ(sys->setSystemVolumn(40), 0);
    EXPECT_EQ(sys->getSystemVolumn(&volume), 0);
    EXPECT_EQ(volume, 40);

    // Without an SDK object there is nowhere to get PortAudio from, so forwarded calls return a
    // code instead of dereferencing null.
    YALOAudioDevice orphan(nullptr);
    EXPECT_EQ(orphan.testingPlay(), kSysNoSdk);
    EXPECT_EQ(orphan.setVolumn(10), kSysNoSdk);
    // An explicitly null implementation is accepted by the constructor; the calls that need it
    // return their own code.
    YALOAudioDevice empty(&sdk, std::unique_ptr<IYALOAudioDeviceInterface>());
    EXPECT_EQ(empty.getMicCount(), kSysNoImplementation);
    EXPECT_EQ(empty.setSystemVolumn(10), kSysNoImplementation);
    // The constructor taking a number picks the implementation by it: 5 gives the wave one, where
    // the plain constructor above gave the core one.
    YALOAudioDevice xp(&sdk, 5);
    EXPECT_NE(dynamic_cast<YALOAudioDeviceWave*>(xp.implementation()), nullptr);
    EXPECT_EQ(xp.getMicCount(), 0);  // no wave devices on this system
}

}  // namespace

// The wave and mixer implementation over fake wave devices and mixer, with the
// registry store of the test's own folder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform_os/registry.h"
#include "yalo_audio_device_wave.h"

namespace {

using namespace yalo_player;

// Runs the wave device and mixer classes over in-memory fakes whose lists and flags the tests
// change between calls. The device under test owns the fakes through its Backends, while the
// fixture keeps plain pointers to them for steering and inspection. Default devices are kept in
// the registry by name and turned back into an index through a cached device list, so the order of
// counts, list changes and lookups decides the results. Each fixture test starts with the registry
// key removed.
struct FakeWave : WaveDevices {
    std::vector<std::u16string> in, out;
    std::vector<bool> inBroken;
    int count(bool capture) override { return static_cast<int>((capture ? in : out).size()); }
    bool productName(bool capture, int device, std::u16string* name) override {
        // inBroken may be shorter than the device list; a microphone without an entry counts as
        // working, and speakers are not affected.
        if (capture && device < static_cast<int>(inBroken.size()) && inBroken[static_cast<size_t>(device)])
            return false;
        *name = (capture ? in : out)[static_cast<size_t>(device)];
        return true;
    }
};

// Each flag makes one step of a mixer session fail. The counters show what the code did: openMixer
// stays -1 until an open is tried, and closes tells whether opened mixers are closed again.
struct FakeMixer : MixerDevice {
    bool opens = true, line = true, control = true, reads = true, writes = true;
    uint32_t value = 65535;
    int openMixer = -1, closes = 0;
    bool open(int mixer) override {
        openMixer = mixer;
        return opens;
    }
    bool speakersLine() override { return line; }
    bool volumeControl() override { return control; }
    bool getValue(uint32_t* v) override {
        // A failed read leaves the caller's variable as it was.
        if (reads) *v = value;
        return reads;
    }
    bool setValue(uint32_t v) override {
        if (writes) value = v;
        return writes;
    }
    void close() override { ++closes; }
};

// Tells the two kinds of failure apart: the flag decides whether the key opens, while reading and
// writing a value fail either way.
struct FailingRegistry : RegistryStore {
    bool opens = true;
    bool openKey(const std::string&, bool) override { return opens; }
    bool readString(const std::string&, const std::string&, std::u16string*) override { return false; }
    bool writeString(const std::string&, const std::string&, const std::u16string&) override { return false; }
};

class WaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registry contents outlive the device object. Without this, a default stored by one test
        // would turn the "no key yet" result of another into a found device.
        platform_os::regDeleteKey(platform_os::RegHive::CurrentUser, "Software\\Microsoft\\Multimedia", true);
        auto wave = std::make_unique<FakeWave>();
        wave->in = {u"Microphone (USB Audio)", u"Line In"};
        wave->out = {u"Speakers", u"Headphones \u00e9\u00e9"};
        // Taken before the move below; the pointer stays good as long as dev_ holds the backends.
        wave_ = wave.get();
        auto mixer = std::make_unique<FakeMixer>();
        mixer_ = mixer.get();
        // The registry member is left unset, so the device works on the platform_os registry,
        // which the tests read directly to check the stored values.
        YALOAudioDeviceWave::Backends b;
        b.wave = std::move(wave);
        b.mixer = std::move(mixer);
        dev_ = std::make_unique<YALOAudioDeviceWave>(std::move(b));
    }
    std::string micInfo(int index, int* result) {
        char name[256];
        // Filled with a visible character, so a name written without its terminating zero would
        // not compare equal.
        std::memset(name, 'x', sizeof name);
        *result = dev_->getMicInfo(index, name);
        // A failure and a nameless device both come back as an empty string; only the result code
        // separates them.
        return *result == 0 ? std::string(name) : std::string();
    }
    FakeWave* wave_ = nullptr;
    FakeMixer* mixer_ = nullptr;
    std::unique_ptr<YALOAudioDeviceWave> dev_;
};

TEST_F(WaveTest, ListsEveryDeviceEvenOneWithoutCapabilities) {
    // The second microphone gives no name, yet it is still counted and keeps index 1 with code 0
    // and an empty name, so the indices of other devices do not shift.
    wave_->inBroken = {false, true};
    EXPECT_EQ(dev_->getMicCount(), 2);
    int r = 0;
    EXPECT_EQ(micInfo(0, &r), "Microphone (USB Audio)");
    EXPECT_EQ(micInfo(1, &r), "");
    EXPECT_EQ(r, 0);
    micInfo(2, &r);
    EXPECT_EQ(r, kWaveBadIndex);
    // -2 is used here because -1 is a valid request: it stands for the default device, as the next
    // test shows.
    micInfo(-2, &r);
    EXPECT_EQ(r, kWaveBadIndex);
    EXPECT_EQ(dev_->getMicInfo(0, nullptr), kWaveBadIndex);
    // Long product names are cut as the capabilities cut them (31 characters).
    wave_->out.push_back(std::u16string(40, u'n'));
    // The count also refreshes the cached list, which makes the device just added reachable at
    // index 2.
    EXPECT_EQ(dev_->getSpeakerCount(), 3);
    char name[256];
    ASSERT_EQ(dev_->getSpeakerInfo(2, name), 0);
    EXPECT_EQ(std::string(name), std::string(31, 'n'));
    ASSERT_EQ(dev_->getSpeakerInfo(1, name), 0);
    EXPECT_EQ(std::string(name), "Headphones \xc3\xa9\xc3\xa9");
}

TEST_F(WaveTest, DefaultsLiveInTheSoundMapperValues) {
    // No key yet, then a key without "Record".
    EXPECT_EQ(dev_->getCurrentMic(), kWaveKeyFailed);
    // The last argument creates the key, so the failure moves from opening the key to reading the
    // value.
    ASSERT_TRUE(platform_os::RegKey::open(platform_os::RegHive::CurrentUser, YALOAudioDeviceWave::kSoundMapperKey,
                                          true));
    EXPECT_EQ(dev_->getCurrentMic(), kWaveReadFailed);
    int r = 0;
    micInfo(-1, &r);
    EXPECT_EQ(r, kWaveReadFailed);
    // Starts at 5 to show that the output is overwritten with the error code when the call fails.
    int index = 5;
    EXPECT_EQ(dev_->getDefaultMic(&index), kWaveReadFailed);
    EXPECT_EQ(index, kWaveReadFailed);

    platform_os::regDeleteKey(platform_os::RegHive::CurrentUser, "Software\\Microsoft\\Multimedia", true);
    EXPECT_EQ(dev_->setDefaultMic(1), 0);  // creates the key
    auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, YALOAudioDeviceWave::kSoundMapperKey);
    ASSERT_TRUE(key);
    std::string value;
    ASSERT_TRUE(key->getString("Record", value));
    // The product name is stored, not the index, so a default still points to the same device when
    // the list order changes.
    EXPECT_EQ(value, "Line In");
    EXPECT_EQ(dev_->getCurrentMic(), 1);
    EXPECT_EQ(dev_->getDefaultMic(&index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(micInfo(-1, &r), "Line In");
    EXPECT_EQ(dev_->setDefaultMic(2), kWaveBadIndex);
    EXPECT_EQ(dev_->setDefaultMic(-1), kWaveBadIndex);

    ASSERT_EQ(dev_->setDefaultSpeaker(1), 0);
    EXPECT_EQ(dev_->getCurrentSpeaker(), 1);
    ASSERT_TRUE(key->getString("Playback", value));
    EXPECT_EQ(value, "Headphones \xc3\xa9\xc3\xa9");
    // The cached list answers first; a name it lacks is looked for again
    // after a refresh, then refused.
    wave_->out = {u"Speakers"};
    // The device now offers only "Speakers", but the cached list still has the headphones at 1.
    EXPECT_EQ(dev_->getCurrentSpeaker(), 1);
    EXPECT_EQ(dev_->getSpeakerCount(), 1);
    // The count has shrunk the cache to "Speakers". The stored name is missing there and also
    // after the refresh.
    EXPECT_EQ(dev_->getCurrentSpeaker(), kWaveNotListed);
    wave_->out = {u"USB", u"Headphones \u00e9\u00e9"};
    // The cache lacks the headphones, the refresh reads the new list, and the name is found at 1.
    EXPECT_EQ(dev_->getCurrentSpeaker(), 1);
}

TEST(WaveRegistry, KeyAndValueFailures) {
    for (bool opens : {false, true}) {
        auto store = std::make_unique<FailingRegistry>();
        store->opens = opens;
        auto wave = std::make_unique<FakeWave>();
        // One microphone makes index 0 valid, so the call gets past the index check and reaches
        // the registry.
        wave->in = {u"Mic"};
        YALOAudioDeviceWave::Backends b;
        b.wave = std::move(wave);
        b.registry = std::move(store);
        YALOAudioDeviceWave dev(std::move(b));
        EXPECT_EQ(dev.setDefaultMic(0), opens ? kWaveWriteFailed : kWaveKeyFailed);
        EXPECT_EQ(dev.getCurrentMic(), opens ? kWaveReadFailed : kWaveKeyFailed);
    }
}

TEST_F(WaveTest, MasterVolumeThroughMixerZero) {
    EXPECT_EQ(dev_->setSystemVolumn(50), 0);
    // 50 * 65535 / 100 is 32767.5, cut to 32767. Reading back, 32767 * 100 / 65535 is just under
    // 50 and is cut to 49, so a set and a get may differ by one.
    EXPECT_EQ(mixer_->value, 32767u);
    EXPECT_EQ(mixer_->openMixer, 0);
    int volume = -1;
    EXPECT_EQ(dev_->getSystemVolumn(&volume), 0);
    EXPECT_EQ(volume, 49);
    EXPECT_EQ(dev_->setSystemVolumn(100), 0);
    EXPECT_EQ(mixer_->value, 65535u);
    EXPECT_EQ(mixer_->closes, 3);
    EXPECT_EQ(dev_->setSystemVolumn(101), kMixerBadVolume);
    EXPECT_EQ(dev_->setSystemVolumn(-1), kMixerBadVolume);
    // Out-of-range volumes are refused without a mixer session, so the count stays at the three
    // from the calls before.
    EXPECT_EQ(mixer_->closes, 3);

    // The member pointer names the one flag to clear. A broken write fails only the setter and a
    // broken read only the getter, since neither needs the other's step.
    struct Case {
        bool FakeMixer::*broken;
        int setCode, getCode;
        int closes;  // the close runs once the mixer is open
    } cases[] = {
        {&FakeMixer::opens, kMixerOpenFailed, kMixerOpenFailed, 0},
        {&FakeMixer::line, kMixerNoSpeakers, kMixerNoSpeakers, 2},
        {&FakeMixer::control, kMixerNoVolume, kMixerNoVolume, 2},
        {&FakeMixer::writes, kMixerWriteFailed, 0, 2},
        {&FakeMixer::reads, 0, kMixerReadFailed, 2},
    };
    for (const Case& c : cases) {
        // A fresh mixer for each case, so one failure does not carry into the next. It is a local
        // passed by plain pointer, so the mixer object must not take ownership.
        FakeMixer mixer;
        mixer.*c.broken = false;
        YALOAudioDeviceMixer m(&mixer);
        EXPECT_EQ(m.setSysVolumn(30), c.setCode);
        EXPECT_EQ(m.getSysVolumn(&volume), c.getCode);
        // Setter and getter each close once after a successful open, which makes 2; a failed open
        // leaves nothing to close.
        EXPECT_EQ(mixer.closes, c.closes);
    }
}

}  // namespace

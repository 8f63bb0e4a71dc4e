#include "yalo_audio_device_wave.h"

#include <cstring>

#include "platform_os/codepage.h"
#include "platform_os/registry.h"
#include "yalo_log.h"

namespace yalo_player {

namespace {
constexpr size_t kNameBytes = 128;     // the caller's buffer as this implementation fills it
constexpr size_t kProductNameMax = 31;  // szPname holds 32 characters with its zero
const char kRecordValue[] = "Record";
const char kPlaybackValue[] = "Playback";

class RegKeyStore final : public RegistryStore {
public:
    bool openKey(const std::string& key, bool create) override {
        return platform_os::RegKey::open(platform_os::RegHive::CurrentUser, key, create).has_value();
    }
    bool readString(const std::string& key, const std::string& value, std::u16string* out) override {
        auto k = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, key);
        std::string text;
        if (!k || !k->getString(value, text)) return false;
        out->clear();
        return platform_os::utf8ToUtf16(text, *out);
    }
    bool writeString(const std::string& key, const std::string& value, const std::u16string& text) override {
        auto k = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, key, true);
        std::string utf8;
        return k && platform_os::utf16ToUtf8(text, utf8) && k->setString(value, utf8);
    }
};

class NoWaveDevices final : public WaveDevices {
public:
    int count(bool) override { return 0; }
    bool productName(bool, int, std::u16string*) override { return false; }
};

class NoMixer final : public MixerDevice {
public:
    bool open(int) override { return false; }
    bool speakersLine() override { return false; }
    bool volumeControl() override { return false; }
    bool getValue(uint32_t*) override { return false; }
    bool setValue(uint32_t) override { return false; }
    void close() override {}
};
}  // namespace

void writeUtf8Name(const std::u16string& name, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    std::string utf8;
    platform_os::utf16ToUtf8(name, utf8);
    size_t n = std::min(utf8.size(), size - 1);
    // Never leave half a character at the cut.
    while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, utf8.data(), n);
    buffer[n] = '\0';
}

std::unique_ptr<RegistryStore> currentUserRegistry() { return std::make_unique<RegKeyStore>(); }
std::unique_ptr<WaveDevices> systemWaveDevices() { return std::make_unique<NoWaveDevices>(); }
std::unique_ptr<MixerDevice> systemMixer() { return std::make_unique<NoMixer>(); }

// ---- mixer ----

int YALOAudioDeviceMixer::OpenMixer() { return mixer_->open(0) ? 0 : kMixerOpenFailed; }
int YALOAudioDeviceMixer::GetMixerLineInfo() { return mixer_->speakersLine() ? 0 : kMixerNoSpeakers; }
int YALOAudioDeviceMixer::GetMixerLineControlsOfVolume() { return mixer_->volumeControl() ? 0 : kMixerNoVolume; }
int YALOAudioDeviceMixer::GetMixerControlDetails(uint32_t* value) {
    return mixer_->getValue(value) ? 0 : kMixerReadFailed;
}
int YALOAudioDeviceMixer::SetMixerControlDetails(uint32_t value) {
    return mixer_->setValue(value) ? 0 : kMixerWriteFailed;
}
void YALOAudioDeviceMixer::CloseMixer() { mixer_->close(); }

template <class Step>
int YALOAudioDeviceMixer::withVolumeControl(Step step) {
    int ret = OpenMixer();
    if (ret != 0) {
        YALOLog(YALO_LOG_WARNING, "YALOAudioDeviceMixer OpenMixer failed %d", ret);
        return ret;
    }
    if ((ret = GetMixerLineInfo()) == 0 && (ret = GetMixerLineControlsOfVolume()) == 0) ret = step();
    CloseMixer();
    return ret;
}

int YALOAudioDeviceMixer::setSysVolumn(int volume) {
    if (volume < 0 || volume > 100) return kMixerBadVolume;
    return withVolumeControl(
        [&] { return SetMixerControlDetails(static_cast<uint32_t>(static_cast<int64_t>(volume) * 65535 / 100)); });
}

int YALOAudioDeviceMixer::getSysVolumn(int* volume) {
    return withVolumeControl([&] {
        uint32_t value = 0;
        const int ret = GetMixerControlDetails(&value);
        if (ret == 0 && volume) *volume = static_cast<int>(static_cast<uint64_t>(value) * 100 / 65535);
        return ret;
    });
}

// ---- wave devices ----

const char YALOAudioDeviceWave::kSoundMapperKey[] = "Software\\Microsoft\\Multimedia\\Sound Mapper";

YALOAudioDeviceWave::YALOAudioDeviceWave() : YALOAudioDeviceWave(Backends()) {}

YALOAudioDeviceWave::YALOAudioDeviceWave(Backends backends) : backends_(std::move(backends)) {
    if (!backends_.wave) backends_.wave = systemWaveDevices();
    if (!backends_.mixer) backends_.mixer = systemMixer();
    if (!backends_.registry) backends_.registry = currentUserRegistry();
}

int YALOAudioDeviceWave::DeviceName(bool capture, int index, std::u16string* name) {
    if (index == -1) index = 0;
    if (index < 0 || index >= backends_.wave->count(capture)) return kWaveBadIndex;
    std::u16string product;
    if (!backends_.wave->productName(capture, index, &product)) return kWaveNoCaps;
    if (product.size() > kProductNameMax) product.resize(kProductNameMax);
    *name = product;
    return 0;
}

void YALOAudioDeviceWave::RefreshDeviceList(bool capture) {
    auto& list = capture ? mics_ : speakers_;
    list.clear();
    const int count = backends_.wave->count(capture);
    for (int i = 0; i < count; ++i) {
        std::u16string name;
        if (DeviceName(capture, i, &name) != 0) name.clear();
        list.push_back(name);
    }
    YALOLog(YALO_LOG_INFO, capture ? "YALOAudioDeviceWave::RefreshMicDeviceList finished ,count = %d"
                                   : "YALOAudioDeviceWave::RefreshSpeakerDeviceList finished ,count = %d",
            static_cast<int>(list.size()));
}

int YALOAudioDeviceWave::ReadRegedit(const std::string& key, const std::string& value, std::u16string* out) {
    if (!backends_.registry->openKey(key, false)) return kWaveKeyFailed;
    if (!backends_.registry->readString(key, value, out)) return kWaveReadFailed;
    // The value is read into a 512-byte buffer: 255 characters and the zero.
    if (out->size() > 255) out->resize(255);
    return 0;
}

int YALOAudioDeviceWave::WriteRegedit(const std::string& key, const std::string& value, const std::u16string& text) {
    if (!backends_.registry->openKey(key, true)) return kWaveKeyFailed;
    if (!backends_.registry->writeString(key, value, text)) return kWaveWriteFailed;
    return 0;
}

int YALOAudioDeviceWave::info(bool capture, int index, char* name) {
    auto& list = capture ? mics_ : speakers_;
    if (list.empty()) RefreshDeviceList(capture);
    if (!name) return kWaveBadIndex;
    std::u16string text;
    if (index == -1) {
        const int ret = ReadRegedit(kSoundMapperKey, capture ? kRecordValue : kPlaybackValue, &text);
        if (ret != 0) return ret;
    } else if (index >= 0 && index < static_cast<int>(list.size())) {
        text = list[static_cast<size_t>(index)];
    } else {
        return kWaveBadIndex;
    }
    writeUtf8Name(text, name, kNameBytes);
    return 0;
}

int YALOAudioDeviceWave::current(bool capture) {
    std::u16string name;
    const int ret = ReadRegedit(kSoundMapperKey, capture ? kRecordValue : kPlaybackValue, &name);
    if (ret != 0) return ret;
    auto& list = capture ? mics_ : speakers_;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == name) return static_cast<int>(i);
        if (pass == 0) RefreshDeviceList(capture);
    }
    return kWaveNotListed;
}

int YALOAudioDeviceWave::setDefault(bool capture, int index) {
    auto& list = capture ? mics_ : speakers_;
    if (list.empty()) RefreshDeviceList(capture);
    if (index < 0 || index >= static_cast<int>(list.size())) return kWaveBadIndex;
    return WriteRegedit(kSoundMapperKey, capture ? kRecordValue : kPlaybackValue, list[static_cast<size_t>(index)]);
}

int YALOAudioDeviceWave::getMicCount() {
    RefreshDeviceList(true);
    return static_cast<int>(mics_.size());
}
int YALOAudioDeviceWave::getMicInfo(int index, char* name) { return info(true, index, name); }
int YALOAudioDeviceWave::getCurrentMic() { return current(true); }
int YALOAudioDeviceWave::getSpeakerCount() {
    RefreshDeviceList(false);
    return static_cast<int>(speakers_.size());
}
int YALOAudioDeviceWave::getSpeakerInfo(int index, char* name) { return info(false, index, name); }
int YALOAudioDeviceWave::getCurrentSpeaker() { return current(false); }
int YALOAudioDeviceWave::setDefaultMic(int index) { return setDefault(true, index); }
int YALOAudioDeviceWave::getDefaultMic(int* index) {
    const int ret = getCurrentMic();
    if (index) *index = ret;
    return ret < 0 ? ret : 0;
}
int YALOAudioDeviceWave::setDefaultSpeaker(int index) { return setDefault(false, index); }
int YALOAudioDeviceWave::getDefaultSpeaker(int* index) {
    const int ret = getCurrentSpeaker();
    if (index) *index = ret;
    return ret < 0 ? ret : 0;
}
int YALOAudioDeviceWave::setSystemVolumn(int volume) {
    return YALOAudioDeviceMixer(backends_.mixer.get()).setSysVolumn(volume);
}
int YALOAudioDeviceWave::getSystemVolumn(int* volume) {
    return YALOAudioDeviceMixer(backends_.mixer.get()).getSysVolumn(volume);
}

}  // namespace yalo_player

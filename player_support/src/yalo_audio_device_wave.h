// The system audio devices of systems before Windows Vista: the wave-in and
// wave-out devices, the defaults kept in the per-user "Sound Mapper" values
// "Record" and "Playback", and the speakers' master volume through mixer 0.
// The wave devices, the mixer and the registry store are reached through the
// small interfaces below, so the implementation can run over any of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "yalo_audio_device_interface.h"

namespace yalo_player {

constexpr int kWaveBadIndex = -63934;
constexpr int kWaveNoCaps = -63933;
constexpr int kWaveKeyFailed = -63932;
constexpr int kWaveReadFailed = -63931;
constexpr int kWaveWriteFailed = -63930;
constexpr int kWaveNotListed = -63929;
constexpr int kMixerOpenFailed = -63734;
constexpr int kMixerNoSpeakers = -63733;
constexpr int kMixerNoVolume = -63732;
constexpr int kMixerReadFailed = -63731;
constexpr int kMixerWriteFailed = -63730;
constexpr int kMixerBadVolume = -63729;

// waveInGetNumDevs / waveOutGetNumDevs and the product names of the device
// capabilities (false when the capabilities cannot be read).
class WaveDevices {
public:
    virtual ~WaveDevices() = default;
    virtual int count(bool capture) = 0;
    virtual bool productName(bool capture, int device, std::u16string* name) = 0;
};

// One mixer device: open, the speakers destination line, its volume control
// (one uniform value, 0 to 65535), close.
class MixerDevice {
public:
    virtual ~MixerDevice() = default;
    virtual bool open(int mixer) = 0;
    virtual bool speakersLine() = 0;
    virtual bool volumeControl() = 0;
    virtual bool getValue(uint32_t* value) = 0;
    virtual bool setValue(uint32_t value) = 0;
    virtual void close() = 0;
};

// String values of the per-user registry.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    // False when the key cannot be opened (or, with create, created).
    virtual bool openKey(const std::string& key, bool create) = 0;
    virtual bool readString(const std::string& key, const std::string& value, std::u16string* out) = 0;
    virtual bool writeString(const std::string& key, const std::string& value, const std::u16string& text) = 0;
};

// The registry store of this system (the current user's hive).
std::unique_ptr<RegistryStore> currentUserRegistry();
// The wave devices and the mixer of this system: none.
std::unique_ptr<WaveDevices> systemWaveDevices();
std::unique_ptr<MixerDevice> systemMixer();

// The master volume of the speakers, set up afresh for each call.
class YALOAudioDeviceMixer {
public:
    explicit YALOAudioDeviceMixer(MixerDevice* mixer) : mixer_(mixer) {}
    int setSysVolumn(int volume);
    int getSysVolumn(int* volume);

private:
    int OpenMixer();
    int GetMixerLineInfo();
    int GetMixerLineControlsOfVolume();
    int GetMixerControlDetails(uint32_t* value);
    int SetMixerControlDetails(uint32_t value);
    void CloseMixer();
    // Opens, finds the control, runs step, closes.
    template <class Step>
    int withVolumeControl(Step step);

    MixerDevice* mixer_;
};

class YALOAudioDeviceWave final : public IYALOAudioDeviceInterface {
public:
    struct Backends {
        std::unique_ptr<WaveDevices> wave;      // null: the system's
        std::unique_ptr<MixerDevice> mixer;     // null: the system's
        std::unique_ptr<RegistryStore> registry;  // null: the current user's
    };
    YALOAudioDeviceWave();
    explicit YALOAudioDeviceWave(Backends backends);

    int getMicCount() override;
    int getMicInfo(int index, char* name) override;
    int getCurrentMic() override;
    int getSpeakerCount() override;
    int getSpeakerInfo(int index, char* name) override;
    int getCurrentSpeaker() override;
    int setDefaultMic(int index) override;
    int getDefaultMic(int* index) override;
    int setDefaultSpeaker(int index) override;
    int getDefaultSpeaker(int* index) override;
    int setSystemVolumn(int volume) override;
    int getSystemVolumn(int* volume) override;

    static const char kSoundMapperKey[];

private:
    int DeviceName(bool capture, int index, std::u16string* name);
    void RefreshDeviceList(bool capture);
    int ReadRegedit(const std::string& key, const std::string& value, std::u16string* out);
    int WriteRegedit(const std::string& key, const std::string& value, const std::u16string& text);
    int info(bool capture, int index, char* name);
    int current(bool capture);
    int setDefault(bool capture, int index);

    std::vector<std::u16string> mics_;
    std::vector<std::u16string> speakers_;
    Backends backends_;
};

}  // namespace yalo_player

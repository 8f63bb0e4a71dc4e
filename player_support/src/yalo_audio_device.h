// The system audio devices: the facade the entry object hands out (device lists
// and defaults of the operating system, tests on the default devices through
// the PortAudio test object) and its Core Audio implementation, whose watcher
// keeps the library's own audio session unmuted at full volume.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform_os/core_audio.h"
#include "yalo_audio_device_interface.h"
#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

constexpr int kSysNoImplementation = -64134;
constexpr int kSysNoSdk = -64133;
constexpr int kSysCreateFailed = -64132;
constexpr int kSysNoDefault = -64131;
constexpr int kSysActivateFailed = -64130;
constexpr int kSysEnumFailed = -64129;
constexpr int kSysBadIndex = -64128;
constexpr int kSysConsoleRoleFailed = -64127;
constexpr int kSysMultimediaRoleFailed = -64126;
constexpr int kSysCommunicationsRoleFailed = -64125;
constexpr int kSysDefaultNotListed = -64123;
constexpr int kSysVolumeFailed = -64122;
constexpr int kSysBadVolume = -64121;
constexpr int kSysDefaultNoId = -64120;
constexpr int kSysDefaultNull = -64119;

// Watches the library's own audio session on the default speaker and undoes a
// user's mute or volume change there.
class AudioSessionEvents final : public IAudioSessionEvents {
public:
    AudioSessionEvents() = default;
    ~AudioSessionEvents();
    void startWatch();
    void stopWatch();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++ref_; }
    ULONG Release() override { return --ref_; }  // the Core implementation deletes it
    HRESULT OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) override;
    HRESULT OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }

    bool watching() const { return control_ != nullptr; }

private:
    std::atomic<ULONG> ref_{0};
    IAudioSessionControl* control_ = nullptr;
    std::atomic<ISimpleAudioVolume*> volume_{nullptr};
};

class YALOAudioDeviceCore final : public IYALOAudioDeviceInterface {
public:
    YALOAudioDeviceCore();
    ~YALOAudioDeviceCore() override;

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

    AudioSessionEvents* watcher() const { return watcher_; }

private:
    struct Entry {
        std::u16string name;
        std::u16string id;
    };
    int GetCoreAudioDevices(bool capture);
    int GetCoreAudioDefaultDevice(bool capture, std::u16string* id);
    int SetCoreAudioDefaultDevice(bool capture, int index);
    int info(bool capture, int index, char* name);
    int current(bool capture);
    int endpointVolume(IAudioEndpointVolume** volume);

    std::vector<Entry> mics_;
    std::vector<Entry> speakers_;
    AudioSessionEvents* watcher_ = nullptr;
};

// The facade: lists and defaults from the implementation chosen by the system's
// version, tests from the PortAudio test object of the owning entry object.
class YALOAudioDevice final : public IYALODeviceInterface, public IYALOSysAudioDeviceInterface {
public:
    // systemMajorVersion: below 6, the wave implementation; -1 asks the system
    // (this system counts as a later one).
    explicit YALOAudioDevice(IYALOLiveStreamSDKInterface* sdk, int systemMajorVersion = -1);
    // With a given implementation (tests).
    YALOAudioDevice(IYALOLiveStreamSDKInterface* sdk, std::unique_ptr<IYALOAudioDeviceInterface> impl);
    ~YALOAudioDevice() override;

    // IYALODeviceInterface
    int getMicCount() override;
    int getMicInfo(int index, char* name) override;
    int getCurrentMic() override;
    int getSpeakerCount() override;
    int getSpeakerInfo(int index, char* name) override;
    int getCurrentSpeaker() override;
    int testingPlay() override;
    int testingMicRecord(int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink, int context) override;
    int testingSpeaker(int speakerIndex, const char* file, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                       int context) override;
    int testingAudioDevice(int speakerIndex, int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                           int context) override;
    int setVolumn(int volume) override;
    int getVolumn() override;
    int testingTerminate() override;
    int getSpeakerPaIndex(int speakerIndex, char* name) override;
    int getSpeakerPaIndex(int speakerIndex) override;

    // IYALOSysAudioDeviceInterface
    int setDefaultMic(int index) override;
    int getDefaultMic(int* index) override;
    int setDefaultSpeaker(int index) override;
    int getDefaultSpeaker(int* index) override;
    int setSystemVolumn(int volume) override;
    int getSystemVolumn(int* volume) override;

    IYALOAudioDeviceInterface* implementation() const { return impl_.get(); }

private:
    IYALODeviceInterface* portAudio() const;

    IYALOLiveStreamSDKInterface* const sdk_;
    std::unique_ptr<IYALOAudioDeviceInterface> impl_;
};

}  // namespace yalo_player

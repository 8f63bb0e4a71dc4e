// Microphone preparation before the legacy RTMP publish: every active
// microphone to one volume (WinCoreAudioControl::AdjustMicVolumn) and the
// driver's microphone boost to 0 dB on the microphones whose names carry one
// of the engine's keywords (AudioControl::closeEnhance). Both run on the
// caller's thread over the audio-endpoint interfaces and report only log
// lines and 0.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform_os/core_audio.h"

class AudioControl;

// Acknowledges endpoint volume notifications while an AudioControl is open.
class CAudioEndpointVolumeCallback final : public IAudioEndpointVolumeCallback {
public:
    explicit CAudioEndpointVolumeCallback(AudioControl* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // E_INVALIDARG without data or once the owner is gone; reads nothing else.
    HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA notify) override;
    void clearOwner() { owner_.store(nullptr); }

private:
    ~CAudioEndpointVolumeCallback() override = default;
    std::atomic<AudioControl*> owner_;
    std::atomic<ULONG> refs_{1};
};

class AudioControl {
public:
    using KeywordList = std::list<std::u16string>;
    // endpoint id -> friendly name, in ascending order of UTF-16 code units
    using EndpointMap = std::map<std::u16string, std::u16string>;

    // Switches the boost stage off on the active microphones whose name holds
    // a keyword; always 0.
    static int closeEnhance(const KeywordList& keywords);
    static void listEndpoints(EndpointMap& endpoints, EDataFlow flow);
    static bool nameHasKeyword(const KeywordList& keywords, const std::u16string& name);

    AudioControl();
    ~AudioControl();
    AudioControl(const AudioControl&) = delete;
    AudioControl& operator=(const AudioControl&) = delete;

    bool init();
    bool selectDevice(const std::u16string& id);
    bool findMicBoost(float* levelDb, float* minDb, float* maxDb, float* stepDb);
    void uninit();

    // The boost level control findMicBoost found (null when none).
    IAudioVolumeLevel* boostLevel() const { return boostLevel_; }

private:
    IAudioEndpointVolume* selectedVolume_ = nullptr;
    std::vector<IAudioEndpointVolume*> registeredVolumes_;
    IMMDeviceEnumerator* enumerator_ = nullptr;
    IMMDevice* selectedDevice_ = nullptr;
    std::vector<IMMDevice*> registeredDevices_;
    CAudioEndpointVolumeCallback* callback_ = nullptr;
    IAudioVolumeLevel* boostLevel_ = nullptr;
    std::u16string selectedId_;
    bool comInitialised_ = false;
};

class WinCoreAudioControl {
public:
    // Sets every active microphone's master and channel volume to `level`
    // (clamped to 0..1); mute stays as it is. Always 0.
    int AdjustMicVolumn(float level);
};

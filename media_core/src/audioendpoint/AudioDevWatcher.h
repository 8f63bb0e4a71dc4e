// Turns microphones and speakers that appear or disappear into numbered
// events for the host of the legacy interface (IRtmpSDK::notifyEvent):
// 1324/10124 a microphone became active (its endpoint id), 1325/10125 one went
// away and others remain, 10126 the last went away, 10127 a speaker became
// active (its index in the engine's list), 10128 one went away, 10129 the
// last. The publish flag chooses 10124/10125 over 1324/1325. The counts and
// names come from the engine's IMediaDeviceUtil.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform_os/core_audio.h"

// What the watchers use of the engine: the device lists of IMediaDeviceUtil
// and IRtmpSDK::notifyEvent.
class AudioDevWatcherEngine {
public:
    virtual ~AudioDevWatcherEngine() = default;
    virtual int getMicCount() = 0;
    virtual int getSpkCount() = 0;
    // name: 256 bytes, id: 768 bytes, UTF-8
    virtual void getMicName(int index, char* name, char* id) = 0;
    virtual void getSpkName(int index, char* name, char* id) = 0;
    virtual void postEvent(int code, const char* text, int extra) = 0;
};
// The one accessor: the engine's getters GetMediaDeviceUtilNew and
// GetIRtmpSDKNew by default; tests point it at a fake (null: the engine).
AudioDevWatcherEngine* audioDevWatcherEngine();
void setAudioDevWatcherEngine(AudioDevWatcherEngine* engine);

// An enumerator made as an in-process server, or null; the caller owns it.
IMMDeviceEnumerator* createMMDeviceEnumerator();

class AudioDevWatcher final : public IMMNotificationClient {
public:
    AudioDevWatcher();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
    HRESULT OnDeviceAdded(LPCWSTR deviceId) override;
    HRESULT OnDeviceRemoved(LPCWSTR deviceId) override;
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) override;
    HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

    // Takes the engine's current counts and the publish flag.
    void init(bool publish);
    // The endpoint's friendly name into `name` (256 characters with the
    // terminator); the result of the last call made.
    HRESULT getFriendlyName(LPCWSTR deviceId, char16_t* name);

private:
    ~AudioDevWatcher();
    // The endpoint's flow: 0 render, 1 capture, -1 unknown.
    int dataFlowOf(LPCWSTR deviceId);
    IMMDeviceEnumerator* enumerator();  // with a reference for the caller
    void activated(LPCWSTR deviceId, const std::u16string& name);
    void removed();

    std::atomic<ULONG> refs_{1};
    std::mutex lock_;  // guards everything below; never held across calls out
    IMMDeviceEnumerator* enumerator_ = nullptr;
    int micCount_ = 0;
    int spkCount_ = 0;
    bool publish_ = true;
    char lastMicId_[256] = {};
};

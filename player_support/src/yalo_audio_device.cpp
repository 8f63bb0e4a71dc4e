/*
 * Answers device queries through Core Audio and forwards device tests to the PortAudio object. The
 * facade settles on one implementation when it is built and sends list, default and system volume
 * calls there, while test calls look up the PortAudio object anew each time. The Core
 * implementation caches a microphone and a speaker list; a device index is a position in the
 * cached list, so re-reading the list can change what an index means. It also owns the session
 * watch, which runs from its constructor to its destructor. Errors are negative codes, so a count
 * or index needs a sign check before use.
 */
#include "yalo_audio_device.h"

#include "platform_os/audio_endpoints.h"
#include "yalo_audio_device_wave.h"
#include "yalo_log.h"

namespace yalo_player {

namespace {
// Passed to writeUtf8Name as the size of the caller's name buffer. The interface takes a bare
// pointer without a length, so callers must provide at least this much.
constexpr size_t kNameBytes = 256;

// Accepts a null pointer and leaves null behind, so the clean-up code can run whichever steps
// succeeded, and a second call does nothing.
template <class T>
void release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The caller owns the returned reference and must release it; null means that the creation failed.
IMMDeviceEnumerator* createEnumerator() {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator))))
        return nullptr;
    return enumerator;
}
}  // namespace

// ---- the session watch ----

AudioSessionEvents::~AudioSessionEvents() {
    // Release() only counts down and never deletes, so this value shows how many references were
    // still held at destruction.
    YALOLog(YALO_LOG_DETAIL, "AudioSessionEvents::~AudioSessionEvents m_ref = %d", static_cast<int>(ref_.load()));
}

HRESULT AudioSessionEvents::QueryInterface(REFIID, void** object) {
    if (!object) return E_POINTER;
    AddRef();
    *object = static_cast<IAudioSessionEvents*>(this);
    return S_OK;
}

// Each nested step needs the object from the step before. Failures are only logged, not returned:
// the watch may then be absent or incomplete, and watching() tells only whether a session control
// was obtained. The volume part is tried even when the control could not be had.
void AudioSessionEvents::startWatch() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com))
        YALOLog(YALO_LOG_DETAIL, "AudioSessionEvents::startWatch CoInitializeEx Failed! %X", static_cast<unsigned>(com));
    else
        YALOLog(YALO_LOG_DETAIL, "AudioSessionEvents::startWatch CoInitializeEx Successed!");
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* endpoint = nullptr;
    IAudioSessionManager* manager = nullptr;
    ISimpleAudioVolume* volume = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&enumerator));
    // Reads hr by reference, so it must be called directly after the call it names, before hr is
    // assigned again.
    auto step = [&hr](const char* name) {
        if (FAILED(hr))
            YALOLog(YALO_LOG_DETAIL, "AudioSessionEvents::startWatch %s Failed! %X", name, static_cast<unsigned>(hr));
        else
            YALOLog(YALO_LOG_DETAIL, "AudioSessionEvents::startWatch %s Successed!", name);
        return SUCCEEDED(hr);
    };
    if (step("CoCreateInstance")) {
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint);
        if (step("GetDefaultAudioEndpoint")) {
            hr = endpoint->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&manager));
            if (step("Activate")) {
                // A null session GUID selects the process's default session. The reference stays
                // in control_ until stopWatch.
                hr = manager->GetAudioSessionControl(nullptr, 0, &control_);
                if (step("GetAudioSessionControl")) {
                    hr = control_->RegisterAudioSessionNotification(this);
                    step("RegisterAudioSessionNotification");
                }
                hr = manager->GetSimpleAudioVolume(nullptr, 0, &volume);
                if (step("GetSimpleAudioVolume")) {
                    // The reference moves to volume_, which is why volume is missing from the
                    // releases below. The notification is registered earlier, so a callback may
                    // come before this store; it finds null and does nothing.
                    volume_ = volume;
                    hr = volume->SetMasterVolume(1.0f, nullptr);
                    step("SetMasterVolume");
                }
            }
        }
    }
    release(manager);
    release(endpoint);
    release(enumerator);
    // COM stays initialised for the device objects' later calls on this
    // thread, unless this was a further initialisation of it.
    if (com == S_FALSE) CoUninitialize();
}

// The order matters: first no new notifications, then wait for a running one, then release. The
// callback uses the volume object without a reference of its own, so releasing it earlier could
// pull it away in mid-call. A second stopWatch finds null pointers and has no effect.
void AudioSessionEvents::stopWatch() {
    if (control_) {
        control_->UnregisterAudioSessionNotification(this);
        // A notification already on its way may still run: let it end first.
        platform_os::audio_endpoints::flush();
    }
    release(control_);
    // Swapped for null before the release, so the member never holds a pointer that has been given
    // up.
    ISimpleAudioVolume* volume = volume_.exchange(nullptr);
    release(volume);
}

// Corrects only what differs, which ends the chain of notifications its own calls can cause. A
// change to 0.4 with mute leads to SetMute(0) and SetMasterVolume(1.0); a following notification
// with 1.0 and no mute changes nothing.
HRESULT AudioSessionEvents::OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID) {
    ISimpleAudioVolume* simple = volume_.load();
    if (!simple) return S_OK;
    if (mute) simple->SetMute(0, nullptr);
    if (volume != 1.0f) simple->SetMasterVolume(1.0f, nullptr);
    return S_OK;
}

// ---- Core Audio ----

YALOAudioDeviceCore::YALOAudioDeviceCore() : watcher_(new AudioSessionEvents()) { watcher_->startWatch(); }

// Deletes the watcher directly, whatever its reference count, so stopWatch has to unregister it
// first.
YALOAudioDeviceCore::~YALOAudioDeviceCore() {
    watcher_->stopWatch();
    delete watcher_;
}

// Rebuilds the cached list from the active endpoints and returns 0 or a negative code. The old
// list is cleared first, so after a failure it is empty rather than stale, and info refuses every
// index.
int YALOAudioDeviceCore::GetCoreAudioDevices(bool capture) {
    YALOLog(YALO_LOG_DETAIL, "YALOAudioDeviceCore::GetCoreAudioDevices %s", capture ? "Mic" : "Speaker");
    auto& list = capture ? mics_ : speakers_;
    list.clear();
    IMMDeviceEnumerator* enumerator = createEnumerator();
    if (!enumerator) return kSysCreateFailed;
    IMMDeviceCollection* devices = nullptr;
    HRESULT hr = enumerator->EnumAudioEndpoints(capture ? eCapture : eRender, DEVICE_STATE_ACTIVE, &devices);
    if (FAILED(hr)) {
        YALOLog(YALO_LOG_WARNING, "YALOAudioDeviceCore::GetCoreAudioDevices EnumAudioEndpoints Failed , err = %X",
                static_cast<unsigned>(hr));
        release(enumerator);
        return kSysEnumFailed;
    }
    UINT count = 0;
    hr = devices->GetCount(&count);
    // Not reported to the caller: the list stays empty and the result is 0, as on a system without
    // devices.
    if (FAILED(hr)) {
        YALOLog(YALO_LOG_WARNING, "YALOAudioDeviceCore::GetCoreAudioDevices GetCount Failed , err = %X",
                static_cast<unsigned>(hr));
        count = 0;
    }
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        IPropertyStore* store = nullptr;
        LPWSTR id = nullptr;
        PROPVARIANT name;
        PropVariantInit(&name);
        const char* failedStep = nullptr;
        // Stops at the first failing step, and the device is then left out of the list. Positions
        // can thus differ from the system's: if the second of three endpoints fails, the third
        // gets index 1. A name that is not a VT_LPWSTR also drops the device, although hr then
        // holds success.
        if (FAILED(hr = devices->Item(i, &device)))
            failedStep = "Item";
        else if (FAILED(hr = device->GetId(&id)))
            failedStep = "GetId";
        else if (FAILED(hr = device->OpenPropertyStore(STGM_READ, &store)))
            failedStep = "OpenPropertyStore";
        else if (FAILED(hr = store->GetValue(PKEY_Device_FriendlyName, &name)) || name.vt != VT_LPWSTR)
            failedStep = "FriendlyName";
        if (failedStep) {
            YALOLog(YALO_LOG_WARNING, "YALOAudioDeviceCore::GetCoreAudioDevices Get %s Failed , index = %d , err = %X",
                    failedStep, static_cast<int>(i), static_cast<unsigned>(hr));
        } else {
            list.push_back({name.pwszVal ? std::u16string(name.pwszVal) : std::u16string(), std::u16string(id)});
        }
        // Frees the name and id memory, which is possible because the list entry holds copies. All
        // four were initialised to empty or null, so this also fits a device that failed halfway.
        PropVariantClear(&name);
        CoTaskMemFree(id);
        release(store);
        release(device);
    }
    release(devices);
    release(enumerator);
    return 0;
}

// Asks for the endpoint of the console role; defaults set for the other roles are not considered.
// The id is written only when 0 is returned.
int YALOAudioDeviceCore::GetCoreAudioDefaultDevice(bool capture, std::u16string* id) {
    IMMDeviceEnumerator* enumerator = createEnumerator();
    if (!enumerator) return kSysCreateFailed;
    IMMDevice* endpoint = nullptr;
    int ret = 0;
    LPWSTR text = nullptr;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(capture ? eCapture : eRender, eConsole, &endpoint)))
        ret = kSysNoDefault;
    else if (!endpoint)
        ret = kSysDefaultNull;
    else if (FAILED(endpoint->GetId(&text)))
        ret = kSysActivateFailed;
    else if (!text)
        ret = kSysDefaultNoId;
    else
        *id = text;
    CoTaskMemFree(text);
    release(endpoint);
    release(enumerator);
    return ret;
}

// Turns the default device's id into a position in the cached list. If the id is missing, the list
// is read again once: with two cached devices and a newly attached default, the first pass misses,
// and the second finds it in the refreshed list, for instance at 2. That refresh may renumber
// devices the caller already knows.
int YALOAudioDeviceCore::current(bool capture) {
    std::u16string id;
    int ret = GetCoreAudioDefaultDevice(capture, &id);
    if (ret != 0) return ret;
    auto& list = capture ? mics_ : speakers_;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == id) return static_cast<int>(i);
        if (pass == 0 && (ret = GetCoreAudioDevices(capture)) != 0) return ret;
    }
    return kSysDefaultNotListed;
}

int YALOAudioDeviceCore::info(bool capture, int index, char* name) {
    const auto& list = capture ? mics_ : speakers_;
    // The list is a cache filled by the count: an index outside it (also
    // before any count) or no buffer is refused before anything is written.
    if (!name || index < 0 || index >= static_cast<int>(list.size())) {
        YALOLog(YALO_LOG_WARNING, "YALOAudioDeviceCore::get%sInfo index Invalid , index = %d ,count = %d",
                capture ? "Mic" : "Speaker", index, static_cast<int>(list.size()));
        return kSysBadIndex;
    }
    writeUtf8Name(list[static_cast<size_t>(index)].name, name, kNameBytes);
    return 0;
}

// Reads the list only when it is empty; otherwise the index refers to the cached list, so that it
// matches the names the caller was shown.
int YALOAudioDeviceCore::SetCoreAudioDefaultDevice(bool capture, int index) {
    auto& list = capture ? mics_ : speakers_;
    if (list.empty()) {
        const int ret = GetCoreAudioDevices(capture);
        if (ret != 0) return ret;
    }
    if (index < 0 || index >= static_cast<int>(list.size())) {
        YALOLog(YALO_LOG_WARNING,
                capture ? "YALOAudioDeviceCore::SetCoreAudioDefaultDevice Mic index Invalid , index = %d ,count = %d"
                        : "YALOAudioDeviceCore::SetCoreAudioDefaultDevice Speaker index Invalid , index = %d ,count = %d",
                index, static_cast<int>(list.size()));
        return kSysBadIndex;
    }
    IPolicyConfigVista* config = nullptr;
    if (FAILED(CoCreateInstance(CLSID_PolicyConfigVistaClient, nullptr, CLSCTX_ALL, IID_IPolicyConfigVista,
                                reinterpret_cast<void**>(&config))))
        return kSysCreateFailed;
    const std::u16string& id = list[static_cast<size_t>(index)].id;
    int ret = 0;
    const struct {
        ERole role;
        int code;
    } roles[] = {{eConsole, kSysConsoleRoleFailed},
                 {eMultimedia, kSysMultimediaRoleFailed},
                 {eCommunications, kSysCommunicationsRoleFailed}};
    // Every role is tried even after a failure, and the last failure decides the result. If
    // console and communications fail, kSysCommunicationsRoleFailed is returned although the
    // multimedia role was changed, so an error does not mean that nothing happened.
    for (const auto& r : roles) {
        const HRESULT hr = config->SetDefaultEndpoint(id.c_str(), r.role);
        if (FAILED(hr)) {
            YALOLog(YALO_LOG_WARNING, "YALOAudioDeviceCore::SetCoreAudioDefaultDevice role %d Failed , err = %X",
                    static_cast<int>(r.role), static_cast<unsigned>(hr));
            ret = r.code;
        }
    }
    release(config);
    return ret;
}

// Opens the volume control of the default speaker as a whole, not the session volume that
// AudioSessionEvents holds at 1.0. On success the caller owns the reference; callers start with a
// null pointer so that they can release it after a failure too.
int YALOAudioDeviceCore::endpointVolume(IAudioEndpointVolume** volume) {
    IMMDeviceEnumerator* enumerator = createEnumerator();
    if (!enumerator) return kSysCreateFailed;
    IMMDevice* endpoint = nullptr;
    int ret = 0;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint)) || !endpoint)
        ret = kSysNoDefault;
    else if (FAILED(endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(volume))))
        ret = kSysActivateFailed;
    release(endpoint);
    release(enumerator);
    return ret;
}

// Reads the devices afresh on each call, so the indices for getMicInfo and setDefaultMic refer to
// this latest list.
int YALOAudioDeviceCore::getMicCount() {
    const int ret = GetCoreAudioDevices(true);
    return ret < 0 ? ret : static_cast<int>(mics_.size());
}
int YALOAudioDeviceCore::getMicInfo(int index, char* name) { return info(true, index, name); }
int YALOAudioDeviceCore::getCurrentMic() { return current(true); }
int YALOAudioDeviceCore::getSpeakerCount() {
    const int ret = GetCoreAudioDevices(false);
    return ret < 0 ? ret : static_cast<int>(speakers_.size());
}
int YALOAudioDeviceCore::getSpeakerInfo(int index, char* name) { return info(false, index, name); }
int YALOAudioDeviceCore::getCurrentSpeaker() { return current(false); }
int YALOAudioDeviceCore::setDefaultMic(int index) { return SetCoreAudioDefaultDevice(true, index); }
// Splits the combined result of getCurrentMic: position 2 gives *index = 2 and returns 0. On
// failure the negative code is both returned and stored in *index. A null index is allowed.
int YALOAudioDeviceCore::getDefaultMic(int* index) {
    const int ret = getCurrentMic();
    if (index) *index = ret;
    return ret < 0 ? ret : 0;
}
int YALOAudioDeviceCore::setDefaultSpeaker(int index) { return SetCoreAudioDefaultDevice(false, index); }
// The same split for the speaker: the error code lands in *index as well.
int YALOAudioDeviceCore::getDefaultSpeaker(int* index) {
    const int ret = getCurrentSpeaker();
    if (index) *index = ret;
    return ret < 0 ? ret : 0;
}

// Takes percent and hands the system a scalar, so 35 becomes 0.35. Values outside 0 to 100 are
// refused before any system object is created.
int YALOAudioDeviceCore::setSystemVolumn(int volume) {
    if (volume < 0 || volume > 100) return kSysBadVolume;
    IAudioEndpointVolume* endpoint = nullptr;
    int ret = endpointVolume(&endpoint);
    if (ret == 0 && FAILED(endpoint->SetMasterVolumeLevelScalar(static_cast<float>(volume) / 100.0f, nullptr)))
        ret = kSysVolumeFailed;
    release(endpoint);
    return ret;
}

// On failure *volume keeps its old value, so the return code has to be checked first.
int YALOAudioDeviceCore::getSystemVolumn(int* volume) {
    IAudioEndpointVolume* endpoint = nullptr;
    int ret = endpointVolume(&endpoint);
    float scalar = 0;
    if (ret == 0 && FAILED(endpoint->GetMasterVolumeLevelScalar(&scalar))) ret = kSysVolumeFailed;
    // Cut to an integer: 0.999 is 99.
    if (ret == 0 && volume) *volume = static_cast<int>(scalar * 100);
    release(endpoint);
    return ret;
}

// ---- the facade ----

namespace {
int systemMajorVersion() {
    // Versions of this system number from 6 on as far as the library goes:
    // the wave branch is for Windows releases before Vista only.
    return 6;
}
}  // namespace

// A negative version is replaced by the 6 from systemMajorVersion(), which selects the Core
// implementation; only an explicit 0 to 5 selects the wave one.
YALOAudioDevice::YALOAudioDevice(IYALOLiveStreamSDKInterface* sdk, int majorVersion) : sdk_(sdk) {
    if (majorVersion < 0) majorVersion = systemMajorVersion();
    if (majorVersion < 6) {
        YALOLog(YALO_LOG_DETAIL, "CreateAudioDevice XP");
        impl_ = std::make_unique<YALOAudioDeviceWave>();
    } else {
        YALOLog(YALO_LOG_DETAIL, "CreateAudioDevice VISTA");
        impl_ = std::make_unique<YALOAudioDeviceCore>();
    }
}

// impl may be null: the calls that need it then return kSysNoImplementation.
YALOAudioDevice::YALOAudioDevice(IYALOLiveStreamSDKInterface* sdk, std::unique_ptr<IYALOAudioDeviceInterface> impl)
    : sdk_(sdk), impl_(std::move(impl)) {}

YALOAudioDevice::~YALOAudioDevice() = default;

// Fetched on every call instead of being stored, so the facade follows whatever the entry object
// currently returns. sdk_ is not owned and must outlive the facade.
IYALODeviceInterface* YALOAudioDevice::portAudio() const { return sdk_ ? sdk_->getPortAudioDevice() : nullptr; }

// Each macro forms the whole body of a forwarding method, including its return, so nothing placed
// after it would run.
#define YALO_IMPL(call) return impl_ ? impl_->call : kSysNoImplementation
// kSysNoSdk covers two cases: no entry object, or an entry object that returned no PortAudio
// object.
#define YALO_PA(call)                                    \
    do {                                                 \
        IYALODeviceInterface* pa = portAudio();          \
        return pa ? pa->call : kSysNoSdk;                \
    } while (0)

int YALOAudioDevice::getMicCount() { YALO_IMPL(getMicCount()); }
int YALOAudioDevice::getMicInfo(int index, char* name) { YALO_IMPL(getMicInfo(index, name)); }
int YALOAudioDevice::getCurrentMic() { YALO_IMPL(getCurrentMic()); }
int YALOAudioDevice::getSpeakerCount() { YALO_IMPL(getSpeakerCount()); }
int YALOAudioDevice::getSpeakerInfo(int index, char* name) { YALO_IMPL(getSpeakerInfo(index, name)); }
int YALOAudioDevice::getCurrentSpeaker() { YALO_IMPL(getCurrentSpeaker()); }
int YALOAudioDevice::testingPlay() { YALO_PA(testingPlay()); }
// The caller's device index is ignored and -1 is passed instead, because positions in the system
// lists above are not PortAudio device numbers.
int YALOAudioDevice::testingMicRecord(int, int durationMs, int spacingMs, IYALODeviceEvent* sink, int context) {
    YALO_PA(testingMicRecord(-1, durationMs, spacingMs, sink, context));
}
int YALOAudioDevice::testingSpeaker(int, const char* file, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                                    int context) {
    YALO_PA(testingSpeaker(-1, file, durationMs, spacingMs, sink, context));
}
// Only the speaker index is replaced by -1; micIndex is passed on as given.
int YALOAudioDevice::testingAudioDevice(int, int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink,
                                        int context) {
    YALO_PA(testingAudioDevice(-1, micIndex, durationMs, spacingMs, sink, context));
}
// This volume belongs to the PortAudio test object; the system's speaker volume is reached through
// setSystemVolumn and getSystemVolumn.
int YALOAudioDevice::setVolumn(int volume) { YALO_PA(setVolumn(volume)); }
int YALOAudioDevice::getVolumn() { YALO_PA(getVolumn()); }
int YALOAudioDevice::testingTerminate() { YALO_PA(testingTerminate()); }
int YALOAudioDevice::getSpeakerPaIndex(int speakerIndex, char* name) { YALO_PA(getSpeakerPaIndex(speakerIndex, name)); }
int YALOAudioDevice::getSpeakerPaIndex(int speakerIndex) { YALO_PA(getSpeakerPaIndex(speakerIndex)); }

// From here on the calls go to the implementation again and work without an entry object.
int YALOAudioDevice::setDefaultMic(int index) { YALO_IMPL(setDefaultMic(index)); }
int YALOAudioDevice::getDefaultMic(int* index) { YALO_IMPL(getDefaultMic(index)); }
int YALOAudioDevice::setDefaultSpeaker(int index) { YALO_IMPL(setDefaultSpeaker(index)); }
int YALOAudioDevice::getDefaultSpeaker(int* index) { YALO_IMPL(getDefaultSpeaker(index)); }
int YALOAudioDevice::setSystemVolumn(int volume) { YALO_IMPL(setSystemVolumn(volume)); }
int YALOAudioDevice::getSystemVolumn(int* volume) { YALO_IMPL(getSystemVolumn(volume)); }

#undef YALO_IMPL
#undef YALO_PA

}  // namespace yalo_player

/*
 * Translates endpoint state changes reported by Windows into numbered events for the host.
 * OnDeviceStateChanged is the entry point: an endpoint that became active goes to activated, which
 * posts an event at once, while a disabled, absent or unplugged one goes to removed, which posts
 * only if a device count differs from the stored one. init has to store those counts and the
 * publish flag beforehand. Device lists and events both pass through audioDevWatcherEngine, so a
 * fake engine can stand in for them.
 */
#include "AudioDevWatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IMediaDeviceUtil.h"
#include "IRtmpSDK.h"
#include "platform_os/codepage.h"
#include "rtc_base/logging.h"

namespace {

// The engine's own interfaces, reached through its getters at each call.
class EngineGetters final : public AudioDevWatcherEngine {
public:
    int getMicCount() override {
        IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
        return util ? util->getMicCount() : 0;
    }
    int getSpkCount() override {
        IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
        return util ? util->getSpkCount() : 0;
    }
    void getMicName(int index, char* name, char* id) override {
        if (IMediaDeviceUtil* util = GetMediaDeviceUtilNew()) util->getMicName(index, name, id);
    }
    void getSpkName(int index, char* name, char* id) override {
        if (IMediaDeviceUtil* util = GetMediaDeviceUtilNew()) util->getSpkName(index, name, id);
    }
    void postEvent(int code, const char* text, int extra) override {
        if (IRtmpSDK* sdk = GetIRtmpSDKNew()) sdk->notifyEvent(code, text, extra);
    }
};

std::atomic<AudioDevWatcherEngine*> testEngine{nullptr};

void post(int code, const char* text) { audioDevWatcherEngine()->postEvent(code, text, 0); }

// A device name of the engine's list (UTF-8) as UTF-16 of at most 255
// characters, as the friendly-name buffer holds it.
std::u16string wideName(const char* utf8) {
    // Cut at the same 255 characters as getFriendlyName, so both sides of a name comparison obey
    // one limit. Text that cannot be converted becomes empty, which never matches because callers
    // compare only non-empty names.
    std::u16string out;
    if (!platform_os::utf8ToUtf16(utf8, out)) out.clear();
    if (out.size() > 255) out.resize(255);
    return out;
}

}  // namespace

AudioDevWatcherEngine* audioDevWatcherEngine() {
    static EngineGetters* getters = new EngineGetters();  // lives with the process
    AudioDevWatcherEngine* engine = testEngine.load();
    return engine ? engine : getters;
}

void setAudioDevWatcherEngine(AudioDevWatcherEngine* engine) { testEngine = engine; }

IMMDeviceEnumerator* createMMDeviceEnumerator() {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator))))
        return nullptr;
    return enumerator;
}

AudioDevWatcher::AudioDevWatcher() = default;

AudioDevWatcher::~AudioDevWatcher() {
    if (enumerator_) enumerator_->Release();
}

HRESULT AudioDevWatcher::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMMNotificationClient) {
        AddRef();
        *object = static_cast<IMMNotificationClient*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG AudioDevWatcher::AddRef() { return ++refs_; }

// The count starts at 1 for the creator. The result is kept in a local because refs_ no longer
// exists after the delete.
ULONG AudioDevWatcher::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT AudioDevWatcher::OnDeviceAdded(LPCWSTR) { return S_OK; }
HRESULT AudioDevWatcher::OnDeviceRemoved(LPCWSTR) { return S_OK; }
HRESULT AudioDevWatcher::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }
HRESULT AudioDevWatcher::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

void AudioDevWatcher::init(bool publish) {
    AudioDevWatcherEngine* util = audioDevWatcherEngine();
    const int mic = util->getMicCount();
    const int spk = util->getSpkCount();
    // Taken only after the engine has answered, so the engine is not called under the lock. Until
    // init has run the counts are 0, and a removal would be compared with that.
    std::lock_guard<std::mutex> l(lock_);
    micCount_ = mic;
    spkCount_ = spk;
    publish_ = publish;
}

IMMDeviceEnumerator* AudioDevWatcher::enumerator() {
    std::lock_guard<std::mutex> l(lock_);
    if (!enumerator_)
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(&enumerator_));
    // The member keeps its own reference until the destructor, and the caller gets another that it
    // must release. A failed creation leaves the member null, so the next call tries again.
    if (enumerator_) enumerator_->AddRef();
    return enumerator_;
}

HRESULT AudioDevWatcher::getFriendlyName(LPCWSTR deviceId, char16_t* name) {
    // COM is needed on whichever thread delivers the notification. S_FALSE (already initialised)
    // also counts as success and needs its CoUninitialize below; a refusal such as
    // RPC_E_CHANGED_MODE must not be balanced.
    const HRESULT co = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    IMMDeviceEnumerator* en = enumerator();
    IMMDevice* device = nullptr;
    IPropertyStore* store = nullptr;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (!en) {
        hr = REGDB_E_CLASSNOTREG;
    } else if (!deviceId) {
        hr = E_POINTER;
    } else {
        hr = en->GetDevice(deviceId, &device);
        if (SUCCEEDED(hr)) hr = device->OpenPropertyStore(STGM_READ, &store);
        if (SUCCEEDED(hr)) hr = store->GetValue(PKEY_Device_FriendlyName, &value);
        if (SUCCEEDED(hr) && value.vt == VT_LPWSTR && value.pwszVal && name) {
            size_t n = 0;
            // n stops at 255 at the latest, which leaves the last of the 256 places for the
            // terminator.
            for (; n < 255 && value.pwszVal[n]; ++n) name[n] = value.pwszVal[n];
            name[n] = 0;
        }
    }
    PropVariantClear(&value);
    if (store) store->Release();
    if (device) device->Release();
    if (en) en->Release();
    if (SUCCEEDED(co)) CoUninitialize();
    return hr;
}

int AudioDevWatcher::dataFlowOf(LPCWSTR deviceId) {
    IMMDeviceEnumerator* en = enumerator();
    if (!en || !deviceId) {
        if (en) en->Release();
        return -1;
    }
    int flow = -1;
    IMMDevice* device = nullptr;
    IMMEndpoint* endpoint = nullptr;
    EDataFlow value = eAll;
    // Each step runs only if the one before it succeeded; a failure or eAll leaves the flow at -1.
    // Since eRender is 0, callers must test for flow >= 0, not for non-zero.
    if (SUCCEEDED(en->GetDevice(deviceId, &device)) &&
        SUCCEEDED(device->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(&endpoint))) &&
        SUCCEEDED(endpoint->GetDataFlow(&value)) && (value == eRender || value == eCapture))
        flow = value;
    if (endpoint) endpoint->Release();
    if (device) device->Release();
    en->Release();
    return flow;
}

HRESULT AudioDevWatcher::OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) {
    char16_t name[256] = {};
    // The result is ignored because a failure leaves the zeroed buffer as an empty name, and
    // activated can still decide by the flow.
    getFriendlyName(deviceId, name);
    if (newState == DEVICE_STATE_ACTIVE)
        activated(deviceId, name);
    else if (newState == DEVICE_STATE_DISABLED || newState == DEVICE_STATE_NOTPRESENT ||
             newState == DEVICE_STATE_UNPLUGGED)
        removed();
    return S_OK;
}

// Runs on the audio service's thread. The engine and the host's handler are
// called without the watcher's lock: a handler may ask the engine for its
// lists, and a notification may arrive while init runs.
void AudioDevWatcher::activated(LPCWSTR deviceId, const std::u16string& name) {
    AudioDevWatcherEngine* util = audioDevWatcherEngine();
    const int mic = util->getMicCount();
    // An endpoint of known flow is what its flow says, whatever the engine's
    // lists show yet; the names only place a speaker and decide when the
    // flow cannot be read.
    const int flow = dataFlowOf(deviceId);
    // Flow 1 is a microphone and flow 0 a speaker, even with no microphone listed. Flow -1 with
    // mic 0 is taken as a microphone, as there are no names to search. Flow -1 with mic 2 goes to
    // the name search and ends as a speaker if nothing matches.
    bool microphone = flow == eCapture || (flow < 0 && mic == 0);
    bool decided = flow >= 0 || microphone;
    char devName[256];
    char devId[768];
    if (!decided) {
        for (int i = 0; i < mic; ++i) {
            // Emptied for each entry, since the getter may write nothing, and the previous
            // device's name would then be compared again.
            devName[0] = devId[0] = 0;
            util->getMicName(i, devName, devId);
            devName[sizeof(devName) - 1] = 0;
            if (!name.empty() && wideName(devName) == name) {
                microphone = true;
                break;
            }
        }
    }
    const int spk = util->getSpkCount();
    // Stays 0 when no name matches, so the host receives "0" for an unplaced speaker as well as
    // for the first one.
    int index = 0;
    if (!microphone) {
        for (int i = 0; i < spk; ++i) {
            devName[0] = devId[0] = 0;
            util->getSpkName(i, devName, devId);
            devName[sizeof(devName) - 1] = 0;
            if (!name.empty() && wideName(devName) == name) {
                index = i;
                break;
            }
        }
    }
    char text[256] = {};
    bool publish;
    {
        std::lock_guard<std::mutex> l(lock_);
        // The new baseline for removed: once 2 microphones are stored here, a later count of 1
        // shows as a loss.
        micCount_ = mic;
        spkCount_ = spk;
        publish = publish_;
        if (microphone) {
            std::string id;
            if (deviceId) platform_os::utf16ToUtf8(deviceId, id);
            const size_t n = std::min<size_t>(id.size(), sizeof(lastMicId_) - 1);
            std::memcpy(lastMicId_, id.data(), n);
            lastMicId_[n] = 0;
            std::memcpy(text, lastMicId_, sizeof(text));
        }
    }
    if (microphone) {
        RTC_LOG(LS_INFO) << "mic enable";
        post(publish ? 10124 : 1324, text);
    } else {
        std::snprintf(text, sizeof(text), "%d", index);
        post(10127, text);
        RTC_LOG(LS_INFO) << "enable speaker";
    }
}

void AudioDevWatcher::removed() {
    AudioDevWatcherEngine* util = audioDevWatcherEngine();
    const int mic = util->getMicCount();
    const int spk = util->getSpkCount();
    bool micChanged, spkChanged, publish;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Only the counts tell what went away. With 2 microphones and 1 speaker stored and 1 of
        // each now, just the microphone event is posted; going from disabled to unplugged with
        // both counts unchanged posts nothing.
        micChanged = mic != micCount_;
        spkChanged = spk != spkCount_;
        publish = publish_;
    }
    if (micChanged) {
        if (util->getMicCount() == 0) {
            RTC_LOG(LS_INFO) << "no mic";
            post(10126, nullptr);
        } else {
            RTC_LOG(LS_INFO) << "mic disable";
            post(publish ? 10125 : 1325, nullptr);
        }
        std::lock_guard<std::mutex> l(lock_);
        micCount_ = mic;
    }
    if (spkChanged) {
        if (util->getSpkCount() == 0) {
            post(10129, nullptr);
            RTC_LOG(LS_INFO) << "no speaker";
        } else {
            post(10128, nullptr);
            RTC_LOG(LS_INFO) << "disable speaker";
        }
        std::lock_guard<std::mutex> l(lock_);
        spkCount_ = spk;
    }
}

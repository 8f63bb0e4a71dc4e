/*
 * Lowers the boost of chosen microphones and sets the volume of capture devices through the
 * Windows Core Audio COM interfaces. closeEnhance picks the active capture endpoints whose
 * friendly name contains a keyword and runs a short-lived AudioControl over each. That object has
 * a fixed order of calls: init creates the enumerator, selectDevice uses it to open an endpoint,
 * findMicBoost walks that endpoint's topology, and uninit gives everything back before leaving
 * COM. AdjustMicVolumn shares none of this state: it brings up COM itself and sets one level on
 * every active capture endpoint it can open, logging each step.
 */
#include "AudioControl.h"

#include <cstdio>

#include "platform_os/codepage.h"
#include "rtc_base/logging.h"

namespace {

// The microphone-boost stage as the Chinese-language system names it.
const char16_t kBoostPartName[] = u"\u9EA6\u514B\u98CE\u52A0\u5F3A";
// Upper limit of rounds in findMicBoost, so that a circular topology cannot hold the caller for
// ever.
constexpr int kMaxWalk = 256;
const char kAdjust[] = "WinCoreAudioControl::AdjustMicVolumn ";
// The full-width exclamation mark of the two COM lines, in the GBK code page.
const char kFullWidthBang[] = "\xA3\xA1";

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing. The clean-up paths rely on this and call it without checking how far the set-up got.
template <class T>
void releaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A UTF-16 text as UTF-8 of at most 779 bytes, cut on a character boundary.
std::string logText(const char16_t* text) {
    std::string out;
    if (!text || !platform_os::utf16ToUtf8(text, out)) return out;
    if (out.size() > 779) {
        // Bytes of the form 10xxxxxx continue a character in UTF-8. The cut moves back until
        // out[n] begins one, so whatever stays in front is whole. If a three-byte character
        // occupies bytes 778 to 780, n goes from 779 to 778 and the character is dropped entirely.
        size_t n = 779;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
        out.resize(n);
    }
    return out;
}

void say(const char* text) {
    std::fputs(text, stdout);
    // Flushed at once, since the texts carry no line end that would push them out of a buffered
    // stream.
    std::fflush(stdout);
}

}  // namespace

// ---- CAudioEndpointVolumeCallback ----

HRESULT CAudioEndpointVolumeCallback::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IAudioEndpointVolumeCallback) {
        // The caller receives a reference of its own and has to release it, as COM requires of
        // every successful QueryInterface.
        AddRef();
        *object = static_cast<IAudioEndpointVolumeCallback*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CAudioEndpointVolumeCallback::AddRef() { return ++refs_; }

ULONG CAudioEndpointVolumeCallback::Release() {
    // The new count is kept in a local variable because the object, refs_ included, no longer
    // exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) {
        clearOwner();
        delete this;
    }
    return left;
}

HRESULT CAudioEndpointVolumeCallback::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA notify) {
    // Notifications can come from a thread of the audio system while uninit runs, so the owner is
    // read atomically. Once it has been cleared, a late notification is turned away. The volume
    // change itself is not acted upon.
    if (!notify || !owner_.load()) return E_INVALIDARG;
    return S_OK;
}

// ---- AudioControl ----

AudioControl::AudioControl() = default;

// uninit clears what it releases, so this is harmless after an explicit uninit, as happens in
// closeEnhance.
AudioControl::~AudioControl() { uninit(); }

bool AudioControl::nameHasKeyword(const KeywordList& keywords, const std::u16string& name) {
    // A plain, case-sensitive search for a part of the name. An empty keyword is found in every
    // name, while an empty list matches none.
    for (const auto& keyword : keywords)
        if (name.find(keyword) != std::u16string::npos) return true;
    return false;
}

void AudioControl::listEndpoints(EndpointMap& endpoints, EDataFlow flow) {
    // Does not initialise COM itself, so the calling thread must have it ready. If the enumerator
    // cannot be created, the map is left as it was passed in.
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator))))
        return;
    // An active default endpoint is the precondition of the enumeration.
    IMMDevice* defaultDevice = nullptr;
    LPWSTR defaultId = nullptr;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, &defaultDevice);
    if (SUCCEEDED(hr)) hr = defaultDevice->GetId(&defaultId);
    // The id only proves that a default endpoint can be read, and is dropped at once.
    // CoTaskMemFree accepts null, so the failed case needs no branch.
    CoTaskMemFree(defaultId);
    releaseAndClear(defaultDevice);
    IMMDeviceCollection* collection = nullptr;
    UINT count = 0;
    // hr carries the first failure through the following steps: each runs only after a success,
    // and the loop is skipped when any of them failed.
    if (SUCCEEDED(hr)) hr = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
    if (SUCCEEDED(hr)) hr = collection->GetCount(&count);
    for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
        IMMDevice* device = nullptr;
        LPWSTR id = nullptr;
        IPropertyStore* store = nullptr;
        PROPVARIANT name;
        PropVariantInit(&name);
        // The chain stops at the first failure and that endpoint is simply left out. All variables
        // start empty, so the clean-up below is valid however far the chain came.
        if (SUCCEEDED(collection->Item(i, &device)) && SUCCEEDED(device->GetId(&id)) &&
            SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store)) &&
            SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR)
            endpoints[id] = name.pwszVal;
        PropVariantClear(&name);
        releaseAndClear(store);
        CoTaskMemFree(id);
        releaseAndClear(device);
    }
    releaseAndClear(collection);
    releaseAndClear(enumerator);
}

// Returns 0 on every path, so the result does not tell whether a boost was found or changed.
int AudioControl::closeEnhance(const KeywordList& keywords) {
    EndpointMap endpoints;
    listEndpoints(endpoints, eCapture);
    if (endpoints.empty()) {
        RTC_LOG(LS_INFO) << "close enhance local device 0";
        return 0;
    }
    if (keywords.empty()) {
        RTC_LOG(LS_INFO) << "close enhance key word 0";
        return 0;
    }
    for (const auto& entry : endpoints) {
        if (!nameHasKeyword(keywords, entry.second)) continue;
        // The results of init and selectDevice need no check here: without an opened device
        // findMicBoost returns false and nothing is set.
        AudioControl control;
        control.init();
        control.selectDevice(entry.first);
        float level = 0, minDb = 0, maxDb = 0, stepDb = 0;
        // findMicBoost also returns true when the path ends without a boost stage, so the level
        // pointer has to be tested as well. The value set is 0 dB, on all channels.
        if (control.findMicBoost(&level, &minDb, &maxDb, &stepDb) && control.boostLevel())
            control.boostLevel()->SetLevelUniform(0.0f, nullptr);
        control.uninit();
    }
    return 0;
}

bool AudioControl::init() {
    const HRESULT co = CoInitialize(nullptr);
    // S_FALSE, meaning COM was already initialised on this thread, counts as success and also has
    // to be balanced. After a failure the work goes on, and uninit then leaves COM alone.
    comInitialised_ = SUCCEEDED(co);
    if (!comInitialised_) say("CoInitialize failed");
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator_)))) {
        say("CoCreateInstance failed");
        return false;
    }
    // One callback object serves all endpoints. It is kept until uninit, which needs the same
    // pointer to unregister it.
    callback_ = new CAudioEndpointVolumeCallback(this);
    IMMDeviceCollection* collection = nullptr;
    if (FAILED(enumerator_->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &collection))) {
        releaseAndClear(enumerator_);
        return false;
    }
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) {
        collection->Release();
        // Without a count no notifications are registered, but the enumerator works, so
        // selectDevice can be used and the result is true.
        return true;
    }
    bool ok = true;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(collection->Item(i, &device)) || !device) continue;
        IAudioEndpointVolume* volume = nullptr;
        if (FAILED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(&volume)))) {
            device->Release();
            // An endpoint that cannot give its volume interface is passed over and does not make
            // init fail.
            continue;
        }
        if (FAILED(volume->RegisterControlChangeNotify(callback_))) {
            volume->Release();
            device->Release();
            // A refused registration ends the loop and the result is false. The endpoints
            // registered before it remain in the lists, and uninit takes care of them.
            ok = false;
            break;
        }
        // The references of this round move into the lists. The volume has to stay alive as long
        // as its registration, because unregistering goes through the same object.
        registeredVolumes_.push_back(volume);
        registeredDevices_.push_back(device);
    }
    collection->Release();
    return ok;
}

bool AudioControl::selectDevice(const std::u16string& id) {
    if (id == selectedId_) return true;
    selectedId_ = id;
    // The former endpoint is released before the lookup, so after a failed one findMicBoost cannot
    // work on the wrong device.
    releaseAndClear(selectedVolume_);
    releaseAndClear(selectedDevice_);
    // The order of the conditions matters: enumerator_ is null when init failed, and
    // selectedDevice_ may be used only once GetDevice has succeeded.
    if (!enumerator_ || FAILED(enumerator_->GetDevice(id.c_str(), &selectedDevice_)) ||
        FAILED(selectedDevice_->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(&selectedVolume_)))) {
        say("Init failed");
        return false;
    }
    return true;
}

bool AudioControl::findMicBoost(float* levelDb, float* minDb, float* maxDb, float* stepDb) {
    // Drops the stage of an earlier search, so boostLevel_ is set afterwards only if this walk
    // reaches one. True means either that the stage was read or that the path ended without one;
    // in the second case the four output values are left untouched.
    releaseAndClear(boostLevel_);
    if (!selectedDevice_) return false;
    IDeviceTopology* topology = nullptr;
    if (FAILED(selectedDevice_->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(&topology))))
        return false;
    IConnector* connector = nullptr;
    DataFlow flow = In;
    HRESULT hr = topology->GetConnector(0, &connector);
    if (SUCCEEDED(hr)) hr = connector->GetDataFlow(&flow);
    topology->Release();
    // Only an endpoint whose first connector has the data flow Out is followed. The topology can
    // be released before this test because the connector holds its own reference.
    if (FAILED(hr) || flow != Out) {
        releaseAndClear(connector);
        return false;
    }
    // The walk: from a connector to the part it is connected to, then along
    // the first outgoing part until the boost stage or the software end. A
    // topology that leads round in a circle ends the walk without a stage.
    IPart* part = nullptr;
    // At the top of each round exactly one of connector and part is set, and it holds the one
    // reference the walk owns. Every exit has to release it.
    for (int steps = 0;; ++steps) {
        if (steps == kMaxWalk) {
            releaseAndClear(connector);
            releaseAndClear(part);
            return false;
        }
        if (connector) {
            BOOL connected = 0;
            // The results of the two calls are not looked at, but the starting value
            // Unknown_Connector keeps a failed GetType from being taken for the software end.
            ConnectorType type = Unknown_Connector;
            connector->IsConnected(&connected);
            connector->GetType(&type);
            if (!connected && type == Software_IO) {
                connector->Release();
                return true;  // the end of the path, no boost stage
            }
            IConnector* to = nullptr;
            hr = connector->GetConnectedTo(&to);
            releaseAndClear(connector);
            if (FAILED(hr) || !to) return false;
            // The connector on the other side is itself a part of the next topology, and as an
            // IPart it can be asked for its outgoing parts.
            hr = to->QueryInterface(IID_IPart, reinterpret_cast<void**>(&part));
            to->Release();
            if (FAILED(hr) || !part) return false;
        }
        IPartsList* outgoing = nullptr;
        IPart* next = nullptr;
        hr = part->EnumPartsOutgoing(&outgoing);
        // Only the first outgoing part is followed. A boost stage on another branch is not found,
        // and a part with nothing outgoing ends the walk with false.
        if (SUCCEEDED(hr)) hr = outgoing->GetPart(0, &next);
        releaseAndClear(outgoing);
        releaseAndClear(part);
        if (FAILED(hr) || !next) return false;
        PartType type = Subunit;
        LPWSTR name = nullptr;
        next->GetPartType(&type);
        const bool named = SUCCEEDED(next->GetName(&name)) && name;
        // The whole name has to be equal. A part whose name cannot be read is treated as an
        // ordinary one and the walk goes on.
        const bool boost = named && std::u16string(name) == kBoostPartName;
        CoTaskMemFree(name);
        if (boost) {
            hr = next->Activate(CLSCTX_ALL, IID_IAudioVolumeLevel, reinterpret_cast<void**>(&boostLevel_));
            // The range and the level are read from channel 0 only. If either fails the result is
            // false, although boostLevel_ may already be set.
            if (SUCCEEDED(hr)) hr = boostLevel_->GetLevelRange(0, minDb, maxDb, stepDb);
            if (SUCCEEDED(hr)) hr = boostLevel_->GetLevel(0, levelDb);
            next->Release();
            return SUCCEEDED(hr);
        }
        if (type == Subunit) {
            // The reference passes from next to part, so it must not be released here.
            part = next;
            continue;
        }
        // Anything that is not a subunit is followed as a connector, which leads across to the
        // next topology in the coming round.
        hr = next->QueryInterface(IID_IConnector, reinterpret_cast<void**>(&connector));
        next->Release();
        if (FAILED(hr) || !connector) return false;
    }
}

void AudioControl::uninit() {
    // Each registration is removed while its volume interface is still held, and before the
    // callback is released further down.
    for (auto* volume : registeredVolumes_) {
        volume->UnregisterControlChangeNotify(callback_);
        volume->Release();
    }
    registeredVolumes_.clear();
    for (auto* device : registeredDevices_) device->Release();
    registeredDevices_.clear();
    if (callback_) {
        // The owner is cleared first because the audio system may hold a further reference, in
        // which case the callback object outlives this one.
        callback_->clearOwner();
        callback_->Release();
        callback_ = nullptr;
    }
    releaseAndClear(boostLevel_);
    releaseAndClear(selectedVolume_);
    releaseAndClear(selectedDevice_);
    releaseAndClear(enumerator_);
    // COM goes last, since the releases above still need it. CoUninitialize counts per thread, so
    // uninit belongs on the thread that called init.
    if (comInitialised_) {
        CoUninitialize();
        comInitialised_ = false;
    }
}

// ---- WinCoreAudioControl ----

int WinCoreAudioControl::AdjustMicVolumn(float level) {
    // Failures are only logged and the result is always 0, so a caller cannot learn from it
    // whether a volume was changed.
    RTC_LOG(LS_INFO) << kAdjust << level;
    // The level is held within the scalar range 0 to 1: -0.2 becomes 0, 1.5 becomes 1 and 0.5
    // passes unchanged.
    if (level <= 0) {
        level = 0;
        RTC_LOG(LS_INFO) << kAdjust << "adjust1:" << level;
    } else if (level > 1) {
        level = 1;
        RTC_LOG(LS_INFO) << kAdjust << "adjust2:" << level;
    }
    const HRESULT co = CoInitialize(nullptr);
    // A failure is logged but does not end the call. co is kept apart from hr because it decides
    // at the end whether COM has to be left again.
    RTC_LOG(LS_INFO) << kAdjust << "CoInitialize" << kFullWidthBang << co;

    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDeviceCollection* collection = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
        RTC_LOG(LS_INFO) << kAdjust << "CoCreateInstance CLSCTX_INPROC_SERVER Failed:" << hr;
    } else {
        RTC_LOG(LS_INFO) << kAdjust << "CoCreateInstance CLSCTX_INPROC_SERVER SUCCESSED!";
        hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection);
        if (FAILED(hr)) {
            RTC_LOG(LS_INFO) << kAdjust << "EnumAudioEndpoints Failed:" << hr;
            releaseAndClear(enumerator);
        } else {
            RTC_LOG(LS_INFO) << kAdjust << "EnumAudioEndpoints SUCCESSED!";
            UINT count = 0;
            hr = collection->GetCount(&count);
            if (FAILED(hr)) {
                RTC_LOG(LS_INFO) << kAdjust << "GetCount Failed:" << hr;
                // With a count of 0 the loop is skipped, yet the releases after it still run.
                count = 0;
            } else {
                RTC_LOG(LS_INFO) << kAdjust << "GetCount SUCCESSED! count = " << count;
            }
            for (UINT i = 0; i < count; ++i) {
                RTC_LOG(LS_INFO) << kAdjust << "Enum Device i =" << i;
                IMMDevice* device = nullptr;
                hr = collection->Item(i, &device);
                if (FAILED(hr)) {
                    RTC_LOG(LS_INFO) << kAdjust << "Enum Device i = " << i << " , FAILED:" << hr;
                    continue;
                }
                RTC_LOG(LS_INFO) << kAdjust << "Enum Device i = " << i << " , SUCCESSED";
                IAudioEndpointVolume* volume = nullptr;
                hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                      reinterpret_cast<void**>(&volume));
                if (FAILED(hr)) {
                    RTC_LOG(LS_INFO) << kAdjust << "pDevice Activate FAILED:" << hr;
                    device->Release();
                    continue;
                }
                RTC_LOG(LS_INFO) << kAdjust << "pDevice Activate SUCCESSED";

                // The id and the friendly name serve the log alone. If they cannot be read, the
                // volume is still set.
                LPWSTR id = nullptr;
                hr = device->GetId(&id);
                if (FAILED(hr)) {
                    RTC_LOG(LS_INFO) << kAdjust << "pDevice GetId Failed(" << hr << ")";
                } else {
                    RTC_LOG(LS_INFO) << kAdjust << "pDevice GetId SUCCESSED(" << logText(id) << ")";
                    IPropertyStore* store = nullptr;
                    hr = device->OpenPropertyStore(STGM_READ, &store);
                    if (FAILED(hr)) {
                        RTC_LOG(LS_INFO) << kAdjust << "pDevice OpenPropertyStore Failed(" << hr << ")";
                    } else {
                        RTC_LOG(LS_INFO) << kAdjust << "pDevice OpenPropertyStore SUCCESSED";
                        PROPVARIANT name;
                        PropVariantInit(&name);
                        hr = store->GetValue(PKEY_Device_FriendlyName, &name);
                        if (FAILED(hr)) {
                            RTC_LOG(LS_INFO) << kAdjust << "pDevice store GetValue Failed(" << hr << ")";
                        } else {
                            RTC_LOG(LS_INFO) << kAdjust << "pDevice store GetValue SUCCESSED";
                            // The type is checked first because the value is a union, and pwszVal
                            // is meaningful only for VT_LPWSTR.
                            if (name.vt == VT_LPWSTR && name.pwszVal)
                                RTC_LOG(LS_INFO) << kAdjust << "pDevice store GetValue Name ("
                                                 << logText(name.pwszVal) << ")";
                            else
                                RTC_LOG(LS_INFO) << kAdjust << "pDevice store GetValue Name NULL";
                        }
                        PropVariantClear(&name);
                        store->Release();
                    }
                }
                CoTaskMemFree(id);

                // A starting value outside the range 0 to 1 cannot be mistaken for a volume that
                // was read.
                float master = -1.0f;
                hr = volume->GetMasterVolumeLevelScalar(&master);
                if (FAILED(hr))
                    RTC_LOG(LS_INFO) << kAdjust << "GetMasterVolumeLevelScalar FAILED:" << hr;
                else
                    RTC_LOG(LS_INFO) << kAdjust << "GetMasterVolumeLevelScalar SUCCESSED (" << master << ")";
                hr = volume->SetMasterVolumeLevelScalar(level, nullptr);
                if (FAILED(hr))
                    RTC_LOG(LS_INFO) << kAdjust << "SetMasterVolumeLevelScalar FAILED:" << hr;
                else
                    RTC_LOG(LS_INFO) << kAdjust << "SetMasterVolumeLevelScalar SUCCESSED";

                UINT channels = 0;
                hr = volume->GetChannelCount(&channels);
                if (FAILED(hr)) {
                    RTC_LOG(LS_INFO) << kAdjust << "GetChannelCount FAILED:" << hr;
                    // Without a channel count the loop below is skipped, and the master level set
                    // above stands alone.
                    channels = 0;
                } else {
                    RTC_LOG(LS_INFO) << kAdjust << "GetChannelCount SUCCESSED: channelCount = " << channels;
                }
                for (UINT j = 0; j < channels; ++j) {
                    float value = -1.0f;
                    // This reads the channel after the master level has been set, so the logged
                    // value need not be the one from before the call.
                    hr = volume->GetChannelVolumeLevelScalar(j, &value);
                    if (FAILED(hr))
                        RTC_LOG(LS_INFO) << kAdjust << "GetChannelVolumeLevelScalar FAILED:" << hr;
                    else
                        RTC_LOG(LS_INFO) << kAdjust << "GetChannelVolumeLevelScalar SUCCESSED: [" << j
                                         << "] = " << value;
                    // Every channel gets the same level, which evens out any balance between left
                    // and right.
                    hr = volume->SetChannelVolumeLevelScalar(j, level, nullptr);
                    if (FAILED(hr))
                        RTC_LOG(LS_INFO) << kAdjust << "SetChannelVolumeLevelScalar FAIED:" << hr;
                    else
                        RTC_LOG(LS_INFO) << kAdjust << "SetChannelVolumeLevelScalar SUCCESSED";
                }

                // The mute state is read for the log and left as it is, so a muted microphone
                // stays muted whatever level was set.
                BOOL mute = 0;
                hr = volume->GetMute(&mute);
                if (FAILED(hr))
                    RTC_LOG(LS_INFO) << kAdjust << "GetMute FAILED:" << hr;
                else
                    RTC_LOG(LS_INFO) << kAdjust << "GetMute SUCCESSED: Mute = " << (mute ? 1 : 0);
                volume->Release();
                device->Release();
            }
            releaseAndClear(collection);
            releaseAndClear(enumerator);
        }
    }
    // Every successful initialisation is balanced, S_FALSE included: COM
    // must not stay initialised on the caller's thread after each publish.
    if (SUCCEEDED(co)) {
        RTC_LOG(LS_INFO) << kAdjust << "CoUninitialize" << kFullWidthBang;
        CoUninitialize();
    }
    RTC_LOG(LS_INFO) << kAdjust << "finished!\n";
    return 0;
}

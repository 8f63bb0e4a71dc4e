// The Core-Audio-shaped objects over the process's endpoint catalogue. Each
// object names its endpoint by id and asks the catalogue at every call, so a
// device that went away answers AUDCLNT_E_DEVICE_INVALIDATED.
#include "platform_os/core_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_endpoints_hub.h"

using platform_os::audio_endpoints::Endpoint;
using platform_os::audio_endpoints::Flow;
using platform_os::audio_endpoints::hub;
using platform_os::audio_endpoints::Part;

// The ids below are compared by value in QueryInterface, Activate and CoCreateInstance, so a
// changed digit makes a request end in E_NOINTERFACE or REGDB_E_CLASSNOTREG. GUID_NULL is also the
// answer of GetSubType and GetGroupingParam.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IMMDeviceCollection = {0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
const IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const IID IID_IMMEndpoint = {0x1BE09788, 0x6894, 0x4089, {0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5}};
const IID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
const IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
const IID IID_IAudioEndpointVolume = {0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
const IID IID_IAudioEndpointVolumeCallback = {
    0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};
const IID IID_IDeviceTopology = {0x2A07407E, 0x6497, 0x4A18, {0x97, 0x87, 0x32, 0xF7, 0x9B, 0xD0, 0xD9, 0x8F}};
const IID IID_IConnector = {0x9C2C4058, 0x23F5, 0x41DE, {0x87, 0x7A, 0xDF, 0x3A, 0xF2, 0x36, 0xA0, 0x9E}};
const IID IID_IPart = {0xAE2DE0E4, 0x5BCA, 0x4F2D, {0xAA, 0x46, 0x5D, 0x13, 0xF8, 0xFD, 0xB3, 0xA9}};
const IID IID_IPartsList = {0x6DAA848C, 0x5EB0, 0x45CC, {0xAE, 0xA5, 0x99, 0x8A, 0x2C, 0xDA, 0x1F, 0xFB}};
const IID IID_IAudioVolumeLevel = {0x7FB7B48F, 0x531D, 0x44A2, {0xBC, 0xB3, 0x5A, 0xD5, 0xA1, 0x34, 0xB3, 0xDC}};
const IID IID_IAudioSessionManager = {0xBFA971F1, 0x4D5E, 0x40BB, {0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE, 0xE4}};
const IID IID_IAudioSessionControl = {0xF4B1A599, 0x7266, 0x4319, {0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8, 0xCD}};
const IID IID_ISimpleAudioVolume = {0x87CE5498, 0x68D6, 0x44E5, {0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83, 0xD8}};
const IID IID_IAudioSessionEvents = {0x24918ACC, 0x64B3, 0x37C1, {0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8}};
// The two policy class ids lead to different classes in CoCreateInstance: this one to PolicyConfig
// with IPolicyConfigVista, CLSID_PolicyConfig to PolicyConfigClient with IPolicyConfig. Their
// method lists differ, so one cannot stand in for the other.
const CLSID CLSID_PolicyConfigVistaClient = {
    0x294935CE, 0xF637, 0x4E7C, {0xA4, 0x1B, 0xAB, 0x25, 0x54, 0x60, 0xB8, 0x62}};
const IID IID_IPolicyConfigVista = {0x568B9108, 0x44BF, 0x40B4, {0x90, 0x06, 0x86, 0xAF, 0xE5, 0xB5, 0xA6, 0x20}};
const CLSID CLSID_PolicyConfig = {0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
const IID IID_IPolicyConfig = {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};
const PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// Asks for at least one byte, because malloc(0) may return null and a caller would take that for a
// lack of memory.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
void PropVariantInit(PROPVARIANT* value) {
    if (value) std::memset(value, 0, sizeof(*value));
}
// Frees only a VT_LPWSTR, the one kind of allocated value that GetValue produces. Zeroing the
// variant afterwards makes a second clear find nothing to free.
HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    PropVariantInit(value);
    return S_OK;
}

HRESULT CoInitialize(void*) { return hub()->coInitialize(COINIT_APARTMENTTHREADED); }
HRESULT CoInitializeEx(void*, DWORD coInit) {
    // Reduces the flags to one of the two threading models, so other bits never reach the hub.
    // Without the apartment bit the answer is multithreaded.
    return hub()->coInitialize(coInit & COINIT_APARTMENTTHREADED ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
}
void CoUninitialize() { hub()->coUninitialize(); }

namespace {

// Returns a terminated copy that the receiver must release with CoTaskMemFree, or null when the
// allocation fails. The extra unit holds the terminator.
LPWSTR copyText(const std::u16string& text) {
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return out;
}

// Lets the hub answer a call before it does its work. Callers return on any nonzero result, not
// only on failure codes, and pass an empty id when the call belongs to no single endpoint. The
// call names are part of what the hub sees, so renaming one changes what it can match.
HRESULT failed(const char* call, const std::u16string& id) { return hub()->check(call, id); }

// The scalar is an amplitude: 0.5 gives about -6.02 dB, and 1.0 gives 0. Zero has no logarithm and
// is mapped to the floor of -96, which also bounds very small scalars.
float scalarToDb(float scalar) { return scalar <= 0.0f ? -96.0f : std::max(-96.0f, 20.0f * std::log10(scalar)); }
// The reverse of scalarToDb: -6.02 dB gives about 0.5. The floor becomes true silence instead of a
// tiny remainder, and levels above 0 dB are held at 1.0.
float dbToScalar(float db) { return db <= -96.0f ? 0.0f : std::min(1.0f, std::pow(10.0f, db / 20.0f)); }

// The pointer is stored as it comes, so the caller must first cast to the interface being asked
// for. With two base classes, the address of the object itself could be that of the wrong
// interface.
template <class T>
HRESULT hand(T* object, void** out) {
    if (!out) return E_POINTER;
    object->AddRef();
    *out = object;
    return S_OK;
}

// IUnknown and the reference count of an object with one interface; it frees
// itself when the count reaches zero.
template <class Self, class Interface, const IID& kIid>
class ComObject : public Interface {
public:
    // Clears out before comparing, so a refused interface leaves null there and not an old
    // pointer.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == kIid) return hand(static_cast<Interface*>(this), out);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // The new count is kept in a local because the object may be gone by the time it is returned.
    // Deleting through Self runs the destructor of the concrete class without needing a virtual
    // one in the interface.
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

private:
    // Starts at one, which is the creator's reference. A freshly made object can therefore be
    // stored in an out parameter without AddRef, whereas hand adds a reference for one that
    // already has an owner.
    std::atomic<ULONG> refs_{1};
};

// Keeps nothing but the endpoint's id, so several of these objects for one endpoint agree with
// each other. Getters test the pointer, ask failed, and then read a fresh copy from the hub;
// setters pass the change on and return the hub's answer.
class EndpointVolume final : public ComObject<EndpointVolume, IAudioEndpointVolume, IID_IAudioEndpointVolume> {
public:
    explicit EndpointVolume(std::u16string id) : id_(std::move(id)) {}
    HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) override {
        if (HRESULT hr = failed("RegisterControlChangeNotify", id_)) return hr;
        return hub()->registerVolumeCallback(id_, notify);
    }
    // Does not ask failed first, so the request to unregister reaches the hub whatever that check
    // would say.
    HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) override {
        return hub()->unregisterVolumeCallback(id_, notify);
    }
    HRESULT GetChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        if (HRESULT hr = failed("GetChannelCount", id_)) return hr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *count = static_cast<UINT>(e.channelScalars.size());
        return S_OK;
    }
    // Converts and hands over to the scalar method, so -6 dB arrives as about 0.501. The hub's
    // check sees the call under the scalar method's name, and both units share one path.
    HRESULT SetMasterVolumeLevel(float levelDB, LPCGUID ctx) override {
        return SetMasterVolumeLevelScalar(dbToScalar(levelDB), ctx);
    }
    HRESULT SetMasterVolumeLevelScalar(float level, LPCGUID ctx) override {
        if (HRESULT hr = failed("SetMasterVolumeLevelScalar", id_)) return hr;
        return hub()->setMaster(id_, level, ctx);
    }
    // Reads into a local so that a missing levelDB does not stop the lookup. The null pointer is
    // still reported in the last line, ahead of any other error, and on failure the caller's value
    // is left alone.
    HRESULT GetMasterVolumeLevel(float* levelDB) override {
        float scalar = 0;
        const HRESULT hr = GetMasterVolumeLevelScalar(&scalar);
        if (SUCCEEDED(hr) && levelDB) *levelDB = scalarToDb(scalar);
        return levelDB ? hr : E_POINTER;
    }
    HRESULT GetMasterVolumeLevelScalar(float* level) override {
        if (!level) return E_POINTER;
        if (HRESULT hr = failed("GetMasterVolumeLevelScalar", id_)) return hr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *level = e.masterScalar;
        return S_OK;
    }
    // Takes the same route as the master level: decibels are converted here, and the scalar method
    // does the check and the change.
    HRESULT SetChannelVolumeLevel(UINT channel, float levelDB, LPCGUID ctx) override {
        return SetChannelVolumeLevelScalar(channel, dbToScalar(levelDB), ctx);
    }
    HRESULT SetChannelVolumeLevelScalar(UINT channel, float level, LPCGUID ctx) override {
        if (HRESULT hr = failed("SetChannelVolumeLevelScalar", id_)) return hr;
        return hub()->setChannel(id_, channel, level, ctx);
    }
    // As with the master level, a null pointer outranks any other error, and a failed lookup
    // leaves the caller's value unchanged.
    HRESULT GetChannelVolumeLevel(UINT channel, float* levelDB) override {
        float scalar = 0;
        const HRESULT hr = GetChannelVolumeLevelScalar(channel, &scalar);
        if (SUCCEEDED(hr) && levelDB) *levelDB = scalarToDb(scalar);
        return levelDB ? hr : E_POINTER;
    }
    HRESULT GetChannelVolumeLevelScalar(UINT channel, float* level) override {
        if (!level) return E_POINTER;
        if (HRESULT hr = failed("GetChannelVolumeLevelScalar", id_)) return hr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        // Channels count from zero, so an endpoint with two scalars accepts 0 and 1 and refuses 2.
        // An endpoint without scalars refuses every channel.
        if (channel >= e.channelScalars.size()) return E_INVALIDARG;
        *level = e.channelScalars[channel];
        return S_OK;
    }
    HRESULT SetMute(BOOL mute, LPCGUID ctx) override {
        if (HRESULT hr = failed("SetMute", id_)) return hr;
        return hub()->setMute(id_, mute != 0, ctx);
    }
    HRESULT GetMute(BOOL* mute) override {
        if (!mute) return E_POINTER;
        if (HRESULT hr = failed("GetMute", id_)) return hr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *mute = e.mute ? 1 : 0;
        return S_OK;
    }
    // Offers whole percents as steps: 101 positions from 0 to 100. A scalar of 0.456 is rounded to
    // step 46. Neither output is written if reading the master volume fails.
    HRESULT GetVolumeStepInfo(UINT* step, UINT* stepCount) override {
        if (!step || !stepCount) return E_POINTER;
        float scalar = 0;
        if (HRESULT hr = GetMasterVolumeLevelScalar(&scalar); FAILED(hr)) return hr;
        *stepCount = 101;
        *step = static_cast<UINT>(std::lround(scalar * 100));
        return S_OK;
    }
    HRESULT VolumeStepUp(LPCGUID ctx) override { return stepBy(+1, ctx); }
    HRESULT VolumeStepDown(LPCGUID ctx) override { return stepBy(-1, ctx); }
    // An empty mask tells the caller that volume, mute and metering are not done by hardware.
    HRESULT QueryHardwareSupport(DWORD* mask) override {
        if (!mask) return E_POINTER;
        *mask = 0;
        return S_OK;
    }
    // The ends match the limits in scalarToDb and dbToScalar and must change together with them,
    // or a level inside the reported range would be clamped.
    HRESULT GetVolumeRange(float* minDB, float* maxDB, float* incrementDB) override {
        if (!minDB || !maxDB || !incrementDB) return E_POINTER;
        *minDB = -96.0f;
        *maxDB = 0.0f;
        *incrementDB = 0.5f;
        return S_OK;
    }

private:
    // Moves from the rounded step and not from the exact scalar, so going up from 0.456 means 46
    // to 47 and sets 0.47. At either end the clamp keeps the step at 0 or 100, and that value is
    // still sent to the hub.
    HRESULT stepBy(int direction, LPCGUID ctx) {
        UINT step = 0, count = 0;
        if (HRESULT hr = GetVolumeStepInfo(&step, &count); FAILED(hr)) return hr;
        const int next = std::max(0, std::min(100, static_cast<int>(step) + direction));
        return hub()->setMaster(id_, next / 100.0f, ctx);
    }
    const std::u16string id_;
};

// The two classes create each other: GetPart makes a PartObject, and the enumeration methods make
// a PartsList. That is why those methods are only declared in PartObject and defined further down.
class PartsList;

// A connector or a subunit of an endpoint's topology. Connectors answer
// IConnector too.
class PartObject final : public IConnector, public IPart {
public:
    // The index is not checked here. Each method that needs the part's data goes through part,
    // which tests the index against the topology as it is at that moment.
    PartObject(std::u16string id, int index) : id_(std::move(id)), index_(index) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        Part p;
        const bool known = part(&p);
        // IUnknown is answered with the IPart base every time, so a caller comparing IUnknown
        // pointers sees one identity. This branch works even when the endpoint is gone, while
        // IConnector needs a part that is found and marked as a connector.
        if (iid == IID_IUnknown || iid == IID_IPart) return hand(static_cast<IPart*>(this), out);
        if (iid == IID_IConnector && known && p.connector) return hand(static_cast<IConnector*>(this), out);
        return E_NOINTERFACE;
    }
    // This override serves both base interfaces, so references taken through IPart and through
    // IConnector share one count.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IConnector
    HRESULT GetType(ConnectorType* type) override {
        if (!type) return E_POINTER;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *type = static_cast<ConnectorType>(p.connectorType);
        return S_OK;
    }
    HRESULT GetDataFlow(DataFlow* flow) override {
        if (!flow) return E_POINTER;
        if (HRESULT hr = failed("GetDataFlow", id_)) return hr;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *flow = static_cast<DataFlow>(p.dataFlow);
        return S_OK;
    }
    HRESULT ConnectTo(IConnector*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    // connectedTo holds the index of another part, or a negative number when there is none. Index
    // 0 is a real part and counts as connected.
    HRESULT IsConnected(BOOL* connected) override {
        if (!connected) return E_POINTER;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *connected = p.connectedTo >= 0;
        return S_OK;
    }
    // The other side is looked up on the same endpoint, so the new object shares this id and
    // differs only in its index. The caller receives its first reference.
    HRESULT GetConnectedTo(IConnector** to) override {
        if (!to) return E_POINTER;
        *to = nullptr;
        if (HRESULT hr = failed("GetConnectedTo", id_)) return hr;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (p.connectedTo < 0) return E_NOTFOUND;
        *to = new PartObject(id_, p.connectedTo);
        return S_OK;
    }
    HRESULT GetConnectorIdConnectedTo(LPWSTR*) override { return E_NOTIMPL; }
    // Answers with the part's own endpoint, since connections here stay inside one endpoint's
    // topology. It does not consult the hub.
    HRESULT GetDeviceIdConnectedTo(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = copyText(id_);
        return S_OK;
    }

    // IPart
    HRESULT GetName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = failed("GetName", id_)) return hr;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *name = copyText(p.name);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    // The local id is the index in the topology, the same number that Topology::GetPartById takes.
    // It is answered without a lookup.
    HRESULT GetLocalId(UINT* id) override {
        if (!id) return E_POINTER;
        *id = static_cast<UINT>(index_);
        return S_OK;
    }
    // Joins the endpoint id and the index with a slash: part 3 of "pulse:sink:abc" becomes
    // "pulse:sink:abc/3". The digits are plain ASCII, so widening them one by one is enough.
    HRESULT GetGlobalId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        const std::string number = std::to_string(index_);
        *id = copyText(id_ + u"/" + std::u16string(number.begin(), number.end()));
        return S_OK;
    }
    HRESULT GetPartType(PartType* type) override {
        if (!type) return E_POINTER;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *type = p.connector ? Connector : Subunit;
        return S_OK;
    }
    HRESULT GetSubType(GUID* subType) override {
        if (!subType) return E_POINTER;
        *subType = GUID_NULL;
        return S_OK;
    }
    // The one control interface that can be counted is IAudioVolumeLevel, which Activate hands out
    // under the same hasLevel condition.
    HRESULT GetControlInterfaceCount(UINT* count) override {
        if (!count) return E_POINTER;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *count = p.hasLevel ? 1 : 0;
        return S_OK;
    }
    HRESULT GetControlInterface(UINT, IUnknown**) override { return E_NOTIMPL; }
    HRESULT EnumPartsIncoming(IPartsList** parts) override;
    HRESULT EnumPartsOutgoing(IPartsList** parts) override;
    HRESULT GetTopologyObject(IDeviceTopology**) override { return E_NOTIMPL; }
    HRESULT Activate(DWORD, REFIID iid, void** object) override;
    HRESULT RegisterControlChangeCallback(REFIID, IUnknown*) override { return E_NOTIMPL; }
    HRESULT UnregisterControlChangeCallback(IUnknown*) override { return E_NOTIMPL; }

private:
    // Private, so the object can only be destroyed through Release and cannot live on the stack.
    ~PartObject() override = default;
    // Copies the part out of a fresh lookup, so the result stays usable if the catalogue changes
    // afterwards. It returns false when the endpoint is gone or its topology has no such index,
    // and most callers turn that into AUDCLNT_E_DEVICE_INVALIDATED.
    bool part(Part* out) {
        Endpoint e;
        if (!hub()->find(id_, &e) || index_ < 0 || index_ >= static_cast<int>(e.topology.size())) return false;
        *out = e.topology[static_cast<size_t>(index_)];
        return true;
    }
    const std::u16string id_;
    const int index_;
    std::atomic<ULONG> refs_{1};
};

// Holds the part indices as they were when the enumeration ran. The count therefore stays fixed,
// while the data of each part is read anew through the PartObject that GetPart creates.
class PartsList final : public ComObject<PartsList, IPartsList, IID_IPartsList> {
public:
    PartsList(std::u16string id, std::vector<int> parts) : id_(std::move(id)), parts_(std::move(parts)) {}
    HRESULT GetCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<UINT>(parts_.size());
        return S_OK;
    }
    HRESULT GetPart(UINT index, IPart** part) override {
        if (!part) return E_POINTER;
        *part = nullptr;
        // The hub is asked before the index is tested, so its answer wins over E_INVALIDARG.
        if (HRESULT hr = failed("GetPart", id_)) return hr;
        if (index >= parts_.size()) return E_INVALIDARG;
        *part = new PartObject(id_, parts_[index]);
        return S_OK;
    }

private:
    const std::u16string id_;
    const std::vector<int> parts_;
};

// Works in decibels on one part's own levels, apart from the endpoint's master volume. The number
// of channels is the length of levelDb. The event context passed to the setters is ignored.
class VolumeLevel final : public ComObject<VolumeLevel, IAudioVolumeLevel, IID_IAudioVolumeLevel> {
public:
    VolumeLevel(std::u16string id, int index) : id_(std::move(id)), index_(index) {}
    HRESULT GetChannelCount(UINT* channels) override {
        if (!channels) return E_POINTER;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *channels = static_cast<UINT>(p.levelDb.size());
        return S_OK;
    }
    HRESULT GetLevelRange(UINT channel, float* minDb, float* maxDb, float* step) override {
        if (!minDb || !maxDb || !step) return E_POINTER;
        if (HRESULT hr = failed("GetLevelRange", id_)) return hr;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (channel >= p.levelDb.size()) return E_INVALIDARG;
        *minDb = p.minDb;
        *maxDb = p.maxDb;
        *step = p.stepDb;
        return S_OK;
    }
    HRESULT GetLevel(UINT channel, float* levelDb) override {
        if (!levelDb) return E_POINTER;
        if (HRESULT hr = failed("GetLevel", id_)) return hr;
        Part p;
        if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (channel >= p.levelDb.size()) return E_INVALIDARG;
        *levelDb = p.levelDb[channel];
        return S_OK;
    }
    // Leaves the range check of the channel and the level to the hub, unlike GetLevel, which tests
    // the channel itself.
    HRESULT SetLevel(UINT channel, float levelDb, LPCGUID) override {
        return hub()->setPartLevel(id_, index_, static_cast<int>(channel), levelDb);
    }
    // Makes a single hub call with -1 where SetLevel passes a channel number, instead of looping
    // over the channels.
    HRESULT SetLevelUniform(float levelDb, LPCGUID) override {
        if (HRESULT hr = failed("SetLevelUniform", id_)) return hr;
        return hub()->setPartLevel(id_, index_, -1, levelDb);
    }
    // Sets the channels one after another and stops at the first failure, so if channel 2 fails, 0
    // and 1 keep their new levels. The array must hold at least as many entries as channels says.
    HRESULT SetLevelAllChannels(float* levels, ULONG channels, LPCGUID) override {
        if (!levels) return E_POINTER;
        for (ULONG c = 0; c < channels; ++c)
            if (HRESULT hr = hub()->setPartLevel(id_, index_, static_cast<int>(c), levels[c]); FAILED(hr)) return hr;
        return S_OK;
    }

private:
    // Stricter than the function of the same name in PartObject: a part that no longer has a level
    // also counts as gone. A negative index needs no test, because Activate creates this object
    // only after PartObject::part has accepted the index.
    bool part(Part* out) {
        Endpoint e;
        if (!hub()->find(id_, &e) || index_ >= static_cast<int>(e.topology.size())) return false;
        *out = e.topology[static_cast<size_t>(index_)];
        return out->hasLevel;
    }
    const std::u16string id_;
    const int index_;
};

HRESULT PartObject::EnumPartsOutgoing(IPartsList** parts) {
    if (!parts) return E_POINTER;
    *parts = nullptr;
    if (HRESULT hr = failed("EnumPartsOutgoing", id_)) return hr;
    Part p;
    if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
    // A part with nothing after it gives E_NOTFOUND and a null list, not an empty list, so a
    // caller walking the topology can take that as the end of the path.
    if (p.outgoing.empty()) return E_NOTFOUND;
    *parts = new PartsList(id_, p.outgoing);
    return S_OK;
}

// The topology stores only outgoing links, so the incoming ones are found by scanning all parts
// for links that lead here. If part 0 leads to 1 and part 1 to 2, then asking part 1 gives the
// list with 0.
HRESULT PartObject::EnumPartsIncoming(IPartsList** parts) {
    if (!parts) return E_POINTER;
    *parts = nullptr;
    Endpoint e;
    if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
    std::vector<int> incoming;
    for (size_t i = 0; i < e.topology.size(); ++i)
        for (int o : e.topology[i].outgoing)
            if (o == index_) incoming.push_back(static_cast<int>(i));
    if (incoming.empty()) return E_NOTFOUND;
    *parts = new PartsList(id_, incoming);
    return S_OK;
}

HRESULT PartObject::Activate(DWORD, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An interface other than the volume level is refused before the hub is asked, so its check
    // only sees requests that could succeed.
    if (iid != IID_IAudioVolumeLevel) return E_NOINTERFACE;
    if (HRESULT hr = failed("Activate.IAudioVolumeLevel", id_)) return hr;
    Part p;
    if (!part(&p)) return AUDCLNT_E_DEVICE_INVALIDATED;
    // Tested after the lookup, which keeps a vanished device apart from a part that is present but
    // has no level.
    if (!p.hasLevel) return E_NOINTERFACE;
    *object = static_cast<IAudioVolumeLevel*>(new VolumeLevel(id_, index_));
    return S_OK;
}

// The entry point for walking an endpoint's parts: a caller takes connector 0, follows its
// connection and enumerates from there, or goes straight to a part by its number.
class Topology final : public ComObject<Topology, IDeviceTopology, IID_IDeviceTopology> {
public:
    explicit Topology(std::u16string id) : id_(std::move(id)) {}
    // The endpoint's own topology has one connector, part 0.
    HRESULT GetConnectorCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetConnector(UINT index, IConnector** connector) override {
        if (!connector) return E_POINTER;
        *connector = nullptr;
        if (HRESULT hr = failed("GetConnector", id_)) return hr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        // An endpoint with an empty topology refuses even index 0, although GetConnectorCount
        // reports one connector without looking.
        if (index != 0 || e.topology.empty()) return E_INVALIDARG;
        *connector = new PartObject(id_, 0);
        return S_OK;
    }
    // Reports no subunits at this level. Parts that are subunits are still reached through
    // GetPartById or by enumerating from a connector.
    HRESULT GetSubunitCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetSubunit(UINT, IUnknown**) override { return E_INVALIDARG; }
    HRESULT GetPartById(UINT id, IPart** part) override {
        if (!part) return E_POINTER;
        *part = nullptr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The id is unsigned, so this one comparison covers the whole range and the cast that
        // follows stays inside the topology. With three parts, 2 is accepted and 3 is not found.
        if (id >= e.topology.size()) return E_NOTFOUND;
        *part = new PartObject(id_, static_cast<int>(id));
        return S_OK;
    }
    HRESULT GetDeviceId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = copyText(id_);
        return S_OK;
    }
    HRESULT GetSignalPath(IPart*, IPart*, BOOL, IPartsList**) override { return E_NOTIMPL; }

private:
    const std::u16string id_;
};

// A store with a single property, the friendly name. GetCount and GetAt answer without the hub,
// and GetValue reads the current name at each call, so a renamed device shows its new name.
class PropertyStore final : public ComObject<PropertyStore, IPropertyStore, IID_IPropertyStore> {
public:
    explicit PropertyStore(std::u16string id) : id_(std::move(id)) {}
    HRESULT GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        *key = PKEY_Device_FriendlyName;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        // Emptied before anything can fail, so the caller may pass the value to PropVariantClear
        // after every outcome.
        PropVariantInit(value);
        if (HRESULT hr = failed("GetValue", id_)) return hr;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (key == PKEY_Device_FriendlyName) {
            // The type is set only after the copy has succeeded, so a failed allocation leaves an
            // empty variant. A key other than the friendly name is no error: it returns S_OK with
            // the variant still empty.
            value->pwszVal = copyText(e.name);
            if (!value->pwszVal) return E_OUTOFMEMORY;
            value->vt = VT_LPWSTR;
        }
        return S_OK;
    }
    HRESULT SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return E_NOTIMPL; }
    HRESULT Commit() override { return E_NOTIMPL; }

private:
    const std::u16string id_;
};

// The process's session, as the session manager of a render endpoint hands it out.
class SessionControl final : public ComObject<SessionControl, IAudioSessionControl, IID_IAudioSessionControl> {
public:
    // The session is reported as active at all times, without asking the hub.
    HRESULT GetState(AudioSessionState* state) override {
        if (!state) return E_POINTER;
        *state = AudioSessionStateActive;
        return S_OK;
    }
    // The name is empty, but it is still an allocated string that the caller must free.
    // GetIconPath shares this method and the same rule.
    HRESULT GetDisplayName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = copyText(std::u16string());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT GetIconPath(LPWSTR* path) override { return GetDisplayName(path); }
    HRESULT SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT GetGroupingParam(GUID* grouping) override {
        if (!grouping) return E_POINTER;
        *grouping = GUID_NULL;
        return S_OK;
    }
    HRESULT SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
    // The session belongs to the process and not to one device, so the check gets an empty id and
    // the hub keeps the listener without an endpoint.
    HRESULT RegisterAudioSessionNotification(IAudioSessionEvents* events) override {
        if (!events) return E_POINTER;
        if (HRESULT hr = failed("RegisterAudioSessionNotification", std::u16string())) return hr;
        return hub()->registerSessionEvents(events);
    }
    HRESULT UnregisterAudioSessionNotification(IAudioSessionEvents* events) override {
        if (!events) return E_POINTER;
        // Goes straight to the hub without the check that registering makes.
        return hub()->unregisterSessionEvents(events);
    }
};

// Has no state of its own. Level and mute are kept by the hub for the whole process, so a change
// made through one of these objects shows in all others. They are separate from the endpoint's
// volume in EndpointVolume.
class SimpleVolume final : public ComObject<SimpleVolume, ISimpleAudioVolume, IID_ISimpleAudioVolume> {
public:
    HRESULT SetMasterVolume(float level, LPCGUID context) override {
        if (HRESULT hr = failed("SetMasterVolume", std::u16string())) return hr;
        return hub()->setSessionVolume(level, context);
    }
    HRESULT GetMasterVolume(float* level) override {
        if (!level) return E_POINTER;
        // Only the level is wanted here, so the place for the mute flag is passed as null; GetMute
        // does the opposite.
        hub()->sessionState(level, nullptr);
        return S_OK;
    }
    HRESULT SetMute(BOOL mute, LPCGUID context) override {
        // The check gets the name SetSessionMute so that it can be told apart from the SetMute of
        // an endpoint.
        if (HRESULT hr = failed("SetSessionMute", std::u16string())) return hr;
        return hub()->setSessionMute(mute != 0, context);
    }
    HRESULT GetMute(BOOL* mute) override {
        if (!mute) return E_POINTER;
        bool m = false;
        hub()->sessionState(nullptr, &m);
        *mute = m ? 1 : 0;
        return S_OK;
    }
};

// Ignores the session id and flags it is given, as there is one session. Each call creates a new
// object with its first reference going to the caller, and all of them work on the same hub state.
class SessionManager final : public ComObject<SessionManager, IAudioSessionManager, IID_IAudioSessionManager> {
public:
    HRESULT GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl** control) override {
        if (!control) return E_POINTER;
        *control = nullptr;
        if (HRESULT hr = failed("GetAudioSessionControl", std::u16string())) return hr;
        *control = new SessionControl();
        return S_OK;
    }
    HRESULT GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume** volume) override {
        if (!volume) return E_POINTER;
        *volume = nullptr;
        if (HRESULT hr = failed("GetSimpleAudioVolume", std::u16string())) return hr;
        *volume = new SimpleVolume();
        return S_OK;
    }
};

// Only SetDefaultEndpoint does anything here; the format, period, sharing, property and visibility
// calls answer E_NOTIMPL and leave their outputs untouched.
class PolicyConfig final : public ComObject<PolicyConfig, IPolicyConfigVista, IID_IPolicyConfigVista> {
public:
    HRESULT GetMixFormat(LPCWSTR, WAVEFORMATEX**) override { return E_NOTIMPL; }
    HRESULT GetDeviceFormat(LPCWSTR, BOOL, WAVEFORMATEX**) override { return E_NOTIMPL; }
    HRESULT SetDeviceFormat(LPCWSTR, WAVEFORMATEX*, WAVEFORMATEX*) override { return E_NOTIMPL; }
    HRESULT GetProcessingPeriod(LPCWSTR, BOOL, int64_t*, int64_t*) override { return E_NOTIMPL; }
    HRESULT SetProcessingPeriod(LPCWSTR, int64_t*) override { return E_NOTIMPL; }
    HRESULT GetShareMode(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT SetShareMode(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT GetPropertyValue(LPCWSTR, const PROPERTYKEY&, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT SetPropertyValue(LPCWSTR, const PROPERTYKEY&, PROPVARIANT*) override { return E_NOTIMPL; }
    // Passes the role on unchecked and uses the hub call that takes no direction, whereas
    // PolicyConfigClient tests the role and looks up the direction itself.
    HRESULT SetDefaultEndpoint(LPCWSTR id, ERole role) override {
        if (!id) return E_POINTER;
        const std::u16string text(id);
        if (HRESULT hr = failed("SetDefaultEndpoint", text)) return hr;
        return hub()->setDefaultEndpoint(text, role);
    }
    HRESULT SetEndpointVisibility(LPCWSTR, BOOL) override { return E_NOTIMPL; }
};

// Has two interfaces and so cannot use ComObject, which serves one. It counts its own references,
// and its methods look the endpoint up by id when they need its data.
class Device final : public IMMDevice, public IMMEndpoint {
public:
    explicit Device(std::u16string id) : id_(std::move(id)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is always given through the IMMDevice base, so the identity pointer stays the
        // same whichever interface the question came through.
        if (iid == IID_IUnknown || iid == IID_IMMDevice) return hand(static_cast<IMMDevice*>(this), out);
        if (iid == IID_IMMEndpoint) return hand(static_cast<IMMEndpoint*>(this), out);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Creates the object behind the requested interface. The hub's check gets a name that includes
    // the interface, so each kind of activation can be answered separately. Interfaces not offered
    // are refused before the hub is asked.
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IAudioSessionManager) {
            if (HRESULT hr = failed("Activate.IAudioSessionManager", id_)) return hr;
            Endpoint e;
            if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
            if (e.flow != Flow::kRender) return E_NOINTERFACE;  // sessions play
            *object = static_cast<IAudioSessionManager*>(new SessionManager());
            return S_OK;
        }
        const bool volume = iid == IID_IAudioEndpointVolume;
        const bool topology = iid == IID_IDeviceTopology;
        if (!volume && !topology) return E_NOINTERFACE;
        if (HRESULT hr = failed(volume ? "Activate.IAudioEndpointVolume" : "Activate.IDeviceTopology", id_))
            return hr;
        Endpoint e;
        // The lookup only proves that the endpoint still exists. The new object gets the id and
        // not this copy, and will look it up again for itself.
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (volume)
            *object = static_cast<IAudioEndpointVolume*>(new EndpointVolume(id_));
        else
            *object = static_cast<IDeviceTopology*>(new Topology(id_));
        return S_OK;
    }
    HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
        if (!store) return E_POINTER;
        *store = nullptr;
        if (HRESULT hr = failed("OpenPropertyStore", id_)) return hr;
        // Null in place of an endpoint asks only whether the id is known.
        if (!hub()->find(id_, nullptr)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *store = new PropertyStore(id_);
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = nullptr;
        if (HRESULT hr = failed("GetId", id_)) return hr;
        *id = copyText(id_);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    // A missing device is a valid answer here and not an error: the call returns S_OK with
    // DEVICE_STATE_NOTPRESENT, where the other lookups return AUDCLNT_E_DEVICE_INVALIDATED.
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        if (HRESULT hr = failed("GetState", id_)) return hr;
        Endpoint e;
        *state = hub()->find(id_, &e) ? e.state : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }
    // The cast relies on Flow and EDataFlow numbering their directions alike, as does the opposite
    // cast in GetDefaultAudioEndpoint.
    HRESULT GetDataFlow(EDataFlow* flow) override {
        if (!flow) return E_POINTER;
        Endpoint e;
        if (!hub()->find(id_, &e)) return AUDCLNT_E_DEVICE_INVALIDATED;
        *flow = static_cast<EDataFlow>(e.flow);
        return S_OK;
    }

private:
    ~Device() override = default;
    const std::u16string id_;
    std::atomic<ULONG> refs_{1};
};

// A list of ids frozen when the enumeration ran, so count and order do not shift while a caller
// walks through it, even if devices come and go.
class Collection final : public ComObject<Collection, IMMDeviceCollection, IID_IMMDeviceCollection> {
public:
    explicit Collection(std::vector<std::u16string> ids) : ids_(std::move(ids)) {}
    HRESULT GetCount(UINT* count) override {
        if (!count) return E_POINTER;
        if (HRESULT hr = failed("GetCount", std::u16string())) return hr;
        *count = static_cast<UINT>(ids_.size());
        return S_OK;
    }
    HRESULT Item(UINT index, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        // The index must be tested before the hub's check, because that check is given the id at
        // this index. Whether the device still exists is not tested; the Device returned finds
        // that out on use.
        if (index >= ids_.size()) return E_INVALIDARG;
        if (HRESULT hr = failed("Item", ids_[index])) return hr;
        *device = new Device(ids_[index]);
        return S_OK;
    }

private:
    const std::vector<std::u16string> ids_;
};

// The starting point for clients: it lists endpoints, finds the default or a named one, and
// registers listeners. Devices are returned as objects that carry only an id.
class Enumerator final : public ComObject<Enumerator, IMMDeviceEnumerator, IID_IMMDeviceEnumerator> {
public:
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        // The mask must select at least one state and contain no unknown bits. All directions
        // together are allowed here, unlike in GetDefaultAudioEndpoint.
        if (flow < eRender || flow > eAll || stateMask == 0 || (stateMask & ~DEVICE_STATEMASK_ALL))
            return E_INVALIDARG;
        if (HRESULT hr = failed("EnumAudioEndpoints", std::u16string())) return hr;
        std::vector<std::u16string> ids;
        for (const auto& e : hub()->list(flow, stateMask)) ids.push_back(e.id);
        *devices = new Collection(std::move(ids));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        // A default belongs to one direction and one role, so eAll is refused. The range tests
        // also keep numbers outside the enums from reaching the hub through the casts.
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        if (HRESULT hr = failed("GetDefaultAudioEndpoint", std::u16string())) return hr;
        std::u16string id;
        if (!hub()->defaultId(static_cast<Flow>(flow), role, &id)) return E_NOTFOUND;
        *endpoint = new Device(id);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        const std::u16string text(id);
        if (HRESULT hr = failed("GetDevice", text)) return hr;
        // An unknown id gives E_NOTFOUND, as the caller never had the device.
        // AUDCLNT_E_DEVICE_INVALIDATED is kept for objects whose device has gone away.
        if (!hub()->find(text, nullptr)) return E_NOTFOUND;
        *device = new Device(text);
        return S_OK;
    }
    // The client pointer is handed to the hub without a null test here, so the hub's result is
    // what the caller sees for it.
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (HRESULT hr = failed("RegisterEndpointNotificationCallback", std::u16string())) return hr;
        return hub()->registerClient(client);
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (HRESULT hr = failed("UnregisterEndpointNotificationCallback", std::u16string())) return hr;
        return hub()->unregisterClient(client);
    }
};

// The counterpart of PolicyConfig for the other policy interface. Here too only the default
// endpoint can be changed.
class PolicyConfigClient final : public ComObject<PolicyConfigClient, IPolicyConfig, IID_IPolicyConfig> {
public:
    HRESULT GetMixFormat(LPCWSTR, void**) override { return E_NOTIMPL; }
    HRESULT GetDeviceFormat(LPCWSTR, BOOL, void**) override { return E_NOTIMPL; }
    HRESULT ResetDeviceFormat(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT SetDeviceFormat(LPCWSTR, void*, void*) override { return E_NOTIMPL; }
    HRESULT GetProcessingPeriod(LPCWSTR, BOOL, int64_t*, int64_t*) override { return E_NOTIMPL; }
    HRESULT SetProcessingPeriod(LPCWSTR, int64_t*) override { return E_NOTIMPL; }
    HRESULT GetShareMode(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT SetShareMode(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT GetPropertyValue(LPCWSTR, REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT SetDefaultEndpoint(LPCWSTR deviceId, ERole role) override {
        if (!deviceId) return E_POINTER;
        if (role < eConsole || role > eCommunications) return E_INVALIDARG;
        const std::u16string id(deviceId);
        if (HRESULT hr = failed("SetDefaultEndpoint", id)) return hr;
        // The lookup supplies the direction, which the interface does not pass but this form of
        // the hub call needs. It also turns an unknown id into E_NOTFOUND before anything is
        // changed.
        Endpoint e;
        if (!hub()->find(id, &e)) return E_NOTFOUND;
        return hub()->setDefaultEndpoint(e.flow, id, role);
    }
    HRESULT SetEndpointVisibility(LPCWSTR, BOOL) override { return E_NOTIMPL; }
};

}  // namespace

// Makes one of three objects by class id. Argument and class errors are settled before the hub's
// check, so that check only sees requests for known classes.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return E_INVALIDARG;  // no aggregation
    const bool vista = clsid == CLSID_PolicyConfigVistaClient;
    const bool policy = clsid == CLSID_PolicyConfig;
    if ((clsid != CLSID_MMDeviceEnumerator && !vista && !policy) || !(clsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (HRESULT hr = failed("CoCreateInstance", std::u16string())) return hr;
    if (vista) {
        auto* config = new PolicyConfig();
        // The new object starts with one reference, and a successful query adds the caller's. The
        // release that follows leaves the caller with the only one; if the interface was refused,
        // it drops the count to zero and the object frees itself. The two paths below work the
        // same way.
        const HRESULT hr = config->QueryInterface(iid, object);
        config->Release();
        return hr;
    }
    if (policy) {
        auto* config = new PolicyConfigClient();
        const HRESULT hr = config->QueryInterface(iid, object);
        config->Release();
        return hr;
    }
    auto* enumerator = new Enumerator();
    const HRESULT hr = enumerator->QueryInterface(iid, object);
    enumerator->Release();
    return hr;
}

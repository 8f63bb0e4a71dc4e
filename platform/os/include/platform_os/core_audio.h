#pragma once

// The audio-endpoint surface in the shape of the Windows MMDevice and endpoint
// volume interfaces (device enumerator, collections, devices, property store,
// endpoint volume with change notifications, device topology, endpoint
// notification clients, per-thread COM initialisation), served by the one
// endpoint catalogue of the process (platform_os/audio_endpoints.h). The
// names are the Windows names, in the global namespace as there. Text is
// UTF-16 in char16_t. The virtual operations keep the Windows slot order.
//
// Every object is reference counted: an operation that hands out an object
// adds a reference the caller releases; texts handed out (GetId, GetName,
// PROPVARIANT strings) are freed with CoTaskMemFree or PropVariantClear.

#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using VARTYPE = uint16_t;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using LPCGUID = const GUID*;
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD STGM_READ = 0x0;

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum DataFlow { In = 0, Out = 1 };
enum PartType { Connector = 0, Subunit = 1 };
enum ConnectorType {
    Unknown_Connector = 0,
    Physical_Internal = 1,
    Physical_External = 2,
    Software_IO = 3,
    Software_Fixed = 4,
    Network = 5
};

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_LPWSTR = 31;
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1, wReserved2, wReserved3;
    union {
        LPWSTR pwszVal;
        uint64_t uhVal;
    };
};

struct AUDIO_VOLUME_NOTIFICATION_DATA {
    GUID guidEventContext;
    BOOL bMuted;
    float fMasterVolume;
    UINT nChannels;
    float afChannelVolumes[1];  // nChannels values
};
using PAUDIO_VOLUME_NOTIFICATION_DATA = AUDIO_VOLUME_NOTIFICATION_DATA*;

extern const GUID GUID_NULL;
extern const IID IID_IUnknown;
extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IMMDeviceCollection;
extern const IID IID_IMMDevice;
extern const IID IID_IMMEndpoint;
extern const IID IID_IMMNotificationClient;
extern const IID IID_IPropertyStore;
extern const IID IID_IAudioEndpointVolume;
extern const IID IID_IAudioEndpointVolumeCallback;
extern const IID IID_IDeviceTopology;
extern const IID IID_IConnector;
extern const IID IID_IPart;
extern const IID IID_IPartsList;
extern const IID IID_IAudioVolumeLevel;
extern const IID IID_IAudioSessionManager;
extern const IID IID_IAudioSessionControl;
extern const IID IID_ISimpleAudioVolume;
extern const IID IID_IAudioSessionEvents;
extern const CLSID CLSID_PolicyConfigVistaClient;
extern const IID IID_IPolicyConfigVista;
// The policy-configuration objects that make an endpoint the default of its
// flow for one role, in their Vista form (above) and their later form
// (Windows leaves both undocumented; their ids and the place of
// SetDefaultEndpoint, the tenth operation after IUnknown's, are fixed).
extern const CLSID CLSID_PolicyConfig;
extern const IID IID_IPolicyConfig;
extern const PROPERTYKEY PKEY_Device_FriendlyName;

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IPropertyStore : public IUnknown {
public:
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT SetValue(REFPROPERTYKEY key, const PROPVARIANT& value) = 0;
    virtual HRESULT Commit() = 0;
};

class IMMDevice : public IUnknown {
public:
    virtual HRESULT Activate(REFIID iid, DWORD clsCtx, PROPVARIANT* activationParams, void** object) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
    virtual HRESULT GetId(LPWSTR* id) = 0;
    virtual HRESULT GetState(DWORD* state) = 0;
};

class IMMEndpoint : public IUnknown {
public:
    virtual HRESULT GetDataFlow(EDataFlow* flow) = 0;
};

class IMMDeviceCollection : public IUnknown {
public:
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT Item(UINT index, IMMDevice** device) = 0;
};

class IMMNotificationClient : public IUnknown {
public:
    virtual HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) = 0;
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) = 0;
    virtual HRESULT GetDevice(LPCWSTR id, IMMDevice** device) = 0;
    // Registrations are process-wide: a client registered through one
    // enumerator is unregistered through any other, and stays registered
    // when the enumerator is released.
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

class IAudioEndpointVolumeCallback : public IUnknown {
public:
    virtual HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA notify) = 0;
};

class IAudioEndpointVolume : public IUnknown {
public:
    virtual HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
    virtual HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
    virtual HRESULT GetChannelCount(UINT* count) = 0;
    virtual HRESULT SetMasterVolumeLevel(float levelDB, LPCGUID eventContext) = 0;
    virtual HRESULT SetMasterVolumeLevelScalar(float level, LPCGUID eventContext) = 0;
    virtual HRESULT GetMasterVolumeLevel(float* levelDB) = 0;
    virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
    virtual HRESULT SetChannelVolumeLevel(UINT channel, float levelDB, LPCGUID eventContext) = 0;
    virtual HRESULT SetChannelVolumeLevelScalar(UINT channel, float level, LPCGUID eventContext) = 0;
    virtual HRESULT GetChannelVolumeLevel(UINT channel, float* levelDB) = 0;
    virtual HRESULT GetChannelVolumeLevelScalar(UINT channel, float* level) = 0;
    virtual HRESULT SetMute(BOOL mute, LPCGUID eventContext) = 0;
    virtual HRESULT GetMute(BOOL* mute) = 0;
    virtual HRESULT GetVolumeStepInfo(UINT* step, UINT* stepCount) = 0;
    virtual HRESULT VolumeStepUp(LPCGUID eventContext) = 0;
    virtual HRESULT VolumeStepDown(LPCGUID eventContext) = 0;
    virtual HRESULT QueryHardwareSupport(DWORD* hardwareSupportMask) = 0;
    virtual HRESULT GetVolumeRange(float* minDB, float* maxDB, float* incrementDB) = 0;
};

class IPart;
class IDeviceTopology;

class IConnector : public IUnknown {
public:
    virtual HRESULT GetType(ConnectorType* type) = 0;
    virtual HRESULT GetDataFlow(DataFlow* flow) = 0;
    virtual HRESULT ConnectTo(IConnector* to) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT IsConnected(BOOL* connected) = 0;
    virtual HRESULT GetConnectedTo(IConnector** to) = 0;
    virtual HRESULT GetConnectorIdConnectedTo(LPWSTR* id) = 0;
    virtual HRESULT GetDeviceIdConnectedTo(LPWSTR* id) = 0;
};

class IPartsList : public IUnknown {
public:
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT GetPart(UINT index, IPart** part) = 0;
};

class IPart : public IUnknown {
public:
    virtual HRESULT GetName(LPWSTR* name) = 0;
    virtual HRESULT GetLocalId(UINT* id) = 0;
    virtual HRESULT GetGlobalId(LPWSTR* id) = 0;
    virtual HRESULT GetPartType(PartType* type) = 0;
    virtual HRESULT GetSubType(GUID* subType) = 0;
    virtual HRESULT GetControlInterfaceCount(UINT* count) = 0;
    virtual HRESULT GetControlInterface(UINT index, IUnknown** control) = 0;
    virtual HRESULT EnumPartsIncoming(IPartsList** parts) = 0;
    virtual HRESULT EnumPartsOutgoing(IPartsList** parts) = 0;
    virtual HRESULT GetTopologyObject(IDeviceTopology** topology) = 0;
    virtual HRESULT Activate(DWORD clsContext, REFIID iid, void** object) = 0;
    virtual HRESULT RegisterControlChangeCallback(REFIID iid, IUnknown* notify) = 0;
    virtual HRESULT UnregisterControlChangeCallback(IUnknown* notify) = 0;
};

class IDeviceTopology : public IUnknown {
public:
    virtual HRESULT GetConnectorCount(UINT* count) = 0;
    virtual HRESULT GetConnector(UINT index, IConnector** connector) = 0;
    virtual HRESULT GetSubunitCount(UINT* count) = 0;
    virtual HRESULT GetSubunit(UINT index, IUnknown** subunit) = 0;
    virtual HRESULT GetPartById(UINT id, IPart** part) = 0;
    virtual HRESULT GetDeviceId(LPWSTR* id) = 0;
    virtual HRESULT GetSignalPath(IPart* from, IPart* to, BOOL rejectMixedPaths, IPartsList** parts) = 0;
};

// IPerChannelDbLevel's operations; IAudioVolumeLevel adds none.
class IAudioVolumeLevel : public IUnknown {
public:
    virtual HRESULT GetChannelCount(UINT* channels) = 0;
    virtual HRESULT GetLevelRange(UINT channel, float* minLevelDB, float* maxLevelDB, float* stepping) = 0;
    virtual HRESULT GetLevel(UINT channel, float* levelDB) = 0;
    virtual HRESULT SetLevel(UINT channel, float levelDB, LPCGUID eventContext) = 0;
    virtual HRESULT SetLevelUniform(float levelDB, LPCGUID eventContext) = 0;
    virtual HRESULT SetLevelAllChannels(float* levelsDB, ULONG channels, LPCGUID eventContext) = 0;
};

// ---- the process's audio session (platform_os/audio_endpoints.h) ----
enum AudioSessionState { AudioSessionStateInactive = 0, AudioSessionStateActive = 1, AudioSessionStateExpired = 2 };
enum AudioSessionDisconnectReason {
    DisconnectReasonDeviceRemoval = 0,
    DisconnectReasonServerShutdown = 1,
    DisconnectReasonFormatChanged = 2,
    DisconnectReasonSessionLogoff = 3,
    DisconnectReasonSessionDisconnected = 4,
    DisconnectReasonExclusiveModeOverride = 5
};

// Notifications of the session, delivered on the catalogue's thread.
class IAudioSessionEvents : public IUnknown {
public:
    virtual HRESULT OnDisplayNameChanged(LPCWSTR name, LPCGUID eventContext) = 0;
    virtual HRESULT OnIconPathChanged(LPCWSTR path, LPCGUID eventContext) = 0;
    virtual HRESULT OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID eventContext) = 0;
    virtual HRESULT OnChannelVolumeChanged(DWORD channels, float* volumes, DWORD changedChannel,
                                           LPCGUID eventContext) = 0;
    virtual HRESULT OnGroupingParamChanged(LPCGUID grouping, LPCGUID eventContext) = 0;
    virtual HRESULT OnStateChanged(AudioSessionState state) = 0;
    virtual HRESULT OnSessionDisconnected(AudioSessionDisconnectReason reason) = 0;
};

class IAudioSessionControl : public IUnknown {
public:
    virtual HRESULT GetState(AudioSessionState* state) = 0;
    virtual HRESULT GetDisplayName(LPWSTR* name) = 0;
    virtual HRESULT SetDisplayName(LPCWSTR name, LPCGUID eventContext) = 0;
    virtual HRESULT GetIconPath(LPWSTR* path) = 0;
    virtual HRESULT SetIconPath(LPCWSTR path, LPCGUID eventContext) = 0;
    virtual HRESULT GetGroupingParam(GUID* grouping) = 0;
    virtual HRESULT SetGroupingParam(LPCGUID grouping, LPCGUID eventContext) = 0;
    virtual HRESULT RegisterAudioSessionNotification(IAudioSessionEvents* events) = 0;
    virtual HRESULT UnregisterAudioSessionNotification(IAudioSessionEvents* events) = 0;
};

class ISimpleAudioVolume : public IUnknown {
public:
    virtual HRESULT SetMasterVolume(float level, LPCGUID eventContext) = 0;
    virtual HRESULT GetMasterVolume(float* level) = 0;
    virtual HRESULT SetMute(BOOL mute, LPCGUID eventContext) = 0;
    virtual HRESULT GetMute(BOOL* mute) = 0;
};

// Activated on a render endpoint. There is one session, the process's own:
// any session id (null included) and flags give it.
class IAudioSessionManager : public IUnknown {
public:
    virtual HRESULT GetAudioSessionControl(LPCGUID sessionGuid, DWORD streamFlags,
                                           IAudioSessionControl** control) = 0;
    virtual HRESULT GetSimpleAudioVolume(LPCGUID sessionGuid, DWORD streamFlags, ISimpleAudioVolume** volume) = 0;
};

// The policy-configuration object (CLSID_PolicyConfigVistaClient). Only the
// default-endpoint setter works; the other operations answer E_NOTIMPL.
struct WAVEFORMATEX;
class IPolicyConfigVista : public IUnknown {
public:
    virtual HRESULT GetMixFormat(LPCWSTR id, WAVEFORMATEX** format) = 0;
    virtual HRESULT GetDeviceFormat(LPCWSTR id, BOOL defaultFormat, WAVEFORMATEX** format) = 0;
    virtual HRESULT SetDeviceFormat(LPCWSTR id, WAVEFORMATEX* endpointFormat, WAVEFORMATEX* mixFormat) = 0;
    virtual HRESULT GetProcessingPeriod(LPCWSTR id, BOOL defaultPeriod, int64_t* defaultTime,
                                        int64_t* minimumTime) = 0;
    virtual HRESULT SetProcessingPeriod(LPCWSTR id, int64_t* period) = 0;
    virtual HRESULT GetShareMode(LPCWSTR id, void* mode) = 0;
    virtual HRESULT SetShareMode(LPCWSTR id, void* mode) = 0;
    virtual HRESULT GetPropertyValue(LPCWSTR id, const PROPERTYKEY& key, PROPVARIANT* value) = 0;
    virtual HRESULT SetPropertyValue(LPCWSTR id, const PROPERTYKEY& key, PROPVARIANT* value) = 0;
    // Makes the active endpoint `id` the default of its flow for the role.
    virtual HRESULT SetDefaultEndpoint(LPCWSTR id, ERole role) = 0;
    virtual HRESULT SetEndpointVisibility(LPCWSTR id, BOOL visible) = 0;
};

// The later policy-configuration object (CLSID_PolicyConfig), with its own
// operation list: again only the default-endpoint setter works.
class IPolicyConfig : public IUnknown {
public:
    // Operations 1 to 9 are not served here: they answer E_NOTIMPL.
    virtual HRESULT GetMixFormat(LPCWSTR deviceId, void** format) = 0;
    virtual HRESULT GetDeviceFormat(LPCWSTR deviceId, BOOL defaultFormat, void** format) = 0;
    virtual HRESULT ResetDeviceFormat(LPCWSTR deviceId) = 0;
    virtual HRESULT SetDeviceFormat(LPCWSTR deviceId, void* endpointFormat, void* mixFormat) = 0;
    virtual HRESULT GetProcessingPeriod(LPCWSTR deviceId, BOOL defaultPeriod, int64_t* defaultTime, int64_t* minTime) = 0;
    virtual HRESULT SetProcessingPeriod(LPCWSTR deviceId, int64_t* period) = 0;
    virtual HRESULT GetShareMode(LPCWSTR deviceId, void* mode) = 0;
    virtual HRESULT SetShareMode(LPCWSTR deviceId, void* mode) = 0;
    virtual HRESULT GetPropertyValue(LPCWSTR deviceId, REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    // Makes the endpoint the default of its flow for the role (the catalogue's
    // setDefault; on the PulseAudio backend the server's default sink or
    // source, which serves every role). E_NOTFOUND for an unknown or inactive
    // endpoint; the failure injection's name is "SetDefaultEndpoint".
    virtual HRESULT SetDefaultEndpoint(LPCWSTR deviceId, ERole role) = 0;
    virtual HRESULT SetEndpointVisibility(LPCWSTR deviceId, BOOL visible) = 0;
};

// COM on the calling thread: the first initialisation answers S_OK, each
// further one S_FALSE (and must be balanced too), one in the other apartment
// model RPC_E_CHANGED_MODE. The state is kept per thread for the whole process.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// CLSID_MMDeviceEnumerator, CLSID_PolicyConfigVistaClient and
// CLSID_PolicyConfig exist, as in-process servers.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** object);
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);
void PropVariantInit(PROPVARIANT* value);
HRESULT PropVariantClear(PROPVARIANT* value);

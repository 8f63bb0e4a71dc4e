/*
 * Exercises a catalogue of audio endpoints from two sides: the COM interfaces an application uses,
 * and the ae functions that script changes and failures. A change is delivered as a notification
 * on the catalogue's own thread, where a recorder writes it down as text for comparison with the
 * exact lines expected. Since that thread runs beside the test, ae::flush() comes between a change
 * and a look at the recorded lines. The catalogue is shared by the whole process, so its state is
 * reset around tests, and recorders on a test's stack are unregistered before they go out of
 * scope.
 */
#include "platform_os/audio_endpoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_os/codepage.h"
#include "platform_os/core_audio.h"

namespace ae = platform_os::audio_endpoints;

namespace {

// A null id becomes the word "null", so a notification that there is no default device reads
// differently from one with an empty id.
std::string narrow(LPCWSTR text) {
    std::string out;
    if (text) platform_os::utf16ToUtf8(text, out);
    return text ? out : "null";
}

// Records every notification as a line, with the thread it came on.
class RecordingClient final : public IMMNotificationClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMMNotificationClient) {
            // A pointer handed out through QueryInterface carries its own reference, which the
            // receiver has to release.
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the test itself and Release never deletes, so the tests can read
    // refs to see whether the catalogue still holds the object.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return note("state " + narrow(id) + " " + std::to_string(state));
    }
    HRESULT OnDeviceAdded(LPCWSTR id) override { return note("added " + narrow(id)); }
    HRESULT OnDeviceRemoved(LPCWSTR id) override { return note("removed " + narrow(id)); }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        // Flow and role are written as their enum numbers: eCapture is 1 and eCommunications is 2,
        // so a new default for that pair reads "default 1/2 usb-mic".
        return note("default " + std::to_string(flow) + "/" + std::to_string(role) + " " + narrow(id));
    }
    HRESULT OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        return note("property " + narrow(id) + (key == PKEY_Device_FriendlyName ? " name" : " other"));
    }
    std::vector<std::string> take() {
        // The flush has to come before the lock. The delivering thread takes mu in note(), so
        // waiting for it while holding mu would block both threads.
        ae::flush();
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        // Swapping empties the record, so each call returns just the lines that came since the one
        // before.
        out.swap(lines);
        return out;
    }
    std::atomic<ULONG> refs{1};
    // Grows by one id per notification and is not emptied by take(), so it covers the client's
    // whole life.
    std::vector<std::thread::id> threads;

private:
    HRESULT note(const std::string& line) {
        std::lock_guard<std::mutex> l(mu);
        lines.push_back(line);
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

// Writes each volume change as one line with the master level, the mute flag, every channel's
// level and whether the caller passed an event context. It also tracks whether the callbacks
// arrive on the catalogue's notification thread.
class VolumeRecorder final : public IAudioEndpointVolumeCallback {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        // Refuses every interface, so a registration that succeeds with this object did not depend
        // on querying it.
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
        std::lock_guard<std::mutex> l(mu);
        // std::to_string prints a float with six decimals, which is why the expected lines say
        // 0.500000 and not 0.5.
        std::string line = "master " + std::to_string(data->fMasterVolume) + " mute " + std::to_string(data->bMuted);
        for (UINT c = 0; c < data->nChannels; ++c) line += " " + std::to_string(data->afChannelVolumes[c]);
        line += data->guidEventContext == GUID_NULL ? " ctx null" : " ctx set";
        lines.push_back(line);
        // Once false it stays false, so a single callback on another thread is still visible at
        // the end of the test.
        onStoreThread = onStoreThread && std::this_thread::get_id() == ae::notificationThreadId();
        return S_OK;
    }
    std::vector<std::string> take() {
        ae::flush();
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::atomic<ULONG> refs{1};
    bool onStoreThread = true;

private:
    std::mutex mu;
    std::vector<std::string> lines;
};

// The default state 1 is DEVICE_STATE_ACTIVE, so an endpoint made without a state can be
// enumerated as active and chosen as a default.
ae::Endpoint endpoint(const std::u16string& id, ae::Flow flow, uint32_t state = 1, int channels = 2) {
    ae::Endpoint e;
    e.id = id;
    e.name = u"Name of " + id;
    e.flow = flow;
    e.state = state;
    e.channels = channels;
    return e;
}

// Owns one COM reference and releases it at the end of the scope, also when an ASSERT leaves the
// test early. Copying it takes no new reference, so two holders of one pointer need an AddRef
// between them.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    // Gives a call the address to store its result in. A pointer already held is not released
    // first, so use it on an empty Ref.
    T** out() { return &p; }
    T* operator->() { return p; }
};

// Returns a reference the caller has to release, or null when creation failed. It uses EXPECT
// because a gtest ASSERT returns without a value and so compiles only in a void function; the
// callers check or use the pointer.
IMMDeviceEnumerator* makeEnumerator() {
    IMMDeviceEnumerator* e = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&e)),
              S_OK);
    return e;
}

// Lists the matching endpoint ids in the order the collection gives them. The tests compare whole
// vectors, so a change of order fails them as much as a missing id does.
std::vector<std::string> ids(IMMDeviceEnumerator* en, EDataFlow flow, DWORD mask) {
    Ref<IMMDeviceCollection> c;
    std::vector<std::string> out;
    // A failed call yields the single entry "failed", which cannot be confused with the empty list
    // of a mask that matches nothing.
    if (en->EnumAudioEndpoints(flow, mask, c.out()) != S_OK) return {"failed"};
    UINT n = 0;
    c->GetCount(&n);
    for (UINT i = 0; i < n; ++i) {
        Ref<IMMDevice> d;
        LPWSTR id = nullptr;
        if (c->Item(i, d.out()) == S_OK && d->GetId(&id) == S_OK) out.push_back(narrow(id));
        // The caller frees the string GetId allocates. After a failure id is still null, and
        // CoTaskMemFree does nothing with null.
        CoTaskMemFree(id);
    }
    return out;
}

class AudioEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset gives every test the built-in devices whatever ran before; the flush then lets
        // notifications still under way finish before the test registers a recorder of its own.
        ae::reset();
        ae::flush();
        en.p = makeEnumerator();
        ASSERT_TRUE(en.p);
    }
    void TearDown() override {
        ae::reset();
        ae::flush();
    }
    // Destroyed with the fixture, so it is released after TearDown has reset the catalogue.
    Ref<IMMDeviceEnumerator> en;
};

TEST_F(AudioEndpointsTest, BuiltInCatalogueHoldsTheSyntheticDevicesAsDefaults) {
    // The file microphone exists but is not active, so it is missing here and appears only under
    // the mask for all states.
    EXPECT_EQ(ids(en.p, eCapture, DEVICE_STATE_ACTIVE), std::vector<std::string>{"synthetic-mic-tone"});
    EXPECT_EQ(ids(en.p, eCapture, DEVICE_STATEMASK_ALL),
              (std::vector<std::string>{"synthetic-mic-tone", "synthetic-mic-file"}));
    EXPECT_EQ(ids(en.p, eRender, DEVICE_STATE_ACTIVE), std::vector<std::string>{"synthetic-speaker"});
    for (ERole role : {eConsole, eMultimedia, eCommunications}) {
        Ref<IMMDevice> d;
        ASSERT_EQ(en->GetDefaultAudioEndpoint(eCapture, role, d.out()), S_OK);
        LPWSTR id = nullptr;
        ASSERT_EQ(d->GetId(&id), S_OK);
        EXPECT_EQ(narrow(id), "synthetic-mic-tone");
        CoTaskMemFree(id);
    }
    // The friendly name through the property store.
    Ref<IMMDevice> d;
    ASSERT_EQ(en->GetDevice(u"synthetic-speaker", d.out()), S_OK);
    Ref<IPropertyStore> store;
    ASSERT_EQ(d->OpenPropertyStore(STGM_READ, store.out()), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &v), S_OK);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    EXPECT_EQ(narrow(v.pwszVal), "Synthetic Speaker");
    PropVariantClear(&v);
    // PropVariantClear frees the string and also resets the type, so the variant no longer refers
    // to freed memory.
    EXPECT_EQ(v.vt, VT_EMPTY);
    Ref<IMMDevice> none;
    EXPECT_EQ(en->GetDevice(u"no-such-device", none.out()), E_NOTFOUND);
    EXPECT_EQ(none.p, nullptr);
}

TEST_F(AudioEndpointsTest, EnumerationByFlowAndStateMask) {
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"mic-disabled", ae::Flow::kCapture, DEVICE_STATE_DISABLED)));
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"mic-unplugged", ae::Flow::kCapture, DEVICE_STATE_UNPLUGGED)));
    ASSERT_TRUE(ae::addEndpoint(endpoint(u"spk-2", ae::Flow::kRender)));
    EXPECT_FALSE(ae::addEndpoint(endpoint(u"spk-2", ae::Flow::kRender))) << "ids are unique";
    // Each row gives a flow, a mask of state bits and the ids expected in order. The bits combine:
    // disabled (2) and unplugged (8) make 10, which selects both of the added microphones but none
    // of the active ones.
    struct Case {
        EDataFlow flow;
        DWORD mask;
        std::vector<std::string> ids;
    } cases[] = {
        {eCapture, DEVICE_STATE_ACTIVE, {"synthetic-mic-tone"}},
        {eCapture, DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED, {"mic-disabled", "mic-unplugged"}},
        {eCapture, DEVICE_STATE_NOTPRESENT, {"synthetic-mic-file"}},
        {eRender, DEVICE_STATE_ACTIVE, {"synthetic-speaker", "spk-2"}},
        {eAll, DEVICE_STATE_ACTIVE, {"synthetic-mic-tone", "synthetic-speaker", "spk-2"}},
        {eRender, DEVICE_STATE_DISABLED, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(en.p, c.flow, c.mask), c.ids) << c.flow << "/" << c.mask;
    Ref<IMMDeviceCollection> bad;
    // The four device states occupy the bits up to 0xF, so 0x10 names no state and is rejected,
    // where a valid mask without matches gives an empty list.
    EXPECT_EQ(en->EnumAudioEndpoints(eCapture, 0x10, bad.out()), E_INVALIDARG);
    // A device knows its flow.
    Ref<IMMDevice> d;
    ASSERT_EQ(en->GetDevice(u"spk-2", d.out()), S_OK);
    Ref<IMMEndpoint> ep;
    ASSERT_EQ(d->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(ep.out())), S_OK);
    // Starts with a value the call must not return, so the check below proves that GetDataFlow
    // wrote to it.
    EDataFlow flow = eAll;
    EXPECT_EQ(ep->GetDataFlow(&flow), S_OK);
    EXPECT_EQ(flow, eRender);
}

TEST_F(AudioEndpointsTest, ScriptedChangesReachRegisteredClientsInOrderOnTheStoreThread) {
    RecordingClient client;
    ASSERT_EQ(en->RegisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(en->RegisterEndpointNotificationCallback(&client), E_INVALIDARG) << "registered once";
    // One reference is the test's own and one belongs to the first registration; the rejected
    // second one must not leave another behind.
    EXPECT_EQ(client.refs.load(), 2u) << "the catalogue holds a reference while registered";

    ASSERT_TRUE(ae::addEndpoint(endpoint(u"usb-mic", ae::Flow::kCapture)));
    // Only the communications role moves. The other two stay with the tone microphone, which is
    // why the lines below show role 2 alone.
    ASSERT_TRUE(ae::setDefault(ae::Flow::kCapture, u"usb-mic", eCommunications));
    ASSERT_TRUE(ae::setFriendlyName(u"usb-mic", u"USB Mic"));
    ASSERT_TRUE(ae::setState(u"usb-mic", DEVICE_STATE_UNPLUGGED));  // the default moves back
    ASSERT_TRUE(ae::removeEndpoint(u"usb-mic"));
    // Refused because the file microphone is not present; a refused change must not produce a line
    // in the list below either.
    EXPECT_FALSE(ae::setDefault(ae::Flow::kCapture, u"synthetic-mic-file")) << "not active";
    // The numbers after "state" are the Windows state bits: 1 active, 4 not present, 8 unplugged.
    // Removal is reported as state 4 and then "removed". No default line follows it, because
    // unplugging the device had already given the role back to the tone microphone.
    EXPECT_EQ(client.take(), (std::vector<std::string>{
                                 "added usb-mic",
                                 "state usb-mic 1",
                                 "default 1/2 usb-mic",
                                 "property usb-mic name",
                                 "state usb-mic 8",
                                 "default 1/2 synthetic-mic-tone",
                                 "state usb-mic 4",
                                 "removed usb-mic",
                             }));
    // The vector is read without the lock, after take() has flushed the deliveries that append to
    // it.
    for (const auto& t : client.threads) EXPECT_EQ(t, ae::notificationThreadId());
    EXPECT_NE(ae::notificationThreadId(), std::this_thread::get_id());

    // The last capture endpoint going away leaves no default.
    ASSERT_TRUE(ae::removeEndpoint(u"synthetic-mic-tone"));
    // This time the removed device held all three roles and no active microphone is left to take
    // over, so one null default per role follows the removal.
    EXPECT_EQ(client.take(), (std::vector<std::string>{"state synthetic-mic-tone 4", "removed synthetic-mic-tone",
                                                       "default 1/0 null", "default 1/1 null", "default 1/2 null"}));
    Ref<IMMDevice> d;
    EXPECT_EQ(en->GetDefaultAudioEndpoint(eCapture, eConsole, d.out()), E_NOTFOUND);

    // Registrations are process-wide: another enumerator unregisters.
    Ref<IMMDeviceEnumerator> other;
    other.p = makeEnumerator();
    // The client lives on this stack frame, so it has to be unregistered before the test ends, or
    // the catalogue would keep a pointer to a dead object.
    ASSERT_EQ(other->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(other->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
    ASSERT_TRUE(ae::setState(u"synthetic-speaker", DEVICE_STATE_DISABLED));
    EXPECT_TRUE(client.take().empty());
    // Back to the test's own reference, which shows that unregistering gave up the one the
    // catalogue held.
    EXPECT_EQ(client.refs.load(), 1u);
}

TEST_F(AudioEndpointsTest, VolumeAndMuteWithChangeNotifications) {
    Ref<IMMDevice> d;
    ASSERT_EQ(en->GetDevice(u"synthetic-mic-tone", d.out()), S_OK);
    Ref<IAudioEndpointVolume> vol;
    ASSERT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(vol.out())), S_OK);
    VolumeRecorder rec;
    ASSERT_EQ(vol->RegisterControlChangeNotify(&rec), S_OK);

    const GUID ctx = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(vol->SetMasterVolumeLevelScalar(0.5f, &ctx), S_OK);
    // Lowering channel 1 leaves the master at 0.5, since channel 0 is still at that level; the
    // second expected line shows it.
    EXPECT_EQ(vol->SetChannelVolumeLevelScalar(1, 0.25f, nullptr), S_OK);
    EXPECT_EQ(vol->SetMute(1, nullptr), S_OK);
    // Setting the value it already has succeeds with S_FALSE and sends nothing, so five calls
    // leave four lines.
    EXPECT_EQ(vol->SetMute(1, nullptr), S_FALSE) << "unchanged";
    // A new master level keeps the balance between channels. Going from 0.5 to 1.0 doubles both,
    // so 0.5 and 0.25 become 1.0 and 0.5. Mute stays on, and the context is null as the change did
    // not come through the interface with one.
    EXPECT_TRUE(ae::setVolume(u"synthetic-mic-tone", 1.0f));  // as a user would
    EXPECT_EQ(rec.take(), (std::vector<std::string>{
                              "master 0.500000 mute 0 0.500000 0.500000 ctx set",
                              "master 0.500000 mute 0 0.500000 0.250000 ctx null",
                              "master 0.500000 mute 1 0.500000 0.250000 ctx null",
                              "master 1.000000 mute 1 1.000000 0.500000 ctx null",
                          }));
    EXPECT_TRUE(rec.onStoreThread);

    float v = -1;
    UINT channels = 0;
    BOOL mute = 0;
    EXPECT_EQ(vol->GetMasterVolumeLevelScalar(&v), S_OK);
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_EQ(vol->GetChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(vol->GetChannelVolumeLevelScalar(1, &v), S_OK);
    EXPECT_FLOAT_EQ(v, 0.5f);
    EXPECT_EQ(vol->GetMute(&mute), S_OK);
    EXPECT_EQ(mute, 1);
    // Bad values change nothing.
    EXPECT_EQ(vol->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
    // With two channels the valid indexes are 0 and 1, so 2 is the first one outside the range.
    EXPECT_EQ(vol->SetChannelVolumeLevelScalar(2, 0.5f, nullptr), E_INVALIDARG);
    EXPECT_EQ(vol->GetChannelVolumeLevelScalar(2, &v), E_INVALIDARG);
    EXPECT_TRUE(rec.take().empty());

    ASSERT_EQ(vol->UnregisterControlChangeNotify(&rec), S_OK);
    EXPECT_EQ(vol->SetMute(0, nullptr), S_OK);
    // The unmute on the line above did change the value, so the silence comes from unregistering
    // and not from an unchanged setting.
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(rec.refs.load(), 1u);

    // A device that went away answers as invalidated.
    ASSERT_TRUE(ae::removeEndpoint(u"synthetic-mic-tone"));
    // The interface outlives its endpoint: the pointer stays valid and the calls report the loss
    // in their result.
    EXPECT_EQ(vol->GetMasterVolumeLevelScalar(&v), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST_F(AudioEndpointsTest, FailureInjectionPerCall) {
    // Two calls of GetId work, the next two fail, then it works again.
    ASSERT_TRUE(ae::injectFailure("GetId", E_OUTOFMEMORY, 2, 2));
    // An unknown call name is refused, so a misspelt name shows up here and does not silently
    // inject nothing.
    EXPECT_FALSE(ae::injectFailure("NoSuchCall", E_FAIL));
    Ref<IMMDevice> d;
    ASSERT_EQ(en->GetDevice(u"synthetic-speaker", d.out()), S_OK);
    std::vector<HRESULT> results;
    for (int i = 0; i < 5; ++i) {
        LPWSTR id = nullptr;
        results.push_back(d->GetId(&id));
        CoTaskMemFree(id);
    }
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY, S_OK}));

    // Only for one endpoint, until cleared.
    ASSERT_TRUE(ae::injectFailure("Activate.IAudioEndpointVolume", E_FAIL, -1, 0, u"synthetic-speaker"));
    Ref<IMMDevice> mic;
    ASSERT_EQ(en->GetDevice(u"synthetic-mic-tone", mic.out()), S_OK);
    for (int i = 0; i < 3; ++i) {
        Ref<IAudioEndpointVolume> v1, v2;
        EXPECT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(v1.out())),
                  E_FAIL);
        EXPECT_EQ(v1.p, nullptr);
        EXPECT_EQ(mic->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(v2.out())),
                  S_OK);
    }
    ae::clearFailures();
    Ref<IAudioEndpointVolume> v3;
    EXPECT_EQ(d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(v3.out())), S_OK);

    // Without a count the failure applies to one call: the first creation fails and leaves the
    // pointer null, the next one succeeds.
    ASSERT_TRUE(ae::injectFailure("CoCreateInstance", REGDB_E_CLASSNOTREG));
    IMMDeviceEnumerator* none = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&none)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(none, nullptr);
    Ref<IMMDeviceEnumerator> again;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(again.out())),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_LOCAL_SERVER, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&none)),
              REGDB_E_CLASSNOTREG)
        << "an in-process server only";
}

TEST_F(AudioEndpointsTest, ComInitialisationPerThread) {
    // Runs on a thread of its own because the initialisation count and the apartment model belong
    // to a thread. A fresh one starts at zero and leaves the test thread untouched.
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // S_OK and S_FALSE both count and each needs its CoUninitialize. The call refused for
        // asking for the other model does not count, so three calls make 2.
        EXPECT_EQ(ae::comInitCount(), 2);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(ae::comInitCount(), 0);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "a fresh start may choose again";
        CoUninitialize();
    }).join();
    EXPECT_EQ(ae::comInitCount(), 0) << "kept per thread";
}

// Records the session's volume notifications.
class SessionRecorder final : public IAudioSessionEvents {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        // Answers every interface id with itself and adds a reference for the receiver, unlike the
        // volume recorder above.
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) override {
        std::lock_guard<std::mutex> l(mu);
        // The level becomes a whole percentage, so 0.5 reads "50". Mute, a context and a wrong
        // thread each add a word, and a delivery on another thread thereby fails the plain
        // comparison of lines.
        lines.push_back(std::to_string(static_cast<int>(volume * 100)) + (mute ? " muted" : "") +
                        (context ? " ctx" : "") +
                        (std::this_thread::get_id() == ae::notificationThreadId() ? "" : " off-thread"));
        return S_OK;
    }
    HRESULT OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }
    std::atomic<ULONG> refs{1};
    // Public because this recorder has no take(): the test flushes and locks by itself.
    std::mutex mu;
    std::vector<std::string> lines;
};

TEST_F(AudioEndpointsTest, TheProcessSessionAndItsNotifications) {
    Ref<IMMDevice> speaker, mic;
    ASSERT_EQ(en->GetDefaultAudioEndpoint(eRender, eConsole, speaker.out()), S_OK);
    ASSERT_EQ(en->GetDefaultAudioEndpoint(eCapture, eConsole, mic.out()), S_OK);
    Ref<IAudioSessionManager> none;
    // The session manager is offered for playback devices only, so activating it on a microphone
    // has to fail.
    EXPECT_EQ(mic->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(none.out())),
              E_NOINTERFACE)
        << "sessions play";
    Ref<IAudioSessionManager> manager;
    ASSERT_EQ(speaker->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(manager.out())),
              S_OK);
    Ref<IAudioSessionControl> control;
    Ref<ISimpleAudioVolume> volume;
    ASSERT_EQ(manager->GetAudioSessionControl(nullptr, 0, control.out()), S_OK);
    ASSERT_EQ(manager->GetSimpleAudioVolume(nullptr, 0, volume.out()), S_OK);
    SessionRecorder rec;
    ASSERT_EQ(control->RegisterAudioSessionNotification(&rec), S_OK);
    EXPECT_EQ(ae::sessionEventsCount(), 1);

    const GUID ctx = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The context passed here is what gives the first line its "ctx"; the scripted mute that
    // follows has none.
    ASSERT_EQ(volume->SetMasterVolume(0.5f, &ctx), S_OK);
    ASSERT_TRUE(ae::setSessionMute(true));  // as the user would
    ASSERT_TRUE(ae::setSessionVolume(0.5f));  // unchanged: no notification
    EXPECT_EQ(volume->SetMasterVolume(1.5f, nullptr), E_INVALIDARG);
    ae::flush();
    float level = 0;
    BOOL muted = 0;
    EXPECT_EQ(volume->GetMasterVolume(&level), S_OK);
    EXPECT_EQ(volume->GetMute(&muted), S_OK);
    EXPECT_EQ(level, 0.5f);
    EXPECT_EQ(muted, 1);
    {
        std::lock_guard<std::mutex> l(rec.mu);
        // Three accepted changes give two lines, because setting 0.5 again alters nothing. The
        // rejected 1.5 is missing as well.
        EXPECT_EQ(rec.lines, (std::vector<std::string>{"50 ctx", "50 muted"}));
    }
    ASSERT_EQ(control->UnregisterAudioSessionNotification(&rec), S_OK);
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&rec), E_NOTFOUND);
    ASSERT_EQ(volume->SetMute(0, nullptr), S_OK);
    ae::flush();
    // The count stays at 2 although the unmute changed the session, since the recorder was
    // unregistered before it.
    EXPECT_EQ(rec.lines.size(), 2u);
    EXPECT_EQ(rec.refs.load(), 1u);
    ASSERT_TRUE(ae::injectFailure("SetMasterVolume", E_FAIL));
    EXPECT_EQ(volume->SetMasterVolume(0.2f, nullptr), E_FAIL);
    // The session belongs to the catalogue's state, so a reset brings its level from 0.5 back to
    // full volume.
    ae::reset();
    ae::sessionState(&level, nullptr);
    EXPECT_EQ(level, 1.0f);
}

TEST_F(AudioEndpointsTest, PolicyConfigurationSetsTheDefaultPerRole) {
    Ref<IPolicyConfigVista> policy;
    ASSERT_EQ(CoCreateInstance(CLSID_PolicyConfigVistaClient, nullptr, CLSCTX_ALL, IID_IPolicyConfigVista,
                               reinterpret_cast<void**>(policy.out())),
              S_OK);
    // The state is left at the structure's default. The endpoint has to be active for
    // SetDefaultEndpoint below to accept it, so this test relies on that default.
    ae::Endpoint headset;
    headset.id = u"headset";
    headset.name = u"Headset";
    headset.flow = ae::Flow::kRender;
    ASSERT_TRUE(ae::addEndpoint(headset));
    RecordingClient client;
    ASSERT_EQ(en->RegisterEndpointNotificationCallback(&client), S_OK);
    // Drops whatever was delivered up to here, so the next take() shows the effect of the policy
    // call alone.
    client.take();
    EXPECT_EQ(policy->SetDefaultEndpoint(u"headset", eMultimedia), S_OK);
    EXPECT_EQ(client.take(), std::vector<std::string>{"default 0/1 headset"});
    ae::Endpoint e;
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, 1, &e));
    EXPECT_EQ(e.id, u"headset");
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, 0, &e));
    EXPECT_EQ(e.id, u"synthetic-speaker") << "one role at a time";
    EXPECT_EQ(policy->SetDefaultEndpoint(u"nobody", eConsole), E_NOTFOUND);
    ASSERT_TRUE(ae::setState(u"headset", DEVICE_STATE_DISABLED));
    // A known device that is not active is an invalid argument, while an unknown id is reported as
    // not found.
    EXPECT_EQ(policy->SetDefaultEndpoint(u"headset", eConsole), E_INVALIDARG);
    EXPECT_EQ(policy->GetMixFormat(u"headset", nullptr), E_NOTIMPL);
    client.take();
    EXPECT_EQ(en->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(AudioEndpointsTest, TopologyWalkAndPartLevels) {
    // Inserts a boost stage into the plain capture topology. The new part is appended at index 4,
    // part 2 (Volume) is pointed at 4 in place of 3, and the boost points at 3, so the signal runs
    // 2, 4, 3.
    ae::Endpoint e = endpoint(u"boosted", ae::Flow::kCapture);
    e.topology = ae::plainTopology(ae::Flow::kCapture);
    ae::Part boost;
    boost.connector = false;
    boost.name = u"Boost";
    boost.hasLevel = true;
    boost.minDb = 0;
    boost.maxDb = 30;
    boost.stepDb = 10;
    boost.levelDb = {20, 20};
    boost.outgoing = {3};
    e.topology[2].outgoing = {4};
    e.topology.push_back(boost);
    ASSERT_TRUE(ae::addEndpoint(e));

    Ref<IMMDevice> d;
    ASSERT_EQ(en->GetDevice(u"boosted", d.out()), S_OK);
    Ref<IDeviceTopology> topo;
    ASSERT_EQ(d->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(topo.out())), S_OK);
    Ref<IConnector> c0, c1;
    ASSERT_EQ(topo->GetConnector(0, c0.out()), S_OK);
    // Set to the opposite of the expected direction, so the check shows that the call stored its
    // answer.
    DataFlow flow = In;
    EXPECT_EQ(c0->GetDataFlow(&flow), S_OK);
    EXPECT_EQ(flow, Out);
    ASSERT_EQ(c0->GetConnectedTo(c1.out()), S_OK);
    Ref<IPart> adapter;
    ASSERT_EQ(c1->QueryInterface(IID_IPart, reinterpret_cast<void**>(adapter.out())), S_OK);
    // adapter -> Volume -> Boost -> Software IO
    std::vector<std::string> names;
    Ref<IPart> cur;
    cur.p = adapter.p;
    // Both cur and adapter release the part when they are destroyed, so the shared pointer needs a
    // second reference.
    cur.p->AddRef();
    // Three steps reach the last part, and the fourth ends the loop as nothing goes out from
    // there. The fixed bound also stops the walk if the links formed a circle.
    for (int step = 0; step < 4; ++step) {
        Ref<IPartsList> list;
        if (cur->EnumPartsOutgoing(list.out()) != S_OK) break;
        IPart* next = nullptr;
        ASSERT_EQ(list->GetPart(0, &next), S_OK);
        LPWSTR name = nullptr;
        ASSERT_EQ(next->GetName(&name), S_OK);
        names.push_back(narrow(name));
        CoTaskMemFree(name);
        // The old part is released before its pointer is overwritten. The reference that came from
        // GetPart passes to cur, so no AddRef is needed.
        cur.p->Release();
        cur.p = next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Volume", "Boost", "Software IO"}));
    Ref<IConnector> io;
    // After the walk cur holds the last part reached, here the software end of the path.
    ASSERT_EQ(cur->QueryInterface(IID_IConnector, reinterpret_cast<void**>(io.out())), S_OK);
    ConnectorType type = Unknown_Connector;
    BOOL connected = 1;
    EXPECT_EQ(io->GetType(&type), S_OK);
    EXPECT_EQ(io->IsConnected(&connected), S_OK);
    EXPECT_EQ(type, Software_IO);
    EXPECT_EQ(connected, 0);

    Ref<IPart> part;
    // Part ids follow the positions in the topology vector, so 4 is the boost appended above.
    ASSERT_EQ(topo->GetPartById(4, part.out()), S_OK);
    Ref<IConnector> notConnector;
    EXPECT_EQ(part->QueryInterface(IID_IConnector, reinterpret_cast<void**>(notConnector.out())), E_NOINTERFACE);
    Ref<IAudioVolumeLevel> level;
    ASSERT_EQ(part->Activate(CLSCTX_ALL, IID_IAudioVolumeLevel, reinterpret_cast<void**>(level.out())), S_OK);
    // The boost allows 0 to 30 dB, so 40 is refused, while 0 on the next line is accepted as the
    // lower limit itself.
    EXPECT_EQ(level->SetLevelUniform(40.0f, nullptr), E_INVALIDARG) << "outside the range";
    EXPECT_EQ(level->SetLevelUniform(0.0f, nullptr), S_OK);
    ae::Endpoint now;
    ASSERT_TRUE(ae::find(u"boosted", &now));
    // One uniform call sets both channels, from 20 to 0 dB. The catalogue is read again because e
    // is the test's own description from before the change.
    EXPECT_EQ(now.topology[4].levelDb, (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace

namespace {

// Device events, the console default's change and the played-mix tap.
TEST(AudioEndpointsEvents, ListenersHearEventsOnTheCatalogueThreadUntilRemoved) {
    // This test has no fixture, so it resets the catalogue itself, here and at its end.
    ae::reset();
    std::mutex mu;
    std::vector<std::string> heard;
    // Atomic because the listener may set it on the catalogue's thread while the test thread reads
    // it.
    std::atomic<bool> otherThread{false};
    // The listener refers to locals of this test, so it has to be removed before they go out of
    // scope; the token identifies it for that.
    const uint64_t token = ae::addEventListener([&](const ae::DeviceEvent& e) {
        if (std::this_thread::get_id() != ae::notificationThreadId()) otherThread = true;
        std::string text;
        platform_os::utf16ToUtf8(e.text, text);
        std::lock_guard<std::mutex> l(mu);
        // The fields are kind, type, speaker flag and text, so the posted event of type 4 reads
        // "0:4:0:mic-x".
        heard.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.type) + ":" +
                        (e.speaker ? "1" : "0") + ":" + text);
    });
    ae::DeviceEvent device;
    device.type = 4;
    device.text = u"mic-x";
    ae::postDeviceEvent(device);
    ae::Endpoint spk;
    spk.id = u"spk-x";
    spk.flow = ae::Flow::kRender;
    ASSERT_TRUE(ae::addEndpoint(spk));
    ASSERT_TRUE(ae::setDefault(ae::Flow::kRender, u"spk-x"));
    // Lets both events reach the listener while it is still registered; the lines are compared
    // only after its removal.
    ae::flush();
    ae::removeEventListener(token);
    ae::postDeviceEvent(device);  // no longer heard
    ae::flush();
    {
        std::lock_guard<std::mutex> l(mu);
        // One default-change event per change of the console default.
        EXPECT_EQ(heard, (std::vector<std::string>{"0:4:0:mic-x", "3:0:1:spk-x"}));
    }
    EXPECT_FALSE(otherThread.load());

    // The played mix reaches each tap as published, until it is removed.
    std::vector<int16_t> got;
    const uint64_t tap = ae::addPlayedMixListener(
        [&](const std::u16string& id, const int16_t* pcm, int frames, int channels, int rate) {
            EXPECT_EQ(id, u"spk-x");
            EXPECT_EQ(rate, 48000);
            // The block is interleaved: 2 frames of 2 channels are 4 samples. They are copied
            // because the tap is given only a pointer to them.
            got.insert(got.end(), pcm, pcm + frames * channels);
        });
    const int16_t block[4] = {1, -2, 3, -4};
    // No flush or lock guards got, so the test depends on the tap being called before
    // publishPlayedMix returns.
    ae::publishPlayedMix(u"spk-x", block, 2, 2, 48000);
    ae::removePlayedMixListener(tap);
    ae::publishPlayedMix(u"spk-x", block, 2, 2, 48000);
    EXPECT_EQ(got, (std::vector<int16_t>{1, -2, 3, -4}));

    // The device layer's start failures are injected like the surface's.
    EXPECT_TRUE(ae::injectFailure("StartRender", -7, 1, 0, u"spk-x"));
    // Asking for another endpoint returns 0 and does not use up the single failure, which the next
    // line still finds.
    EXPECT_EQ(ae::failureFor("StartRender", u"other"), 0);
    EXPECT_EQ(ae::failureFor("StartRender", u"spk-x"), -7);
    EXPECT_EQ(ae::failureFor("StartRender", u"spk-x"), 0);
    ae::reset();
}

}  // namespace

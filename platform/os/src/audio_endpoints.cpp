/*
 * Keeps one catalogue of audio endpoints per process, with their volumes, the defaults, the
 * session volume and mute, injected failures and listeners. The free functions at the end forward
 * to the object that hub() finds through a shared memory segment, so separately loaded copies of
 * this code meet at one catalogue. State changes are made under mu_, and their notifications run
 * as jobs on one queue thread that calls clients without holding mu_. With a backend driver
 * attached, a volume, mute, default or session change goes to the driver first, outside the lock,
 * and is recorded once the driver reports success.
 */
#include "platform_os/audio_endpoints.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "audio_endpoints_hub.h"

namespace platform_os {
namespace audio_endpoints {

// connectedTo and outgoing hold indexes into the returned vector, so the order of the parts
// matters. Parts 0 and 1 point at each other, then the path runs from 1 to 2 to 3. The adapter's
// data flow is the opposite of the endpoint's: for capture, part 0 is Out and part 1 is In.
std::vector<Part> plainTopology(Flow flow) {
    std::vector<Part> parts(4);
    const int out = flow == Flow::kCapture ? Out : In;
    parts[0].name = u"Endpoint";
    parts[0].dataFlow = out;
    parts[0].connectedTo = 1;
    parts[1].name = u"Adapter";
    parts[1].dataFlow = out == Out ? In : Out;
    parts[1].connectedTo = 0;
    parts[1].outgoing = {2};
    parts[2].connector = false;
    parts[2].name = u"Volume";
    parts[2].outgoing = {3};
    parts[2].hasLevel = true;
    parts[2].minDb = -96.0f;
    parts[2].maxDb = 0.0f;
    parts[2].stepDb = 0.5f;
    parts[2].levelDb = {0.0f, 0.0f};
    parts[3].name = u"Software IO";
    parts[3].connectorType = Software_IO;
    parts[3].dataFlow = out;
    return parts;
}

namespace {

// The call names injectFailure accepts. check() compares the same text, so a name missing here can
// never be given a failure.
const char* const kCalls[] = {
    "CoCreateInstance", "CoInitialize", "EnumAudioEndpoints", "GetCount", "Item", "GetDefaultAudioEndpoint",
    "GetDevice", "GetId", "GetState", "OpenPropertyStore", "GetValue", "Activate.IAudioEndpointVolume",
    "Activate.IDeviceTopology", "Activate.IAudioVolumeLevel", "RegisterControlChangeNotify",
    "GetMasterVolumeLevelScalar", "SetMasterVolumeLevelScalar", "GetChannelCount", "GetChannelVolumeLevelScalar",
    "SetChannelVolumeLevelScalar", "GetMute", "SetMute", "GetConnector", "GetDataFlow", "GetConnectedTo",
    "EnumPartsOutgoing", "GetPart", "GetName", "GetLevelRange", "GetLevel", "SetLevelUniform",
    "RegisterEndpointNotificationCallback", "UnregisterEndpointNotificationCallback", "StartCapture",
    "StartRender", "SetDefaultEndpoint", "Activate.IAudioSessionManager", "GetAudioSessionControl",
    "GetSimpleAudioVolume", "RegisterAudioSessionNotification", "SetMasterVolume", "SetSessionMute"};

Endpoint normalised(Endpoint e) {
    if (e.channels < 1) e.channels = 1;
    e.masterScalar = std::min(1.0f, std::max(0.0f, e.masterScalar));
    e.channelScalars.resize(static_cast<size_t>(e.channels), e.masterScalar);
    if (e.topology.empty()) e.topology = plainTopology(e.flow);
    // A level part that came without values starts at its minimum on every channel.
    for (auto& p : e.topology)
        if (p.hasLevel && p.levelDb.empty()) p.levelDb.assign(static_cast<size_t>(e.channels), p.minDb);
    return e;
}

std::vector<Endpoint> builtInCatalogue() {
    std::vector<Endpoint> out(3);
    out[0].id = u"synthetic-mic-tone";
    out[0].name = u"Synthetic Microphone (tone)";
    out[0].flow = Flow::kCapture;
    out[1].id = u"synthetic-mic-file";
    out[1].name = u"Synthetic Microphone (WAV file)";
    out[1].flow = Flow::kCapture;
    // Not present at first, so it cannot serve as a default until setState makes it active.
    out[1].state = DEVICE_STATE_NOTPRESENT;
    out[2].id = u"synthetic-speaker";
    out[2].name = u"Synthetic Speaker";
    out[2].flow = Flow::kRender;
    for (auto& e : out) e = normalised(e);
    return out;
}

// One injected failure. skip is how many matching calls still pass before it takes effect, and
// count how many times it is then returned; a negative count never runs out. An empty id matches a
// call on any endpoint. With skip 1 and count 2, the first matching call passes, the next two fail
// and the entry is gone.
struct Failure {
    std::string call;
    HRESULT result;
    int count;
    int skip;
    std::u16string id;
};

// Methods whose names end in Locked expect the caller to hold the mutex: queueMu_ for
// startThreadLocked, mu_ for the others. queueMu_ may be taken while mu_ is held, never the other
// way round, which is why a job may lock mu_. The constructor calls resetLocked without the lock
// because no other thread can see the object yet.
class HubImpl final : public Hub {
public:
    HubImpl() { resetLocked(); }

    // The first entry that matches decides the result. While it is still skipping, the call passes
    // and later entries for the same call are not looked at, so entries for one call take effect
    // in the order they were injected.
    HRESULT check(const char* call, const std::u16string& id) override {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = failures_.begin(); it != failures_.end(); ++it) {
            if (it->call != call || (!it->id.empty() && it->id != id)) continue;
            if (it->skip > 0) {
                --it->skip;
                return S_OK;
            }
            // Copied before the erase below, which destroys the entry it comes from.
            const HRESULT hr = it->result;
            if (it->count > 0 && --it->count == 0) failures_.erase(it);
            return hr;
        }
        return S_OK;
    }

    // A flow of 2 selects both directions. An endpoint is listed when its state bit is in the
    // mask. The results are copies, so they stay usable after the lock is released.
    std::vector<Endpoint> list(int flow, uint32_t stateMask) override {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<Endpoint> out;
        for (const auto& e : endpoints_)
            if ((flow == 2 || static_cast<int>(e.flow) == flow) && (e.state & stateMask)) out.push_back(e);
        return out;
    }
    bool find(const std::u16string& id, Endpoint* out) override {
        std::lock_guard<std::mutex> l(mu_);
        const Endpoint* e = findLocked(id);
        if (e && out) *out = *e;
        return e != nullptr;
    }
    bool defaultId(Flow flow, int role, std::u16string* id) override {
        if (role < 0 || role > 2) return false;
        std::lock_guard<std::mutex> l(mu_);
        const std::u16string& d = defaults_[static_cast<int>(flow)][role];
        // An empty entry means that the flow has no active endpoint to serve as default.
        if (d.empty()) return false;
        if (id) *id = d;
        return true;
    }
    Backend backend() override {
        std::lock_guard<std::mutex> l(mu_);
        return backend_;
    }

    HRESULT setMaster(const std::u16string& id, float scalar, const GUID* context) override {
        // Written as a negated range test so that NaN is refused too, since every comparison with
        // it is false.
        if (!(scalar >= 0.0f && scalar <= 1.0f)) return E_INVALIDARG;
        return changeVolume(id, context, [scalar](Endpoint& e) {
            // The master scales the channels, keeping their balance.
            const float top = *std::max_element(e.channelScalars.begin(), e.channelScalars.end());
            // Dividing by the loudest channel keeps the ratios: {0.8, 0.4} set to 0.4 becomes
            // {0.4, 0.2}. With all channels at 0 there is no ratio to keep, so each one gets the
            // new scalar.
            for (auto& c : e.channelScalars) c = top > 0.0f ? c / top * scalar : scalar;
            e.masterScalar = scalar;
            return true;
        });
    }
    HRESULT setChannel(const std::u16string& id, unsigned channel, float scalar, const GUID* context) override {
        if (!(scalar >= 0.0f && scalar <= 1.0f)) return E_INVALIDARG;
        return changeVolume(id, context, [channel, scalar](Endpoint& e) {
            if (channel >= e.channelScalars.size()) return false;
            e.channelScalars[channel] = scalar;
            // The master follows the loudest channel: {0.2, 0.6} with the second channel set to
            // 0.1 gives a master of 0.2.
            e.masterScalar = *std::max_element(e.channelScalars.begin(), e.channelScalars.end());
            return true;
        });
    }
    // Without a driver the change is recorded and posted at once. With one, the endpoint and the
    // driver are copied under the lock and the driver is called after it is released, because the
    // driver's thread may need mu_ in the meantime.
    HRESULT setMute(const std::u16string& id, bool mute, const GUID* context) override {
        Endpoint e;
        std::shared_ptr<BackendDriver> driver;
        {
            std::lock_guard<std::mutex> l(mu_);
            Endpoint* found = findLocked(id);
            if (!found) return AUDCLNT_E_DEVICE_INVALIDATED;
            // An unchanged state is reported as S_FALSE, and neither the driver nor a callback
            // hears of it.
            if (found->mute == mute) return S_FALSE;
            e = *found;
            driver = driver_;
            if (!driver) {
                found->mute = mute;
                postVolumeLocked(*found, context);
                return S_OK;
            }
        }
        const HRESULT hr = driver->setMute(e, mute);
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> l(mu_);
            // Looked up again, since the endpoint may have been removed during the driver call and
            // the earlier pointer is not valid beyond its lock.
            if (Endpoint* found = findLocked(id)) {
                found->mute = mute;
                postVolumeLocked(*found, context);
            }
        }
        return hr;
    }
    // A negative channel sets every channel of the part. The level is kept apart from the
    // endpoint's master and channel scalars, and changing it posts no notification.
    HRESULT setPartLevel(const std::u16string& id, int part, int channel, float db) override {
        std::lock_guard<std::mutex> l(mu_);
        Endpoint* e = findLocked(id);
        if (!e) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (part < 0 || part >= static_cast<int>(e->topology.size()) || !e->topology[part].hasLevel)
            return E_INVALIDARG;
        Part& p = e->topology[static_cast<size_t>(part)];
        if (db < p.minDb || db > p.maxDb) return E_INVALIDARG;
        if (channel >= static_cast<int>(p.levelDb.size())) return E_INVALIDARG;
        for (size_t c = 0; c < p.levelDb.size(); ++c)
            if (channel < 0 || static_cast<int>(c) == channel) p.levelDb[c] = db;
        return S_OK;
    }

    // The list holds a reference of its own to each client until unregisterClient gives it back.
    // Registering the same client twice is refused, so one unregister call is enough to undo it.
    HRESULT registerClient(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        std::lock_guard<std::mutex> l(mu_);
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return E_INVALIDARG;
        client->AddRef();
        clients_.push_back(client);
        return S_OK;
    }
    // A job that has already copied the client list may still call the client after this returns;
    // the reference that job took keeps the client alive until then. Calling flush() afterwards
    // waits for such jobs.
    HRESULT unregisterClient(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = std::find(clients_.begin(), clients_.end(), client);
            if (it == clients_.end()) return E_NOTFOUND;
            clients_.erase(it);
        }
        // Released outside the lock because the last release may run the client's destructor, and
        // a call from there into the hub would wait for mu_ forever.
        client->Release();
        return S_OK;
    }
    HRESULT registerVolumeCallback(const std::u16string& id, IAudioEndpointVolumeCallback* callback) override {
        if (!callback) return E_POINTER;
        std::lock_guard<std::mutex> l(mu_);
        if (!findLocked(id)) return AUDCLNT_E_DEVICE_INVALIDATED;
        // One callback may be registered for several endpoints, but only once for each of them.
        for (const auto& r : volumeCallbacks_)
            if (r.first == id && r.second == callback) return E_INVALIDARG;
        callback->AddRef();
        volumeCallbacks_.emplace_back(id, callback);
        return S_OK;
    }
    HRESULT unregisterVolumeCallback(const std::u16string& id, IAudioEndpointVolumeCallback* callback) override {
        if (!callback) return E_POINTER;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = std::find(volumeCallbacks_.begin(), volumeCallbacks_.end(), std::make_pair(id, callback));
            if (it == volumeCallbacks_.end()) return E_NOTFOUND;
            volumeCallbacks_.erase(it);
        }
        callback->Release();
        return S_OK;
    }

    int volumeCallbackCount(const std::u16string& id) override {
        std::lock_guard<std::mutex> l(mu_);
        return static_cast<int>(std::count_if(volumeCallbacks_.begin(), volumeCallbacks_.end(),
                                              [&](const auto& r) { return r.first == id; }));
    }

    HRESULT coInitialize(DWORD model) override {
        // check() locks mu_ itself, so it has to run before the lock is taken here. An injected
        // result is returned without counting the call.
        const HRESULT injected = check("CoInitialize", std::u16string());
        if (injected != S_OK) return injected;
        std::lock_guard<std::mutex> l(mu_);
        // The count and the model belong to the calling thread. The first call returns S_OK, and
        // nested calls with the same model return S_FALSE but are counted too, so each needs its
        // own coUninitialize. A call with a different model is refused and leaves the count as it
        // was.
        auto& state = com_[std::this_thread::get_id()];
        if (state.first > 0 && state.second != model) return RPC_E_CHANGED_MODE;
        state.second = model;
        return state.first++ == 0 ? S_OK : S_FALSE;
    }
    void coUninitialize() override {
        std::lock_guard<std::mutex> l(mu_);
        auto it = com_.find(std::this_thread::get_id());
        if (it == com_.end()) return;
        // Dropping the entry at zero lets the thread choose another model the next time.
        if (--it->second.first <= 0) com_.erase(it);
    }
    int comInitCount() override {
        std::lock_guard<std::mutex> l(mu_);
        auto it = com_.find(std::this_thread::get_id());
        return it == com_.end() ? 0 : it->second.first;
    }

    // A scripted call is refused while a real backend owns the catalogue. An empty or already
    // known id is refused too, which keeps ids unique and lets an empty string stand for no
    // default.
    bool add(const Endpoint& endpoint, bool scripted) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!allowed(scripted) || endpoint.id.empty() || findLocked(endpoint.id)) return false;
        endpoints_.push_back(normalised(endpoint));
        const std::u16string id = endpoint.id;
        const DWORD state = endpoint.state;
        postClientsLocked([id](IMMNotificationClient* c) { c->OnDeviceAdded(id.c_str()); });
        postClientsLocked([id, state](IMMNotificationClient* c) { c->OnDeviceStateChanged(id.c_str(), state); });
        // Comes after the two posts above, so clients hear of the endpoint before they hear that
        // it became a default.
        fixDefaultsLocked(endpoint.flow);
        return true;
    }
    bool remove(const std::u16string& id, bool scripted) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!allowed(scripted)) return false;
        auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const Endpoint& e) { return e.id == id; });
        if (it == endpoints_.end()) return false;
        // Saved now, because the erase below invalidates the iterator.
        const Flow flow = it->flow;
        if (it->state != DEVICE_STATE_NOTPRESENT)
            postClientsLocked(
                [id](IMMNotificationClient* c) { c->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT); });
        postClientsLocked([id](IMMNotificationClient* c) { c->OnDeviceRemoved(id.c_str()); });
        // Erased before the defaults are repaired, so that the endpoint being removed cannot be
        // chosen again.
        endpoints_.erase(it);
        fixDefaultsLocked(flow);
        return true;
    }
    bool setState(const std::u16string& id, uint32_t state, bool scripted) override {
        // Exactly one of the four state bits is accepted; a combination such as 3 is refused.
        if (state != 1 && state != 2 && state != 4 && state != 8) return false;
        std::lock_guard<std::mutex> l(mu_);
        Endpoint* e = allowed(scripted) ? findLocked(id) : nullptr;
        if (!e) return false;
        // Setting the state it already has succeeds without telling the clients.
        if (e->state == state) return true;
        e->state = state;
        postClientsLocked([id, state](IMMNotificationClient* c) { c->OnDeviceStateChanged(id.c_str(), state); });
        fixDefaultsLocked(e->flow);
        return true;
    }
    // Role -1 stands for all three roles. The endpoint must be active and of the given flow, the
    // same conditions under which fixDefaultsLocked picks one.
    bool setDefault(Flow flow, const std::u16string& id, int role, bool scripted) override {
        if (role < -1 || role > 2) return false;
        std::lock_guard<std::mutex> l(mu_);
        const Endpoint* e = allowed(scripted) ? findLocked(id) : nullptr;
        if (!e || e->flow != flow || e->state != DEVICE_STATE_ACTIVE) return false;
        for (int r = 0; r < 3; ++r)
            if (role < 0 || role == r) setDefaultLocked(flow, r, id);
        return true;
    }
    HRESULT setDefaultEndpoint(Flow flow, const std::u16string& id, int role) override {
        if (role < -1 || role > 2) return E_INVALIDARG;
        Endpoint e;
        std::shared_ptr<BackendDriver> driver;
        {
            std::lock_guard<std::mutex> l(mu_);
            const Endpoint* found = findLocked(id);
            if (!found || found->flow != flow || found->state != DEVICE_STATE_ACTIVE) return E_NOTFOUND;
            e = *found;
            driver = driver_;
            if (!driver) {
                for (int r = 0; r < 3; ++r)
                    if (role < 0 || role == r) setDefaultLocked(flow, r, id);
                return S_OK;
            }
        }
        // A backend keeps one default per flow: it serves every role.
        const HRESULT hr = driver->setDefault(e);
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> l(mu_);
            // Checked again under the new lock, because the endpoint may have been removed while
            // the driver was at work.
            if (const Endpoint* found = findLocked(id))
                if (found->flow == flow)
                    for (int r = 0; r < 3; ++r) setDefaultLocked(flow, r, id);
        }
        return hr;
    }
    bool setName(const std::u16string& id, const std::u16string& name, bool scripted) override {
        std::lock_guard<std::mutex> l(mu_);
        Endpoint* e = allowed(scripted) ? findLocked(id) : nullptr;
        if (!e) return false;
        if (e->name == name) return true;
        e->name = name;
        postClientsLocked(
            [id](IMMNotificationClient* c) { c->OnPropertyValueChanged(id.c_str(), PKEY_Device_FriendlyName); });
        return true;
    }
    // Records a volume that was changed elsewhere, so the notification carries no caller's
    // context. The channel count follows the report and the master is its loudest channel. An
    // empty report, or one equal to the recorded state, changes and posts nothing.
    void volumeChanged(const std::u16string& id, const std::vector<float>& channelScalars, bool mute) override {
        std::lock_guard<std::mutex> l(mu_);
        Endpoint* e = findLocked(id);
        if (!e || channelScalars.empty()) return;
        if (e->channelScalars == channelScalars && e->mute == mute) return;
        e->channelScalars = channelScalars;
        e->channels = static_cast<int>(channelScalars.size());
        e->masterScalar = *std::max_element(channelScalars.begin(), channelScalars.end());
        e->mute = mute;
        postVolumeLocked(*e, nullptr);
    }
    void reset() override {
        std::shared_ptr<BackendDriver> old;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Moving the driver out under the lock means that calls arriving from now on find none
            // and work on the catalogue directly.
            old = std::move(driver_);
        }
        // Outside the lock, which the backend's thread may be waiting for.
        if (old) old->stop();
        std::lock_guard<std::mutex> l(mu_);
        resetLocked();
    }
    bool injectFailure(const std::string& call, HRESULT result, int count, int skip,
                       const std::u16string& id) override {
        // Refuses a misspelt call name, which would otherwise never match, and a count of 0, which
        // would describe a failure that never happens.
        if (std::find_if(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; }) ==
                std::end(kCalls) ||
            count == 0)
            return false;
        std::lock_guard<std::mutex> l(mu_);
        failures_.push_back({call, result, count, std::max(0, skip), id});
        return true;
    }
    void clearFailures() override {
        std::lock_guard<std::mutex> l(mu_);
        failures_.clear();
    }

    void flush() override {
        std::unique_lock<std::mutex> l(queueMu_);
        // On the queue's own thread the wait could not end, since the job that is calling has to
        // return before it counts as done.
        if (threadId_ == std::this_thread::get_id()) return;
        // The goal is fixed at the time of the call, so jobs posted later do not prolong the wait.
        // With 5 posted and 3 done it waits until done_ reaches 5.
        const uint64_t target = posted_;
        queueCv_.wait(l, [&] { return done_ >= target; });
    }
    std::thread::id threadId() override {
        std::lock_guard<std::mutex> l(queueMu_);
        // Starts the thread if necessary, so the id is valid even before the first job is posted.
        startThreadLocked();
        return threadId_;
    }

    bool useBackend(Backend backend, const std::string& server) override {
        if (backend == Backend::kSynthetic) {
            reset();
            return true;
        }
        std::shared_ptr<BackendDriver> old;
        {
            std::lock_guard<std::mutex> l(mu_);
            old = std::move(driver_);
        }
        if (old) old->stop();
        {
            std::lock_guard<std::mutex> l(mu_);
            // The old endpoints and defaults are cleared without notifications before the new
            // driver is connected. From here on backend_ also makes scripted changes fail.
            endpoints_.clear();
            for (auto& flow : defaults_)
                for (auto& d : flow) d.clear();
            backend_ = Backend::kPulseAudio;
        }
        // Called without mu_, because it is handed this hub, whose methods take that lock. A
        // failed connection brings the built-in catalogue back.
        std::unique_ptr<BackendDriver> driver = connectPulseAudio(this, server);
        std::lock_guard<std::mutex> l(mu_);
        if (!driver) {
            resetLocked();
            return false;
        }
        driver_ = std::move(driver);
        return true;
    }

    uint64_t addEventListener(EventListener listener) override {
        std::lock_guard<std::mutex> l(listenMu_);
        // Event and mix listeners draw from the same counter, which is raised before use, so no
        // token is 0 and a token of one kind never equals one of the other.
        const uint64_t token = ++nextToken_;
        eventListeners_[token] = std::make_shared<EventListener>(std::move(listener));
        return token;
    }
    void removeEventListener(uint64_t token) override {
        {
            std::lock_guard<std::mutex> l(listenMu_);
            eventListeners_.erase(token);
        }
        // Waits for a delivery in progress (never on the catalogue's thread,
        // where that delivery is this call's caller).
        if (std::this_thread::get_id() != threadId()) std::lock_guard<std::mutex> wait(eventDeliverMu_);
    }
    void postDeviceEvent(const DeviceEvent& event) override {
        post([this, event] {
            std::lock_guard<std::mutex> deliver(eventDeliverMu_);
            // Works from a snapshot of the tokens and looks each one up just before its call. A
            // listener removed earlier in the same round is therefore skipped, and listenMu_ is
            // free while listeners run, so they may add listeners themselves.
            for (uint64_t token : tokens(eventListeners_)) {
                std::shared_ptr<EventListener> listener = lookup(eventListeners_, token);
                if (listener) (*listener)(event);
            }
        });
    }
    uint64_t addMixListener(MixListener listener) override {
        std::lock_guard<std::mutex> l(listenMu_);
        const uint64_t token = ++nextToken_;
        mixListeners_[token] = std::make_shared<MixListener>(std::move(listener));
        return token;
    }
    void removeMixListener(uint64_t token) override {
        {
            std::lock_guard<std::mutex> l(listenMu_);
            mixListeners_.erase(token);
        }
        // Waits until a delivery in progress has ended, so the listener is not running once this
        // returns. It must not be called from inside a mix listener, whose delivery holds this
        // same mutex.
        std::lock_guard<std::mutex> wait(mixDeliverMu_);
    }
    // Unlike device events, the mix is delivered on the caller's thread before this returns. The
    // samples are not copied here, so a listener that needs them later has to copy them.
    void publishMix(const std::u16string& renderId, const int16_t* pcm, int frames, int channels,
                    int sampleRate) override {
        std::lock_guard<std::mutex> deliver(mixDeliverMu_);
        for (uint64_t token : tokens(mixListeners_)) {
            std::shared_ptr<MixListener> listener = lookup(mixListeners_, token);
            if (listener) (*listener)(renderId, pcm, frames, channels, sampleRate);
        }
    }

    // Takes the flow from the endpoint itself. The lock ends before the other overload is called,
    // because that one takes mu_ again. Role -1 is refused here although the other overload
    // accepts it.
    HRESULT setDefaultEndpoint(const std::u16string& id, int role) override {
        if (role < 0 || role > 2) return E_INVALIDARG;
        Flow flow;
        {
            std::lock_guard<std::mutex> l(mu_);
            const Endpoint* found = findLocked(id);
            if (!found) return E_NOTFOUND;
            if (found->state != DEVICE_STATE_ACTIVE) return E_INVALIDARG;
            flow = found->flow;
        }
        return setDefaultEndpoint(flow, id, role);
    }

    void sessionState(float* volume, bool* mute) override {
        std::lock_guard<std::mutex> l(mu_);
        if (volume) *volume = sessionVolume_;
        if (mute) *mute = sessionMute_;
    }
    HRESULT setSessionVolume(float volume, const GUID* context) override {
        if (!(volume >= 0.0f && volume <= 1.0f)) return E_INVALIDARG;
        // The first function edits the stored value or a copy of it, the second passes the same
        // value to the driver; changeSession decides which of them run.
        return changeSession(context, [volume](float* v, bool*) { *v = volume; },
                             [volume](BackendDriver* d) { return d->setSessionVolume(volume); });
    }
    HRESULT setSessionMute(bool mute, const GUID* context) override {
        return changeSession(context, [mute](float*, bool* m) { *m = mute; },
                             [mute](BackendDriver* d) { return d->setSessionMute(mute); });
    }
    HRESULT registerSessionEvents(IAudioSessionEvents* events) override {
        if (!events) return E_POINTER;
        std::lock_guard<std::mutex> l(mu_);
        // A second registration succeeds without another reference, so a single unregister call
        // still removes the object.
        if (std::find(sessionEvents_.begin(), sessionEvents_.end(), events) != sessionEvents_.end()) return S_OK;
        events->AddRef();
        sessionEvents_.push_back(events);
        return S_OK;
    }
    HRESULT unregisterSessionEvents(IAudioSessionEvents* events) override {
        if (!events) return E_POINTER;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = std::find(sessionEvents_.begin(), sessionEvents_.end(), events);
            if (it == sessionEvents_.end()) return E_NOTFOUND;
            sessionEvents_.erase(it);
        }
        events->Release();
        return S_OK;
    }
    int sessionEventsCount() override {
        std::lock_guard<std::mutex> l(mu_);
        return static_cast<int>(sessionEvents_.size());
    }
    void sessionChanged(float volume, bool mute) override {
        std::lock_guard<std::mutex> l(mu_);
        if (sessionVolume_ == volume && sessionMute_ == mute) return;
        sessionVolume_ = volume;
        sessionMute_ = mute;
        postSessionLocked(nullptr);
    }

private:
    bool allowed(bool scripted) const { return !scripted || backend_ == Backend::kSynthetic; }

    // change is tried on copies first, which shows whether anything would differ; if not, neither
    // the driver nor a client is called.
    template <class Change, class Drive>
    HRESULT changeSession(const GUID* context, Change change, Drive drive) {
        std::shared_ptr<BackendDriver> driver;
        float volume = 0;
        bool mute = false;
        {
            std::lock_guard<std::mutex> l(mu_);
            volume = sessionVolume_;
            mute = sessionMute_;
            change(&volume, &mute);
            if (volume == sessionVolume_ && mute == sessionMute_) return S_OK;
            driver = driver_;
            if (!driver) {
                sessionVolume_ = volume;
                sessionMute_ = mute;
                postSessionLocked(context);
                return S_OK;
            }
        }
        // The server's answer is waited for outside the lock.
        const HRESULT hr = drive(driver.get());
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> l(mu_);
            // Applied to the members again instead of storing the copies, so just the one value
            // concerned is overwritten. If the volume falls to 0.5 while a mute request is under
            // way, the 0.5 is kept.
            change(&sessionVolume_, &sessionMute_);
            postSessionLocked(context);
        }
        return hr;
    }

    // The values and the context are copied now, so each notification shows the state right after
    // its own change and does not depend on the caller's pointer. The receivers are read when the
    // job runs.
    void postSessionLocked(const GUID* context) {
        const GUID ctx = context ? *context : GUID_NULL;
        const bool hasContext = context != nullptr;
        const float volume = sessionVolume_;
        const bool mute = sessionMute_;
        post([this, ctx, hasContext, volume, mute] {
            std::vector<IAudioSessionEvents*> clients;
            {
                std::lock_guard<std::mutex> l(mu_);
                clients = sessionEvents_;
                // The references are taken under the lock, so a client unregistered by another
                // thread meanwhile is not destroyed before its call.
                for (auto* c : clients) c->AddRef();
            }
            for (auto* c : clients) {
                c->OnSimpleVolumeChanged(volume, mute ? 1 : 0, hasContext ? &ctx : nullptr);
                c->Release();
            }
        });
    }

    // The pointer is valid only while mu_ stays held and endpoints_ is not changed, since adding
    // or erasing moves the elements.
    Endpoint* findLocked(const std::u16string& id) {
        for (auto& e : endpoints_)
            if (e.id == id) return &e;
        return nullptr;
    }

    // Writes the defaults directly, so no client is notified. Registered clients, callbacks,
    // listeners and the per-thread initialisation counts survive a reset. It leaves driver_ alone:
    // reset() and useBackend() move the driver out beforehand.
    void resetLocked() {
        endpoints_ = builtInCatalogue();
        backend_ = Backend::kSynthetic;
        failures_.clear();
        sessionVolume_ = 1.0f;
        sessionMute_ = false;
        for (auto& flow : defaults_)
            for (auto& d : flow) d.clear();
        defaults_[static_cast<int>(Flow::kCapture)][0] = defaults_[static_cast<int>(Flow::kCapture)][1] =
            defaults_[static_cast<int>(Flow::kCapture)][2] = u"synthetic-mic-tone";
        defaults_[static_cast<int>(Flow::kRender)][0] = defaults_[static_cast<int>(Flow::kRender)][1] =
            defaults_[static_cast<int>(Flow::kRender)][2] = u"synthetic-speaker";
    }

    void setDefaultLocked(Flow flow, int role, const std::u16string& id) {
        std::u16string& d = defaults_[static_cast<int>(flow)][role];
        if (d == id) return;
        d = id;
        const EDataFlow f = static_cast<EDataFlow>(flow);
        const ERole r = static_cast<ERole>(role);
        postClientsLocked([f, r, id](IMMNotificationClient* c) {
            // An empty id reaches the client as a null pointer, meaning that the flow has no
            // default any more.
            c->OnDefaultDeviceChanged(f, r, id.empty() ? nullptr : id.c_str());
        });
        // The device event is tied to one role, so moving all three roles produces a single event.
        if (role == 0) {
            DeviceEvent event;
            event.kind = DeviceEvent::Kind::kDefaultChanged;
            event.speaker = flow == Flow::kRender;
            event.text = id;
            postDeviceEvent(event);
        }
    }

    // A default that is gone or no longer active moves to the first active
    // endpoint of its flow; a flow without one gets the first that appears.
    void fixDefaultsLocked(Flow flow) {
        std::u16string first;
        for (const auto& e : endpoints_)
            if (e.flow == flow && e.state == DEVICE_STATE_ACTIVE) {
                first = e.id;
                break;
            }
        // When no endpoint of the flow is active, first is empty and the defaults are cleared. In
        // the built-in catalogue, disabling the tone microphone does this to capture, as the other
        // microphone is not present; enabling it again makes it the default for all three roles.
        for (int r = 0; r < 3; ++r) {
            const Endpoint* d = findLocked(defaults_[static_cast<int>(flow)][r]);
            if (!d || d->state != DEVICE_STATE_ACTIVE) setDefaultLocked(flow, r, first);
        }
    }

    template <class Change>
    HRESULT changeVolume(const std::u16string& id, const GUID* context, Change change) {
        Endpoint next;
        std::shared_ptr<BackendDriver> driver;
        {
            std::lock_guard<std::mutex> l(mu_);
            Endpoint* e = findLocked(id);
            if (!e) return AUDCLNT_E_DEVICE_INVALIDATED;
            next = *e;
            // change edits a copy, so a refused change leaves the catalogue untouched.
            if (!change(next)) return E_INVALIDARG;
            driver = driver_;
            if (!driver) {
                e->masterScalar = next.masterScalar;
                e->channelScalars = next.channelScalars;
                postVolumeLocked(*e, context);
                return S_OK;
            }
        }
        // The server's answer is waited for outside the lock.
        const HRESULT hr = driver->setVolume(next, next.channelScalars);
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> l(mu_);
            if (Endpoint* e = findLocked(id)) {
                // Only the volume fields are written back. A name, state or mute that changed
                // during the driver call would be lost if the whole copy were stored.
                e->masterScalar = next.masterScalar;
                e->channelScalars = next.channelScalars;
                postVolumeLocked(*e, context);
            }
        }
        return hr;
    }

    // The event must hold its data by value: it runs later on the queue thread, when the endpoint
    // it speaks of may already be erased.
    void postClientsLocked(std::function<void(IMMNotificationClient*)> event) {
        post([this, event] {
            std::vector<IMMNotificationClient*> clients;
            {
                std::lock_guard<std::mutex> l(mu_);
                clients = clients_;
                for (auto* c : clients) c->AddRef();
            }
            for (auto* c : clients) {
                event(c);
                c->Release();
            }
        });
    }

    void postVolumeLocked(const Endpoint& e, const GUID* context) {
        const std::u16string id = e.id;
        const GUID ctx = context ? *context : GUID_NULL;
        const bool mute = e.mute;
        const float master = e.masterScalar;
        const std::vector<float> channels = e.channelScalars;
        post([this, id, ctx, mute, master, channels] {
            std::vector<IAudioEndpointVolumeCallback*> callbacks;
            {
                std::lock_guard<std::mutex> l(mu_);
                for (const auto& r : volumeCallbacks_)
                    if (r.first == id) {
                        r.second->AddRef();
                        callbacks.push_back(r.second);
                    }
            }
            // The channel levels lie at the end of the structure as an array of variable length,
            // so the block gets room for one float per channel on top of the structure. It is
            // freed when the job ends, so a callback must copy what it wants to keep.
            std::vector<uint8_t> bytes(sizeof(AUDIO_VOLUME_NOTIFICATION_DATA) + channels.size() * sizeof(float));
            auto* data = reinterpret_cast<AUDIO_VOLUME_NOTIFICATION_DATA*>(bytes.data());
            data->guidEventContext = ctx;
            data->bMuted = mute;
            data->fMasterVolume = master;
            data->nChannels = static_cast<UINT>(channels.size());
            std::memcpy(data->afChannelVolumes, channels.data(), channels.size() * sizeof(float));
            for (auto* c : callbacks) {
                c->OnNotify(data);
                c->Release();
            }
        });
    }

    // Takes only queueMu_, so it may be called with mu_ held and also from inside a job, which
    // runs with the queue unlocked. Jobs run one at a time in the order they were posted.
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> l(queueMu_);
        startThreadLocked();
        queue_.push_back(std::move(job));
        ++posted_;
        queueCv_.notify_all();
    }

    // The thread lives as long as the process (the catalogue is never
    // destroyed); it sleeps while nothing is queued.
    void startThreadLocked() {
        if (started_) return;
        started_ = true;
        // The new thread first waits for queueMu_, which the caller still holds, so threadId_ is
        // set before the first job can run.
        std::thread thread([this] {
            std::unique_lock<std::mutex> l(queueMu_);
            for (;;) {
                queueCv_.wait(l, [&] { return !queue_.empty(); });
                std::function<void()> job = std::move(queue_.front());
                queue_.pop_front();
                l.unlock();
                job();
                // Destroys what the job captured while the queue is unlocked, since those
                // destructors may call back into the hub, and before the job is counted as done.
                job = nullptr;
                l.lock();
                ++done_;
                queueCv_.notify_all();
            }
        });
        // Read before detach, after which the thread object no longer has an id.
        threadId_ = thread.get_id();
        thread.detach();
    }

    // Guards the members from here down to com_.
    std::mutex mu_;
    // The order counts: a lost default moves to the first active entry.
    std::vector<Endpoint> endpoints_;
    // Indexed by flow, then by role; an empty string means no default.
    std::u16string defaults_[2][3];
    Backend backend_ = Backend::kSynthetic;
    std::shared_ptr<BackendDriver> driver_;  // a caller may still be using the one replaced
    // Each pointer in this list and in the two below stands for one reference taken at
    // registration.
    std::vector<IMMNotificationClient*> clients_;
    std::vector<std::pair<std::u16string, IAudioEndpointVolumeCallback*>> volumeCallbacks_;
    std::vector<IAudioSessionEvents*> sessionEvents_;
    float sessionVolume_ = 1.0f;
    bool sessionMute_ = false;
    std::vector<Failure> failures_;
    // For each thread, how often it initialised and with which model.
    std::map<std::thread::id, std::pair<int, DWORD>> com_;

    template <typename Map>
    std::vector<uint64_t> tokens(const Map& map) {
        std::lock_guard<std::mutex> l(listenMu_);
        std::vector<uint64_t> out;
        for (const auto& entry : map) out.push_back(entry.first);
        return out;
    }
    // Returns a shared pointer, so a listener removed from the map during its call lives until
    // that call ends.
    template <typename Map>
    typename Map::mapped_type lookup(const Map& map, uint64_t token) {
        std::lock_guard<std::mutex> l(listenMu_);
        auto it = map.find(token);
        return it == map.end() ? nullptr : it->second;
    }

    // Guards the token counter and both listener maps, and is never held while a listener runs.
    std::mutex listenMu_;
    uint64_t nextToken_ = 0;
    std::map<uint64_t, std::shared_ptr<EventListener>> eventListeners_;
    std::map<uint64_t, std::shared_ptr<MixListener>> mixListeners_;
    std::mutex eventDeliverMu_;  // held while event listeners run
    std::mutex mixDeliverMu_;    // held while mix listeners run

    // Guards the queue, the thread's state and the two counters below.
    std::mutex queueMu_;
    std::condition_variable queueCv_;
    std::deque<std::function<void()>> queue_;
    bool started_ = false;
    std::thread::id threadId_;
    // Jobs queued and jobs finished since the start; flush() compares the two.
    uint64_t posted_ = 0, done_ = 0;
};

// ---- the one catalogue of the process ----
//
// The segment "/yalo.audioep.<pid>" holds the catalogue's address and the
// process's 16 random start-up bytes (AT_RANDOM, the same for every library
// of the process), so a segment left by an ended process of the same id is
// never taken for ours. The copy that makes the catalogue keeps its own code
// loaded for the rest of the process.
constexpr uint64_t kRendezvousMagic = 0x3150454f49445541ull;  // "AUDIOEP1"

// Every copy of this code in the process reads this layout, so the copies have to agree on it. hub
// is a plain address and has a meaning only in the process that wrote it.
struct Rendezvous {
    uint64_t magic;
    uint8_t token[16];
    uint64_t hub;
};

std::string segmentName(pid_t pid) { return "/yalo.audioep." + std::to_string(static_cast<unsigned>(pid)); }

void removeStaleSegments() {
    DIR* dir = opendir("/dev/shm");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        unsigned pid = 0;
        char rest = 0;
        // Exactly one conversion means the name ends after the number. "yalo.audioep.12x" yields
        // two and is left alone.
        if (std::sscanf(e->d_name, "yalo.audioep.%u%c", &pid, &rest) != 1 || pid == 0) continue;
        // Signal 0 only tests whether the process exists. Just ESRCH counts as ended: a process of
        // another user gives EPERM and keeps its segment.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            shm_unlink((std::string("/") + e->d_name).c_str());
    }
    closedir(dir);
}

// RTLD_NOLOAD finds the library that is already loaded, and RTLD_NODELETE marks it so that a later
// dlclose does not unmap it. Without this, the hub's methods and its thread could lose their code
// while other copies still use them.
void keepThisCopyLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&keepThisCopyLoaded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

pid_t segmentOwner = 0;
void removeOwnSegment() {
    // A forked child inherits both this exit handler and segmentOwner, but its process id differs,
    // so it does not remove the parent's segment.
    if (segmentOwner == getpid()) shm_unlink(segmentName(segmentOwner).c_str());
}

Hub* rendezvous() {
    const auto* token = reinterpret_cast<const uint8_t*>(getauxval(AT_RANDOM));
    const pid_t pid = getpid();
    const std::string name = segmentName(pid);
    // Opens the segment or creates it, whichever copy comes first.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || !token) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    Hub* result = nullptr;
    struct stat st;
    // A segment owned by another user is not used. The lock makes copies take turns, so two of
    // them cannot both create a catalogue; flock works between two opens of the file within one
    // process as well.
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX) == 0) {
        // A new segment has size 0 and is enlarged here. The added bytes read as zero, so the
        // magic test below fails and this copy creates the catalogue.
        if (static_cast<size_t>(st.st_size) >= sizeof(Rendezvous) || ftruncate(fd, sizeof(Rendezvous)) == 0) {
            void* p = mmap(nullptr, sizeof(Rendezvous), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                auto* r = static_cast<Rendezvous*>(p);
                if (r->magic == kRendezvousMagic && std::memcmp(r->token, token, 16) == 0) {
                    result = reinterpret_cast<Hub*>(static_cast<uintptr_t>(r->hub));
                } else {
                    static std::once_flag cleaned;
                    std::call_once(cleaned, removeStaleSegments);
                    keepThisCopyLoaded();
                    result = new HubImpl();
                    r->hub = reinterpret_cast<uintptr_t>(result);
                    std::memcpy(r->token, token, 16);
                    // Written last, so the segment does not carry the magic before the address and
                    // the token are in place.
                    r->magic = kRendezvousMagic;
                    segmentOwner = pid;
                    std::atexit(removeOwnSegment);
                }
                munmap(p, sizeof(Rendezvous));
            }
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return result;
}

std::mutex hubMutex;
Hub* cachedHub = nullptr;
pid_t cachedPid = 0;

}  // namespace

Hub* hub() {
    std::lock_guard<std::mutex> l(hubMutex);
    // After a fork the ids differ and the child looks for a catalogue of its own. It could not use
    // the inherited one, whose notification thread exists only in the parent.
    if (cachedHub && cachedPid == getpid()) return cachedHub;
    Hub* h = rendezvous();
    // Without shared memory this copy keeps a catalogue of its own.
    if (!h) h = new HubImpl();
    cachedHub = h;
    cachedPid = getpid();
    static std::once_flag chosen;
    // Each copy of this code reads the setting once. The backend test keeps a second copy from
    // reconnecting a catalogue that is already switched, and a failed connection leaves the
    // built-in endpoints.
    std::call_once(chosen, [h] {
        const char* setting = std::getenv("YALO_AUDIO_ENDPOINTS");
        if (setting && std::string(setting) == "pulseaudio" && h->backend() == Backend::kSynthetic)
            h->useBackend(Backend::kPulseAudio, std::string());
    });
    return h;
}

std::vector<Endpoint> list(Flow flow, uint32_t stateMask) { return hub()->list(static_cast<int>(flow), stateMask); }
bool find(const std::u16string& id, Endpoint* out) { return hub()->find(id, out); }
// Two separate locked steps: if the default is removed between them, the second fails and the
// result is false.
bool defaultEndpoint(Flow flow, int role, Endpoint* out) {
    std::u16string id;
    return hub()->defaultId(flow, role, &id) && hub()->find(id, out);
}
Backend backend() { return hub()->backend(); }
// This and the other scripting functions pass true for scripted, so they fail while a real backend
// is in use.
bool addEndpoint(const Endpoint& endpoint) { return hub()->add(endpoint, true); }
bool removeEndpoint(const std::u16string& id) { return hub()->remove(id, true); }
bool setState(const std::u16string& id, uint32_t state) { return hub()->setState(id, state, true); }
bool setDefault(Flow flow, const std::u16string& id, int role) {
    // The scripted path would be refused with this backend, so the request goes through the
    // driver, which sets one default for all roles.
    if (hub()->backend() == Backend::kPulseAudio) return SUCCEEDED(hub()->setDefaultEndpoint(flow, id, role));
    return hub()->setDefault(flow, id, role, true);
}
bool setFriendlyName(const std::u16string& id, const std::u16string& name) {
    return hub()->setName(id, name, true);
}
bool setVolume(const std::u16string& id, float masterScalar) {
    return SUCCEEDED(hub()->setMaster(id, masterScalar, nullptr));
}
bool setMute(const std::u16string& id, bool mute) { return SUCCEEDED(hub()->setMute(id, mute, nullptr)); }
void reset() { hub()->reset(); }
bool injectFailure(const std::string& call, int32_t result, int count, int skip, const std::u16string& id) {
    return hub()->injectFailure(call, result, count, skip, id);
}
void clearFailures() { hub()->clearFailures(); }
void flush() { hub()->flush(); }
std::thread::id notificationThreadId() { return hub()->threadId(); }
int comInitCount() { return hub()->comInitCount(); }
int volumeCallbackCount(const std::u16string& id) { return hub()->volumeCallbackCount(id); }
bool useBackend(Backend backend, const std::string& server) { return hub()->useBackend(backend, server); }

uint64_t addEventListener(EventListener listener) { return hub()->addEventListener(std::move(listener)); }
void removeEventListener(uint64_t token) { hub()->removeEventListener(token); }
void postDeviceEvent(const DeviceEvent& event) { hub()->postDeviceEvent(event); }
uint64_t addPlayedMixListener(MixListener listener) { return hub()->addMixListener(std::move(listener)); }
void removePlayedMixListener(uint64_t token) { hub()->removeMixListener(token); }
void publishPlayedMix(const std::u16string& renderId, const int16_t* pcm, int frames, int channels,
                      int sampleRate) {
    hub()->publishMix(renderId, pcm, frames, channels, sampleRate);
}
// Counts as a matching call: it uses up one skip or one count of an injected failure, so asking
// twice may give different answers.
int32_t failureFor(const std::string& call, const std::u16string& id) { return hub()->check(call.c_str(), id); }

void sessionState(float* volume, bool* mute) { hub()->sessionState(volume, mute); }
bool setSessionVolume(float volume) { return SUCCEEDED(hub()->setSessionVolume(volume, nullptr)); }
bool setSessionMute(bool mute) { return SUCCEEDED(hub()->setSessionMute(mute, nullptr)); }
int sessionEventsCount() { return hub()->sessionEventsCount(); }

}  // namespace audio_endpoints
}  // namespace platform_os

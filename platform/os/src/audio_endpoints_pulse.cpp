// The PulseAudio backend of the endpoint catalogue: sinks become render
// endpoints ("pulse:sink:<name>"), sources other than monitors capture
// endpoints ("pulse:source:<name>"), described by their descriptions. The
// server's subscription events keep the catalogue in step; they arrive on the
// mainloop's thread and the catalogue reports them from its own.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "audio_endpoints_hub.h"
#include "platform_os/codepage.h"

namespace platform_os {
namespace audio_endpoints {
namespace {

// These prefixes tie a Pulse name to an endpoint id. update and onServer put them on, and target
// takes them off again, so all three must use the same text or a default or a volume change will
// miss its endpoint.
const std::string kSinkPrefix = "pulse:sink:";
const std::string kSourcePrefix = "pulse:source:";

// If the bytes do not decode as UTF-8, the conversion leaves out empty, so each byte is copied
// into one unit instead and the endpoint still gets an id and a name.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    if (!utf8ToUtf16(text, out)) out.assign(text.begin(), text.end());
    return out;
}

// Two kinds of thread meet here. Callers of setVolume, setMute and setDefault take the mainloop
// lock in run and sleep in wait, while the static callbacks run on the mainloop's own thread,
// store the answer and signal.
class PulseDriver final : public BackendDriver {
public:
    explicit PulseDriver(Hub* hub) : hub_(hub) {}

    // The order matters: stop ends the mainloop thread first, so the context can be closed without
    // the lock, and the loop goes last because the context works through its API. The null tests
    // cover a connect that gave up halfway.
    ~PulseDriver() override {
        stop();
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    // The flag is set under the lock and followed by a signal, so that a caller asleep in wait
    // wakes and gives up. The lock must be released before the loop is stopped, because stopping
    // joins a thread that may need it. A second call returns at the first test.
    void stop() override {
        if (!loop_ || stopped_) return;
        pa_threaded_mainloop_lock(loop_);
        stopped_ = true;
        pa_threaded_mainloop_signal(loop_, 0);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
    }

    // Returns true only once the context is ready and the first lists have been read. On false,
    // loop_ and context_ stay as they are and the destructor releases them.
    bool connect(const std::string& server) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "yalo-audio-endpoints");
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseDriver::onState, this);
        // An empty server name becomes null, which lets the library choose its default server.
        // With NOAUTOSPAWN the connection fails when no daemon is running instead of launching
        // one.
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return false;
        // Taking the lock before the thread starts keeps callbacks out until the loop below waits,
        // so no state change can slip by between the test and the sleep.
        pa_threaded_mainloop_lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        bool ready = false;
        // The state is tested before each wait, and waiting gives up the lock while asleep. The
        // connecting stages count as good and keep the loop going; a failed or terminated context
        // ends it with ready still false.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop_);
        }
        if (ready) {
            // Subscribing comes before listing, so a device that appears in between is still
            // announced by an event. One that is reported twice does no harm, because update
            // recognises its index.
            pa_context_set_subscribe_callback(context_, &PulseDriver::onEvent, this);
            wait(pa_context_subscribe(
                context_,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER),
                &PulseDriver::onSuccess, this));
            wait(pa_context_get_sink_info_list(context_, &PulseDriver::onSink, this));
            wait(pa_context_get_source_info_list(context_, &PulseDriver::onSource, this));
            // The server info is read after both lists, so the endpoints that the defaults name
            // have already had their chance to be added.
            wait(pa_context_get_server_info(context_, &PulseDriver::onServer, this));
        }
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    // Scalars become Pulse volumes by scaling with PA_VOLUME_NORM (65536) and rounding: 0.5 gives
    // 32768. Channels beyond PA_CHANNELS_MAX are dropped, since the values array has no room for
    // them.
    HRESULT setVolume(const Endpoint& endpoint, const std::vector<float>& channelScalars) override {
        std::string name;
        const bool sink = target(endpoint, &name);
        // The name must be tested, because the false from target stands both for a source and for
        // an id of neither kind.
        if (name.empty()) return E_INVALIDARG;
        pa_cvolume volume;
        pa_cvolume_init(&volume);
        volume.channels = static_cast<uint8_t>(std::min<size_t>(channelScalars.size(), PA_CHANNELS_MAX));
        for (unsigned c = 0; c < volume.channels; ++c)
            volume.values[c] = static_cast<pa_volume_t>(channelScalars[c] * PA_VOLUME_NORM + 0.5f);
        return run([&] {
            return sink ? pa_context_set_sink_volume_by_name(context_, name.c_str(), &volume, &onSuccess, this)
                        : pa_context_set_source_volume_by_name(context_, name.c_str(), &volume, &onSuccess, this);
        });
    }

    HRESULT setMute(const Endpoint& endpoint, bool mute) override {
        std::string name;
        const bool sink = target(endpoint, &name);
        if (name.empty()) return E_INVALIDARG;
        return run([&] {
            return sink ? pa_context_set_sink_mute_by_name(context_, name.c_str(), mute, &onSuccess, this)
                        : pa_context_set_source_mute_by_name(context_, name.c_str(), mute, &onSuccess, this);
        });
    }

    HRESULT setDefault(const Endpoint& endpoint) override {
        std::string name;
        const bool sink = target(endpoint, &name);
        if (name.empty()) return E_INVALIDARG;
        return run([&] {
            return sink ? pa_context_set_default_sink(context_, name.c_str(), &onSuccess, this)
                        : pa_context_set_default_source(context_, name.c_str(), &onSuccess, this);
        });
    }

private:
    // Splits an id into kind and Pulse name: "pulse:sink:abc" gives true and "abc",
    // "pulse:source:mic" gives false and "mic". For other ids name is left untouched.
    static bool target(const Endpoint& endpoint, std::string* name) {
        std::string id;
        utf16ToUtf8(endpoint.id, id);
        if (id.compare(0, kSinkPrefix.size(), kSinkPrefix) == 0) {
            *name = id.substr(kSinkPrefix.size());
            return true;
        }
        if (id.compare(0, kSourcePrefix.size(), kSourcePrefix) == 0) *name = id.substr(kSourcePrefix.size());
        return false;
    }

    // Runs one operation and waits for its answer (the mainloop lock held).
    template <class Start>
    HRESULT run(Start start) {
        // Must not be called from a mainloop callback, since that thread has to deliver the
        // answer. success_ is cleared first, so a request that could not be started, or was cut
        // short by stop, ends in E_FAIL and not in an earlier result.
        pa_threaded_mainloop_lock(loop_);
        success_ = false;
        if (!stopped_) wait(start());
        const bool ok = success_;
        pa_threaded_mainloop_unlock(loop_);
        return ok ? S_OK : E_FAIL;
    }

    // Signals are shared by all callbacks, so waking proves nothing and the conditions are tested
    // again. The wait also ends on stop or on a broken context, when no answer may come. Expects
    // the lock to be held, and releases the operation it was given.
    void wait(pa_operation* op) {
        if (!op) return;
        while (!stopped_ && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    static void onState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseDriver*>(self)->loop_, 0);
    }
    static void onSuccess(pa_context*, int success, void* self) {
        auto* d = static_cast<PulseDriver*>(self);
        d->success_ = success != 0;
        pa_threaded_mainloop_signal(d->loop_, 0);
    }

    // Serves the first listing and later changes alike: an index not seen before adds an endpoint,
    // a known one refreshes its name, state and volume.
    void update(bool sink, uint32_t index, const std::string& name, const char* description, const pa_cvolume& volume,
                bool mute, bool unplugged) {
        if (stopped_) return;
        Endpoint e;
        e.id = utf16((sink ? kSinkPrefix : kSourcePrefix) + name);
        e.name = utf16(description ? description : name);
        e.flow = sink ? Flow::kRender : Flow::kCapture;
        e.state = unplugged ? DEVICE_STATE_UNPLUGGED : DEVICE_STATE_ACTIVE;
        e.channels = std::max<int>(1, volume.channels);
        // Pulse allows amplification above the norm, while endpoint scalars end at 1.0, so 98304
        // is reported as 1.0 and not 1.5. The master is the loudest channel: 0.5 and 0.25 give
        // 0.5.
        for (unsigned c = 0; c < volume.channels; ++c)
            e.channelScalars.push_back(std::min(1.0f, static_cast<float>(volume.values[c]) / PA_VOLUME_NORM));
        e.masterScalar = e.channelScalars.empty()
                             ? 1.0f
                             : *std::max_element(e.channelScalars.begin(), e.channelScalars.end());
        e.mute = mute;
        auto& known = sink ? sinks_ : sources_;
        if (!known.count(index)) {
            known[index] = e.id;
            hub_->add(e, false);
            return;
        }
        hub_->setName(e.id, e.name, false);
        hub_->setState(e.id, e.state, false);
        hub_->volumeChanged(e.id, e.channelScalars, e.mute);
    }

    // Called once for each sink and once more with eol set, or with eol negative on an error. Only
    // that last call signals, so wait does not wake for every entry.
    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* d = static_cast<PulseDriver*>(self);
        if (eol || !info) {
            pa_threaded_mainloop_signal(d->loop_, 0);
            return;
        }
        // Only a port known to be unavailable makes the endpoint unplugged. A sink without ports,
        // or with a port of unknown availability, counts as active.
        d->update(true, info->index, info->name ? info->name : "", info->description, info->volume, info->mute,
                  info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO);
    }
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* d = static_cast<PulseDriver*>(self);
        if (eol || !info) {
            pa_threaded_mainloop_signal(d->loop_, 0);
            return;
        }
        if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // a sink's loopback, not a microphone
        d->update(false, info->index, info->name ? info->name : "", info->description, info->volume, info->mute,
                  info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO);
    }
    static void onServer(pa_context*, const pa_server_info* info, void* self) {
        auto* d = static_cast<PulseDriver*>(self);
        if (info && !d->stopped_) {
            if (info->default_sink_name)
                d->hub_->setDefault(Flow::kRender, utf16(kSinkPrefix + info->default_sink_name), -1, false);
            if (info->default_source_name)
                d->hub_->setDefault(Flow::kCapture, utf16(kSourcePrefix + info->default_source_name), -1, false);
        }
        pa_threaded_mainloop_signal(d->loop_, 0);
    }

    // Runs on the mainloop's thread and so cannot wait for answers. It starts a query, drops its
    // own reference to the operation and lets onSink, onSource or onServer take the result later.
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self) {
        auto* d = static_cast<PulseDriver*>(self);
        if (d->stopped_) return;
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            if (pa_operation* op = pa_context_get_server_info(context, &onServer, d)) pa_operation_unref(op);
            return;
        }
        const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
        if (!sink && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            auto& known = sink ? d->sinks_ : d->sources_;
            auto it = known.find(index);
            // Monitor sources never entered the map, so their removal ends here.
            if (it == known.end()) return;
            // A removal event carries only the index, so the id comes from the map and must be
            // used before the entry is erased.
            d->hub_->remove(it->second, false);
            known.erase(it);
            return;
        }
        pa_operation* op = sink ? pa_context_get_sink_info_by_index(context, index, &onSink, d)
                                : pa_context_get_source_info_by_index(context, index, &onSource, d);
        if (op) pa_operation_unref(op);
    }

    Hub* const hub_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool success_ = false;
    // Atomic because stop reads it before taking the lock.
    std::atomic<bool> stopped_{false};
    // pulse index -> endpoint id, touched on the mainloop's thread (or under its lock)
    std::map<uint32_t, std::u16string> sinks_, sources_;
};

}  // namespace

// When connecting fails, the driver is destroyed on return, which also releases whatever connect
// had set up.
std::unique_ptr<BackendDriver> connectPulseAudio(Hub* hub, const std::string& server) {
    auto driver = std::make_unique<PulseDriver>(hub);
    if (!driver->connect(server)) return nullptr;
    return driver;
}

}  // namespace audio_endpoints
}  // namespace platform_os

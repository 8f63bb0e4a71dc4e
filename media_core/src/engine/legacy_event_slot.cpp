/*
 * Lends the caller's event sink to reporting threads as counted holds, so a replaced sink can be
 * freed once store() returns. load() counts a hold under the mutex and notes it in a per-thread
 * list, Ref::reset() undoes both and wakes waiters, and store() publishes the new sink before
 * waiting for other threads' holds on the old one. The forwarder takes a fresh hold for each
 * report, so its own pointer stays valid across replacements.
 */
#include "legacy_event_slot.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace yalo {

LegacyEventSlot m_pEvent;

namespace {

// Kept for the life of the process: reports may arrive from threads that
// outlive static destruction.
struct SlotState {
    std::mutex mu;
    std::condition_variable released;
    IRtmpSDKEvent* sink = nullptr;
    // An entry is erased when its count reaches zero, so a missing key means that nobody holds the
    // sink.
    std::map<IRtmpSDKEvent*, int> inUse;  // reports inside each sink
};

SlotState& state() {
    static SlotState* s = new SlotState();
    return *s;
}

// The sinks this thread holds (a report may nest another).
thread_local std::vector<IRtmpSDKEvent*> tHeld;

int heldHere(IRtmpSDKEvent* sink) {
    int n = 0;
    for (IRtmpSDKEvent* s : tHeld)
        if (s == sink) ++n;
    return n;
}

}  // namespace

LegacyEventSlot::Ref& LegacyEventSlot::Ref::operator=(Ref&& other) noexcept {
    if (this != &other) {
        reset();
        sink_ = other.sink_;
        other.sink_ = nullptr;
    }
    return *this;
}

void LegacyEventSlot::Ref::reset() {
    if (!sink_) return;
    SlotState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.inUse.find(sink_);
        if (it != s.inUse.end() && --it->second == 0) s.inUse.erase(it);
        // Only one entry goes, the newest, because nested reports can hold the same sink twice.
        // The list is per thread, so a Ref has to be reset on the thread that loaded it.
        for (auto h = tHeld.rbegin(); h != tHeld.rend(); ++h)
            if (*h == sink_) {
                // base() points one past the reverse iterator's element, so the step forward is
                // needed: with two entries and h on the last, this erases index 1.
                tHeld.erase(std::next(h).base());
                break;
            }
    }
    s.released.notify_all();
    sink_ = nullptr;
}

LegacyEventSlot::Ref LegacyEventSlot::load() const {
    SlotState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.sink) return Ref();
    // Counted under the same lock that read the sink, so store() cannot swap it and miss this
    // hold.
    ++s.inUse[s.sink];
    tHeld.push_back(s.sink);
    return Ref(s.sink);
}

void LegacyEventSlot::store(IRtmpSDKEvent* sink) {
    SlotState& s = state();
    std::unique_lock<std::mutex> lock(s.mu);
    IRtmpSDKEvent* old = s.sink;
    // Published before the wait, so later reports take the new sink while the old one drains.
    s.sink = sink;
    if (!old || old == sink) return;
    const int mine = heldHere(old);
    // Waiting for this thread's own holds would deadlock. With three holds of which one is ours,
    // the wait ends when the count falls to 1; wait() frees the mutex so that reset() can lower
    // it.
    s.released.wait(lock, [&] {
        auto it = s.inUse.find(old);
        return it == s.inUse.end() || it->second <= mine;
    });
}

bool LegacyEventSlot::isSet() const {
    SlotState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.sink != nullptr;
}

namespace {

class Forwarder final : public IRtmpSDKEvent {
public:
    void on_rtmp_resume(const char* url) override {
        if (auto s = m_pEvent.load()) s->on_rtmp_resume(url);
    }
    void on_rtmp_disconnected(const char* url, int code, const char* text) override {
        if (auto s = m_pEvent.load()) s->on_rtmp_disconnected(url, code, text);
    }
    void on_rtmp_connect_failed(const char* url, int code, const char* text) override {
        if (auto s = m_pEvent.load()) s->on_rtmp_connect_failed(url, code, text);
    }
    void on_rtmp_success() override {
        if (auto s = m_pEvent.load()) s->on_rtmp_success();
    }
    void on_error(int code, const char* text) override {
        if (auto s = m_pEvent.load()) s->on_error(code, text);
    }
    void on_stop_success() override {
        if (auto s = m_pEvent.load()) s->on_stop_success();
    }
    void on_linkmic_call(const char* text) override {
        if (auto s = m_pEvent.load()) s->on_linkmic_call(text);
    }
    void on_linkmic_call_result(const char* streamId, int code, const char* text) override {
        if (auto s = m_pEvent.load()) s->on_linkmic_call_result(streamId, code, text);
    }
    void on_linkmic_stream_connected() override {
        if (auto s = m_pEvent.load()) s->on_linkmic_stream_connected();
    }
    void on_linkmic_stream_failed(int code, const char* text) override {
        if (auto s = m_pEvent.load()) s->on_linkmic_stream_failed(code, text);
    }
    void on_stream_error(const char* userId, int code, const char* text) override {
        if (auto s = m_pEvent.load()) s->on_stream_error(userId, code, text);
    }
    void on_stream_state(const char* userId, int state) override {
        if (auto s = m_pEvent.load()) s->on_stream_state(userId, state);
    }
    void onVoiceRecord(const char* path) override {
        if (auto s = m_pEvent.load()) s->onVoiceRecord(path);
    }
    void on_server_ip(const char* ip) override {
        if (auto s = m_pEvent.load()) s->on_server_ip(ip);
    }
    // The answer is copied while the sink is still held: it may point into it.
    const char* on_check_url(const char* url) override {
        auto s = m_pEvent.load();
        if (!s) return url;
        const char* answer = s->on_check_url(url);
        thread_local std::string kept;
        // The returned text lasts until this thread's next on_check_url with a sink set.
        kept = answer ? answer : "";
        return kept.c_str();
    }
    void on_event(int code, const char* text, int extra) override {
        if (auto s = m_pEvent.load()) s->on_event(code, text, extra);
    }
};

}  // namespace

IRtmpSDKEvent* legacyEventForwarder() {
    static Forwarder* forwarder = new Forwarder();  // never freed: back ends keep it
    return forwarder;
}

}  // namespace yalo

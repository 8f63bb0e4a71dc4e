// The legacy interface's event sink, shared by every thread that reports to
// the legacy caller (the caller's own, the RTMP publisher's work and encode
// threads, the audio-device watcher, the RTC stack's threads). The caller may
// replace the sink at any time and free the old one once the replacement
// returns, so a report holds the sink it took until its call is over, and a
// replacement waits for the reports still inside the old sink.
#pragma once

#include "IRtmpSDK.h"

namespace yalo {

class LegacyEventSlot {
public:
    // The sink taken for one report; it stays in use (and alive) until this
    // goes. Empty when no sink is set.
    class Ref {
    public:
        Ref() = default;
        Ref(Ref&& other) noexcept : sink_(other.sink_) { other.sink_ = nullptr; }
        Ref& operator=(Ref&& other) noexcept;
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() { reset(); }

        IRtmpSDKEvent* get() const { return sink_; }
        IRtmpSDKEvent* operator->() const { return sink_; }
        explicit operator bool() const { return sink_ != nullptr; }
        void reset();

    private:
        friend class LegacyEventSlot;
        explicit Ref(IRtmpSDKEvent* sink) : sink_(sink) {}
        IRtmpSDKEvent* sink_ = nullptr;
    };

    // Takes the current sink for one report.
    Ref load() const;
    // Replaces the sink. Returns once no other thread is inside a call into
    // the replaced sink (a report running on this very thread, one that
    // replaces the sink from inside a call, is not waited for).
    void store(IRtmpSDKEvent* sink);
    LegacyEventSlot& operator=(IRtmpSDKEvent* sink) {
        store(sink);
        return *this;
    }
    // Whether a sink is set (no sink is taken).
    bool isSet() const;
};

// The legacy interface's process-wide event sink (not owned).
extern LegacyEventSlot m_pEvent;

// A sink that never goes away and hands every report to the sink set in
// m_pEvent at that moment (dropping it when none is set): for back ends that
// keep a sink pointer across a publish.
IRtmpSDKEvent* legacyEventForwarder();

}  // namespace yalo

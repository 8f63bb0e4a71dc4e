// A sink (or callback) that one thread attaches and detaches while capture
// threads call it. A call runs without any lock held; detaching waits for a
// call in progress, so that once the detach has returned no call reaches the
// old sink. A thread that is itself inside a sink call of the engine (a sink
// detaching itself, or another sink from within its callback) does not wait:
// the sink is cleared so that no new call starts, and the caller cannot
// deadlock on its own call or on a capture thread waiting for it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace yalo_avengine {

// Whether the current thread is inside a sink call (shared by all slots).
inline bool& insideSinkCall() {
    static thread_local bool inside = false;
    return inside;
}

template <typename T>
class SinkSlot {
public:
    void set(T value) {
        std::unique_lock<std::mutex> lock(mu_);
        value_ = value;
    }
    // Detaches; waits for calls of other threads unless this thread is in a sink call.
    void clear() {
        std::unique_lock<std::mutex> lock(mu_);
        value_ = T();
        if (!insideSinkCall()) cv_.wait(lock, [this] { return busy_ == 0; });
    }
    T get() {
        std::lock_guard<std::mutex> lock(mu_);
        return value_;
    }
    bool empty() {
        std::lock_guard<std::mutex> lock(mu_);
        return !value_;
    }
    // Calls f(value) when a value is attached; false when none is.
    template <typename F>
    bool call(F&& f) {
        T value;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!value_) return false;
            value = value_;
            ++busy_;
        }
        bool& inside = insideSinkCall();
        const bool wasInside = inside;
        inside = true;
        f(value);
        inside = wasInside;
        {
            std::lock_guard<std::mutex> lock(mu_);
            --busy_;
        }
        cv_.notify_all();
        return true;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    T value_{};
    int busy_ = 0;
};

}  // namespace yalo_avengine

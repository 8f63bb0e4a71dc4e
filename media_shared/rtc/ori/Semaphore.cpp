#include "media_shared/rtc/ori/Semaphore.h"

#include <chrono>

namespace yrtc {

void Semaphore::signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ <= 0) {
        ++wakeups_;
        cond_.notify_one();
    }
}

void Semaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--count_ < 0) {
        cond_.wait(lock, [this] { return wakeups_ > 0; });
        --wakeups_;
    }
}

bool Semaphore::waitFor(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--count_ < 0) {
        if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                            [this] { return wakeups_ > 0; })) {
            ++count_;
            return false;
        }
        --wakeups_;
    }
    return true;
}

}  // namespace yrtc

// A counting semaphore: signal adds one to the count and, when the count is
// still 0 or below, leaves a pending wake-up for one waiter; wait takes one
// from the count and, when it went below 0, sleeps until a wake-up is
// pending and takes it.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

namespace yrtc {

class Semaphore {
public:
    explicit Semaphore(int count = 0) : count_(count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    void wait();
    // As wait, giving up after timeoutMs; false then (the count is restored,
    // so a later signal is not lost to the withdrawn waiter).
    bool waitFor(int64_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int count_;
    int wakeups_ = 0;
};

}  // namespace yrtc

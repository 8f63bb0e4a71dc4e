// The worker threads of the first-generation publishers: each waits on a
// semaphore for items of its own queue and ends when its running flag drops.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "media_shared/rtc/ori/Semaphore.h"

namespace yrtc {

// Takes the oldest item off |queue| under |mutex|; false when it is empty.
template <class T>
bool PopFront(std::mutex& mutex, std::deque<T>& queue, T* out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) return false;
    *out = std::move(queue.front());
    queue.pop_front();
    return true;
}

// Empties every one of |containers| under |mutex|.
template <class... Containers>
void ClearUnder(std::mutex& mutex, Containers&... containers) {
    std::lock_guard<std::mutex> lock(mutex);
    (containers.clear(), ...);
}

// Ends a worker that waits on |wake|: clears |running|, wakes it and joins it.
void StopWorker(std::atomic<bool>& running, Semaphore& wake, std::thread& worker);

}  // namespace yrtc

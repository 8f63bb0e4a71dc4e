/*
 * Clears the flag before signalling, so the woken worker finds it false; join then blocks until
 * the thread has ended.
 */
#include "media_shared/rtc/ori/WorkerQueue.h"

namespace yrtc {

void StopWorker(std::atomic<bool>& running, Semaphore& wake, std::thread& worker) {
    running = false;
    wake.signal();
    if (worker.joinable()) worker.join();
}

}  // namespace yrtc

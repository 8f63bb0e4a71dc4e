/*
 * Hands out fixed-size receive buffers and takes them back through one mutex-guarded queue, first
 * in, first out, allocating only when no spare is left.
 */
#include "ori/RtpDataBufferPool.h"

namespace yrtc {

RtpDataBufferPool& RtpDataBufferPool::instance() {
    // Never destroyed: receive threads may still give buffers back at exit.
    static RtpDataBufferPool* const pool = new RtpDataBufferPool();
    return *pool;
}

uint8_t* RtpDataBufferPool::acquire() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            uint8_t* buffer = spare_.front();
            spare_.pop_front();
            return buffer;
        }
    }
    return new uint8_t[kBufferSize];
}

void RtpDataBufferPool::release(uint8_t* buffer) {
    if (!buffer)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue has no cap: spares stay until clear frees them.
    spare_.push_back(buffer);
}

void RtpDataBufferPool::clear() {
    std::deque<uint8_t*> spare;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping under the lock leaves the deletes outside it; buffers still held by callers are
        // not touched.
        spare.swap(spare_);
    }
    for (uint8_t* buffer : spare)
        delete[] buffer;
}

size_t RtpDataBufferPool::spare() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spare_.size();
}

}  // namespace yrtc

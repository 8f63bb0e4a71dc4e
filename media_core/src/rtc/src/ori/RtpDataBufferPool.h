// The process-wide pool of 1500-byte receive buffers: the transport's receive
// thread takes one per datagram, the subscriber's receive thread gives it back
// once the datagram is processed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace yrtc {

class RtpDataBufferPool {
public:
    static constexpr size_t kBufferSize = 1500;

    // Created on first use, never destroyed.
    static RtpDataBufferPool& instance();

    // The oldest spare buffer, or a new one of kBufferSize bytes.
    uint8_t* acquire();
    // Keeps |buffer| (from acquire) for reuse.
    void release(uint8_t* buffer);
    // Frees every spare buffer.
    void clear();
    size_t spare() const;

private:
    RtpDataBufferPool() = default;
    mutable std::mutex mutex_;
    std::deque<uint8_t*> spare_;
};

}  // namespace yrtc

// How the first-generation receivers send RTCP on their stream's path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yrtc {

// Implemented by the subscriber: sends one finished RTCP datagram (it is
// dropped while the path is not connected; the caller does not learn it).
class RtpRtcpEventOri {
public:
    virtual ~RtpRtcpEventOri() = default;
    virtual void sendRtcp(const uint8_t* data, size_t length) = 0;
};

}  // namespace yrtc

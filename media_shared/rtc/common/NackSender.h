// How a receiver's NACK module asks for lost packets.
#pragma once

#include <cstdint>
#include <vector>

namespace yrtc {

// Implemented by the receivers: sends one RTCP NACK for the numbers given
// (oldest first).
class NackSender {
public:
    virtual void sendNack(const std::vector<uint16_t>& sequence_numbers) = 0;

protected:
    virtual ~NackSender() = default;
};

}  // namespace yrtc

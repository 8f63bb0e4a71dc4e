// What the library's UDP transport tells the stream that owns it. The
// receive thread calls onConnected and onData, the check thread
// onConnectFailed and onDisconnected; none may close the transport.
#pragma once

#include <stdint.h>

namespace yrtc {
namespace standalone {

class ITransportEvent {
public:
    virtual ~ITransportEvent() {}
    virtual void onConnected() = 0;
    virtual void onConnectFailed() = 0;
    virtual void onDisconnected() = 0;
    // A datagram that is not STUN; the bytes are valid during the call only.
    virtual void onData(const uint8_t* data, int32_t length) = 0;
};

}  // namespace standalone
}  // namespace yrtc

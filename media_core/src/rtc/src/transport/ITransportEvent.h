// What a media transport tells the stream that owns it. Every call runs on
// the transport's thread; the first-generation transport (IceConnection)
// calls from its receive thread (onConnected, onData) and its check thread
// (onConnectFail, onDisconnected).
#pragma once

#include <stdint.h>

class ITransportEvent {
public:
    virtual ~ITransportEvent() {}
    // The path is up (the server's first binding request was answered).
    virtual void onConnected() {}
    // No datagram for the silence time-out before the path came up.
    virtual void onConnectFail() {}
    // No datagram for the silence time-out after the path was up.
    virtual void onDisconnected() {}
    // A media (non-STUN) datagram; the bytes are valid during the call only.
    virtual void onData(const uint8_t* data, int length) {
        (void)data;
        (void)length;
    }
};

// A client socket: connects to one peer (for UDP, fixes the peer).
#pragma once

#include "media_shared/rtc/ori/CSimpleSocket.h"

class CActiveSocket : public CSimpleSocket {
public:
    explicit CActiveSocket(CSocketType type = SocketTypeTcp) : CSimpleSocket(type) {}
    // Resolves host (first IPv4 address) and connects; false without a
    // valid socket, without a host, with port 0 or when the connect fails.
    bool open(const char* host, uint16_t port);
};

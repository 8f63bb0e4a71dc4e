#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ytesting {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
uint16_t freeTcpPort();
uint16_t freeUdpPort();

// True once a TCP connection to host:port succeeds within the timeout.
bool waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout,
                    const std::string& host = "127.0.0.1");

// True once another socket holds UDP port 127.0.0.1:port (a reader that has
// started listening), within the timeout.
bool waitForUdpPortTaken(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace ytesting

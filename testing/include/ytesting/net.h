#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ytesting {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
uint16_t freeTcpPort();
uint16_t freeUdpPort();
// True while some socket holds UDP port |port| of 127.0.0.1 (a receiver such
// as ffmpeg or GStreamer is listening on it).
bool udpPortTaken(uint16_t port);

// True once a TCP connection to host:port succeeds within the timeout.
bool waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout,
                    const std::string& host = "127.0.0.1");

}  // namespace ytesting

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ytesting {

// A port on 127.0.0.1 that was free a moment ago (bound and released), from
// below the kernel's ephemeral range, so that no outgoing socket of another
// program takes it before its user binds it (or while its server is down for
// a moment), and never one handed out before in this process. A UDP port is
// even and the port above it was free too (an RTP port and its RTCP port).
uint16_t freeTcpPort();
uint16_t freeUdpPort();

// A UDP socket (close-on-exec) bound to a free port on 127.0.0.1, with that
// port in *port; the caller closes it. Throws std::runtime_error.
int bindLoopbackUdp(uint16_t* port);

// True once a TCP connection to host:port succeeds within the timeout. A
// connect error that waiting does not mend (see connectErrorPasses) ends the
// wait at once; the last error goes to *error (0 after a connection).
bool waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout,
                    const std::string& host = "127.0.0.1", int* error = nullptr);

// Whether a connect error (errno) may pass while a server starts: nothing
// listens yet, or the attempt was cut short. Others stay: "Network is
// unreachable" or a connect that is never answered (the interface is
// down; each try waits 2 s at most), a firewall's refusal.
bool connectErrorPasses(int error);

// True once another socket holds the TCP port on 127.0.0.1, found without
// connecting (a server taking a single client, such as `ffmpeg -listen 1`,
// keeps its one connection for the real client), within the timeout.
bool waitForTcpPortBound(uint16_t port, std::chrono::milliseconds timeout);

// True once another socket holds each of the UDP ports on 127.0.0.1 (a
// reader such as ffmpeg or GStreamer is listening), within the timeout.
bool waitForUdpPortsBound(const std::vector<uint16_t>& ports, std::chrono::milliseconds timeout);

// A TCP socket listening on a free port of 127.0.0.1 that only counts the
// connections made to it: for tests that show nothing reached the network.
class CountingTcpListener {
public:
    CountingTcpListener();  // throws std::runtime_error
    ~CountingTcpListener();
    CountingTcpListener(const CountingTcpListener&) = delete;
    CountingTcpListener& operator=(const CountingTcpListener&) = delete;
    uint16_t port() const { return port_; }
    // Connections made since the last call (accepted and closed at once).
    int accepted();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A TCP relay on a free port of 127.0.0.1 to a server on 127.0.0.1 that hands
// what the server sends on to the client one byte every `gap` (what the client
// sends goes through at once): a slow or hostile path that keeps every single
// read of the client within any time-out while the exchange as a whole drags
// on. One client at a time; the destructor ends the relay and its connection.
class TricklingTcpRelay {
public:
    TricklingTcpRelay(uint16_t serverPort, std::chrono::milliseconds gap);  // throws std::runtime_error
    ~TricklingTcpRelay();
    TricklingTcpRelay(const TricklingTcpRelay&) = delete;
    TricklingTcpRelay& operator=(const TricklingTcpRelay&) = delete;
    uint16_t port() const { return port_; }
    // Bytes handed on to clients so far.
    size_t trickled() const { return trickled_.load(); }

private:
    void run();
    int listener_ = -1;
    uint16_t port_ = 0;
    uint16_t serverPort_;
    std::chrono::milliseconds gap_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> trickled_{0};
    std::thread thread_;
};

}  // namespace ytesting

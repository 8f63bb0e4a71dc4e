// A blocking IPv4 socket with the operations the first-generation transport
// calls (POSIX sockets here). Every call records the last socket error.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>
#include <string>

class CSimpleSocket {
public:
    // The receive buffer a media socket asks for: room for the largest key
    // picture of a 1080p layer arriving at once, with what follows it.
    static constexpr int kDefaultReceiveBufferBytes = 2 << 20;
    // The sizes a setting may ask for: a privileged process books twice the
    // size for every socket past the system's cap.
    static constexpr int kMinReceiveBufferBytes = 64 << 10;
    static constexpr int kMaxReceiveBufferBytes = 64 << 20;
    // The receive buffer a setting's text asks for ("YRTC_RECEIVE_BUFFER_BYTES"):
    // a whole number of bytes (digits only) from kMinReceiveBufferBytes to
    // kMaxReceiveBufferBytes. No text gives the default; any other text
    // ("12abc", "1e6", a size out of range) gives the default with a warning
    // in the log.
    static int receiveBufferFromSetting(const char* text);

    enum CSocketType { SocketTypeInvalid = 0, SocketTypeTcp = 1, SocketTypeUdp = 2 };

    explicit CSimpleSocket(CSocketType type = SocketTypeTcp);
    virtual ~CSimpleSocket();
    CSimpleSocket(const CSimpleSocket&) = delete;
    CSimpleSocket& operator=(const CSimpleSocket&) = delete;

    // Creates the socket; false when the system refuses.
    bool initialize();
    bool isSocketValid() const { return fd_.load() >= 0; }
    // SOL_SOCKET options (SO_SNDBUF, SO_RCVBUF, ...).
    bool setOption(int name, int value);
    // Asks for a receive buffer of |bytes|: SO_RCVBUF, which the system caps
    // at net.core.rmem_max, then SO_RCVBUFFORCE past that cap where the
    // process is allowed to. Returns the size the kernel reports (it books
    // twice the data for its own overhead, so twice what was granted), 0
    // when it cannot be read.
    int setReceiveBuffer(int bytes);
    bool setReceiveTimeout(int seconds, int microseconds);
    bool setSendTimeout(int seconds, int microseconds);

    // One datagram (UDP) or up to maxBytes (TCP). A UDP datagram from any
    // address other than the connected peer is dropped and 0 returned.
    // Returns the length, or -1 on an error or time-out.
    int receive(int maxBytes, uint8_t* buffer);
    // Returns the bytes sent or -1; nothing is sent for no data.
    int send(const uint8_t* data, size_t length);
    // Ends the traffic: a receive blocked in another thread returns. The
    // handle stays reserved until close(), so no other socket can take it
    // while that thread is still inside a call.
    void shutdown();
    bool close();

    int socketError() const { return error_.load(); }
    uint16_t localPort() const { return ntohs(local_.sin_port); }
    std::string localIp() const;
    uint16_t peerPort() const { return ntohs(peer_.sin_port); }
    std::string peerIp() const;
    const sockaddr_in& peerAddress() const { return peer_; }

protected:
    void recordError(int error) { error_ = error; }

    CSocketType type_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> shut_{false};
    std::atomic<int> error_{0};
    bool connected_ = false;
    sockaddr_in local_{};
    sockaddr_in peer_{};
};

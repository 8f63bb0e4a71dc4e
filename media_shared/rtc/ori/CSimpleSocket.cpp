/*
 * Wraps one IPv4 socket handle, kept in an atomic so that one thread can end the traffic while
 * another is blocked in it. The calls come in order: initialize() creates the handle, options and
 * time-outs are set on it, open() fixes the peer, then receive() and send() run until shutdown()
 * or close(). Once shut_ is set, new transfers fail at once; after close(), initialize() can start
 * afresh.
 */
#include "media_shared/rtc/ori/CSimpleSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "media_shared/rtc/ori/CActiveSocket.h"
#include "rtc_base/logging.h"

namespace {

std::string dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    return text;
}

// Zero in both fields means no time-out: the call then blocks indefinitely.
bool setTimeout(int fd, int option, int seconds, int microseconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

}  // namespace

CSimpleSocket::CSimpleSocket(CSocketType type) : type_(type) {}

CSimpleSocket::~CSimpleSocket() { close(); }

bool CSimpleSocket::initialize() {
    // An open handle is kept, even after shutdown(); shut_ is cleared only when a new one is
    // created, so close() must come first.
    if (isSocketValid()) return true;
    if (type_ != SocketTypeTcp && type_ != SocketTypeUdp) return false;
    int fd = ::socket(AF_INET, type_ == SocketTypeUdp ? SOCK_DGRAM : SOCK_STREAM,
                      type_ == SocketTypeUdp ? IPPROTO_UDP : IPPROTO_TCP);
    recordError(fd < 0 ? errno : 0);
    if (fd < 0) return false;
    fd_ = fd;
    shut_ = false;
    return true;
}

bool CSimpleSocket::setOption(int name, int value) {
    bool ok = setsockopt(fd_.load(), SOL_SOCKET, name, &value, sizeof(value)) == 0;
    recordError(ok ? 0 : errno);
    return ok;
}

int CSimpleSocket::receiveBufferFromSetting(const char* text) {
    if (!text || !*text) return kDefaultReceiveBufferBytes;
    long long value = 0;
    bool whole = true;
    // Stops once the value passes the maximum, so a long run of digits cannot overflow:
    // "99999999999" ends at 99999999, which the range test below then rejects.
    for (const char* p = text; *p && whole; ++p) {
        if (*p < '0' || *p > '9') whole = false;
        else if ((value = value * 10 + (*p - '0')) > kMaxReceiveBufferBytes) break;
    }
    if (whole && value >= kMinReceiveBufferBytes && value <= kMaxReceiveBufferBytes) return static_cast<int>(value);
    RTC_LOG(LS_WARNING) << "receive buffer setting [" << std::string(text).substr(0, 32) << "] is not a whole number of "
                        << kMinReceiveBufferBytes << " to " << kMaxReceiveBufferBytes << " bytes: "
                        << kDefaultReceiveBufferBytes << " taken";
    return kDefaultReceiveBufferBytes;
}

int CSimpleSocket::setReceiveBuffer(int bytes) {
    const int fd = fd_.load();
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    int granted = 0;
    socklen_t length = sizeof(granted);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        return 0;
    // The reported size is double the grant, hence the halving: with a cap of 212992, a request
    // for 2097152 reads back as 425984, and half of that is too small, so the forced option is
    // tried.
    if (granted / 2 < bytes && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0) {
        length = sizeof(granted);
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
            return 0;
    }
    // A refused option is not recorded as an error; the caller judges by the returned size.
    recordError(0);
    return granted;
}

bool CSimpleSocket::setReceiveTimeout(int seconds, int microseconds) {
    bool ok = setTimeout(fd_.load(), SO_RCVTIMEO, seconds, microseconds);
    recordError(ok ? 0 : errno);
    return ok;
}

bool CSimpleSocket::setSendTimeout(int seconds, int microseconds) {
    bool ok = setTimeout(fd_.load(), SO_SNDTIMEO, seconds, microseconds);
    recordError(ok ? 0 : errno);
    return ok;
}

int CSimpleSocket::receive(int maxBytes, uint8_t* buffer) {
    const int fd = fd_.load();
    if (fd < 0 || shut_ || !buffer || maxBytes <= 0) return -1;
    if (type_ == SocketTypeTcp) {
        ssize_t n;
        do {
            n = ::recv(fd, buffer, static_cast<size_t>(maxBytes), 0);
        } while (n < 0 && errno == EINTR);
        recordError(n < 0 ? errno : 0);
        // For TCP, 0 means that the peer has ended its side of the stream.
        return n < 0 ? -1 : static_cast<int>(n);
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n;
    do {
        // recvfrom overwrites the length, so each retry has to set it again.
        fromLen = sizeof(from);
        n = ::recvfrom(fd, buffer, static_cast<size_t>(maxBytes), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    } while (n < 0 && errno == EINTR);
    recordError(n < 0 ? errno : 0);
    if (n < 0) return -1;
    // A receive woken by shutdown() can return without an error; this turns it into -1, so that
    // the reading thread does not take it for an empty datagram.
    if (shut_) return -1;
    if (connected_ && (from.sin_port != peer_.sin_port || from.sin_addr.s_addr != peer_.sin_addr.s_addr)) {
        RTC_LOG(LS_ERROR) << "invalide udp date from attach " << ntohs(from.sin_port);
        return 0;
    }
    return static_cast<int>(n);
}

int CSimpleSocket::send(const uint8_t* data, size_t length) {
    const int fd = fd_.load();
    if (fd < 0 || shut_) return -1;
    // Without this check a UDP socket would send an empty datagram.
    if (!data || length == 0) return 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a broken TCP connection into an error return; otherwise SIGPIPE would
        // by default end the process.
        n = ::send(fd, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    recordError(n < 0 ? errno : 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

void CSimpleSocket::shutdown() {
    // Set before the system call, so that a thread it wakes already sees the flag.
    shut_ = true;
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool CSimpleSocket::close() {
    // The exchange hands the descriptor to one caller only. A second close() gets -1 and returns
    // false, and so cannot close a number the system has since given to another socket.
    const int fd = fd_.exchange(-1);
    if (fd < 0) return false;
    shut_ = true;
    ::shutdown(fd, SHUT_RDWR);
    bool ok = ::close(fd) == 0;
    recordError(ok ? 0 : errno);
    connected_ = false;
    return ok;
}

std::string CSimpleSocket::localIp() const { return dotted(local_); }
std::string CSimpleSocket::peerIp() const { return dotted(peer_); }

bool CActiveSocket::open(const char* host, uint16_t port) {
    const int fd = fd_.load();
    if (fd < 0 || !host || !*host || port == 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = type_ == SocketTypeUdp ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        // The resolver reports failures through its own codes, so a fixed errno value is recorded.
        recordError(EHOSTUNREACH);
        return false;
    }
    sockaddr_in peer{};
    memcpy(&peer, found->ai_addr, sizeof(peer));
    freeaddrinfo(found);
    peer.sin_port = htons(port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    } while (rc < 0 && errno == EINTR);
    recordError(rc < 0 ? errno : 0);
    if (rc < 0) return false;
    // Stored only after a successful connect, since receive() compares each UDP sender with it
    // once connected_ is set. The local address is read now because connecting is what picks it on
    // an unbound socket.
    peer_ = peer;
    socklen_t len = sizeof(local_);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local_), &len);
    connected_ = true;
    return true;
}

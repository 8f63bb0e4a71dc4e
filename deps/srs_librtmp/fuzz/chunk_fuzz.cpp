// The chunk reader fed what a server sends after the handshake; the control
// messages it answers go back over the same socket pair and are drained.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "rtmp_protocol.h"
#include "srs_librtmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;  // stays within the socket buffer
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int big = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    srs_internal::Socket sock;
    sock.setTimeouts(50, 50);
    sock.adopt(fds[0]);
    srs_internal::ChunkStream chunks(&sock);
    chunks.setMaxBufferedBytes(4u << 20);
    srs_internal::RtmpMessage m;
    std::deque<srs_internal::RtmpMessage> tags;
    for (int i = 0; i < 10000; ++i) {
        if (chunks.recvMessage(&m) != ERROR_SUCCESS) break;
        if (m.type == 22) splitAggregate(m, &tags);
        tags.clear();
        char sink[4096];
        while (::recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(fds[1]);
    return 0;  // the socket closes fds[0]
}

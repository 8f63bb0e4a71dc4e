/*
 * Carries RTMP messages over a non-blocking TCP socket with bounded waits, cutting outgoing
 * messages into chunks and reassembling incoming ones. recvMessage repeats readChunk until a
 * message is complete, lets handleControl act on protocol control messages and returns the others.
 * Unfinished messages wait in streams_ under their chunk stream id, while buffered_ tracks the sum
 * of their received bytes. Reading can also write, since acknowledgements and control replies go
 * out on the same socket.
 */
#include "rtmp_protocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "srs_librtmp.h"

namespace srs_internal {

namespace {

// Largest message the reader accepts (the 24-bit length field allows 16 MiB).
constexpr uint32_t kMaxMessage = 0xFFFFFF;
// Largest chunk size either side may choose.
constexpr uint32_t kMaxChunkSize = 0xFFFFFF;

uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put24(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Returns 0 once poll reports anything, including an error or hang-up, which the caller's next
// recv or send then reveals. A signal restarts the wait with the full time-out.
int waitFd(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    while (true) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return 0;
        if (r == 0) return ERROR_SOCKET_TIMEOUT;
        if (errno != EINTR) return events == POLLIN ? ERROR_SOCKET_READ : ERROR_SOCKET_WRITE;
    }
}

}  // namespace

Socket::~Socket() { close(); }

// Setting fd_ to -1 makes a second close do nothing and makes later reads and writes return
// ERROR_SOCKET_CLOSED.
void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Takes a numeric IPv4 address, not a host name. An existing connection is dropped first, and fd_
// is set only on success, so each failure path closes the local fd itself.
int Socket::connectTo(const std::string& ip, int port) {
    close();
    bytesRead_ = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ERROR_SOCKET_CREATE;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        return ERROR_SOCKET_CONNECT;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return ERROR_SOCKET_CONNECT;
        }
        int r = waitFd(fd, POLLOUT, sendMs_);
        int err = 0;
        socklen_t len = sizeof(err);
        // Being writable only means the connection attempt has ended; SO_ERROR tells whether it
        // succeeded.
        if (r != 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return r == ERROR_SOCKET_TIMEOUT ? ERROR_SOCKET_TIMEOUT : ERROR_SOCKET_CONNECT;
        }
    }
    fd_ = fd;
    return ERROR_SUCCESS;
}

// Tries recv first and waits only when nothing is there. The time-out covers each wait, not the
// whole read, so a slow peer that keeps sending can stretch the call beyond it. On failure, bytes
// already taken are lost to the caller but stay counted in bytesRead_.
int Socket::readFully(void* buf, size_t n) {
    if (fd_ < 0) return ERROR_SOCKET_CLOSED;
    auto* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd_, p + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            bytesRead_ += static_cast<uint64_t>(r);
            continue;
        }
        if (r == 0) return ERROR_SOCKET_CLOSED;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return ERROR_SOCKET_READ;
        int w = waitFd(fd_, POLLIN, recvMs_);
        if (w != 0) return w;
    }
    return ERROR_SUCCESS;
}

int Socket::writeFully(const void* buf, size_t n) {
    if (fd_ < 0) return ERROR_SOCKET_CLOSED;
    auto* p = static_cast<const uint8_t*>(buf);
    size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t r = ::send(fd_, p + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ERROR_SOCKET_WRITE;
        int w = waitFd(fd_, POLLOUT, sendMs_);
        if (w != 0) return w;
    }
    return ERROR_SUCCESS;
}

// Belongs with each new connection: both directions start again at 128-byte chunks, and lastAck_
// must return to zero along with the byte counter that connectTo clears, or the unsigned
// difference in maybeAck would wrap.
void ChunkStream::reset() {
    streams_.clear();
    buffered_ = 0;
    inChunkSize_ = 128;
    outChunkSize_ = 128;
    ackWindow_ = 0;
    lastAck_ = 0;
}

// Reads exactly one chunk and adds it to its stream's message. complete turns true only when that
// chunk finishes the message, and only then is out filled. Chunks of different streams may
// interleave, as each has its own CsState.
int ChunkStream::readChunk(bool* complete, RtmpMessage* out) {
    *complete = false;
    uint8_t b0;
    int ret = sock_->readFully(&b0, 1);
    if (ret) return ret;
    uint8_t fmt = b0 >> 6;
    uint32_t csid = b0 & 0x3F;
    if (csid == 0) {
        uint8_t b;
        if ((ret = sock_->readFully(&b, 1))) return ret;
        // Ids 0 and 1 in the first byte are escapes for longer forms. One extra byte of 6 gives id
        // 70; two extra bytes 1 and 1 give 64 + 1 + 256 = 321.
        csid = 64 + b;
    } else if (csid == 1) {
        uint8_t b[2];
        if ((ret = sock_->readFully(b, 2))) return ret;
        csid = 64 + b[0] + b[1] * 256u;
    }
    // Each chunk stream costs state; a peer gets a few dozen of them.
    auto found = streams_.find(csid);
    // Must run before streams_[csid], which would create the entry. Streams already known continue
    // at the limit.
    if (found == streams_.end() && streams_.size() >= kMaxChunkStreams) return ERROR_RTMP_CHUNK_LIMIT;
    CsState& cs = streams_[csid];
    static const int kHeaderSize[4] = {11, 7, 3, 0};
    uint8_t h[11];
    if (kHeaderSize[fmt] > 0 && (ret = sock_->readFully(h, static_cast<size_t>(kHeaderSize[fmt])))) return ret;
    // A header type 1 to 3 on a chunk stream never seen before has nothing to
    // continue from.
    if (fmt != 0 && !cs.seen) return ERROR_RTMP_CHUNK;
    bool newMessage = cs.got == 0;
    if (fmt == 0 && !newMessage) {
        // A fresh full header in the middle of a message restarts it.
        buffered_ -= cs.got;
        cs.got = 0;
        newMessage = true;
    }
    uint32_t tsField = 0;
    if (fmt <= 2) {
        tsField = be24(h);
        cs.extended = tsField == 0xFFFFFF;
        if (fmt <= 1) {
            uint32_t length = be24(h + 3);
            // A header in the middle of a message may repeat the length but not change it, because
            // got is measured against it.
            if (!newMessage && length != cs.length) return ERROR_RTMP_CHUNK;
            cs.length = length;
            cs.type = h[6];
        }
        if (fmt == 0) cs.streamId = uint32_t(h[7]) | (uint32_t(h[8]) << 8) | (uint32_t(h[9]) << 16) | (uint32_t(h[10]) << 24);
    }
    if (cs.extended) {
        uint8_t e[4];
        if ((ret = sock_->readFully(e, 4))) return ret;
        // The flag stays set from the stream's last header of type 0 to 2, so a type 3 chunk also
        // carries these four bytes. They are consumed to stay in step, but not used.
        if (fmt <= 2) tsField = be32(e);
    }
    cs.seen = true;
    if (fmt == 0) {
        cs.timestamp = tsField;
        cs.delta = 0;
    } else if (fmt <= 2) {
        // The delta is kept for type 3 chunks that start a new message: a full header at 1000,
        // then a delta of 40, then a type 3 start give 1000, 1040 and 1080.
        cs.delta = tsField;
        cs.timestamp += tsField;
    } else if (newMessage) {
        cs.timestamp += cs.delta;
    }
    if (cs.length > kMaxMessage) return ERROR_RTMP_CHUNK;
    // The payload grows as its bytes arrive, never ahead of them from the
    // declared length alone; the bytes held for unfinished messages of all
    // chunk streams together stay within the bound.
    if (newMessage) cs.payload.clear();
    // A 300-byte message at chunk size 128 arrives as 128, 128 and 44. With length 0, n is 0 and
    // the message completes at once with an empty payload.
    uint32_t n = cs.length - cs.got;
    if (n > inChunkSize_) n = inChunkSize_;
    if (n > 0) {
        if (buffered_ + n > maxBuffered_) return ERROR_RTMP_CHUNK_LIMIT;
        cs.payload.resize(cs.got + n);
        if ((ret = sock_->readFully(cs.payload.data() + cs.got, n))) return ret;
        buffered_ += n;
    }
    cs.got += n;
    // Runs after every chunk, so an acknowledgement can go out while a large message is still
    // arriving.
    if ((ret = maybeAck())) return ret;
    if (cs.got >= cs.length) {
        out->type = cs.type;
        out->timestamp = cs.timestamp;
        out->streamId = cs.streamId;
        // The swap hands the payload over without copying. The bytes then leave buffered_ before
        // got is cleared, since got is the amount to subtract.
        out->payload.swap(cs.payload);
        cs.payload.clear();
        buffered_ -= cs.got;
        cs.got = 0;
        *complete = true;
    }
    return ERROR_SUCCESS;
}

// Sends the total bytes received once at least a full window has arrived since the last report. A
// window of 0, the state after reset, turns this off. The total is sent modulo 2^32, while the
// comparison uses 64 bits.
int ChunkStream::maybeAck() {
    if (ackWindow_ == 0) return ERROR_SUCCESS;
    uint64_t total = sock_->bytesRead();
    if (total - lastAck_ < ackWindow_) return ERROR_SUCCESS;
    lastAck_ = total;
    std::vector<uint8_t> b;
    put32(b, static_cast<uint32_t>(total));
    return sendMessage(2, 3, 0, 0, b.data(), b.size());
}

// Acts on message types 1 to 6 and marks them consumed; other types are left for the caller. Short
// payloads are ignored, except for a chunk size, where they are an error.
int ChunkStream::handleControl(const RtmpMessage& msg, bool* consumed) {
    *consumed = true;
    const auto& p = msg.payload;
    switch (msg.type) {
        case 1:  // set chunk size
            if (p.size() < 4) return ERROR_RTMP_CHUNK;
            {
                // The top bit is masked off before the range check. Zero must be refused, as
                // readChunk would then take no payload and never finish a message.
                uint32_t size = be32(p.data()) & 0x7FFFFFFF;
                if (size < 1 || size > kMaxChunkSize) return ERROR_RTMP_CHUNK;
                inChunkSize_ = size;
            }
            return ERROR_SUCCESS;
        case 2:  // abort message
            if (p.size() >= 4) {
                auto it = streams_.find(be32(p.data()));
                if (it != streams_.end()) {
                    // The partial bytes leave the shared total before got is cleared. The entry
                    // itself stays, so later chunks can still build on its last header.
                    buffered_ -= it->second.got;
                    it->second.got = 0;
                    it->second.payload.clear();
                    it->second.payload.shrink_to_fit();
                }
            }
            return ERROR_SUCCESS;
        case 3:  // acknowledgement from the peer
            return ERROR_SUCCESS;
        case 5:  // window acknowledgement size
            if (p.size() >= 4) ackWindow_ = be32(p.data());
            return ERROR_SUCCESS;
        case 6:  // set peer bandwidth: answer with our window acknowledgement size
            if (p.size() >= 4) return sendWindowAckSize(be32(p.data()));
            return ERROR_SUCCESS;
        case 4:  // user control
            if (p.size() >= 6 && p[0] == 0 && p[1] == 6) {
                // ping request: answer with a ping response carrying the same time
                std::vector<uint8_t> b = {0, 7, p[2], p[3], p[4], p[5]};
                return sendMessage(2, 4, 0, 0, b.data(), b.size());
            }
            return ERROR_SUCCESS;
        default:
            *consumed = false;
            return ERROR_SUCCESS;
    }
}

// out also serves as scratch space for control messages, so its content counts only when the call
// returns success.
int ChunkStream::recvMessage(RtmpMessage* out) {
    while (true) {
        bool complete = false;
        int ret = readChunk(&complete, out);
        if (ret == ERROR_RTMP_CHUNK_LIMIT) {
            // A peer past the bounds is not read from again.
            streams_.clear();
            buffered_ = 0;
            sock_->close();
        }
        if (ret) return ret;
        if (!complete) continue;
        bool consumed = false;
        if ((ret = handleControl(*out, &consumed))) return ret;
        if (!consumed) return ERROR_SUCCESS;
    }
}

// Builds the full header, the payload and its continuation headers in one buffer and writes them
// together. Size 0 sends just the header.
int ChunkStream::sendMessage(uint32_t csid, uint8_t type, uint32_t timestamp, uint32_t streamId,
                             const uint8_t* data, size_t size) {
    if (size > kMaxMessage) return ERROR_RTMP_ARGUMENT;
    // Only ids 2 to 63 fit the one-byte form written here; 0 and 1 announce longer forms.
    if (csid < 2 || csid > 63) return ERROR_RTMP_ARGUMENT;
    bool ext = timestamp >= 0xFFFFFF;
    std::vector<uint8_t> b;
    // Room for the 12-byte header and its extended timestamp, plus up to 5 bytes for each
    // continuation.
    b.reserve(size + 16 + (size / outChunkSize_ + 1) * 5);
    b.push_back(static_cast<uint8_t>(csid));
    put24(b, ext ? 0xFFFFFF : timestamp);
    put24(b, static_cast<uint32_t>(size));
    b.push_back(type);
    b.push_back(uint8_t(streamId));
    b.push_back(uint8_t(streamId >> 8));
    b.push_back(uint8_t(streamId >> 16));
    b.push_back(uint8_t(streamId >> 24));
    if (ext) put32(b, timestamp);
    size_t off = 0;
    while (true) {
        size_t n = size - off;
        if (n > outChunkSize_) n = outChunkSize_;
        b.insert(b.end(), data + off, data + off + n);
        off += n;
        // Testing before the next header is added avoids an empty trailing chunk: 256 bytes at
        // chunk size 128 make exactly two.
        if (off >= size) break;
        b.push_back(static_cast<uint8_t>(0xC0 | csid));
        // Continuations repeat the extended timestamp, just as readChunk expects on input.
        if (ext) put32(b, timestamp);
    }
    return sock_->writeFully(b.data(), b.size());
}

// The new size takes effect only after the announcement is sent, so the peer knows it before the
// first chunk cut to it arrives.
int ChunkStream::setOutChunkSize(uint32_t size) {
    std::vector<uint8_t> b;
    put32(b, size);
    int ret = sendMessage(2, 1, 0, 0, b.data(), b.size());
    if (ret == 0) outChunkSize_ = size;
    return ret;
}

int ChunkStream::sendWindowAckSize(uint32_t size) {
    std::vector<uint8_t> b;
    put32(b, size);
    return sendMessage(2, 5, 0, 0, b.data(), b.size());
}

// Unpacks a message whose payload is a run of FLV tags: an 11-byte header, the body, then a 4-byte
// trailer. It returns false when a body would run past the payload, leaving earlier tags in out.
bool splitAggregate(const RtmpMessage& msg, std::deque<RtmpMessage>* out) {
    const auto& p = msg.payload;
    size_t off = 0;
    bool first = true;
    uint32_t base = 0;
    while (p.size() - off >= 11) {
        const uint8_t* h = p.data() + off;
        uint32_t size = be24(h + 1);
        // The fourth timestamp byte holds the top 8 bits, after the lower 24.
        uint32_t ts = be24(h + 4) | (uint32_t(h[7]) << 24);
        if (p.size() - off - 11 < size) return false;
        if (first) {
            base = ts;
            first = false;
        }
        RtmpMessage m;
        m.type = h[0];
        // Tag times count from the first tag: with a message time of 5000 and tags at 1000 and
        // 1040, the results are 5000 and 5040.
        m.timestamp = msg.timestamp + (ts - base);
        m.streamId = msg.streamId;
        m.payload.assign(h + 11, h + 11 + size);
        out->push_back(std::move(m));
        off += 11 + size;
        // The last tag may lack its trailer; leaving here also keeps off within the payload, so
        // the unsigned subtractions cannot wrap.
        if (p.size() - off < 4) break;
        off += 4;  // previous tag size
    }
    return true;
}

}  // namespace srs_internal

// TCP socket with bounded waits and the RTMP chunk stream on top of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace srs_internal {

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void setTimeouts(int recvMs, int sendMs) {
        recvMs_ = recvMs;
        sendMs_ = sendMs;
    }
    int recvTimeout() const { return recvMs_; }
    int sendTimeout() const { return sendMs_; }

    // Non-blocking connect to an IPv4 address, bounded by the send time-out.
    int connectTo(const std::string& ip, int port);
    // Reads exactly n bytes; each wait for data is bounded by the receive time-out.
    int readFully(void* buf, size_t n);
    // Writes all n bytes; each wait for room is bounded by the send time-out.
    int writeFully(const void* buf, size_t n);
    void close();
    // Takes over a connected, non-blocking descriptor (tests and fuzzing).
    void adopt(int fd) {
        close();
        fd_ = fd;
        bytesRead_ = 0;
    }
    bool connected() const { return fd_ >= 0; }
    uint64_t bytesRead() const { return bytesRead_; }

private:
    int fd_ = -1;
    std::atomic<int> recvMs_{30000};
    std::atomic<int> sendMs_{30000};
    uint64_t bytesRead_ = 0;
};

struct RtmpMessage {
    uint8_t type = 0;
    uint32_t timestamp = 0;
    uint32_t streamId = 0;
    std::vector<uint8_t> payload;
};

// Chunk stream reader and writer. Protocol control messages (chunk size,
// abort, acknowledgement, window size, peer bandwidth, user control ping) are
// answered inside recvMessage and never returned.
class ChunkStream {
public:
    explicit ChunkStream(Socket* s) : sock_(s) {}

    void reset();
    int recvMessage(RtmpMessage* out);
    int sendMessage(uint32_t csid, uint8_t type, uint32_t timestamp, uint32_t streamId, const uint8_t* data,
                    size_t size);
    int setOutChunkSize(uint32_t size);
    int sendWindowAckSize(uint32_t size);
    uint32_t inChunkSize() const { return inChunkSize_; }
    // Bound of the bytes buffered for unfinished messages, across chunk streams.
    void setMaxBufferedBytes(uint64_t bytes) { maxBuffered_ = bytes; }
    uint64_t bufferedBytes() const { return buffered_; }
    // Most chunk streams the reader keeps state for.
    static constexpr size_t kMaxChunkStreams = 64;
    uint32_t outChunkSize() const { return outChunkSize_; }

private:
    struct CsState {
        bool seen = false;
        bool extended = false;  // last header of this chunk stream carried an extended timestamp
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        uint8_t type = 0;
        uint32_t streamId = 0;
        std::vector<uint8_t> payload;
        uint32_t got = 0;
    };
    int readChunk(bool* complete, RtmpMessage* out);
    int handleControl(const RtmpMessage& msg, bool* consumed);
    int maybeAck();

    Socket* sock_;
    std::map<uint32_t, CsState> streams_;
    uint32_t inChunkSize_ = 128;
    uint32_t outChunkSize_ = 128;
    uint32_t ackWindow_ = 0;
    uint64_t lastAck_ = 0;
    uint64_t buffered_ = 0;
    uint64_t maxBuffered_ = 32u * 1024 * 1024;
};

// Splits an aggregate message into its FLV tags.
bool splitAggregate(const RtmpMessage& msg, std::deque<RtmpMessage>* out);

}  // namespace srs_internal

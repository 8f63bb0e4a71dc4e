// The RTMP client against an in-process server that plays a fixed script:
// bounded waits, the chunk reader, the raw H.264 and AAC writers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "srs_librtmp.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Accepts one client. Silent: never reads nor writes. Otherwise it answers the
// simple handshake, sends the script, then reads and keeps what the client sends.
class FakeServer {
public:
    enum Mode { Silent, Scripted };

    // The socket listens before the thread starts, so url() is valid at once and a client may
    // connect before run() reaches accept(). Port 0 lets the system choose, and getsockname()
    // tells which port it took.
    explicit FakeServer(Mode mode, Bytes script = {}) : mode_(mode), script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listen_, 4);
        socklen_t len = sizeof(a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: run() uses both sockets and writes client_, so they are closed after the
    // thread has ended. The thread sees stop_ within about 20 ms, because its waits are short.
    ~FakeServer() {
        stop_ = true;
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(listen_);
    }
    std::string url(const std::string& path = "live/s") const {
        return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // Returns a copy made under the lock, since the server thread may still be appending.
    Bytes received() {
        std::lock_guard<std::mutex> l(mu_);
        return received_;
    }
    bool handshakeDone() const { return handshakeDone_; }

private:
    // Reads exactly n bytes. It polls in steps of 20 ms so that stop_ is noticed, and returns
    // false if the client closes, the read fails or the server is stopped first.
    bool readN(uint8_t* p, size_t n) {
        size_t got = 0;
        while (got < n && !stop_) {
            pollfd pf{client_, POLLIN, 0};
            if (::poll(&pf, 1, 20) <= 0) continue;
            ssize_t r = ::recv(client_, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return got == n;
    }
    void run() {
        // Polling before accept() lets the destructor end a server that no client ever reached.
        while (!stop_) {
            pollfd pf{listen_, POLLIN, 0};
            if (::poll(&pf, 1, 20) > 0) {
                client_ = ::accept(listen_, nullptr, nullptr);
                break;
            }
        }
        // The connection is kept open without an answer, so the client runs into its timeout
        // instead of seeing a closed socket.
        if (client_ < 0 || mode_ == Silent) {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        // C0 is one version byte and C1 and C2 are 1536 bytes each. The reply is S0, a zero S1,
        // and an S2 that repeats C1.
        Bytes c0c1(1537), c2(1536);
        if (!readN(c0c1.data(), c0c1.size())) return;
        Bytes s(1 + 1536 * 2, 0);
        s[0] = 3;
        std::memcpy(s.data() + 1 + 1536, c0c1.data() + 1, 1536);
        ::send(client_, s.data(), s.size(), MSG_NOSIGNAL);
        // The script waits for C2, so its first byte comes after the whole handshake and
        // received() holds nothing of the handshake.
        if (!readN(c2.data(), c2.size())) return;
        handshakeDone_ = true;
        if (!script_.empty()) ::send(client_, script_.data(), script_.size(), MSG_NOSIGNAL);
        uint8_t buf[4096];
        while (!stop_) {
            pollfd pf{client_, POLLIN, 0};
            if (::poll(&pf, 1, 20) <= 0) continue;
            ssize_t r = ::recv(client_, buf, sizeof(buf), 0);
            // After the client has gone, the thread idles until the destructor runs, and the bytes
            // kept so far can still be read.
            if (r <= 0) break;
            std::lock_guard<std::mutex> l(mu_);
            received_.insert(received_.end(), buf, buf + r);
        }
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    Mode mode_;
    Bytes script_;
    int listen_ = -1;
    // Written by the server thread and read by the destructor after join(), so it needs no lock.
    int client_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> handshakeDone_{false};
    // Guards received_, which the server thread fills while a test reads it.
    std::mutex mu_;
    Bytes received_;
    std::thread thread_;
};

// Owns the client handle for one scope. The tests declare it after the server, so the client goes
// first and the server is still running at that time. h is null when the URL was refused.
struct Handle {
    explicit Handle(const std::string& url) : h(srs_rtmp_create(url.c_str())) {}
    ~Handle() { srs_rtmp_destroy(h); }
    srs_rtmp_t h;
};

struct Packet {
    int ret = 0;
    char type = 0;
    uint32_t ts = 0;
    std::string data;
};

// Copies the payload and frees the library's buffer, so a test can return early without a leak.
// data stays empty unless ret is 0, and free() accepts the null that is left if no buffer was set.
Packet readPacket(srs_rtmp_t h) {
    Packet p;
    char* data = nullptr;
    int size = 0;
    p.ret = srs_rtmp_read_packet(h, &p.type, &p.ts, &data, &size);
    if (p.ret == 0 && size > 0) p.data.assign(data, static_cast<size_t>(size));
    std::free(data);
    return p;
}

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Chunk header helpers for the scripts.
void put24(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    put24(b, v & 0xFFFFFF);
}
// Writes a type 0 chunk header. The id must be 2 to 63, so that it fits the one-byte form and the
// two type bits above it stay 0.
void fmt0(Bytes& b, uint8_t csid, uint32_t ts, uint32_t len, uint8_t type, uint32_t sid = 1) {
    b.push_back(csid);
    // Times from 0xFFFFFF up do not fit: the field then holds 0xFFFFFF and the real value follows
    // the header in four bytes. 0x01000000 is sent as FF FF FF, then 01 00 00 00 at the end.
    put24(b, ts >= 0xFFFFFF ? 0xFFFFFF : ts);
    put24(b, len);
    b.push_back(type);
    // The message stream id is the one little-endian field in the header.
    b.insert(b.end(), {uint8_t(sid), uint8_t(sid >> 8), uint8_t(sid >> 16), uint8_t(sid >> 24)});
    if (ts >= 0xFFFFFF) put32(b, ts);
}
// Steps of 7 run through all 256 byte values before they repeat, so a chunk of 128 bytes that is
// lost or swapped changes the data. Seed 1 gives 1, 8, 15 and so on.
Bytes payload(size_t n, uint8_t seed) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + i * 7);
    return p;
}
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// A refused URL shows as a null handle. The last refusals are about the port: 99999 is above 65535
// and 12x is not a number.
TEST(SrsRtmpUrl, AcceptsOnlyRtmpUrlsWithHost) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"rtmp://127.0.0.1/live/s", true},       {"rtmp://host:1936/app/inst/stream?k=v", true},
        {"rtmp://host/app", true},               {"http://host/live/s", false},
        {"rtmp://", false},                      {"rtmp://:1935/live/s", false},
        {"rtmp://host:99999/live/s", false},     {"rtmp://host:12x/live/s", false},
    };
    for (const auto& c : cases) {
        Handle h(c.url);
        EXPECT_EQ(h.h != nullptr, c.ok) << c.url;
    }
    EXPECT_EQ(srs_rtmp_create(nullptr), nullptr);
}

TEST(SrsRtmpTimeout, EveryWaitEndsWithinTheTimeout) {
    {
        FakeServer silent(FakeServer::Silent);
        Handle h(silent.url());
        ASSERT_EQ(srs_rtmp_set_timeout(h.h, 300, 300), 0);
        auto t0 = Clock::now();
        EXPECT_EQ(srs_rtmp_handshake(h.h), ERROR_SOCKET_TIMEOUT);
        // Well above the 300 ms timeout, to allow for a loaded machine, but low enough to catch a
        // wait without a bound.
        EXPECT_LT(msSince(t0), 1500);
    }
    {
        // With an empty script this server completes the handshake and then just reads, so the
        // connect command gets no reply.
        FakeServer mute(FakeServer::Scripted);
        Handle h(mute.url());
        ASSERT_EQ(srs_rtmp_set_timeout(h.h, 300, 300), 0);
        ASSERT_EQ(srs_rtmp_handshake(h.h), 0);
        auto t0 = Clock::now();
        EXPECT_EQ(srs_rtmp_connect_app(h.h), ERROR_SOCKET_TIMEOUT);
        EXPECT_LT(msSince(t0), 1500);
        t0 = Clock::now();
        // The handle is still usable after a timeout: this read waits again and reports the same
        // error.
        EXPECT_EQ(readPacket(h.h).ret, ERROR_SOCKET_TIMEOUT);
        EXPECT_LT(msSince(t0), 1500);
    }
    // Nothing listens: the connect fails at once.
    uint16_t port;
    {
        FakeServer gone(FakeServer::Silent);
        port = static_cast<uint16_t>(std::stoi(gone.url().substr(17, 5)));
    }
    Handle h("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s");
    EXPECT_NE(srs_rtmp_handshake(h.h), 0);
    EXPECT_EQ(srs_rtmp_set_timeout(h.h, 0, 100), ERROR_RTMP_ARGUMENT);
}

TEST(SrsRtmpChunks, ReadsChunkSizeChangesExtendedTimestampsAndHeaderTypes) {
    Bytes s;
    const Bytes video = payload(300, 1);  // three chunks of 128, 128, 44
    fmt0(s, 6, 1000, 300, 9);
    s.insert(s.end(), video.begin(), video.begin() + 128);
    // 0xC6 is header type 3 in the top two bits and chunk stream 6 below: the message goes on with
    // no other header fields.
    s.push_back(0xC6);
    s.insert(s.end(), video.begin() + 128, video.begin() + 256);
    // a ping request between the chunks of another stream
    fmt0(s, 2, 0, 6, 4, 0);
    // Event type 6 is a ping request, followed by a four-byte time. The client handles it by
    // itself, so neither it nor the chunk size message appears in the want list.
    s.insert(s.end(), {0, 6, 0, 0, 0x12, 0x34});
    s.push_back(0xC6);
    s.insert(s.end(), video.begin() + 256, video.end());
    // set chunk size 4096
    fmt0(s, 2, 0, 4, 1, 0);
    put32(s, 4096);
    // audio beyond 24 bits of timestamp, 200 bytes in one chunk
    const Bytes a1 = payload(200, 2), a2 = payload(50, 3), a3 = payload(50, 4);
    fmt0(s, 4, 0x01000000, 200, 8);
    s.insert(s.end(), a1.begin(), a1.end());
    // type 1 header: delta 20, new length
    s.push_back(0x44);
    // A type 1 header holds a delta, not an absolute time: 0x01000000 + 20 gives 0x01000014. It
    // leaves out the stream id, which carries over from the message before.
    put24(s, 20);
    put24(s, 50);
    s.push_back(8);
    s.insert(s.end(), a2.begin(), a2.end());
    // type 3 header starting a new message: delta repeats
    s.push_back(0xC4);
    // Length, type and delta carry over, so this message has 50 bytes at 0x01000014 + 20 =
    // 0x01000028.
    s.insert(s.end(), a3.begin(), a3.end());
    // 5000-byte script message with an extended timestamp in every chunk
    const Bytes big = payload(5000, 5);
    fmt0(s, 5, 0x02000000, 5000, 18);
    s.insert(s.end(), big.begin(), big.begin() + 4096);
    s.push_back(0xC5);
    // The second chunk repeats the extended time before its last 904 bytes. A reader that did not
    // expect it would take these four bytes as payload.
    put32(s, 0x02000000);
    s.insert(s.end(), big.begin() + 4096, big.end());
    // a two-byte chunk stream id (64 + 10)
    s.push_back(0x00);
    s.push_back(10);
    put24(s, 7);
    put24(s, 3);
    s.push_back(8);
    s.insert(s.end(), {1, 0, 0, 0});
    s.insert(s.end(), {9, 9, 9});

    FakeServer server(FakeServer::Scripted, s);
    Handle h(server.url());
    ASSERT_EQ(srs_rtmp_set_timeout(h.h, 2000, 2000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h.h), 0);

    struct Want {
        char type;
        uint32_t ts;
        std::string data;
    } want[] = {
        {9, 1000, str(video)},          {8, 0x01000000, str(a1)},   {8, 0x01000014, str(a2)},
        {8, 0x01000028, str(a3)},       {18, 0x02000000, str(big)}, {8, 7, "\x09\x09\x09"},
    };
    // Messages are expected in the order in which they are completed, not begun.
    for (const auto& w : want) {
        Packet p = readPacket(h.h);
        ASSERT_EQ(p.ret, 0);
        EXPECT_EQ(p.type, w.type);
        EXPECT_EQ(p.ts, w.ts);
        EXPECT_EQ(p.data, w.data);
    }
    // the ping was answered with a ping response carrying the same time
    const Bytes pong = {0, 7, 0, 0, 0x12, 0x34};
    auto deadline = Clock::now() + std::chrono::seconds(2);
    bool found = false;
    // The reply travels through the server thread and may arrive after the last packet was read,
    // so it is polled for up to two seconds.
    while (!found && Clock::now() < deadline) {
        Bytes r = server.received();
        found = std::search(r.begin(), r.end(), pong.begin(), pong.end()) != r.end();
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found);
}

TEST(SrsRtmpChunks, RefusesContinuationHeaderOnUnknownStream) {
    // 0x47 is a type 1 header on chunk stream 7, where no message came before, so its delta has no
    // time to add to. The length (4), the type (8) and the four payload bytes are well formed,
    // which leaves the header type as the one reason to refuse it.
    Bytes s = {0x47, 0, 0, 1, 0, 0, 4, 8, 1, 2, 3, 4};
    FakeServer server(FakeServer::Scripted, s);
    Handle h(server.url());
    ASSERT_EQ(srs_rtmp_set_timeout(h.h, 2000, 2000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h.h), 0);
    EXPECT_EQ(readPacket(h.h).ret, ERROR_RTMP_CHUNK);
}

namespace {

// The second field of statm is the resident set in pages. The result is 0 when the file cannot be
// opened or parsed.
size_t residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

// A server that opens many chunk streams declaring 16 MiB messages, or
// buffers past the byte bound, gets the limit error and a closed connection;
// the client holds no more than the bound meanwhile.
TEST(SrsRtmpChunks, BoundsChunkStreamsAndBufferedBytes) {
    struct Case {
        const char* what;
        int streams;       // chunk streams opened, each with one chunk of its message
        uint32_t chunk;    // bytes in that chunk (the chunk size is set to it first)
        int64_t cap;       // bound of buffered bytes; 0 keeps the default
    } cases[] = {
        {"a thousand 16 MiB headers", 1000, 128, 0},
        {"bytes past the bound", 40, 60000, 1 << 20},
    };
    for (const auto& c : cases) {
        Bytes s;
        fmt0(s, 2, 0, 4, 1, 0);
        put32(s, c.chunk);
        const Bytes body = payload(c.chunk, 9);
        for (int i = 0; i < c.streams; ++i) {
            const uint32_t csid = 64 + static_cast<uint32_t>(i);
            // The 3-byte basic header stores the id less 64, low byte first, which leaves room for
            // a thousand streams: i = 999 is sent as E7 03.
            s.insert(s.end(), {0x01, uint8_t((csid - 64) & 0xFF), uint8_t((csid - 64) >> 8)});
            put24(s, 0);
            put24(s, 0xFFFFFF);  // 16 MiB declared
            s.push_back(9);
            s.insert(s.end(), {1, 0, 0, 0});
            s.insert(s.end(), body.begin(), body.end());
        }
        FakeServer server(FakeServer::Scripted, s);
        Handle h(server.url());
        ASSERT_EQ(srs_rtmp_set_timeout(h.h, 3000, 3000), 0);
        if (c.cap) {
            ASSERT_EQ(srs_rtmp_set_max_buffered_bytes(h.h, c.cap), 0);
        }
        ASSERT_EQ(srs_rtmp_handshake(h.h), 0);
        // Measured after the handshake. The server runs in this process and already holds its copy
        // of the script, so that memory is part of the starting value.
        const size_t before = residentBytes();
        EXPECT_EQ(readPacket(h.h).ret, ERROR_RTMP_CHUNK_LIMIT) << c.what;
        const size_t after = residentBytes();
        // Growth of the process, taken as 0 if it shrank; a plain unsigned subtraction would wrap
        // to a huge number.
        EXPECT_LT(after - std::min(after, before), size_t(SRS_DEFAULT_MAX_BUFFERED_BYTES)) << c.what;
        EXPECT_EQ(readPacket(h.h).ret, ERROR_SOCKET_CLOSED) << "the connection is closed: " << c.what;
    }
    EXPECT_NE(srs_rtmp_set_max_buffered_bytes(nullptr, 1), 0);
}

namespace {

std::string annexB(std::initializer_list<std::string> units) {
    std::string s;
    for (const auto& u : units) s += std::string("\0\0\0\1", 4) + u;
    return s;
}

const std::string kSps = std::string("\x67\x42\xC0\x1E\xD9\x00\xA0\x47\xFE\xC8", 10);
// Differs from kSps in the level byte alone (1F for 1E), which is enough to count as a new SPS.
const std::string kSps2 = std::string("\x67\x42\xC0\x1F\xD9\x00\xA0\x47\xFE\xC8", 10);
const std::string kPps = std::string("\x68\xCE\x3C\x80", 4);
const std::string kIdr = std::string("\x65\x88\x84\x00\x33\xFF", 6);
const std::string kSlice = std::string("\x41\x9A\x02\x04", 4);

// Takes the string by value, so the writer gets a writable buffer of its own and the constants
// stay unchanged. The same time serves for decoding and presentation.
int writeH264(srs_rtmp_t h, std::string data, uint32_t ts) {
    return srs_h264_write_raw_frames(h, data.data(), static_cast<int>(data.size()), ts, ts);
}

}  // namespace

TEST(SrsH264Writer, ReportsMissingAndRepeatedParameterSets) {
    FakeServer server(FakeServer::Scripted);
    Handle h(server.url());
    ASSERT_EQ(srs_rtmp_set_timeout(h.h, 2000, 2000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h.h), 0);

    // The steps share one handle, and each depends on what the earlier ones left there. The first
    // slice is refused until both sets are known, and from then on the same sets count as
    // duplicates. When SPS and PPS are both repeated, the PPS error is the one returned.
    struct Step {
        std::string data;
        int want;
    } steps[] = {
        {annexB({kIdr}), ERROR_H264_DROP_BEFORE_SPS_PPS},
        {annexB({kSps}), 0},                 // PPS still missing: nothing to send yet
        {annexB({kSlice}), ERROR_H264_DROP_BEFORE_SPS_PPS},
        {annexB({kPps, kIdr}), 0},
        {annexB({kSlice}), 0},
        {annexB({kSps, kPps, kIdr}), ERROR_H264_DUPLICATED_PPS},
        {annexB({kSps}), ERROR_H264_DUPLICATED_SPS},
        {annexB({kPps}), ERROR_H264_DUPLICATED_PPS},
        {annexB({kSps2, kPps, kIdr}), ERROR_H264_DUPLICATED_PPS},  // new SPS is taken
        {std::string("\x00\x00\x01", 3) + kSlice, 0},              // 3-byte start code
        {kSlice, ERROR_H264_API_NO_PREFIXED},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        EXPECT_EQ(writeH264(h.h, steps[i].data, uint32_t(i * 40)), steps[i].want) << "step " << i;
    }
    EXPECT_TRUE(srs_h264_is_dvbsp_error(ERROR_H264_DROP_BEFORE_SPS_PPS));
    EXPECT_TRUE(srs_h264_is_duplicated_sps_error(ERROR_H264_DUPLICATED_SPS));
    EXPECT_TRUE(srs_h264_is_duplicated_pps_error(ERROR_H264_DUPLICATED_PPS));
    EXPECT_FALSE(srs_h264_is_dvbsp_error(0));
    EXPECT_FALSE(srs_h264_is_duplicated_sps_error(ERROR_H264_DUPLICATED_PPS));

    // The server saw the sequence header carrying the second SPS.
    auto deadline = Clock::now() + std::chrono::seconds(2);
    std::string seen;
    // Bytes reach received() through the server thread, so the search is repeated until the record
    // shows up or two seconds are over.
    while (Clock::now() < deadline) {
        Bytes r = server.received();
        seen.assign(r.begin(), r.end());
        if (seen.find(kSps2) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(seen.find(kSps2), std::string::npos);
}

TEST(SrsAacWriter, NeedsAdtsAndSendsConfigOnce) {
    FakeServer server(FakeServer::Scripted);
    Handle h(server.url());
    ASSERT_EQ(srs_rtmp_set_timeout(h.h, 2000, 2000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h.h), 0);
    // ADTS: AAC LC, 48000 Hz (index 3), stereo, frame of 7 + 5 bytes
    auto adts = [](size_t len, uint8_t srIndex) {
        // FF F1 is the sync word with no checksum, hence 7 header bytes. The third byte holds the
        // profile and the rate index: index 3 gives 0x4C. The length includes the header: for 12,
        // the fifth byte is 1 and the top three bits of the sixth are 4, so 1 * 8 + 4 = 12.
        std::string f = {char(0xFF), char(0xF1), char(0x40 | (srIndex << 2)), char(0x80 | ((len >> 11) & 3)),
                         char((len >> 3) & 0xFF), char(((len & 7) << 5) | 0x1F), char(0xFC)};
        f += std::string(len - 7, '\x21');
        return f;
    };
    // The second case passes two frames in one call. The third has no sync word, and the fourth
    // declares 12 bytes but holds 10. The last changes the rate index to 4 (44100 Hz), which calls
    // for a new configuration.
    struct Case {
        std::string data;
        int want;
    } cases[] = {
        {adts(12, 3), 0},
        {adts(12, 3) + adts(20, 3), 0},
        {std::string("\x21\x10\x05\x00\x00\x00\x00\x00", 8), ERROR_AAC_REQUIRED_ADTS},
        {adts(12, 3).substr(0, 10), ERROR_AAC_ADTS_HEADER},
        {adts(12, 4), 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(srs_audio_write_raw_frame(h.h, 10, 3, 1, 1, c.data.data(), int(c.data.size()), 0), c.want);
    }
    auto deadline = Clock::now() + std::chrono::seconds(2);
    // AF 00 marks an AAC sequence header. 11 90 carries object type 2, rate index 3 and 2
    // channels; 12 10 has rate index 4 instead.
    const std::string cfg48("\xAF\x00\x11\x90", 4), cfg44("\xAF\x00\x12\x10", 4);
    std::string seen;
    while (Clock::now() < deadline) {
        Bytes r = server.received();
        seen.assign(r.begin(), r.end());
        // The 44100 Hz record is the last configuration to be sent. Once it has arrived, all that
        // was sent before it is there too, so the count of 48000 Hz records below is final.
        if (seen.find(cfg44) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    size_t first = seen.find(cfg48);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(seen.find(cfg48, first + 1), std::string::npos);  // sent once while unchanged
    EXPECT_NE(seen.find(cfg44), std::string::npos);              // sent again when it changes
}

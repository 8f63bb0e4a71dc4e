/*
 * Keeps the local clock's offset from SNTP servers and applies it to the system time, next to
 * helpers for sizing and parsing SEI units. A calibration walks the server list, sntpQuery()
 * resolves each host and tries its addresses, and sntpExchange() sends one datagram and checks the
 * reply. The resulting offset and round trip are published as a pair, which the clock getters read
 * without a mutex. Until a calibration succeeds nowMs() returns -1, and a failed run leaves the
 * earlier pair in place. Calibration blocks the calling thread on the network.
 */
#include "common/Utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "rtc_base/logging.h"

namespace {

const uint32_t kNtpUnixDelta = 2208988800u;  // seconds from 1900 to 1970
const int64_t kFileTimeUnixDelta = 116444736000000000LL;

// Offset and round trip, published together (sequence lock).
std::atomic<uint32_t> g_seq{0};
// This start value and the all-ones round trip below mark the clock as not calibrated; either one
// is enough.
std::atomic<int64_t> g_offset{-1};
std::atomic<uint32_t> g_rtt{0xFFFFFFFFu};
std::mutex g_writeMutex;

// The server list outlives every thread: the stack's HTTP thread lives with
// the process and may start a calibration while the process exits, after
// static destructors have run, so the list is never destroyed.
struct ServerList {
    std::mutex mutex;
    std::vector<std::string> entries;
};
ServerList& serverList() {
    static ServerList* const list = new ServerList();
    return *list;
}
std::atomic<int> g_timeoutMs{5000};

void readPair(int64_t* offset, uint32_t* rtt) {
    while (true) {
        // An odd count means a write is in progress, and a count that differs after the two loads
        // means they may belong to different writes. In both cases the read starts again.
        uint32_t s1 = g_seq.load(std::memory_order_acquire);
        if (s1 & 1) continue;
        int64_t o = g_offset.load(std::memory_order_acquire);
        uint32_t r = g_rtt.load(std::memory_order_acquire);
        if (g_seq.load(std::memory_order_acquire) == s1) {
            *offset = o;
            *rtt = r;
            return;
        }
    }
}

void writePair(int64_t offset, uint32_t rtt) {
    // Writers must take turns: two overlapping increments could make the count even while the pair
    // is half written. With one writer it goes, say, from 4 to 5 during the stores and to 6 after
    // them.
    std::lock_guard<std::mutex> lock(g_writeMutex);
    g_seq.fetch_add(1, std::memory_order_acq_rel);
    g_offset.store(offset, std::memory_order_release);
    g_rtt.store(rtt, std::memory_order_release);
    g_seq.fetch_add(1, std::memory_order_acq_rel);
}

// Keeps the full 100 ns resolution: 2 s and 350 ns give 20000003, where RtcUtils::unixNow100ns()
// would give 20000000.
int64_t unixNowFull100ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
}

bool isIpv4Literal(const std::string& host) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        int value = 0;
        while (i < host.size() && host[i] >= '0' && host[i] <= '9') {
            value = value * 10 + (host[i] - '0');
            // Tested after each digit, so a long run of digits cannot overflow value.
            if (value > 255) return false;
            ++i;
        }
        // Refuses an empty part, as in "1..2", and one of more than three digits, as in "0001".
        if (i == start || i - start > 3) return false;
        ++parts;
        if (i == host.size()) break;
        if (host[i] != '.') return false;
        ++i;
    }
    return parts == 4;
}

// Writes the most significant byte first, as network packets need, whatever the byte order of the
// machine.
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

int64_t RtcUtils::systemTimeMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t RtcUtils::unixNow100ns() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec) * 10;
}

int64_t ntpToUnix100ns(uint32_t seconds, uint32_t fraction) {
    // A stamp before 1970 gives 0, which sntpExchange() takes as an empty time stamp.
    if (seconds < kNtpUnixDelta) return 0;
    // The fraction counts 1/2^32 of a second, so dividing by 4294967.296 gives milliseconds.
    // 0x80000000 is 500 ms, or 500000 microseconds, and adds 5000000 units to the result.
    int64_t micro = static_cast<int64_t>(fraction / 4294967.296 * 1000);
    return ((static_cast<int64_t>(seconds) - kNtpUnixDelta) * 1000000 + micro) * 10;
}

void unix100nsToNtp(int64_t unix100ns, uint32_t* seconds, uint32_t* fraction) {
    // 15000000 units are 1500000 microseconds, so secs is 1 and us is 500000, which becomes a
    // fraction of about half of 2^32. The time must not be negative, or the remainder would be
    // negative too.
    int64_t micros = unix100ns / 10;
    int64_t secs = micros / 1000000;
    int64_t us = micros % 1000000;
    *seconds = static_cast<uint32_t>(secs + kNtpUnixDelta);
    *fraction = static_cast<uint32_t>(us / 1000.0 * 4294967.296);
}

// Assumes both directions take equally long. With t1 = 100, t2 = 160, t3 = 170 and t4 = 130 the
// offset is (60 + 40) / 2 = 50, and the round trip is 30 - 10 = 20, without the server's own 10.
void sntpOffset(int64_t t1, int64_t t2, int64_t t3, int64_t t4, int64_t* offset, uint32_t* rtt) {
    *offset = ((t2 - t1) + (t3 - t4)) / 2;
    *rtt = static_cast<uint32_t>((t4 - t1) - (t3 - t2));
}

int sntpExchange(const char* address, uint16_t port, int timeoutMs, int64_t* t1, int64_t* t2, int64_t* t3,
                 int64_t* t4) {
    // The outputs are written only after the last check, so they are untouched on failure. A
    // positive result is the errno of a failed send or receive; -1 covers bad arguments, a failed
    // socket and a datagram of the wrong origin or size.
    if (!address || timeoutMs <= 0 || !t1 || !t2 || !t3 || !t4) return -1;
    sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &server.sin_addr) != 1) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct timeval tv;
    // Whole seconds and the rest are stored apart: 1500 ms becomes 1 s and 500000 microseconds.
    // The limit applies to the send and to the receive separately.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    uint8_t req[48];
    memset(req, 0, sizeof(req));
    // Packs leap 0, version 3 and mode 3 (client) into one byte.
    req[0] = 0x1B;
    req[1] = 0;
    req[2] = 4;
    req[3] = 0xFA;
    put32(req + 4, 0x00010000);
    put32(req + 8, 0x00010000);
    const int64_t sent = RtcUtils::unixNow100ns();
    uint32_t sec = 0, frac = 0;
    unix100nsToNtp(sent, &sec, &frac);
    // Bytes 40 to 47 are the transmit time. A server copies them to bytes 24 to 31 of its reply,
    // which is how the answer is matched to this request below.
    put32(req + 40, sec);
    put32(req + 44, frac);
    if (sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server)) < 0) {
        // Saved before close(), which may change errno.
        int err = errno;
        close(fd);
        return err;
    }
    // Larger than the 48 bytes expected, so an over-long datagram shows up in n instead of being
    // cut to a fitting size.
    uint8_t reply[512];
    sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(fd, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Taken before any checking, because time spent here would count as network delay.
    const int64_t received = unixNowFull100ns();
    if (n < 0) {
        int err = errno;
        close(fd);
        return err;
    }
    close(fd);
    if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port || n != 48) return -1;
    // Only a genuine answer to this request may move the clock.
    const int leap = reply[0] >> 6;
    const int mode = reply[0] & 7;
    const int stratum = reply[1];
    if (mode != 4 || leap == 3 || stratum < 1 || stratum > 15 || memcmp(reply + 24, req + 40, 8) != 0) {
        RTC_LOG(LS_WARNING) << "sntp reply refused, mode:" << mode << ",leap:" << leap << ",stratum:" << stratum;
        return kSntpBadReply;
    }
    const int64_t rx = ntpToUnix100ns(get32(reply + 32), get32(reply + 36));
    const int64_t tx = ntpToUnix100ns(get32(reply + 40), get32(reply + 44));
    // An empty stamp converted to 0 would otherwise produce an offset of decades.
    if (rx == 0 || tx == 0) {
        RTC_LOG(LS_WARNING) << "sntp reply refused, empty time stamps";
        return kSntpBadReply;
    }
    *t1 = sent;
    *t2 = rx;
    *t3 = tx;
    *t4 = received;
    return 0;
}

int sntpQuery(const char* host, uint16_t port, int timeoutMs, int64_t* corrected, int64_t* offset, uint32_t* rtt) {
    if (!host || timeoutMs <= 0 || !corrected) return -1;
    std::vector<std::string> addresses;
    // A literal address skips getaddrinfo(), whose duration timeoutMs does not limit.
    if (isIpv4Literal(host)) {
        addresses.push_back(host);
    } else {
        addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(host, nullptr, &hints, &res);
        if (rc != 0) return rc;
        for (addrinfo* p = res; p; p = p->ai_next) {
            if (p->ai_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, text, sizeof(text));
            addresses.push_back(text);
        }
        freeaddrinfo(res);
        if (addresses.empty()) return -3;
    }
    int last = -1;
    for (const std::string& a : addresses) {
        int64_t t1, t2, t3, t4;
        // Each address gets the full time-out, so three silent ones at 5000 ms hold the caller for
        // about 15 s.
        last = sntpExchange(a.c_str(), port, timeoutMs, &t1, &t2, &t3, &t4);
        if (last != 0) continue;
        int64_t off = 0;
        uint32_t r = 0;
        sntpOffset(t1, t2, t3, t4, &off, &r);
        *corrected = t4 + off;
        if (offset) *offset = off;
        if (rtt) *rtt = r;
        return 0;
    }
    return last;
}

void NtpClock::setServers(const std::string& list) {
    // An empty list keeps the current servers.
    if (list.empty()) return;
    std::vector<std::string> next;
    size_t start = 0;
    // Looks at no more than five pieces. An empty piece uses up a turn without being stored:
    // "a,,b" takes three turns and gives two entries.
    for (int entry = 0; entry < 5; ++entry) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) next.push_back(item);
        RTC_LOG(LS_INFO) << "set ntp server ip:" << item;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    ServerList& shared = serverList();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The list is built before the lock is taken, and the old entries are freed with next after
    // the lock is released.
    shared.entries.swap(next);
}

std::vector<std::string> NtpClock::servers() {
    ServerList& shared = serverList();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.entries;
}

bool NtpClock::calibrate() {
    size_t n = servers().size();
    if (n == 0) return false;
    return calibrateFrom(static_cast<size_t>(rand()) % n);
}

bool NtpClock::calibrateFrom(size_t startIndex) {
    std::vector<std::string> list = servers();
    if (list.empty()) return false;
    // The list is read again here and may have shrunk since calibrate() counted it, so the index
    // is reduced once more.
    size_t index = startIndex % list.size();
    bool ok = false;
    int64_t offset = 0;
    uint32_t rtt = 0;
    // Tries each entry once at most and wraps at the end: with three entries and a start at 2 the
    // order is 2, 0, 1.
    for (size_t attempt = 0; attempt < list.size(); ++attempt) {
        const std::string& entry = list[index];
        size_t colon = entry.find(':');
        // Without a colon colon is npos, so substr() takes the whole entry and the default port
        // applies.
        std::string host = entry.substr(0, colon);
        uint16_t port = colon == std::string::npos
                            ? kDefaultPort
                            : static_cast<uint16_t>(strtol(entry.c_str() + colon + 1, nullptr, 10));
        RTC_LOG(LS_INFO) << "ntp server:" << entry << ", host:" << host << ", port:" << port << ", index:" << index;
        int64_t corrected = 0;
        if (sntpQuery(host.c_str(), port, g_timeoutMs.load(), &corrected, &offset, &rtt) == 0) {
            ok = true;
            break;
        }
        index = (index + 1) % list.size();
    }
    // Stored only on success, so the log line below shows the earlier pair after a failed run.
    if (ok) writePair(offset, rtt);
    int64_t o;
    uint32_t r;
    readPair(&o, &r);
    RTC_LOG(LS_INFO) << "ntp time calibration result:" << (ok ? 1 : 0) << ", offset:" << o << ", rtt:" << r;
    return ok;
}

bool NtpClock::calibrated() {
    int64_t o;
    uint32_t r;
    readPair(&o, &r);
    return o != -1 && r != 0xFFFFFFFFu;
}

int64_t NtpClock::nowMs() {
    int64_t o;
    uint32_t r;
    readPair(&o, &r);
    // Callers have to check for -1 here, whereas offsetMs() reports 0 in the same state.
    if (o == -1 || r == 0xFFFFFFFFu) return -1;
    return (RtcUtils::unixNow100ns() + o) / 10000;
}

// Keeps the low 32 bits, which wrap about every 49.7 days. The -1 of an uncalibrated clock stays
// -1.
int32_t NtpClock::nowMs32() { return static_cast<int32_t>(static_cast<uint32_t>(nowMs())); }

uint32_t NtpClock::rttMs() {
    int64_t o;
    uint32_t r;
    readPair(&o, &r);
    // There is no calibration test here: the start value comes out as 429496 ms.
    return r / 10000;
}

int64_t NtpClock::offsetMs() {
    int64_t o;
    uint32_t r;
    readPair(&o, &r);
    if (o == -1 || r == 0xFFFFFFFFu) return 0;
    return o / 10000;
}

// Zero or a negative value restores 5000, since sntpQuery() refuses a time-out that is not
// positive.
void NtpClock::setQueryTimeoutMs(int ms) { g_timeoutMs.store(ms > 0 ? ms : 5000); }
int NtpClock::queryTimeoutMs() { return g_timeoutMs.load(); }
void NtpClock::resetForTesting() { writePair(-1, 0xFFFFFFFFu); }

// ---- SEI ----

namespace {
const uint8_t kSeiUuidAlternate[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                       0x96, 0x2c, 0xd8, 0x21, 0xd9, 0x22, 0xee, 0xef};
}  // namespace

// s is the payload with its 16-byte UUID, k the number of length bytes, and 2 the bytes ahead of
// them. The result is rounded up to an even size with at least one byte to spare: n = 100 gives s
// = 116, k = 1, b = 119 and a result of 120, while n = 240 gives 256, 2, 260 and 262.
int SeiUtils::seiSize(uint32_t n) {
    uint32_t s = n + 16;
    uint32_t k = s / 255 + (s % 255 ? 1 : 0);
    uint32_t b = s + k + 2;
    return static_cast<int>(b % 2 ? b + 1 : b + 2);
}

const uint8_t* SeiUtils::parseSei(const uint8_t* nal, int length, int* payloadSize, bool* alternateUuid) {
    if (!nal || length < 2) return nullptr;
    // Expects the unit without a start code: byte 0 carries NAL type 6 (SEI) and byte 1 payload
    // type 5 (unregistered user data). Only the first message of the unit is examined.
    if ((nal[0] & 0x1F) != 6 || nal[1] != 5) return nullptr;
    int pos = 2;
    int64_t s = 0;
    // Each 0xFF adds 255 and the first other byte ends the size: FF 0A means 265, of which 249
    // remain after the UUID.
    while (pos < length && nal[pos] == 0xFF) {
        s += 255;
        ++pos;
    }
    if (pos >= length) return nullptr;
    s += nal[pos++];
    if (pos + 16 > length) return nullptr;
    bool alt = memcmp(nal + pos, kSeiUuidAlternate, 16) == 0;
    // Written before the size checks below, so it may be set even when the result is null. A UUID
    // that does not match is still accepted.
    if (alternateUuid) *alternateUuid = alt;
    pos += 16;
    if (s - 16 <= 0) return nullptr;
    if (pos + (s - 16) > length) return nullptr;
    if (payloadSize) *payloadSize = static_cast<int>(s - 16);
    // Points into the caller's buffer, so it is valid only as long as that buffer is.
    return nal + pos;
}

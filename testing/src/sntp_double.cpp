#include "ytesting/sntp_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace ytesting {

namespace {

const uint64_t kNtpUnixDelta = 2208988800ull;

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void putNtpNow(uint8_t* p, int64_t offsetMs) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec + offsetMs * 1000000LL;
    uint64_t secs = static_cast<uint64_t>(ns / 1000000000LL) + kNtpUnixDelta;
    uint64_t frac = (static_cast<uint64_t>(ns % 1000000000LL) << 32) / 1000000000ull;
    put32(p, static_cast<uint32_t>(secs));
    put32(p + 4, static_cast<uint32_t>(frac));
}

}  // namespace

SntpDouble::SntpDouble() = default;

SntpDouble::~SntpDouble() { stop(); }

void SntpDouble::start() {
    if (fd_ >= 0) return;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("SntpDouble: no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd_);
        fd_ = -1;
        throw std::runtime_error("SntpDouble: bind failed");
    }
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    stop_ = false;
    thread_ = std::thread([this]() { run(); });
}

void SntpDouble::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void SntpDouble::run() {
    while (!stop_) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        uint8_t req[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(fd_, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 48) continue;
        ++requests_;
        const Mode mode = mode_;
        if (mode == Mode::Silent) continue;
        uint8_t reply[60];
        memset(reply, 0, sizeof(reply));
        reply[0] = (0 << 6) | (3 << 3) | 4;
        reply[1] = 2;
        reply[2] = req[2];
        reply[3] = 0xEC;
        put32(reply + 12, 0x7F000001);
        putNtpNow(reply + 16, offsetMs_);
        memcpy(reply + 24, req + 40, 8);
        putNtpNow(reply + 32, offsetMs_);
        putNtpNow(reply + 40, offsetMs_);
        size_t size = 48;
        switch (mode) {
            case Mode::ZeroTimestamps: memset(reply + 16, 0, 32); memcpy(reply + 24, req + 40, 8); break;
            case Mode::WrongOriginate: reply[31] ^= 0x5A; break;
            case Mode::ClientMode: reply[0] = (3 << 3) | 3; break;
            case Mode::Stratum0: reply[1] = 0; break;
            case Mode::Stratum16: reply[1] = 16; break;
            case Mode::LeapAlarm: reply[0] |= 3 << 6; break;
            case Mode::ShortReply: size = 47; break;
            case Mode::LongReply: size = 60; break;
            default: break;
        }
        sendto(fd_, reply, size, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

}  // namespace ytesting

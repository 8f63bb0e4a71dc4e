#include "ytesting/net.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <string>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace ytesting {
namespace {

int bindLoopback(int type, uint16_t* port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a free port on 127.0.0.1");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

uint16_t freePort(int type) {
    uint16_t port = 0;
    ::close(bindLoopback(type, &port));
    return port;
}

// The lowest port the kernel hands out to outgoing connections.
uint16_t ephemeralLow() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    if (!(in >> low) || low <= 0 || low > 65535) low = 32768;
    return static_cast<uint16_t>(low);
}

// Whether 127.0.0.1:port binds for the socket type (no socket holds it).
bool bindsFree(int type, uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return free;
}

// Claims the port among the test processes of this machine for this process's
// life: every process that picks ports holds a lock on the port's byte of one
// shared file, so two tests running side by side never pick one port between
// the check and the bind. A lock that cannot be had says another process holds
// it; a file that cannot be opened claims nothing and leaves the check alone.
// The file lives in the temporary folder ($TMPDIR, else /tmp): the tests of a
// tree share it, and a run given a folder of its own (the demo) keeps it
// there. It stays empty; only its locks, which go with their processes, count.
std::string portsLockPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/ytesting-ports.lock";
}

bool claimAcrossProcesses(uint16_t port) {
    static const int fd = ::open(portsLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// A port below the kernel's ephemeral range for which free(port) holds, never
// one this process or another test process running beside it handed out; 0
// when none is found. A port of that range may meanwhile be the local end of
// any outgoing socket on the machine.
uint16_t pickBelowEphemeral(bool (*free)(uint16_t), uint16_t step) {
    constexpr uint16_t kLow = 10000;
    const uint16_t high = ephemeralLow();
    if (high <= kLow + 2) return 0;
    static std::mutex lock;
    static std::set<uint16_t> given;
    static std::mt19937 pick{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    std::uniform_int_distribution<int> any(kLow / step, (high - 2) / step);
    for (int i = 0; i < 400; ++i) {
        const uint16_t port = static_cast<uint16_t>(any(pick) * step);
        if (given.count(port) || !free(port) || !claimAcrossProcesses(port)) continue;
        given.insert(port);
        return port;
    }
    return 0;
}

// A listening port: a server that is stopped and started again on its port
// (an outage) must find it free. Falls back to any free port.
uint16_t freeListenPort() {
    const uint16_t port = pickBelowEphemeral([](uint16_t p) { return bindsFree(SOCK_STREAM, p); }, 1);
    return port ? port : freePort(SOCK_STREAM);
}

}  // namespace

uint16_t freeTcpPort() { return freeListenPort(); }

// An even UDP port whose neighbour above is free too: a receiver named the
// port in an SDP binds both (RTP and RTCP).
uint16_t freeUdpPort() {
    const uint16_t port = pickBelowEphemeral(
        [](uint16_t p) { return bindsFree(SOCK_DGRAM, p) && bindsFree(SOCK_DGRAM, uint16_t(p + 1)); }, 2);
    return port ? port : freePort(SOCK_DGRAM);
}
int bindLoopbackUdp(uint16_t* port) { return bindLoopback(SOCK_DGRAM, port); }

bool connectErrorPasses(int error) { return error == ECONNREFUSED || error == EINTR || error == EAGAIN; }

namespace {

// 0 once a TCP connection is made, else its errno; ETIMEDOUT when no answer
// came within the limit (a SYN lost on an interface that is down: a server
// that is not yet listening refuses at once).
int connectWithin(const sockaddr_in& addr, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
            socklen_t length = sizeof(error);
            if (n == 0)
                error = ETIMEDOUT;
            else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

bool waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout, const std::string& host, int* error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (error) *error = EINVAL;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
    for (;;) {
        const int last = connectWithin(addr, std::chrono::seconds(2));
        if (error) *error = last;
        if (last == 0) return true;
        if (!connectErrorPasses(last) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Whether binding 127.0.0.1:port fails because another socket holds it.
bool portTaken(int type, uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

}  // namespace

bool waitForTcpPortBound(uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (portTaken(SOCK_STREAM, port)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitForUdpPortsBound(const std::vector<uint16_t>& ports, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool all = true;
        for (uint16_t p : ports) all = all && portTaken(SOCK_DGRAM, p);
        if (all) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CountingTcpListener::CountingTcpListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw std::runtime_error("CountingTcpListener: socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(fd_);
        throw std::runtime_error("CountingTcpListener: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
}

CountingTcpListener::~CountingTcpListener() {
    if (fd_ >= 0) close(fd_);
}

int CountingTcpListener::accepted() {
    int n = 0;
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
}

TricklingTcpRelay::TricklingTcpRelay(uint16_t serverPort, std::chrono::milliseconds gap)
    : serverPort_(serverPort), gap_(gap) {
    listener_ = bindLoopback(SOCK_STREAM, &port_);
    if (::listen(listener_, 4) != 0) {
        ::close(listener_);
        throw std::runtime_error("TricklingTcpRelay: cannot listen on 127.0.0.1");
    }
    thread_ = std::thread([this] { run(); });
}

TricklingTcpRelay::~TricklingTcpRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

void TricklingTcpRelay::run() {
    // Waits for fd to be readable for at most 50 ms, so that the stop is seen soon.
    auto readable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    };
    while (!stop_) {
        if (!readable(listener_)) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(serverPort_);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        std::string pending;  // from the server, not yet handed on
        auto next = std::chrono::steady_clock::now();
        bool open = true, serverOpen = true;
        while (!stop_ && open) {
            pollfd p[2] = {{client, POLLIN, 0}, {serverOpen ? server : -1, POLLIN, 0}};
            ::poll(p, 2, 10);
            char buffer[4096];
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(server, buffer, size_t(n), MSG_NOSIGNAL) != n) open = false;
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n > 0) pending.append(buffer, size_t(n));
                else serverOpen = false;
            }
            if (!serverOpen && pending.empty()) open = false;
            if (!pending.empty() && std::chrono::steady_clock::now() >= next) {
                if (::send(client, pending.data(), 1, MSG_NOSIGNAL) != 1) open = false;
                pending.erase(0, 1);
                ++trickled_;
                next = std::chrono::steady_clock::now() + gap_;
            }
        }
        ::close(server);
        ::close(client);
    }
}

}  // namespace ytesting

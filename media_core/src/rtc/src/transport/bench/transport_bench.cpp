// 1200-byte datagrams through the RTC transports' send and receive paths on
// loopback, beside a plain UDP socket pair doing the same work. The receiving
// ends run on threads of their own: every benchmark is timed on the whole
// process's CPU.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ori/IceConnection.h"
#include "rtc_base/thread.h"
#include "transport/IceConnectionAsync.h"

namespace {

const size_t kDatagram = 1200;

class Counter : public ITransportEvent {
public:
    void onData(const uint8_t*, int length) override {
        bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> bytes{0};
};

void waitFor(const std::atomic<uint64_t>& value, uint64_t target) {
    while (value.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// Datagrams in flight per round; the receiver drains a window before the
// sender goes on, so loopback never drops.
const int kWindow = 16;

// A sending socket |a| connected to a receiving socket |b| on loopback.
void socketPair(int* a, int* b) {
    *a = socket(AF_INET, SOCK_DGRAM, 0);
    *b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(*b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(*b, reinterpret_cast<sockaddr*>(&addr), &len);
    connect(*a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

void BM_PlainUdpPair(benchmark::State& state) {
    int a, b;
    socketPair(&a, &b);
    std::vector<uint8_t> out(kDatagram, 0x80), in(2048);
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) send(a, out.data(), out.size(), 0);
        for (int i = 0; i < kWindow; ++i) recv(b, in.data(), in.size(), 0);
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * static_cast<int64_t>(kDatagram));
    close(a);
    close(b);
}
BENCHMARK(BM_PlainUdpPair)->MeasureProcessCPUTime()->UseRealTime();

// The same pair with the receiving end on a thread of its own, as in both
// transports: what the hand-over between two threads costs by itself.
void BM_PlainUdpPairReceiveThread(benchmark::State& state) {
    int a, b;
    socketPair(&a, &b);
    timeval timeout{0, 100000};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::atomic<uint64_t> received{0};
    std::atomic<bool> running{true};
    std::thread receiver([&]() {
        std::vector<uint8_t> in(2048);
        while (running.load(std::memory_order_relaxed))
            if (recv(b, in.data(), in.size(), 0) > 0) received.fetch_add(1, std::memory_order_release);
    });
    std::vector<uint8_t> out(kDatagram, 0x80);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) send(a, out.data(), out.size(), 0);
        sent += kWindow;
        waitFor(received, sent);
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * static_cast<int64_t>(kDatagram));
    running = false;
    receiver.join();
    close(a);
    close(b);
}
BENCHMARK(BM_PlainUdpPairReceiveThread)->MeasureProcessCPUTime()->UseRealTime();

void BM_TransportPath(benchmark::State& state) {
    auto sendThread = rtc::Thread::CreateWithSocketServer();
    auto recvThread = rtc::Thread::CreateWithSocketServer();
    sendThread->Start();
    recvThread->Start();
    Counter sink, unused;
    auto sender = std::make_unique<IceConnectionAsync>(sendThread.get(), &unused, true);
    auto receiver = std::make_unique<IceConnectionAsync>(recvThread.get(), &sink, false);
    sender->start("127.0.0.1", receiver->getLocalPort(), receiver->getLocalUfrag(), receiver->getLocalPwd());
    receiver->start("127.0.0.1", sender->getLocalPort(), sender->getLocalUfrag(), sender->getLocalPwd());
    std::vector<uint8_t> out(kDatagram, 0x80);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) sender->sendData(out.data(), static_cast<int>(out.size()));
        sent += kWindow;
        waitFor(sink.count, sent);
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * static_cast<int64_t>(kDatagram));
    sender->close();
    receiver->close();
    sender.reset();
    receiver.reset();
    sendThread->Stop();
    recvThread->Stop();
}
BENCHMARK(BM_TransportPath)->MeasureProcessCPUTime()->UseRealTime();

// The first-generation transport: each round sends a window through
// IceConnection::send to a plain socket and a window back into its receive
// thread.
void BM_FirstGenerationTransportPath(benchmark::State& state) {
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(peer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(peer, reinterpret_cast<sockaddr*>(&addr), &len);
    Counter sink;
    IceConnection ice(&sink, true);
    ice.open("127.0.0.1", ntohs(addr.sin_port), "PEER", "PeerPassword012345678901");
    ice.start();
    sockaddr_in iceAddr{};
    iceAddr.sin_family = AF_INET;
    iceAddr.sin_port = htons(ice.localPort());
    iceAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> out(kDatagram, 0x80), in(2048);
    uint64_t back = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) ice.send(out.data(), static_cast<int>(out.size()));
        for (int i = 0; i < kWindow;) {
            ssize_t n = recv(peer, in.data(), in.size(), 0);
            if (n == static_cast<ssize_t>(kDatagram)) ++i;  // keep-alive requests are skipped
        }
        for (int i = 0; i < kWindow; ++i)
            sendto(peer, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&iceAddr), sizeof(iceAddr));
        back += kWindow;
        waitFor(sink.count, back);
    }
    state.SetItemsProcessed(state.iterations() * kWindow * 2);
    state.SetBytesProcessed(state.iterations() * kWindow * 2 * static_cast<int64_t>(kDatagram));
    ice.stop();
    close(peer);
}
BENCHMARK(BM_FirstGenerationTransportPath)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

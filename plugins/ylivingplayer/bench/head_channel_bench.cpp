// Head messages (a 480x360 BGRA picture and its 8-byte header: 691,208 bytes) between two
// processes: through the shared-memory channel, beside a Unix-domain socket pair.
// The receiving process acknowledges every batch with one byte on a pipe. Batch 1 gives
// the latency of one message (send, arrival, acknowledgement); batch 32 gives messages
// per second with the sender kept at most two messages ahead (the channel's queue gives
// way beyond its limit, which would lose messages), looking every 20 us rather than spinning.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "yipc_channel.h"

namespace {

constexpr size_t kSize = 691208;

// One receiving process. ack: the child writes one byte per batch; control: closed by
// the parent to end the child.
struct Peer {
    pid_t pid = -1;
    int ack = -1;
    int control = -1;
    int socket = -1;  // parent's end of the socket pair, when one
};

bool readAll(int fd, uint8_t* data, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t n = read(fd, data + have, size - have);
        if (n <= 0) return false;
        have += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    size_t off = 0;
    while (off < size) {
        const ssize_t n = write(fd, data + off, size - off);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

struct ChildCounter {
    int ackFd;
    int batch;
    std::atomic<int> got{0};
    static void On(void* context, const uint8_t*, size_t size) {
        auto* self = static_cast<ChildCounter*>(context);
        if (size != kSize) return;
        if (++self->got % self->batch == 0) {
            const char a = 'a';
            (void)!write(self->ackFd, &a, 1);
        }
    }
};

Peer startPeer(bool channel, const std::string& name, int batch) {
    int ackPipe[2], controlPipe[2], pair[2] = {-1, -1};
    if (pipe(ackPipe) != 0 || pipe(controlPipe) != 0) return Peer();
    if (!channel && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return Peer();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ackPipe[0]);
        close(controlPipe[1]);
        if (channel) {
            ChildCounter counter{ackPipe[1], batch};
            yIPCChannelCore port2(name);
            const bool started = port2.Start(2, &ChildCounter::On, &counter);
            const char ready = started ? 'R' : 'X';
            (void)!write(ackPipe[1], &ready, 1);
            char c;
            while (read(controlPipe[0], &c, 1) > 0) {
            }
            port2.Stop(1000);
        } else {
            close(pair[0]);
            const char ready = 'R';
            (void)!write(ackPipe[1], &ready, 1);
            std::vector<uint8_t> buf(kSize);
            for (int got = 1; readAll(pair[1], buf.data(), kSize); ++got) {
                if (got % batch == 0) {
                    const char a = 'a';
                    (void)!write(ackPipe[1], &a, 1);
                }
            }
        }
        _exit(0);
    }
    close(ackPipe[1]);
    close(controlPipe[0]);
    if (!channel) close(pair[1]);
    Peer peer;
    peer.pid = pid;
    peer.ack = ackPipe[0];
    peer.control = controlPipe[1];
    peer.socket = pair[0];
    char ready = 0;
    if (read(peer.ack, &ready, 1) != 1 || ready != 'R') peer.pid = -pid;
    return peer;
}

void endPeer(Peer& peer) {
    if (peer.socket >= 0) close(peer.socket);
    close(peer.control);
    int status = 0;
    waitpid(peer.pid < 0 ? -peer.pid : peer.pid, &status, 0);
    close(peer.ack);
}

void run(benchmark::State& state, bool channel) {
    const int batch = int(state.range(0));
    const std::string name = "ychan_bench_" + std::to_string(getpid()) + (channel ? "_c" : "_s");
    Peer peer = startPeer(channel, name, batch);
    if (peer.pid <= 0) {
        state.SkipWithError("the receiving process did not start");
        if (peer.pid < 0) endPeer(peer);
        return;
    }
    yIPCChannelCore port1(name);
    if (channel && !port1.Start(1, nullptr, nullptr)) {
        state.SkipWithError(port1.error().c_str());
        endPeer(peer);
        return;
    }
    std::vector<uint8_t> message(kSize, 0x5a);
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < batch && ok; ++i) {
            if (channel) {
                while (port1.pending() >= 2) std::this_thread::sleep_for(std::chrono::microseconds(20));
                ok = port1.Send(message.data(), message.size()) == yIPCChannelCore::kOk;
            } else {
                ok = writeAll(peer.socket, message.data(), message.size());
            }
        }
        char a = 0;
        if (!ok || read(peer.ack, &a, 1) != 1) {
            state.SkipWithError("a message did not arrive");
            break;
        }
    }
    if (channel) {
        port1.Stop(1000);
        if (port1.dropped() != 0) state.SkipWithError("the channel's queue gave way");
    }
    endPeer(peer);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * int64_t(kSize));
    state.counters["msg_per_s"] =
        benchmark::Counter(double(state.iterations()) * batch, benchmark::Counter::kIsRate);
}

void BM_HeadChannel(benchmark::State& state) { run(state, true); }
void BM_UnixSocketPair(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_HeadChannel)->ArgName("batch")->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixSocketPair)->ArgName("batch")->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Head messages (a 480x360 BGRA picture and its 8-byte header: 691,208 bytes) between two
// processes: through the shared-memory channel, beside a Unix-domain socket pair.
// The receiving process acknowledges every batch with one byte on a pipe. Batch 1 gives
// the latency of one message (send, arrival, acknowledgement); batch 32 gives messages
// per second with the sender kept at most two messages ahead (the channel's queue gives
// way beyond its limit, which would lose messages), looking every 20 us rather than spinning.
//
// Both benchmarks run the two sides in turn, a channel batch and a socket-pair batch
// (either first in every other turn), each to its own receiving process, and report their
// own side's time; the table compares the two sides of each repetition (clock "turns").
// A batch is timed on the wall clock: its cost is a hand-over between two processes, the
// receiver's copy and its acknowledgement included, which the sender's CPU time cannot show.
// One side per repetition, the socket pair's batch of 32 took 3.2 ms in one repetition and
// 5.3 ms in another of one run (load 2.3), its sender's CPU time moving with it (3.2 to
// 5.3 ms: the CPU, not the other process's scheduling), and a channel repetition went
// from 2.2 to 5.3 ms the same way, so the ratio of one side's n-th repetition to the
// other's ranged 0.17..1.47 and the row read no verdict.
//
// Every thread has its own CPU, the same ones for every repetition of both benchmarks:
// the sending thread one, the channel's sending port's threads a second, each receiving
// process a third. Left to the scheduler, batch 32 of either side went between two
// speeds from one stretch of turns to the next within a repetition (the channel 2.4 or
// 7 ms, the socket pair 3.5, 6 or 10 ms), as the two copying threads of a side came to
// share a CPU and left it again, so in turn the ratio still ranged 0.34..1.49 on a quiet
// machine.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_in_turn.h"
#include "yipc_channel.h"

namespace {

constexpr size_t kSize = 691208;

// The CPUs the threads run on: the sending thread, the sending port's threads, the
// receiving processes. Chosen once, from the CPUs the program may use, starting at the
// one it first runs on; fewer than three allowed CPUs leave the scheduler to place them.
struct Cpus {
    cpu_set_t allowed{};
    int sender = -1, port = -1, receiver = -1;
    bool placed() const { return receiver >= 0; }
};

const Cpus& cpus() {
    static const Cpus c = [] {
        Cpus out;
        if (sched_getaffinity(0, sizeof(out.allowed), &out.allowed) != 0 || CPU_COUNT(&out.allowed) < 3) return out;
        const int first = sched_getcpu();
        int* next[] = {&out.sender, &out.port, &out.receiver};
        int n = 0;
        for (int i = 0; i < CPU_SETSIZE && n < 3; ++i) {
            const int cpu = (std::max(first, 0) + i) % CPU_SETSIZE;
            if (CPU_ISSET(cpu, &out.allowed)) *next[n++] = cpu;
        }
        return out;
    }();
    return c;
}

// Holds the calling thread (and the threads it starts meanwhile) on one CPU; -1 leaves it
// where it may run.
void runOn(int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof(one), &one);
}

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

// sibling: a receiving process already started, whose ends the new child closes so that
// it holds none of them open.
Peer startPeer(bool channel, const std::string& name, int batch, const Peer* sibling) {
    int ackPipe[2], controlPipe[2], pair[2] = {-1, -1};
    if (pipe(ackPipe) != 0 || pipe(controlPipe) != 0) return Peer();
    if (!channel && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return Peer();
    const pid_t pid = fork();
    if (pid == 0) {
        runOn(cpus().receiver);
        if (sibling) {
            close(sibling->ack);
            close(sibling->control);
            if (sibling->socket >= 0) close(sibling->socket);
        }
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

// One side: a receiving process and, for the channel, the sending port.
struct Side {
    bool channel = false;
    int batch = 1;
    Peer peer;
    std::unique_ptr<yIPCChannelCore> port;
    std::string error;

    bool start(bool isChannel, int batchSize, const Side* sibling) {
        channel = isChannel;
        batch = batchSize;
        const std::string name = "ychan_bench_" + std::to_string(getpid()) + (channel ? "_c" : "_s");
        peer = startPeer(channel, name, batch, sibling && sibling->peer.pid > 0 ? &sibling->peer : nullptr);
        if (peer.pid <= 0) {
            error = "the receiving process did not start";
            if (peer.pid < 0) endPeer(peer);
            peer.pid = -1;
            return false;
        }
        if (channel) {
            port.reset(new yIPCChannelCore(name));
            runOn(cpus().port);  // the port's threads start here
            const bool started = port->Start(1, nullptr, nullptr);
            runOn(cpus().sender);
            if (!started) {
                error = port->error();
                return false;
            }
        }
        return true;
    }

    // One batch and its acknowledgement; the wall-clock time it took, in seconds, or -1
    // when a message did not arrive.
    double timedBatch(const std::vector<uint8_t>& message) {
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        for (int i = 0; i < batch && ok; ++i) {
            if (channel) {
                while (port->pending() >= 2) std::this_thread::sleep_for(std::chrono::microseconds(20));
                ok = port->Send(message.data(), message.size()) == yIPCChannelCore::kOk;
            } else {
                ok = writeAll(peer.socket, message.data(), message.size());
            }
        }
        char a = 0;
        if (!ok || read(peer.ack, &a, 1) != 1) return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // Ends the receiving process; false when the channel's queue gave way.
    bool end() {
        bool kept = true;
        if (port) {
            port->Stop(1000);
            kept = port->dropped() == 0;
            port.reset();
        }
        if (peer.pid > 0) endPeer(peer);
        peer.pid = -1;
        return kept;
    }
};

// Both benchmarks run the same thing, a channel batch and a socket-pair batch in turn
// (either first in every other turn), and report the time of their own side's batches,
// the other side's per batch in the counter "other_s".
void run(benchmark::State& state, bool channelSide) {
    const int batch = int(state.range(0));
    runOn(cpus().sender);
    struct Unpin {
        ~Unpin() {
            if (cpus().placed()) sched_setaffinity(0, sizeof(cpus().allowed), &cpus().allowed);
        }
    } unpin;
    Side own, other;
    if (!own.start(channelSide, batch, nullptr) || !other.start(!channelSide, batch, &own)) {
        state.SkipWithError(own.error.empty() ? other.error.c_str() : own.error.c_str());
        own.end();
        other.end();
        return;
    }
    const std::vector<uint8_t> message(kSize, 0x5a);
    if (!bench_in_turn::run(state, [&] { return own.timedBatch(message); },
                            [&] { return other.timedBatch(message); }))
        state.SkipWithError("a message did not arrive");
    const bool otherKept = other.end();
    const bool ownKept = own.end();
    if (!ownKept || !otherKept) state.SkipWithError("the channel's queue gave way");
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * int64_t(kSize));
    state.counters["msg_per_s"] =
        benchmark::Counter(double(state.iterations()) * batch, benchmark::Counter::kIsRate);
}

void BM_HeadChannel(benchmark::State& state) { run(state, true); }
void BM_UnixSocketPair(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_HeadChannel)->ArgName("batch")->Arg(1)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixSocketPair)->ArgName("batch")->Arg(1)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The shared-memory channel between two processes: whole messages in order up to the
// limit, the limit itself, stop without a peer, the head message check, and a benchmark
// beside a Unix-domain socket pair.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_os/named_sync.h"
#include "vazozizoziza.h"
#include "yipc_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tests the shared-memory channel against real peer processes, and the player's size and head
// message rules as plain functions. Where a peer is needed, the test picks a name from the process
// id and a counter, forks, and lets both sides open the same named objects; the fork comes before
// the parent starts a channel, because a child gets just the thread that called fork. A child
// reports through a pipe and leaves with _exit, so its results count only as the bytes and exit
// status the parent checks. Message contents follow from a sequence number, which lets the
// receiver rebuild what it should have got.
std::string UniqueName(const char* what) {
    static int n = 0;
    return std::string("ychan_test_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// Neighbouring messages differ by 31 in each pattern byte. The i * 7 part repeats every 256 bytes,
// so i >> 11 shifts the pattern every 2048: for message 1, byte 0 is 31 and byte 2048 is 32, and a
// block copied to the wrong place shows.
uint8_t Byte(uint32_t seq, size_t i) { return uint8_t(seq * 31u + i * 7u + (i >> 11)); }

std::vector<uint8_t> Message(uint32_t seq, size_t size) {
    std::vector<uint8_t> m(size);
    for (size_t i = 0; i < size; ++i) m[i] = Byte(seq, i);
    // The sequence number replaces the first four bytes where they fit. A one-byte message keeps
    // its pattern byte: 0 for message 0, 93 for message 3.
    if (size >= 4) std::memcpy(m.data(), &seq, 4);
    return m;
}

// What a port received, checked as it comes.
struct Received {
    std::mutex mutex;
    std::vector<size_t> sizes;
    int bad = 0;
    // Runs on the channel's reader thread, hence the lock shared with count(). The number of
    // messages so far serves as the expected sequence number, so a lost, doubled or swapped
    // message fails the comparison, and a loss makes those after it fail too.
    static void On(void* context, const uint8_t* data, size_t size) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> l(self->mutex);
        const uint32_t seq = uint32_t(self->sizes.size());
        std::vector<uint8_t> want = Message(seq, size);
        if (std::memcmp(want.data(), data, size) != 0) ++self->bad;
        // A bad message is counted as well, so that a wait for a number of messages ends and the
        // verdict comes from bad.
        self->sizes.push_back(size);
    }
    size_t count() {
        std::lock_guard<std::mutex> l(mutex);
        return sizes.size();
    }
};

// Tests f before the clock, so f is called at least once even with a limit of zero; then again
// about every 2 ms.
template <typename F>
bool WaitUntil(F f, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (!f()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Eight messages, as many as kQueueLimit, so none gives way even if the other port has not begun
// to read. Short ones follow long ones to show that the length is taken anew and no old bytes come
// along.
const std::vector<size_t> kSizes = {1, 691208, yIPCChannelCore::kCapacity, 1, 691208, 17, yIPCChannelCore::kCapacity, 4096};

}  // namespace

TEST(IpcChannel, WholeMessagesInOrderBetweenTwoProcessesUpToTheLimit) {
    const std::string name = UniqueName("order");
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Port 2 in the child: receives, checks, then answers with one message.
        close(result[0]);
        Received got;
        // Held by pointer so that it can be destroyed before _exit, which runs no destructors of
        // local objects.
        auto channel = std::make_unique<yIPCChannelCore>(name);
        yIPCChannelCore& port2 = *channel;
        int ok = port2.Start(2, &Received::On, &got) ? 1 : 0;
        if (ok) ok = WaitUntil([&] { return got.count() == kSizes.size(); }, std::chrono::seconds(10)) ? 1 : 0;
        if (ok) {
            // The reader thread is still running and could call On, so the results are read under
            // its lock.
            std::lock_guard<std::mutex> l(got.mutex);
            ok = got.bad == 0 && got.sizes == kSizes;
        }
        // Number 0, because the parent's Received starts its own count.
        std::vector<uint8_t> answer = Message(0, 691208);
        port2.Send(answer.data(), answer.size());
        char c = ok ? 'Y' : 'N';
        (void)!write(result[1], &c, 1);
        // Stay while the answer is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        port2.Stop(1000);
        channel.reset();  // joins its threads before the child ends
        _exit(0);
    }
    // With its own copy of the write end closed, the parent's read returns 0 if the child dies,
    // instead of blocking for good.
    close(result[1]);
    Received back;
    yIPCChannelCore port1(name);
    ASSERT_TRUE(port1.Start(1, &Received::On, &back)) << port1.error();
    // The child may not have opened its port yet. The first message then waits in the section and
    // the rest in the queue.
    for (uint32_t seq = 0; seq < kSizes.size(); ++seq) {
        std::vector<uint8_t> m = Message(seq, kSizes[seq]);
        EXPECT_EQ(port1.Send(m.data(), m.size()), yIPCChannelCore::kOk);
    }
    // One byte above the limit is refused before anything is queued.
    std::vector<uint8_t> over(yIPCChannelCore::kCapacity + 1);
    EXPECT_EQ(port1.Send(over.data(), over.size()), yIPCChannelCore::kTooLarge);
    char verdict = 0;
    ASSERT_EQ(read(result[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'Y') << "the child port saw messages missing, cut, changed or out of order";
    EXPECT_TRUE(WaitUntil([&] { return back.count() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(back.bad, 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(result[0]);
    EXPECT_TRUE(port1.Stop(2000));
}

// The port runs without a receiver, which the reader loop allows for.
TEST(IpcChannel, StopReturnsWithinItsTimeOutWithThePeerGone) {
    yIPCChannelCore port1(UniqueName("alone"));
    ASSERT_TRUE(port1.Start(1, nullptr, nullptr));
    std::vector<uint8_t> m(691208, 7);
    // The first fills the section; the sender then waits for a reader that never comes.
    EXPECT_EQ(port1.Send(m.data(), m.size()), 0);
    // The section is still full, so this one is queued and the sender thread takes it up.
    EXPECT_EQ(port1.Send(m.data(), m.size()), 0);
    // Gives the sender time to reach its wait for an empty section, the state the stop has to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    EXPECT_TRUE(port1.Stop(1000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    // The stop flag stays set after Stop, so a later message is refused rather than queued for
    // threads that have ended.
    EXPECT_EQ(port1.Send(m.data(), m.size()), yIPCChannelCore::kNotStarted);
}

// A peer process that takes both port mutexes and keeps them: the channel's threads
// wait for them one poll at a time, so a stop ends within its time-out and a close
// returns at once (it waited for the holder's death before).
TEST(IpcChannel, StopAndCloseEndWithinTheirBoundWhileAPeerHoldsTheLock) {
    const std::string base = UniqueName("held");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        // These names must be the ones the channel builds from its base name; otherwise the holder
        // would lock mutexes nobody else uses.
        platform_os::NamedMutex oneToTwo(base + "_Port1to2"), twoToOne(base + "_Port2to1");
        const bool held = oneToTwo.lock(0) == platform_os::NamedMutex::LockResult::Acquired &&
                          twoToOne.lock(0) == platform_os::NamedMutex::LockResult::Acquired;
        const char c = held ? 'L' : 'X';
        (void)!write(ready[1], &c, 1);
        // Keeps both locks far longer than the checks take; the parent kills the process before
        // that.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    // Waits until the locks are really held before the channel is opened.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'L');
    std::u16string name;
    // The base is plain ASCII, so Utf16ToUtf8 gives the same text back and the channel meets the
    // holder's mutexes.
    for (char ch : base) name += char16_t(ch);
    ASSERT_FALSE(HeadChannel::Open(name, 1, nullptr, nullptr));
    std::vector<uint8_t> m(691208, 3);
    EXPECT_EQ(HeadChannel::Send(name, m.data(), m.size()), 0);  // the sender waits for the lock
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and the reader, on its next poll
    auto start = Clock::now();
    EXPECT_EQ(HeadChannel::Stop(name, 1000), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    start = Clock::now();
    // Closed on another thread so that a close that blocks shows up as a failed check after 500
    // ms. The holder is killed before get(), which would otherwise wait along with it.
    auto closed = std::async(std::launch::async, [&] { return HeadChannel::Close(name); });
    const bool inTime = closed.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "close waits for the lock's holder";
    kill(holder, SIGKILL);  // a close still waiting ends with the holder (robust mutex)
    EXPECT_FALSE(closed.get());
    int status = 0;
    waitpid(holder, &status, 0);
}

TEST(IpcChannel, ProcessWideChannelsByName) {
    // The letter comes from the process id: 1000 % 26 = 12 gives 'm'.
    const std::u16string name = u"ychan_test_map_" + std::u16string(1, char16_t('a' + ::getpid() % 26));
    std::vector<uint8_t> m(4, 1);
    EXPECT_EQ(HeadChannel::Send(name, m.data(), m.size()), 1);
    EXPECT_EQ(HeadChannel::Stop(name, 10), 1);
    EXPECT_TRUE(HeadChannel::Close(name));
    // False means open here: Open and Close return true when there is no such channel afterwards
    // or beforehand.
    EXPECT_FALSE(HeadChannel::Open(name, 1, nullptr, nullptr));
    EXPECT_FALSE(HeadChannel::Open(name, 2, nullptr, nullptr));  // reused untouched
    EXPECT_EQ(HeadChannel::Send(name, m.data(), m.size()), 0);
    EXPECT_EQ(HeadChannel::Stop(name, 2000), 0);
    // Stop ends the threads but leaves the channel in the map, so the first Close still finds it
    // and the second does not.
    EXPECT_FALSE(HeadChannel::Close(name));
    EXPECT_TRUE(HeadChannel::Close(name));
    // Port 3 is refused by Start before any named object is made, and the channel is not entered
    // in the map.
    EXPECT_TRUE(HeadChannel::Open(name, 3, nullptr, nullptr));  // a channel that cannot be made
}

TEST(HeadMessage, OnlyAWholePictureOfItsHeaderIsAccepted) {
    auto message = [](int32_t w, int32_t h, size_t size) {
        // Built with at least 8 bytes so that both header fields can be written, then cut or kept
        // at the size asked for; with size 4 just the width remains.
        std::vector<uint8_t> m(std::max<size_t>(size, 8), 0);
        std::memcpy(m.data(), &w, 4);
        std::memcpy(m.data() + 4, &h, 4);
        m.resize(size);
        return m;
    };
    // A good size is width * height * 4 + 8: 320 * 540 * 4 + 8 = 691208. The pair around the limit
    // is 262142 * 4 + 8 = 1048576, which equals kCapacity, and 512 * 512 * 4 + 8 = 1048584, eight
    // bytes more.
    struct Case {
        int32_t w, h;
        size_t size;
        bool ok;
    } cases[] = {
        {320, 540, 691208, true},
        {1, 1, 12, true},
        {262142, 1, 262142 * 4 + 8, true},             // exactly the channel's limit
        {512, 512, 512 * 512 * 4 + 8, false},          // beyond it
        {-1, 540, 691208, false},                      // negative width
        {320, -540, 691208, false},
        {0, 540, 8, false},
        {0x40000001, 4, 24, false},                    // 32-bit size wraps to 16 + 8
        {0x7fffffff, 0x7fffffff, 12, false},           // huge
        {320, 540, 691207, false},                     // short
        {320, 540, 691209, false},                     // long
        {1, 1, 4, false},                              // no header
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> m = message(c.w, c.h, c.size);
        int32_t w = 0, h = 0;
        EXPECT_EQ(YALOVazoziZoziza::HeadMessageValid(m.data(), m.size(), &w, &h), c.ok)
            << c.w << "x" << c.h << " in " << c.size;
    }
}

TEST(LiveSurface, GrowsInStepsAndFitsTheHeight) {
    struct Case {
        int32_t w, h, sw, sh;
    } cases[] = {{1280, 720, 1920, 1080}, {1920, 1080, 1920, 1080}, {1921, 1081, 2220, 1380},
                 {2600, 1500, 2820, 1680}, {2220, 1380, 2220, 1380}, {2221, 1381, 2520, 1680}};
    // The cases sit on both sides of a step, plus one inside: 2600 gives (2600 - 1921) / 300 = 2
    // steps, so 600 + 2220 = 2820, and 1500 gives one step, 300 + 1380 = 1680.
    for (const Case& c : cases) {
        EXPECT_EQ(YALOVazoziZoziza::SurfaceWidthFor(c.w), c.sw) << c.w;
        EXPECT_EQ(YALOVazoziZoziza::SurfaceHeightFor(c.h), c.sh) << c.h;
    }
    // At the view height of 540 the first frame comes out exactly as wide as the view, the second
    // at half its width, and the third has no width to scale.
    EXPECT_FLOAT_EQ(YALOVazoziZoziza::FittedWidth(1280, 720, 960, 540), 960.f);
    EXPECT_FLOAT_EQ(YALOVazoziZoziza::FittedWidth(640, 720, 960, 540), 480.f);
    EXPECT_FLOAT_EQ(YALOVazoziZoziza::FittedWidth(0, 720, 960, 540), 0.f);
}

// Head messages between two processes through the channel and through a socket pair:
// messages per second and the one-way latency (both clocks are the machine's).
TEST(IpcChannelBenchmark, HeadMessagesThroughTheChannelAndASocketPair) {
    constexpr size_t kSize = 691208;
    constexpr int kCount = 150;
    auto now = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); };
    struct Result {
        double perSecond = 0, meanLatencyUs = 0, maxLatencyUs = 0;
    };
    // Measures one transport in a fresh child. The socket pair is made before the fork so that
    // both processes have its ends.
    auto run = [&](bool channel) {
        int pipeFd[2];
        int pair[2] = {-1, -1};
        EXPECT_EQ(pipe(pipeFd), 0);
        if (!channel) {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        }
        const std::string name = UniqueName("bench");
        pid_t child = fork();
        if (child == 0) {
            close(pipeFd[0]);
            std::atomic<int> got{0};
            std::atomic<int64_t> sum{0}, worst{0};
            int64_t first = 0, last = 0;
            // The first 8 bytes of a message are its send time. The rate later spans from the
            // first send to the last arrival: 150 messages in 0.3 s would be 500 per second.
            auto take = [&](const uint8_t* data) {
                int64_t sent = 0;
                std::memcpy(&sent, data, 8);
                int64_t t = now(), lat = t - sent;
                if (got.load() == 0) first = sent;
                last = t;
                sum += lat;
                if (lat > worst) worst = lat;
                // Raised last, since the main thread takes the full count as the sign that the
                // other figures are complete.
                ++got;
            };
            if (channel) {
                // The receive callback is a plain function pointer and cannot capture, so take
                // travels through the context pointer.
                struct Ctx {
                    decltype(take)* f;
                } ctx{&take};
                yIPCChannelCore port2(name);
                port2.Start(2, [](void* c, const uint8_t* d, size_t) { (*static_cast<Ctx*>(c)->f)(d); }, &ctx);
                // Sent after the port is started, so that its start-up is not measured as latency.
                char ready = 'R';
                (void)!write(pipeFd[1], &ready, 1);
                WaitUntil([&] { return got.load() == kCount; }, std::chrono::seconds(30));
                port2.Stop(1000);
            } else {
                close(pair[0]);
                char ready = 'R';
                (void)!write(pipeFd[1], &ready, 1);
                std::vector<uint8_t> buf(kSize);
                for (int i = 0; i < kCount; ++i) {
                    size_t have = 0;
                    // A stream socket keeps no message bounds and may return part of one, so
                    // reading goes on until a whole message is there.
                    while (have < kSize) {
                        ssize_t n = read(pair[1], buf.data() + have, kSize - have);
                        if (n <= 0) _exit(1);
                        have += size_t(n);
                    }
                    take(buf.data());
                }
            }
            // Times are in nanoseconds: 1e9 turns them into seconds and 1e3 into microseconds.
            // With no message received the divisions are skipped.
            double figures[3] = {got.load() ? double(got.load()) / (double(last - first) / 1e9) : 0,
                                 got.load() ? double(sum.load()) / got.load() / 1e3 : 0, double(worst.load()) / 1e3};
            (void)!write(pipeFd[1], figures, sizeof figures);
            _exit(got.load() == kCount ? 0 : 1);
        }
        close(pipeFd[1]);
        if (!channel) close(pair[1]);
        char ready = 0;
        EXPECT_EQ(read(pipeFd[0], &ready, 1), 1);
        std::vector<uint8_t> m(kSize, 0x5a);
        // Made in both runs, but without Start it holds just its name and opens nothing.
        yIPCChannelCore port1(name);
        if (channel) {
            EXPECT_TRUE(port1.Start(1, nullptr, nullptr));
        }
        for (int i = 0; i < kCount; ++i) {
            // At the pace of the receiver: never more than two queued behind the one in flight.
            if (channel) WaitUntil([&] { return port1.pending() < 2; }, std::chrono::seconds(5));
            // Taken after the wait for room, so the latency covers time in the queue but not the
            // pacing. Without that wait the queue could pass its limit of 8 and drop messages the
            // child counts on.
            int64_t t = now();
            std::memcpy(m.data(), &t, 8);
            if (channel) {
                EXPECT_EQ(port1.Send(m.data(), m.size()), 0);
            } else {
                size_t off = 0;
                while (off < kSize) {
                    ssize_t n = write(pair[0], m.data() + off, kSize - off);
                    if (n <= 0) break;
                    off += size_t(n);
                }
            }
        }
        Result r;
        double figures[3] = {0, 0, 0};
        // The child writes its three figures once it has finished receiving, so this read also
        // keeps the port open until then.
        EXPECT_EQ(read(pipeFd[0], figures, sizeof figures), ssize_t(sizeof figures));
        r.perSecond = figures[0];
        r.meanLatencyUs = figures[1];
        r.maxLatencyUs = figures[2];
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(pipeFd[0]);
        if (!channel) close(pair[0]);
        if (channel) port1.Stop(1000);
        return r;
    };
    // The runs follow one another, so the two transports do not compete for the processor.
    Result shm = run(true), sock = run(false);
    std::printf("[benchmark] %zu-byte head messages, %d each: channel %.0f msg/s, latency mean %.0f us max %.0f us; "
                "socket pair %.0f msg/s, latency mean %.0f us max %.0f us\n",
                kSize, kCount, shm.perSecond, shm.meanLatencyUs, shm.maxLatencyUs, sock.perSecond, sock.meanLatencyUs,
                sock.maxLatencyUs);
    // Figures only: every message arrived (the child's exit status); speed depends on the machine.
    EXPECT_GT(shm.perSecond, 0.0);
    EXPECT_GT(sock.perSecond, 0.0);
}

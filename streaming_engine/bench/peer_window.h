// What a subscriber peer of the growth benchmarks counts (yms_stream_peer,
// yrtc_stream_peer): the window opens one second after the first picture
// (the start-up left out) and closes at the end of the run. Beside the
// pictures that arrived in it, the window keeps the span of their stream
// timestamps: the pictures that span holds at the publisher's 20 a second
// are what the subscriber should have had, however late or bunched the
// arrivals at the window's two edges were. A count against the wall-clock
// window alone moved by a picture either way with the arrival times (1 % of
// a five-second window). The first picture also prints the line "first" on
// standard output, for the benchmark to open its CPU window at it.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace growth {

class PeerWindow {
public:
    static constexpr int kFrameMs = 50;  // 20 pictures a second

    static int64_t nowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    bool open() const {
        const int64_t start = startUs_.load();
        return start >= 0 && nowUs() >= start;
    }

    // One picture of stream timestamp tsMs arrived (one thread: the one that
    // hands the pictures over). The first opens the window a second later.
    void picture(int64_t tsMs) {
        int64_t expected = -1;
        if (startUs_.compare_exchange_strong(expected, nowUs() + 1000000)) {
            std::printf("first\n");
            std::fflush(stdout);
        }
        if (!open()) return;
        if (pictures_.load() == 0) firstTs_.store(tsMs);
        lastTs_.store(tsMs);
        ++pictures_;
    }

    long long pictures() const { return pictures_.load(); }

    // Seconds since the window opened (0 while it is not open).
    double seconds() const {
        const int64_t start = startUs_.load();
        if (start < 0) return 0;
        const int64_t now = nowUs();
        return now > start ? static_cast<double>(now - start) / 1e6 : 0;
    }

    // The pictures between the window's first and last timestamps, both
    // counted, at 20 a second.
    long long expectedPictures() const {
        if (pictures_.load() == 0) return 0;
        const int64_t span = lastTs_.load() - firstTs_.load();
        return span < 0 ? 0 : std::llround(static_cast<double>(span) / kFrameMs) + 1;
    }

private:
    std::atomic<int64_t> startUs_{-1};
    std::atomic<long long> pictures_{0};
    std::atomic<int64_t> firstTs_{0}, lastTs_{0};
};

}  // namespace growth

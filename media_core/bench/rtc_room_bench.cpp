// The two-process RTC room under impairments of the audience's downlink, one
// row each (about 20 s of room): pictures sent and drawn by picture number,
// freezes over 200 ms and the longest gap, glass to glass p50/p95 (render
// minus capture on one clock), NACKs and retransmissions, key pictures
// requested, the remote audio break rate the engine reports. Each row is one iteration; the figures are
// its counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "rtc_room_run.h"

namespace {

struct Row {
    double loss;
    int jitterMeanMs;
    int jitterSpreadMs;
    bool smallestWindow;
};

// The last remote audio break rate (per mille) the audience printed.
double audioBreaks(const std::string& out) {
    double last = 0;
    const std::regex re("^\\S+ -?\\d+ -?\\d+ -?\\d+ -?\\d+ -?\\d+ (-?\\d+)$");
    for (const std::string& line : rtcroom::linesStartingWith(out, "stats remote ")) {
        std::smatch m;
        if (std::regex_match(line, m, re)) last = std::stod(m[1]);
    }
    return last;
}

void runRow(benchmark::State& state, Row row) {
    for (auto _ : state) {
        rtcroom::Settings s;
        s.messages = 40;  // 20 s
        if (row.loss > 0 || row.jitterMeanMs > 0) {
            s.impaired = true;
            s.downlink.lossRate = row.loss;
            s.downlink.delayMs = row.jitterMeanMs;
            s.downlink.jitterMs = row.jitterSpreadMs;
            s.downlink.seed = 78;
        }
        if (row.smallestWindow) {
            s.minBufferMs = 1;
            s.maxBufferMs = 2;
        }
        const rtcroom::Outcome room = rtcroom::run(s);
        if (!room.failure.empty()) {
            state.SkipWithError(room.failure.c_str());
            return;
        }
        const rtcroom::Window w = rtcroom::lastWindow(room.audienceOut, "42");
        const long long sent = w.found ? w.last - w.first + 1 : 0;
        state.counters["pictures_sent"] = static_cast<double>(sent);
        state.counters["pictures_drawn"] = static_cast<double>(w.pictures);
        state.counters["drawn_pct"] = sent > 0 ? 100.0 * static_cast<double>(w.pictures) / sent : 0;
        state.counters["unreadable"] = static_cast<double>(w.unreadable);
        state.counters["freezes_200ms"] = static_cast<double>(w.freezes);
        state.counters["longest_gap_ms"] = static_cast<double>(w.longestGapMs);
        state.counters["g2g_p50_ms"] = room.g2gP50;
        state.counters["g2g_p95_ms"] = room.g2gP95;
        state.counters["nacks"] = static_cast<double>(room.nacked.size());
        state.counters["nacked_distinct"] =
            static_cast<double>(std::set<uint16_t>(room.nacked.begin(), room.nacked.end()).size());
        state.counters["rtx_sent"] = room.downlink.rtxSent + room.publisherRtx;
        state.counters["key_requests"] = room.keyRequests;
        state.counters["audio_break_permille"] = audioBreaks(room.audienceOut);
    }
}

}  // namespace

BENCHMARK_CAPTURE(runRow, loss_0, Row{0.0, 0, 0, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_5, Row{0.05, 0, 0, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_10, Row{0.10, 0, 0, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, jitter_100_30, Row{0.0, 100, 30, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_5_jitter_100_30, Row{0.05, 100, 30, false})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(runRow, loss_0_smallest_audio_window, Row{0.0, 0, 0, true})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    // engine_peer lies beside this program.
    if (!std::getenv("YALO_BIN_DIR")) {
        char self[PATH_MAX] = {0};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
        dir.resize(dir.rfind('/'));
        setenv("YALO_BIN_DIR", dir.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

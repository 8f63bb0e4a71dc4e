// One RTC publisher (the streaming engine's push of the synthetic camera,
// 640x480 at 20 fps, and tone microphone) pulled by N = 1, 4, 8
// subscribers at once, each in a process of its own, each from a media node
// of its own relayed from the publisher's (the local peers program): the
// streaming engine's RTC pull (yms_stream_peer: receive, decode, picture and
// sound consumers), and the standalone RTC library's subscribe stream
// (yrtc_stream_peer: receive, reassembly, the access units and sound handed
// to its host, which decodes them itself). A round's time is the CPU each
// subscriber used a second over its own steady window, from its first
// picture + 2 s for 16 s (stream_growth.h); counters:
// the share of a core per subscriber, the pictures each got against those
// its window's timestamps span and the sound against 1000 ms a second (the
// least of the N and their mean; peer_window.h), the largest resident set, and the peers program's relaying per
// subscriber. Linear growth: the time stays flat as N grows. No anchor:
// nothing outside the project subscribes this stream's signalling.
#include "stream_growth.h"

namespace {

constexpr int kSeconds = growth::kPullSeconds;  // of pulling, each round

void BM_RtcFanout(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const growth::Round r = growth::run("rtc", n, kSeconds, [](int i, const std::string& service,
                                                                    const std::string& stream, const growth::Peers&,
                                                                    int seconds) {
            return std::vector<std::string>{growth::binDir() + "/yms_stream_peer", "pull", service, stream, "rtc",
                                            std::to_string(seconds), std::to_string(1000 + i)};
        });
        growth::report(state, r);
    }
}

void BM_RtcFanoutLibrary(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const growth::Round r = growth::run("rtc", n, kSeconds, [](int i, const std::string&,
                                                                    const std::string& stream,
                                                                    const growth::Peers& peers, int seconds) {
            return std::vector<std::string>{growth::binDir() + "/yrtc_stream_peer", peers.field("rtcLookup"), stream,
                                            std::to_string(seconds), std::to_string(2000 + i)};
        });
        growth::report(state, r);
    }
}

BENCHMARK(BM_RtcFanout)->ArgName("subscribers")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Repetitions(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtcFanoutLibrary)->ArgName("subscribers")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)
    ->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

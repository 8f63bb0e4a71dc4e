// One nginx-rtmp stream (the streaming engine's push of the synthetic camera,
// 640x480 at 20 fps, and tone microphone as AAC) pulled by N = 1, 4, 8
// subscribers at once, each a process of its own, joining the stream 4 s
// after its publisher began, both of ours started as the client starts
// them (the source manager first, so the speaker sink plays the sound; the
// reliable side information on): the streaming engine's RTMP pull
// (yms_stream_peer: decoders, producers, picture and sound consumers, the
// speaker sink) and the Node.js add-on's pull as the client makes it
// (yms_node_stream_peer.js: the same pull into a frame-form render, every
// picture into JavaScript) beside ffmpeg decoding the same stream to raw
// I420 pictures and 48 kHz PCM, the repetitions of both interleaved. A
// round's time is the CPU each subscriber used a second over its own steady
// window, from its first picture + 2 s for 16 s (stream_growth.h); counters:
// the share of a core per subscriber, and for the engine's the pictures and
// sound it got (least and mean of the N: the pictures against
// those its window's timestamps span, peer_window.h, the sound against
// 1000 ms a second; the sound that reached the speaker's audio sink) and its
// largest resident set; for ffmpeg the pictures it put out over its window
// against 20 a second; for every side the resident set of its subscriber
// processes as their windows closed (mean and largest).
#include "stream_growth.h"

namespace {

constexpr int kSeconds = growth::kPullSeconds;  // of pulling, each round

// The state's rounds, each subscriber started with `command(i, service,
// stream, peers, seconds)`; `program` empty: the side cannot run (why).
template <typename Command>
void rounds(benchmark::State& state, const std::string& program, const char* missing, Command command) {
    if (program.empty()) {
        state.SkipWithError(missing);
        return;
    }
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) growth::report(state, growth::run("rtmp", n, kSeconds, command));
}

void BM_EngineRtmpPull(benchmark::State& state) {
    const std::string peer = growth::binDir() + "/yms_stream_peer";
    rounds(state, peer, "", [&](int i, const std::string& service, const std::string& stream, const growth::Peers&,
                                int seconds) {
        return std::vector<std::string>{peer, "pull", service, stream, "rtmp", std::to_string(seconds),
                                        std::to_string(1000 + i), "client"};
    });
}

// The product's client: the Node.js add-on's pull into a frame-form render,
// every picture taken into JavaScript (yms_node_stream_peer.js).
void BM_NodeAddonRtmpPull(benchmark::State& state) {
    const std::string node = ytesting::findProgram("node");
    rounds(state, node, "node is not installed (Debian package nodejs)",
           [&](int i, const std::string& service, const std::string& stream, const growth::Peers&, int seconds) {
               return std::vector<std::string>{node, YMS_NODE_STREAM_PEER, growth::binDir(), service, stream, "rtmp",
                                               std::to_string(seconds), std::to_string(3000 + i)};
           });
}

void BM_FfmpegRtmpPullToRaw(benchmark::State& state) {
    const std::string ffmpeg = ytesting::findProgram("ffmpeg");
    rounds(state, ffmpeg, "ffmpeg is not installed (Debian package ffmpeg)",
           [&](int, const std::string&, const std::string&, const growth::Peers& peers, int seconds) {
               // The progress report tells the benchmark when the first picture came.
               // Each decoded picture is put out once, as the engine renders it:
               // raw video otherwise keeps a constant rate, repeating pictures
               // to fill where the stream's timestamps leave room (the sound
               // starts before the first key picture) and counting the repeats
               // as pictures.
               const std::string t = std::to_string(seconds);
               return std::vector<std::string>{ffmpeg, "-nostdin", "-v", "error", "-progress", "pipe:1",
                                               "-stats_period", "0.1", "-rw_timeout", "5000000", "-i",
                                               peers.field("rtmp"), "-t", t, "-map", "0:v:0", "-fps_mode",
                                               "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y",
                                               "/dev/null", "-t", t, "-map", "0:a:0", "-ar", "48000", "-ac", "1",
                                               "-f", "s16le", "-y", "/dev/null"};
           });
}

BENCHMARK(BM_EngineRtmpPull)->ArgName("subscribers")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Repetitions(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeAddonRtmpPull)->ArgName("subscribers")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Repetitions(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegRtmpPullToRaw)->ArgName("subscribers")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Repetitions(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

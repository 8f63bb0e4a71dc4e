// 30 s of 640x360 mpeg4 video with MP3 audio transcoded to H.264 and AAC by
// our in-process front end and by the ffmpeg program with the same command,
// in one run. A transcode's time is the CPU it cost wherever it ran (this
// process's threads and the ffmpeg child, once waited for); counters: its
// wall time and the output size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clocks.h"
#include "transcode_main.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Input {
    ytesting::TempDir dir{"transbench"};
    std::string clip;
    Input() {
        clip = dir.file("clip.avi");
        std::string output;
        if (ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100", "-t", "30", "-c:v", "mpeg4", "-q:v", "3",
                                 "-c:a", "libmp3lame", clip},
                                &output, std::chrono::seconds(120)) != 0)
            std::fprintf(stderr, "cannot make the input: %s\n", output.c_str());
    }
};

Input& input() {
    static Input* in = new Input();
    return *in;
}

// Runs one transcode, sets its CPU as the iteration's time and adds its wall
// time to *wallS; false when it failed.
template <class Step>
bool timedStep(benchmark::State& state, double* wallS, Step step) {
    const double cpu0 = bench_clocks::processAndChildrenCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const bool ok = step();
    *wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.SetIterationTime(bench_clocks::processAndChildrenCpuSeconds() - cpu0);
    return ok;
}

long fileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size;
}

void BM_InProcessTranscode(benchmark::State& state) {
    const std::string out = input().dir.file("ours.mp4");
    av_log_set_level(AV_LOG_ERROR);  // the program's report goes to a pipe nobody reads either
    double wallS = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"libffmpeg.exe", "-i",  input().clip, "-vcodec", "h264",
                                         "-acodec",       "aac", out,          "-y"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!timedStep(state, &wallS,
                       [&] { return yalo::transcodeMain(static_cast<int>(args.size()), argv.data()) == 0; }))
            state.SkipWithError("failed");
    }
    state.counters["wall_ms"] = 1000.0 * wallS / static_cast<double>(state.iterations());
    state.counters["output_kB"] = fileSize(out) / 1024.0;
}

void BM_FfmpegProgram(benchmark::State& state) {
    const std::string out = input().dir.file("program.mp4");
    double wallS = 0;
    for (auto _ : state) {
        std::string output;
        if (!timedStep(state, &wallS, [&] {
                return ytesting::runFfmpeg({"-i", input().clip, "-vcodec", "h264", "-acodec", "aac", out},
                                           &output, std::chrono::seconds(300)) == 0;
            }))
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["wall_ms"] = 1000.0 * wallS / static_cast<double>(state.iterations());
    state.counters["output_kB"] = fileSize(out) / 1024.0;
}

BENCHMARK(BM_InProcessTranscode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_FfmpegProgram)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

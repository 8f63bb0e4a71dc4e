// 30 s of 640x360 mpeg4 video with MP3 audio transcoded to H.264 and AAC by
// our in-process front end and by the ffmpeg program with the same command,
// in one run: wall time per transcode and the output size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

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
    for (auto _ : state) {
        std::vector<std::string> args = {"libffmpeg.exe", "-i",  input().clip, "-vcodec", "h264",
                                         "-acodec",       "aac", out,          "-y"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (yalo::transcodeMain(static_cast<int>(args.size()), argv.data()) != 0) state.SkipWithError("failed");
    }
    state.counters["output_kB"] = fileSize(out) / 1024.0;
}

void BM_FfmpegProgram(benchmark::State& state) {
    const std::string out = input().dir.file("program.mp4");
    for (auto _ : state) {
        std::string output;
        if (ytesting::runFfmpeg({"-i", input().clip, "-vcodec", "h264", "-acodec", "aac", out}, &output,
                                std::chrono::seconds(300)) != 0)
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["output_kB"] = fileSize(out) / 1024.0;
}

BENCHMARK(BM_InProcessTranscode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegProgram)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

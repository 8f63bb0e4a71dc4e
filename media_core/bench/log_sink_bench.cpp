// Log lines per second into the media core's file sink, beside spdlog's basic
// file sink writing the same lines in the same run.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "MyLogSink.h"
#include "sdk_globals.h"

namespace {

// Besides sizing a batch, this is passed as the sink's queue limit, so the limit covers one whole
// batch, and it scales the items-processed figure.
constexpr int kLines = 100000;

// Made on the first call and kept for the process. The process id keeps parallel runs apart, and
// the closing slash matters because callers append a bare file name.
std::string folder() {
    static const std::string dir = [] {
        std::string d = "/tmp/yalo_log_bench_" + std::to_string(getpid()) + "/";
        std::string cmd = "mkdir -p " + d;
        if (std::system(cmd.c_str()) != 0) std::perror("mkdir");
        return d;
    }();
    return dir;
}

// Built once, and fetched by each benchmark ahead of its timing loop so the building isn't
// measured. Every line ends in a newline. The source number wraps while the uid keeps rising: i =
// 900 gives 100 again with uid 1000900.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kLines; ++i)
            v.push_back("[2026-12-17 10:15:42 007] [TID:4321](yalo_media_engine.cc:" + std::to_string(100 + i % 900) +
                        "): subscribeStream uid:" + std::to_string(1000000 + i) + " canvas:0 retweet:1 mode:2\n");
        return v;
    }();
    return all;
}

// The -1 for a failed stat is below any expected size, so a waiting caller treats a file that
// isn't there yet as unfinished.
int64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

void useSinkFolder() {
    sdkUploadLogs = false;
    sdkBlockLog = false;
    sdkLogFolder = folder();
    sdkRoomText = "bench";
}

// A session-long sink: each iteration logs the lines and waits until the
// writer has put every byte into the file.
void BM_MyLogSink(benchmark::State& state) {
    useSinkFolder();
    const auto& all = lines();
    int64_t perIteration = 0;
    for (const auto& l : all) perIteration += int64_t(l.size());
    yalo::MyLogSink sink;
    sink.setQueueLimit(kLines);
    sink.start();
    const std::string path = sink.mainFilePath();
    int64_t expected = 0;
    for (auto _ : state) {
        for (const auto& l : all) sink.OnLogMessage(l);
        // The file keeps growing across iterations, so the target is cumulative: the third pass
        // waits for three batches. The wait has no timeout and ends only when the full size is
        // reached.
        expected += perIteration;
        while (fileSize(path) < expected) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    sink.stop();
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * perIteration);
}

// The same with a sink started and stopped every iteration (its queues
// start cold each time).
void BM_MyLogSinkStartStop(benchmark::State& state) {
    useSinkFolder();
    const auto& all = lines();
    int64_t bytes = 0;
    for (auto _ : state) {
        yalo::MyLogSink sink;
        sink.setQueueLimit(kLines);
        sink.start();
        for (const auto& l : all) sink.OnLogMessage(l);
        sink.stop();  // returns once every line is in the file
        // Removing the file inside the loop lets the next sink begin without the previous lines;
        // its cost is part of the measured time, as in the spdlog counterpart.
        std::remove(sink.mainFilePath().c_str());
        for (const auto& l : all) bytes += int64_t(l.size());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(bytes);
}

std::unique_ptr<spdlog::logger> makeSpdlog(const std::string& path) {
    // The true argument truncates an existing file.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    auto logger = std::make_unique<spdlog::logger>("bench", sink);
    // The bare message pattern suppresses spdlog's own prefix, since the lines already carry their
    // time and thread.
    logger->set_pattern("%v", spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::info);
    return logger;
}

void BM_SpdlogBasicFileSink(benchmark::State& state) {
    const auto& all = lines();
    const std::string path = folder() + "spdlog.txt";
    auto logger = makeSpdlog(path);
    int64_t bytes = 0;
    for (auto _ : state) {
        // The last character is dropped because spdlog appends its own newline; otherwise each
        // line would be followed by a blank one.
        for (const auto& l : all) logger->info(spdlog::string_view_t(l.data(), l.size() - 1));
        // Pushes buffered lines to the file within the timed part.
        logger->flush();
        for (const auto& l : all) bytes += int64_t(l.size());
    }
    // Destroying the logger releases the sink and closes the file before it is removed.
    logger.reset();
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(bytes);
}

void BM_SpdlogBasicFileSinkOpenClose(benchmark::State& state) {
    const auto& all = lines();
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string path = folder() + "spdlog.txt";
        auto logger = makeSpdlog(path);
        for (const auto& l : all) logger->info(spdlog::string_view_t(l.data(), l.size() - 1));
        logger->flush();
        logger.reset();
        std::remove(path.c_str());
        for (const auto& l : all) bytes += int64_t(l.size());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(bytes);
}

}  // namespace

// Wall time is needed because waiting for the writer costs the calling thread little CPU time.
BENCHMARK(BM_MyLogSink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpdlogBasicFileSink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MyLogSinkStartStop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpdlogBasicFileSinkOpenClose)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // rmdir succeeds only on an empty folder, so it relies on the benchmarks having removed their
    // files.
    rmdir(folder().c_str());
    return 0;
}

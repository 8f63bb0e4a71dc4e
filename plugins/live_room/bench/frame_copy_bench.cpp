// The video sink's copy-and-post of 1280 x 720 frames: a pooled copy tagged with the
// stream and one post to a worker that frees it, beside a plain malloc + memcpy + free.
// The worker's part counts: every benchmark is timed on the whole process's CPU.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_copy.h"
#include "ypp_thread.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;

struct Sink {
    void take(int32_t, std::unique_ptr<FrameCopy>& frame) { frame.reset(); }
};

void BM_PooledCopyAndPost(benchmark::State& state) {
    std::vector<uint8_t> source(kBytes, 0x5a);
    Sink sink;
    YPPThread<Sink> worker(&sink);
    worker.start();
    int64_t refused = 0;
    for (auto _ : state) {
        std::unique_ptr<FrameCopy> frame(new FrameCopy(source.data(), kWidth, kHeight, "bench"));
        while (frame->isEmpty()) {
            // The stream holds its ten buffers: the sink would drop this frame. Wait
            // (untimed) for the worker and copy again, so each iteration is one frame posted.
            ++refused;
            state.PauseTiming();
            while (FrameBufferPool::Instance().tagCount("bench") >= FrameBufferPool::kTagLimit) {
            }
            state.ResumeTiming();
            frame.reset(new FrameCopy(source.data(), kWidth, kHeight, "bench"));
        }
        worker.post(worker.factory.NewCallback(&Sink::take, std::move(frame)));
    }
    worker.stop();
    state.counters["refused"] = double(refused);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_PooledCopyAndPost)->MeasureProcessCPUTime()->UseRealTime();

// The pooled copy alone, given back at once: one buffer in use, as in the plain loop. The gap
// between this and the copy-and-post is the frames still waiting on the worker, whose buffers
// the next copies must fill outside the cache.
void BM_PooledCopyGivenBackAtOnce(benchmark::State& state) {
    std::vector<uint8_t> source(kBytes, 0x5a);
    for (auto _ : state) {
        std::unique_ptr<FrameCopy> frame(new FrameCopy(source.data(), kWidth, kHeight, "bench-alone"));
        benchmark::DoNotOptimize(frame->data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_PooledCopyGivenBackAtOnce)->MeasureProcessCPUTime()->UseRealTime();

void BM_MallocMemcpyFree(benchmark::State& state) {
    std::vector<uint8_t> source(kBytes, 0x5a);
    for (auto _ : state) {
        void* p = std::malloc(kBytes);
        std::memcpy(p, source.data(), kBytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_MallocMemcpyFree)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

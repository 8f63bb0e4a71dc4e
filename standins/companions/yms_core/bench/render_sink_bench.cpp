// 1280x720 I420 pictures drawn into an 800x600 offscreen window through the
// window render sink, beside the same libyuv conversion and scaling called
// directly into a buffer of the window's size.
//
// The two sides run in turn, a batch of four pictures through the sink and
// four through libyuv (either first in every other turn), both benchmarks
// alike; each reports its own side's time and the other side's in the
// counter "other_s", and the table compares the two sides of each
// repetition (clock "turns"), so a change in the speed the machine gives a
// CPU from one repetition to the next falls on both alike. The sink draws on
// the calling thread, so a batch is timed with that thread's CPU clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include <vector>

#include "bench_in_turn.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale_argb.h"
#include "platform_os/offscreen_window.h"
#include "yms_core/yms_core.h"
#include "yms_core/yms_render.h"

namespace {

constexpr int kW = 1280, kH = 720, kWinW = 800, kWinH = 600;

std::shared_ptr<yms_core::MediaFrame> picture() {
  auto f = std::make_shared<yms_core::MediaFrame>();
  f->media_type = yms_core::MEDIA_TYPE_VIDEO;
  f->sub_type = yms_core::MEDIA_SUB_TYPE_I420;
  f->width = kW;
  f->height = kH;
  f->buffer.resize(static_cast<size_t>(kW) * kH * 3 / 2);
  for (size_t i = 0; i < f->buffer.size(); ++i) f->buffer[i] = static_cast<uint8_t>(i * 7);
  f->size = f->buffer.size();
  return f;
}

constexpr int kTurn = 4;  // pictures in one side's batch

// Both benchmarks run the sink's batches and libyuv's in turn and report
// their own side's.
void sinkAndLibyuv(benchmark::State& state, bool sinkSide) {
  const platform_os::WindowHandle win = platform_os::createOffscreenWindow(kWinW, kWinH);
  auto sink = yms_core::createMediaSink(yms_core::kD3D9RenderWinMediaSink);
  sink->setup("{\"hwnd\":" + std::to_string(static_cast<int64_t>(win)) + ",\"stretch_mode\":0}");
  sink->start();
  auto f = picture();
  auto drawn = [&] {
    return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
      for (int k = 0; k < kTurn; ++k) {
        f->timestamp += 40;
        sink->inputFrame(f);
      }
    });
  };
  std::vector<uint8_t> argb(static_cast<size_t>(kW) * kH * 4), out(static_cast<size_t>(kWinW) * kWinH * 4);
  const uint8_t* y = f->data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  auto direct = [&] {
    return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
      for (int k = 0; k < kTurn; ++k) {
        libyuv::I420ToARGB(y, kW, u, kW / 2, v, kW / 2, argb.data(), kW * 4, kW, kH);
        libyuv::ARGBScale(argb.data(), kW * 4, kW, kH, out.data(), kWinW * 4, kWinW, kWinH, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(out.data());
      }
    });
  };
  if (sinkSide)
    bench_in_turn::run(state, drawn, direct);
  else
    bench_in_turn::run(state, direct, drawn);
  state.SetItemsProcessed(state.iterations() * kTurn);
  sink->stop();
  platform_os::destroyOffscreenWindow(win);
}

void BM_WindowSink(benchmark::State& state) { sinkAndLibyuv(state, true); }
BENCHMARK(BM_WindowSink)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LibyuvDirect(benchmark::State& state) { sinkAndLibyuv(state, false); }
BENCHMARK(BM_LibyuvDirect)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

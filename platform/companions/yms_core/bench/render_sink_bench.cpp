// 1280x720 I420 pictures drawn into an 800x600 offscreen window through the
// window render sink, beside the same libyuv conversion and scaling called
// directly into a buffer of the window's size.
#include <benchmark/benchmark.h>

#include <vector>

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
  // I420 takes 12 bits per pixel: 921600 bytes of Y and 230400 each of U and V, 1382400 in all.
  f->buffer.resize(static_cast<size_t>(kW) * kH * 3 / 2);
  // A fixed pattern, so both benchmarks convert identical pixels.
  for (size_t i = 0; i < f->buffer.size(); ++i) f->buffer[i] = static_cast<uint8_t>(i * 7);
  f->size = f->buffer.size();
  return f;
}

void BM_WindowSink(benchmark::State& state) {
  const platform_os::WindowHandle win = platform_os::createOffscreenWindow(kWinW, kWinH);
  auto sink = yms_core::createMediaSink(yms_core::kD3D9RenderWinMediaSink);
  // The sink gets the window's handle as a number in the JSON, so the window must exist before
  // setup and be destroyed only after stop().
  sink->setup("{\"hwnd\":" + std::to_string(static_cast<int64_t>(win)) + ",\"stretch_mode\":0}");
  sink->start();
  auto f = picture();
  for (auto _ : state) {
    // The same frame is sent on every pass; only its timestamp advances, by 40 ms.
    f->timestamp += 40;
    sink->inputFrame(f);
  }
  sink->stop();
  platform_os::destroyOffscreenWindow(win);
}
BENCHMARK(BM_WindowSink)->Unit(benchmark::kMillisecond);

void BM_LibyuvDirect(benchmark::State& state) {
  auto f = picture();
  std::vector<uint8_t> argb(static_cast<size_t>(kW) * kH * 4), out(static_cast<size_t>(kWinW) * kWinH * 4);
  const uint8_t* y = f->data();
  // The planes lie back to back: U starts at 921600 and V at 1152000.
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  for (auto _ : state) {
    // Converts at full size first and scales the ARGB result afterwards.
    libyuv::I420ToARGB(y, kW, u, kW / 2, v, kW / 2, argb.data(), kW * 4, kW, kH);
    libyuv::ARGBScale(argb.data(), kW * 4, kW, kH, out.data(), kWinW * 4, kWinW, kWinH, libyuv::kFilterBilinear);
    // Keeps the compiler from dropping work whose result is never read.
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

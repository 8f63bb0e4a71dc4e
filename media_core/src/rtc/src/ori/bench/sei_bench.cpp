// The side-information SEI writer and reader: one unit of 64 bytes, 1 KB and
// 4 KB of data built (NAL header, payload type, size bytes, UUID, data,
// trailing bits), and the same unit read back. items_per_second: units per
// second.
//
// No anchor: the unit carries its data without emulation-prevention bytes by
// design, so no general H.264 library writes or reads it the same way;
// FFmpeg writes user-data SEI only through its h264_metadata bitstream
// filter, which rewrites whole access units, and GStreamer's codec parsers
// are not installed with headers here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media_shared/ori/SideInfoSei.h"

namespace {

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 31 + 7);
  return d;
}

void BM_SeiWrite(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> unit = yrtc::buildSideInfoSei(data.data(), data.size());
    benchmark::DoNotOptimize(unit.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SeiWrite)->Arg(64)->Arg(1024)->Arg(4096);

void BM_SeiRead(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> unit = yrtc::buildSideInfoSei(data.data(), data.size());
  for (auto _ : state) {
    const uint8_t* out = nullptr;
    size_t len = 0, declared = 0;
    const bool ok = yrtc::parseSideInfoSei(unit.data(), unit.size(), &out, &len, &declared);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SeiRead)->Arg(64)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();

// One second of 20 ms Opus packets (a tone): inserted into the NetEq playout
// the NetEq receive source runs, with its hundred 10 ms pulls, beside
// libopus decoding the same packets alone. Items are seconds of audio.
#include <benchmark/benchmark.h>

#include <opus/opus.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "yms_core/yms_neteq_audio.h"

namespace {

// Encoded once, on first use. Both benchmarks call this before their timed loop, so encoding is
// not part of the measurement.
const std::vector<std::vector<uint8_t>>& packets() {
  static const std::vector<std::vector<uint8_t>> all = [] {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    if (!enc) std::abort();
    std::vector<std::vector<uint8_t>> out;
    std::vector<opus_int16> pcm(960);
    int64_t n = 0;
    for (int i = 0; i < 50; ++i) {
      // n runs on across packets, so the tone has no phase jump at packet borders.
      for (auto& s : pcm) s = static_cast<opus_int16>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(n++) / 48000));
      std::vector<uint8_t> p(1500);
      const int len = opus_encode(enc, pcm.data(), 960, p.data(), static_cast<opus_int32>(p.size()));
      if (len <= 0) std::abort();
      p.resize(static_cast<size_t>(len));
      out.push_back(p);
    }
    opus_encoder_destroy(enc);
    return out;
  }();
  return all;
}

void BM_NetEqInsertAndPull(benchmark::State& state) {
  const auto& p = packets();
  std::vector<int16_t> pcm;
  for (auto _ : state) {
    int64_t now = 0;
    yms_core::NetEqAudioPlayout::Options opt;
    // The playout reads time from now, which the loop moves by 10 per tick, so a second of audio
    // runs without waiting. now is declared before the playout and therefore outlives it.
    opt.clockMs = [&now] { return now; };
    yms_core::NetEqAudioPlayout playout(opt);
    playout.addStream(1);
    for (int tick = 0; tick < 100; ++tick, now += 10) {
      // A 20 ms packet goes in on every other 10 ms pull. Tick 6 inserts packet 3 with sequence
      // number 3 and timestamp 2880, which is 3 * 960 samples.
      if (tick % 2 == 0) {
        const auto& pk = p[static_cast<size_t>(tick / 2)];
        playout.insert(1, static_cast<uint16_t>(tick / 2), static_cast<uint32_t>(480 * tick), 111, pk.data(),
                       pk.size());
      }
      int64_t ts = 0;
      playout.pull10ms(&pcm, &ts);
      benchmark::DoNotOptimize(pcm.data());
    }
  }
  // One iteration handles 50 packets of 20 ms, one second of audio, so it counts as one item.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetEqInsertAndPull);

void BM_OpusDecodeAlone(benchmark::State& state) {
  const auto& p = packets();
  // 5760 samples are 120 ms at 48 kHz, the longest duration an Opus packet can have.
  std::vector<opus_int16> pcm(5760);
  for (auto _ : state) {
    int err = 0;
    // Made anew in each iteration, as the playout is in the other benchmark, so both sides include
    // their setup and start without earlier state.
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    for (const auto& pk : p) {
      int n = opus_decode(dec, pk.data(), static_cast<opus_int32>(pk.size()), pcm.data(), 5760, 0);
      benchmark::DoNotOptimize(n);
    }
    opus_decoder_destroy(dec);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecodeAlone);

}  // namespace

BENCHMARK_MAIN();

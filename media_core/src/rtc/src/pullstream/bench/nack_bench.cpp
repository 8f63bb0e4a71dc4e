// Both NACK modules under 10 % loss: a stream of 20 000 packets (a key frame
// every 300) of which one in ten is lost at random and comes back, as a
// retransmission, 30 packets later, a packet a millisecond on a fake clock;
// the receive pipeline's module asked for its requests every 20 packets (as
// its process thread does), the first generation's sending its own as
// packets arrive. items_per_second: packets
// received (originals and retransmissions) per second.
//
// No anchor: the libraries people would use instead keep their NACK
// bookkeeping inside a whole receiver (GStreamer's rtpjitterbuffer, which
// the jitter-buffer comparison belongs to; libwebrtc's NackRequester is not
// packaged for this system), so no library does this work alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "media_shared/rtc/ori/NackModuleOri.h"
#include "pullstream/NackModule.h"
#include "rtc_base/fake_clock.h"

namespace {

constexpr int kPackets = 20000;

class CountingNacks : public yrtc::NackSender {
 public:
  void sendNack(const std::vector<uint16_t>& seqs) override { requested += seqs.size(); }
  size_t requested = 0;
};

// Arrival order: (sequence number, key frame), the lost ones moved 30 later.
const std::vector<std::pair<uint16_t, bool>>& Arrivals() {
  static const std::vector<std::pair<uint16_t, bool>> arrivals = [] {
    std::mt19937 rng(10);
    std::vector<std::pair<uint16_t, bool>> out;
    std::vector<std::pair<int, std::pair<uint16_t, bool>>> late;  // due index, packet
    for (int i = 0; i < kPackets; ++i) {
      const auto packet = std::make_pair(static_cast<uint16_t>(60000 + i), i % 300 == 0);
      if (rng() % 10 == 0)
        late.push_back({i + 30, packet});
      else
        out.push_back(packet);
      for (auto it = late.begin(); it != late.end();) {
        if (it->first <= i) {
          out.push_back(it->second);
          it = late.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& l : late) out.push_back(l.second);
    return out;
  }();
  return arrivals;
}

// A packet a millisecond on a fake clock (20 s of stream), the round trip
// 20 ms: a lost packet is asked for once or twice before it comes back.
template <typename Module>
void Run(benchmark::State& state) {
  const auto& arrivals = Arrivals();
  size_t requested = 0;
  rtc::ScopedFakeClock clock;
  for (auto _ : state) {
    CountingNacks nacks;
    Module module(&nacks, "bench");
    module.UpdateRtt(20);
    int n = 0;
    for (const auto& a : arrivals) {
      clock.AdvanceTimeMillis(1);
      module.OnReceivedPacket(a.first, a.second);
      if constexpr (std::is_same<Module, yrtc::NackModule>::value) {
        if (++n % 20 == 0)
          module.Process();
      }
    }
    requested += nacks.requested;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(arrivals.size()));
  state.counters["requests_per_run"] = static_cast<double>(requested) / static_cast<double>(state.iterations());
}

void BM_NackModule(benchmark::State& state) { Run<yrtc::NackModule>(state); }
BENCHMARK(BM_NackModule)->Unit(benchmark::kMicrosecond);

void BM_NackModuleOri(benchmark::State& state) { Run<yrtc::NackModuleOri>(state); }
BENCHMARK(BM_NackModuleOri)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

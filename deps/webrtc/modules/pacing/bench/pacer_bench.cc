// The pacer on a simulated clock: one second of a 30 fps video stream at
// 2 Mbit/s and at 20 Mbit/s (1200-byte packets, each frame's packets queued
// at once, one packet in twenty queued again as a retransmission), with
// Process() every 5 ms as the process thread calls it, at a pacing rate of
// two and a half times the media rate. items_per_second: packets paced per
// second of CPU time.
//
// No anchor: the libraries people would use instead do not pace in the
// process (GStreamer's RTP elements and libavformat's RTP muxer send as the
// packets come; Linux's fq queueing discipline paces in the kernel), and
// libwebrtc's own pacer is not packaged for this system.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "modules/pacing/paced_sender.h"
#include "system_wrappers/include/clock.h"

namespace {

class CountingSender : public webrtc::PacedSender::PacketSender {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t, bool, const webrtc::PacedPacketInfo&) override {
    ++packets;
    return true;
  }
  size_t TimeToSendPadding(size_t, const webrtc::PacedPacketInfo&) override { return 0; }
  int64_t packets = 0;
};

void BM_PacerOneSecond(benchmark::State& state) {
  const int64_t rate_bps = state.range(0) * 1000000;
  constexpr size_t kPacketBytes = 1200;
  const int64_t frame_bytes = rate_bps / 8 / 30;
  const int per_frame = static_cast<int>((frame_bytes + kPacketBytes - 1) / kPacketBytes);
  int64_t paced = 0, queued = 0;
  for (auto _ : state) {
    webrtc::SimulatedClock clock(1000000000);
    CountingSender sender;
    webrtc::PacedSender pacer(&clock, &sender, nullptr);
    pacer.SetPacingRates(static_cast<uint32_t>(rate_bps * 5 / 2), 0);
    uint16_t seq = 0;
    for (int ms = 0; ms < 1000; ++ms) {
      if (ms * 30 / 1000 != (ms - 1) * 30 / 1000 || ms == 0) {
        const int64_t now = clock.TimeInMilliseconds();
        for (int p = 0; p < per_frame; ++p) {
          pacer.InsertPacket(webrtc::RtpPacketSender::kNormalPriority, 1111, seq, now, kPacketBytes, false);
          ++queued;
          if (seq % 20 == 7) {
            pacer.InsertPacket(webrtc::RtpPacketSender::kHighPriority, 1111, static_cast<uint16_t>(seq - 5), now,
                               kPacketBytes, true);
            ++queued;
          }
          ++seq;
        }
      }
      if (ms % 5 == 0)
        pacer.Process();
      clock.AdvanceTimeMilliseconds(1);
    }
    paced += sender.packets;
  }
  state.SetItemsProcessed(paced);
  state.counters["paced_of_queued"] = static_cast<double>(paced) / static_cast<double>(queued);
  state.SetLabel(std::to_string(state.range(0)) + " Mbit/s");
}
BENCHMARK(BM_PacerOneSecond)->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

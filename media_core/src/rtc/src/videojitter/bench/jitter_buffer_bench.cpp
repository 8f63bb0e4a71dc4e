// The video jitter buffer under reordering and loss: 3000 packets of an
// H.264 stream (a key frame of 20 packets every 60 frames, 4 packets per
// other frame), one packet in twenty arriving after its successor, one in
// fifty lost and coming back (a retransmission) ten packets later, a packet a
// millisecond on a simulated clock with NACK on; after each packet every
// complete frame is taken out. items_per_second: packets inserted (and their
// frames extracted) per second.
//
// No anchor: the library people would use instead, GStreamer's
// rtpjitterbuffer, releases packets on its pipeline clock's latency timers,
// so it cannot be driven packet by packet in the process without waiting
// that latency out in real time, and it only puts packets in order: frame
// assembly and decodability (what this buffer does) belong to the
// depayloader and decoder after it.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "system_wrappers/include/clock.h"
#include "videojitter/jitter_buffer.h"
#include "videojitter/tests/packet_builder.h"

namespace {


class Stream {
 public:
  Stream() {
    std::mt19937 rng(3);
    std::vector<webrtc::VCMPacket> sent;
    uint16_t seq = 1000;
    const std::vector<uint8_t> body(1000, 0x5a);
    for (int frame = 0; sent.size() < 3000; ++frame) {
      const bool key = frame % 60 == 0;
      const int packets = key ? 20 : 4;
      for (int p = 0; p < packets; ++p) {
        std::vector<uint8_t> payload = body;
        payload[0] = key ? 0x65 : 0x41;
        sent.push_back(builder_.Make(seq++, static_cast<uint32_t>(frame * 3000), payload, p == 0,
                                     p == packets - 1, key ? webrtc::kFrameKey : webrtc::kFrameDelta));
      }
    }
    // Reorder and lose.
    std::vector<std::pair<size_t, webrtc::VCMPacket>> late;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i + 1 < sent.size() && rng() % 20 == 0) {
        arrivals_.push_back(sent[i + 1]);
        arrivals_.push_back(sent[i]);
        ++i;
      } else if (rng() % 50 == 0) {
        late.emplace_back(i + 10, sent[i]);
      } else {
        arrivals_.push_back(sent[i]);
      }
      for (auto it = late.begin(); it != late.end();) {
        if (it->first <= i) {
          arrivals_.push_back(it->second);
          it = late.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& l : late) arrivals_.push_back(l.second);
  }
  const std::vector<webrtc::VCMPacket>& arrivals() const { return arrivals_; }

 private:
  PacketBuilder builder_;
  std::vector<webrtc::VCMPacket> arrivals_;
};

void BM_VideoJitterBuffer(benchmark::State& state) {
  static const Stream* stream = new Stream;
  const auto& arrivals = stream->arrivals();
  int64_t frames = 0;
  for (auto _ : state) {
    webrtc::SimulatedClock clock(1000000);
    webrtc::VCMJitterBuffer jb(&clock, std::unique_ptr<webrtc::EventWrapper>(webrtc::EventWrapper::Create()));
    jb.Start();
    jb.SetNackMode(webrtc::kNack, -1, -1);
    jb.SetNackSettings(250, 450, 1000);
    for (const webrtc::VCMPacket& p : arrivals) {
      clock.AdvanceTimeMilliseconds(1);
      bool retransmitted = false;
      jb.InsertPacket(p, &retransmitted);
      while (webrtc::VCMFrameBuffer* next = jb.NextCompleteFrame(0)) {
        webrtc::VCMFrameBuffer* frame = jb.ExtractAndSetDecode(next->TimeStamp());
        if (frame == nullptr) break;
        jb.ReleaseFrame(frame);
        ++frames;
      }
    }
    jb.Stop();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(arrivals.size()));
  state.counters["frames_per_run"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VideoJitterBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

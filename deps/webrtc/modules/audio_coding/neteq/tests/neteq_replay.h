// Test support: replays RTP payloads into NetEq on a simulated clock with
// seeded loss, jitter (and with it reordering) and duplicates, pulling 10 ms
// every 10 ms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "modules/audio_coding/neteq/include/neteq.h"
#include "system_wrappers/include/clock.h"

namespace neteq_test {

struct ReplayPacket {
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint8_t pt = 111;
  std::vector<uint8_t> payload;
};

struct Impairments {
  double loss = 0;       // probability a packet never arrives
  int jitter_ms = 0;     // arrival moves by up to +-jitter_ms
  double duplicate = 0;  // probability a packet arrives twice
  uint32_t seed = 1;
  std::set<size_t> drop;  // packets lost for sure (indices)
};

struct Arrival {
  int64_t at_ms;
  size_t index;
};

// Packets are sent at their media time (clock rate 48 kHz) from 1000 ms on.
inline std::vector<Arrival> Schedule(const std::vector<ReplayPacket>& packets, const Impairments& imp) {
  std::mt19937 rng(imp.seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Arrival> out;
  if (packets.empty()) return out;
  for (size_t i = 0; i < packets.size(); ++i) {
    const int64_t send = 1000 + static_cast<int64_t>(static_cast<uint32_t>(packets[i].ts - packets[0].ts)) / 48;
    const bool lost = u(rng) < imp.loss || imp.drop.count(i);
    const int64_t delay = imp.jitter_ms + std::lround((2 * u(rng) - 1) * imp.jitter_ms);
    const bool dup = u(rng) < imp.duplicate;
    const int64_t dup_delay = std::lround(u(rng) * 60);
    if (lost) continue;
    out.push_back({send + delay, i});
    if (dup) out.push_back({send + delay + dup_delay, i});
  }
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.at_ms < b.at_ms; });
  return out;
}

// Inserts each arrival at its time and calls GetAudio every 10 ms from
// 1000 ms on, |frames| times. |on_frame| sees every frame and its index and
// may change the NetEq (delay limits) between pulls.
inline void Run(webrtc::NetEq* neteq, webrtc::SimulatedClock* clock, const std::vector<ReplayPacket>& packets,
                const std::vector<Arrival>& arrivals, int frames,
                const std::function<void(int, const webrtc::AudioFrame&, int rc)>& on_frame) {
  size_t next = 0;
  webrtc::AudioFrame frame;
  for (int f = 0; f < frames; ++f) {
    const int64_t pull_at = 1000 + 10 * static_cast<int64_t>(f);
    while (next < arrivals.size() && arrivals[next].at_ms <= pull_at) {
      clock->AdvanceTimeMilliseconds(std::max<int64_t>(0, arrivals[next].at_ms - clock->TimeInMilliseconds()));
      const ReplayPacket& p = packets[arrivals[next].index];
      webrtc::RTPHeader h;
      h.payloadType = p.pt;
      h.sequenceNumber = p.seq;
      h.timestamp = p.ts;
      h.ssrc = 0x1234;
      neteq->InsertPacket(h, p.payload.data(), p.payload.size(), p.ts);
      ++next;
    }
    clock->AdvanceTimeMilliseconds(std::max<int64_t>(0, pull_at - clock->TimeInMilliseconds()));
    bool muted = true;
    const int rc = neteq->GetAudio(&frame, &muted);
    on_frame(f, frame, rc);
  }
}

inline double Rms(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(e / static_cast<double>(n)) : 0;
}

// SNR (dB) of |out| against |ref| at the best lag in [lag_lo, lag_hi]
// (out[i + lag] stands for ref[i]), over |len| samples of ref from |ref_start|.
inline double AlignedSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t ref_start,
                         size_t len, int64_t lag_lo, int64_t lag_hi, int64_t* lag_out = nullptr) {
  double best = -100;
  for (int64_t lag = lag_lo; lag <= lag_hi; ++lag) {
    if (static_cast<int64_t>(ref_start) + lag < 0) continue;
    if (ref_start + len > ref.size() || static_cast<int64_t>(ref_start + len) + lag > static_cast<int64_t>(out.size())) break;
    double s = 0, e = 0;
    for (size_t i = 0; i < len; i += 1) {
      const double r = ref[ref_start + i];
      const double d = r - out[ref_start + lag + i];
      s += r * r;
      e += d * d;
    }
    const double snr = 10 * std::log10((s + 1) / (e + 1));
    if (snr > best) {
      best = snr;
      if (lag_out) *lag_out = lag;
    }
  }
  return best;
}

}  // namespace neteq_test

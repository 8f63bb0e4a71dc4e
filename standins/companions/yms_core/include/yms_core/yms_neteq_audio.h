#pragma once

// The audio path of the NetEq RTC receive source: one NetEq jitter buffer per
// audio SSRC (stream audio and link-mic call audio), fed with the Opus
// payloads as they arrive and pulled 10 ms at a time. Every pull gives
// exactly 480 mono samples at 48 kHz of the selected SSRC: late or lost
// packets are concealed, and the buffer delay is kept inside its bounds by
// time stretching. The streams that are not selected are pulled as well, so
// a switch plays at once. Thread-safe: packets and pulls may come from
// different threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

struct YMS_CORE_API NetEqAudioStats {
  int delayMs = 0;         // audio held now
  int targetDelayMs = 0;   // where time stretching steers the delay
  uint64_t playedSamples = 0;
  uint64_t concealedSamples = 0;
  uint64_t packetsInserted = 0;
  uint64_t packetsDiscarded = 0;  // late, repeated or beyond the buffer
  uint64_t packetsDecoded = 0;
  uint64_t fecRecovered = 0;  // lost packets restored from the next packet's redundant copy
  // Concealed share of what was played, in thousandths.
  int concealedPermille() const {
    return playedSamples ? static_cast<int>(concealedSamples * 1000 / playedSamples) : 0;
  }
};

class YMS_CORE_API NetEqAudioPlayout {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr size_t kSamplesPer10Ms = 480;

  struct Options {
    // Bounds of the buffer delay; 0 keeps NetEq's own default for that bound.
    int minDelayMs = 0;
    int maxDelayMs = 0;
    // Milliseconds of a monotonic clock for packet arrival; the steady clock when empty.
    std::function<int64_t()> clockMs;
  };

  explicit NetEqAudioPlayout(Options options);
  ~NetEqAudioPlayout();
  NetEqAudioPlayout(const NetEqAudioPlayout&) = delete;
  NetEqAudioPlayout& operator=(const NetEqAudioPlayout&) = delete;

  // A stream to buffer (SSRC 0 is ignored). The first stream added is selected.
  void addStream(uint32_t ssrc);
  // One Opus RTP payload; false for an unknown SSRC or an empty payload.
  // `arrivalMs`: when it arrived, on the options' clock (negative: now), so
  // that packets handed over later still measure the network's jitter.
  bool insert(uint32_t ssrc, uint16_t seq, uint32_t rtpTimestamp, uint8_t payloadType, const uint8_t* payload,
              size_t length, int64_t arrivalMs = -1);
  // Which stream is played; false for an unknown SSRC.
  bool select(uint32_t ssrc);
  uint32_t selected() const;

  // 10 ms of the selected stream into `pcm` (480 samples). `timestampMs`:
  // where the audio lies on the stream's time line, anchored at the first
  // packet's arrival (as the receive source stamps every frame); false and no
  // audio while the selected stream has had no packet yet.
  bool pull10ms(std::vector<int16_t>* pcm, int64_t* timestampMs);

  NetEqAudioStats stats() const;  // of the selected stream
  NetEqAudioStats stats(uint32_t ssrc) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace yms_core

// The player's automatic gain control ("usePlayerAgc" of the speaker sink):
// the played mix is brought towards -3 dBFS by the audio-processing
// package's adaptive digital gain control, with its limiter. One thread at a
// time; 10 ms blocks of interleaved 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>

namespace yms_core {

class PlayerAgc {
 public:
  PlayerAgc();
  ~PlayerAgc();
  // Processes one block in place; false when the gain control cannot run
  // (the block is then left as it was).
  bool process(int16_t* samples, int frames, int channels, int sampleRate);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace yms_core

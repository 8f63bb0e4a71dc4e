#ifndef MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_
#define MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

// The root mean square level of 16-bit audio in -dBov, from 0 (full scale)
// to 127 (silence), as the RTP audio-level header extension carries it.
// Defined by the audio-processing package's static library; this declaration
// keeps its binary layout. Do not add members.
class RMSLevel {
 public:
  static const int kMinLevel = 127;

  RMSLevel();
  ~RMSLevel();

  // Can be called to reset internal states, but is not required during normal
  // operation.
  void Reset();

  // Pass each chunk of audio to Process() to accumulate the level.
  void Process(const int16_t* data, size_t length);

  // If all samples with the given |length| have a magnitude of zero, this is
  // a shortcut to avoid some computation.
  void ProcessMuted(size_t length);

  // Computes the RMS level over all data passed to Process() since the last
  // call to RMS(). The returned value is positive but should be interpreted
  // as negative as per the RFC. It is constrained to [0, 127].
  int RMS();

 private:
  float sum_square_;
  size_t sample_count_;
};

static_assert(sizeof(RMSLevel) == 16, "layout of the package's RMSLevel");

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_

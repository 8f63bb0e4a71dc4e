#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

class PushSincResampler;

// Resamples interleaved mono or stereo audio, exactly 10 ms per call, over
// the sinc resampler. The class is the audio-processing package's: its
// members are defined by that library, and this declaration keeps its binary
// layout (checked below). Do not add members.
template <typename T>
class PushResampler {
 public:
  PushResampler();
  virtual ~PushResampler();

  // Must be called whenever the parameters change. Free to call at any time
  // as it is a no-op if the parameters have not changed since the last call.
  // Returns 0 on success, -1 for unsupported rates or channel counts.
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, int num_channels);

  // Returns the total number of samples provided in destination (e.g. 32 kHz,
  // 2 channel audio gives 640 samples), or -1 when |src_length| is not 10 ms
  // of the source or |dst_capacity| cannot hold 10 ms of the destination.
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

 private:
  PushSincResampler* sinc_resampler_;
  PushSincResampler* sinc_resampler_right_;
  int src_sample_rate_hz_;
  int dst_sample_rate_hz_;
  int num_channels_;
  T* src_left_;
  T* src_right_;
  T* dst_left_;
  T* dst_right_;

  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;
};

extern template class PushResampler<int16_t>;
static_assert(sizeof(PushResampler<int16_t>) == 0x48, "layout of the package's PushResampler");

}  // namespace webrtc

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_

/*
 * Levels blocks of 16-bit samples in place with WebRTC's AudioProcessing, using its gain control.
 * The processor is built on the first block and kept between calls, because the gain adapts over
 * time. A change of rate or channel count builds a new one, which starts adapting afresh.
 */
#include "yms_player_agc.h"

#include <cstring>

#include "modules/include/module_common_types.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace yms_core {

struct PlayerAgc::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  int rate = 0, channels = 0;
};

PlayerAgc::PlayerAgc() : _impl(new Impl) {}
PlayerAgc::~PlayerAgc() = default;

bool PlayerAgc::process(int16_t* samples, int frames, int channels, int sampleRate) {
  // The block must fit the fixed array inside AudioFrame.
  if (!samples || frames <= 0 || channels <= 0 ||
      static_cast<size_t>(frames * channels) > webrtc::AudioFrame::kMaxDataSizeSamples)
    return false;
  if (!_impl->apm || _impl->rate != sampleRate || _impl->channels != channels) {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    _impl->apm.reset(webrtc::AudioProcessing::Create(config));
    webrtc::GainControl* agc = _impl->apm ? _impl->apm->gain_control() : nullptr;
    if (!agc || agc->set_mode(webrtc::GainControl::kAdaptiveDigital) != 0 || agc->set_target_level_dbfs(3) != 0 ||
        agc->set_compression_gain_db(9) != 0 || agc->enable_limiter(true) != 0 || agc->Enable(true) != 0) {
      // A half-configured processor is dropped, so the next block tries the whole setup again.
      _impl->apm.reset();
      return false;
    }
    _impl->rate = sampleRate;
    _impl->channels = channels;
  }
  webrtc::AudioFrame frame;
  frame.UpdateFrame(0, 0, samples, static_cast<size_t>(frames), sampleRate, webrtc::AudioFrame::kNormalSpeech,
                    webrtc::AudioFrame::kVadUnknown, static_cast<size_t>(channels));
  // Samples are copied back only after success, so a failed block stays untouched.
  if (_impl->apm->ProcessStream(&frame) != 0) return false;
  std::memcpy(samples, frame.data_, static_cast<size_t>(frames * channels) * sizeof(int16_t));
  return true;
}

}  // namespace yms_core

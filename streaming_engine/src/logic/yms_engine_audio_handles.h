#pragma once

// The engine's thin audio handles over the streaming core's stand-alone
// encoder and mixer.
#include <memory>
#include <string>

#include "yms/iyms_engine.h"
#include "yms_core/yms_audio_tools.h"

namespace yms {

class YmsAudioEncoder : public IYmsAudioEncoder {
 public:
  explicit YmsAudioEncoder(std::string name);
  ~YmsAudioEncoder() override;
  // True whenever there is a core encoder, whatever it answers.
  bool encode(unsigned char* data, int sampleRate, int channels, int length) override;
  void stop() override;

 private:
  yms_core::YmsSimpleAudioEncoder* _encoder = nullptr;
};

class YmsAudioMixer : public IYmsAudioMixer {
 public:
  YmsAudioMixer(std::string name, int mixParam);
  ~YmsAudioMixer() override;
  // The core mixer's answer; the creation value goes last.
  bool mix(unsigned char* data, int sampleRate, int channels, int length, int64_t timestamp) override;

 private:
  yms_core::YmsAudioMixer* _mixer = nullptr;
  int _mixParam = 0;
};

}  // namespace yms

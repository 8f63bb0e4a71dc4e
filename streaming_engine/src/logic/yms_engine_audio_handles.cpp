/*
 * Forwards encode, stop and mix calls to a core object that each handle creates in its
 * constructor, owns and deletes in its destructor.
 */
#include "yms_engine_audio_handles.h"

namespace yms {

YmsAudioEncoder::YmsAudioEncoder(std::string name) : _encoder(new yms_core::YmsSimpleAudioEncoder(name.c_str())) {}

YmsAudioEncoder::~YmsAudioEncoder() { delete _encoder; }

bool YmsAudioEncoder::encode(unsigned char* data, int sampleRate, int channels, int length) {
  if (!_encoder) return false;
  _encoder->Encode(data, sampleRate, channels, length);
  return true;
}

// Stopping leaves the core encoder allocated; it is deleted only with the handle.
void YmsAudioEncoder::stop() {
  if (_encoder) _encoder->Stop();
}

YmsAudioMixer::YmsAudioMixer(std::string name, int mixParam)
    : _mixer(new yms_core::YmsAudioMixer(name.c_str())), _mixParam(mixParam) {}

YmsAudioMixer::~YmsAudioMixer() { delete _mixer; }

bool YmsAudioMixer::mix(unsigned char* data, int sampleRate, int channels, int length, int64_t timestamp) {
  if (!_mixer) return false;
  return _mixer->Mix(data, sampleRate, channels, length, timestamp, _mixParam);
}

}  // namespace yms

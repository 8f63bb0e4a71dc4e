#ifndef MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_FACTORY_H_
#define MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_FACTORY_H_

#include <memory>
#include <vector>

#include "modules/audio_coding/codecs/audio_decoder.h"
#include "modules/audio_coding/codecs/audio_format.h"
#include "rtc_base/refcount.h"

namespace webrtc {

// Makes NetEq's decoders. Reference-counted: held by its creator and by NetEq.
class AudioDecoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<SdpAudioFormat> GetSupportedFormats() = 0;
  // Null when the format cannot be decoded.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& format) = 0;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_FACTORY_H_

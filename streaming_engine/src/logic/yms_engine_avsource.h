#pragma once

#include <cstdint>
#include <memory>

#include "yms/iyms_engine.h"

namespace yms {

// AV-source handle: exactly one binding (capture pair, outside pair, push
// stream or pull stream), read by push streams, previews and recordings.
class StreamAVSource : public IStreamAVSource {
 public:
  StreamAVSource();
  ~StreamAVSource() override;
  bool hasVideo() override;
  bool hasAudio() override;
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void removeAudioConsumer(yms_core::AudioConsumer* consumer) override;

  std::shared_ptr<IYmsVideoSource> _videoSource;
  std::shared_ptr<IYmsAudioSource> _audioSource;
  ExtVideoSource* _externVideoSource = nullptr;
  ExtAudioSource* _externAudioSource = nullptr;
  IYmsEngineOutputStream* _outputStream = nullptr;
  IYmsEngineInputStream* _inputStream = nullptr;
};

}  // namespace yms

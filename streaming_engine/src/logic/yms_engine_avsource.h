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

  // The engine deletes an input stream at its release while bindings of it
  // may still be held (a preview of the pulled stream, a push stream mixing
  // its audio). Deleted streams are remembered until their address is used
  // again, so that such holders let go of the stream without touching it.
  static void noteInputStreamGone(const IYmsEngineInputStream* stream, bool gone);
  // `_inputStream`, or null once the engine has deleted it.
  IYmsEngineInputStream* liveInputStream() const;
};

}  // namespace yms

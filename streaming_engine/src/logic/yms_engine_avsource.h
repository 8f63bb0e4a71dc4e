#pragma once

#include <memory>

#include "yms/iyms_engine.h"

namespace yms {

class ActionReportBase;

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

// Render handle: frame callback, or a window with stretch mode or crop.
class StreamVideoRender : public IStreamVideoRender {
 public:
  StreamVideoRender() = default;
  void setActionReport(std::shared_ptr<ActionReportBase> report) { _actionReport = std::move(report); }

  ExtVideoRenderCallback _callback;
  void* _hwnd = nullptr;
  int _stretchMode = 1;
  int _cropX = 0, _cropY = 0, _cropW = 0, _cropH = 0;
  std::shared_ptr<ActionReportBase> _actionReport;
};

}  // namespace yms

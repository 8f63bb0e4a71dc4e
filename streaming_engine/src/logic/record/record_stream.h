#pragma once

// A local recording of what one source handle stands for (a capture pair, a
// push or a pull stream), written by the core's file sink.
#include <memory>
#include <string>

#include "imedia_stream.h"
#include "yms/iyms_engine.h"
#include "yms/yms_engine_options.h"
#include "yms_core/yms_media.h"

namespace yms {

class YmsEngineRecordStreamEvent;
class StreamAVSource;

class IRecordMediaStream : public IMediaStream, public IYmsEngineRecordStream {
 public:
  ~IRecordMediaStream() override;
  void release() override {}
  int32_t mediaStreamType() override { return kRecordStream; }
  virtual bool build(const std::string& path, const RecordStreamOptions& options) = 0;
  virtual yms_core::VideoConsumer* getVideoConsumer() = 0;
  virtual yms_core::AudioConsumer* getAudioConsumer() = 0;
};

class RecordMediaStream : public IRecordMediaStream, public yms_core::IMediaChainObjectCallback {
 public:
  RecordMediaStream(const std::string& path, const RecordStreamOptions& options, YmsEngineRecordStreamEvent* event);
  ~RecordMediaStream() override;

  // IMediaStream
  void release() override;
  int32_t mediaStreamType() override { return kRecordStream; }
  // IRecordMediaStream
  bool build(const std::string& path, const RecordStreamOptions& options) override;
  yms_core::VideoConsumer* getVideoConsumer() override;
  yms_core::AudioConsumer* getAudioConsumer() override;
  // IYmsEngineRecordStream
  bool start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  std::string getRecordPath() override { return _recordFilePath; }
  int64_t getCurrentTimeStamp() override;
  // IMediaChainObjectCallback
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;

  // The set-up document start hands the chain for these options and path.
  static std::string setupDocument(const std::string& path, const RecordStreamOptions& options);

 private:
  void detach(bool fromStop);

  std::string _recordFilePath;
  RecordStreamOptions _options;
  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _videoSrc;
  std::shared_ptr<yms_core::IMediaObj> _audioSrc;
  std::shared_ptr<yms_core::IMediaObj> _videoEncoder;
  std::shared_ptr<yms_core::IMediaObj> _audioEncoder;
  std::shared_ptr<yms_core::IMediaObj> _audioConverter;
  std::shared_ptr<yms_core::IMediaObj> _ffmpegSink;
  YmsEngineRecordStreamEvent* _recordEvent = nullptr;
  IYmsEngineOutputStream* _boundOutputStream = nullptr;
  IYmsEngineInputStream* _boundInputStream = nullptr;
  // Capture sources our consumers were handed to; the destructor takes them
  // back when stop did not.
  std::shared_ptr<IYmsVideoSource> _attachedVideoSource;
  std::shared_ptr<IYmsAudioSource> _attachedAudioSource;
};

}  // namespace yms

#pragma once

// The push kind for the outside real-time provider ("rtc" with provider
// "trtc"): raw camera and microphone frames go through the core's A/V sync
// filter into the plug-in sink, which encodes and sends them; side
// information enters the same sink through the metadata source, directly or
// through the reliable sender. The kind posts no tasks of its own; its
// destructor stops the sender and the chain (a barrier for every chain
// callback) before the elements go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "http/yms_media_info_sender.h"
#include "imedia_stream.h"
#include "yms_core/yms_media.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineOutputStream;

class PluginPushStream : public IPushMediaStream, public yms_core::IMediaChainObjectCallback {
 public:
  PluginPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner);
  ~PluginPushStream() override;

  // IPushMediaStream
  bool build(const std::string& streamName, const std::string& streamNameAlias, const PushStreamConfig& config,
             const IYmsEngineConfig& engineConfig, const SspContext& ssp) override;
  yms_core::VideoConsumer* getVideoConsumer() override;
  yms_core::AudioConsumer* getAudioConsumer() override;
  void getStreamReportInfo(StreamReportInfo& info) override;
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame) override;

  // IYmsEngineOutputStream
  bool changeVideoSource(std::shared_ptr<IYmsVideoSource>) override { return true; }
  bool changeAudioSource(std::shared_ptr<IYmsAudioSource>) override { return true; }
  bool start() override;
  bool connect() override;
  bool publish() override;
  bool stop() override;
  int32_t sendMediaSideInfo(const uint8_t* data, int32_t length) override;
  bool isMutePushVideo() override { return _muteVideo.load(); }
  void mutePushVideo(bool mute) override;
  bool isMutePushAudio() override { return _muteAudio.load(); }
  void mutePushAudio(bool mute) override;
  int32_t getAudioLevel() override;
  std::string getStreamName() override { return _stream_name; }
  void getOutputStreamQosStat(OutputStreamQosStat& stat) override;
  void setStreamMode(int32_t mode) override;
  void mixAudio(std::shared_ptr<IYmsAudioSource>) override {}
  void demixAudio() override {}
  // The sink's 64-bit figure (0 without a sink).
  int64_t getCurrentTimeStamp() override;

  // OutputStreamQosDataProducer
  bool produceQosData(OutputStreamQosStat& stat) override;

  // IMediaChainObjectCallback
  void onStarted(yms_core::IMediaObj* obj) override;
  void onStartFailed(yms_core::IMediaObj* obj, int32_t error) override;
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;

  // What start hands the chain's setup (tests).
  std::string setupDocument() const { return _setup; }
  const PushStreamConfig& config() const { return _cfg; }

 private:
  int32_t sendMediaSideInfoInternal(const uint8_t* data, int32_t length);
  void onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame);
  OutputStreamEventInfo eventInfo() const;

  PushStreamConfig _cfg;
  std::string _stream_name;
  std::string _stream_name_alias;
  IYmsEngineConfig _engine_config;
  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _video_src;
  std::shared_ptr<yms_core::IMediaObj> _audio_src;
  std::shared_ptr<yms_core::IMediaObj> _avSyncMediaFilter;
  std::shared_ptr<yms_core::IMediaObj> _rtmp_sink;
  std::shared_ptr<yms_core::IMediaObj> _metaDataInteractiveSrc;
  YmsEngineOutputStreamEvent* _event = nullptr;
  YmsEngineOutputStream* _owner = nullptr;
  mutable std::mutex _qosMutex;
  OutputStreamQosStat _qos;
  SspContext _ssp_context;
  std::unique_ptr<MediaInfoSender> _mediaInfoSender;
  std::atomic<bool> _reliable{false};
  std::atomic<bool> _muteVideo{false};
  std::atomic<bool> _muteAudio{false};
  std::string _setup;
};

}  // namespace yms

#pragma once

// The RTMP push kind: camera and microphone (or a running pull stream) through
// the core's capture elements, A/V alignment, x264 (or x265) and AAC
// encoders and an interleaver into the RTMP sink; side information goes into
// the same sink as SEI, directly or through the reliable sender. In link-mic
// REAL mode an RTC companion push of the same stream runs beside it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/yms_media_info_sender.h"
#include "imedia_stream.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineOutputStream;

class RtmpPushStream : public yms_core::YmsThreadConsumer, public MixingPushKind {
 public:
  // Delay between a chain failure and the report that lets the owner retry.
  static constexpr int kReconnectDelayMs = 2000;

  RtmpPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner);
  ~RtmpPushStream() override;

  // IPushMediaStream
  void getStreamReportInfo(StreamReportInfo& info) override;
  // Answers true and sends nothing: side information reaches the sink through sendMediaSideInfo.
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame) override;

  // IYmsEngineOutputStream
  bool start() override;
  bool stop() override;
  std::string getAudioEncoderType() override { return "aac"; }
  void setStreamMode(int32_t mode) override;
  // IMediaChainObjectCallback (the sink's events are the base's)
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;

  // AudioConsumer: the sound of a mixed-in source.
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;

  // What start hands the chain's setup (tests read it after start).
  std::string setupDocument() const;
  // The video encoder build chose ("X264EncoderFilter", "X265EncoderFilter",
  // "QSVH264EncoderFilter"; "" before build).
  std::string videoEncoderName() const;
  const PushStreamConfig& config() const { return _cfg; }

 protected:
  // build: the class's settings, the video encoder they choose and the reliable sender.
  void configure() override;
  void sinkStarted() override;
  void startFailed(yms_core::IMediaObj* obj, int32_t error) override;
  // The failed event only after kReconnectDelayMs.
  void connectionLost() override;

 private:
  yms_core::YmsJsonObject buildSetup(const yms_core::YmsJsonObject& kindConfig, const RtmpNodeInfo& node,
                                     std::string* url) const;
  bool attachSource();
  void onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame);
  void setStreamModeBody(int32_t mode);
  void dropCompanionLocked();

  std::shared_ptr<yms_core::IMediaObj> _video_h265_encoder;
  std::shared_ptr<yms_core::IMediaObj> _video_encoder_hw;
  std::shared_ptr<yms_core::IMediaObj> _video_encoder_sf;
  std::shared_ptr<yms_core::IMediaObj> _audio_encoder;
  std::shared_ptr<yms_core::IMediaObj> _audio_coverter;
  std::shared_ptr<yms_core::IMediaObj> _avSyncMediaFilter;
  std::shared_ptr<yms_core::IMediaObj> _avEncSyncMediaFilter;
  std::mutex _companionMutex;
  IYmsEngineOutputStream* _companion = nullptr;
  std::string _setup;  // the last setup document
};

}  // namespace yms

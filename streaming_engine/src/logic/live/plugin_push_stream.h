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

class PluginPushStream : public PushStreamKind {
 public:
  PluginPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner);
  ~PluginPushStream() override;

  // IPushMediaStream
  void getStreamReportInfo(StreamReportInfo& info) override;

  // IYmsEngineOutputStream
  bool start() override;
  bool stop() override;
  int32_t getAudioLevel() override;
  void getOutputStreamQosStat(OutputStreamQosStat& stat) override;
  void setStreamMode(int32_t mode) override;
  void mixAudio(std::shared_ptr<IYmsAudioSource>) override {}
  void demixAudio() override {}

  // What start hands the chain's setup (tests).
  std::string setupDocument() const { return _setup; }
  const PushStreamConfig& config() const { return _cfg; }

 protected:
  // build: the class's sound and picture settings, mutes and the reliable sender.
  void configure() override;
  std::vector<std::shared_ptr<yms_core::IMediaObj>> qosElements() const override { return {_sink, _video_src}; }
  // The sample getOutputStreamQosStat answers with.
  void qosTaken(OutputStreamQosStat& stat) override;

 private:
  void onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame);

  std::shared_ptr<yms_core::IMediaObj> _avSyncMediaFilter;
  mutable std::mutex _qosMutex;
  OutputStreamQosStat _qos;
  std::string _setup;
};

}  // namespace yms

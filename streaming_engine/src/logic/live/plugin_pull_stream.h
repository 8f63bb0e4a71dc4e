#pragma once

// The pull kind for the outside real-time provider ("rtc" with provider
// "trtc"): the core's plug-in source receives the stream; its pictures come
// through this stream's small chain (source, side-information sink, render
// sink), while its sound goes through the process-wide plug-in audio
// producer, to which each stream subscribes a callback of its own. The kind
// posts no tasks: every operation runs on the caller's thread, and the
// destructor unsubscribes and stops the chain before anything is freed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "imedia_stream.h"
#include "yms_core/yms_media.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineInputStream;
class MediaInfoReceiver;

class PluginPullStream : public PullStreamKind {
 public:
  PluginPullStream(YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner);
  ~PluginPullStream() override;

  // ---- IPullMediaStream ----
  yms_core::AudioProducer* getAudioProducer() override;
  void fillStreamReportInfo(StreamReportInfo& info) override;

  // ---- IYmsEngineInputStream ----
  bool start() override;
  void stop() override;
  bool isMutePullVideo() override { return _video_muted; }
  void mutePullVideo(bool mute) override;
  bool isMutePullAudio() override;
  void mutePullAudio(bool mute) override;
  void setPlayVolume(double volume) override;
  void getInputStreamQosStat(InputStreamQosStat& stat) override;
  void setStreamMode(int32_t mode) override;
  int64_t getCurrentTimeStamp() override;

  // ---- InputStreamQosDataProducer ----
  bool onNeedInputStreamQosData(InputStreamQosStat& stat) override;

  // ---- IMediaChainObjectCallback (the source's start is the base's) ----
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onStartFailed(yms_core::IMediaObj* obj, int32_t error) override;
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;

  // The setup text of the last start (tests).
  std::string setupDocument() const;

 protected:
  // build: the mutes and the reliable receiver the options ask for.
  void configure() override;
  void sourceStarted() override;

 private:
  void postSeiFrame(const std::shared_ptr<yms_core::MediaFrame>& frame);
  void subscribeAudio();
  void unsubscribeAudio();

  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _metaDataInteractiveSink;
  mutable std::mutex _qosMutex;
  InputStreamQosStat _qos_stat;
  std::atomic<bool> _first_video_frame{false};
  std::atomic<bool> _video_muted{false};
  std::atomic<bool> _audio_muted{false};
  std::atomic<bool> _is_outer_stop{false};
  // This stream's subscription to the plug-in audio producer (0: none).
  std::shared_ptr<yms_core::AudioProducer> _plugin_producer;
  uint64_t _plugin_subscription = 0;
  std::string _setup;
};

}  // namespace yms

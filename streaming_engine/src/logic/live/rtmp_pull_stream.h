#pragma once

// The pull kind for CDN streams over RTMP and HTTP-FLV (and HEVC from the
// second node): one media chain of core elements created by name, a source,
// a video decoder, an AAC decoder, the sync filter, the speaker's audio sink,
// the render sink and the side-information sink. An ordinary pull hands its
// connection failures to the owning input stream; a link-mic companion
// (key differs from the name) reconnects itself through the node's URLs and
// the node list, with spaced attempts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "imedia_stream.h"
#include "live/pull_quality_detector.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"

namespace yms {

class YmsEngineInputStream;
class MediaInfoReceiver;


class RtmpPullStream : public yms_core::YmsThreadConsumer, public PullStreamKind, public yms_core::VideoConsumer {
 public:
  RtmpPullStream(YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner);
  ~RtmpPullStream() override;

  // ---- IPullMediaStream ----
  yms_core::AudioProducer* getAudioProducer() override;
  void fillStreamReportInfo(StreamReportInfo& info) override;

  // ---- IYmsEngineInputStream ----
  std::string getStreamKey() override { return std::string(); }
  bool start() override;
  void stop() override;
  bool isMutePullVideo() override;
  void mutePullVideo(bool mute) override;
  bool isMutePullAudio() override;
  void mutePullAudio(bool mute) override;
  void setPlayVolume(double volume) override;
  // Pictures also go to the kind's own consumers; it takes no sound consumers.
  void addVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void removeVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void addAudioConsumer(yms_core::AudioConsumer*) override {}
  void removeAudioConsumer(yms_core::AudioConsumer*) override {}
  // Pausing changes nothing on this kind.
  void pause() override {}
  void resume() override {}
  void getInputStreamQosStat(InputStreamQosStat& stat) override;
  std::string getAudioEncoderType() override { return "aac"; }
  void addRecordEvent(std::function<void()> callback) override;
  void setStreamMode(int32_t mode) override;
  int64_t getCurrentTimeStamp() override;
  void switchDefinition(int32_t definition) override;

  // ---- InputStreamQosDataProducer ----
  bool onNeedInputStreamQosData(InputStreamQosStat& stat) override;

  // ---- IMediaChainObjectCallback (the source's start is the base's) ----
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onStartFailed(yms_core::IMediaObj* obj, int32_t error) override;
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;

  // ---- VideoConsumer (the link-mic companion's pictures) ----
  void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;

  // Spacing of a companion-style stream's reconnect attempts: the first
  // after `firstMs`, each next one twice as late, at most `maxMs`.
  void setReconnectSpacing(int firstMs, int maxMs);
  // What the stream holds (tests).
  int32_t maxRetryCount() const { return _maxRetryCount; }
  int32_t retryCount() const { return _retryCount; }
  const PullQualityDetector::Thresholds& grayConfig() const { return _gray_config; }
  bool hwDecodeFailed() const { return _hw_decode_failed; }
  bool hevcReadFailed() const { return _hevc_read_failed; }

 protected:
  // build: definitions and thresholds, the class's retry count, mutes and the reliable receiver.
  void configure() override;
  // The source in use, read on the chain's threads.
  bool isSource(yms_core::IMediaObj* obj) const override { return obj == _media_src_obj.load(); }
  void sourceStarted() override;

 private:
  bool startSync();
  bool innerStop();
  void reconnect(int error);
  void reconnectTask(int error);
  void modeTask(int32_t mode);
  void dispatchMediaInfo(const std::shared_ptr<yms_core::MediaFrame>& frame);
  void commitSizeAndDefinition(int width, int height);

  // ---- copies made by build ----
  std::string _current_url;

  // ---- the chain and its thirteen elements ----
  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _rtmp_src, _httpflv_src, _ffmpeg_src, _ffmpeg_hevc_src;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder_hw, _video_decoder_sf, _video_decoder_hevc;
  std::shared_ptr<yms_core::IMediaObj> _audio_decoder, _audio_render, _sync_filter;
  std::shared_ptr<yms_core::IMediaObj> _metaDataInteractiveSink;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder;
  // The same two as plain pointers, for the chain's threads to compare with.
  std::atomic<yms_core::IMediaObj*> _media_src_obj{nullptr}, _video_decoder_obj{nullptr};

  int32_t _current_cdn_index = 0;
  int32_t _current_url_index = 0;
  RtmpNodeInfo _rtmp_node;
  int32_t _retryCount = 0;
  int32_t _maxRetryCount = 999999;
  // The definition in use, and the options' definition (committed by the
  // first size report after a switch); both read on the chain's threads.
  std::atomic<int32_t> _definition{1};
  std::atomic<int32_t> _optionsDefinition{1};
  std::atomic<bool> _is_outer_stop{false};
  std::atomic<bool> _first_video_frame{false};
  std::atomic<int32_t> _render_frame_count{0};
  std::atomic<bool> _hw_decode_failed{false};
  std::atomic<bool> _hevc_read_failed{false};
  std::atomic<bool> _definition_switching{false};
  std::atomic<bool> _connected{false};
  std::atomic<int32_t> _video_width{-1}, _video_height{-1};
  PullQualityDetector::Thresholds _gray_config;
  PullQualityDetector _detector;
  InputStreamQosStat _qos_stat;
  std::mutex _qosMutex;

  std::mutex _rtc_stream_mutex;
  IYmsEngineInputStream* _rtc_stream = nullptr;
  std::atomic<int32_t> _stream_mode{0};
  std::mutex _recordEventMutex;
  std::function<void()> _record_event;

  std::atomic<bool> _video_muted{false};
  std::atomic<bool> _audio_muted{false};
  ConsumerSet<yms_core::VideoConsumer> _video_consumers;

  // Spaced reconnects of a companion-style stream; the epoch changes with
  // every public start and stop so a delayed restart of an earlier run does nothing.
  std::atomic<int> _reconnectFirstMs{500}, _reconnectMaxMs{4000};
  std::atomic<int> _reconnectDelayMs{500};
  std::atomic<uint64_t> _runEpoch{0};
};

}  // namespace yms

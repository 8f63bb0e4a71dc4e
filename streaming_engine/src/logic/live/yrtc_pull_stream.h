#pragma once

// The RTC pull kind for the streaming service's own transport ("rtc" with
// provider "yrtc"): asks the schedule's RTC nodes for an offer one after the
// other (at most ten), configures the core's RTC receive chain from the
// accepted offer, answers it and plays the stream through the render sink and
// the process speaker. Chain events become events of the engine-level input
// stream; a failed attempt raises SignalStartFailed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imedia_stream.h"
#include "live/pull_quality_detector.h"
#include "live/rtc_signalling.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineInputStream;

// What the kind needs of the engine-level input stream that owns it, beside
// its events. YmsEngineInputStream has an adapter (makeInputStreamHost); tests
// give their own.
class PullKindHost {
 public:
  virtual ~PullKindHost() = default;
  // The handle events carry.
  virtual IYmsEngineInputStream* stream() = 0;
  virtual void dispatchVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) = 0;
  virtual void reportHttpResult(int32_t code, const std::string& message, const std::string& tag) = 0;
  virtual void collectFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> detail) = 0;
  // False when no engine takes mode reports (nothing is reported then).
  virtual bool hasEngine() = 0;
  virtual void setStreamModeSuccess(const InputStreamEventInfo& info, int mode) = 0;
  virtual void setStreamModeFailed(const InputStreamEventInfo& info, int mode, int code,
                                   const std::string& message) = 0;
};
std::unique_ptr<PullKindHost> makeInputStreamHost(YmsEngineInputStream* owner);

// The process speaker as the kind uses it; by default the AV-source manager's.
struct SpeakerAccess {
  std::function<std::shared_ptr<yms_core::SpkSink>()> sink;
  std::function<int()> status;  // 1 started, 2 stopped, 3 error
  std::function<void()> start;
  std::function<void()> stop;
  static SpeakerAccess fromManager();
};

class YRtcPullStream : public yms_core::YmsThreadConsumer, public PullStreamKind {
 public:
  using RandomText = RtcSignalling::RandomText;

  YRtcPullStream(YmsEngineInputStreamEvent* events, std::unique_ptr<PullKindHost> host, int64_t scheduleMs,
                 SpeakerAccess speaker = SpeakerAccess::fromManager());
  ~YRtcPullStream() override;

  // ---- IPullMediaStream ----
  yms_core::AudioProducer* getAudioProducer() override;
  void fillStreamReportInfo(StreamReportInfo& info) override;

  // ---- IYmsEngineInputStream ----
  bool start() override;
  void stop() override;
  bool isMutePullVideo() override { return _isMuteVideo.load(); }
  void mutePullVideo(bool mute) override;
  bool isMutePullAudio() override { return _isMuteAudio.load(); }
  void mutePullAudio(bool mute) override;
  void setPlayVolume(double volume) override;
  void getInputStreamQosStat(InputStreamQosStat& stat) override;
  int32_t getAudioLevel() override;
  void addRecordEvent(std::function<void()> callback) override { _record_event = std::move(callback); }
  void setStreamMode(int32_t mode) override;
  void switchDefinition(int32_t definition) override;

  // ---- InputStreamQosDataProducer ----
  bool onNeedInputStreamQosData(InputStreamQosStat& stat) override;

  // ---- IMediaChainObjectCallback (the source's start is the base's) ----
  void onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) override;
  void onStartFailed(yms_core::IMediaObj* obj, int32_t error) override;
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;
  // Frame details go to the host.
  void onFrameDetailReport(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrameDetail> detail) override;

  // Hands a side-information frame to the caller's media-info callback.
  void postSeiFrame(const std::shared_ptr<yms_core::MediaFrame>& frame);

  // The local ICE credentials of every RTC kind (RtcSignalling).
  static void setRandomTextForTest(RandomText random) { RtcSignalling::setRandomTextForTest(std::move(random)); }
  static bool makeIceText(size_t length, std::string* out) { return RtcSignalling::makeIceText(length, out); }

  // Test views.
  bool hardwareFallback() const { return _hwFallback.load(); }
  std::shared_ptr<yms_core::IMediaObj> videoDecoder() const { return _video_decoder; }
  int32_t qualityTicks() const { return _detector.timerCount(); }

 protected:
  // build: definition, thresholds, the decoder the hardware verdicts allow, mutes and the reliable receiver.
  void configure() override;
  // What sets a kind apart from this one: its name in the logs, and NetEq audio
  // (NetEq source and filters, link-mic switch inside the source).
  struct Flavor {
    const char* kind;
    bool netEq;
  };
  YRtcPullStream(Flavor flavor, YmsEngineInputStreamEvent* events, std::unique_ptr<PullKindHost> host,
                 int64_t scheduleMs, SpeakerAccess speaker);

  // The ICE figures of the report.
  void sourceStarted() override;
  IYmsEngineInputStream* eventStream() const override;

 private:
  RtcSignalling::Hooks signallingHooks();
  RtcSignalling::OfferVerdict onOffer(const RtcSignalling::Offer& offer);
  bool startChain(uint64_t attempt, const std::string& sdp);
  void startFailed();
  void postHostFailure(int32_t error);
  void hardwareFallback(int32_t error);
  // Connects `from`'s output to the first audio input of the sync filter that takes it.
  bool wireAudioInto(const std::shared_ptr<yms_core::IMediaObj>& from);
  void removeFromSpeaker();

  const char* const _kind;
  const bool _netEq;

  // names, options, contexts

  // chain and elements
  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder_hw;
  std::shared_ptr<yms_core::IMediaObj> _video_decoder_sf;
  std::shared_ptr<yms_core::IMediaObj> _audio_decoder;
  std::shared_ptr<yms_core::IMediaObj> _audio_render;
  std::shared_ptr<yms_core::IMediaObj> _audio_buffer_sink;
  std::shared_ptr<yms_core::IMediaObj> _audio_call_decoder;
  std::shared_ptr<yms_core::IMediaObj> _metaDataInteractiveSink;
  std::shared_ptr<yms_core::IMediaObj> _sync_filter;
  int _frameCount = 0;

  std::unique_ptr<PullKindHost> _host;
  SpeakerAccess _speaker;

  std::atomic<bool> _isMuteVideo{false};
  std::atomic<bool> _isMuteAudio{false};
  std::atomic<bool> _isFirst{false};
  // Offers, answer and stop request; every start and stop is a new attempt.
  RtcSignalling _signalling;
  StreamReportInfo _report_info;
  int64_t _setup_time_ms = 0;
  RtcHostContext _rtc_host_context;
  InputStreamQosStat _qos_stat;
  std::function<void()> _record_event;
  int _audioLevelCount = 0;
  std::atomic<bool> _hwFallback{false};
  std::atomic<int> _lastWidth{-1};
  std::atomic<int> _lastHeight{-1};
  int32_t _definition = 0;
  PullQualityDetector _detector;
};

}  // namespace yms

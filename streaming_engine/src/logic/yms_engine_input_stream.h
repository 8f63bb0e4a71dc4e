#pragma once

// The engine-level pull stream: the handle pullStream gives out. It asks the
// schedule where the stream is served, chooses and drives a pull kind,
// retries until the start deadline, forwards the caller's operations to the
// kind on the core work thread and re-raises the kind's events towards the
// engine, queuing the pull's report items on the way.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imedia_stream.h"
#include "yms_core/yms_pull_elements.h"
#include "report/action_item.h"
#include "report/yms_qos_types.h"
#include "yms_engine_parts.h"

namespace yms {

class YmsEngineInputStream;
class StreamQosStat;

// The pull kinds the input stream chooses from.
enum class PullKind { Rtmp, YRtc, YRtcNetEQ, Plugin, Player };
const char* pullKindName(PullKind kind);

// Creates pull kinds for the input stream. `events` is the owner's event face,
// `lookupMs` the duration of the schedule lookup (RTC kinds only). Kinds whose
// layer is missing answer null: the stream logs it and retries like any failed
// start. Each kind's layer installs its creator; tests install fake kinds.
class InputStreamKindFactory {
 public:
  virtual ~InputStreamKindFactory() = default;
  virtual std::shared_ptr<IPullMediaStream> create(PullKind kind, YmsEngineInputStreamEvent* events,
                                                   YmsEngineInputStream* owner, int64_t lookupMs);
};
std::shared_ptr<InputStreamKindFactory> inputStreamKindFactory();
void setInputStreamKindFactory(std::shared_ptr<InputStreamKindFactory> factory);

// The stage names of a frame-detail record (MediaFrameDetail::times), in the
// order a monitoring sample lists them.
extern const char* const kFrameDetailStages[7];
// One monitoring sample as JSON text, keys in stage order; "submitGpuFail"
// when the frame never finished its GPU submission.
std::string frameDetailSample(const yms_core::MediaFrameDetail& detail);
// A URL as it may be logged: without its query string.
using yms_core::urlForLog;

class YmsEngineInputStream : public yms_core::YmsThreadConsumer,
                             public IYmsEngineInputStream,
                             public InputStreamQosDataProducer,
                             public YmsEngineInputStreamEvent,
                             public yms_core::AudioConsumer,
                             public StartFailedReceiver {
 public:
  YmsEngineInputStream(const std::string& stream_name, const std::string& stream_name_alias,
                       const PlayStreamOptions& options, const IYmsEngineConfig& config, const SspContext& ssp,
                       YmsEngineInputStreamEvent* event, std::shared_ptr<StreamQosStatBase> qos,
                       std::shared_ptr<ActionReportBase> report, YmsEngineImpl* engine);
  ~YmsEngineInputStream() override;

  // ---- IYmsEngineInputStream ----
  std::string getStreamName() override;
  std::string getStreamKey() override;
  bool start() override;
  void stop() override;
  bool isMutePullVideo() override;
  void mutePullVideo(bool mute) override;
  bool isMutePullAudio() override;
  void mutePullAudio(bool mute) override;
  void setPlayVolume(double volume) override;
  void addVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void removeVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void removeAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void getInputStreamQosStat(InputStreamQosStat& stat) override;
  void getPlayerQosStat(PlayerQosStat& stat) override;
  int32_t getAudioLevel() override;
  void pause() override;
  void resume() override;
  void seekTo(int64_t ms) override;
  void setSpeed(float speed) override;
  bool isPlaying() override;
  int64_t getCurrentPosition() override;
  int64_t getDuration() override;
  std::string getAudioEncoderType() override;
  void addRecordAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void addRecordVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void removeRecordAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void removeRecordVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void addRecordEvent(std::function<void()> callback) override;
  void setStreamMode(int32_t mode) override;
  int64_t getCurrentTimeStamp() override;
  void getCurrentTimeStampAsync(std::function<void(int64_t)> callback) override;
  void onFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> detail) override;
  void setMonitoringSwitch(bool on, int32_t intervalSeconds) override;
  void setStreamDefinition(int32_t definition) override;
  void setCDNUrl(std::string url) override;
  void setMediaResource(std::shared_ptr<yms_core::MediaResource> resource) override;
  std::shared_ptr<void> reservedObject() override;
  bool reservedFlag1() override;
  bool reservedFlag2() override;
  void updateOptions(PlayStreamOptions options) override;
  void switchDefinition(int32_t definition) override;
  void switchAudioRid(std::string rid) override;

  // ---- InputStreamQosDataProducer ----
  bool onNeedInputStreamQosData(InputStreamQosStat& stat) override;

  // ---- YmsEngineInputStreamEvent (raised by the kind) ----
  void onInputStreamFailed(InputStreamEventInfo info, int code, const std::string& message) override;
  void onInputStreamConnected(InputStreamEventInfo info) override;
  void onInputStreamDisconnect(InputStreamEventInfo info) override;
  void onInputStreamReconnected(InputStreamEventInfo info) override;
  void onInputStreamConnFailed(InputStreamEventInfo info) override;
  void onInputStreamFirstFrame(InputStreamEventInfo info) override;
  void onInputStreamFrameDetail(InputStreamEventInfo info, const std::string& detail) override;
  void onInputStreamVideoSizeChanged(InputStreamEventInfo info, int width, int height) override;
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo info) override;
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo info) override;
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo info, int rate, bool show) override;
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo info) override;
  void onInputStreamCompleted(InputStreamEventInfo info) override;
  void onCurrentPostionCallBack(IYmsEngineInputStream* stream, int64_t position, int64_t duration) override;
  void onCacheBufferSizeCallBack(IYmsEngineInputStream* stream, int64_t first, int64_t second) override;
  void onInputStreamBuffering(InputStreamEventInfo info, bool end) override;
  void onInputStreamSeekComplete(InputStreamEventInfo info) override;
  void onFoundAiPostionCallBack(IYmsEngineInputStream* stream, int64_t position) override;

  // ---- yms_core::AudioConsumer (the kind's decoded sound) ----
  int channels() const override { return 1; }
  int sampleRate() const override { return 48000; }
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;
  int level() const override;

  // ---- used by the kinds ----
  // Hands a decoded frame to every registered video consumer (media threads).
  void _dispatchVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame);
  void _reportStartPull(const StreamReportInfo& info);
  void _reportHttpResult(int32_t code, const std::string& message, const std::string& tag);
  void _reportNeedSwitchDefinition(int32_t badCount, int32_t badTime, int32_t badTimePercent);
  // The engine that registered the stream (null outside an engine).
  YmsEngineImpl* engine() const { return _engine; }

 private:
  using Task = std::function<void()>;
  void post(Task task, int delayMs = 0);
  // Runs the task on the work thread and waits (inline when already there).
  void invoke(const Task& task);

  void copyPlayOptions(const PlayStreamOptions& options);
  InputStreamEventInfo eventInfo(const InputStreamEventInfo& in) const;
  void queue(std::shared_ptr<IActionItem> item);
  bool isPlayer() const { return _options.protocol == "player"; }

  void innerStart();
  void _startAttempt();
  void _onScheduleAnswer(uint64_t attempt, bool ok, int32_t code, const std::string& message);
  void _createAndStart(uint64_t attempt);
  void _startOnly(uint64_t attempt);
  void _createPullStream();
  void _startPullStream();
  void _startError();
  void _stopTask();
  void _onKindStartFailed(IMediaStream* kind);
  void _dropKind(bool keepPlayer);
  void _checkPlayData(int delayMs);
  void fillPlayFailures(QosPlayReportItem& item);
  void _reportPlayData(int64_t now);
  void _monitorTask(int delayMs);
  void _connFailedRetry();

  // ---- names, options, context ----
  const std::string _stream_name;
  const std::string _stream_name_alias;
  PlayStreamOptions _options;  // work thread only
  std::shared_ptr<MediaInfoReceiver> media_info_receiver;
  IYmsEngineConfig _config;
  YmsEngineInputStreamEvent* _event = nullptr;
  std::shared_ptr<IPullMediaStream> _media_stream;
  SspContext _ssp_context;
  uint32_t _startTime = 0;
  std::atomic<bool> _running{false};
  std::atomic<bool> _out_stop{false};
  std::atomic<int32_t> _errorCode{0};
  bool _connected = false;
  ConsumerSet<yms_core::VideoConsumer> _videoConsumers;
  ConsumerSet<yms_core::AudioConsumer> _audioConsumers;
  std::shared_ptr<MediaInfoReceiver> _mediaInfoReceiver;
  std::shared_ptr<StreamQosStatBase> _qosStatBase;
  StreamQosStat* _qosStat = nullptr;
  std::shared_ptr<ActionReportBase> _actionReport;
  std::shared_ptr<StartPullItem> _startPullItem;
  std::shared_ptr<IPullMediaStream> _yrtc_stream;
  std::shared_ptr<IPullMediaStream> _rtmp_stream;
  std::shared_ptr<IPullMediaStream> _trtc_stream;
  // The record streams' consumers (work thread only): a kind made after they
  // came (the first one, or another on a retry or a switch) is handed them.
  std::set<yms_core::AudioConsumer*> _recordAudioConsumers;
  // The recording's notice, handed to every kind made after it (work thread).
  std::function<void()> _recordEvent;
  std::set<yms_core::VideoConsumer*> _recordVideoConsumers;
  // Calls f with every kind this stream holds, each once.
  template <typename F>
  void forEachHeldKind(F&& f) {
    std::set<IPullMediaStream*> seen;
    for (const auto* k : {&_media_stream, &_yrtc_stream, &_rtmp_stream, &_trtc_stream})
      if (*k && seen.insert(k->get()).second) f(**k);
  }
  YmsEngineImpl* _engine = nullptr;

  std::atomic<int32_t> _audioLevel{-1};
  int64_t _lastTimeStamp = 0;
  uint32_t _lastChangeTick = 0;

  std::mutex _qosMutex;
  InputStreamQosStat _qosCache;
  bool _qosFresh = false;

  int64_t _scheduleTime = 0;
  int64_t _failed_time = 0;

  // monitoring
  std::atomic<bool> _monitor_switch{false};
  std::mutex _sampleMutex;
  std::vector<std::string> _samples;
  std::atomic<int64_t> _monitorStartTime{0};
  uint32_t _lastFlushTick = 0;
  int _monitorInterval = 0;

  std::atomic<int64_t> _currentPos{0};
  int64_t _lastReportedPos = 0;
  std::atomic<int64_t> _duration{0};
  std::atomic<bool> _playing{false};
  int64_t _lastPlayReport = 0;
  std::string _seekRecord;
  std::shared_ptr<QosPlayReportItem> _playReportItem;
  std::shared_ptr<PlayFirstFrameItem> _firstFrameItem;
  int32_t _currentDefinition = 0;
  int32_t _startPullCode = 0;

  // Attempt number: bumped by every start attempt and every stop task, so the
  // answers and steps of a superseded attempt find it changed and do nothing.
  uint64_t _attempt = 0;
  // Bumped by every stop task: retries scheduled before it do nothing.
  uint64_t _stopEpoch = 0;
};

}  // namespace yms

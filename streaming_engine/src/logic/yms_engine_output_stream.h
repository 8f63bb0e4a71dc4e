#pragma once

// The engine-level push stream handed out by pushStream: resolves where the
// stream is published (origins lookup), announces a host's live, picks the
// push kind from protocol and provider, starts it, retries until the start
// deadline, forwards the caller's operations to the kind and passes the
// kind's events on to the engine. All state changes run as tasks on the core
// work thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "imedia_stream.h"
#include "report/action_item.h"
#include "report/yms_qos_types.h"
#include "yms_engine_parts.h"

namespace yms {

class StreamQosStat;
class YmsEngineOutputStream;

// The push kinds by the name the kind choice gives them.
constexpr const char kPushKindRtmp[] = "rtmp";
constexpr const char kPushKindYrtc[] = "yrtc";
constexpr const char kPushKindMultiYrtc[] = "myrtc";
constexpr const char kPushKindPlugin[] = "trtc";

// Kind name for a service context's protocol and provider; "" with the error
// code (-9977 unknown protocol, -9976 unknown RTC provider) in *error.
std::string choosePushKind(const std::string& protocol, const std::string& provider, bool definitionSetEmpty,
                           int32_t* error);

// Creates a push kind: (kind name, the face it reports through, the owning
// stream, origins lookup duration in ms). Null when the kind is not available.
using PushKindCreator = std::function<std::shared_ptr<IPushMediaStream>(
    const std::string& kind, YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner, int64_t originsMs)>;
// The creator in force (empty until a push layer or a test installs one).
void setPushKindCreator(PushKindCreator creator);
PushKindCreator pushKindCreator();

// Copies every field; then the core setting "useRtc" ("true" → "rtc",
// "false" → "rtmp") replaces the protocol when applyIniProtocol is set.
void copyPushOptions(PushStreamOptions& dst, const PushStreamOptions& src, bool applyIniProtocol = true);

class YmsEngineOutputStream : public yms_core::YmsThreadConsumer,
                              public IYmsEngineOutputStream,
                              public OutputStreamQosDataProducer,
                              public YmsEngineOutputStreamEvent,
                              public StartFailedReceiver {
 public:
  YmsEngineOutputStream(const std::string& streamName, const std::string& streamNameAlias,
                        const PushStreamOptions& options, const IYmsEngineConfig& config, SspContext ssp,
                        YmsEngineOutputStreamEvent* event, std::shared_ptr<StreamQosStatBase> qos,
                        std::shared_ptr<ActionReportBase> report, YmsEngineImpl* engine);
  ~YmsEngineOutputStream() override;

  // IYmsEngineOutputStream
  bool changeVideoSource(std::shared_ptr<IYmsVideoSource> source) override;
  bool changeAudioSource(std::shared_ptr<IYmsAudioSource> source) override;
  bool start() override;
  bool connect() override;
  bool publish() override;
  bool stop() override;
  int32_t sendMediaSideInfo(const uint8_t* data, int32_t length) override;
  bool isMutePushVideo() override;
  void mutePushVideo(bool mute) override;
  bool isMutePushAudio() override;
  void mutePushAudio(bool mute) override;
  void HighQuality(bool on) override;
  int32_t getAudioLevel() override;
  std::string getStreamName() override;
  std::string getStreamKey() override;
  std::string getAudioEncoderType() override;
  void getOutputStreamQosStat(OutputStreamQosStat& stat) override;
  void addRecordAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void addRecordVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void removeRecordAudioConsumer(yms_core::AudioConsumer* consumer) override;
  void removeRecordVideoConsumer(yms_core::VideoConsumer* consumer) override;
  void addRecordEvent(std::function<void()> callback) override;
  void setStreamMode(int32_t mode) override;
  void mixAudio(std::shared_ptr<IYmsAudioSource> source) override;
  void demixAudio() override;
  int64_t getCurrentTimeStamp() override;
  void switchDefinition(int32_t definition) override;

  // Side-information frames of the RTMP kind's link-mic companion.
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame);

  // OutputStreamQosDataProducer
  bool produceQosData(OutputStreamQosStat& stat) override;

  // YmsEngineOutputStreamEvent (raised by the kind)
  void onOutputStreamFailed(OutputStreamEventInfo info, int code, const std::string& message) override;
  void onOutputStreamConnected(OutputStreamEventInfo info) override;
  void onOutputStreamDisconnect(OutputStreamEventInfo info) override;
  void onOutputStreamReconnected(OutputStreamEventInfo info) override;
  void onOutputStreamConnFailed(OutputStreamEventInfo info) override;
  void onOutputStreamResourceWarning(OutputStreamEventInfo info, int code, const std::string& message) override;

  // The options as the stream holds them (after the setting overrides).
  const PushStreamConfig& options() const { return _options; }
  // The engine that made the stream (link-mic companions are opened through it).
  YmsEngineImpl* engine() const { return _engine; }

 private:
  void beginStart(bool connectOnly);
  void innerStart();
  void startTask();
  void onOrigins(uint64_t attempt, bool ok);
  void createAndStart(uint64_t attempt);
  void createPushStream();
  void startPushStream();
  void startError();
  void stopTask();
  void reportStartPush(const StreamReportInfo& info);
  void onKindGaveUp(IMediaStream* kind);
  OutputStreamEventInfo eventInfo(int32_t code = 0) const;
  std::shared_ptr<IPushMediaStream> kind() const;
  void setKind(std::shared_ptr<IPushMediaStream> kind);
  void registerQos();
  void unregisterQos();

  const std::string _stream_name;
  const std::string _stream_name_alias;
  PushStreamConfig _options;
  IYmsEngineConfig _config;
  YmsEngineOutputStreamEvent* _event = nullptr;
  std::shared_ptr<IPushMediaStream> _media_stream;  // written on the work thread under _kind_mutex
  mutable std::mutex _kind_mutex;
  SspContext _ssp_context;
  int64_t _origins_time = 0;
  uint32_t _start_time = 0;
  std::atomic<bool> _running{false};
  std::atomic<bool> _out_stop{false};
  bool _connected = false;
  std::atomic<int32_t> _error_code{0};
  std::shared_ptr<StreamQosStatBase> _qos;
  std::shared_ptr<ActionReportBase> _report;
  std::shared_ptr<StartPushItem> _start_item;
  std::mutex _start_item_mutex;
  YmsEngineImpl* _engine = nullptr;
  std::atomic<bool> _connect_only{false};
  std::atomic<int32_t> _audio_level{-1};
  OutputStreamQosStat _qos_stat;
  bool _qos_fresh = false;
  std::mutex _qos_mutex;
  bool _high_quality = false;
  std::atomic<int32_t> _stream_mode{0};
  // Bumped by every start task; answers of an earlier attempt's lookups are dropped.
  uint64_t _attempt = 0;
};

}  // namespace yms

#pragma once

// What every stream kind stands on: the stream base interfaces (pull and
// push), the records a kind is built with and reports through, and the
// give-up signal of the RTC kinds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/yms_media_info_sender.h"
#include "http/yms_ssp_context.h"
#include "report/yms_qos_types.h"
#include "rtc_base/sigslot.h"
#include "yms_core/yms_json.h"
#include "yms/iyms_engine.h"
#include "yms/yms_engine_options.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class MediaInfoReceiver;
class IMediaStream;
class YmsEngineInputStream;

// ---- records --------------------------------------------------------------------

// The options a pull kind is built with: the input stream's play options and
// its side-information receiver (empty unless media_info_reliable is set).
struct PlayStreamBuildOptions : PlayStreamOptions {
  PlayStreamBuildOptions() = default;
  explicit PlayStreamBuildOptions(const PlayStreamOptions& o, std::shared_ptr<MediaInfoReceiver> r = nullptr)
      : PlayStreamOptions(o), media_info_receiver(std::move(r)) {}
  std::shared_ptr<MediaInfoReceiver> media_info_receiver;
};

// The input stream's own copy of options: every field but audio_rid, which a
// stream that already chose an audio layer keeps.
void copyPlayOptions(PlayStreamOptions& dst, const PlayStreamOptions& src);

// The options a push kind is built with and keeps.
struct PushStreamConfig : PushStreamOptions {
  PushStreamConfig() = default;
  explicit PushStreamConfig(const PushStreamOptions& o) : PushStreamOptions(o) {}
  bool hwEncoder = false;
  int32_t audioChannel = 1;
  int32_t audioSampleRate = 48000;
  int32_t audioBitrate = 48;
};

// Report data of a stream, copied into its start and stop report items.
struct StreamReportInfo {
  std::string streamName;  // not reported
  std::string protocol;
  std::string ssp;
  std::string tmode;
  int32_t iceTime = 0;
  std::string rtcHost;
  std::string rtcHostIn;
  bool isIceConnected = false;
  int32_t iceConnectTimes = 0;
  std::string location;
  std::string provider;
  int32_t originTime = 0;  // schedule lookup duration
  int32_t pushTime = 0;    // signalling (or connection) duration
  int32_t stopTime = 0;    // "stopPushTime" / "stopPullTime"
};

// ---- consumer sets ----------------------------------------------------------------

// Receivers of a stream's frames, with a mutex of their own held for one
// insert, erase or walk (so a consumer must not add or remove consumers of the
// same set from inside its frame call). Null is ignored; a consumer is held once.
template <typename Consumer>
class ConsumerSet {
 public:
  bool add(Consumer* consumer) {
    if (!consumer) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _set.insert(consumer).second;
  }
  bool remove(Consumer* consumer) {
    if (!consumer) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _set.erase(consumer) > 0;
  }
  template <typename F>
  void forEach(F&& f) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Consumer* c : _set) f(c);
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _set.size();
  }

 private:
  mutable std::mutex _mutex;
  std::set<Consumer*> _set;
};

// ---- chain elements -----------------------------------------------------------------

// One element of a kind's chain: where the kind keeps it, and the class it is made of.
using ElementSlot = std::pair<std::shared_ptr<yms_core::IMediaObj>*, const char*>;
// Makes the element of each slot, in the order given, as a source, a filter
// or a sink (an unknown class gives an inert element, never null).
void createSources(std::initializer_list<ElementSlot> slots);
void createFilters(std::initializer_list<ElementSlot> slots);
void createSinks(std::initializer_list<ElementSlot> slots);

// ---- the give-up signal ----------------------------------------------------------

// Raised by an RTC kind when a start cannot complete; the engine-level stream
// connects to it. Every connection and emission happens on the core work
// thread (see raiseStartFailed); the per-signal lock also keeps a receiver
// that disconnects from another thread from racing an emission.
using StartFailedSignal = sigslot::signal1<IMediaStream*, sigslot::multi_threaded_local>;
using StartFailedReceiver = sigslot::has_slots<sigslot::multi_threaded_local>;

// Emits the signal on the core work thread: at once when called there (or
// when the hub has no work thread), otherwise in a task that runs only while
// `owner` (the raising kind) is attached to the hub, so a kind destroyed
// before the task runs raises nothing.
void raiseStartFailed(StartFailedSignal& signal, IMediaStream* stream, const yms_core::YmsThreadConsumer* owner);

// ---- stream bases -------------------------------------------------------------------

// Base of every engine media stream (pull, push, record).
class IMediaStream {
 public:
  enum { kPushStream = 0, kPullStream = 1, kRecordStream = 2 };
  virtual ~IMediaStream() = default;             // 0
  virtual void release() = 0;                    // 1
  virtual int32_t mediaStreamType() = 0;         // 2
};

// Base of the pull kinds. The defaults of IYmsEngineInputStream serve the
// slots a kind does not override.
class IPullMediaStream : public IMediaStream, public IYmsEngineInputStream, public InputStreamQosDataProducer {
 public:
  ~IPullMediaStream() override = default;
  void release() override {}
  int32_t mediaStreamType() override { return kPullStream; }
  // Copies the five arguments into the kind; every kind answers true.
  virtual bool build(const std::string& streamName, const std::string& streamKey,
                     const PlayStreamBuildOptions& options, const IYmsEngineConfig& config,
                     const SspContext& ssp) = 0;                                          // 3
  // The audio producer of the kind's audio render sink, or null.
  virtual yms_core::AudioProducer* getAudioProducer() = 0;                                // 4
  virtual void fillStreamReportInfo(StreamReportInfo& /*info*/) {}                         // 5
  // Local time (ms) the render sink reports for the frame on screen; 0 without one.
  virtual int64_t getRenderTimeStamp() { return 0; }                                      // 6

  StartFailedSignal SignalStartFailed;
};

// Base of the push kinds; its destruction disconnects every slot of the signal.
class IPushMediaStream : public IMediaStream, public IYmsEngineOutputStream, public OutputStreamQosDataProducer {
 public:
  ~IPushMediaStream() override { SignalStartFailed.disconnect_all(); }
  void release() override {}
  int32_t mediaStreamType() override { return kPushStream; }
  virtual bool build(const std::string& streamName, const std::string& streamNameAlias,
                     const PushStreamConfig& config, const IYmsEngineConfig& engineConfig,
                     const SspContext& ssp) = 0;
  virtual yms_core::VideoConsumer* getVideoConsumer() = 0;
  virtual yms_core::AudioConsumer* getAudioConsumer() = 0;
  virtual void getStreamReportInfo(StreamReportInfo& /*info*/) {}
  virtual bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame) = 0;

  StartFailedSignal SignalStartFailed;
};

// ---- what the pull kinds share ------------------------------------------------------------

// A pull kind's own texts and codes, which the shared code below uses: each
// kind keeps its table in its own source file.
struct PullKindTexts {
  int connectedKind;                // the kind of its connected event
  const char* connected = nullptr;  // written after that event, followed by the stream name
  const char* mediaResource = nullptr;  // written with the address of a resource handed in
};

// The life every pull kind shares: what build was given, the name it
// answers with, the source and render sink every kind's chain has (the
// render time stamp, pausing the source, the source's connected event),
// the identity its events carry, the owner frame details go to, the media
// resource, and the consumers of its sound and of its media for a recording.
// The chain and its other events stay the kinds' own.
class PullStreamKind : public IPullMediaStream, public yms_core::IMediaChainObjectCallback {
 public:
  // `owner`: the engine-level stream the events name and frame details go to (may be null).
  PullStreamKind(const PullKindTexts& texts, YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner = nullptr)
      : _texts(texts), _events(events), _owner(owner) {}

  // Keeps the five arguments, then lets the kind read them (configure); answers true.
  bool build(const std::string& streamName, const std::string& streamKey, const PlayStreamBuildOptions& options,
             const IYmsEngineConfig& config, const SspContext& ssp) final;
  std::string getStreamName() override { return _streamName; }
  int64_t getRenderTimeStamp() override;
  // Pictures go to the owner, never to consumers of the kind.
  void addVideoConsumer(yms_core::VideoConsumer*) override {}
  void removeVideoConsumer(yms_core::VideoConsumer*) override {}
  void addAudioConsumer(yms_core::AudioConsumer* consumer) override { _audioConsumers.add(consumer); }
  void removeAudioConsumer(yms_core::AudioConsumer* consumer) override { _audioConsumers.remove(consumer); }
  void addRecordAudioConsumer(yms_core::AudioConsumer* consumer) override { _recordAudio.add(consumer); }
  void addRecordVideoConsumer(yms_core::VideoConsumer* consumer) override { _recordVideo.add(consumer); }
  void removeRecordAudioConsumer(yms_core::AudioConsumer* consumer) override { _recordAudio.remove(consumer); }
  void removeRecordVideoConsumer(yms_core::VideoConsumer* consumer) override { _recordVideo.remove(consumer); }
  void pause() override { pauseSource(true); }
  void resume() override { pauseSource(false); }
  // Kept for the decoder of the next start.
  void setMediaResource(std::shared_ptr<yms_core::MediaResource> resource) override;
  // The render sink's time stamp (0 without one).
  int64_t getCurrentTimeStamp() override;

  // IMediaChainObjectCallback: the source started (sourceStarted, then the
  // connected event); frame details go to the owner.
  void onStarted(yms_core::IMediaObj* obj) override;
  void onFrameDetailReport(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrameDetail> detail) override;

 protected:
  // The kind's part of build, with its arguments kept.
  virtual void configure() = 0;
  // The element whose start is the connection.
  virtual bool isSource(yms_core::IMediaObj* obj) const { return obj == _media_src.get(); }
  virtual void sourceStarted() {}
  // The stream handle this kind's events carry: the owner's.
  virtual IYmsEngineInputStream* eventStream() const;
  // The identity of this kind's events: handle, name, key, `kind` and `code`.
  InputStreamEventInfo eventInfo(int kind, int code = 0) const;

  // Pauses (resumes) the source and remembers it in the options; nothing without a source.
  void pauseSource(bool pause);
  // A side-information frame of the metadata sink to the reliable receiver
  // when the options ask for one; false when the kind hands it on itself.
  bool toReliableReceiver(const std::shared_ptr<yms_core::MediaFrame>& frame);
  // When the options ask for reliable side information: their receiver
  // taken and set up with this stream's engine configuration and signalling,
  // its frames handed to `frames`. The kind's own lines (null: none):
  // `reliableLine` once asked, `receiverLine` when there is a receiver to set up.
  void takeMediaInfoReceiver(const char* reliableLine, const char* receiverLine,
                             std::function<void(std::shared_ptr<yms_core::MediaFrame>)> frames);

  std::string _streamName;
  std::string _stream_key;
  PlayStreamBuildOptions _options;
  IYmsEngineConfig _config;
  SspContext _ssp_context;
  std::shared_ptr<yms_core::IMediaObj> _media_src;
  std::shared_ptr<yms_core::IMediaObj> _videoRenderSink;
  std::shared_ptr<MediaInfoReceiver> _media_info_receiver;
  std::atomic<bool> _mediaInfoReliable{false};
  const PullKindTexts& _texts;
  YmsEngineInputStreamEvent* _events = nullptr;
  YmsEngineInputStream* _owner = nullptr;
  std::shared_ptr<yms_core::MediaResource> _media_resource;
  ConsumerSet<yms_core::AudioConsumer> _audioConsumers;
  ConsumerSet<yms_core::AudioConsumer> _recordAudio;
  ConsumerSet<yms_core::VideoConsumer> _recordVideo;
};

// The lines a kind writes while its chain stops and is released (its own texts).
// Stops and releases `chain`, each step's line named with `kind`
// ("<kind>::stop _chain stop", "... release", "... release finished");
// without a chain only "<kind>::stop _chain is null".
void stopAndReleaseChain(yms_core::IMediaChain* chain, const char* kind);
// The first picture at a kind's render sink: the input stream's first-frame
// event with the identity `info` gives, once until the kind's start clears
// `reported`.
template <typename Info>
void reportFirstVideoFrame(std::atomic<bool>& reported, YmsEngineInputStreamEvent* events, Info info) {
  if (reported) return;
  if (events) events->onInputStreamFirstFrame(info());
  reported = true;
}
// A speaker that runs (status 3) stopped and started again, one that is
// ready (status 2) started, so that a producer just added is heard.
void wakeSpeaker(IYmsAVSourceManager* manager);

// ---- what the push kinds share ------------------------------------------------------------

class YmsEngineOutputStream;
class YmsEngineImpl;

// A push kind's own texts, which the shared code below prints: each kind
// keeps its table in its own source file. A null line is not written.
struct PushKindTexts {
  const char* kind;   // the kind's name in side-information log lines ("RtmpPushStream")
  const char* label;  // the label its events carry ("rtmp", "plugin", "yrtc")
  // The per-class configuration section it reads; its kind's name when null.
  const char* section = nullptr;
  // Written before a mute is applied, followed by "<0|1>,_streamName:<name>".
  const char* muteVideo = nullptr;
  const char* muteAudio = nullptr;
  // Written when a mute found no capture source or consumer.
  const char* muteVideoMissing = nullptr;
  const char* muteAudioMissing = nullptr;
  // Written when the capture element or its consumer is missing.
  const char* videoSourceMissing = nullptr;
  const char* videoConsumerMissing = nullptr;
  const char* audioSourceMissing = nullptr;
  const char* audioConsumerMissing = nullptr;
  // Written with the length of each side-information message sent.
  const char* sideInfoSent = nullptr;

  // Written after the connected and connection-failed events (followed by
  // the stream name).
  const char* connected = nullptr;
  const char* connFailed = nullptr;
  // Written when the sink starts, followed by the earlier tries (RTC kinds).
  const char* sinkStarted = nullptr;
  // Written with the error when the running sink fails, before the connection is reported lost.
  const char* sinkError = nullptr;
  // Written when the chain fails to start, followed by the element and the error (RTC kinds).
  const char* startFailed = nullptr;
  // Written before the node hears the stop (RTC kinds).
  const char* sendStop = nullptr;

  // sendMediaFrame's lines: first, no metadata source, no interactive
  // handle, and just before the frame goes in.
  const char* sendFrame = nullptr;
  const char* sendFrameNoSource = nullptr;
  const char* sendFrameNoHandle = nullptr;
  const char* sendFrameSending = nullptr;

  // The lines of connect (which pauses both capture elements and starts) and
  // publish (which resumes them): first, then one for a missing capture
  // element; `published` last.
  struct PauseLines {
    const char* first = nullptr;
    const char* videoMissing = nullptr;
    const char* audioMissing = nullptr;
  };
  PauseLines connect{};
  PauseLines publish{};
  const char* published = nullptr;

  // mixAudio's lines (kinds that mix in another source's sound): first, then
  // one for a missing source or capture element; demixAudio's first line.
  const char* mixing = nullptr;
  const char* mixNoSource = nullptr;
  const char* mixNoCapture = nullptr;
  const char* demixing = nullptr;
};

// How a push kind's chain events and start differ from the others'.
struct PushKindRules {
  // The codes of the connected and connection-failed events.
  int connectedCode = 1;
  int connFailedCode = 1;
  // The connected event goes out also when the stream has no owner.
  bool connectedWithoutOwner = false;
  // The sink's own end of a push runs the record event.
  bool sinkEvents = true;
  // connect pauses both capture elements and publish resumes them; without
  // it both answer true and do neither (the owner starts the push itself).
  bool pausedStart = true;

  PushKindRules& withEventCodes(int connected, int connFailed) {
    connectedCode = connected;
    connFailedCode = connFailed;
    return *this;
  }
  PushKindRules& connectedEvenWithoutOwner() {
    connectedWithoutOwner = true;
    return *this;
  }
  PushKindRules& withoutSinkEvents() {
    sinkEvents = false;
    return *this;
  }
  PushKindRules& startedByOwner() {
    pausedStart = false;
    return *this;
  }
};

// The life every push kind shares: its names and options, the capture
// elements' consumers and mutes, the record consumers of its encoded media
// and the sink event, side information (directly or through the reliable
// sender), the identity its events carry, connect and publish, and the
// sink's chain events (connected, failed, lost, ended). The steps that differ
// (chain, signalling, start, stop) stay the kinds' own, and so do the kind's
// steps around a chain event (the hooks below).
class PushStreamKind : public IPushMediaStream, public yms_core::IMediaChainObjectCallback {
 public:
  PushStreamKind(const PushKindTexts& texts, const PushKindRules& rules, YmsEngineOutputStreamEvent* event,
                 YmsEngineOutputStream* owner)
      : _texts(texts), _rules(rules), _event(event), _owner(owner) {}

  // IMediaChainObjectCallback: the sink's events. Started: sinkStarted, then
  // the connected event; a start failure: startFailed, then connectionLost;
  // a running error: sinkError for the sink, elementError for any other.
  void onStarted(yms_core::IMediaObj* obj) override;
  void onStartFailed(yms_core::IMediaObj* obj, int32_t error) override;
  void onSinkEvent(yms_core::IMediaObj* obj) override;
  void onRunningError(yms_core::IMediaObj* obj, int32_t error) override;

  // IPushMediaStream. build keeps the five arguments, then lets the kind read
  // them (configure); it answers true.
  bool build(const std::string& streamName, const std::string& streamNameAlias, const PushStreamConfig& config,
             const IYmsEngineConfig& engineConfig, const SspContext& ssp) final;
  yms_core::VideoConsumer* getVideoConsumer() override;
  yms_core::AudioConsumer* getAudioConsumer() override;
  // A side-information frame into the metadata source's interactive handle.
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame) override;

  // OutputStreamQosDataProducer: the figures of qosElements, protocol,
  // provider and echo cancellation, then the kind's own (qosTaken).
  bool produceQosData(OutputStreamQosStat& stat) override;

  // IYmsEngineOutputStream
  bool connect() override;
  bool publish() override;
  bool changeVideoSource(std::shared_ptr<IYmsVideoSource>) override { return true; }
  bool changeAudioSource(std::shared_ptr<IYmsAudioSource>) override { return true; }
  int32_t sendMediaSideInfo(const uint8_t* data, int32_t length) override;
  bool isMutePushVideo() override { return _muteVideo.load(); }
  void mutePushVideo(bool mute) override;
  bool isMutePushAudio() override { return _muteAudio.load(); }
  void mutePushAudio(bool mute) override;
  std::string getStreamName() override { return _stream_name; }
  void addRecordAudioConsumer(yms_core::AudioConsumer* consumer) override { _encodedAudio.add(consumer); }
  void addRecordVideoConsumer(yms_core::VideoConsumer* consumer) override { _encodedVideo.add(consumer); }
  void removeRecordAudioConsumer(yms_core::AudioConsumer* consumer) override { _encodedAudio.remove(consumer); }
  void removeRecordVideoConsumer(yms_core::VideoConsumer* consumer) override { _encodedVideo.remove(consumer); }
  void addRecordEvent(std::function<void()> callback) override;
  // The sink's figure (0 without a sink).
  int64_t getCurrentTimeStamp() override;

 protected:
  // Side information into the chain's metadata source.
  virtual int32_t sendMediaSideInfoInternal(const uint8_t* data, int32_t length);
  // The identity of this kind's events: owner, names, `code` and the kind's label.
  OutputStreamEventInfo eventInfo(int32_t code) const;
  // Runs the record event (the sink's) / forgets it.
  void raiseSinkEvent();
  void dropSinkEvent();
  // A new reliable sender for side information, handing its frames to `frames`.
  void makeMediaInfoSender(const IYmsEngineConfig& engineConfig, const SspContext& ssp, int pingInterval,
                           std::function<void(std::shared_ptr<yms_core::MediaFrame>)> frames);
  // Stops and drops the reliable sender.
  void dropMediaInfoSender();
  // The kind's part of build, with its arguments kept.
  virtual void configure() = 0;
  // The chain and the capture elements every push chain starts with: the
  // camera capture `videoSource` and the microphone capture.
  void createChain(const char* videoSource);
  // Stops (when `stopFirst`) and releases the chain, then lets go of it and
  // of the elements `createChain` made and the video encoder.
  void dropChain(bool stopFirst);
  // The kind's section of the per-class configuration of the stream's context.
  yms_core::YmsJsonObject kindConfig() const;
  // The engine a link-mic mode change reports to; null (with its error line) without an owner or engine.
  YmsEngineImpl* modeEngine() const;
  // The capture source's part of a chain set-up: the picture size and rate.
  void setupCaptureVideo(yms_core::YmsJsonObject& doc) const;
  // Pauses (resumes) both capture elements, with the step's lines; false when either is missing.
  bool pauseCapture(bool pause, const PushKindTexts::PauseLines& lines);

  // The kind's steps around the sink's events.
  virtual void sinkStarted() {}
  virtual void startFailed(yms_core::IMediaObj* /*obj*/, int32_t /*error*/) {}
  // The sink's failure: the kind's `sinkError` line, then connectionLost.
  virtual void sinkError(int32_t error);
  virtual void elementError(yms_core::IMediaObj* /*obj*/, int32_t /*error*/) {}
  // The connection-failed event, with an owner and an event sink.
  virtual void connectionLost();
  // The elements whose figures a QoS sample gathers, in order: capture,
  // encoder, sink.
  virtual std::vector<std::shared_ptr<yms_core::IMediaObj>> qosElements() const;
  // The kind's own figures of a sample.
  virtual void qosTaken(OutputStreamQosStat& /*stat*/) {}

  const PushKindTexts& _texts;
  const PushKindRules& _rules;
  YmsEngineOutputStreamEvent* _event = nullptr;
  YmsEngineOutputStream* _owner = nullptr;
  std::string _stream_name;
  std::string _stream_name_alias;
  PushStreamConfig _cfg;
  IYmsEngineConfig _engine_config;
  SspContext _ssp_context;
  std::shared_ptr<yms_core::IMediaChain> _chain;
  std::shared_ptr<yms_core::IMediaObj> _video_src;
  std::shared_ptr<yms_core::IMediaObj> _audio_src;
  std::shared_ptr<yms_core::IMediaObj> _metaDataInteractiveSrc;
  std::shared_ptr<yms_core::IMediaObj> _video_encoder;  // the one build chose
  std::shared_ptr<yms_core::IMediaObj> _sink;           // the element that sends the push
  std::unique_ptr<MediaInfoSender> _mediaInfoSender;
  std::atomic<bool> _reliable{false};
  std::atomic<bool> _muteVideo{false};
  std::atomic<bool> _muteAudio{false};
  ConsumerSet<yms_core::AudioConsumer> _encodedAudio;
  ConsumerSet<yms_core::VideoConsumer> _encodedVideo;

 private:
  std::mutex _sinkEventMutex;
  std::function<void()> _sinkEvent;
};

// A push kind that mixes another source's sound into its own push: it is an
// audio consumer of that source in the push's format (what it does with the
// sound, onAudioFrame, stays the kind's), one source at a time. A source
// mixed in is let go of before another one is taken and by demixAudio.
class MixingPushKind : public PushStreamKind, public yms_core::AudioConsumer {
 public:
  using PushStreamKind::PushStreamKind;

  // Nothing without a source or a microphone capture element; the same source again changes nothing.
  void mixAudio(std::shared_ptr<IYmsAudioSource> source) override;
  void demixAudio() override;

  // AudioConsumer: the push's own format.
  int channels() const override { return _cfg.audioChannel; }
  int sampleRate() const override { return _cfg.audioSampleRate; }

 protected:
  // Lets go of the mixed-in source (demixAudio without its line).
  void dropMixedSource();

  std::shared_ptr<IYmsAudioSource> _mixedSource;
};

// Figures the core elements add under the record's own field names go into it.
void addCoreQos(const yms_core::MediaQosStat& core, InputStreamQosStat& stat);
void addCoreQos(const yms_core::MediaQosStat& core, OutputStreamQosStat& stat);
// Lets each element (empty handles skipped) add its figures, then adds them to the record.
void gatherCoreQos(const std::vector<std::shared_ptr<yms_core::IMediaObj>>& elements, InputStreamQosStat& stat);
void gatherCoreQos(const std::vector<std::shared_ptr<yms_core::IMediaObj>>& elements, OutputStreamQosStat& stat);

// A pulled side-information frame to the caller's callback: only payload
// kinds 9 and 13, never read past the frame. False when nothing was handed
// on; `length` and `msgId` tell what was.
bool deliverSideInfo(const PlayStreamOptions& options, const std::string& streamName,
                     const std::shared_ptr<yms_core::MediaFrame>& frame, size_t* length = nullptr,
                     int32_t* msgId = nullptr);
// One side-information message into a metadata source's interactive handle,
// as a frame with time stamp 0: 0, or -1 for a length outside 1..65535 (the
// length travels in 16 bits), no source or no handle. `who` names the
// caller in log lines.
int32_t sendSideInfoToSource(yms_core::IMediaObj* metaSource, const uint8_t* data, int32_t length, const char* who);
// The object `name` of the per-class configuration text ("RtmpPushStream",
// "YRtcPushStream", "ICamSource"...); empty when the text is not JSON or has none.
yms_core::YmsJsonObject classConfigOf(const SspContext& ssp, const char* name);
// The x264 settings a push kind's class object may override ("rateControl",
// "preset", "tune", "bitrate", "bufferSize", "crf", "gop"), copied into
// `encoder` by value and type as found.
void applyX264Overrides(const yms_core::YmsJsonObject& kindConfig, yms_core::YmsJsonObject* encoder);
// A frame of the reliable sender into the metadata source's handle (dropped without one).
void forwardToSideInfoSource(yms_core::IMediaObj* metaSource, const std::shared_ptr<yms_core::MediaFrame>& frame);
// A push kind's video (audio) mute: the mute flag of its capture element's
// consumer, when the binding has a camera (microphone) and the element a
// consumer. False when nothing was muted (the kind's own flag stays).
bool muteCaptureVideo(const std::shared_ptr<IStreamAVSource>& binding, yms_core::IMediaObj* videoSrc, bool mute);
bool muteCaptureAudio(const std::shared_ptr<IStreamAVSource>& binding, yms_core::IMediaObj* audioSrc, bool mute);

}  // namespace yms

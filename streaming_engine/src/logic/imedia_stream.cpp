/*
 * Holds what the pull and push stream kinds share, along with free helpers for statistics,
 * per-class settings, side information, muting and element creation. A kind's build() stores its
 * settings and then runs configure(); later, element callbacks such as onStarted() and
 * onRunningError() are filtered by which element raised them and turned into events for the
 * stream's listener. Log lines and event codes come from _texts and _rules, and a null text
 * usually silences its line. Many methods accept elements that do not exist yet or have been
 * dropped, and answer with null, false, 0 or -1.
 */
#include "imedia_stream.h"

#include "iyms_thread.h"
#include "yms_engine_avsource.h"
#include "yms_engine_input_stream.h"
#include "rtc_logging.h"
#include "http/yms_media_info_receiver.h"
#include "yms_core/yms_media_info.h"
#include "yms_engine_output_stream.h"
#include "yms_engine_parts.h"

namespace yms {

// Takes over src by plain assignment but keeps dst's own audio_rid, which is moved aside first
// because the assignment would overwrite it.
void copyPlayOptions(PlayStreamOptions& dst, const PlayStreamOptions& src) {
  if (&dst == &src) return;
  std::string rid = std::move(dst.audio_rid);
  dst = src;
  dst.audio_rid = std::move(rid);
}

// Raises the signal on the work thread: directly when already there or when no such thread exists,
// otherwise by posting it on behalf of owner. Off the work thread a null owner means the signal is
// dropped with a warning.
void raiseStartFailed(StartFailedSignal& signal, IMediaStream* stream, const yms_core::YmsThreadConsumer* owner) {
  yms_core::YmsThread* hub = yms_core::GetYmsThread();
  if (!hub || !hub->hasThread(hub->work) || hub->isCurrent(hub->work)) {
    signal.emit(stream);
    return;
  }
  if (!owner) {
    RTC_LOG(LS_WARNING) << "SignalStartFailed raised off the work thread without an owner: dropped";
    return;
  }
  // The posted call holds plain pointers to the signal and the stream, so both must still exist
  // when it runs.
  StartFailedSignal* target = &signal;
  yms_core::WorkThreadAsyncInvoke([target, stream] { target->emit(stream); }, owner);
}

namespace {

// Adds the counter to the field rather than replacing it, so a field at 20 and a counter of 5 give
// 25. A counter that is absent leaves the field alone.
template <typename T>
void take(const yms_core::MediaQosStat& core, const char* name, T& field) {
  auto it = core.counters.find(name);
  if (it != core.counters.end()) field = static_cast<T>(field + it->second);
}

// Unlike the numbers, a text replaces the field, and an absent one keeps the old value.
void takeText(const yms_core::MediaQosStat& core, const char* name, std::string& field) {
  auto it = core.texts.find(name);
  if (it != core.texts.end()) field = it->second;
}

void takeFlag(const yms_core::MediaQosStat& core, const char* name, bool& field) {
  auto it = core.counters.find(name);
  if (it != core.counters.end()) field = it->second != 0;
}

}  // namespace

// The macro uses the field's name as the counter's name too, so renaming a field here also changes
// which counter is looked up. Numbers are added on top, so filling the same record twice from the
// same counters counts them twice.
void addCoreQos(const yms_core::MediaQosStat& c, InputStreamQosStat& s) {
#define YMS_TAKE(f) take(c, #f, s.f)
  YMS_TAKE(rtt);
  YMS_TAKE(vrec_fps);
  YMS_TAKE(vdec_fps);
  YMS_TAKE(vren_fps);
  YMS_TAKE(vend_to_end_tm);
  YMS_TAKE(d0);
  YMS_TAKE(d1);
  YMS_TAKE(d2);
  YMS_TAKE(d3);
  YMS_TAKE(nr);
  YMS_TAKE(no);
  YMS_TAKE(video_bitrate);
  YMS_TAKE(video_rtx_bitrate);
  YMS_TAKE(audio_bitrate);
  YMS_TAKE(video_pkt_losts);
  YMS_TAKE(audio_pkt_losts);
  YMS_TAKE(video_fraction_lost);
  YMS_TAKE(audio_fraction_lost);
  YMS_TAKE(video_jitter);
  YMS_TAKE(audio_jitter);
  YMS_TAKE(audio_level);
  YMS_TAKE(av_sync_diff);
  YMS_TAKE(break_num);
  YMS_TAKE(media_recv);
  YMS_TAKE(vrec_big_interval_num);
  YMS_TAKE(vren_big_interval_num);
  YMS_TAKE(mb);
  YMS_TAKE(maxPSize);
  YMS_TAKE(audio_break);
#undef YMS_TAKE
  takeText(c, "break_time", s.break_time);
  takeText(c, "vrec_big_interval", s.vrec_big_interval);
  takeText(c, "vren_big_interval", s.vren_big_interval);
  takeText(c, "tmode", s.tmode);
  takeFlag(c, "hwDecode", s.hwDecode);
  takeFlag(c, "hwDecodeFailed", s.hwDecodeFailed);
}

// Works like the input overload, with its own field list; the macro is defined anew because the
// first one was undefined after use.
void addCoreQos(const yms_core::MediaQosStat& c, OutputStreamQosStat& s) {
#define YMS_TAKE(f) take(c, #f, s.f)
  YMS_TAKE(rb);
  YMS_TAKE(sb);
  YMS_TAKE(aj);
  YMS_TAKE(vj);
  YMS_TAKE(vcap_fps);
  YMS_TAKE(venc_fps);
  YMS_TAKE(rtt);
  YMS_TAKE(video_bitrate);
  YMS_TAKE(audio_bitrate);
  YMS_TAKE(video_nack_num);
  YMS_TAKE(audio_nack_num);
  YMS_TAKE(al);
  YMS_TAKE(vl);
  YMS_TAKE(e0);
  YMS_TAKE(e1);
  YMS_TAKE(e2);
  YMS_TAKE(e3);
  YMS_TAKE(e4);
  YMS_TAKE(e5);
#undef YMS_TAKE
  takeText(c, "tmode", s.tmode);
}

namespace {

// The elements write in turn into one shared set of counters. Null entries are skipped, so callers
// may pass elements they never created.
yms_core::MediaQosStat gather(const std::vector<std::shared_ptr<yms_core::IMediaObj>>& elements) {
  yms_core::MediaQosStat core;
  for (const auto& e : elements)
    if (e) e->fillQosStat(core);
  return core;
}

}  // namespace

void gatherCoreQos(const std::vector<std::shared_ptr<yms_core::IMediaObj>>& elements, InputStreamQosStat& stat) {
  addCoreQos(gather(elements), stat);
}

void gatherCoreQos(const std::vector<std::shared_ptr<yms_core::IMediaObj>>& elements, OutputStreamQosStat& stat) {
  addCoreQos(gather(elements), stat);
}

// Passes a frame to the application's callback only for record types 9 and 13, so the type 4 pings
// of MediaInfoSender do not reach it. The optional outputs are written just before the callback,
// and stay untouched when the result is false.
bool deliverSideInfo(const PlayStreamOptions& options, const std::string& streamName,
                     const std::shared_ptr<yms_core::MediaFrame>& frame, size_t* length, int32_t* msgId) {
  if (!options.media_info_callback || !frame || frame->size < yms_core::kMediaInfoRecordSize ||
      frame->buffer.size() < frame->size)
    return false;
  const auto* h = reinterpret_cast<const yms_core::YmsMediaInfoHeader*>(frame->data());
  if (h->type != 9 && h->type != 13) return false;
  // The length comes from the record itself and is compared with what the frame can hold: in a
  // frame 10 bytes longer than the record, a claimed 11 is refused.
  const size_t len = h->msg.getLen();
  if (len > frame->size - yms_core::kMediaInfoRecordSize) return false;  // never read past the frame
  if (length) *length = len;
  if (msgId) *msgId = h->msgId;
  options.media_info_callback(std::string(streamName), yms_core::mediaInfoData(h), static_cast<int32_t>(len),
                              h->msgId);
  return true;
}

// Unreadable text, a root that is not an object, a missing name and an entry that is not an object
// all give an empty object, so callers need no separate error path. The text is parsed anew on
// each call.
yms_core::YmsJsonObject classConfigOf(const SspContext& ssp, const char* name) {
  yms_core::YmsJsonValue root;
  if (!root.fromJson(ssp.class_config_json) || root.type() != yms_core::YmsJsonObjectType)
    return yms_core::YmsJsonObject();
  const yms_core::YmsJsonObject top = root.toObject();
  const yms_core::YmsJsonValue* v = top.find(name);
  if (!v || v->type() != yms_core::YmsJsonObjectType) return yms_core::YmsJsonObject();
  return v->toObject();
}

// Copies just the listed keys, and only those present, over the encoder settings. A section
// holding "crf" alone changes crf and leaves the other settings as they were.
void applyX264Overrides(const yms_core::YmsJsonObject& kindConfig, yms_core::YmsJsonObject* encoder) {
  const yms_core::YmsJsonValue* x = kindConfig.find("X264EncoderFilter");
  if (!x || x->type() != yms_core::YmsJsonObjectType) return;
  const yms_core::YmsJsonObject o = x->toObject();
  for (const char* key : {"rateControl", "preset", "tune", "bitrate", "bufferSize", "crf", "gop"})
    if (const yms_core::YmsJsonValue* v = o.find(key)) (*encoder)[key] = *v;
}

// Returns 0 once the frame is handed to the source and -1 otherwise. The upper limit equals that
// of MediaInfoSender::send(), so both routes accept the same lengths.
int32_t sendSideInfoToSource(yms_core::IMediaObj* metaSource, const uint8_t* data, int32_t length, const char* who) {
  constexpr int32_t kMaxSideInfoLength = 65535;
  if (!data || length <= 0 || length > kMaxSideInfoLength) {
    RTC_LOG(LS_WARNING) << who << "::sendMediaSideInfo refused length " << length;
    return -1;
  }
  if (!metaSource) return -1;
  yms_core::IMediaInteractive* handle = metaSource->getMediaInteractive();
  if (!handle) {
    RTC_LOG(LS_WARNING) << who << "::sendMediaSideInfo no interactive handle";
    return -1;
  }
  auto frame = yms_core::makeMediaInfoFrame(0, data, static_cast<size_t>(length));
  if (!frame) return -1;
  frame->timestamp = 0;
  handle->inputFrame(frame);
  return 0;
}

// Succeeds only when the binding is a StreamAVSource with a video source and the element offers a
// consumer. The flag is written on that consumer; remembering the state is left to the caller, who
// does so only on true.
bool muteCaptureVideo(const std::shared_ptr<IStreamAVSource>& binding, yms_core::IMediaObj* videoSrc, bool mute) {
  auto source = std::dynamic_pointer_cast<StreamAVSource>(binding);
  if (!source || !source->_videoSource) return false;
  yms_core::VideoConsumer* vc = videoSrc ? videoSrc->getVideoConsumer() : nullptr;
  if (!vc) return false;
  vc->_mute = mute;
  return true;
}

// Follows the same conditions as the video version, with the audio source and the audio consumer.
bool muteCaptureAudio(const std::shared_ptr<IStreamAVSource>& binding, yms_core::IMediaObj* audioSrc, bool mute) {
  auto source = std::dynamic_pointer_cast<StreamAVSource>(binding);
  if (!source || !source->_audioSource) return false;
  yms_core::AudioConsumer* ac = audioSrc ? audioSrc->getAudioConsumer() : nullptr;
  if (!ac) return false;
  ac->_mute = mute;
  return true;
}

// Passes the frame on unchanged and reports nothing back: without a source or a handle it is
// silently dropped.
void forwardToSideInfoSource(yms_core::IMediaObj* metaSource, const std::shared_ptr<yms_core::MediaFrame>& frame) {
  if (!metaSource) return;
  if (yms_core::IMediaInteractive* handle = metaSource->getMediaInteractive()) handle->inputFrame(frame);
}

namespace {

// Each slot pairs the address of a destination pointer with an element name. The destination takes
// the result of make and lets go of whatever it held before.
void create(std::initializer_list<ElementSlot> slots,
            std::shared_ptr<yms_core::IMediaObj> (*make)(const std::string&)) {
  for (const ElementSlot& slot : slots) *slot.first = make(slot.second);
}

}  // namespace

void createSources(std::initializer_list<ElementSlot> slots) { create(slots, yms_core::createMediaSrc); }
void createFilters(std::initializer_list<ElementSlot> slots) { create(slots, yms_core::createMediaFilter); }
void createSinks(std::initializer_list<ElementSlot> slots) { create(slots, yms_core::createMediaSink); }

// ---- PullStreamKind ------------------------------------------------------------------------------

int64_t PullStreamKind::getRenderTimeStamp() {
  return _videoRenderSink ? _videoRenderSink->getRenderLocalTimeStamp() : 0;
}

// The members are filled before configure() because steps such as takeMediaInfoReceiver() read
// them rather than taking parameters.
bool PullStreamKind::build(const std::string& streamName, const std::string& streamKey,
                           const PlayStreamBuildOptions& options, const IYmsEngineConfig& config,
                           const SspContext& ssp) {
  _options = options;
  _streamName = streamName;
  _stream_key = streamKey;
  _config = config;
  _ssp_context = ssp;
  configure();
  return true;
}

// Without a source nothing happens, and the request is not remembered in _options.pause either.
void PullStreamKind::pauseSource(bool pause) {
  if (!_media_src) return;
  _options.pause = pause;
  _media_src->pause(pause);
}

// The result tells whether reliable delivery is on, not whether the frame was accepted: with the
// option on and no receiver set, the frame is dropped and true is still returned.
bool PullStreamKind::toReliableReceiver(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  if (!_options.media_info_reliable) return false;
  if (_media_info_receiver) _media_info_receiver->recvMediaInfo(frame);
  return true;
}

// Uses the receiver supplied in the options and creates none itself. It only configures the
// receiver; starting it is a separate step. The options, engine settings and context must already
// be stored, as build() does.
void PullStreamKind::takeMediaInfoReceiver(const char* reliableLine, const char* receiverLine,
                                           std::function<void(std::shared_ptr<yms_core::MediaFrame>)> frames) {
  _mediaInfoReliable = _options.media_info_reliable;
  if (!_mediaInfoReliable) return;
  if (reliableLine) RTC_LOG(LS_INFO) << reliableLine;
  MediaStreamBuildConfig rc;
  rc.engineConfig = _config;
  rc.sspContext = _ssp_context;
  rc.frameCallback = std::move(frames);
  _media_info_receiver = _options.media_info_receiver;
  if (_media_info_receiver) {
    if (receiverLine) RTC_LOG(LS_INFO) << receiverLine;
    _media_info_receiver->setConfig(rc);
  }
}

IYmsEngineInputStream* PullStreamKind::eventStream() const { return _owner; }

void PullStreamKind::setMediaResource(std::shared_ptr<yms_core::MediaResource> resource) {
  _media_resource = std::move(resource);
  if (_texts.mediaResource) RTC_LOG(LS_INFO) << _texts.mediaResource << static_cast<const void*>(_media_resource.get());
}

int64_t PullStreamKind::getCurrentTimeStamp() {
  return _videoRenderSink ? _videoRenderSink->getCurrentTimeStamp() : 0;
}

void PullStreamKind::onFrameDetailReport(yms_core::IMediaObj* /*obj*/,
                                         std::shared_ptr<yms_core::MediaFrameDetail> detail) {
  if (_owner) _owner->onFrameDetail(std::move(detail));
}

InputStreamEventInfo PullStreamKind::eventInfo(int kind, int code) const {
  return inputStreamEventInfo(eventStream(), _streamName, _stream_key, kind, code);
}

// Reacts to source elements only. sourceStarted() runs even without a listener, and before the
// connected event, so its work is done when the listener is told.
void PullStreamKind::onStarted(yms_core::IMediaObj* obj) {
  if (!obj || !isSource(obj)) return;
  sourceStarted();
  if (!_events) return;
  _events->onInputStreamConnected(eventInfo(_texts.connectedKind));
  if (_texts.connected) RTC_LOG(LS_INFO) << _texts.connected << _streamName;
}

// Stops the chain before releasing it. The caller's own pointer is left as it is, so the caller
// has to reset it, and kind is used for the log lines only.
void stopAndReleaseChain(yms_core::IMediaChain* chain, const char* kind) {
  if (!chain) {
    RTC_LOG(LS_INFO) << kind << "::stop _chain is null";
    return;
  }
  RTC_LOG(LS_INFO) << kind << "::stop _chain stop";
  chain->stop();
  RTC_LOG(LS_INFO) << kind << "::stop _chain release";
  chain->release();
  RTC_LOG(LS_INFO) << kind << "::stop _chain release finished";
}

// Status 3 leads to a stop and a fresh start, status 2 to a start alone, and any other status to
// nothing. The manager must not be null.
void wakeSpeaker(IYmsAVSourceManager* manager) {
  const int status = manager->getSpkStatus();
  if (status == 3) {
    manager->stopSpk();
    manager->startSpk();
  } else if (status == 2) {
    manager->startSpk();
  }
}

// ---- PushStreamKind ------------------------------------------------------------------------------

yms_core::VideoConsumer* PushStreamKind::getVideoConsumer() {
  // A missing source and a source without a consumer both give null, but each has its own log line
  // to tell them apart.
  if (!_video_src) {
    if (_texts.videoSourceMissing) RTC_LOG(LS_ERROR) << _texts.videoSourceMissing;
    return nullptr;
  }
  yms_core::VideoConsumer* c = _video_src->getVideoConsumer();
  if (!c && _texts.videoConsumerMissing) RTC_LOG(LS_ERROR) << _texts.videoConsumerMissing;
  return c;
}

yms_core::AudioConsumer* PushStreamKind::getAudioConsumer() {
  if (!_audio_src) {
    if (_texts.audioSourceMissing) RTC_LOG(LS_ERROR) << _texts.audioSourceMissing;
    return nullptr;
  }
  yms_core::AudioConsumer* c = _audio_src->getAudioConsumer();
  if (!c && _texts.audioConsumerMissing) RTC_LOG(LS_ERROR) << _texts.audioConsumerMissing;
  return c;
}

void PushStreamKind::mutePushVideo(bool mute) {
  if (_texts.muteVideo) RTC_LOG(LS_INFO) << _texts.muteVideo << (mute ? 1 : 0) << ",_streamName:" << _stream_name;
  // _muteVideo changes only when the capture took the request, so after a refusal it still shows
  // the earlier state.
  if (muteCaptureVideo(_cfg.av_source, _video_src.get(), mute))
    _muteVideo = mute;
  else if (_texts.muteVideoMissing)
    RTC_LOG(LS_ERROR) << _texts.muteVideoMissing;
}

void PushStreamKind::mutePushAudio(bool mute) {
  if (_texts.muteAudio) RTC_LOG(LS_INFO) << _texts.muteAudio << (mute ? 1 : 0) << ",_streamName:" << _stream_name;
  if (muteCaptureAudio(_cfg.av_source, _audio_src.get(), mute))
    _muteAudio = mute;
  else if (_texts.muteAudioMissing)
    RTC_LOG(LS_ERROR) << _texts.muteAudioMissing;
}

// The two routes answer differently on success: the reliable one returns the message id, for
// example 42, and the direct one returns 0. Callers should therefore test for -1 and not for a
// nonzero value.
int32_t PushStreamKind::sendMediaSideInfo(const uint8_t* data, int32_t length) {
  if (_texts.sideInfoSent) RTC_LOG(LS_INFO) << _texts.sideInfoSent << length;
  if (!_reliable.load()) return sendMediaSideInfoInternal(data, length);
  if (!_mediaInfoSender) return -1;
  return _mediaInfoSender->send(data, length);
}

int32_t PushStreamKind::sendMediaSideInfoInternal(const uint8_t* data, int32_t length) {
  return sendSideInfoToSource(_metaDataInteractiveSrc.get(), data, length, _texts.kind);
}

OutputStreamEventInfo PushStreamKind::eventInfo(int32_t code) const {
  OutputStreamEventInfo info;
  info.owner = _owner;
  info.stream_name = _stream_name;
  info.stream_name_alias = _stream_name_alias;
  info.code = code;
  info.message = _texts.label;
  return info;
}

// There is one slot, so a new callback replaces the earlier one.
void PushStreamKind::addRecordEvent(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(_sinkEventMutex);
  _sinkEvent = std::move(callback);
}

// The callback runs with the mutex held, so it must not call addRecordEvent() or dropSinkEvent()
// itself, as std::mutex cannot be locked twice by one thread.
void PushStreamKind::raiseSinkEvent() {
  std::lock_guard<std::mutex> lock(_sinkEventMutex);
  if (_sinkEvent) _sinkEvent();
}

// Waits for a callback in progress to finish. After the return the old callback is not run again
// unless it is added anew.
void PushStreamKind::dropSinkEvent() {
  std::lock_guard<std::mutex> lock(_sinkEventMutex);
  _sinkEvent = nullptr;
}

// Creating the sender starts its HTTP client but not its threads; those need start(). Replacing an
// existing sender destroys it, which stops its threads first.
void PushStreamKind::makeMediaInfoSender(const IYmsEngineConfig& engineConfig, const SspContext& ssp, int pingInterval,
                                         std::function<void(std::shared_ptr<yms_core::MediaFrame>)> frames) {
  MediaStreamBuildConfig senderConfig;
  senderConfig.engineConfig = engineConfig;
  senderConfig.sspContext = ssp;
  senderConfig.frameCallback = std::move(frames);
  senderConfig.pingInterval = pingInterval;
  _mediaInfoSender = std::make_unique<MediaInfoSender>(senderConfig);
}

// configure() comes last, once the settings it works from are in place.
bool PushStreamKind::build(const std::string& streamName, const std::string& streamNameAlias,
                           const PushStreamConfig& config, const IYmsEngineConfig& engineConfig,
                           const SspContext& ssp) {
  _stream_name = streamName;
  _stream_name_alias = streamNameAlias;
  _cfg = config;
  _engine_config = engineConfig;
  _ssp_context = ssp;
  configure();
  return true;
}

// Gives the engine behind the owning output stream, or null with a log line saying which of the
// two is absent.
YmsEngineImpl* PushStreamKind::modeEngine() const {
  if (!_owner) {
    RTC_LOG(LS_ERROR) << "setStreamMode failed , output stream is null";
    return nullptr;
  }
  YmsEngineImpl* engine = _owner->engine();
  if (!engine) RTC_LOG(LS_ERROR) << "setStreamMode failed , engine impl is null";
  return engine;
}

void PushStreamKind::setupCaptureVideo(yms_core::YmsJsonObject& doc) const {
  yms_core::YmsJsonObject video;
  video["width"] = yms_core::YmsJsonValue(_cfg.video_width);
  video["height"] = yms_core::YmsJsonValue(_cfg.video_height);
  video["fps"] = yms_core::YmsJsonValue(_cfg.fps);
  doc["WebrtcVideoSrc"] = yms_core::YmsJsonValue(video);
}

// Makes the chain and the two capture sources only. The encoder, side-information source and sink
// are not set here, although dropChain() lets go of those as well.
void PushStreamKind::createChain(const char* videoSource) {
  _chain = yms_core::createMediaChain(this);
  _video_src = yms_core::createMediaSrc(videoSource);
  _audio_src = yms_core::createMediaSrc("WebrtcAudioSrc");
}

// Releases the chain before the element pointers are reset. Afterwards the other methods see null
// members and take their "missing" paths: getVideoConsumer() gives null and getCurrentTimeStamp()
// gives 0.
void PushStreamKind::dropChain(bool stopFirst) {
  if (_chain) {
    if (stopFirst) _chain->stop();
    _chain->release();
  }
  _chain.reset();
  _video_src.reset();
  _audio_src.reset();
  _video_encoder.reset();
  _metaDataInteractiveSrc.reset();
  _sink.reset();
}

// A kind normally reads the settings section named after itself; _texts.section overrides that
// name.
yms_core::YmsJsonObject PushStreamKind::kindConfig() const {
  return classConfigOf(_ssp_context, _texts.section ? _texts.section : _texts.kind);
}

// Both sources are checked before either is touched, so video and audio are paused or resumed
// together. When both are missing, the video line is the one logged.
bool PushStreamKind::pauseCapture(bool pause, const PushKindTexts::PauseLines& lines) {
  if (lines.first) RTC_LOG(LS_INFO) << lines.first;
  if (!_video_src || !_audio_src) {
    const char* missing = _video_src ? lines.audioMissing : lines.videoMissing;
    if (missing) RTC_LOG(LS_ERROR) << missing;
    return false;
  }
  _video_src->pause(pause);
  _audio_src->pause(pause);
  return true;
}

// Kinds without pausedStart do nothing here and report success. For the others the sources are
// paused before start(), so the chain comes up with its capture held until publish() resumes it.
bool PushStreamKind::connect() {
  if (!_rules.pausedStart) return true;
  return pauseCapture(true, _texts.connect) && start();
}

// Second half of a paused start: resumes both sources, and fails if either does not exist.
bool PushStreamKind::publish() {
  if (!_rules.pausedStart) return true;
  if (!pauseCapture(false, _texts.publish)) return false;
  if (_texts.published) RTC_LOG(LS_INFO) << _texts.published;
  return true;
}

// Only the start of the sink counts as connected. sinkStarted() runs first, whether or not a
// listener exists, and the event needs an owner unless the kind's rules waive that.
void PushStreamKind::onStarted(yms_core::IMediaObj* obj) {
  if (!obj || obj != _sink.get()) return;
  sinkStarted();
  if (!_event || (!_owner && !_rules.connectedWithoutOwner)) return;
  _event->onOutputStreamConnected(eventInfo(_rules.connectedCode));
  if (_texts.connected) RTC_LOG(LS_INFO) << _texts.connected << _stream_name;
}

// The kind's own handling comes first, then the listener hears of a failed connection. There is no
// filter on the element, so a start failure of any one of them counts.
void PushStreamKind::onStartFailed(yms_core::IMediaObj* obj, int32_t error) {
  startFailed(obj, error);
  connectionLost();
}

void PushStreamKind::onSinkEvent(yms_core::IMediaObj* obj) {
  if (!obj || obj != _sink.get() || !_rules.sinkEvents) return;
  raiseSinkEvent();
}

// An error of the sink is handled as a lost connection unless the kind treats it otherwise; errors
// of other elements go to elementError().
void PushStreamKind::onRunningError(yms_core::IMediaObj* obj, int32_t error) {
  if (!obj) return;
  if (obj == _sink.get()) {
    sinkError(error);
  } else {
    elementError(obj, error);
  }
}

// Passes the frame on as it is, without checking its content. True means the source was given the
// frame, not that it has been sent.
bool PushStreamKind::sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame) {
  if (_texts.sendFrame) RTC_LOG(LS_INFO) << _texts.sendFrame;
  if (!_metaDataInteractiveSrc) {
    if (_texts.sendFrameNoSource) RTC_LOG(LS_ERROR) << _texts.sendFrameNoSource;
    return false;
  }
  yms_core::IMediaInteractive* in = _metaDataInteractiveSrc->getMediaInteractive();
  if (!in) {
    if (_texts.sendFrameNoHandle) RTC_LOG(LS_ERROR) << _texts.sendFrameNoHandle;
    return false;
  }
  if (_texts.sendFrameSending) RTC_LOG(LS_INFO) << _texts.sendFrameSending;
  in->inputFrame(frame);
  return true;
}

int64_t PushStreamKind::getCurrentTimeStamp() { return _sink ? _sink->queryValue() : 0; }

// Entries may be null before creation or after dropChain(); gather() skips them. The audio source
// is not among them.
std::vector<std::shared_ptr<yms_core::IMediaObj>> PushStreamKind::qosElements() const {
  return {_video_src, _video_encoder, _sink};
}

// The element counters are added first, and qosTaken() runs last so that it sees the finished
// record. Without a source manager, aec keeps the value it came with.
bool PushStreamKind::produceQosData(OutputStreamQosStat& stat) {
  gatherCoreQos(qosElements(), stat);
  stat.protocol = _ssp_context.protocol;
  stat.provider = _ssp_context.provider;
  if (IYmsAVSourceManager* manager = avSourceManagerInstance()) stat.aec = manager->getMicDoubleValue();
  qosTaken(stat);
  return true;
}

void PushStreamKind::sinkError(int32_t error) {
  if (_texts.sinkError) RTC_LOG(LS_ERROR) << _texts.sinkError << error;
  connectionLost();
}

// Needs both an owner and a listener, with no exception as onStarted() has. A failed start and a
// sink error both end up here.
void PushStreamKind::connectionLost() {
  if (!_owner || !_event) return;
  _event->onOutputStreamConnFailed(eventInfo(_rules.connFailedCode));
  if (_texts.connFailed) RTC_LOG(LS_INFO) << _texts.connFailed << _stream_name;
}

// stop() joins the sender's threads, so this must not run inside the sender's frame callback,
// which is executed by one of them.
void PushStreamKind::dropMediaInfoSender() {
  if (!_mediaInfoSender) return;
  _mediaInfoSender->stop();
  _mediaInfoSender.reset();
}

// ---- MixingPushKind ------------------------------------------------------------------------------

void MixingPushKind::mixAudio(std::shared_ptr<IYmsAudioSource> source) {
  if (_texts.mixing) RTC_LOG(LS_INFO) << _texts.mixing;
  if (!source) {
    if (_texts.mixNoSource) RTC_LOG(LS_ERROR) << _texts.mixNoSource;
    return;
  }
  if (!_audio_src) {
    if (_texts.mixNoCapture) RTC_LOG(LS_ERROR) << _texts.mixNoCapture;
    return;
  }
  // Mixing the same source again changes nothing, which avoids registering this stream twice as
  // its consumer.
  if (_mixedSource == source) return;
  // The earlier source must not keep calling into this stream.
  demixAudio();
  // The source is given a plain pointer to this stream, so dropMixedSource() has to run before the
  // stream goes away.
  source->addAudioConsumer(this);
  _mixedSource = std::move(source);
}

void MixingPushKind::demixAudio() {
  if (_texts.demixing) RTC_LOG(LS_INFO) << _texts.demixing;
  dropMixedSource();
}

// Unregisters while _mixedSource still holds the source, then lets go of it. With no source mixed
// in it does nothing, so it can be called repeatedly.
void MixingPushKind::dropMixedSource() {
  if (!_mixedSource) return;
  _mixedSource->rmoveAudioConsumer(this);
  _mixedSource.reset();
}

}  // namespace yms

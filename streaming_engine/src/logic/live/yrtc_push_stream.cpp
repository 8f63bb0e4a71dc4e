/*
 * Pushes captured video and microphone sound to an RTC node. A start only opens signalling; when a
 * node's offer arrives, the chain of sources, encoders and sink is added, set up, answered for,
 * linked, fed from the caller's capture source and started. Stopping detaches that capture source
 * first, then stops the chain and ends the signalling attempt. Link-mic sound takes a second path
 * with its own source and encoder, and enters the same sink under another media type. Picture and
 * encoder settings are read while the setup text is built, so a definition switch stops and starts
 * the stream.
 */
#include "live/yrtc_push_stream.h"

#include <utility>

#include "http/yms_http.h"
#include "http/yms_sdp.h"
#include "iyms_thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"

namespace yms {

using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

constexpr const char* kKind = "YRtcPushStream";

// This kind's texts in the push kinds' shared code.
PushKindTexts makeTexts() {
  PushKindTexts t{kKind, "yrtc"};
  t.muteVideo = "YRtcPushStream::mutePushVideo mute:";
  t.muteAudio = "YRtcPushStream::mutePushAudio mute:";
  t.muteVideoMissing = "YRtcPushStream::mutePushVideo no capture source or consumer";
  t.muteAudioMissing = "YRtcPushStream::mutePushAudio no capture source or consumer";
  t.videoSourceMissing = "YRtcPushStream::getVideoConsumer _video_src is null";
  t.videoConsumerMissing = "YRtcPushStream::getVideoConsumer videoConsumer is null";
  t.audioSourceMissing = "YRtcPushStream::getAudioConsumer _audio_src is null";
  t.audioConsumerMissing = "YRtcPushStream::getAudioConsumer audioConsumer is null";
  t.sideInfoSent = "YRtcPushStream::sendMediaSideInfo len = ";
  t.sinkStarted = "YRtcPushStream::onStarted _retryCount = ";
  t.sendStop = "[httpStopPush start]";
  t.connected = "YRtcPushStream::onStarted onOutputStreamConnected = ";
  t.connFailed = "YRtcPushStream:: onOutputStreamConnFailed = ";
  t.connect.first = "[YRtcPushStream::connect async]";
  t.connect.videoMissing = "YRtcPushStream::connect async _video_src is nullptr";
  t.connect.audioMissing = "YRtcPushStream::connect async _audio_src is nullptr";
  t.publish.first = "[YRtcPushStream::publish async]";
  t.publish.videoMissing = "YRtcPushStream::publish async _video_src is nullptr";
  t.publish.audioMissing = "YRtcPushStream::publish async _audio_src is nullptr";
  t.published = "[YRtcPushStream::publish async finished]";
  t.sendFrame = "YRtcPushStream::sendMediaFrame sync";
  t.sendFrameNoSource = "YRtcPushStream::sendMediaFrame _metaDataInteractiveSrc is null";
  t.sendFrameNoHandle = "YRtcPushStream::sendMediaFrame mediaInteractive is null";
  t.sendFrameSending = "YRtcPushStream::sendMediaFrame sync to send";
  t.mixing = "YRtcPushStream mixAudio ";
  t.mixNoSource = "YRtcPushStream mixAudio  source null";
  t.mixNoCapture = "YRtcPushStream mixAudio  audio source null";
  t.demixing = "YRtcPushStream demixAudio ";
  return t;
}
// Built once during static initialisation and shared by the streams of this kind, whose
// constructor hands it to the base.
const PushKindTexts kTexts = makeTexts();
// Codes of the link-mic mode report.
constexpr int kModeParamError = YMS_ENGINE_PARAM_ERROR;
constexpr int kModeNoCallConsumer = YMS_ENGINE_CALL_AUDIO_CONSUMER_NULL;

int64_t nowMs() { return yms_core::getTimestampMs(); }

// Guards the slot below. The slot function returns a bare reference, so its callers take this lock
// first.
std::mutex g_clockMutex;
YRtcPushStream::SsrcClock& ssrcClockSlot() {
  // Allocated on first use and never freed, so no destructor runs for it at process exit.
  static auto* slot = new YRtcPushStream::SsrcClock();
  return *slot;
}

// Gives the number from which a start derives its four SSRCs. The clock is copied under the lock
// and called after the lock is released, so a clock that itself calls setSsrcClockForTest cannot
// deadlock.
uint32_t ssrcBase() {
  YRtcPushStream::SsrcClock clock;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    clock = ssrcClockSlot();
  }
  // Without a test clock the millisecond time is cut to its low 32 bits: 4294967301 becomes 5. The
  // value wraps after about 49.7 days, which is harmless for a starting number.
  return clock ? clock() : static_cast<uint32_t>(rtc::TimeMillis());
}


}  // namespace

// Takes effect at the next accepted offer, since ssrcBase reads the slot each time. An empty clock
// brings back the time-based numbers.
void YRtcPushStream::setSsrcClockForTest(SsrcClock clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  ssrcClockSlot() = std::move(clock);
}

// ---- construction, build ------------------------------------------------------------------

YRtcPushStream::YRtcPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner, int64_t originsMs)
    : RtcPushKind(kTexts, event, owner) {
  RTC_LOG(LS_INFO) << "[YRtcPushStream::YRtcPushStream]";
  _reportInfo.originTime = static_cast<int32_t>(originsMs);
  // Both encoder elements are asked for here because the choice between them depends on settings
  // that are read later, in configure.
  createRtcChain("WebrtcVideoSrc",
                 {{&_video_encoder_sf, "X264EncoderFilter"}, {&_video_encoder_hw, "QSVH264EncoderFilter"}},
                 "YRtcMediaSink");
  RTC_LOG(LS_INFO) << "[YRtcPushStream::YRtcPushStream finished]";
}

YRtcPushStream::~YRtcPushStream() {
  RTC_LOG(LS_INFO) << "[YRtcPushStream::~YRtcPushStream]";
  // No reply or posted task of this stream runs from here on.
  detachFromHub();
  // Runs while the elements still exist: stop takes their consumers out of the capture source,
  // which was given plain pointers to them. Dropping the references first would leave that source
  // with dangling pointers.
  stop();
  demixAudio();
  // stop halts the sender but keeps the object for a later start; here it is destroyed. This comes
  // before the chain is dropped, because the sender's callback uses this stream and its metadata
  // source.
  if (_mediaInfoSender) {
    RTC_LOG(LS_INFO) << "[YRtcPushStream::~YRtcPushStream _mediaInfoSender stop]";
    _mediaInfoSender->stop();
    _mediaInfoSender.reset();
    RTC_LOG(LS_INFO) << "[YRtcPushStream::~YRtcPushStream _mediaInfoSender stop finished]";
  }
  dropChain(false);
  _audio_call_src.reset();
  _video_encoder_sf.reset();
  _video_encoder_hw.reset();
  _audio_encoder.reset();
  _audio_call_encoder.reset();
}

void YRtcPushStream::configure() {
  RTC_LOG(LS_INFO) << "YRtcPushStream::build streamName[" << _stream_name << "]";

  // The camera's size is kept only as a fallback for the third definition in switchDefinition. A
  // missing key leaves the earlier value in place, here and for the keys below.
  const YmsJsonObject cam = classConfigOf(_ssp_context, "ICamSource");
  if (const YmsJsonValue* v = cam.find("width")) _camSourceWidth = v->toInt(0);
  if (const YmsJsonValue* v = cam.find("height")) _camSourceHeight = v->toInt(0);
  const YmsJsonObject kind = kindConfig();
  // Only the exact text "true" counts as on. Another value switches the setting off, though the
  // service flag below can still turn it on again.
  if (const YmsJsonValue* v = kind.find("hwEncoder")) _cfg.hwEncoder = v->toString() == "true";
  if (const YmsJsonValue* v = kind.find("audioBitrate")) _cfg.audioBitrate = v->toInt(0);
  if (const YmsJsonValue* v = kind.find("width")) _cfg.video_width = v->toInt(0);
  if (const YmsJsonValue* v = kind.find("height")) _cfg.video_height = v->toInt(0);
  if (const YmsJsonValue* v = kind.find("fps")) _cfg.fps = v->toInt(0);

  // The per-class "hwEncoder" or the service's hardware-encode flag picks the
  // hardware element (x264 under that name here).
  _cfg.hwEncoder = _cfg.hwEncoder || _ssp_context.hw_encode;
  // From here on the rest of the class works with _video_encoder alone, whichever element it
  // points to. buildSetup still describes both elements, so the choice needs no change there.
  if (_cfg.hwEncoder) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::build _video_encoder_hw";
    _video_encoder = _video_encoder_hw;
  } else {
    RTC_LOG(LS_INFO) << "YRtcPushStream::build _video_encoder_sf";
    _video_encoder = _video_encoder_sf;
  }
  // A stream configured without sound or picture starts with that side muted.
  mutePushAudio(!_cfg.has_audio);
  mutePushVideo(!_cfg.has_video);

  _reliable = _cfg.media_info_reliable;
  if (_cfg.media_info_reliable) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::build mediaInfoReliable is true";
    // A repeated configure replaces the sender. The old one is stopped before it is released, so
    // that two senders never serve the same stream.
    if (_mediaInfoSender) {
      RTC_LOG(LS_INFO) << "YRtcPushStream::build _mediaInfoSender is not null";
      _mediaInfoSender->stop();
      _mediaInfoSender.reset();
      RTC_LOG(LS_INFO) << "YRtcPushStream::build _mediaInfoSender delete _mediaInfoSender finished";
    } else {
      RTC_LOG(LS_INFO) << "YRtcPushStream::build _mediaInfoSender is null";
    }
    // The callback captures this as a plain pointer, so the sender must not outlive the stream;
    // the destructor resets it for that reason.
    makeMediaInfoSender(_engine_config, _ssp_context, 300,
                        [this](std::shared_ptr<yms_core::MediaFrame> f) { onMediaInfoFrame(std::move(f)); });
    RTC_LOG(LS_INFO) << "YRtcPushStream::build MediaInfoSender create finished";
  }
  RTC_LOG(LS_INFO) << "[YRtcPushStream::build finished]";
}

// ---- start, connect, publish ----------------------------------------------------------------

bool YRtcPushStream::start() {
  RTC_LOG(LS_INFO) << "[YRtcPushStream::start async]";
  _reportInfo.streamName = _stream_name_alias;
  _retryCount = 0;
  // Refused before a node is asked: attachConsumers would have nothing to register with, and the
  // attempt would fail only after an answer had been sent.
  if (!_cfg.av_source) {
    RTC_LOG(LS_ERROR) << "_cfg.av_source is nullptr";
    return false;
  }
  RTC_LOG(LS_INFO) << "_cfg.av_source :" << static_cast<const void*>(_cfg.av_source.get());
  // The result tells only whether signalling began. The chain is started later, in onOffer, so
  // true does not yet mean that media flows.
  return _signalling.begin(_ssp_context.yrtc_node_info);
}

void YRtcPushStream::askOffer(const RtcHostContext& node, OfferCallback reply) {
  // Only launches the request. The outcome goes through the reply callback to the signalling, and
  // an offer comes back to this stream in onOffer.
  httpOfferSdpAsync(_stream_name, true, node, _engine_config, _ssp_context, _cfg.has_audio, _cfg.has_video, false, 0,
                    std::string(), std::move(reply), this);
}

RtcSignalling::OfferVerdict YRtcPushStream::onOffer(const RtcSignalling::Offer& offer) {
  // The node is recorded before the set-up, so it stays the current one even when the set-up
  // fails. qosTaken later reports this node's mode.
  _currentHost = *offer.node;
  takeOfferNode(_currentHost, offer.costMs);
  // A failed set-up ends the attempt: no further node is asked.
  return startWithOffer(offer.attempt, offer.sdp) ? RtcSignalling::OfferVerdict::kStarted
                                                  : RtcSignalling::OfferVerdict::kFailed;
}

// Builds the one JSON text for the whole chain, with a section per element keyed by its class
// name. It changes no state, so whatever it reads from _cfg must be final before the call. The
// parameter t is the SSRC base from ssrcBase.
YmsJsonObject YRtcPushStream::buildSetup(const SdpInfo& offer, const std::string& localUfrag,
                                         const std::string& localPwd, uint32_t t) const {
  YmsJsonObject doc;
  setupCaptureVideo(doc);

  YmsJsonObject qsv;
  qsv["rateControl"] = YmsJsonValue("VBR");
  qsv["targetUsage"] = YmsJsonValue("speed");
  // The rate and quality figures of this section are fixed; a definition switch changes only its
  // width and height.
  qsv["bitrate"] = YmsJsonValue(500);
  qsv["bufferSize"] = YmsJsonValue(2000);
  qsv["crf"] = YmsJsonValue(25);
  qsv["width"] = YmsJsonValue(_cfg.video_width);
  qsv["height"] = YmsJsonValue(_cfg.video_height);
  // A distance of two seconds between key frames: 15 fps gives 30 frames, 30 fps gives 60.
  qsv["gop"] = YmsJsonValue(_cfg.fps * 2);
  qsv["fps"] = YmsJsonValue(_cfg.fps);
  qsv["useBufsize"] = YmsJsonValue(true);
  qsv["profile"] = YmsJsonValue("high");
  qsv["repeatHeaders"] = YmsJsonValue(true);
  doc["QsvH264Encoder"] = YmsJsonValue(qsv);

  YmsJsonObject x264;
  x264["rateControl"] = YmsJsonValue("VBR");
  x264["preset"] = YmsJsonValue("ultrafast");
  x264["tune"] = YmsJsonValue("zerolatency");
  // These are the values switchDefinition rewrites, and they reach the encoder only through a new
  // setup.
  x264["bitrate"] = YmsJsonValue(_cfg.bitrate);
  x264["bufferSize"] = YmsJsonValue(_cfg.buffer_size);
  x264["crf"] = YmsJsonValue(_cfg.crf);
  x264["width"] = YmsJsonValue(_cfg.video_width);
  x264["height"] = YmsJsonValue(_cfg.video_height);
  // Counted in frames and independent of fps: two seconds at 15 fps, one second at 30 fps.
  x264["gop"] = YmsJsonValue(30);
  x264["fps"] = YmsJsonValue(_cfg.fps);
  x264["useBufsize"] = YmsJsonValue(false);
  x264["repeatHeaders"] = YmsJsonValue(true);
  x264["roiX"] = YmsJsonValue(_cfg.roi_x);
  x264["roiY"] = YmsJsonValue(_cfg.roi_y);
  x264["roiW"] = YmsJsonValue(_cfg.roi_width);
  x264["roiH"] = YmsJsonValue(_cfg.roi_height);
  // Applied after the values above are in place, so that settings of this kind can replace them.
  applyX264Overrides(kindConfig(), &x264);
  doc["X264EncoderFilter"] = YmsJsonValue(x264);

  YmsJsonObject sink;
  sink["streamName"] = YmsJsonValue(_stream_name);
  RtcSignalling::putIcePair(sink, offer, localUfrag, localPwd);
  sink["audioPt"] = YmsJsonValue(static_cast<int>(offer.audio_pt));
  sink["videoPt"] = YmsJsonValue(static_cast<int>(offer.video_pt));
  sink["videoRtxPt"] = YmsJsonValue(static_cast<int>(offer.video_rtx_pt));
  // The four numbers are t for audio, t + 1 for video, t + 2 for video retransmission and t + 3
  // for call audio. With t = 1000 they are 1000, 1001, 1002 and 1003. The sums are unsigned and
  // wrap: t = 4294967295 gives video 0, retransmission 1 and call audio 2, still distinct.
  sink["audioSsrc"] = YmsJsonValue(static_cast<unsigned>(t));
  sink["audioCallSsrc"] = YmsJsonValue(static_cast<unsigned>(t + 3u));
  sink["videoSsrc"] = YmsJsonValue(static_cast<unsigned>(t + 1u));
  sink["videoRtxSsrc"] = YmsJsonValue(static_cast<unsigned>(t + 2u));
  sink["channel"] = YmsJsonValue(_cfg.audioChannel);
  sink["sampleRate"] = YmsJsonValue(_cfg.audioSampleRate);
  // Only the "host" role asks the sink for NTP capture times.
  sink["needNtpCapTime"] = YmsJsonValue(_engine_config.role_tag == "host");
  sink["newIce"] = YmsJsonValue(_ssp_context.new_ice != 0);
  doc["YRtcMediaSink"] = YmsJsonValue(sink);

  YmsJsonObject audio;
  audio["channel"] = YmsJsonValue(_cfg.audioChannel);
  audio["sampleRate"] = YmsJsonValue(_cfg.audioSampleRate);
  // The audio source is given the alias, while the sink section above carries the real stream
  // name.
  audio["streamName"] = YmsJsonValue(_stream_name_alias);
  doc["WebrtcAudioSrc"] = YmsJsonValue(audio);
  doc["maxQueueFrameTime"] = YmsJsonValue(static_cast<unsigned>(_cfg.max_queue_frame_time));
  return doc;
}

// Turns an accepted offer into a running chain. The order is fixed: read the offer, add the
// elements, set them up, answer, link, register consumers, start. The first step that fails
// returns false, which onOffer turns into the end of the attempt.
bool YRtcPushStream::startWithOffer(uint64_t attempt, const std::string& sdp) {
  std::string localUfrag, localPwd;
  SdpInfo info;
  // Also receives pointers to the configured channel count and sample rate, so it has to run
  // before buildSetup and the answer, which both use those two values.
  if (!RtcSignalling::takePushOffer(sdp, &localUfrag, &localPwd, &info, &_cfg.audioChannel, &_cfg.audioSampleRate)) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::start no randomness for the ICE credentials";
    return false;
  }
  const uint32_t t = ssrcBase();

  if (!_chain) return false;
  // The names serve the log only. The call encoder is absent on purpose: setStreamMode adds it
  // when link-mic sound is switched on and removes it again afterwards.
  const std::pair<const char*, std::shared_ptr<yms_core::IMediaObj>> adds[] = {
      {"_yrtcSink", _sink}, {"_audio_encoder", _audio_encoder}, {"_video_encoder", _video_encoder},
      {"_audio_src", _audio_src}, {"_video_src", _video_src}, {"_metaDataInteractiveSrc", _metaDataInteractiveSrc},
  };
  for (const auto& a : adds) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::start addMediaObject " << a.first;
    if (!_chain->addMediaObject(a.second)) {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::start addMediaObject " << a.first << " failed";
      return false;
    }
  }
  // Repeats the last HighQuality choice, so that a restart keeps it.
  if (_engine_config.role_tag == "audience" && _video_encoder)
    _video_encoder->command("", yms_core::kCommandHighQuality, _highQuality ? "1" : "0");

  // The text holds ICE credentials, so it is logged only in redacted form, as is the answer
  // further down.
  const std::string setup = buildSetup(info, localUfrag, localPwd, t).toJson();
  keepSetup(setup);
  _setupMs = nowMs();
  RTC_LOG(LS_INFO) << "YRtcPushStream::start _chain setup" << redactSecrets(setup);
  if (!_chain->setup(setup)) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::start _chain setup failed";
    return false;
  }

  std::string host;
  uint16_t port = 0;
  // Asked after the chain's setup and before the answer is written, since the answer has to name
  // the address on which the node reaches the sink.
  RtcSignalling::localAddress(_sink.get(), &host, &port);
  // The answer starts as a copy of the offer, so the payload types stay those the node proposed;
  // only the local side's fields are replaced below.
  SdpInfo answer = info;
  answer.host = host;
  answer.port = port;
  answer.ice_ufrag = localUfrag;
  answer.ice_pwd = localPwd;
  // These must be the same sums as in buildSetup. If one side changed alone, the sink would send
  // under numbers the node was never told, and the node could not match the packets to their
  // tracks.
  answer.audio_ssrc = t;
  answer.audio_ssrc_call = t + 3u;
  answer.video_ssrc = t + 1u;
  answer.video_rtx_ssrc = t + 2u;
  answer.audio_channel = _cfg.audioChannel;
  answer.audio_sample_rate = _cfg.audioSampleRate;
  const std::string answerSdp = answer.fillAnswerSdp(true);
  RTC_LOG(LS_INFO) << "YRtcPushStream::start httpAnswerSdp:" << redactSecrets(answerSdp);
  // Sent before the elements are linked and started, which leaves the node time to handle it
  // meanwhile. The attempt number ties the answer to the start it belongs to.
  _signalling.answer(attempt, answerSdp);

  // Sound and picture pass through their encoders; the metadata source feeds the sink directly.
  const std::pair<std::shared_ptr<yms_core::IMediaObj>, std::shared_ptr<yms_core::IMediaObj>> links[] = {
      {_video_src, _video_encoder}, {_audio_src, _audio_encoder}, {_audio_encoder, _sink},
      {_video_encoder, _sink},  {_metaDataInteractiveSrc, _sink},
  };
  for (const auto& l : links) {
    const std::string what = std::string("YRtcPushStream::start connectMediaObject ") +
                             (l.first ? l.first->className() : "null") + " " +
                             (l.second ? l.second->className() : "null");
    RTC_LOG(LS_INFO) << what;
    if (!_chain->connectMediaObject(l.first, l.second, 0)) {
      RTC_LOG(LS_ERROR) << what << " failed";
      return false;
    }
  }
  // The consumers are registered before the chain starts. They get the setup text too, because the
  // call source is set up there.
  if (!attachConsumers(setup)) return false;

  RTC_LOG(LS_INFO) << "YRtcPushStream::start _chain start";
  if (!_chain->start()) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::start _chain start failed";
    return false;
  }
  // Comes last, once the chain runs. Without reliable media information no sender exists and this
  // step is skipped.
  if (_mediaInfoSender && !_mediaInfoSender->start()) {
    RTC_LOG(LS_INFO) << "_mediaInfoSender->start() failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "YRtcPushStream::start finished";
  return true;
}

// Connects the caller's source with the chain's entry points. A source with an input stream is a
// relay, needs both consumers and is used before any capture device. Otherwise the picture is
// optional and a missing video source only logs a warning, but the microphone is required.
bool YRtcPushStream::attachConsumers(const std::string& setup) {
  RTC_LOG(LS_INFO) << "YRtcPushStream::start getAVSource";
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  if (!source) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::start getAVSource failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "YRtcPushStream::start getAVSource successed";
  yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  if (source->_inputStream) {
    if (!vc) {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::start consumer is null";
      return false;
    }
    if (!ac) {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::start _audioSource getAudioConsumer consumer is null";
      return false;
    }
    // Plain pointers are handed over and the elements keep the consumers, so detachConsumers has
    // to take them back before the elements go away.
    source->_inputStream->addVideoConsumer(vc);
    source->_inputStream->addAudioConsumer(ac);
    return true;
  }
  if (source->_videoSource) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::start getVideoConsumer";
    if (!vc) {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::start consumer is null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YRtcPushStream::start _videoSource addVideoConsumer";
    source->_videoSource->addVideoConsumer(vc);
    RTC_LOG(LS_INFO) << "YRtcPushStream::start _videoSource addVideoConsumer finished";
  } else {
    RTC_LOG(LS_WARNING) << "YRtcPushStream::start _videoSource is null";
  }
  RTC_LOG(LS_INFO) << "YRtcPushStream::start _audioSource";
  if (!source->_audioSource) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::start _audioSource is null";
    return false;
  }
  if (!ac) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::start _audioSource getAudioConsumer consumer is null";
    return false;
  }
  RTC_LOG(LS_INFO) << "YRtcPushStream::start _audioSource getAudioConsumer addAudioConsumer";
  source->_audioSource->addAudioConsumer(ac);
  RTC_LOG(LS_INFO) << "YRtcPushStream::start _audioSource getAudioConsumer addAudioConsumer finished";
  // The call source is not among the elements startWithOffer adds to the chain, so it is given the
  // same text by hand.
  if (_audio_call_src) _audio_call_src->setup(setup);
  return true;
}

// ---- stop ---------------------------------------------------------------------------------------

void YRtcPushStream::detachConsumers() {
  // The counterpart of attachConsumers, but it goes on past missing pieces instead of failing. It
  // also runs when no start got as far as registering, for example in the destructor of a stream
  // that was never started, so a removal may name a consumer that was never added.
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  if (!source) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::stop sync , avSource is null";
    return;
  }
  RTC_LOG(LS_INFO) << "YRtcPushStream::stop sync , avSource not null";
  yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  if (source->_inputStream) {
    // A relay: whatever consumer is missing, the rest of the stop still runs.
    if (vc) {
      source->_inputStream->removeVideoConsumer(vc);
    } else {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::stop consumer is null";
    }
    if (ac) {
      source->_inputStream->removeAudioConsumer(ac);
    } else {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::stop _audioSource getAudioConsumer consumer is null";
    }
    return;
  }
  if (source->_videoSource) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::stop sync , _videoSource not null";
    if (vc) {
      source->_videoSource->removeVideoConsumer(vc);
      RTC_LOG(LS_INFO) << "YRtcPushStream::stop sync , _videoSource removeVideoConsumer finished";
    } else {
      RTC_LOG(LS_ERROR) << "YRtcPushStream::stop sync , consumer is null";
    }
  } else {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::stop sync , _videoSource is null";
  }
  if (source->_audioSource) {
    RTC_LOG(LS_INFO) << "YRtcPushStream::stop sync , _audioSource not null";
    if (ac) {
      source->_audioSource->rmoveAudioConsumer(ac);
      RTC_LOG(LS_INFO) << "YRtcPushStream::stop sync , _audioSource rmoveAudioConsumer finished";
    } else {
      RTC_LOG(LS_INFO) << "YRtcPushStream::stop sync , consumer is null";
    }
    // Removed without looking at _callAudioOn, so link-mic sound ends with the stream whatever
    // mode was set last.
    if (yms_core::AudioConsumer* call = _audio_call_src ? _audio_call_src->getAudioConsumer() : nullptr) {
      source->_audioSource->rmoveAudioConsumer(call);
      _audio_call_src->stop();
    }
  } else {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::stop sync , _audioSource is null";
  }
  // Cleared so that the next setStreamMode(1) registers the call consumer again; left set, that
  // call would report success without connecting anything.
  _callAudioOn = false;
  // Mixed in again later, the source registers again.
  dropMixedSource();
}

// Works from the outside in: the sender and the capture consumers go first, so no new frames come
// in while the chain is being stopped. It returns true even when there is no chain or no source,
// which lets the destructor and switchDefinition call it in any state.
bool YRtcPushStream::stop() {
  RTC_LOG(LS_INFO) << "[YRtcPushStream::stop async]";
  _retryCount = 0;
  if (_mediaInfoSender) _mediaInfoSender->stop();
  detachConsumers();
  RTC_LOG(LS_INFO) << "YRtcPushStream::stop chain stop";
  if (_chain) {
    if (_audio_call_encoder) _audio_call_encoder->stop();
    _chain->stop();
    _chain->release();
  } else {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::stop _chain is null";
  }
  // Replies of this attempt are dropped from here on; the node hears the stop.
  // (The reply runs only while this stream is attached to the thread hub.)
  _signalling.end([this](int64_t cost) { _reportInfo.stopTime = static_cast<int32_t>(cost); });
  dropSinkEvent();
  return true;
}

void YRtcPushStream::getStreamReportInfo(StreamReportInfo& info) {
  // The whole report is copied first and the service's fields are written over it; in the reverse
  // order the copy would erase them.
  info = _reportInfo;
  info.protocol = _ssp_context.protocol;
  info.ssp = _ssp_context.provider;
  info.provider = _ssp_context.provider;
  // Location and ISP are joined without a separator, whereas qosTaken reports them as two fields.
  info.location = _ssp_context.location + _ssp_context.isp;
}

// ---- chain events ---------------------------------------------------------------------------------

void YRtcPushStream::sinkError(int32_t) {
  RTC_LOG(LS_INFO) << "YRtcPushStream::onRunningError reconnected";
  // The error code plays no part: whatever the sink reports is treated as a lost connection.
  connectionLost();
  RTC_LOG(LS_INFO) << "YRtcPushStream::onRunningError reconnected finished";
}

void YRtcPushStream::elementError(yms_core::IMediaObj* obj, int32_t) {
  // Only the encoder in use counts. Its errors are reported as a capture queue that has grown too
  // big, whatever the code, and as a warning: nothing is stopped here.
  if (!_video_encoder || obj != _video_encoder.get() || !_event) return;
  _event->onOutputStreamResourceWarning(eventInfo(0), YMS_ENGINE_CAPTURE_QUEUE_TOO_BIG,
                                        engineErrorToString(YMS_ENGINE_CAPTURE_QUEUE_TOO_BIG));
}

void YRtcPushStream::onFilterEvent(yms_core::IMediaObj* obj, const std::string& event) {
  // The node lost pictures or a new connection came up: the encoder starts again from a key frame.
  if (!obj || obj != _sink.get() || event != yms_core::kYRtcKeyFrameRequestEvent) return;
  // The local copy of the pointer keeps the encoder alive during the command.
  if (auto encoder = _video_encoder) encoder->command("", yms_core::kCommandKeyFrame, "");
}

void YRtcPushStream::onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) {
  // Sorts frames by the element they come from. Sound and picture go to the registered taps, while
  // call sound goes on to the sink.
  if (!obj || !frame) return;
  if (obj == _audio_encoder.get() || obj == _audio_src.get()) {
    const bool raw = obj == _audio_src.get();
    _encodedAudio.forEach([&](yms_core::AudioConsumer* c) {
      // Sound passes here twice, raw from the source and encoded from the encoder. A consumer with
      // _needRaw set gets only the raw frames, one without it only the encoded ones, so none hears
      // the same sound twice.
      if (c->_needRaw.load() == raw) c->onAudioFrame(frame);
    });
  } else if (_video_encoder && obj == _video_encoder.get()) {
    _encodedVideo.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
  } else if (obj == _audio_call_encoder.get()) {
    if (frame->sub_type == yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED) sendCallAudio(frame);
  }
}

// Reached from the own call encoder through onMediaFrame and from mixed-in sources through
// onAudioFrame.
void YRtcPushStream::sendCallAudio(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  auto sink = _sink;
  if (!sink) return;
  // A copy: the frame may be shared with other consumers of its source.
  auto call = std::make_shared<yms_core::MediaFrame>(*frame);
  // Marks the frame as call sound; both kinds of audio enter the same sink, which has a separate
  // SSRC for each.
  call->media_type = yms_core::MEDIA_TYPE_CALL_AUDIO;
  sink->inputFrame(call);
}

// ---- consumers, mute, level --------------------------------------------------------------------

int32_t YRtcPushStream::getAudioLevel() {
  yms_core::AudioConsumer* c = getAudioConsumer();
  if (!c) {
    RTC_LOG(LS_ERROR) << "YRtcPushStream::getAudioLevel consumer is null";
    // A missing consumer looks the same as silence to the caller; only the log tells them apart.
    return 0;
  }
  const int level = c->level();
  // Logs the 1st, 21st and 41st call and so on: at a count of 20 the remainder is 0, the counter
  // goes back to 0 and is then raised to 1.
  if (_audioLevelLogCount % 20 == 0) {
    _audioLevelLogCount = 0;
    RTC_LOG(LS_INFO) << "YRtcPushStream::getAudioLevel stream name:" << _stream_name << ",audio level:" << level;
  }
  ++_audioLevelLogCount;
  return level;
}

// getAudioLevel moves its log counter and is therefore not const, hence the cast. Calls made
// through here advance that counter too.
int YRtcPushStream::level() const { return const_cast<YRtcPushStream*>(this)->getAudioLevel(); }

void YRtcPushStream::HighQuality(bool on) {
  RTC_LOG(LS_INFO) << "YRtcPushStream::HighQuality" << (on ? 1 : 0) << ",_streamName:" << _stream_name;
  // Remembered for every role but sent only for "audience"; startWithOffer sends it again after a
  // restart.
  _highQuality = on;
  if (_engine_config.role_tag == "audience" && _video_encoder)
    _video_encoder->command("", yms_core::kCommandHighQuality, on ? "1" : "0");
}

// Hands out the figures last stored by qosTaken; nothing is measured here.
void YRtcPushStream::getOutputStreamQosStat(OutputStreamQosStat& stat) { stat = _qosStat; }

// Adds what the service context and the current node know to fresh figures, then keeps a copy for
// getOutputStreamQosStat.
void YRtcPushStream::qosTaken(OutputStreamQosStat& stat) {
  stat.location = _ssp_context.location;
  stat.isp = _ssp_context.isp;
  stat.tmode = _currentHost.mode;
  _qosStat = stat;
}

int64_t YRtcPushStream::getCurrentTimeStamp() { return _sink ? _sink->getCurrentTimeStamp() : 0; }


// ---- record taps ----------------------------------------------------------------------------------

// ---- side information ----------------------------------------------------------------------------

void YRtcPushStream::onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame) {
  // The end of the callback given to the sender in configure: the frame enters the chain at the
  // metadata source, which is linked straight to the sink.
  forwardToSideInfoSource(_metaDataInteractiveSrc.get(), frame);
}

// ---- link-mic call audio ----------------------------------------------------------------------

void YRtcPushStream::reportMode(const OutputStreamEventInfo& info, int mode, int code) {
  // A set _modeReport takes the result in place of the engine. With neither a report function nor
  // an owner's engine the result is dropped.
  if (_modeReport) {
    _modeReport(info, mode, code);
    return;
  }
  if (YmsEngineImpl* engine = _owner ? _owner->engine() : nullptr)
    engine->setOutputStreamModeSuccess(info, mode, code);
}

void YRtcPushStream::setStreamMode(int32_t mode) {
  RTC_LOG(LS_INFO) << "YRtcPushStream::setStreamMode " << mode;
  // With nobody to take the result, the mode is not switched either.
  if (!_modeReport && !modeEngine()) return;
  OutputStreamEventInfo info = eventInfo(1);
  // Carries the requested mode, not an error; the outcome travels as the separate code argument.
  info.code = mode;
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  int code = 0;
  if (!source) {
    RTC_LOG(LS_ERROR) << "setStreamMode avSource nullptr";
    code = kModeParamError;
  } else if (!source->_audioSource) {
    // A handle without a microphone (a relay, outside sources) has no sound to call with.
    RTC_LOG(LS_ERROR) << "setStreamMode _audioSource nullptr";
    code = kModeParamError;
  } else if (!_audio_call_src) {
    RTC_LOG(LS_ERROR) << "setStreamMode _audio_call_src nullptr";
    code = kModeParamError;
  } else if (!_audio_call_encoder) {
    RTC_LOG(LS_ERROR) << "setStreamMode _audio_call_encoder nullptr";
    code = kModeParamError;
  }
  // Nothing has been changed up to this point, so a refused request leaves the current mode as it
  // was.
  if (code != 0) {
    reportMode(info, mode, code);
    return;
  }
  RTC_LOG(LS_INFO) << "setStreamMode lianmai call _audioSource getAudioConsumer";
  yms_core::AudioConsumer* call = _audio_call_src->getAudioConsumer();
  if (!call) {
    RTC_LOG(LS_ERROR) << "setStreamMode   lianmai call _audioSource getAudioConsumer consumer is null";
    reportMode(info, mode, kModeNoCallConsumer);
    return;
  }
  // Only 1 switches call sound on. Any other number takes the branch below and switches it off,
  // even if it was not on.
  if (mode == 1) {
    // A second REAL mode keeps the one registration and the one chain member.
    if (!_callAudioOn) {
      source->_audioSource->addAudioConsumer(call);
      RTC_LOG(LS_INFO) << "setStreamMode lianmai call _audioSource getAudioConsumer addAudioConsumer finished";
      _audio_call_src->connectTo(_audio_call_encoder);
      if (_chain) _chain->addMediaObject(_audio_call_encoder);
      // The encoder starts before the source, so it is already running when the first call frame
      // arrives.
      _audio_call_encoder->start();
      _audio_call_src->start();
      _callAudioOn = true;
    }
  } else {
    // Undoes the steps above: both elements are stopped before they are unlinked, and the
    // microphone lets go of the consumer last.
    _audio_call_encoder->stop();
    _audio_call_src->stop();
    if (_chain) _chain->removeMediaObject(_audio_call_encoder);
    _audio_call_src->disconnectAll();
    source->_audioSource->rmoveAudioConsumer(call);
    RTC_LOG(LS_INFO) << "setStreamMode sync , _audioSource rmoveAudioConsumer finished";
    _callAudioOn = false;
  }
  // Also reached when mode 1 was already on, so a repeated request is reported as a success.
  reportMode(info, mode, 0);
}

// ---- mixing ---------------------------------------------------------------------------------------

void YRtcPushStream::onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  // Takes in sound mixed in from another source. Encoded frames go to the sink as call sound, PCM
  // goes into the own audio source, and other sub-types are ignored.
  if (!frame || !_sink) return;
  if (frame->sub_type == yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED) {
    sendCallAudio(frame);
  } else if (frame->sub_type == yms_core::MEDIA_SUB_TYPE_PCM) {
    auto src = _audio_src;
    if (!src) return;
    // Encoded with the student's own sound.
    auto raw = std::make_shared<yms_core::MediaFrame>(*frame);
    // Retagged as ordinary audio on a copy, so other holders of the incoming frame still see its
    // own media type.
    raw->media_type = yms_core::MEDIA_TYPE_AUDIO;
    src->inputFrame(raw);
  }
}

// ---- definition ----------------------------------------------------------------------------------

void YRtcPushStream::switchDefinition(int32_t definition) {
  _cfg.definition = definition;
  RTC_LOG(LS_INFO) << "YRtcPushStream::switchDefinition:" << definition << ",_streamName:" << _stream_name;
  // The encoder's settings and picture size of each definition; the third
  // takes the camera's size from the class settings (without one the
  // current size stays).
  struct Definition {
    int crf, bitrate, bufferSize, width, height;
  };
  // Definition 1, for example, gives crf 22, bitrate 500, buffer size 1000 and a 640x480 picture.
  // A width of 0 marks the row that uses the camera's size.
  static const Definition kDefinitions[] = {{28, 150, 150, 320, 240}, {22, 500, 1000, 640, 480}, {25, 500, 1000, 0, 0}};
  // A number outside 0 to 2 changes no encoder setting, but it is still stored above and the
  // stream still restarts below.
  if (definition >= 0 && definition < 3) {
    const Definition& d = kDefinitions[definition];
    _cfg.crf = d.crf;
    _cfg.bitrate = d.bitrate;
    _cfg.buffer_size = d.bufferSize;
    const int width = d.width ? d.width : _camSourceWidth;
    // Tests the width, not the height, so that both dimensions come from the same place. With a
    // camera of 1280x720, definition 2 gives 1280x720.
    const int height = d.width ? d.height : _camSourceHeight;
    if (width > 0 && height > 0) {
      _cfg.video_width = width;
      _cfg.video_height = height;
    }
  }
  // The new values take effect only through buildSetup, so the stream is stopped and started
  // again, which also means asking the nodes for a new offer.
  stop();
  start();
}

}  // namespace yms

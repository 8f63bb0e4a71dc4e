/*
 * Pushes one stream to an RTMP address through a chain of media elements that sync, encode and
 * send captured or pulled pictures and sound. configure() picks the video encoder from the
 * options, and start() adds the elements, writes their JSON set-up, links them, hooks the chain to
 * its source and sets it running. stop() undoes this in the opposite direction, and the destructor
 * runs it once more before it lets the elements go. A second stream, the link-mic companion, can
 * run beside the push; it is guarded by _companionMutex and gets the same side information as the
 * sink. Mode changes and lost connections are handled in tasks posted to the work thread.
 */
#include "live/rtmp_push_stream.h"

#include <cstdlib>
#include <cwchar>

#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"

namespace yms {

using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

// This kind's texts and rules in the push kinds' shared code. The owner
// starts the push itself: connect and publish change nothing.
PushKindTexts makeTexts() {
  PushKindTexts t{"RtmpPushStream", "rtmp"};
  t.sinkError = "RtmpPushStream::onRunningError _rtmp_sink ";
  return t;
}
const PushKindTexts kTexts = makeTexts();
const PushKindRules kRules = PushKindRules().withEventCodes(2, 2).connectedEvenWithoutOwner().startedByOwner();

// The core setting "fps" as a frame rate; 0 when unset or unusable.
int iniFps() {
  wchar_t buf[260] = {0};
  int n = yms_core::GetIniConfig(L"fps", buf, 260);
  if (n <= 0) return 0;
  std::string text;
  // Characters outside ASCII become '?', so the number parser below stops at them and the whole
  // setting is refused instead of being half read.
  for (int i = 0; i < n && i < 260 && buf[i] != L'\0'; ++i) text.push_back(buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?');
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text has to be a number from 1 to 60: "25" gives 25, while "25x" stops at the x and
  // "61" is out of range, so both give 0. start() takes 0 as "keep the configured rate".
  if (text.empty() || !end || *end != '\0' || v < 1 || v > 60) {
    RTC_LOG(LS_WARNING) << "RtmpPushStream::start ini fps [" << text << "] ignored (1 to 60)";
    return 0;
  }
  return static_cast<int>(v);
}

// The rate control of the x264 encoder's set-up (without the AQ strength).
void putRateControl(YmsJsonObject& enc, const EncoderOptions& o) {
  // Assigning replaces earlier values, so when this runs several times on one object the last call
  // wins for these six keys and the other keys keep what they had.
  enc["rateControl"] = YmsJsonValue(o.rate_control);
  enc["preset"] = YmsJsonValue(o.preset);
  enc["tune"] = YmsJsonValue(o.tune);
  enc["bitrate"] = YmsJsonValue(o.bitrate);
  enc["bufferSize"] = YmsJsonValue(o.buffer_size);
  enc["crf"] = YmsJsonValue(o.crf);
}

}  // namespace

// All three video encoders are created up front because the choice between them is made later, in
// configure(); start() adds just the chosen one to the chain.
RtmpPushStream::RtmpPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner)
    : MixingPushKind(kTexts, kRules, event, owner) {
  RTC_LOG(LS_INFO) << "RtmpPushStream::RtmpPushStream create _chain";
  createChain("WebrtcVideoSrc");
  createFilters({{&_video_h265_encoder, "X265EncoderFilter"}, {&_video_encoder_hw, "QSVH264EncoderFilter"},
                 {&_video_encoder_sf, "X264EncoderFilter"}, {&_audio_encoder, "AACEncoderFilter"},
                 {&_audio_coverter, "PCMStandardMediaFilter"}, {&_avSyncMediaFilter, "AVSyncMediaFilter"},
                 {&_avEncSyncMediaFilter, "AVEncSyncMediaFilter"}});
  // The element names given here are also the keys under which buildSetup() files their settings,
  // such as "RtmpMediaSink", so a name has to change in both places.
  _sink = yms_core::createMediaSink("RtmpMediaSink");
  _metaDataInteractiveSrc = yms_core::createMediaSrc("MetaDataInteractiveSrc");
  RTC_LOG(LS_INFO) << "RtmpPushStream::RtmpPushStream elements created";
}

RtmpPushStream::~RtmpPushStream() {
  RTC_LOG(LS_INFO) << "RtmpPushStream::~RtmpPushStream";
  // No posted task of this stream runs from here on.
  detachFromHub();
  demixAudio();
  // stop() still needs the chain, the source and the capture elements, so it has to come before
  // dropChain() and the resets below.
  stop();
  if (_mediaInfoSender) {
    RTC_LOG(LS_INFO) << "RtmpPushStream::~RtmpPushStream stop _mediaInfoSender";
    // The sender's callback holds a plain pointer to this stream, so the sender is stopped and
    // released while the members that callback uses still exist.
    _mediaInfoSender->stop();
    _mediaInfoSender.reset();
  }
  dropChain(true);
  _video_h265_encoder.reset();
  _video_encoder_hw.reset();
  _video_encoder_sf.reset();
  _audio_encoder.reset();
  _audio_coverter.reset();
  _avSyncMediaFilter.reset();
  _avEncSyncMediaFilter.reset();
  RTC_LOG(LS_INFO) << "RtmpPushStream::~RtmpPushStream finished";
}

// ---- build --------------------------------------------------------------------

void RtmpPushStream::configure() {
  RTC_LOG(LS_INFO) << "RtmpPushStream::build stream_name[" << _stream_name << "] alias[" << _stream_name_alias << "]";

  // A key missing from the kind's configuration leaves the value from the stream options
  // untouched; a key that is present replaces it.
  YmsJsonObject kind = kindConfig();
  if (kind.has("encoder")) _cfg.video_encoder = kind["encoder"].toString();
  if (kind.has("audioChannel")) _cfg.audioChannel = kind["audioChannel"].toInt(0);
  if (kind.has("audioSampleRate")) _cfg.audioSampleRate = kind["audioSampleRate"].toInt(0);
  if (kind.has("audioBitrate")) _cfg.audioBitrate = kind["audioBitrate"].toInt(0);
  if (kind.has("width")) _cfg.video_width = kind["width"].toInt(0);
  if (kind.has("height")) _cfg.video_height = kind["height"].toInt(0);
  if (kind.has("fps")) _cfg.fps = kind["fps"].toInt(0);
  // The hardware path is switched on by the per-class defaults ("hwEncoder"
  // "true"); there is no hardware encoder here, so the element under that
  // name encodes with x264.
  if (kind.has("hwEncoder")) _cfg.hwEncoder = kind["hwEncoder"].toString() == "true";

  // "h265" is tested first and wins over the hardware switch: with both set the X265 element is
  // used, and hwEncoder matters only for other encoder names.
  if (_cfg.video_encoder == "h265") {
    _video_encoder = _video_h265_encoder;
  } else if (_cfg.hwEncoder) {
    _video_encoder = _video_encoder_hw;
  } else {
    _video_encoder = _video_encoder_sf;
  }
  RTC_LOG(LS_INFO) << "RtmpPushStream::build _video_encoder [" << videoEncoderName() << "]";

  _reliable = _cfg.media_info_reliable;
  if (_reliable) {
    // On a repeated build the old sender is released before a new one is made, so two senders
    // never feed onMediaInfoFrame() at once.
    if (_mediaInfoSender) {
      RTC_LOG(LS_INFO) << "RtmpPushStream::build delete _mediaInfoSender";
      _mediaInfoSender.reset();
    }
    makeMediaInfoSender(_engine_config, _ssp_context, 1000,
                        [this](std::shared_ptr<yms_core::MediaFrame> f) { onMediaInfoFrame(std::move(f)); });
    RTC_LOG(LS_INFO) << "RtmpPushStream::build new _mediaInfoSender";
  }
}

std::string RtmpPushStream::videoEncoderName() const {
  // Empty until configure() has chosen an encoder; the name is used here for log lines.
  if (!_video_encoder) return std::string();
  return _video_encoder->className();
}

// ---- start --------------------------------------------------------------------

YmsJsonObject RtmpPushStream::buildSetup(const YmsJsonObject& kindConfig, const RtmpNodeInfo& node,
                                         std::string* url) const {
  // The encoder's settings are laid down in layers, each replacing keys of the one before: fixed
  // defaults, configured overrides, the node's voz_mode, the large-picture values, and last the
  // preset for the definition. Moving a layer changes which value wins.
  YmsJsonObject doc;
  setupCaptureVideo(doc);

  YmsJsonObject enc;
  putRateControl(enc, {"ABR", "veryfast", "zerolatency", 500, 2000, 25});
  enc["width"] = YmsJsonValue(_cfg.video_width);
  enc["height"] = YmsJsonValue(_cfg.video_height);
  // The key frame distance follows the frame rate, so it stays at four seconds: 25 fps gives 100
  // frames, 30 fps gives 120.
  enc["gop"] = YmsJsonValue(_cfg.fps * 4);
  enc["fps"] = YmsJsonValue(_cfg.fps);
  enc["useBufsize"] = YmsJsonValue(true);
  enc["profile"] = YmsJsonValue("baseline");
  enc["roiX"] = YmsJsonValue(_cfg.roi_x);
  enc["roiY"] = YmsJsonValue(_cfg.roi_y);
  enc["roiW"] = YmsJsonValue(_cfg.roi_width);
  enc["roiH"] = YmsJsonValue(_cfg.roi_height);
  applyX264Overrides(kindConfig, &enc);
  // This comes after the configured overrides, so on such a node the fixed rate control replaces
  // whatever they set for the same keys.
  if (node.voz_mode) {
    putRateControl(enc, {"ABR", "fast", "fastdecode", 500, 600, 27});
    enc["useBufSize"] = YmsJsonValue("true");
    enc["profile"] = YmsJsonValue("baseline");
    enc["bframes"] = YmsJsonValue(0);
  }
  // Both sides must be larger, so 1280x720 keeps its values while 1920x1080 gets these. With no
  // overrides, a voz_mode node at 1920x1080 goes from 500/600/27 to 450/1100/25 and keeps the
  // "fast" preset.
  if (_cfg.video_width > 1280 && _cfg.video_height > 720) {
    enc["bitrate"] = YmsJsonValue(450);
    enc["bufferSize"] = YmsJsonValue(1100);
    enc["crf"] = YmsJsonValue(25);
  }
  // A definition without an entry keeps the layers above. One with an entry has its whole rate
  // control replaced, but size, gop, profile and bframes stay.
  auto preset = _ssp_context.encoder_options.find(_cfg.definition);
  if (preset != _ssp_context.encoder_options.end()) {
    const EncoderOptions& p = preset->second;
    putRateControl(enc, p);
    enc["aq_strength"] = YmsJsonValue(static_cast<double>(p.aq_strength));
  }
  // Read only after the last layer, so the rate announced to the sink is the one the encoder is
  // given.
  const int videoBitrate = enc["bitrate"].toInt(0);
  doc["X264EncoderFilter"] = YmsJsonValue(enc);
  doc["maxQueueFrameTime"] = YmsJsonValue(static_cast<unsigned>(_cfg.max_queue_frame_time));

  // Definition 2 reads its own list and does not fall back to the ordinary one. An empty list
  // leaves the url empty, which makes start() fail, unless cdn_url is set: that replaces the
  // node's address in either case.
  const std::vector<std::string>& urls = _cfg.definition == 2 ? node.urls_fhd : node.urls;
  *url = urls.empty() ? std::string() : urls.front();
  if (!_cfg.cdn_url.empty()) *url = _cfg.cdn_url;
  YmsJsonObject sink;
  sink["url"] = YmsJsonValue(*url);
  sink["width"] = YmsJsonValue(_cfg.video_width);
  sink["height"] = YmsJsonValue(_cfg.video_height);
  sink["fps"] = YmsJsonValue(_cfg.fps);
  sink["videoBitrate"] = YmsJsonValue(videoBitrate);
  sink["sampleRate"] = YmsJsonValue(_cfg.audioSampleRate);
  sink["channels"] = YmsJsonValue(_cfg.audioChannel);
  sink["audioBitrate"] = YmsJsonValue(_cfg.audioBitrate);
  sink["maxTryCount"] = YmsJsonValue(2);
  sink["statisticsTickMs"] = YmsJsonValue(1000);
  // The same test as in configure(), so the sink's codec flag agrees with the encoder that was
  // chosen.
  sink["videoIsH265"] = YmsJsonValue(_cfg.video_encoder == "h265");
  doc["RtmpMediaSink"] = YmsJsonValue(sink);

  YmsJsonObject aac;
  aac["bitrate"] = YmsJsonValue(_cfg.audioBitrate);
  doc["AACEncoderFilter"] = YmsJsonValue(aac);
  YmsJsonObject audio;
  audio["sampleRate"] = YmsJsonValue(_cfg.audioSampleRate);
  audio["channel"] = YmsJsonValue(_cfg.audioChannel);
  audio["streamName"] = YmsJsonValue(_stream_name_alias);
  doc["WebrtcAudioSrc"] = YmsJsonValue(audio);
  return doc;
}

// Each step returns false at its first failure without undoing the earlier ones; taking consumers
// off and stopping the chain is left to stop().
bool RtmpPushStream::start() {
  RTC_LOG(LS_INFO) << "RtmpPushStream::start stream_name[" << _stream_name << "]";
  if (!_chain) return false;
  const std::pair<const char*, std::shared_ptr<yms_core::IMediaObj>> adds[] = {
      {"_rtmp_sink", _sink},
      {"_audio_encoder", _audio_encoder},
      {"_avEncSyncMediaFilter", _avEncSyncMediaFilter},
      {"_audio_coverter", _audio_coverter},
      {"_audio_src", _audio_src},
      {"_avSyncMediaFilter", _avSyncMediaFilter},
      {"_video_encoder", _video_encoder},
      {"_video_src", _video_src},
      {"_metaDataInteractiveSrc", _metaDataInteractiveSrc},
  };
  for (const auto& a : adds) {
    if (!_chain->addMediaObject(a.second)) {
      RTC_LOG(LS_ERROR) << "RtmpPushStream::start addMediaObject " << a.first << " failed";
      return false;
    }
  }
  YmsJsonObject kind = kindConfig();
  if (_ssp_context.rtmp_node_info.empty()) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start rtmp_node_info is empty";
    return false;
  }
  // This has to come before buildSetup(), which derives both fps and gop from _cfg.fps. The value
  // is written into the options, so it also stays in force for later starts.
  if (int fps = iniFps()) {
    RTC_LOG(LS_INFO) << "RtmpPushStream::start ini fps " << fps;
    _cfg.fps = fps;
  }
  // Only the first node of the list is used; the others are not tried here.
  const RtmpNodeInfo node = _ssp_context.rtmp_node_info.front();
  std::string url;
  YmsJsonObject doc = buildSetup(kind, node, &url);
  if (url.empty()) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start no push url for definition " << _cfg.definition;
    return false;
  }
  _setup = doc.toJson();
  RTC_LOG(LS_INFO) << "RtmpPushStream::start url[" << yms_core::urlForLog(url) << "] " << _cfg.video_width << "x"
                   << _cfg.video_height << "@" << _cfg.fps << " encoder[" << videoEncoderName() << "]";
  if (!_chain->setup(_setup)) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start setup failed";
    return false;
  }
  // Raw pictures and sound both pass _avSyncMediaFilter before encoding and _avEncSyncMediaFilter
  // after it, so the two tracks meet twice on their way to the sink. Side information skips both
  // filters and goes straight to the sink.
  const std::pair<std::shared_ptr<yms_core::IMediaObj>, std::shared_ptr<yms_core::IMediaObj>> links[] = {
      {_video_src, _avSyncMediaFilter},          {_avSyncMediaFilter, _video_encoder},
      {_video_encoder, _avEncSyncMediaFilter},   {_audio_src, _avSyncMediaFilter},
      {_avSyncMediaFilter, _audio_coverter},     {_audio_coverter, _audio_encoder},
      {_audio_encoder, _avEncSyncMediaFilter},   {_avEncSyncMediaFilter, _sink},
      {_metaDataInteractiveSrc, _sink},
  };
  // Counts links from 1 for the log: #3 is the video encoder into _avEncSyncMediaFilter.
  int n = 0;
  for (const auto& l : links) {
    ++n;
    if (!_chain->connectMediaObject(l.first, l.second, 0)) {
      RTC_LOG(LS_ERROR) << "RtmpPushStream::start connectMediaObject #" << n << " failed";
      return false;
    }
  }
  // The source is attached before the chain starts, so a missing source fails the start while no
  // element is running yet.
  if (!attachSource()) return false;
  if (!_chain->start()) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start _chain start failed";
    return false;
  }
  // The sender exists only for reliable side information; without it this step is skipped. When it
  // fails the chain is already running, and stop() is what ends it.
  if (_mediaInfoSender && !_mediaInfoSender->start()) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start _mediaInfoSender start failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "RtmpPushStream::start finished";
  return true;
}

bool RtmpPushStream::attachSource() {
  // The cast gives null both for an unset source and for one of another type, and either ends the
  // start.
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  if (!source) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start av_source is null";
    return false;
  }
  // These are plain pointers obtained from the chain's elements, so stop() has to take them off
  // the source before the elements are released.
  yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  // A pulled stream serves as source for pictures and sound together, so both consumers are
  // checked before either is added. Otherwise the separate video and audio sources below are used,
  // and both are required.
  if (source->_inputStream) {
    if (!vc || !ac) {
      RTC_LOG(LS_ERROR) << "RtmpPushStream::start capture consumer missing (pull source)";
      return false;
    }
    source->_inputStream->addVideoConsumer(vc);
    source->_inputStream->addAudioConsumer(ac);
    return true;
  }
  if (!source->_videoSource || !vc) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start video source or consumer missing";
    return false;
  }
  source->_videoSource->addVideoConsumer(vc);
  if (!source->_audioSource || !ac) {
    RTC_LOG(LS_ERROR) << "RtmpPushStream::start audio source or consumer missing";
    return false;
  }
  source->_audioSource->addAudioConsumer(ac);
  return true;
}

// ---- stop and controls ----------------------------------------------------------

bool RtmpPushStream::stop() {
  RTC_LOG(LS_INFO) << "RtmpPushStream::stop stream_name[" << _stream_name << "]";
  {
    // onMediaInfoFrame() uses the companion under the same lock, so it cannot be released in the
    // middle of a frame.
    std::lock_guard<std::mutex> lock(_companionMutex);
    dropCompanionLocked();
  }
  // The mixed-in source must not call into a stream that is going.
  demixAudio();
  // The sender is stopped but kept, so a later start() can start it again; only the destructor or
  // a new build releases it.
  if (_mediaInfoSender) _mediaInfoSender->stop();
  // The source is detached before the chain stops, so it no longer delivers frames into elements
  // that are shutting down.
  if (auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source)) {
    yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
    yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
    if (source->_inputStream) {
      // What can be taken off is; the chain below stops all the same.
      if (!vc || !ac) RTC_LOG(LS_ERROR) << "RtmpPushStream::stop capture consumer missing (pull source)";
      if (vc) source->_inputStream->removeVideoConsumer(vc);
      if (ac) source->_inputStream->removeAudioConsumer(ac);
    } else {
      // Video and audio are handled separately, so a missing one does not keep the other attached.
      if (source->_videoSource && vc) {
        source->_videoSource->removeVideoConsumer(vc);
      } else {
        RTC_LOG(LS_INFO) << "RtmpPushStream::stop no video source or consumer";
      }
      if (source->_audioSource && ac) {
        source->_audioSource->rmoveAudioConsumer(ac);
      } else {
        RTC_LOG(LS_INFO) << "RtmpPushStream::stop no audio source or consumer";
      }
    }
  }
  // The chain object itself is kept, which lets start() pass its null check afterwards; the
  // destructor drops it.
  if (_chain) {
    _chain->stop();
    _chain->release();
  }
  dropSinkEvent();
  return true;
}

void RtmpPushStream::getStreamReportInfo(StreamReportInfo& info) {
  info.streamName = _stream_name_alias;
  info.protocol = _cfg.protocol;
}

bool RtmpPushStream::sendMediaFrame(std::shared_ptr<yms_core::MediaFrame>) { return true; }

// ---- side information -------------------------------------------------------------

void RtmpPushStream::onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame) {
  // Each frame goes to this push's own sink first and then to the companion, if there is one. The
  // cast skips a null companion as well.
  forwardToSideInfoSource(_metaDataInteractiveSrc.get(), frame);
  std::lock_guard<std::mutex> lock(_companionMutex);
  if (auto* companion = dynamic_cast<YmsEngineOutputStream*>(_companion)) companion->sendMediaFrame(frame);
}

// ---- link-mic -----------------------------------------------------------------------

void RtmpPushStream::dropCompanionLocked() {
  // The caller must hold _companionMutex. Calling this without a companion does nothing, so stop()
  // and mode changes can use it freely.
  if (!_companion) return;
  RTC_LOG(LS_INFO) << "RtmpPushStream drop link-mic companion";
  _companion->stop();
  YmsEngineImpl* engine = _owner ? _owner->engine() : nullptr;
  // The empty function means no completion callback. The companion is stopped before it is handed
  // back to the engine, and the pointer is cleared even when no engine is at hand.
  if (engine) engine->releasePushStream(_companion, std::function<void(int)>());
  _companion = nullptr;
}

void RtmpPushStream::setStreamMode(int32_t mode) {
  // The task keeps a plain pointer to this stream, so it relies on detachFromHub() in the
  // destructor to keep it from running later.
  yms_core::WorkThreadAsyncInvoke([this, mode] { setStreamModeBody(mode); }, this);
}

void RtmpPushStream::setStreamModeBody(int32_t mode) {
  YmsEngineImpl* engine = modeEngine();
  if (!engine) return;
  {
    // Whatever the new mode is, the old companion goes first, so asking for mode 1 twice does not
    // leave two running. The lock ends with this block because the next one takes it again, and
    // the mutex is not recursive.
    std::lock_guard<std::mutex> lock(_companionMutex);
    dropCompanionLocked();
  }
  if (mode == 1) {
    std::lock_guard<std::mutex> lock(_companionMutex);
    // A copy, so the changed protocol and side-information flag do not touch this push. The
    // companion needs no reliable receiver of its own: onMediaInfoFrame() hands it the frames.
    PushStreamOptions options = _cfg;
    options.protocol = "rtc";
    options.media_info_reliable = false;
    // The companion keeps the stream's name and gets a suffixed alias: "room1" becomes
    // "room1_rtc".
    _companion = engine->pushStreamInternal(_stream_name, _stream_name + "_rtc", options);
    if (!_companion) {
      // The application waits for a mode result: tell it the mode failed.
      RTC_LOG(LS_ERROR) << "RtmpPushStream::setStreamMode companion not created";
      engine->setOutputStreamModeSuccess(eventInfo(2), mode, YMS_ENGINE_STREAM_START_FAILED);
      return;
    }
    // No result is reported on this path; only the failure above and the other modes report one
    // from here.
    _companion->connect();
    _companion->publish();
    return;
  }
  engine->setOutputStreamModeSuccess(eventInfo(2), mode, 0);
}

// ---- mixed audio ------------------------------------------------------------------------

void RtmpPushStream::onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  // The local copy keeps the element alive during the call. Mixed sound enters at the same
  // consumer attachSource() uses, so it passes the sync filter and the encoder like captured
  // sound.
  auto src = _audio_src;
  if (!src) return;
  if (yms_core::AudioConsumer* c = src->getAudioConsumer()) c->onAudioFrame(frame);
}

// ---- chain events ---------------------------------------------------------------------------

void RtmpPushStream::onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) {
  if (!obj || !frame) return;
  // The sender is recognised by address, so frames from elements other than the two encoders in
  // use are ignored. What the listeners get is therefore encoded data.
  if (obj == _audio_encoder.get()) {
    _encodedAudio.forEach([&](yms_core::AudioConsumer* c) { c->onAudioFrame(frame); });
  } else if (obj == _video_encoder.get()) {
    _encodedVideo.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
  }
}

void RtmpPushStream::sinkStarted() { RTC_LOG(LS_INFO) << "RtmpPushStream::onStarted _rtmp_sink"; }

void RtmpPushStream::startFailed(yms_core::IMediaObj* obj, int32_t error) {
  RTC_LOG(LS_ERROR) << "RtmpPushStream::onStartFailed " << (obj ? obj->getName() : std::string("?")) << " " << error;
}

void RtmpPushStream::connectionLost() {
  // The base class's handling is held back by kReconnectDelayMs. The call names the base
  // explicitly; a plain call would land here again and only post another delay.
  yms_core::WorkThreadAsyncInvokeDelay(
      [this] {
        RTC_LOG(LS_INFO) << "RtmpPushStream::reconnect onOutputStreamConnFailed";
        PushStreamKind::connectionLost();
      },
      this, kReconnectDelayMs);
}

// Holds the document of the last start() that found a push url, even if a later step of that start
// failed.
std::string RtmpPushStream::setupDocument() const { return _setup; }

}  // namespace yms

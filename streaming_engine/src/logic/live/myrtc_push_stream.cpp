#include "live/myrtc_push_stream.h"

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

constexpr const char* kKind = "MYRtcPushStream";

// This kind's texts in the push kinds' shared code.
PushKindTexts makeTexts() {
  // The per-class section is the single-layer kind's.
  PushKindTexts t{kKind, "yrtc", "YRtcPushStream"};
  t.startFailed = "MYRtcPushStream::onStartFailed ";
  t.sinkError = "MYRtcPushStream::onRunningError sink ";
  t.connect.videoMissing = t.connect.audioMissing = "MYRtcPushStream::connect source missing";
  t.publish.videoMissing = t.publish.audioMissing = "MYRtcPushStream::publish source missing";
  return t;
}
const PushKindTexts kTexts = makeTexts();

int64_t nowMs() { return yms_core::getTimestampMs(); }

std::mutex g_baseMutex;
std::function<uint32_t()>& ssrcBaseSlot() {
  static std::function<uint32_t()> slot;
  return slot;
}

uint32_t ssrcBase() {
  std::lock_guard<std::mutex> lock(g_baseMutex);
  if (ssrcBaseSlot()) return ssrcBaseSlot()();
  return static_cast<uint32_t>(rtc::TimeMillis());
}

std::string iniText(const wchar_t* key) {
  wchar_t buf[260] = {0};
  const int n = yms_core::GetIniConfig(key, buf, 260);
  std::string out;
  for (int i = 0; i < n && i < 260 && buf[i] != L'\0'; ++i) out.push_back(buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?');
  return out;
}

// The preset table of the "mrtc_quality" setting, by layer key (2 ultra, 1 high, 0 standard).
std::map<int32_t, EncoderOptions> qualityPresets() {
  auto row = [](const char* preset, int bitrate, int buffer, int crf, float aq) {
    EncoderOptions o;
    o.rate_control = "CRF";
    o.preset = preset;
    o.tune = "fastdecode";
    o.bitrate = bitrate;
    o.buffer_size = buffer;
    o.crf = crf;
    o.aq_strength = aq;
    return o;
  };
  return {{2, row("fast", 1024, 2048, 22, 1.0f)},
          {1, row("veryfast", 512, 1024, 25, 1.4f)},
          {0, row("superfast", 384, 768, 28, 1.8f)}};
}

}  // namespace

YmsJsonObject encodeInfoJson(const EncoderOptions& info) {
  YmsJsonObject o;
  o["rate_control"] = info.rate_control;
  o["preset"] = info.preset;
  o["tune"] = info.tune;
  o["bitrate"] = info.bitrate;
  o["buffer_size"] = info.buffer_size;
  o["crf"] = info.crf;
  o["aq_strength"] = static_cast<double>(info.aq_strength);
  return o;
}

MYRtcPushStream::SsrcBlock MYRtcPushStream::ssrcBlock(uint32_t base) {
  SsrcBlock b;
  b.audio = base;
  for (uint32_t i = 0; i < 3; ++i) {
    b.video[i] = base + 1 + 2 * i;  // unsigned: wraps past 2^32
    b.rtx[i] = base + 2 + 2 * i;
  }
  return b;
}

void MYRtcPushStream::setSsrcBaseForTest(std::function<uint32_t()> base) {
  std::lock_guard<std::mutex> lock(g_baseMutex);
  ssrcBaseSlot() = std::move(base);
}

MYRtcPushStream::MYRtcPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner, int64_t originMs)
    : RtcPushKind(kTexts, event, owner), _originMs(originMs) {
  for (auto& l : _layers) l = false;
  _reportInfo.originTime = static_cast<int32_t>(static_cast<uint32_t>(originMs));
  createRtcChain("WebrtcMVideoSrc", {{&_video_encoder, "VideoEncoderFilter"}}, "MYRtcMediaSink");
  RTC_LOG(LS_INFO) << kKind << " created";
}

MYRtcPushStream::~MYRtcPushStream() {
  // No reply or posted task of this stream runs from here on.
  detachFromHub();
  stop();
  if (_mediaInfoSender) {
    _mediaInfoSender->stop();
    _mediaInfoSender.reset();
  }
  _chain.reset();
  _video_src.reset();
  _audio_src.reset();
  _audio_call_src.reset();
  _audio_encoder.reset();
  _audio_call_encoder.reset();
  _metaDataInteractiveSrc.reset();
  _sink.reset();
  RTC_LOG(LS_INFO) << kKind << " destroyed";
}

// ---- build --------------------------------------------------------------------

void MYRtcPushStream::configure() {
  YmsJsonObject kind = kindConfig();
  if (kind.has("width")) _cfg.video_width = kind["width"].toInt(0);
  if (kind.has("height")) _cfg.video_height = kind["height"].toInt(0);
  if (kind.has("fps")) _cfg.fps = kind["fps"].toInt(0);
  mutePushAudio(!_cfg.has_audio);
  mutePushVideo(!_cfg.has_video);
  _reliable = _cfg.media_info_reliable;
  if (_reliable) {
    _mediaInfoSender.reset();
    makeMediaInfoSender(_engine_config, _ssp_context, 300, [this](std::shared_ptr<yms_core::MediaFrame> f) {
      forwardToSideInfoSource(_metaDataInteractiveSrc.get(), f);
    });
  }
  // Layer keys 2, 1, 0 are the answer's "u", "h", "s".
  if (_cfg.definition_set.count(2)) _layers[0] = true;
  if (_cfg.definition_set.count(1)) _layers[1] = true;
  if (_cfg.definition_set.count(0)) _layers[2] = true;
  RTC_LOG(LS_INFO) << kKind << "::build stream[" << _stream_name << "] alias[" << _stream_name_alias << "] "
                   << _cfg.video_width << "x" << _cfg.video_height << "@" << _cfg.fps << " layers u" << _layers[0]
                   << " h" << _layers[1] << " s" << _layers[2];
}

// ---- start and signalling -------------------------------------------------------

bool MYRtcPushStream::start() {
  _reportInfo.streamName = _stream_name_alias;
  _retryCount = 0;
  if (!_cfg.av_source) {
    RTC_LOG(LS_ERROR) << kKind << "::start no capture source, stream " << _stream_name;
    return false;
  }
  if (_ssp_context.yrtc_node_info.empty()) {
    RTC_LOG(LS_ERROR) << kKind << "::start no RTC node, stream " << _stream_name;
    return false;
  }
  return _signalling.begin(_ssp_context.yrtc_node_info);
}

void MYRtcPushStream::askOffer(const RtcHostContext& node, OfferCallback reply) {
  const bool audio = _cfg.av_source ? _cfg.av_source->hasAudio() : false;
  const bool video = _cfg.av_source ? _cfg.av_source->hasVideo() : false;
  httpOfferSdpAsync(_stream_name, true, node, _engine_config, _ssp_context, audio, video, true, 0, std::string(),
                    std::move(reply), this);
}

RtcSignalling::OfferVerdict MYRtcPushStream::onOffer(const RtcSignalling::Offer& offer) {
  RTC_LOG(LS_INFO) << kKind << "::onOffer node " << offer.index << " of " << _ssp_context.yrtc_node_info.size()
                   << " offer " << redactSecrets(offer.sdp);
  takeOfferNode(*offer.node, offer.costMs);
  return startChain(offer.attempt, offer.sdp) ? RtcSignalling::OfferVerdict::kStarted
                                              : RtcSignalling::OfferVerdict::kFailed;
}

YmsJsonObject MYRtcPushStream::buildSetup(const SdpInfo& offer, const std::string& localUfrag,
                                          const std::string& localPwd, uint32_t base, std::set<int>* answerLayers) {
  YmsJsonObject doc;
  setupCaptureVideo(doc);

  YmsJsonObject enc;
  enc["rateControl"] = "VBR";
  enc["preset"] = "ultrafast";
  enc["tune"] = "zerolatency";
  enc["bufferSize"] = 2000;
  enc["crf"] = 25;
  enc["gop"] = 3 * _cfg.fps;
  enc["fps"] = _cfg.fps;
  enc["useBufsize"] = false;
  enc["repeatHeaders"] = true;
  enc["roiX"] = _cfg.roi_x;
  enc["roiY"] = _cfg.roi_y;
  enc["roiW"] = _cfg.roi_width;
  enc["roiH"] = _cfg.roi_height;
  if (iniText(L"mrtc_quality") == "true") _ssp_context.encoder_options = qualityPresets();
  static const struct {
    int key;
    const char* flag;
    const char* info;
  } kLayers[3] = {{2, "definition_ultra", "ultra_encode_info"},
                  {1, "definition_high", "high_encode_info"},
                  {0, "definition_standard", "standard_encode_info"}};
  for (int i = 0; i < 3; ++i) {
    if (!_cfg.definition_set.count(kLayers[i].key)) continue;
    enc[kLayers[i].flag] = true;
    answerLayers->insert(i);
    auto it = _ssp_context.encoder_options.find(kLayers[i].key);
    if (it != _ssp_context.encoder_options.end()) enc[kLayers[i].info] = encodeInfoJson(it->second);
  }
  const YmsJsonObject kind = kindConfig();
  applyX264Overrides(kind, &enc);
  // This kind also takes the host switch of the class's encoder object.
  if (const YmsJsonValue* x = kind.find("X264EncoderFilter")) {
    if (x->type() == yms_core::YmsJsonObjectType) {
      const YmsJsonObject o = x->toObject();
      if (const YmsJsonValue* v = o.find("host")) enc["host"] = *v;
    }
  }
  doc["X264EncoderFilter"] = enc;

  const SsrcBlock b = ssrcBlock(base);
  YmsJsonObject sink;
  sink["streamName"] = _stream_name;
  RtcSignalling::putIcePair(sink, offer, localUfrag, localPwd);
  sink["audioPt"] = static_cast<int>(offer.audio_pt);
  sink["videoPt"] = static_cast<int>(offer.video_pt);
  sink["videoRtxPt"] = static_cast<int>(offer.video_rtx_pt);
  sink["audio_ssrc"] = static_cast<unsigned>(b.audio);
  sink["video_ultra_ssrc"] = static_cast<unsigned>(b.video[0]);
  sink["video_ultra_ssrc_rtx"] = static_cast<unsigned>(b.rtx[0]);
  sink["video_high_ssrc"] = static_cast<unsigned>(b.video[1]);
  sink["video_high_ssrc_rtx"] = static_cast<unsigned>(b.rtx[1]);
  sink["video_standard_ssrc"] = static_cast<unsigned>(b.video[2]);
  sink["video_standard_ssrc_rtx"] = static_cast<unsigned>(b.rtx[2]);
  sink["channel"] = _cfg.audioChannel;
  sink["sampleRate"] = _cfg.audioSampleRate;
  sink["needNtpCapTime"] = _engine_config.role_tag == "host";
  sink["newIce"] = _ssp_context.new_ice != 0;
  doc["YRtcMediaSink"] = sink;

  YmsJsonObject audio;
  audio["channel"] = _cfg.audioChannel;
  audio["sampleRate"] = _cfg.audioSampleRate;
  audio["streamName"] = _stream_name_alias;
  doc["WebrtcAudioSrc"] = audio;
  doc["maxQueueFrameTime"] = static_cast<unsigned>(_cfg.max_queue_frame_time);
  return doc;
}

bool MYRtcPushStream::startChain(uint64_t attempt, const std::string& sdp) {
  std::string localUfrag, localPwd;
  SdpInfo info;
  if (!RtcSignalling::takePushOffer(sdp, &localUfrag, &localPwd, &info, &_cfg.audioChannel, &_cfg.audioSampleRate)) {
    RTC_LOG(LS_ERROR) << kKind << "::startChain no randomness for the ICE credentials";
    return false;
  }
  const uint32_t base = ssrcBase();
  if (!_chain) {
    RTC_LOG(LS_ERROR) << kKind << "::startChain no chain";
    return false;
  }
  const std::pair<const char*, std::shared_ptr<yms_core::IMediaObj>> adds[] = {
      {"_yrtcSink", _sink},   {"_audio_encoder", _audio_encoder}, {"_video_encoder", _video_encoder},
      {"_audio_src", _audio_src}, {"_video_src", _video_src},         {"_metaDataInteractiveSrc", _metaDataInteractiveSrc}};
  for (const auto& a : adds) {
    if (!_chain->addMediaObject(a.second)) {
      RTC_LOG(LS_ERROR) << kKind << "::startChain addMediaObject " << a.first << " failed";
      return false;
    }
  }
  std::set<int> layers;
  const std::string setup = buildSetup(info, localUfrag, localPwd, base, &layers).toJson();
  keepSetup(setup);
  _setupMs = nowMs();
  RTC_LOG(LS_INFO) << kKind << "::startChain setup " << redactSecrets(setup);
  if (!_chain->setup(setup)) {
    RTC_LOG(LS_ERROR) << kKind << "::startChain setup failed";
    return false;
  }
  std::string host;
  uint16_t port = 0;
  if (!RtcSignalling::localAddress(_sink.get(), &host, &port)) {
    RTC_LOG(LS_ERROR) << kKind << "::startChain the sink has no local address";
    return false;
  }
  info.ice_ufrag = localUfrag;
  info.ice_pwd = localPwd;
  info.host = host;
  info.port = port;
  info.audio_ssrc = base;
  info.audio_sample_rate = _cfg.audioSampleRate;
  info.audio_channel = _cfg.audioChannel;
  const std::string answer = info.fillAnswerSdpSimulcast(layers);
  {
    std::lock_guard<std::mutex> lock(_answerMutex);
    _answer = answer;
  }
  RTC_LOG(LS_INFO) << kKind << "::startChain answer " << redactSecrets(answer);
  _signalling.answer(attempt, answer);

  const std::pair<std::shared_ptr<yms_core::IMediaObj>, std::shared_ptr<yms_core::IMediaObj>> links[] = {
      {_video_src, _video_encoder}, {_audio_src, _audio_encoder}, {_audio_encoder, _sink},
      {_video_encoder, _sink},  {_metaDataInteractiveSrc, _sink}};
  int n = 0;
  for (const auto& l : links) {
    ++n;
    if (!_chain->connectMediaObject(l.first, l.second, 0)) {
      RTC_LOG(LS_ERROR) << kKind << "::startChain connectMediaObject #" << n << " failed";
      return false;
    }
  }
  if (!attachSource(setup)) return false;
  if (!_chain->start()) {
    RTC_LOG(LS_ERROR) << kKind << "::startChain chain start failed";
    return false;
  }
  if (_mediaInfoSender && !_mediaInfoSender->start()) {
    RTC_LOG(LS_INFO) << kKind << "::startChain side-information sender start failed";
    return false;
  }
  return true;
}

bool MYRtcPushStream::attachSource(const std::string& setup) {
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  if (!source) {
    RTC_LOG(LS_ERROR) << kKind << "::startChain the capture binding is missing";
    return false;
  }
  yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  if (source->_inputStream) {
    if (!vc || !ac) {
      RTC_LOG(LS_ERROR) << kKind << "::startChain capture consumer missing (pull source)";
      return false;
    }
    source->_inputStream->addVideoConsumer(vc);
    source->_inputStream->addAudioConsumer(ac);
    return true;
  }
  if (source->_videoSource) {
    if (!vc) {
      RTC_LOG(LS_ERROR) << kKind << "::startChain video consumer missing";
      return false;
    }
    source->_videoSource->addVideoConsumer(vc);
  } else {
    RTC_LOG(LS_WARNING) << kKind << "::startChain the binding has no video source";
  }
  if (source->_audioSource) {
    if (!ac) {
      RTC_LOG(LS_ERROR) << kKind << "::startChain audio consumer missing";
      return false;
    }
    source->_audioSource->addAudioConsumer(ac);
    if (_audio_call_src) _audio_call_src->setup(setup);
  } else {
    RTC_LOG(LS_ERROR) << kKind << "::startChain the binding has no audio source";
  }
  return true;
}

// ---- stop ---------------------------------------------------------------------------

void MYRtcPushStream::detachSource() {
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  if (!source) {
    RTC_LOG(LS_ERROR) << kKind << "::stop no capture binding";
    return;
  }
  yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  if (source->_inputStream) {
    // Best effort: whatever consumer exists is taken off; the chain stops regardless.
    if (!vc || !ac) {
      RTC_LOG(LS_ERROR) << kKind << "::stop capture consumer missing (pull source)";
    }
    if (vc) source->_inputStream->removeVideoConsumer(vc);
    if (ac) source->_inputStream->removeAudioConsumer(ac);
    return;
  }
  if (source->_videoSource) {
    if (vc) {
      source->_videoSource->removeVideoConsumer(vc);
    } else {
      RTC_LOG(LS_ERROR) << kKind << "::stop video consumer missing";
    }
  } else {
    RTC_LOG(LS_ERROR) << kKind << "::stop the binding has no video source";
  }
  if (source->_audioSource) {
    if (ac) source->_audioSource->rmoveAudioConsumer(ac);
    if (yms_core::AudioConsumer* call = _audio_call_src ? _audio_call_src->getAudioConsumer() : nullptr) {
      source->_audioSource->rmoveAudioConsumer(call);
      _audio_call_src->stop();
    }
  } else {
    RTC_LOG(LS_ERROR) << kKind << "::stop the binding has no audio source";
  }
}

bool MYRtcPushStream::stop() {
  RTC_LOG(LS_INFO) << kKind << "::stop stream " << _stream_name;
  _retryCount = 0;
  if (_mediaInfoSender) _mediaInfoSender->stop();
  detachSource();
  demixAudio();
  _callAudioOn = false;
  if (_chain) {
    if (_audio_call_encoder) _audio_call_encoder->stop();
    _chain->stop();
    _chain->release();
  } else {
    RTC_LOG(LS_ERROR) << kKind << "::stop no chain";
  }
  // Later replies of this attempt are dropped; the node that gave its offer is told.
  _signalling.end([this](int64_t cost) { _reportInfo.stopTime = static_cast<int32_t>(cost); });
  dropSinkEvent();
  return true;
}

// ---- link-mic mode ----------------------------------------------------------------------

void MYRtcPushStream::setStreamMode(int32_t mode) {
  YmsEngineImpl* engine = modeEngine();
  if (!engine) return;
  int32_t result = 0;
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  yms_core::AudioConsumer* call = _audio_call_src ? _audio_call_src->getAudioConsumer() : nullptr;
  if (!source || !source->_audioSource || !_audio_call_src || !_audio_call_encoder) {
    result = YMS_ENGINE_PARAM_ERROR;
  } else if (!call) {
    result = YMS_ENGINE_CALL_AUDIO_CONSUMER_NULL;
  } else if (mode == 1) {
    if (!_callAudioOn) {
      yms_core::IMediaEndpoint* out = _audio_call_src->getOutputEndpoint(0);
      yms_core::IMediaEndpoint* in = _audio_call_encoder->getInputEndpoint(0);
      const bool linked = (out && in) ? out->connect(in) : _audio_call_src->connectTo(_audio_call_encoder);
      if (!linked) {
        result = YMS_ENGINE_PARAM_ERROR;
      } else {
        source->_audioSource->addAudioConsumer(call);
        if (_chain) _chain->addMediaObject(_audio_call_encoder);
        _audio_call_encoder->start();
        _audio_call_src->start();
        _callAudioOn = true;
        // The multi-layer answer names no call-audio SSRC: the call sound stops at its encoder.
        RTC_LOG(LS_WARNING) << kKind << "::setStreamMode 1: call audio is encoded but not sent on a "
                                        "multi-layer push, stream "
                            << _stream_name;
      }
    }
  } else if (_callAudioOn) {
    _audio_call_encoder->stop();
    _audio_call_src->stop();
    _audio_call_src->disconnectAll();
    if (_chain) _chain->removeMediaObject(_audio_call_encoder);
    source->_audioSource->rmoveAudioConsumer(call);
    _callAudioOn = false;
  }
  engine->setOutputStreamModeSuccess(eventInfo(mode), mode, result);
}

// ---- mixing ------------------------------------------------------------------------------

void MYRtcPushStream::onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  auto sink = _sink;
  if (!frame || !sink) return;
  if (frame->sub_type != yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED && frame->sub_type != yms_core::MEDIA_SUB_TYPE_PCM)
    return;
  // The source hands the same frame to its other consumers: mark a copy.
  auto mine = std::make_shared<yms_core::MediaFrame>(*frame);
  mine->media_type = yms_core::MEDIA_TYPE_CALL_AUDIO;
  if (frame->sub_type == yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED) {
    sink->inputFrame(mine);
  } else if (auto src = _audio_src) {
    src->inputFrame(mine);
  }
}

// ---- controls ------------------------------------------------------------------------------

void MYRtcPushStream::getStreamReportInfo(StreamReportInfo& info) {
  info = _reportInfo;
  info.protocol = _ssp_context.protocol;
  info.ssp = _ssp_context.provider;
  info.location = _ssp_context.location;
  info.provider = _ssp_context.isp;
}

void MYRtcPushStream::qosTaken(OutputStreamQosStat& stat) {
  stat.tmode = _signalling.node().mode;
  stat.location = _ssp_context.location;
  stat.isp = _ssp_context.isp;
}

// ---- chain events ------------------------------------------------------------------------------

void MYRtcPushStream::onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) {
  if (!obj || !frame) return;
  if (obj == _audio_encoder.get()) {
    _encodedAudio.forEach([&](yms_core::AudioConsumer* c) {
      if (!c->_needRaw) c->onAudioFrame(frame);
    });
  } else if (obj == _audio_src.get()) {
    _encodedAudio.forEach([&](yms_core::AudioConsumer* c) {
      if (c->_needRaw) c->onAudioFrame(frame);
    });
  } else if (obj == _video_encoder.get()) {
    // One layer for the consumers: the best one requested.
    int pass = -1;
    for (int i = 0; i < 3 && pass < 0; ++i)
      if (_layers[i]) pass = i;
    if (pass >= 0 && frame->layer != pass) return;
    _encodedVideo.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
  }
}

void MYRtcPushStream::onFilterEvent(yms_core::IMediaObj* obj, const std::string& event) {
  // The node lost a layer's picture: that layer's encoder sends a key frame.
  if (obj == _sink.get() && _video_encoder) _video_encoder->command("", yms_core::kCommandKeyFrame, event);
}

void MYRtcPushStream::elementError(yms_core::IMediaObj* obj, int32_t error) {
  if (obj != _video_encoder.get()) return;
  RTC_LOG(LS_ERROR) << kKind << "::onRunningError video encoder " << error;
  // Without an owner too.
  if (_event) _event->onOutputStreamConnFailed(eventInfo(1));
}

std::string MYRtcPushStream::answerSdp() const {
  std::lock_guard<std::mutex> lock(_answerMutex);
  return _answer;
}

}  // namespace yms

/*
 * Plays one live stream pulled over RTC. Signalling obtains an offer from a node, and startChain
 * then links source, decoders, sync filter and sinks, answers the offer and starts the chain.
 * Output returns through onMediaFrame, which tells side information, rendered video, source frames
 * and played audio apart by the element that delivered them. One class serves two flavors, and
 * _netEq decides which source, audio decoder and sync filter it uses. configure must run before
 * start because it picks the video decoder that startChain links. A hardware decoder error stops
 * the stream and starts it again on the software decoder.
 */
#include "live/yrtc_pull_stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "http/yms_http.h"
#include "http/yms_media_info_receiver.h"
#include "http/yms_sdp.h"
#include "iyms_thread.h"
#include "rtc_base/helpers.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_impl.h"
#include "yms_engine_input_stream.h"

namespace yms {

namespace {

// Each flavor's texts in the pull kinds' shared code.
const PullKindTexts kTexts = {4, "YRtcPullStream onInputStreamConnected streamName=",
                              "YRtcPullStream::setMediaResource "};
const PullKindTexts kNetEqTexts = {4, "YRtcPullStreamNetEQ onInputStreamConnected streamName=",
                                   "YRtcPullStreamNetEQ::setMediaResource "};

int64_t nowMs() { return yms_core::getTimestampMs(); }

// Yes needs both a positive result from the lookup and a text of exactly "1", so a missing key, an
// empty value or "10" all read as no. The text is read up to its terminator, which is why the
// caller hands in a zeroed buffer.
bool verdictYes(const wchar_t* key, wchar_t* buf, int size) {
  int n = yms_core::GetDetectIniConfig(key, buf, size);
  return n > 0 && std::wstring(buf) == L"1";
}

// Adapter through which the pull stream reaches its owning input stream. The owner is held as a
// plain pointer and not owned, so it has to outlive this object.
class InputStreamHost : public PullKindHost {
 public:
  explicit InputStreamHost(YmsEngineInputStream* owner) : _owner(owner) {}
  IYmsEngineInputStream* stream() override { return _owner; }
  void dispatchVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override {
    _owner->_dispatchVideoFrame(frame);
  }
  void reportHttpResult(int32_t code, const std::string& message, const std::string& tag) override {
    _owner->_reportHttpResult(code, message, tag);
  }
  void collectFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> detail) override {
    _owner->onFrameDetail(std::move(detail));
  }
  bool hasEngine() override { return _owner->engine() != nullptr; }
  // The engine is looked up again here even though setStreamMode has asked hasEngine before. If it
  // is gone by now the result is dropped.
  void setStreamModeSuccess(const InputStreamEventInfo& info, int mode) override {
    if (auto* e = _owner->engine()) e->setInputStreamModeSuccess(info, mode);
  }
  void setStreamModeFailed(const InputStreamEventInfo& info, int mode, int code,
                           const std::string& message) override {
    if (auto* e = _owner->engine()) e->setInputStreamModeFailed(info, mode, code, message);
  }

 private:
  YmsEngineInputStream* _owner;
};

}  // namespace

// A null owner gives a null host rather than an adapter around nothing. The pull stream tests
// _host before using it, so it can run without one.
std::unique_ptr<PullKindHost> makeInputStreamHost(YmsEngineInputStream* owner) {
  if (!owner) return nullptr;
  return std::make_unique<InputStreamHost>(owner);
}

// The manager is looked up inside each call and not captured, so the functions hold no pointer to
// it. Without a manager the sink is null, start and stop do nothing, and the status is 0, which
// startChain treats as nothing to restart.
SpeakerAccess SpeakerAccess::fromManager() {
  SpeakerAccess s;
  s.sink = []() -> std::shared_ptr<yms_core::SpkSink> {
    auto* m = avSourceManagerInstance();
    return m ? m->getSpkSink() : nullptr;
  };
  s.status = [] {
    auto* m = avSourceManagerInstance();
    return m ? m->getSpkStatus() : 0;
  };
  s.start = [] {
    if (auto* m = avSourceManagerInstance()) m->startSpk();
  };
  s.stop = [] {
    if (auto* m = avSourceManagerInstance()) m->stopSpk();
  };
  return s;
}

// ---- construction, build, teardown ------------------------------------------------------

YRtcPullStream::YRtcPullStream(YmsEngineInputStreamEvent* events, std::unique_ptr<PullKindHost> host,
                               int64_t scheduleMs, SpeakerAccess speaker)
    : YRtcPullStream(Flavor{"YRtcPullStream", false}, events, std::move(host), scheduleMs, std::move(speaker)) {}

// Both video decoders are created up front, so the fallback from hardware to software only has to
// swap a pointer. _video_decoder itself stays unchosen until configure. The signalling hooks
// capture just this, which is why they can be built in the initializer list before the names and
// configuration are known.
YRtcPullStream::YRtcPullStream(Flavor flavor, YmsEngineInputStreamEvent* events, std::unique_ptr<PullKindHost> host,
                               int64_t scheduleMs, SpeakerAccess speaker)
    : PullStreamKind(flavor.netEq ? kNetEqTexts : kTexts, events),
      _kind(flavor.kind),
      _netEq(flavor.netEq),
      _host(std::move(host)),
      _speaker(std::move(speaker)),
      _signalling(flavor.kind, signallingHooks()),
      _detector(flavor.kind) {
  _report_info.originTime = static_cast<int32_t>(scheduleMs);
  _chain = yms_core::createMediaChain(this);
  if (_netEq) {
    // The NetEq source decodes the stream audio itself; its filter passes the PCM on.
    _media_src = yms_core::createMediaSrc("NetEqMediaSrc");
    createFilters({{&_audio_decoder, "NetEqAudioMediaFilter"}, {&_video_decoder_hw, "FFVideoDecoderFilter"},
                   {&_video_decoder_sf, "FFH264DecoderFilter"}});
  } else {
    _media_src = yms_core::createMediaSrc("YRtcMediaSrc");
    createFilters({{&_video_decoder_hw, "FFVideoDecoderFilter"}, {&_video_decoder_sf, "FFH264DecoderFilter"},
                   {&_audio_decoder, "OpusDecoderMediaFilter"}});
  }
  createSinks({{&_audio_render, "WebrtcAudioSink"}, {&_metaDataInteractiveSink, "MetaDataInteractiveSink"},
               {&_videoRenderSink, "VideoRenderSink"}});
  // The call decoder is created here but is not among the elements startChain links. In the plain
  // flavor, setStreamMode connects it to the sync filter when call audio is wanted.
  createFilters({{&_sync_filter, _netEq ? "NetEqSyncFilter" : "PlayerSyncFilter"},
                 {&_audio_call_decoder, "OpusDecoderMediaFilter"}});
  // This sink is not made a member of the chain either, so stopping the chain does not reach it
  // and stop() has to end it separately.
  _audio_buffer_sink = yms_core::createMediaSink("AudioBufferSink");
  PullQualityDetector::Owner owner;
  owner.events = _events;
  owner.stream = _host ? _host->stream() : nullptr;
  _detector.setOwner(owner);
}

// stop() returns early when signalling has already ended, so leaving the speaker and releasing the
// chain are repeated here to cover that path as well.
YRtcPullStream::~YRtcPullStream() {
  RTC_LOG(LS_INFO) << "~" << _kind << " " << _streamName;
  stop();
  removeFromSpeaker();
  // Callbacks and posted tasks of this object end before its members go.
  if (_chain) _chain->release();
  detachFromHub();
  SignalStartFailed.disconnect_all();
  // The shared source and render sink go before the chain, as the kind's own elements do.
  _videoRenderSink.reset();
  _media_src.reset();
  _media_info_receiver.reset();
}

void YRtcPullStream::configure() {
  _definition = _options.definition;
  _detector.setNames(_streamName, _stream_key);
  _detector.setThresholds(PullQualityDetector::thresholdsFromConfig(_options.definition_config_string));

  // A host stream takes the hardware flag from the ssp context, overriding its own option. Other
  // streams keep the option they were given.
  if (_options.is_host) _options.hw_decode = _ssp_context.hw_decode;
  wchar_t verdict[256];
  std::memset(verdict, 0, sizeof(verdict));
  const bool h264 = verdictYes(L"h264", verdict, 256);
  // The buffer is cleared again so that text left by the h264 lookup cannot be taken for the h265
  // answer.
  std::memset(verdict, 0, sizeof(verdict));
  const bool h265 = verdictYes(L"h265", verdict, 256);
  // Both codecs have to pass, whichever one the stream carries: with h264 "1" and h265 "0" the
  // software decoder is chosen even for an h264 stream.
  _options.hw_decode = _options.hw_decode && h264 && h265;
  _video_decoder = _options.hw_decode ? _video_decoder_hw : _video_decoder_sf;
  RTC_LOG(LS_INFO) << _kind << "::build streamName=" << _streamName << " hw_decode=" << _options.hw_decode
                   << " h264=" << h264 << " h265=" << h265;

  // Muting comes after the decoder choice because mutePullVideo acts on _video_decoder, which was
  // set just above. A stream without audio or video is treated as one muted from the start.
  mutePullAudio(!_options.has_audio);
  mutePullVideo(!_options.has_video);

  // What the receiver hands on ends in postSeiFrame, the same exit that onMediaFrame uses for side
  // information the receiver does not take.
  takeMediaInfoReceiver(nullptr, nullptr, [this](std::shared_ptr<yms_core::MediaFrame> frame) { postSeiFrame(frame); });
}

// Only a producer that really is a SpkAudioProducer can be taken out of the speaker sink. For
// another type the cast gives null and nothing is removed, and the same holds when there is no
// sink.
void YRtcPullStream::removeFromSpeaker() {
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_ERROR) << _kind << " no audio producer to remove streamName=" << _streamName;
    return;
  }
  auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer);
  auto sink = (spk && _speaker.sink) ? _speaker.sink() : nullptr;
  if (sink) sink->removeAudioProducer(spk);
}

// The signalling state is the guard against a second run. Side information and speaker are
// detached before the chain stops, so neither draws on elements that are being shut down, and the
// two elements outside the chain follow. Signalling ends last and reports a duration that becomes
// stopTime.
void YRtcPullStream::stop() {
  if (_signalling.stopped()) {
    RTC_LOG(LS_WARNING) << _kind << "::stop already stopped streamName=" << _streamName;
    return;
  }
  RTC_LOG(LS_INFO) << _kind << "::stop streamName=" << _streamName;
  if (_media_info_receiver) _media_info_receiver->stop();
  if (_audio_render) removeFromSpeaker();
  if (_chain) {
    _chain->stop();
    _chain->release();
    if (_audio_buffer_sink) _audio_buffer_sink->stop();
    if (_audio_call_decoder) _audio_call_decoder->stop();
  } else {
    RTC_LOG(LS_ERROR) << _kind << "::stop _chain is null streamName=" << _streamName;
  }
  _signalling.end([this](int64_t cost) { _report_info.stopTime = static_cast<int32_t>(cost); });
  _record_event = nullptr;
}

void YRtcPullStream::fillStreamReportInfo(StreamReportInfo& info) {
  // The whole record is copied first and the two context fields are set afterwards. In the other
  // order the copy would overwrite them.
  info = _report_info;
  info.protocol = _ssp_context.protocol;
  info.ssp = _ssp_context.provider;
}

// Gives the snapshot last stored by onNeedInputStreamQosData and measures nothing itself. After
// stop the caller's struct is left untouched.
void YRtcPullStream::getInputStreamQosStat(InputStreamQosStat& stat) {
  if (_signalling.stopped()) return;
  stat = _qos_stat;
}

// Collects figures from four elements, adds what only this class knows and keeps the result for
// getInputStreamQosStat. After a hardware fallback hwDecode is false and hwDecodeFailed true,
// which sets that case apart from a stream that began in software.
bool YRtcPullStream::onNeedInputStreamQosData(InputStreamQosStat& stat) {
  gatherCoreQos({_media_src, _video_decoder, _sync_filter, _videoRenderSink}, stat);
  stat.hwDecode = _options.hw_decode;
  stat.hwDecodeFailed = _hwFallback.load();
  stat.protocol = _ssp_context.protocol;
  stat.provider = _ssp_context.provider;
  stat.ssp = _ssp_context.provider;
  stat.location = _ssp_context.location + _ssp_context.isp;
  stat.tmode = _rtc_host_context.mode;
  stat.definition = _options.definition;
  stat.isHost = _options.is_host;
  if (_netEq) stat.neteq = true;
  _qos_stat = stat;
  // Only host streams feed the detector. definition_gray selects between its definition switching
  // and its buffering check, so one report never drives both.
  if (_options.is_host) {
    if (_options.definition_gray) {
      // The NetEq kind's link-mic listener changes no definition.
      if (!(_netEq && _options.mic)) _detector.onNotifyNeedSwitchDefinition(stat, stat.vrec_fps);
    } else {
      _detector.onBuffering(stat, _isFirst.load(), static_cast<uint32_t>(_ssp_context.net_check_interval),
                            static_cast<uint32_t>(_ssp_context.pull_timeout));
    }
  }
  return true;
}

// ---- signalling and chain start ----------------------------------------------------------

bool YRtcPullStream::start() {
  RTC_LOG(LS_INFO) << _kind << "::start streamName=" << _streamName;
  _report_info.streamName = _streamName;
  // Reset so that a restart, such as the one in hardwareFallback, raises the first-frame event
  // again. No real picture is -1 wide, so the first frame also reports its size.
  _isFirst = false;
  _lastWidth = -1;
  _lastHeight = -1;
  return _signalling.begin(_ssp_context.yrtc_node_info);
}

void YRtcPullStream::startFailed() { raiseStartFailed(SignalStartFailed, this, this); }

// Signalling decides which node to ask and when, and these hooks carry out the requests. They read
// the members when they run, not when they are built, so names and configuration set after
// construction are used, as is the latest _definition.
RtcSignalling::Hooks YRtcPullStream::signallingHooks() {
  RtcSignalling::Hooks h;
  h.askOffer = [this](const RtcHostContext& node, OfferCallback reply) {
    httpOfferSdpAsync(_streamName, false, node, _config, _ssp_context, true, true, false, _definition,
                      _options.audio_rid, std::move(reply), this);
  };
  h.sendAnswer = [this](const RtcHostContext& node, const std::string& sdp, SignalCallback reply) {
    HttpSendAnswer(_streamName, false, node, _config, _ssp_context, sdp, std::move(reply), this);
  };
  h.sendStop = [this](const RtcHostContext& node, SignalCallback reply) {
    stopStreamAsync(_streamName, false, node, _config, _ssp_context, std::move(reply), this);
  };
  h.onOffer = [this](const RtcSignalling::Offer& offer) { return onOffer(offer); };
  h.giveUp = [this] { startFailed(); };
  h.onServiceError = [this](int code, const std::string& text, const char* tag) {
    if (_host) _host->reportHttpResult(code, text, tag);
  };
  return h;
}

RtcSignalling::OfferVerdict YRtcPullStream::onOffer(const RtcSignalling::Offer& offer) {
  // An offer without an address or ICE credentials cannot be answered: the
  // next node is asked, as for an empty one.
  SdpInfo probe;
  probe.parseOfferSdp(offer.sdp);
  // The probe only tests whether the offer is usable. For example, an offer with an address but
  // port 0 moves on to the next node before any state of this object has changed.
  if (probe.host.empty() || probe.port == 0 || probe.ice_ufrag.empty() || probe.ice_pwd.empty()) {
    RTC_LOG(LS_WARNING) << _kind << "::onOfferReply offer without candidate or ICE credentials, node "
                        << offer.index;
    return RtcSignalling::OfferVerdict::kNextNode;
  }
  // The node has to be stored before startChain, which takes the mode and buffer bounds from it.
  // The report fields are filled first too, so a later failure report names the node that was in
  // use.
  _rtc_host_context = *offer.node;
  _report_info.tmode = offer.node->mode;
  _report_info.rtcHost = offer.node->cip;
  _report_info.rtcHostIn = offer.node->cip_in;
  _report_info.pushTime = static_cast<int32_t>(offer.costMs);
  return startChain(offer.attempt, offer.sdp) ? RtcSignalling::OfferVerdict::kStarted
                                              : RtcSignalling::OfferVerdict::kFailed;
}

// The order of steps matters: the answer needs the local address, which is read from the source
// after setup, and setup needs the elements linked and added. The attempt number goes back to
// signalling with the answer to tie it to this offer. Each failing step ends the start with false.
bool YRtcPullStream::startChain(uint64_t attempt, const std::string& sdp) {
  SdpInfo info;
  info.parseOfferSdp(sdp);
  info.printSdpInfo();

  std::string localUfrag, localPwd;
  // This one pair is used twice, in the source's setup and in the answer. They must match, because
  // the remote side checks connectivity with the credentials from the answer.
  if (!RtcSignalling::makeLocalIce(&localUfrag, &localPwd)) {
    RTC_LOG(LS_ERROR) << _kind << "::startChain no randomness for the ICE credentials";
    return false;
  }

  yms_core::YmsJsonObject src;
  RtcSignalling::putIcePair(src, info, localUfrag, localPwd);
  src["audioSsrc"] = static_cast<unsigned>(info.audio_ssrc);
  src["audioCallSsrc"] = static_cast<unsigned>(info.audio_ssrc_call);
  src["videoSsrc"] = static_cast<unsigned>(info.video_ssrc);
  src["videoRtxSsrc"] = static_cast<unsigned>(info.video_rtx_ssrc);
  src["streamName"] = _streamName;
  src["isHost"] = _options.is_host;
  // Link-mic listening overrides whatever mode the node gave.
  src["mode"] = _options.mic ? std::string("mic") : _rtc_host_context.mode;
  if (_netEq) {
    // The node's buffer bounds hold only for the host's own default audio.
    const bool nodeBounds =
        (_options.audio_rid.empty() || _options.audio_rid == "t") && !_options.mic && _options.is_host;
    // With node bounds of 200 and 800, a host without mic whose audio_rid is empty or "t" passes
    // 200 and 800. The same stream with mic set passes 0 and 0.
    src["audio_min_buffer_ms"] = nodeBounds ? _rtc_host_context.minBuffer : 0;
    src["audio_max_buffer_ms"] = nodeBounds ? _rtc_host_context.maxBuffer : 0;
  }
  src["newIce"] = _ssp_context.new_ice != 0;
  src["UDPConnect"] = _ssp_context.udp_connect;
  yms_core::YmsJsonObject sync;
  // Unlike the source, the sync section carries the node's bounds whatever the audio_rid, mic or
  // host setting.
  sync["audio_min_buffer_ms"] = _rtc_host_context.minBuffer;
  sync["audio_max_buffer_ms"] = _rtc_host_context.maxBuffer;
  sync["streamName"] = _streamName;
  yms_core::YmsJsonObject audioSink;
  audioSink["streamName"] = _streamName;
  yms_core::YmsJsonObject render;
  render["user_start_time"] = static_cast<unsigned>(_ssp_context.extra_int);
  render["streamName"] = _streamName;
  render["hw_decode"] = _options.hw_decode;
  yms_core::YmsJsonObject decoder;
  // This section is named by _stream_key, while the others use _streamName. The two can differ, as
  // the comparison before setMediaResource shows.
  decoder["streamName"] = _stream_key;
  decoder["hw_decode"] = _options.hw_decode;
  decoder["hw_decode_detect"] = false;
  yms_core::YmsJsonObject doc;
  doc[_netEq ? "NetEqMediaSrc" : "YRtcMediaSrc"] = src;
  doc["PlayerSyncFilter"] = sync;
  doc["WebrtcAudioSink"] = audioSink;
  doc["VideoRenderSink"] = render;
  doc["VideoDecoder"] = decoder;
  const std::string setup = doc.toJson();

  if (!_chain) {
    RTC_LOG(LS_ERROR) << _kind << "::startChain no chain";
    return false;
  }
  // Link the seven elements first, then make them members of the chain.
  const std::pair<std::shared_ptr<yms_core::IMediaObj>, std::shared_ptr<yms_core::IMediaObj>> links[] = {
      {_media_src, _video_decoder},   {_media_src, _audio_decoder},   {_media_src, _metaDataInteractiveSink},
      {_video_decoder, _sync_filter}, {_audio_decoder, _sync_filter}, {_sync_filter, _videoRenderSink},
      {_sync_filter, _audio_render}};
  for (const auto& l : links) {
    if (!_chain->connectMediaObject(l.first, l.second, 0)) {
      RTC_LOG(LS_ERROR) << _kind << "::startChain connect failed "
                        << (l.first ? l.first->className() : "null") << " -> "
                        << (l.second ? l.second->className() : "null");
      return false;
    }
  }
  for (const auto& e : {_sync_filter, _media_src, _video_decoder, _audio_decoder, _videoRenderSink, _audio_render,
                        _metaDataInteractiveSink}) {
    if (!_chain->addMediaObject(e)) {
      RTC_LOG(LS_ERROR) << _kind << "::startChain add failed " << (e ? e->className() : "null");
      return false;
    }
  }
  // Taken right before setup, so the iceTime computed in sourceStarted covers setup as well as the
  // connection itself.
  _setup_time_ms = nowMs();
  // The document holds ICE credentials, so only a redacted copy goes to the log. The answer below
  // is treated the same way.
  RTC_LOG(LS_INFO) << _kind << "::startChain setup " << redactSecrets(setup);
  if (!_chain->setup(setup)) return false;

  std::string host;
  uint16_t port = 0;
  if (!RtcSignalling::localAddress(_media_src.get(), &host, &port)) {
    // An answer without our address would go out with its placeholders.
    RTC_LOG(LS_ERROR) << "YRtcPullStream::startChain the source has no local address";
    return false;
  }
  // The parsed offer is turned into the answer by replacing its credentials and address with local
  // ones. This has to come after putIcePair, which needed the remote values still in place.
  info.ice_ufrag = localUfrag;
  info.ice_pwd = localPwd;
  info.host = host;
  info.port = port;
  const std::string answer = info.fillAnswerSdp(false);
  RTC_LOG(LS_INFO) << _kind << "::startChain answer " << redactSecrets(answer);
  _signalling.answer(attempt, answer);

  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_ERROR) << _kind << "::startChain the audio sink has no producer";
    return false;
  }
  auto sink = _speaker.sink ? _speaker.sink() : nullptr;
  // The producer joins the sink before the speaker is touched, so it is already present when
  // playback starts. Status 3 leads to a stop and a start, status 2 to a start alone, and other
  // values leave the speaker as it is.
  if (sink) {
    if (auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer)) sink->addAudioProducer(spk);
    const int status = _speaker.status ? _speaker.status() : 0;
    if (status == 3) {
      if (_speaker.stop) _speaker.stop();
      if (_speaker.start) _speaker.start();
    } else if (status == 2) {
      if (_speaker.start) _speaker.start();
    }
  }
  RTC_LOG(LS_INFO) << _kind << "::startChain producer added streamName=" << _streamName;
  if (_options.pause) pause();
  // The media resource reaches the decoder only when the stream name equals the stream key, and
  // before the chain starts.
  if (_streamName == _stream_key && _video_decoder) _video_decoder->setMediaResource(_media_resource);
  if (!_chain->start()) {
    RTC_LOG(LS_ERROR) << _kind << "::startChain chain start failed";
    return false;
  }
  if (_media_info_receiver) _media_info_receiver->start();
  RTC_LOG(LS_INFO) << _kind << "::startChain success streamName=" << _streamName;
  return true;
}

// ---- chain events --------------------------------------------------------------------------

IYmsEngineInputStream* YRtcPullStream::eventStream() const { return _host ? _host->stream() : nullptr; }

void YRtcPullStream::onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) {
  if (!obj || !frame) return;
  if (obj == _metaDataInteractiveSink.get()) {
    // A frame the reliable receiver takes is not posted here, which keeps it from being delivered
    // twice. It comes back through the callback set in configure.
    if (!toReliableReceiver(frame)) postSeiFrame(frame);
  } else if (obj == _videoRenderSink.get()) {
    // This and the size check come before the mute test, so a muted stream still reports its first
    // frame and its size changes.
    if (!_isFirst.load()) {
      if (_events) _events->onInputStreamFirstFrame(eventInfo(1));
      RTC_LOG(LS_INFO) << _kind << " onInputStreamFirstFrame streamName=" << _streamName;
      _isFirst = true;
    }
    if (frame->width != _lastWidth.load() || frame->height != _lastHeight.load()) {
      _lastWidth = frame->width;
      _lastHeight = frame->height;
      if (_events) _events->onInputStreamVideoSizeChanged(eventInfo(1), frame->width, frame->height);
      // A definition asked for by switchDefinition is taken over only when the picture size
      // changes. Going from 1280x720 to 1920x1080, for instance, quality reports keep the old
      // definition until the first 1920x1080 frame arrives.
      if (_options.definition != _definition) _options.definition = _definition;
    }
    if (_isMuteVideo.load()) {
      if (_frameCount % 60 == 0) RTC_LOG(LS_INFO) << _kind << " video muted streamName=" << _streamName;
      ++_frameCount;
      return;
    }
    if (_host) _host->dispatchVideoFrame(frame);
    if (_frameCount % 60 == 0) RTC_LOG(LS_INFO) << _kind << " rendered frames streamName=" << _streamName;
    ++_frameCount;
  } else if (obj == _media_src.get()) {
    // These frames come straight from the source, ahead of the decoder and sync filter, and go to
    // the recording consumers.
    switch (frame->media_type) {
      case yms_core::MEDIA_TYPE_VIDEO:
        _recordVideo.forEach([&frame](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
        break;
      case yms_core::MEDIA_TYPE_AUDIO:
        _recordAudio.forEach([&frame](yms_core::AudioConsumer* c) { c->onAudioFrame(frame); });
        break;
      case yms_core::MEDIA_TYPE_CALL_AUDIO:
        // Call audio is handed over by hand because the chain has no link from the source to this
        // decoder. Its first input endpoint is preferred, and the element itself takes the frame
        // when it has none.
        if (_audio_call_decoder) {
          if (auto* in = _audio_call_decoder->getInputEndpoint(0))
            in->inputFrame(frame);
          else
            _audio_call_decoder->inputFrame(frame);
        }
        break;
      default:
        break;
    }
  } else if (obj == _audio_render.get()) {
    _audioConsumers.forEach([&frame](yms_core::AudioConsumer* c) { c->onAudioFrame(frame); });
  }
}

// The header is 14 bytes: kind at 0, id at 4, payload length at 12, then the payload. The fields
// are copied out with memcpy since the data may not be aligned for direct reads. Shorter frames
// and kinds other than 9 and 13 are ignored without a log line.
void YRtcPullStream::postSeiFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  if (!_options.media_info_callback || !frame) return;
  if (frame->size < 14) return;
  const uint8_t* d = frame->data();
  uint32_t kind = 0, id = 0;
  std::memcpy(&kind, d, 4);
  std::memcpy(&id, d + 4, 4);
  if (kind != 9 && kind != 13) return;
  uint16_t len = 0;
  std::memcpy(&len, d + 12, 2);
  // Keeps the callback from reading past the frame. In a frame of 20 bytes a length of 6 fits
  // exactly, since 6 + 14 = 20, while 7 gives 21 and is dropped. Widening to size_t keeps the
  // comparison unsigned.
  if (static_cast<size_t>(len) + 14 > frame->size) {
    RTC_LOG(LS_WARNING) << _kind << "::postSeiFrame length " << len << " beyond the frame, dropped";
    return;
  }
  RTC_LOG(LS_INFO) << _kind << "::postSeiFrame streamName=" << _streamName << " id=" << id << " len=" << len;
  // The callback receives a pointer into the frame and not a copy, so it has to copy whatever it
  // wants to keep after returning.
  _options.media_info_callback(_streamName, d + 14, len, static_cast<int32_t>(id));
}

// The report is updated on the work thread and not in the source's callback. iceTime is written
// only if a setup time was taken.
void YRtcPullStream::sourceStarted() {
  yms_core::WorkThreadAsyncInvoke(
      [this] {
        _report_info.isIceConnected = true;
        if (_setup_time_ms > 0) _report_info.iceTime = static_cast<int32_t>(nowMs() - _setup_time_ms);
        _report_info.iceConnectTimes = 1;
      },
      this);
}

// The text is put together when the task runs on the work thread, the same thread on which
// sourceStarted updates the report.
void YRtcPullStream::postHostFailure(int32_t error) {
  yms_core::WorkThreadAsyncInvoke(
      [this, error] {
        const std::string text = "host[" + _report_info.rtcHost + "] host_in[" + _report_info.rtcHostIn + "] mode[" +
                                 _report_info.tmode + "]";
        if (_host) _host->reportHttpResult(error, text, "fail");
      },
      this);
}

void YRtcPullStream::onStartFailed(yms_core::IMediaObj* obj, int32_t error) {
  if (!_events) return;
  if (_options.is_host) postHostFailure(error);
  // Code 4 marks a failure of the source, and 1 stands for a failure of anything else, including
  // one reported without an element.
  const int32_t code = (obj && obj == _media_src.get()) ? 4 : 1;
  _events->onInputStreamConnFailed(eventInfo(code));
  RTC_LOG(LS_ERROR) << _kind << " onInputStreamConnFailed code=" << code << " error=" << error
                    << " streamName=" << _streamName;
}

// Only the source and the video decoder in use lead to an event here. Errors of other elements get
// no further than the host report, which is made before the element is looked at.
void YRtcPullStream::onRunningError(yms_core::IMediaObj* obj, int32_t error) {
  if (_options.is_host) postHostFailure(error);
  if (!obj) return;
  if (obj == _media_src.get()) {
    RTC_LOG(LS_ERROR) << _kind << " source error " << error << " streamName=" << _streamName;
    if (_events) {
      _events->onInputStreamConnFailed(eventInfo(4));
      RTC_LOG(LS_ERROR) << _kind << " onInputStreamConnFailed streamName=" << _streamName;
    }
  } else if (_video_decoder && obj == _video_decoder.get()) {
    // The fallback clears this flag, so an error of the software decoder takes the other branch
    // and is reported as a failed connection instead of causing another restart.
    if (_options.hw_decode) {
      RTC_LOG(LS_WARNING)
          << "[HWDecode]" << _kind << "::onRunningError hw_video_decoder failed ,change to sw_video_deocoder streamName="
          << _streamName;
      if (_events && !_netEq) _events->onInputStreamDisconnect(eventInfo(1));
      // Posted rather than called directly because the fallback stops the very chain that is
      // delivering this error.
      yms_core::WorkThreadAsyncInvoke([this, error] { hardwareFallback(error); }, this);
    } else {
      RTC_LOG(LS_ERROR) << _kind << " decoder error " << error << " streamName=" << _streamName;
      if (_events) _events->onInputStreamConnFailed(eventInfo(1));
    }
  }
}

// stop() runs while _video_decoder still names the hardware decoder, and only then is the pointer
// swapped. start() then asks for a new offer, and startChain links the software decoder.
// _hwFallback is not cleared here, so later quality reports keep showing the failure.
void YRtcPullStream::hardwareFallback(int32_t) {
  RTC_LOG(LS_INFO)
      << "[HWDecode]" << _kind << "::onRunningError hw_video_decoder failed ,change to sw_video_deocoder async start "
         "streamName="
      << _streamName;
  _hwFallback.exchange(true);
  _options.hw_decode = false;
  stop();
  _video_decoder = _video_decoder_sf;
  _options.hw_decode = false;
  start();
  RTC_LOG(LS_INFO)
      << "[HWDecode]" << _kind << "::onRunningError hw_video_decoder failed ,change to sw_video_deocoder async finish "
         "streamName="
      << _streamName;
}

void YRtcPullStream::onFrameDetailReport(yms_core::IMediaObj*, std::shared_ptr<yms_core::MediaFrameDetail> detail) {
  if (_host) _host->collectFrameDetail(std::move(detail));
}

// ---- controls ----------------------------------------------------------------------------------

yms_core::AudioProducer* YRtcPullStream::getAudioProducer() {
  if (!_audio_render) {
    RTC_LOG(LS_WARNING) << _kind << "::getAudioProducer _audio_render is null";
    return nullptr;
  }
  return _audio_render->getAudioProducer();
}

// Tries the sync filter's inputs in turn until one that carries audio accepts the connection. A
// refusal moves on to the next input, and a null endpoint marks the end of the list. Without an
// output on the decoder no input can connect and the result is false.
bool YRtcPullStream::wireAudioInto(const std::shared_ptr<yms_core::IMediaObj>& from) {
  if (!from || !_sync_filter) return false;
  yms_core::IMediaEndpoint* out = from->getOutputEndpoint(0);
  for (int i = 0;; ++i) {
    yms_core::IMediaEndpoint* in = _sync_filter->getInputEndpoint(i);
    if (!in) break;
    if (in->mediaKind() != yms_core::MEDIA_TYPE_AUDIO) continue;
    if (out && out->connect(in)) {
      RTC_LOG(LS_INFO) << _kind << "::setStreamMode connected " << from->className() << " to sync input " << i;
      return true;
    }
    RTC_LOG(LS_WARNING) << _kind << "::setStreamMode connect to sync input " << i << " failed";
  }
  return false;
}

void YRtcPullStream::setStreamMode(int32_t mode) {
  RTC_LOG(LS_INFO) << _kind << ":: setStreamMode " << mode;
  if (!_host || !_events) {
    RTC_LOG(LS_WARNING) << "setStreamMode failed , output stream is null";
    return;
  }
  if (!_host->hasEngine()) {
    RTC_LOG(LS_WARNING) << "setStreamMode failed , engine impl is null";
    return;
  }
  InputStreamEventInfo info = eventInfo(mode);
  if (_netEq) {
    // The source switches between the stream audio and the call audio itself.
    if ((mode == 1 || mode == 0) && _media_src) _media_src->setLinkMicMode(mode);
    _host->setStreamModeSuccess(info, mode);
    RTC_LOG(LS_INFO) << _kind << ":: setStreamMode finished " << mode;
    return;
  }
  bool wired = true;
  // Mode 1 puts the call decoder on the sync filter and mode 0 puts the stream's own decoder back.
  // The outgoing decoder is stopped before the other is connected, so the filter is not fed from
  // both.
  if (mode == 1) {
    if (_audio_decoder) _audio_decoder->stop();
    wired = _audio_call_decoder && wireAudioInto(_audio_call_decoder);
    if (_audio_call_decoder) _audio_call_decoder->start();
  } else if (mode == 0) {
    if (_audio_call_decoder) _audio_call_decoder->stop();
    wired = _audio_decoder && _sync_filter && wireAudioInto(_audio_decoder);
    if (_audio_decoder) _audio_decoder->start();
  }
  if (wired) {
    _host->setStreamModeSuccess(info, mode);
  } else {
    RTC_LOG(LS_WARNING) << _kind << "::setStreamMode no audio input took the decoder, mode " << mode;
    _host->setStreamModeFailed(info, mode, YMS_ENGINE_PARAM_ERROR, "no audio input of the sync filter connected");
  }
  RTC_LOG(LS_INFO) << _kind << ":: setStreamMode finished " << mode;
}

// Muting works in two places: the decoder is told, and the flag makes onMediaFrame hold back
// frames that still arrive.
void YRtcPullStream::mutePullVideo(bool mute) {
  RTC_LOG(LS_INFO) << _kind << "::mutePullVideo " << mute << " streamName=" << _streamName;
  _isMuteVideo.exchange(mute);
  if (_video_decoder) _video_decoder->muteVideo(mute);
}

void YRtcPullStream::mutePullAudio(bool mute) {
  RTC_LOG(LS_INFO) << _kind << "::mutePullAudio " << mute << " streamName=" << _streamName;
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_WARNING) << _kind << "::mutePullAudio getAudioProducer failed";
    return;
  }
  // The mute is applied to the producer, the decoder and the sync filter. The NetEq flavor skips
  // the decoder because there the source does the decoding and the filter only passes sound on.
  // Without a producer the method has already returned and none of them is changed.
  producer->_mute = mute;
  _isMuteAudio = mute;
  if (_audio_decoder && !_netEq) _audio_decoder->muteAudio(mute);
  if (_sync_filter) _sync_filter->muteAudio(mute);
}

void YRtcPullStream::setPlayVolume(double volume) {
  RTC_LOG(LS_INFO) << _kind << "::setPlayVolume " << volume;
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_WARNING) << _kind << "::setPlayVolume producer is null";
    return;
  }
  producer->_volume = volume;
}

int32_t YRtcPullStream::getAudioLevel() {
  yms_core::AudioProducer* producer = getAudioProducer();
  if (!producer) {
    RTC_LOG(LS_WARNING) << _kind << "::getAudioLevel producer is null";
    return 0;
  }
  const int level = producer->getLevel();
  // Limits the log to one line in 20 calls. The counter is set back to 0 when it reaches 20, so it
  // cannot grow without bound.
  if (_audioLevelCount % 20 == 0) {
    _audioLevelCount = 0;
    RTC_LOG(LS_INFO) << _kind << "::getAudioLevel streamName=" << _streamName << " level=" << level;
  }
  ++_audioLevelCount;
  return level;
}

void YRtcPullStream::switchDefinition(int32_t definition) {
  // Only the requested value changes here. _options.definition follows in onMediaFrame once the
  // picture size changes, and an offer asked for in the meantime already uses the new value.
  _definition = definition;
  RTC_LOG(LS_INFO) << _kind << "::switchDefinition " << definition << " streamName=" << _streamName;
  pullStreamSwitchDefinition(_streamName, definition, _rtc_host_context, _config, _config.session_id,
                             this);
  if (_media_src) _media_src->command("0", 4, "");
}

}  // namespace yms

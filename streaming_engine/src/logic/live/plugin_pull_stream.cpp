#include "live/plugin_pull_stream.h"

#include "http/yms_media_info_receiver.h"
#include "rtc_logging.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_impl.h"
#include "yms_engine_input_stream.h"

namespace yms {

using yms_core::IMediaObj;
using yms_core::MediaFrame;
using yms_core::urlForLog;

namespace {

// This kind's texts in the pull kinds' shared code.
const PullKindTexts kTexts = {4};

}  // namespace

PluginPullStream::PluginPullStream(YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner)
    : PullStreamKind(kTexts, events, owner) {
  RTC_LOG(LS_INFO) << "[PluginPullStream::PluginPullStream]";
  RTC_LOG(LS_INFO) << " PluginPullStream::PluginPullStream createMediaChain";
  _chain = yms_core::createMediaChain(this);
  _media_src = yms_core::createMediaSrc("PluginMediaSrc");
  RTC_LOG(LS_INFO) << " PluginPullStream::PluginPullStream createMediaSink MetaDataInteractiveSink";
  _metaDataInteractiveSink = yms_core::createMediaSink("MetaDataInteractiveSink");
  RTC_LOG(LS_INFO) << " PluginPullStream::PluginPullStream createMediaSink VideoRenderSink";
  _videoRenderSink = yms_core::createMediaSink("VideoRenderSink");
  RTC_LOG(LS_INFO) << " PluginPullStream::PluginPullStream createMediaSink VideoRenderSink finished";
}

PluginPullStream::~PluginPullStream() {
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream begin";
  // Nothing reaches this object once the destructor has begun: only this
  // stream's own subscription goes (other plug-in pulls keep theirs), then
  // the chain stops, which waits for every callback still running.
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream remove ExtMediaSrc";
  unsubscribeAudio();
  stop();
  if (_chain) _chain->stop();
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream set _chain null";
  _chain.reset();
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream set _media_src null";
  _media_src.reset();
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream set _metaDataInteractiveSink null";
  _metaDataInteractiveSink.reset();
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream set _videoRenderSink null";
  _videoRenderSink.reset();
  _media_info_receiver.reset();
  RTC_LOG(LS_INFO) << "PluginPullStream::~PluginPullStream finished";
}


void PluginPullStream::configure() {
  RTC_LOG(LS_INFO) << "PluginPullStream::build streamName = " << _streamName;
  mutePullAudio(!_options.has_audio);
  mutePullVideo(!_options.has_video);
  takeMediaInfoReceiver("PluginPullStream::build mediaInfoReliable is true",
                        "PluginPullStream::build media info receiver build",
                        [this](std::shared_ptr<MediaFrame> f) { postSeiFrame(f); });
  RTC_LOG(LS_INFO) << "PluginPullStream::build sync finished";
}

yms_core::AudioProducer* PluginPullStream::getAudioProducer() {
  RTC_LOG(LS_INFO) << "PluginPullStream::getAudioProducer finished , _audio_render is null";
  return nullptr;
}

void PluginPullStream::fillStreamReportInfo(StreamReportInfo& info) {
  info.protocol = _ssp_context.protocol;
  info.provider = _ssp_context.provider;
}

int64_t PluginPullStream::getCurrentTimeStamp() {
  return _videoRenderSink ? _videoRenderSink->getRenderStreamTimeStamp() : 0;
}

std::string PluginPullStream::setupDocument() const { return _setup; }

// ---- start and stop ----------------------------------------------------------------

bool PluginPullStream::start() {
  RTC_LOG(LS_INFO) << "PluginPullStream::start";
  _first_video_frame = false;
  _is_outer_stop = false;
  const std::string& playUrl = _ssp_context.trtc_option.playUrl;
  RTC_LOG(LS_INFO) << "PluginPullStream::start url[" << urlForLog(playUrl) << "]";

  yms_core::YmsJsonObject doc;
  {
    yms_core::YmsJsonObject& s = doc["PluginMediaSrc"].asObject();
    s["uid"] = static_cast<uint64_t>(_config.uid);
    s["roomid"] = _config.room_id;
    s["stream_name"] = _streamName;
    s["url"] = playUrl;
  }
  doc["HttpFlvMediaSrc"].asObject();
  doc["WebrtcAudioSink"].asObject()["streamName"] = _streamName;
  doc["VideoDecoder"].asObject()["streamName"] = _streamName;
  {
    yms_core::YmsJsonObject& s = doc["VideoRenderSink"].asObject();
    s["user_start_time"] = static_cast<uint32_t>(_ssp_context.extra_int);
    s["streamName"] = _streamName;
  }
  _setup = yms_core::YmsJsonValue(doc).toJson();

  RTC_LOG(LS_INFO) << "PluginPullStream::start addMediaObject _media_src";
  if (!_chain || !_chain->addMediaObject(_media_src)) {
    RTC_LOG(LS_WARNING) << "PluginPullStream::start addMediaObject _media_src failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "PluginPullStream::start addMediaObject _videoRenderSink";
  if (!_chain->addMediaObject(_videoRenderSink)) {
    RTC_LOG(LS_WARNING) << "PluginPullStream::start addMediaObject _videoRenderSink failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "PluginPullStream::start addMediaObject _metaDataInteractiveSink";
  if (!_chain->addMediaObject(_metaDataInteractiveSink)) {
    RTC_LOG(LS_WARNING) << "PluginPullStream::start addMediaObject _metaDataInteractiveSink failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "PluginPullStream::start setup";
  if (!_chain->setup(_setup)) {
    RTC_LOG(LS_WARNING) << "PluginPullStream::start setup failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "PluginPullStream::start connect _media_src _metaDataInteractiveSink";
  if (!_chain->connectMediaObject(_media_src, _metaDataInteractiveSink, 0)) {
    RTC_LOG(LS_WARNING) << "PluginPullStream::start connect _media_src _metaDataInteractiveSink failed";
    return false;
  }
  if (!_chain->connectMediaObject(_media_src, _videoRenderSink, 0)) return false;

  if (IYmsAVSourceManager* manager = avSourceManagerInstance()) {
    wakeSpeaker(manager);
    if (manager->getSpkSink()) subscribeAudio();
  }
  if (_media_info_receiver) _media_info_receiver->start();
  if (_options.pause) pause();
  RTC_LOG(LS_INFO) << "PluginPullStream::start chain start";
  const bool ret = _chain->start();
  RTC_LOG(LS_INFO) << "PluginPullStream::start chain start finished! ret = " << ret;
  return ret;
}

void PluginPullStream::subscribeAudio() {
  unsubscribeAudio();
  auto producer = yms_core::getPluginAudioProducer(true);
  if (!producer) return;
  _plugin_producer = producer;
  _plugin_subscription =
      producer->addFrameCallback([this](IMediaObj*, const std::shared_ptr<MediaFrame>& f) { onMediaFrame(nullptr, f); });
  IYmsAVSourceManager* manager = avSourceManagerInstance();
  auto sink = manager ? manager->getSpkSink() : nullptr;
  auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer.get());
  if (sink && spk) sink->addAudioProducer(spk);
}

void PluginPullStream::unsubscribeAudio() {
  if (!_plugin_producer) return;
  // Returns once this stream's callback is not running.
  _plugin_producer->removeFrameCallback(_plugin_subscription);
  // The speaker keeps playing the provider's sound while another plug-in
  // pull still listens to it.
  if (_plugin_producer->frameCallbackCount() == 0) {
    IYmsAVSourceManager* manager = avSourceManagerInstance();
    auto sink = manager ? manager->getSpkSink() : nullptr;
    auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(_plugin_producer.get());
    if (sink && spk) sink->removeAudioProducer(spk);
  }
  _plugin_producer.reset();
  _plugin_subscription = 0;
}

void PluginPullStream::stop() {
  if (_is_outer_stop.exchange(true)) return;
  RTC_LOG(LS_INFO) << "PluginPullStream::stop";
  if (_media_info_receiver) _media_info_receiver->stop();
  unsubscribeAudio();
  stopAndReleaseChain(_chain.get(), "PluginPullStream");
  RTC_LOG(LS_INFO) << "PluginPullStream::stop sync finished";
}

// ---- controls ----------------------------------------------------------------------

void PluginPullStream::mutePullVideo(bool mute) {
  RTC_LOG(LS_INFO) << "PluginPullStream::mutePullVideo mute:" << mute;
  _video_muted = mute;
}

bool PluginPullStream::isMutePullAudio() {
  RTC_LOG(LS_INFO) << "PluginPullStream::isMutePullAudio";
  return _audio_muted;
}

void PluginPullStream::mutePullAudio(bool mute) {
  RTC_LOG(LS_INFO) << "PluginPullStream::mutePullAudio mute:" << mute;
  if (auto* control = dynamic_cast<yms_core::IMediaControl*>(_media_src.get())) {
    _audio_muted = mute;
    control->setAudioMute(mute);
  }
}

void PluginPullStream::setPlayVolume(double volume) {
  RTC_LOG(LS_INFO) << "PluginPullStream::setPlayVolume:" << volume;
  if (auto* control = dynamic_cast<yms_core::IMediaControl*>(_media_src.get())) control->setVolume(volume);
}

void PluginPullStream::getInputStreamQosStat(InputStreamQosStat& stat) {
  std::lock_guard<std::mutex> lock(_qosMutex);
  stat = _qos_stat;
}


void PluginPullStream::setStreamMode(int32_t mode) {
  RTC_LOG(LS_INFO) << "PluginPullStream:: setStreamMode " << mode;
  YmsEngineImpl* engine = _owner ? _owner->engine() : nullptr;
  if (!engine) {
    RTC_LOG(LS_WARNING) << "PluginPullStream setStreamMode failed , engine impl is null";
    return;
  }
  engine->setInputStreamModeSuccess(eventInfo(0, 0), mode);
  RTC_LOG(LS_INFO) << "PluginPullStream:: setStreamMode finished" << mode;
}

bool PluginPullStream::onNeedInputStreamQosData(InputStreamQosStat& stat) {
  gatherCoreQos({_media_src, _videoRenderSink}, stat);
  stat.protocol = _ssp_context.protocol;
  stat.provider = _ssp_context.provider;
  RTC_LOG(LS_INFO) << "PluginPullStream::onNeedInputStreamQosData " << _streamName << ", vrec_fps: " << stat.vrec_fps
                   << ", vdec_fps: " << stat.vdec_fps << ", vren_fps:" << stat.vren_fps
                   << ", video_bitrate: " << stat.video_bitrate << ", video_rtx_bitrate: " << stat.video_rtx_bitrate
                   << ", audio_bitrate: " << stat.audio_bitrate << ", video_pkt_losts: " << stat.video_pkt_losts
                   << ", audio_pkt_losts: " << stat.audio_pkt_losts << ", video_jitter: " << stat.video_jitter
                   << ", audio_level: " << stat.audio_level << ", audio_jitter: " << stat.audio_jitter
                   << ", video_fraction_lost: " << stat.video_fraction_lost
                   << ", audio_fraction_lost: " << stat.audio_fraction_lost << ", av_sync_diff: " << stat.av_sync_diff
                   << ", break_num: " << stat.break_num << ", break_time: " << stat.break_time
                   << ", vrec_big_interval_num: " << stat.vrec_big_interval_num
                   << ", vrec_big_interval: " << stat.vrec_big_interval;
  std::lock_guard<std::mutex> lock(_qosMutex);
  _qos_stat = stat;
  return true;
}

// ---- chain events --------------------------------------------------------------------

void PluginPullStream::onMediaFrame(IMediaObj* obj, std::shared_ptr<MediaFrame> frame) {
  if (!frame) return;
  if (!obj) {
    // The provider's sound, from the plug-in audio producer.
    if (frame->media_type != yms_core::MEDIA_TYPE_AUDIO) return;
    _audioConsumers.forEach([&frame](yms_core::AudioConsumer* c) { c->onAudioFrame(frame); });
    return;
  }
  if (obj == _metaDataInteractiveSink.get()) {
    if (!toReliableReceiver(frame)) postSeiFrame(frame);
  } else if (obj == _videoRenderSink.get()) {
    reportFirstVideoFrame(_first_video_frame, _events, [this] { return eventInfo(1); });
    if (_video_muted) return;
    if (_owner) _owner->_dispatchVideoFrame(frame);
  }
}

void PluginPullStream::postSeiFrame(const std::shared_ptr<MediaFrame>& frame) {
  size_t length = 0;
  int32_t msgId = 0;
  // The payload is the caller's own data: only its size reaches the log.
  if (deliverSideInfo(_options, _streamName, frame, &length, &msgId)) {
    RTC_LOG(LS_INFO) << "PluginPullStream::postSeiFrame msgId = " << msgId << " , length " << length;
  }
}

void PluginPullStream::sourceStarted() { RTC_LOG(LS_INFO) << "[PluginPullStream::onStarted]"; }

void PluginPullStream::onStartFailed(IMediaObj* /*obj*/, int32_t error) {
  RTC_LOG(LS_INFO) << "PluginPullStream::onStartFailed";
  if (_owner) _owner->_reportHttpResult(error, "fail", _ssp_context.trtc_option.playUrl);
  if (_events) _events->onInputStreamConnFailed(eventInfo(4, error));
}

void PluginPullStream::onRunningError(IMediaObj* obj, int32_t error) {
  if (_owner) _owner->_reportHttpResult(error, "fail", _ssp_context.trtc_option.playUrl);
  if (!obj || obj != _media_src.get()) return;
  RTC_LOG(LS_INFO) << "[PluginPullStream::onRunningError => media_src]";
  if (_events) _events->onInputStreamConnFailed(eventInfo(4, error));
}

}  // namespace yms

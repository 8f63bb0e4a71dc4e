/*
 * Pushes one camera and microphone stream through a media chain that ends in a plug-in sink.
 * configure settles sizes, rates, mutes and the optional reliable sender; start then adds the
 * elements, hands the chain one JSON setup, links them, hooks the chain's consumers onto the
 * stream's A/V source and starts the chain before the sender. stop takes this down again, sender
 * first. Statistics go a separate way: qosTaken stores a sample under _qosMutex and
 * getOutputStreamQosStat copies it out.
 */
#include "live/plugin_push_stream.h"

#include "rtc_logging.h"
#include "yms_core/yms_json.h"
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

// This kind's texts and rules in the push kinds' shared code.
const PushKindTexts kTexts{"PluginPushStream", "plugin"};
const PushKindRules kRules = PushKindRules().withEventCodes(1, 0).withoutSinkEvents();

}  // namespace

PluginPushStream::PluginPushStream(YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner)
    : PushStreamKind(kTexts, kRules, event, owner) {
  // The elements are only created here. They join the chain and get their links in start, once
  // configure has settled the values the setup needs.
  RTC_LOG(LS_INFO) << "PluginPushStream::PluginPushStream create _chain";
  createChain("WebrtcVideoSrc");
  _sink = yms_core::createMediaSink("PluginMediaSink");
  _avSyncMediaFilter = yms_core::createMediaFilter("AVSyncMediaFilter");
  _metaDataInteractiveSrc = yms_core::createMediaSrc("MetaDataInteractiveSrc");
}

PluginPushStream::~PluginPushStream() {
  RTC_LOG(LS_INFO) << "PluginPushStream::~PluginPushStream";
  // The sender's thread and the chain's callbacks end here, before anything
  // they reach goes.
  dropMediaInfoSender();
  dropChain(true);
  _avSyncMediaFilter.reset();
  RTC_LOG(LS_INFO) << "PluginPushStream::~PluginPushStream finished";
}

void PluginPushStream::configure() {
  RTC_LOG(LS_INFO) << "PluginPushStream::build stream_name[" << _stream_name << "] alias[" << _stream_name_alias
                   << "]";
  YmsJsonObject kind = kindConfig();
  // A key missing from the kind's configuration keeps the value _cfg already holds, so the
  // configuration needs to name only what it overrides.
  auto take = [&kind](const char* key, auto& field) {
    if (kind.has(key)) field = static_cast<int32_t>(kind[key].toInt64(0));
  };
  take("audioChannel", _cfg.audioChannel);
  take("audioSampleRate", _cfg.audioSampleRate);
  take("audioBitrate", _cfg.audioBitrate);
  take("width", _cfg.video_width);
  take("height", _cfg.video_height);
  take("fps", _cfg.fps);
  mutePushAudio(!_cfg.has_audio);
  mutePushVideo(!_cfg.has_video);
  _reliable = _cfg.media_info_reliable;
  if (_reliable) {
    // The old sender goes before its successor is made. The callback holds a plain this, which is
    // why the destructor drops the sender before any element.
    _mediaInfoSender.reset();
    makeMediaInfoSender(_engine_config, _ssp_context, 1000,
                        [this](std::shared_ptr<yms_core::MediaFrame> f) { onMediaInfoFrame(std::move(f)); });
  }
}

// The order matters: elements are added before setup and linked after it, and the consumers are
// attached before the chain starts. A false return leaves the earlier steps in place; stop is what
// detaches the consumers and releases the chain.
bool PluginPushStream::start() {
  if (!_chain) return false;
  for (const auto& e : {_sink, _audio_src, _video_src, _metaDataInteractiveSrc, _avSyncMediaFilter}) {
    if (!_chain->addMediaObject(e)) {
      RTC_LOG(LS_ERROR) << "PluginPushStream::start addMediaObject failed";
      return false;
    }
  }
  // The video source's and sink's sections are keyed by the names those elements were created
  // under, so a renamed element needs its key changed too. The sync filter and the metadata source
  // get no section.
  YmsJsonObject doc;
  {
    YmsJsonObject& v = doc["WebrtcVideoSrc"].asObject();
    v["width"] = static_cast<int>(_cfg.video_width);
    v["height"] = static_cast<int>(_cfg.video_height);
    v["fps"] = static_cast<int>(_cfg.fps);
  }
  {
    YmsJsonObject& s = doc["PluginMediaSink"].asObject();
    s["width"] = static_cast<int>(_cfg.video_width);
    s["height"] = static_cast<int>(_cfg.video_height);
    s["fps"] = static_cast<int>(_cfg.fps);
    s["sampleRate"] = static_cast<int>(_cfg.audioSampleRate);
    // The sink's key is "channels", while the audio source's section below uses "channel" for the
    // same value.
    s["channels"] = static_cast<int>(_cfg.audioChannel);
    s["audioBitrate"] = static_cast<int>(_cfg.audioBitrate);
    s["maxTryCount"] = 2;
    s["statisticsTickMs"] = 1000;
    s["protocol"] = _cfg.protocol;
    s["uid"] = static_cast<uint64_t>(_engine_config.uid);
    s["roomid"] = _engine_config.room_id;
    s["stream_name"] = _stream_name;
    s["url"] = _ssp_context.trtc_option.pushUrl;
  }
  {
    YmsJsonObject& a = doc["WebrtcAudioSrc"].asObject();
    a["sampleRate"] = static_cast<int>(_cfg.audioSampleRate);
    a["channel"] = static_cast<int>(_cfg.audioChannel);
    // The audio source gets the alias, whereas the sink's section above carries the plain stream
    // name.
    a["streamName"] = _stream_name_alias;
  }
  // Kept before setup runs, so setupDocument also shows a document that the chain refused.
  _setup = YmsJsonValue(doc).toJson();
  RTC_LOG(LS_INFO) << "PluginPushStream::start url[" << yms_core::urlForLog(_ssp_context.trtc_option.pushUrl) << "] "
                   << _cfg.video_width << "x" << _cfg.video_height << "@" << _cfg.fps;
  if (!_chain->setup(_setup)) {
    RTC_LOG(LS_ERROR) << "PluginPushStream::start setup failed";
    return false;
  }
  struct Link {
    std::shared_ptr<yms_core::IMediaObj> from, to;
    int flag;
  };
  // Picture and sound meet in the sync filter and share its one link to the sink. Side information
  // bypasses the filter, so it isn't held to the A/V timing there.
  for (const Link& l : {Link{_video_src, _avSyncMediaFilter, 0}, Link{_audio_src, _avSyncMediaFilter, 0},
                        Link{_avSyncMediaFilter, _sink, 1}, Link{_metaDataInteractiveSrc, _sink, 0}}) {
    if (!_chain->connectMediaObject(l.from, l.to, l.flag)) {
      RTC_LOG(LS_ERROR) << "PluginPushStream::start connectMediaObject failed";
      return false;
    }
  }
  // A null av_source ends here as well, since the cast of an empty pointer is empty.
  auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source);
  if (!source) {
    RTC_LOG(LS_ERROR) << "PluginPushStream::start av_source is not a stream source";
    return false;
  }
  // The picture is optional but sound is not: without a video source the push goes on as audio
  // only, while a missing audio source fails the start further down.
  if (source->_videoSource) {
    yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
    if (!vc) return false;
    // The source receives a raw pointer to a consumer reached through _video_src, so stop has to
    // remove it while that element still exists. The same holds for the audio consumer.
    source->_videoSource->addVideoConsumer(vc);
  } else {
    RTC_LOG(LS_INFO) << "PluginPushStream::start no video: audio only";
    if (_avSyncMediaFilter) _avSyncMediaFilter->muteVideo(true);
    // The sink then publishes sound alone, without waiting for a picture.
    if (_sink) _sink->muteVideo(true);
  }
  if (!source->_audioSource) {
    RTC_LOG(LS_ERROR) << "PluginPushStream::start no audio source";
    return false;
  }
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  if (!ac) return false;
  source->_audioSource->addAudioConsumer(ac);
  if (!_chain->start()) {
    RTC_LOG(LS_ERROR) << "PluginPushStream::start chain start failed";
    return false;
  }
  // The sender comes last because its frames are forwarded to the metadata source, which belongs
  // to the chain started just above.
  if (_mediaInfoSender && !_mediaInfoSender->start()) return false;
  return true;
}

// Every pointer is tested, so this also works after a start that failed halfway. The consumers are
// removed before the chain stops, which ends the supply of new frames first. The result is true in
// every case.
bool PluginPushStream::stop() {
  RTC_LOG(LS_INFO) << "PluginPushStream::stop stream_name[" << _stream_name << "]";
  if (_mediaInfoSender) _mediaInfoSender->stop();
  if (auto source = std::dynamic_pointer_cast<StreamAVSource>(_cfg.av_source)) {
    yms_core::VideoConsumer* vc = _video_src ? _video_src->getVideoConsumer() : nullptr;
    yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
    if (source->_videoSource && vc) source->_videoSource->removeVideoConsumer(vc);
    if (source->_audioSource && ac) source->_audioSource->rmoveAudioConsumer(ac);
  }
  if (_chain) {
    _chain->stop();
    _chain->release();
  }
  return true;
}

int32_t PluginPushStream::getAudioLevel() {
  yms_core::AudioConsumer* ac = _audio_src ? _audio_src->getAudioConsumer() : nullptr;
  return ac ? ac->level() : 0;
}

void PluginPushStream::getStreamReportInfo(StreamReportInfo& info) {
  info.protocol = _ssp_context.protocol;
  info.ssp = _ssp_context.provider;
}

void PluginPushStream::getOutputStreamQosStat(OutputStreamQosStat& stat) {
  std::lock_guard<std::mutex> lock(_qosMutex);
  stat = _qos;
}

// Copies only the listed fields. Any other field of _qos keeps its initial value, and
// getOutputStreamQosStat hands that out, so a new statistic has to be added here to become
// visible.
void PluginPushStream::qosTaken(OutputStreamQosStat& stat) {
  std::lock_guard<std::mutex> lock(_qosMutex);
  _qos.vcap_fps = stat.vcap_fps;
  _qos.venc_fps = stat.venc_fps;
  _qos.rtt = stat.rtt;
  _qos.video_bitrate = stat.video_bitrate;
  _qos.audio_bitrate = stat.audio_bitrate;
  _qos.video_nack_num = stat.video_nack_num;
  _qos.audio_nack_num = stat.audio_nack_num;
  _qos.al = stat.al;
  _qos.protocol = stat.protocol;
  _qos.provider = stat.provider;
  _qos.aec = stat.aec;
}

// ---- side information ----------------------------------------------------------------

void PluginPushStream::onMediaInfoFrame(std::shared_ptr<yms_core::MediaFrame> frame) {
  forwardToSideInfoSource(_metaDataInteractiveSrc.get(), frame);
}

// ---- mode ----------------------------------------------------------------------

void PluginPushStream::setStreamMode(int32_t mode) {
  // The mode changes nothing in the chain: it is reported straight back as a success, with the
  // mode also placed in the event's code. Without an owner or engine no event is sent.
  YmsEngineImpl* engine = _owner ? _owner->engine() : nullptr;
  if (!engine) return;
  OutputStreamEventInfo info = eventInfo(0);
  info.code = mode;
  engine->setOutputStreamModeSuccess(info, mode, 0);
}

}  // namespace yms

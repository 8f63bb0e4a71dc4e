/*
 * Records what one source handle stands for into a file, through a chain that runs from two source
 * elements, by way of encoders where needed, into an FFmpeg sink. The constructor creates the
 * elements; start adds and links those the options call for, then gives the source elements'
 * consumers to a pull stream, a push stream or a capture pair. Those consumers are raw pointers
 * into the source elements, so detach, run by both stop and the destructor, takes them back before
 * the elements go. It relies on the _bound and _attached members, which start fills as it hands
 * the consumers out.
 */
#include "record/record_stream.h"

#include "rtc_logging.h"
#include "yms_core/yms_json.h"
#include "yms_engine_avsource.h"
#include "yms_engine_parts.h"

namespace yms {

namespace {

// Gives null both for an empty av_source and for a handle of another class, so start, stop and
// detach test the result.
StreamAVSource* avSourceOf(const RecordStreamOptions& options) {
  return dynamic_cast<StreamAVSource*>(options.av_source.get());
}

// The notification a stream runs when it stops: the handle forgets the
// stream. It runs on a core thread, so it keeps the handle only weakly.
std::function<void()> streamStopNotice(const std::shared_ptr<IStreamAVSource>& source, bool input) {
  std::weak_ptr<IStreamAVSource> weak = source;
  return [weak, input] {
    auto held = weak.lock();
    // A dynamic_cast of null yields null, so the one test below covers an expired handle as well
    // as one of another class.
    auto* handle = dynamic_cast<StreamAVSource*>(held.get());
    if (!handle) return;
    if (input) {
      RTC_LOG(LS_ERROR) << "inputstream stops! so its recording also stops!";
      handle->_inputStream = nullptr;
    } else {
      RTC_LOG(LS_ERROR) << "outputstream stops! so its recording also stops!";
      handle->_outputStream = nullptr;
    }
  };
}

}  // namespace

IRecordMediaStream::~IRecordMediaStream() { RTC_LOG(LS_INFO) << "IRecordMediaStream destroy"; }

RecordMediaStream::RecordMediaStream(const std::string& path, const RecordStreamOptions& options,
                                     YmsEngineRecordStreamEvent* event)
    : _recordFilePath(path), _recordEvent(event) {
  RTC_LOG(LS_INFO) << "RecordMediaStream::RecordMediaStream";
  _options = options;
  _chain = yms_core::createMediaChain(this);
  _videoSrc = yms_core::createMediaSrc("WebrtcVideoSrc");
  _videoSrc->setName("recordVideoSrc");
  _audioSrc = yms_core::createMediaSrc("WebrtcAudioSrc");
  _audioSrc->setName("recordAudioSrc");
  // The hardware encoder wins when both flags are set. The choice is made here once: build
  // replaces the options later but creates no new encoder.
  const char* encoder = options.hw_encoder           ? "H264HwEncoderFilter"
                        : options.use_ffmpeg_encoder ? "FFH264EncoderFilter"
                                                     : "X264EncoderFilter";
  _videoEncoder = yms_core::createMediaFilter(encoder);
  _audioEncoder = yms_core::createMediaFilter("AACEncoderFilter");
  _audioConverter = yms_core::createMediaFilter("PCMStandardMediaFilter");
  _ffmpegSink = yms_core::createMediaSink("FFMpegMediaSink");
}

RecordMediaStream::~RecordMediaStream() {
  RTC_LOG(LS_INFO) << "RecordMediaStream ~RecordMediaStream";
  // Our consumers live in the source elements below: no stream or source may
  // keep them past this point, whether or not stop ran.
  detach(false);
  // The chain holds this object as its callback, so it is stopped and released before the elements
  // are dropped.
  if (_chain) {
    _chain->stop();
    _chain->release();
    _chain.reset();
  }
  _ffmpegSink.reset();
  _audioConverter.reset();
  _audioEncoder.reset();
  _videoEncoder.reset();
  _audioSrc.reset();
  _videoSrc.reset();
}

// Only logs; the teardown happens in stop and in the destructor.
void RecordMediaStream::release() { RTC_LOG(LS_INFO) << "RecordMediaStream release"; }

bool RecordMediaStream::build(const std::string& path, const RecordStreamOptions& options) {
  RTC_LOG(LS_INFO) << "RecordMediaStream build";
  // Skips the copy when the caller passes this object's own path.
  if (&path != &_recordFilePath) _recordFilePath = path;
  _options = options;
  return true;
}

yms_core::VideoConsumer* RecordMediaStream::getVideoConsumer() {
  return _videoSrc ? _videoSrc->getVideoConsumer() : nullptr;
}

yms_core::AudioConsumer* RecordMediaStream::getAudioConsumer() {
  return _audioSrc ? _audioSrc->getAudioConsumer() : nullptr;
}

// Depends on nothing but its arguments, so the document can be built and examined without a
// running chain.
std::string RecordMediaStream::setupDocument(const std::string& path, const RecordStreamOptions& o) {
  yms_core::YmsJsonObject doc;
  if (o.need_audio_encode) {
    yms_core::YmsJsonObject aac;
    aac["bitrate"] = o.audio_bitrate;
    doc["AACEncoderFilter"] = aac;
  }
  // The encoder section is left out when video passes through unencoded. In it, bufferSize is
  // multiplied as unsigned so that a very large frame wraps instead of overflowing a signed int;
  // 1280 by 720 gives 92160000.
  if (o.need_video_encode) {
    yms_core::YmsJsonObject x;
    x["rateControl"] = "CRF";
    x["preset"] = "ultrafast";
    x["tune"] = "animation";
    // A 32-bit product, as the encoder settings hold it.
    x["bufferSize"] = static_cast<int32_t>(static_cast<uint32_t>(o.video_width) *
                                           static_cast<uint32_t>(o.video_height) * 100u);
    x["crf"] = 28;
    x["gop"] = 20;
    x["bitrate"] = o.video_bitrate;
    x["width"] = o.video_width;
    x["height"] = o.video_height;
    x["fps"] = o.fps;
    x["useBufsize"] = false;
    x["repeatHeaders"] = true;
    x["bframes"] = 0;
    doc["X264EncoderFilter"] = x;
  }
  yms_core::YmsJsonObject audioSrc, videoSrc, sink;
  audioSrc["isRecord"] = true;
  audioSrc["needEncode"] = o.need_audio_encode;
  videoSrc["isRecord"] = true;
  videoSrc["needEncode"] = o.need_video_encode;
  doc["AudioSrc"] = audioSrc;
  doc["VideoSrc"] = videoSrc;
  sink["recordFilePath"] = path;
  sink["width"] = o.video_width;
  sink["height"] = o.video_height;
  sink["videoBitrate"] = o.video_bitrate;
  sink["sampleRate"] = o.audio_sample_rate;
  sink["channels"] = o.audio_channels;
  sink["fps"] = o.fps;
  sink["audioBitrate"] = o.audio_bitrate;
  // With no AAC encoder in the chain the sink receives the source's audio as it comes, so the
  // codec name has to come from the options.
  sink["audioEncoder"] = o.need_audio_encode ? std::string("aac") : o.audio_encoder;
  sink["hasAudio"] = o.has_audio;
  sink["hasVideo"] = o.has_video;
  doc["FFmpegMediaSink"] = sink;
  return yms_core::YmsJsonValue(doc).toJson();
}

// Any step that fails returns false without undoing the earlier ones; stop or the destructor takes
// back consumers already handed out.
bool RecordMediaStream::start() {
  RTC_LOG(LS_INFO) << "RecordMediaStream start";
  _chain->addMediaObject(_audioSrc);
  _chain->addMediaObject(_videoSrc);
  _chain->addMediaObject(_ffmpegSink);
  if (_options.need_audio_encode) {
    _chain->addMediaObject(_audioEncoder);
    _chain->addMediaObject(_audioConverter);
  }
  if (_options.need_video_encode) _chain->addMediaObject(_videoEncoder);

  if (!_chain->setup(setupDocument(_recordFilePath, _options))) {
    RTC_LOG(LS_ERROR) << "RecordMediaStream start: the chain refused its set-up";
    return false;
  }
  struct Link {
    bool when;
    std::shared_ptr<yms_core::IMediaObj> from, to;
    const char* text;
  };
  // The two flags pick the route for each medium on its own. With audio encoding on and video
  // encoding off, audio runs source, converter, encoder, sink, while video is linked straight from
  // source to sink.
  const bool ae = _options.need_audio_encode, ve = _options.need_video_encode;
  const Link links[] = {
      {ae, _audioSrc, _audioConverter, "connectMediaObject [_audio_src --- _audio_coverter] error!"},
      {ae, _audioConverter, _audioEncoder, "connectMediaObject [_audio_coverter --- _audio_encoder] error!"},
      {ae, _audioEncoder, _ffmpegSink, "connectMediaObject [_audio_encoder --- _ffmpeg_sink] error!"},
      {!ae, _audioSrc, _ffmpegSink, "connectMediaObject [audio_src --- _ffmpeg_sink] error!"},
      {ve, _videoSrc, _videoEncoder, "connectMediaObject [video_src --- _video_encoder] error!"},
      {ve, _videoEncoder, _ffmpegSink, "connectMediaObject [_video_encoder --- _ffmpeg_sink] error!"},
      {!ve, _videoSrc, _ffmpegSink, "connectMediaObject [video_src --- _ffmpeg_sink] error!"},
  };
  for (const auto& l : links) {
    if (!l.when) continue;
    if (!_chain->connectMediaObject(l.from, l.to, 0)) {
      RTC_LOG(LS_ERROR) << l.text;
      return false;
    }
  }

  StreamAVSource* handle = avSourceOf(_options);
  if (!handle) {
    RTC_LOG(LS_ERROR) << "record avSource is nullptr!";
    return false;
  }
  yms_core::AudioConsumer* a = getAudioConsumer();
  yms_core::VideoConsumer* v = getVideoConsumer();
  // A pull stream is preferred to a push stream, and the capture pair is used only when the handle
  // has neither.
  if (handle->_inputStream) {
    // Noted before the consumers are added, so that detach finds the stream whatever happens next.
    _boundInputStream = handle->_inputStream;
    if (!a || !v) return false;
    _boundInputStream->addRecordAudioConsumer(a);
    _boundInputStream->addRecordVideoConsumer(v);
    _boundInputStream->addRecordEvent(streamStopNotice(_options.av_source, true));
  } else if (handle->_outputStream) {
    _boundOutputStream = handle->_outputStream;
    if (!a || !v) return false;
    // Set before the stream gets the consumer, so the flag is already in place when the first
    // audio frame arrives.
    a->_needRaw = _options.need_audio_encode;
    _boundOutputStream->addRecordAudioConsumer(a);
    _boundOutputStream->addRecordVideoConsumer(v);
    _boundOutputStream->addRecordEvent(streamStopNotice(_options.av_source, false));
  } else {
    if (!handle->_videoSource || !v) return false;
    handle->_videoSource->addVideoConsumer(v);
    // Kept at once: if the audio source turns out to be missing below, detach can still withdraw
    // the video consumer. The shared pointer also keeps the capture source alive until then.
    _attachedVideoSource = handle->_videoSource;
    if (!handle->_audioSource || !a) return false;
    handle->_audioSource->addAudioConsumer(a);
    _attachedAudioSource = handle->_audioSource;
  }
  // Comes last, when all links and consumers are in place.
  return _chain->start();
}

// Works in two passes. The first, for stop only, goes through the handle; the second goes by what
// start noted and also serves the destructor. Both clear the members they have dealt with, so a
// destructor that runs after stop finds nothing left to remove.
void RecordMediaStream::detach(bool fromStop) {
  yms_core::AudioConsumer* a = getAudioConsumer();
  yms_core::VideoConsumer* v = getVideoConsumer();
  StreamAVSource* handle = avSourceOf(_options);
  if (fromStop && handle) {
    // Puts back the streams start bound, so that removal reaches the stream that was given the
    // consumers. For a capture recording both are null, which leads to the last branch.
    handle->_inputStream = _boundInputStream;
    handle->_outputStream = _boundOutputStream;
    if (handle->_inputStream) {
      RTC_LOG(LS_ERROR) << "stop record!!";
      if (a) handle->_inputStream->removeRecordAudioConsumer(a);
      if (v) handle->_inputStream->removeRecordVideoConsumer(v);
      handle->_inputStream = nullptr;
      _boundInputStream = nullptr;
    } else if (handle->_outputStream) {
      if (a) handle->_outputStream->removeRecordAudioConsumer(a);
      if (v) handle->_outputStream->removeRecordVideoConsumer(v);
      handle->_outputStream = nullptr;
      _boundOutputStream = nullptr;
    } else {
      if (handle->_videoSource && v) handle->_videoSource->removeVideoConsumer(v);
      if (handle->_audioSource && a) handle->_audioSource->rmoveAudioConsumer(a);
    }
  }
  // What is still attached (no stop, or a handle changed or gone since start).
  if (_boundInputStream) {
    if (a) _boundInputStream->removeRecordAudioConsumer(a);
    if (v) _boundInputStream->removeRecordVideoConsumer(v);
    _boundInputStream = nullptr;
  }
  if (_boundOutputStream) {
    if (a) _boundOutputStream->removeRecordAudioConsumer(a);
    if (v) _boundOutputStream->removeRecordVideoConsumer(v);
    _boundOutputStream = nullptr;
  }
  if (_attachedVideoSource && v) _attachedVideoSource->removeVideoConsumer(v);
  if (_attachedAudioSource && a) _attachedAudioSource->rmoveAudioConsumer(a);
  _attachedVideoSource.reset();
  _attachedAudioSource.reset();
}

void RecordMediaStream::stop() {
  // A missing handle is only logged: detach then skips its first pass and works from the members.
  if (!avSourceOf(_options)) {
    RTC_LOG(LS_INFO) << "RecordMediaStream avSource:nullptr";
  }
  // Consumers are withdrawn first, so that no source goes on feeding a chain that is being
  // stopped.
  detach(true);
  RTC_LOG(LS_INFO) << "RecordMediaStream stop";
  if (_chain) {
    _chain->stop();
    _chain->release();
  }
}

void RecordMediaStream::pause() {
  RTC_LOG(LS_INFO) << "RecordMediaStream pause";
  // Pauses the chain only; the consumers stay attached to their source, so resume has nothing to
  // reconnect.
  if (_chain) _chain->pause(true);
}

void RecordMediaStream::resume() {
  RTC_LOG(LS_INFO) << "RecordMediaStream resume";
  if (_chain) _chain->pause(false);
}

// The position is the sink's, or 0 when there is no sink.
int64_t RecordMediaStream::getCurrentTimeStamp() { return _ffmpegSink ? _ffmpegSink->getCurrentTimeStamp() : 0; }

void RecordMediaStream::onRunningError(yms_core::IMediaObj*, int32_t error) {
  RTC_LOG(LS_INFO) << "RecordMediaStream::onRunningError: error:" << error;
  // Both kinds reach the application under the same code, -9993, and differ only in the text.
  // Other errors are just logged.
  if (error == yms_core::kMediaErrorIO)
    _recordEvent->onRecordStreamError(-9993, "io err");
  else if (error == yms_core::kMediaErrorMemory)
    _recordEvent->onRecordStreamError(-9993, "mem err");
}

}  // namespace yms

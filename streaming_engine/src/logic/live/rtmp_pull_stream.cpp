/*
 * Plays a live stream through a media chain whose source and video decoder are picked at each
 * start from the schedule's node list, the options and the failures remembered so far. configure()
 * sets limits and mutes, start() resets the run and startSync() builds and starts the chain. Chain
 * errors go through reconnect() to the work thread, which either reports them or retries on the
 * next URL or node. Delayed tasks compare a run number, so a stop or newer start cancels them. The
 * link-mic modes hand playback to a companion RTC stream and back, under a mutex that statistics
 * and timestamps share.
 */
#include "live/rtmp_pull_stream.h"

#include <algorithm>
#include <cwchar>

#include "http/yms_media_info_receiver.h"
#include "iyms_thread.h"
#include "rtc_logging.h"
#include "rtc_base/time_utils.h"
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
const PullKindTexts kTexts = {2};

// A caller's address that names a file on this machine rather than a server.
bool isLocalPath(const std::string& url) {
  if (url.compare(0, 5, "file:") == 0) return true;
  return url.find("://") == std::string::npos;
}

// True just when the lookup returns a positive length and the text is exactly "1". A zero or
// negative result, or other text such as "0" or "true", counts as no.
bool decoderVerdict(const wchar_t* key) {
  wchar_t buf[256];
  std::wmemset(buf, 0, 256);
  int n = yms_core::GetDetectIniConfig(key, buf, 256);
  return n > 0 && std::wstring(buf) == L"1";
}

}  // namespace

// The candidate sources and decoders are created here once and kept for the life of the object. A
// start builds no new ones: startSync() points _media_src and _video_decoder at the ones it wants,
// so a change of node or decoder is a change of pointer.
RtmpPullStream::RtmpPullStream(YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner)
    : PullStreamKind(kTexts, events, owner), _detector("RtmpPullStream") {
  RTC_LOG(LS_INFO) << " RtmpPullStream::RtmpPullStream createMediaChain";
  _chain = yms_core::createMediaChain(this);
  createSources({{&_rtmp_src, yms_core::kRtmpMediaSrc}, {&_httpflv_src, yms_core::kHttpFlvMediaSrc},
                 {&_ffmpeg_src, yms_core::kFFMpegMediaSrc}, {&_ffmpeg_hevc_src, yms_core::kFFMpegHevcSrc}});
  _video_decoder_hw = yms_core::createMediaFilter(yms_core::kFFVideoDecoderFilter);
  RTC_LOG(LS_INFO) << " RtmpPullStream::RtmpPullStream createMediaFilter FFH264DecoderFilter";
  // The HEVC decoder is the same filter kind as the hardware decoder above but a separate
  // instance, so each can be set up and connected without touching the other.
  createFilters({{&_video_decoder_sf, yms_core::kFFH264DecoderFilter},
                 {&_video_decoder_hevc, yms_core::kFFVideoDecoderFilter},
                 {&_audio_decoder, yms_core::kFFAACDecoderFilter}});
  _audio_render = yms_core::createMediaSink(yms_core::kWebrtcAudioSink);
  _sync_filter = yms_core::createMediaFilter(yms_core::kControlSyncFilter);
  createSinks({{&_metaDataInteractiveSink, yms_core::kMetaDataInteractiveSink},
               {&_videoRenderSink, yms_core::kVideoRenderSink}});
  PullQualityDetector::Owner o;
  o.events = _events;
  o.stream = _owner;
  // Without an owner the window report stays unset. With one, the callback holds the plain pointer
  // and does not keep the owner alive.
  if (_owner) {
    YmsEngineInputStream* in = _owner;
    o.reportWindow = [in](int32_t c, int32_t t, int32_t p) { in->_reportNeedSwitchDefinition(c, t, p); };
  }
  _detector.setOwner(o);
}

// Tasks posted to the hub capture this object, so detaching comes before any member is touched.
// The stop then ends the chain while its elements still exist, and only after that are the
// companion and the elements let go.
RtmpPullStream::~RtmpPullStream() {
  // A task of this stream still running ends first; queued ones are dropped.
  detachFromHub();
  RTC_LOG(LS_INFO) << "RtmpPullStream::~RtmpPullStream begin";
  stop();
  {
    // This object registered itself as a video consumer of the companion in modeTask(). It is
    // taken off before the companion goes back to the engine, so that no frame is delivered to a
    // destroyed object.
    std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
    if (_rtc_stream) {
      _rtc_stream->removeVideoConsumer(this);
      if (_owner && _owner->engine()) _owner->engine()->releasePullStream(_rtc_stream, nullptr);
      _rtc_stream = nullptr;
    }
  }
  if (_audio_render) {
    if (auto* producer = _audio_render->getAudioProducer()) {
      RTC_LOG(LS_INFO) << "RtmpPullStream::~RtmpPullStream removeAudioProducer";
      // The speaker sink takes only producers of this type, hence the cast. The producer comes
      // from _audio_render, so it has to leave the sink before the render element is released
      // below.
      if (auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer))
        if (auto sink = avSourceManagerInstance()->getSpkSink()) sink->removeAudioProducer(spk);
      RTC_LOG(LS_INFO) << "RtmpPullStream::~RtmpPullStream removeAudioProducer finished";
    } else {
      RTC_LOG(LS_WARNING) << "RtmpPullStream::~RtmpPullStream producer is null";
    }
  }
  // These plain pointers only serve to tell which element sent a callback. They are cleared before
  // the elements they point to are released.
  _media_src_obj = nullptr;
  _video_decoder_obj = nullptr;
// Expands to two statements, so it can't stand as the body of an if without braces.
#define YMS_RELEASE(member)                                                       \
  RTC_LOG(LS_INFO) << "RtmpPullStream::~RtmpPullStream set " #member " null"; \
  member.reset()
  YMS_RELEASE(_chain);
  YMS_RELEASE(_media_src);
  YMS_RELEASE(_video_decoder);
  YMS_RELEASE(_video_decoder_hw);
  YMS_RELEASE(_video_decoder_sf);
  YMS_RELEASE(_audio_decoder);
  YMS_RELEASE(_audio_render);
  YMS_RELEASE(_sync_filter);
  YMS_RELEASE(_metaDataInteractiveSink);
  YMS_RELEASE(_videoRenderSink);
#undef YMS_RELEASE
  _media_info_receiver.reset();
  RTC_LOG(LS_INFO) << "RtmpPullStream::~RtmpPullStream finished";
}


// ---- build -----------------------------------------------------------------------------

void RtmpPullStream::configure() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::build streamName = " << _streamName;
  // Retries are counted from here on: neither start() nor a successful connection sets the count
  // back to zero.
  _retryCount = 0;
  // _definition is the definition being asked for, _optionsDefinition the one in effect. They
  // differ only while a switch is pending: commitSizeAndDefinition() then copies the first to the
  // second, and a failed switch copies the second back to the first.
  _definition = _options.definition;
  _optionsDefinition = _options.definition;
  _detector.setNames(_streamName, _stream_key);
  RTC_LOG(LS_INFO) << "RtmpPullStream::build definition_gray:" << (_options.definition_gray ? 1 : 0)
                   << ",definition_config_string:" << _options.definition_config_string
                   << ",_definition:" << _definition.load();
  {
    // Only a non-empty JSON object replaces the thresholds. For empty text, broken JSON, an array
    // or "{}" the former _gray_config stays, and it is handed to the detector in either case.
    yms_core::YmsJsonValue v;
    if (v.fromJson(_options.definition_config_string) && v.type() == yms_core::YmsJsonObjectType &&
        !v.toObject().members().empty())
      _gray_config = PullQualityDetector::thresholdsFromConfig(_options.definition_config_string);
    _detector.setThresholds(_gray_config);
  }
  {
    yms_core::YmsJsonValue v;
    if (v.fromJson(_ssp_context.class_config_json)) {
      yms_core::YmsJsonObject mine = v.toObject()["RtmpPullStream"].toObject();
      // This limit holds until startSync() has found a usable node, whose extra_value then
      // replaces it.
      if (const auto* m = mine.find("maxRetryCount")) _maxRetryCount = m->toInt(_maxRetryCount);
    }
  }
  // The options say what to play and the mutes what to silence, hence the negation.
  mutePullAudio(!_options.has_audio);
  mutePullVideo(!_options.has_video);
  takeMediaInfoReceiver("RtmpPullStream::build mediaInfoReliable is true",
                        "RtmpPullStream::build media info receiver build",
                        [this](std::shared_ptr<MediaFrame> f) { dispatchMediaInfo(f); });
  _detector.resetBuffering();
  RTC_LOG(LS_INFO) << "RtmpPullStream::build sync finished";
}

// ---- start -----------------------------------------------------------------------------

bool RtmpPullStream::start() {
  // Opens a new run. Clearing the stop flag allows reconnects again, and the new run number makes
  // delayed restarts of earlier runs drop themselves. Retries call startSync() directly, so they
  // keep the run number, the grown delay and the last frame size.
  _is_outer_stop = false;
  ++_runEpoch;
  _reconnectDelayMs = _reconnectFirstMs.load();
  // No frame has this size, so the first rendered frame counts as a size change and the size event
  // is raised for it.
  _video_width = -1;
  _video_height = -1;
  return startSync();
}

// Builds and starts the chain for the current node and URL indexes, and returns false as soon as
// something is lacking. It neither stops a running chain nor touches the stop flag, so a caller
// that restarts runs innerStop() first.
bool RtmpPullStream::startSync() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::start sync";
  _first_video_frame = false;
  // The wish comes from the options or the schedule, the veto from an earlier failure. The outcome
  // is written back to _options because the error handlers and statistics read there what this
  // attempt really uses.
  const bool useHevc = (_options.use_hevc || _ssp_context.use_hevc) && !_hevc_read_failed;
  _options.use_hevc = useHevc;
  bool hw = (_options.hw_decode || _ssp_context.hw_decode) && !_hw_decode_failed;
  _options.hw_decode = hw;
  RTC_LOG(LS_INFO) << "[HWDecode]RtmpPullStream::build hw_decode[" << hw << "] streamName[" << _streamName
                   << "] _hw_decode_failed[" << _hw_decode_failed.load() << "] _ssp_context.hw_decode["
                   << _ssp_context.hw_decode << "]";
  const bool hw264 = decoderVerdict(L"h264");
  const bool hw265 = decoderVerdict(L"h265");
  RTC_LOG(LS_INFO) << "win_hw_enable_264:" << hw264 << ",win_hw_enable_265:" << hw265;
  // Hardware decoding needs both verdicts, whatever codec the stream has: with h264 at "1" and
  // h265 at "0" the software decoder is used.
  hw = hw && hw264 && hw265;
  _options.hw_decode = hw;
  if (hw) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::build hw decoder";
    _video_decoder = _video_decoder_hw;
  } else {
    RTC_LOG(LS_INFO) << "RtmpPullStream::build sf decoder";
    _video_decoder = _video_decoder_sf;
  }
  _render_frame_count = 0;
  // An HEVC start begins at node 1 whatever node a reconnect had moved to. If the list has a
  // single node, 1 is out of range and the check below turns it into 0.
  if (useHevc) _current_cdn_index = 1;
  const auto& nodes = _ssp_context.rtmp_node_info;
  const int32_t count = static_cast<int32_t>(nodes.size());
  // reconnectTask() advances the index without wrapping it, and the list may have changed length.
  // With three nodes, an index of 3 becomes 0 here.
  if (_current_cdn_index < 0 || _current_cdn_index >= count) _current_cdn_index = 0;
  RTC_LOG(LS_INFO) << "RtmpPullStream::start sync _current_cdn_index[" << _current_cdn_index
                   << "] _ssp_context.rtmp_node_info.size()[" << count << "]";
  if (nodes.empty()) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::start sync _ssp_context.rtmp_node_info is empty";
    return false;
  }
  // One pass over the node list, beginning at the current node: the first
  // node that yields URLs for this definition is used.
  std::vector<std::string> urls;
  // The index wraps, so each node is asked once at most: with three nodes and a start at 2, the
  // order is 2, 0, 1.
  for (int32_t tried = 0; tried < count; ++tried) {
    if (tried > 0) {
      if (tried == 2) {
        RTC_LOG(LS_INFO) << "RtmpPullStream::start urlList is empty, reconnect ";
      }
      _current_cdn_index = (_current_cdn_index + 1) % count;
    }
    _rtmp_node = nodes[_current_cdn_index];
    if (tried == 0) {
      RTC_LOG(LS_INFO) << "RtmpPullStream::start";
    }
    urls = _rtmp_node.selectStreamUrl(_definition, false, useHevc);
    RTC_LOG(LS_INFO) << "RtmpPullStream::start sync definition is " << _definition.load()
                     << " urlList size = " << urls.size() << " use_hevc:" << useHevc;
    if (!urls.empty()) break;
  }
  if (urls.empty()) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::start urlList is empty on every node (" << count
                      << "), start failed";
    // After a full pass this step leads back to the node the pass began with: 2, 0, 1 were tried,
    // and 1 + 1 gives 2 again.
    _current_cdn_index = (_current_cdn_index + 1) % count;
    return false;
  }
  // Nodes can offer different numbers of URLs, so an index that suited the former node may lie
  // past this list's end.
  if (_current_url_index < 0 || _current_url_index >= static_cast<int32_t>(urls.size())) _current_url_index = 0;
  std::string url = urls[_current_url_index];
  _maxRetryCount = _rtmp_node.extra_value;
  RTC_LOG(LS_INFO) << "RtmpPullStream::start _current_url_index[" << _current_url_index << "]  _current_cdn_index ["
                   << _current_cdn_index << "] url[" << urlForLog(url) << "]";
  // The order of these checks is a ranking. The URL gives a first choice, the node's ffmpeg flag
  // overrides it, and HEVC overrides both and replaces the video decoder chosen above too.
  if (url.compare(0, 4, "rtmp") == 0) {
    _media_src = _rtmp_src;
  } else if (url.compare(0, 4, "http") == 0 && url.find(".flv") != std::string::npos) {
    _media_src = _httpflv_src;
  }
  if (_rtmp_node.ffmpeg) _media_src = _ffmpeg_src;
  if (useHevc) {
    RTC_LOG(LS_INFO) << "use_hevc";
    _media_src = _ffmpeg_hevc_src;
    _video_decoder = _video_decoder_hevc;
  }
  _current_url = url;
  _ssp_context.provider = _rtmp_node.desc;
  // The caller's address replaces only what the elements are told to open. The source was chosen
  // from the node's URL, and _current_url, which the failure reports name, keeps that URL as well.
  const bool callerUrl = !_options.cdn_url.empty();
  if (callerUrl) url = _options.cdn_url;
  if (!_media_src) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::start no source takes url[" << urlForLog(url) << "], start failed";
    return false;
  }
  // onMediaFrame() and onRunningError() compare the sender with these atomics instead of reading
  // the shared pointers, which a restart reassigns.
  _media_src_obj = _media_src.get();
  _video_decoder_obj = _video_decoder.get();

  yms_core::YmsJsonObject doc;
  // One document serves all elements: each setup() below receives the whole text, with the
  // settings grouped under element names. The address is therefore written under all three source
  // names, whichever source was picked.
  for (const char* src : {"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc"}) {
    yms_core::YmsJsonObject& s = doc[src].asObject();
    s["url"] = url;
    s["streamName"] = _streamName;
    // Only an address the caller gave may name a file here.
    if (callerUrl && isLocalPath(url)) s["allow_local_file"] = true;
  }
  doc["PCMStandardMediaFilter"].asObject()["outMs"] = 10;
  {
    yms_core::YmsJsonObject& s = doc["ControlSyncFilter"].asObject();
    s["streamName"] = _streamName;
    // The buffer bounds belong to the node, so a reconnect that moves to another node also changes
    // the audio buffering.
    s["audio_min_buffer_ms"] = _rtmp_node.minBuffer;
    s["audio_max_buffer_ms"] = _rtmp_node.maxBuffer;
  }
  doc["WebrtcAudioSink"].asObject()["streamName"] = _streamName;
  {
    yms_core::YmsJsonObject& s = doc["VideoRenderSink"].asObject();
    s["user_start_time"] = static_cast<unsigned>(_ssp_context.extra_int);
    s["streamName"] = _streamName;
    s["hw_decode"] = hw;
  }
  {
    yms_core::YmsJsonObject& s = doc["VideoDecoder"].asObject();
    s["streamName"] = _streamName;
    s["hw_decode"] = hw;
    s["hw_decode_detect"] = false;
  }
  const std::string text = yms_core::YmsJsonValue(doc).toJson();

  // Each step pairs a log text with its action, so a failed start can name the step it failed at.
  // The actions capture locals by reference and must not outlive this call.
  struct Step {
    const char* text;
    std::function<bool()> run;
  };
  auto connect = [this](const std::shared_ptr<IMediaObj>& a, const std::shared_ptr<IMediaObj>& b) {
    return _chain && _chain->connectMediaObject(a, b, 0);
  };
  auto add = [this](const std::shared_ptr<IMediaObj>& a) { return _chain && _chain->addMediaObject(a); };
  auto setup = [&text](const std::shared_ptr<IMediaObj>& e) { return e && e->setup(text); };
  // The source feeds both decoders and the side-information sink; the decoders meet in the sync
  // filter, which feeds the video and audio sinks. Setup comes first, then connections and
  // additions, and the chain is started only after the whole table has run.
  const Step steps[] = {
      {"_media_src setup", [&] { return setup(_media_src); }},
      {"_video_decoder setup", [&] { return setup(_video_decoder); }},
      {"_audio_decoder setup", [&] { return setup(_audio_decoder); }},
      {"_audio_render setup", [&] { return setup(_audio_render); }},
      {"_videoRenderSink setup", [&] { return setup(_videoRenderSink); }},
      {"_sync_filter setup", [&] { return setup(_sync_filter); }},
      {"connect _media_src _video_decoder", [&] { return connect(_media_src, _video_decoder); }},
      {"connect _media_src _audio_decoder", [&] { return connect(_media_src, _audio_decoder); }},
      {"connect _media_src _metaDataInteractiveSink", [&] { return connect(_media_src, _metaDataInteractiveSink); }},
      {"connect _video_decoder _sync_filter", [&] { return connect(_video_decoder, _sync_filter); }},
      {"connect _audio_decoder _sync_filter", [&] { return connect(_audio_decoder, _sync_filter); }},
      {"connect _sync_filter _videoRenderSink", [&] { return connect(_sync_filter, _videoRenderSink); }},
      {"addMediaObject _videoRenderSink", [&] { return add(_videoRenderSink); }},
      {"connect _sync_filter _audio_render", [&] { return connect(_sync_filter, _audio_render); }},
      {"addMediaObject _sync_filter", [&] { return add(_sync_filter); }},
      {"addMediaObject _media_src", [&] { return add(_media_src); }},
      {"addMediaObject _video_decoder", [&] { return add(_video_decoder); }},
      {"addMediaObject _audio_decoder", [&] { return add(_audio_decoder); }},
      {"addMediaObject _audio_render", [&] { return add(_audio_render); }},
      {"addMediaObject addMediaObject", [&] { return add(_metaDataInteractiveSink); }},
  };
  // The first failing step ends the start, and the steps before it are not undone here. Taking the
  // chain down is the work of innerStop().
  for (const auto& s : steps) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::start " << s.text;
    if (!s.run()) {
      RTC_LOG(LS_ERROR) << "RtmpPullStream::start " << s.text << " failed";
      return false;
    }
  }

  RTC_LOG(LS_INFO) << "RtmpPullStream::start getAudioProducer";
  // A missing producer fails the start, as this stream would have no sound to hand to the speaker.
  // It is registered before the chain starts, so the speaker knows it when the first audio
  // arrives.
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::start getAudioProducer failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "RtmpPullStream::start spk addAudioProducer";
  // A missing manager or speaker sink is no failure: the chain starts anyway, and only the
  // registration is left out.
  if (IYmsAVSourceManager* manager = avSourceManagerInstance()) {
    if (auto sink = manager->getSpkSink()) {
      if (auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer)) sink->addAudioProducer(spk);
      wakeSpeaker(manager);
    }
  }
  RTC_LOG(LS_INFO) << "RtmpPullStream::start spk addAudioProducer finished";
  // Started ahead of the chain, so the receiver is already running when the first side information
  // arrives.
  if (_media_info_receiver) _media_info_receiver->start();
  RTC_LOG(LS_INFO) << "RtmpPullStream::start chain start";
  const bool ok = _chain && _chain->start();
  RTC_LOG(LS_INFO) << "RtmpPullStream::start chain start finished! ret = " << ok;
  return ok;
}

// ---- stop and reconnect ------------------------------------------------------------------

void RtmpPullStream::stop() {
  // The flag is set before the chain is taken down, so an error raised during the teardown finds
  // it in reconnect() and starts no retry. The flag alone would not stop a restart still waiting
  // when start() follows at once: a task queued in run 4 sees run 6 after a stop and a start, and
  // drops itself.
  _is_outer_stop = true;
  ++_runEpoch;
  // The decoder fallbacks outlive a stop: the owning input stream stops and
  // starts this kind for each of its retries, and a retry must not go back to
  // the decoder or stream that just failed. A new pull makes a new kind.
  innerStop();
  RTC_LOG(LS_INFO) << "RtmpPullStream::stop sync finished";
}

// Takes the chain down without marking the stream as stopped: the stop flag and run number stay as
// they are, so reconnects, definition switches and decoder fallbacks can call startSync()
// afterwards. The return value is always true.
bool RtmpPullStream::innerStop() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::stop";
  // reconnectTask() tells a lost connection from a failed one by this flag, so it has to read it
  // before calling here.
  _connected = false;
  {
    std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
    // The companion is stopped but kept. A later prepare reuses it, and only the destructor gives
    // it back.
    if (_rtc_stream) _rtc_stream->stop();
  }
  _stream_mode = 0;
  if (_media_info_receiver) _media_info_receiver->stop();
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (producer) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::stop removeAudioProducer";
    if (auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer))
      if (IYmsAVSourceManager* manager = avSourceManagerInstance())
        if (auto sink = manager->getSpkSink()) sink->removeAudioProducer(spk);
    RTC_LOG(LS_INFO) << "RtmpPullStream::stop removeAudioProducer finished";
  } else {
    RTC_LOG(LS_WARNING) << "RtmpPullStream::stop producer is null";
  }
  stopAndReleaseChain(_chain.get(), "RtmpPullStream");
  {
    std::lock_guard<std::mutex> lock(_recordEventMutex);
    _record_event = nullptr;
  }
  return true;
}

void RtmpPullStream::setReconnectSpacing(int firstMs, int maxMs) {
  // The largest spacing is never below the first: 500 and 200 give a first and a largest of 500.
  // The current delay restarts at the first value too.
  _reconnectFirstMs = firstMs;
  _reconnectMaxMs = std::max(firstMs, maxMs);
  _reconnectDelayMs = firstMs;
}

// Called from the chain's error callbacks, so the work is posted rather than done inside them. The
// task is tied to this object, which lets the destructor drop it while it is still queued.
void RtmpPullStream::reconnect(int error) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect start";
  if (_is_outer_stop) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect _is_outer_stop is true";
    return;
  }
  RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect _input_stream_thread async start";
  yms_core::WorkThreadAsyncInvoke([this, error] { reconnectTask(error); }, this);
}

void RtmpPullStream::reconnectTask(int error) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect _input_stream_thread async start in";
  if (_is_outer_stop) return;  // stopped while the task waited
  InputStreamEventInfo info = eventInfo(2, error);
  // An error during a switch means the switch failed. The definition in effect is restored before
  // the event is raised, so the event and the next start both carry the old one.
  if (_definition_switching) {
    _definition = _optionsDefinition.load();
    _definition_switching = false;
    info.definition = _definition;
    if (_events) _events->onInputStreamSwitchDefinitionFailed(info);
  }
  if (!_events) return;
  info.definition = 0;
  // When name and key are equal, nothing is retried or torn down here: the owner hears of a
  // disconnect or a failed connection and decides what follows. Other streams go on to the retry
  // code below.
  if (_streamName == _stream_key) {
    if (_connected) {
      RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect aliasStream onInputStreamDisconnect";
      _events->onInputStreamDisconnect(info);
    } else {
      RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect aliasStream onInputStreamConnFailed";
      _events->onInputStreamConnFailed(info);
    }
    return;
  }
  // With a limit of 3, the errors that find the count at 0, 1 and 2 lead to a retry, and the
  // fourth one ends in the failure branch.
  if (_retryCount < _maxRetryCount) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect _retryCount(" << _retryCount << ") < _maxRetryCount ("
                     << _maxRetryCount << ")";
    // The URLs of a node are used up before the next node is tried. With two URLs, index 0 becomes
    // 1 on the same node; the next error makes it 2, which is past the list, so the node advances
    // and the URL index returns to 0.
    ++_current_url_index;
    const auto& list = _rtmp_node.selectStreamUrl(_optionsDefinition, false, _options.use_hevc);
    if (_current_url_index >= static_cast<int32_t>(list.size())) {
      ++_current_cdn_index;
      _current_url_index = 0;
    }
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect _current_url_index[" << _current_url_index
                     << "]  _current_cdn_index [" << _current_cdn_index << "]";
    ++_retryCount;
    // Reported only if the source had started. A retry that never connected raises no event, so
    // the listener hears of one loss and not of each attempt.
    if (_connected) {
      RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect aliasStream onInputStreamDisconnect";
      _events->onInputStreamDisconnect(info);
    }
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect stop";
    innerStop();
    // A refused connection fails at once: the next attempt waits, from the
    // first spacing doubling up to the largest; a connection resets it.
    const int delay = _reconnectDelayMs.load();
    // With a first spacing of 1000 and a largest of 8000, the waits are 1000, 2000, 4000, 8000 and
    // then 8000 again.
    _reconnectDelayMs = std::min(delay * 2, _reconnectMaxMs.load());
    // innerStop() leaves the run number alone, so the value taken here still matches when the
    // delay ends, unless start() or stop() was called meanwhile.
    const uint64_t epoch = _runEpoch;
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect start in " << delay << " ms";
    yms_core::WorkThreadAsyncInvokeDelay(
        [this, epoch] {
          if (_is_outer_stop || epoch != _runEpoch) return;
          RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect start";
          startSync();
          RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect start finished";
        },
        this, delay);
  } else {
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect Failed";
    // Once the retries are used up, the chain is down before the listener is told. The final event
    // is a failed connection even if the stream had been playing.
    innerStop();
    _events->onInputStreamConnFailed(info);
    RTC_LOG(LS_INFO) << "RtmpPullStream::reconnect Failed finished";
  }
}

void RtmpPullStream::onStartFailed(IMediaObj* /*obj*/, int32_t error) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::onStartFailed:" << error;
  if (_options.use_hevc) {
    // Unsigned subtraction keeps the elapsed milliseconds right when the 32-bit clock wraps: a
    // start at 4294967000 and a present time of 704 give 1000.
    const uint32_t elapsed = static_cast<uint32_t>(rtc::Time32() - static_cast<uint32_t>(_ssp_context.extra_int));
    const uint32_t window = static_cast<uint32_t>(_ssp_context.hevc_retry_time);
    // HEVC gets further tries while the window lasts and no frame has been shown; an elapsed time
    // equal to the window still counts as inside. After that the flag is set, and startSync()
    // leaves HEVC out from then on.
    if (elapsed > window || _first_video_frame || _hevc_read_failed) {
      _hevc_read_failed = true;
      RTC_LOG(LS_INFO) << "[HWDecode]read failed ,  change  sw_video_deocoder  streamName=" << _streamName
                       << " hevcRetryTime:" << _ssp_context.hevc_retry_time;
    } else {
      RTC_LOG(LS_INFO) << "[HWDecode]read failed ,waiting  retry streamName=" << _streamName
                       << " hevcRetryTime:" << _ssp_context.hevc_retry_time;
    }
  }
  // The report comes before reconnect(), as a later startSync() overwrites _current_url with the
  // next address.
  if (_owner) _owner->_reportHttpResult(error, "fail", _current_url);
  reconnect(error);
}

void RtmpPullStream::onRunningError(IMediaObj* obj, int32_t error) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::onRunningError:" << error;
  if (_owner) _owner->_reportHttpResult(error, "fail", _current_url);
  bool fallback = false;
  // Only an error of the decoder in use can call for a fallback; source and sink errors go
  // straight to reconnect(). HEVC is tested first because it replaces the hardware choice in
  // startSync().
  if (obj && obj == _video_decoder_obj.load()) {
    if (_options.use_hevc) {
      // exchange() returns the former value, so the first failure alone asks for a fallback. A
      // second one finds the flag already set and is treated as an ordinary error.
      fallback = !_hevc_read_failed.exchange(true);
    } else if (_options.hw_decode) {
      RTC_LOG(LS_INFO) << "[HWDecode]RtmpPullStream::onRunningError hw_video_decoder failed ,change to "
                          "sw_video_deocoder  streamName="
                       << _streamName;
      fallback = !_hw_decode_failed.exchange(true);
    }
  }
  // This restart uses up no retry and raises no disconnect event. Streams whose name and key
  // differ go through reconnect() instead, where the retry's startSync() reads the same failure
  // flag.
  if (fallback && _streamName == _stream_key && !_is_outer_stop) {
    // The connection is fine: an ordinary pull (whose owner restarts nothing
    // after a disconnect) plays on at once with the fallback decoder.
    const uint64_t epoch = _runEpoch;
    yms_core::WorkThreadAsyncInvoke(
        [this, epoch] {
          if (_is_outer_stop || epoch != _runEpoch) return;
          RTC_LOG(LS_INFO) << "RtmpPullStream::onRunningError restart with the fallback decoder";
          innerStop();
          startSync();
        },
        this);
    return;
  }
  reconnect(error);
}

// ---- link-mic modes -----------------------------------------------------------------------

void RtmpPullStream::setStreamMode(int32_t mode) {
  yms_core::WorkThreadAsyncInvoke([this, mode] { modeTask(mode); }, this);
}

// Prepare starts a paused companion beside the running chain, real stops the chain and resumes the
// companion, and other values are handled as delay, which goes back to the chain. Running on the
// work thread keeps these changes in line with the reconnect tasks posted there.
void RtmpPullStream::modeTask(int32_t mode) {
  if (!_owner) {
    RTC_LOG(LS_ERROR) << "setStreamMode failed , input stream is null";
    return;
  }
  YmsEngineImpl* engine = _owner->engine();
  if (!engine) {
    RTC_LOG(LS_ERROR) << "setStreamMode failed , engine impl is null";
    return;
  }
  _stream_mode = mode;
  if (mode == STREAM_MODE_PREPARE) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::setStreamMode STREAM_MODE_PREPARE";
    std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
    // An existing companion is stopped first, so that its new options are in place before it is
    // started again.
    if (_rtc_stream) _rtc_stream->stop();
    PlayStreamOptions o = _options;
    o.definition = _optionsDefinition;
    o.protocol = "rtc";
    o.definition = 100;
    o.media_info_reliable = false;
    // The companion connects now but stays paused until the real mode resumes it, which shortens
    // the change-over.
    o.pause = true;
    o.mic = true;
    // The companion is found by the schedule service, never at the caller's
    // CDN address (which would make its input stream pull it as a CDN stream).
    o.cdn_url.clear();
    if (!_rtc_stream) {
      // The suffix gives the companion a key of its own: for "live1" it is "live1_rtc". The stream
      // name itself stays the same.
      _rtc_stream = engine->pullStreamInternal(_streamName, _streamName + "_rtc", o);
      if (_rtc_stream) {
        // Frames of the companion arrive in onVideoFrame() and reach the same owner as the chain's
        // own frames.
        _rtc_stream->addVideoConsumer(this);
        _rtc_stream->setMediaResource(_media_resource);
      }
    } else {
      _rtc_stream->updateOptions(o);
    }
    if (_rtc_stream) _rtc_stream->start();
    return;
  }
  if (mode == STREAM_MODE_REAL) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::setStreamMode STREAM_MODE_REAL";
    // The flag keeps errors of the stopped chain from starting a reconnect, and tells the delay
    // mode that the chain needs a start. Only the chain is stopped, without innerStop(), so the
    // delay mode can start it again without rebuilding it.
    _is_outer_stop = true;
    if (_chain) _chain->stop();
    std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
    if (_rtc_stream) _rtc_stream->resume();
    return;
  }
  RTC_LOG(LS_INFO) << "RtmpPullStream::setStreamMode STREAM_MODE_DELAY";
  {
    std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
    if (_rtc_stream) _rtc_stream->stop();
  }
  // A false flag means that the real mode never stopped the chain, so there is nothing to start
  // again. The success call below is made in both cases.
  if (!_is_outer_stop) {
    RTC_LOG(LS_WARNING) << "RtmpPullStream::setStreamMode STREAM_MODE_DELAY _is_outer_stop is false!";
  } else {
    RTC_LOG(LS_INFO) << "RtmpPullStream::setStreamMode not STREAM_MODE_REAL";
    _is_outer_stop = false;
    if (_video_decoder && !_options.use_hevc) _video_decoder->setMediaResource(_media_resource);
    if (_chain) _chain->start();
  }
  engine->setInputStreamModeSuccess(eventInfo(2), mode);
}

// ---- definition and statistics -------------------------------------------------------------

void RtmpPullStream::switchDefinition(int32_t definition) {
  // The outcome isn't known when this returns. A frame of a new size confirms the switch in
  // commitSizeAndDefinition(), and an error undoes it in reconnectTask(). The last frame size is
  // kept across the restart, so going from 1280x720 to 1920x1080 is seen as a change.
  RTC_LOG(LS_INFO) << "switchDefinition::build";
  if (_events) _events->onInputStreamStartSwitchDefinition(eventInfo(2));
  _definition_switching = true;
  _definition = definition;
  innerStop();
  startSync();
  RTC_LOG(LS_INFO) << "switchDefinition::build finished";
}

bool RtmpPullStream::onNeedInputStreamQosData(InputStreamQosStat& stat) {
  IYmsEngineInputStream* companion = nullptr;
  {
    // The lock is held during the companion's call, so the destructor can't release it in between.
    // Afterwards the pointer is only tested for null, never followed.
    std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
    companion = _rtc_stream;
    if (companion && _stream_mode == STREAM_MODE_REAL) companion->getInputStreamQosStat(stat);
  }
  if (!(companion && _stream_mode == STREAM_MODE_REAL)) {
    // Used while this stream's own chain is the one playing. The detector is fed in this branch
    // alone, and only for a host: by frame rate when definition_gray is set, otherwise by
    // buffering.
    gatherCoreQos({_media_src, _video_decoder, _sync_filter, _videoRenderSink}, stat);
    stat.protocol = _ssp_context.protocol;
    stat.provider = _ssp_context.provider;
    stat.hwDecode = _options.hw_decode;
    stat.hwDecodeFailed = _hw_decode_failed;
    stat.useHevc = _options.use_hevc;
    stat.useHevcFailed = _hevc_read_failed;
    stat.definition = _optionsDefinition;
    if (_options.is_host) {
      if (_options.definition_gray)
        _detector.onNotifyNeedSwitchDefinition(stat, stat.vrec_fps);
      else
        _detector.onBuffering(stat, _first_video_frame, static_cast<uint32_t>(_ssp_context.net_check_interval),
                              static_cast<uint32_t>(_ssp_context.pull_timeout));
    }
  }
  // The figures are kept for getInputStreamQosStat(), which returns this last copy and measures
  // nothing itself.
  std::lock_guard<std::mutex> lock(_qosMutex);
  _qos_stat = stat;
  return true;
}

void RtmpPullStream::getInputStreamQosStat(InputStreamQosStat& stat) {
  std::lock_guard<std::mutex> lock(_qosMutex);
  stat = _qos_stat;
}

void RtmpPullStream::fillStreamReportInfo(StreamReportInfo& info) { info.protocol = _options.protocol; }

// ---- mutes, volume, consumers --------------------------------------------------------------

bool RtmpPullStream::isMutePullVideo() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::isPullMuteVideo:" << (_video_muted ? "1" : "0");
  return _video_muted;
}

void RtmpPullStream::mutePullVideo(bool mute) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::mutePullVideo mute:" << mute;
  // The flag is kept even when no decoder is selected yet, and onMediaFrame() drops rendered
  // frames by it.
  _video_muted = mute;
  if (_video_decoder) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::mutePullVideo _video_decoder mute:" << mute << ",_streamName:" << _streamName;
    _video_decoder->muteVideo(mute);
  }
}

bool RtmpPullStream::isMutePullAudio() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::isMutePullAudio:" << (_audio_muted ? "1" : "0");
  return _audio_muted;
}

void RtmpPullStream::mutePullAudio(bool mute) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::mutePullAudio";
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  // Without a producer the call changes nothing, and isMutePullAudio() goes on giving the old
  // state. Otherwise the mute is set on the producer, the decoder and the sync filter together, so
  // they agree.
  if (!producer) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::mutePullAudio getAudioProducer failed";
    return;
  }
  RTC_LOG(LS_INFO) << "RtmpPullStream::mutePullAudio mute:" << mute;
  producer->_mute = mute;
  _audio_muted = mute;
  if (_audio_decoder) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::mutePullAudio _audio_decoder mute:" << mute << ",_streamName:" << _streamName;
    _audio_decoder->muteAudio(mute);
  }
  if (_sync_filter) {
    RTC_LOG(LS_INFO) << "RtmpPullStream::mutePullAudio _sync_filter mute:" << mute << ",_streamName:" << _streamName;
    _sync_filter->muteAudio(mute);
  }
}

void RtmpPullStream::setPlayVolume(double volume) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::setPlayVolume:" << volume;
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::setPlayVolume producer is null";
    return;
  }
  producer->_volume = volume;
}

yms_core::AudioProducer* RtmpPullStream::getAudioProducer() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::getAudioProducer";
  if (!_audio_render) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::getAudioProducer finished , _audio_render is null";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "RtmpPullStream::getAudioProducer _audio_render getAudioProducer";
  yms_core::AudioProducer* p = _audio_render->getAudioProducer();
  RTC_LOG(LS_INFO) << "RtmpPullStream::getAudioProducer _audio_render getAudioProducer finished "
                   << static_cast<const void*>(p);
  return p;
}

void RtmpPullStream::addVideoConsumer(yms_core::VideoConsumer* consumer) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::addVideoConsumer";
  if (!consumer) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::addVideoConsumer consumer is null";
    return;
  }
  _video_consumers.add(consumer);
  RTC_LOG(LS_INFO) << "RtmpPullStream::addVideoConsumer consumer finished, consumer size = "
                   << _video_consumers.size();
}

void RtmpPullStream::removeVideoConsumer(yms_core::VideoConsumer* consumer) {
  RTC_LOG(LS_INFO) << "RtmpPullStream::removeVideoConsumer " << static_cast<const void*>(consumer);
  if (!consumer) {
    RTC_LOG(LS_ERROR) << "RtmpPullStream::removeVideoConsumer consumer is null";
    return;
  }
  if (_video_consumers.remove(consumer))
    RTC_LOG(LS_INFO) << "RtmpPullStream::removeVideoConsumer , find and erase ,consumer size = "
                     << _video_consumers.size();
  else
    RTC_LOG(LS_ERROR) << "RtmpPullStream::removeVideoConsumer , not find consumer , consumer size = "
                      << _video_consumers.size();
}


// There is a single slot: a new callback replaces the former one, and innerStop() empties it, so
// it has to be set again after a restart.
void RtmpPullStream::addRecordEvent(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(_recordEventMutex);
  _record_event = std::move(callback);
}

// ---- chain events ----------------------------------------------------------------------------

void RtmpPullStream::onMediaFrame(IMediaObj* obj, std::shared_ptr<MediaFrame> frame) {
  // The sending element decides what a frame is: side information, a picture to show, source data
  // for recording or rendered sound. A frame from any other element is ignored.
  if (!obj || !frame) return;
  if (obj == _metaDataInteractiveSink.get()) {
    // The reliable receiver has the first claim on side information; what it doesn't take is
    // delivered directly.
    if (!toReliableReceiver(frame)) dispatchMediaInfo(frame);
  } else if (obj == _videoRenderSink.get()) {
    // The first-frame report and the size check stand before the mute test, so a muted stream
    // still raises these events and can still confirm a definition switch.
    reportFirstVideoFrame(_first_video_frame, _events, [this] { return eventInfo(2); });
    if (frame->width != _video_width || frame->height != _video_height) commitSizeAndDefinition(frame->width, frame->height);
    if (_video_muted) return;
    if (_owner) _owner->_dispatchVideoFrame(frame);
    const int32_t n = _render_frame_count++;
    // Logs frames 0, 60, 120 and so on, to keep the log small.
    if (n % 60 == 0) {
      RTC_LOG(LS_INFO) << "onVideoFrame for render , consumer size = " << _video_consumers.size();
    }
    _recordVideo.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
  } else if (obj == _media_src_obj.load()) {
    // Recording consumers get the source's frames here as well as the rendered ones from the
    // sinks, so a consumer has to tell the two apart.
    if (frame->media_type == yms_core::MEDIA_TYPE_VIDEO)
      _recordVideo.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
    else if (frame->media_type == yms_core::MEDIA_TYPE_AUDIO)
      _recordAudio.forEach([&](yms_core::AudioConsumer* c) { c->onAudioFrame(frame); });
  } else if (obj == _audio_render.get()) {
    _recordAudio.forEach([&](yms_core::AudioConsumer* c) { c->onAudioFrame(frame); });
  }
}

void RtmpPullStream::commitSizeAndDefinition(int width, int height) {
  _video_width = width;
  _video_height = height;
  if (_events) _events->onInputStreamVideoSizeChanged(eventInfo(1), width, height);
  // A size change after a definition switch is the switch taking effect.
  if (_definition_switching.exchange(false)) _optionsDefinition = _definition.load();
}

void RtmpPullStream::dispatchMediaInfo(const std::shared_ptr<MediaFrame>& frame) {
  deliverSideInfo(_options, _streamName, frame);
}

void RtmpPullStream::sourceStarted() {
  RTC_LOG(LS_INFO) << "RtmpPullStream::onStarted _retryCount:" << _retryCount;
  // From now on an error counts as a disconnect rather than a failed connection. The reconnect
  // delay starts small again, but the retry count is left as it is.
  _connected = true;
  _reconnectDelayMs = _reconnectFirstMs.load();
}

void RtmpPullStream::onVideoFrame(const std::shared_ptr<MediaFrame>& frame) {
  // Frames of the companion go straight to the owner: the mute flag, the size check and the
  // recording consumers of onMediaFrame() don't apply to them.
  if (_owner) _owner->_dispatchVideoFrame(frame);
}

int64_t RtmpPullStream::getCurrentTimeStamp() {
  int64_t ts = 0;
  if (_videoRenderSink) ts = _videoRenderSink->getCurrentTimeStamp();
  // The destructor releases the companion under this mutex.
  std::lock_guard<std::mutex> lock(_rtc_stream_mutex);
  // The later of the two positions wins: 1200 from the sink and 5000 from the companion give 5000.
  // With neither present the result is 0.
  if (_rtc_stream) ts = std::max(ts, _rtc_stream->getCurrentTimeStamp());
  return ts;
}

}  // namespace yms

/*
 * Plays one pulled stream through a chain in which a source feeds a video and an audio decoder,
 * both feed a synchronising filter, and that feeds the two renderers. build() stores the options
 * and URL lists; start() picks a URL, wires the chain, configures it through JSON and starts it.
 * The chain then calls back into the on... methods, which recognise the sender by pointer, update
 * the shared position, duration and seek state, and pass events to _events. Playback failures are
 * queued to the work thread, where failureTask() either returns to the previous definition or
 * reports the failure. Restarts tear the chain down with stopSequence() before startBody() wires
 * it again.
 */
#include "live/ffmpeg_pull_stream/yffmpeg_pull_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "iyms_thread.h"
#include "platform_os/text.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_input_stream.h"

namespace yms {

namespace {

// These names create the objects, and kPlayerSrc, kSyncFilter and kAudioDecoder are also the
// section keys of the setup JSON in startBody(). The two video decoders share the section
// "VideoDecoder" instead.
constexpr const char* kPlayerSrc = "FFMpegPlayerSrc";
constexpr const char* kVideoDecoderHw = "FFVideoDecoderFilter";
constexpr const char* kVideoDecoderSf = "FFH264DecoderFilter";
constexpr const char* kAudioDecoder = "FFAudioDecoderFilter";
constexpr const char* kSyncFilter = "FFControlSyncFilter";
constexpr const char* kAudioSink = "WebrtcAudioSink";
constexpr const char* kVideoSink = "VideoRenderSink";

// Speaker status of the AV-source manager.
constexpr int kSpkStopped = 2;
constexpr int kSpkError = 3;

// Makes only the last path component, so the parent must exist; build() therefore asks for the
// folder first and its subfolder second. EEXIST covers a folder that someone else created between
// stat and mkdir.
bool ensureDir(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// A decoder-probe verdict counts only when it reads exactly "1".
bool hwVerdict(const wchar_t* key) {
  wchar_t buf[256] = {0};
  int n = yms_core::GetDetectIniConfig(key, buf, 256);
  return n > 0 && std::wstring(buf) == L"1";
}

// Unknown names give -1. Such an entry matches none of the three codes, but chooseUrl() can still
// take it when it accepts any entry that has a URL.
int32_t definitionCode(const std::string& text) {
  if (text == "SD") return 0;
  if (text == "HD") return 1;
  if (text == "FHD") return 2;
  return -1;
}

yms_core::IMediaObj* raw(const std::shared_ptr<yms_core::IMediaObj>& p) { return p.get(); }

}  // namespace

YFFMpegPullStream::YFFMpegPullStream(YmsEngineInputStreamEvent* events, YmsEngineInputStream* owner)
    : _events(events), _input_stream(owner) {
  char key[64];
  // The key names this stream's NTP calibration, so that stop() and the destructor release the one
  // that start() began.
  std::snprintf(key, sizeof key, "YFFMpegPullStream-%llu", static_cast<unsigned long long>(consumerId()));
  _ntpKey = key;
  _chain = yms_core::createMediaChain(this);
  _media_src = yms_core::createMediaSrc(kPlayerSrc);
  // Both video decoders are created up front. startBody() picks one at each start, which lets a
  // restart change from hardware to software decoding without building new objects.
  createFilters({{&_video_decoder_hw, kVideoDecoderHw}, {&_video_decoder_sf, kVideoDecoderSf},
                 {&_audio_decoder, kAudioDecoder}, {&_sync_filter, kSyncFilter}});
  createSinks({{&_audio_render, kAudioSink}, {&_video_render, kVideoSink}});
  PullQualityDetector::Owner o;
  o.events = _events;
  o.stream = _input_stream;
  _detector.setOwner(o);
}

YFFMpegPullStream::~YFFMpegPullStream() {
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::~YFFMpegPullStream";
  // Comes first because the calibration callback captures this and could otherwise still queue a
  // start during teardown.
  yms_core::NtpSync::ReleaseNtpSync(_ntpKey);
  stopSequence();
  // No task of this stream may run while its members go.
  detachFromHub();
  _chain.reset();
  _media_src.reset();
  _audio_render.reset();
  _video_render.reset();
}

std::shared_ptr<IPullMediaStream> createYFFMpegPullStream(YmsEngineInputStreamEvent* events,
                                                          YmsEngineInputStream* owner) {
  return std::make_shared<YFFMpegPullStream>(events, owner);
}

InputStreamEventInfo YFFMpegPullStream::eventInfo() const {
  return inputStreamEventInfo(_input_stream, _streamName, _streamNameAlias);
}

// ---- build ------------------------------------------------------------------------

bool YFFMpegPullStream::build(const std::string& streamName, const std::string& streamNameAlias,
                              const PlayStreamBuildOptions& options, const IYmsEngineConfig& config,
                              const SspContext& ssp) {
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::build sync";
  _cfg = options;
  // _definition is the one asked for, while _cfg.definition stays at the last one confirmed by a
  // picture. failureTask() goes back to the latter when a switch fails.
  _definition = options.definition;
  _streamName = streamName;
  _streamNameAlias = streamNameAlias;
  _config = config;
  _ssp_context = ssp;
  _detector.setNames(streamName, streamNameAlias);

  // The cache folder: the caller's folder and "videoCacheDir" inside it.
  const std::string dir = yms_core::utf8_to_gb2312_str(_cfg.m3u8_dir_path);
  // A folder that cannot be made does not fail the build; it only turns the cache off, and with it
  // the per-definition URL lists further down.
  if (!ensureDir(dir) || !ensureDir(dir + "/videoCacheDir")) _cfg.cacheEnable = false;

  RTC_LOG(LS_INFO) << "YFFMpegPullStream::build definition_gray:" << _cfg.definition_gray
                   << " ,_cfg.cacheEnable:" << _cfg.cacheEnable
                   << " ,url_json_string:" << platform_os::maskUrlsInText(_cfg.url_json_string)
                   << ",definition_config_string:" << _cfg.definition_config_string
                   << ",_definition:" << _definition.load();

  _use_definition_urls = false;
  _definition_urls.clear();
  yms_core::YmsJsonValue v;
  // Anything but a non-empty array leaves the flag false, and chooseUrl() then uses cdn_url_list
  // or cdn_url.
  if (v.fromJson(_cfg.url_json_string) && v.type() == yms_core::YmsJsonArrayType) {
    yms_core::YmsJsonArray arr = v.toArray();
    _use_definition_urls = arr.size() >= 1;
    for (size_t i = 0; i < arr.size(); ++i) {
      yms_core::YmsJsonObject o = arr[i].toObject();
      DefinitionUrls d;
      d.definition = definitionCode(o["definition"].toString());
      yms_core::YmsJsonArray urls = o["url"].toArray();
      for (size_t j = 0; j < urls.size(); ++j) {
        std::string u = urls[j].toString();
        // Blank URLs are dropped but the entry itself is kept, so an entry may have an empty list;
        // chooseUrl() has to allow for that.
        if (!u.empty()) d.urls.push_back(u);
      }
      d.encryptKey = o["encryptKey"].toString();
      d.encrypt = o["encrypt"].toBool(false);
      _definition_urls.push_back(std::move(d));
    }
  }
  // The per-definition lists are used only with the cache on.
  if (!_cfg.cacheEnable) _use_definition_urls = false;
  _detector.setThresholds(PullQualityDetector::thresholdsFromConfig(_cfg.definition_config_string));
  return true;
}

// ---- start ------------------------------------------------------------------------

bool YFFMpegPullStream::start() {
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start  hls_living_start_time:" << _cfg.hls_living_start_time;
  if (_cfg.hls_living_start_time <= 0) return startBody();
  // A live HLS: the start position comes from NTP time, so calibrate first.
  _running = true;
  // Remembers which start this is. If the count is 3 here and stop() raises it to 4, the queued
  // task finds 3 != 4 and leaves without starting.
  const uint64_t epoch = _startEpoch;
  // The schedule's NTP server when it named one, else the one the core knows.
  yms_core::NtpSync::InitNtpSync(
      _ssp_context.ntp_server,
      [this, epoch](bool ok, int, const std::string&) {
        // The core cancels this callback (waiting for a running one) before
        // the stream stops or goes, so the stream is alive here; the start
        // itself runs on the work thread like every other, unless a stop
        // came in between.
        const int64_t ntpNow = yms_core::NtpSync::getNTPTime();
        yms_core::WorkThreadAsyncInvoke(
            [this, epoch, ok, ntpNow] {
              if (epoch != _startEpoch) return;
              // The time since the live start becomes the play position: a start time of 1000000
              // and a clock of 1090000 give 90000. The difference has to fit in 32 bits.
              _cfg.start_pos = static_cast<int32_t>(ntpNow - _cfg.hls_living_start_time);
              RTC_LOG(LS_INFO) << "YFFMpegPullStream::start start_pos = " << _cfg.start_pos;
              // A failed calibration and a failed start end alike, in the connection-failed event,
              // because start() has long since returned.
              if (ok && startBody()) return;
              if (_events) _events->onInputStreamConnFailed(eventInfo());
            },
            this);
      },
      _ntpKey);
  // Here true means only that the calibration was requested; the outcome arrives later through the
  // events.
  return true;
}

// Tries the per-definition entries, then cdn_url_list, then the single cdn_url, and returns false
// when none of them has a URL. _current_url_index is shared by both kinds of list, so each use
// checks it against the list at hand.
bool YFFMpegPullStream::chooseUrl(UrlChoice* c) {
  if (_use_definition_urls) {
    const DefinitionUrls* entry = nullptr;
    const int32_t def = _definition;
    for (const auto& d : _definition_urls) {
      // A requested value of 100 accepts the first entry that has a URL; other values need an
      // equal definition. If the matching entry turns out to have no URLs, the search below falls
      // back to the first entry that has some.
      if (def == 100 ? !d.urls.empty() : d.definition == def) {
        entry = &d;
        break;
      }
    }
    if (!entry || entry->urls.empty()) {
      entry = nullptr;
      for (const auto& d : _definition_urls)
        if (!d.urls.empty()) {
          entry = &d;
          break;
        }
    }
    if (entry) {
      // Wraps round after the last URL. With three URLs, a failure at index 2 moves the index to
      // 3, and the next start begins again at 0.
      if (_current_url_index >= static_cast<int64_t>(entry->urls.size())) _current_url_index = 0;
      c->url = entry->urls[static_cast<size_t>(_current_url_index.load())];
      // The key is passed on only for entries marked as encrypted, even if others carry one.
      if (entry->encrypt) c->key = entry->encryptKey;
      return true;
    }
    // No entry holds a URL: play what the plain options name instead.
    RTC_LOG(LS_WARNING) << "[player]YFFMpegPullStream::start: no definition entry has a url";
  }
  if (!_cfg.cdn_url_list.empty()) {
    if (_needChangUrl.exchange(false)) {
      // The failure that set the flag already moved the index on.
      RTC_LOG(LS_INFO) << "[player]YFFMpegPullStream::start: _needChangUrl:" << _current_url_index.load();
    }
    if (_current_url_index >= static_cast<int64_t>(_cfg.cdn_url_list.size())) _current_url_index = 0;
    c->url = _cfg.cdn_url_list[static_cast<size_t>(_current_url_index.load())];
    c->deleteOldM3u8 = _delete_old_m3u8;
    c->multiCdn = true;
    return true;
  }
  if (!_cfg.cdn_url.empty()) {
    c->url = _cfg.cdn_url;
    return true;
  }
  RTC_LOG(LS_ERROR) << "[player]YFFMpegPullStream::start: no url to play";
  return false;
}

// Shared by the plain start, the calibrated start, the definition switch and the return from a
// failed switch. The last two call stopSequence() first, because the objects are linked and added
// to the chain afresh here.
bool YFFMpegPullStream::startBody() {
  _running = true;
  // Cleared for each start, so a restarted stream reports its first frame again and may raise the
  // live completion once more.
  _first_frame_reported = false;
  _live_completion_raised = false;
  UrlChoice choice;
  if (!chooseUrl(&choice)) return false;
  // Until the first audio frame arrives, this is the position that onStarted() reports and that a
  // failure is recorded under.
  _current_pos = _cfg.start_pos;
  RTC_LOG(LS_INFO) << "[player]YFFMpegPullStream::start:" << urlForLog(choice.url)
                   << " url_index:" << _current_url_index.load() << " start postion:" << _cfg.start_pos;

  // With hw_decode_detect set, the probes are not read, and the log line shows 0 for both.
  // Otherwise both verdicts must be positive: h264 yes and h265 no still means software decoding.
  bool supported = _cfg.hw_decode_detect;
  const bool v264 = supported ? false : hwVerdict(L"h264");
  const bool v265 = supported ? false : hwVerdict(L"h265");
  if (!supported) supported = v264 && v265;
  RTC_LOG(LS_INFO) << "win_hw_enable_264:" << (v264 ? 1 : 0) << ",win_hw_enable_265:" << (v265 ? 1 : 0);
  // Can only turn the option off, never on. Once it is false, restarts stay with the software
  // decoder until build() stores new options.
  _cfg.hw_decode = _cfg.hw_decode && supported;
  _video_decoder = _cfg.hw_decode ? _video_decoder_hw : _video_decoder_sf;

  // The six are linked first, then added to the chain.
  struct Link {
    std::shared_ptr<yms_core::IMediaObj> from, to;
    const char* error;
  };
  const Link links[] = {
      {_media_src, _video_decoder, "connectMediaObject _media_src _video_decoder failed"},
      {_media_src, _audio_decoder, "connectMediaObject _media_src _audio_decoder failed"},
      {_audio_decoder, _sync_filter, "connectMediaObject _audio_decoder _sync_filter failed"},
      {_video_decoder, _sync_filter, "connectMediaObject _video_decoder _sync_filter failed"},
      {_sync_filter, _video_render, "connectMediaObject _sync_filter _video_render failed"},
      {_sync_filter, _audio_render, "connectMediaObject _sync_filter _audio_render failed"},
  };
  // Stops at the first failed link and leaves the earlier ones as they are.
  for (const auto& l : links) {
    if (!_chain->connectMediaObject(l.from, l.to, 0)) {
      RTC_LOG(LS_ERROR) << l.error;
      return false;
    }
  }

  struct Add {
    std::shared_ptr<yms_core::IMediaObj> obj;
    const char* before;
    const char* error;
  };
  const Add adds[] = {
      {_media_src, "addMediaObject _media_src", "addMediaObject _media_src failed"},
      {_video_render, "addMediaObject _videoRenderSink", "addMediaObject _videoRenderSink"},
      {_audio_render, "addMediaObject _audio_render", "addMediaObject _audio_render"},
      {_sync_filter, nullptr, "addMediaObject _sync_filter"},
      {_audio_decoder, nullptr, "addMediaObject _audio_decoder"},
      {_video_decoder, nullptr, "addMediaObject _video_decoder"},
  };
  for (const auto& a : adds) {
    // Entries without a text are added silently. For the two renderers the announcement and the
    // error read the same, so only the log level tells them apart.
    if (a.before) {
      RTC_LOG(LS_INFO) << a.before;
    }
    if (!_chain->addMediaObject(a.obj)) {
      RTC_LOG(LS_ERROR) << a.error;
      return false;
    }
  }

  yms_core::YmsJsonObject src;
  src["url"] = choice.url;
  src["deleteOldM3u8"] = choice.deleteOldM3u8;
  src["multiCdn"] = choice.multiCdn;
  src["m3u8_decode_key"] = choice.key;
  src["m3u8DirPath"] = _cfg.m3u8_dir_path;
  src["startPos"] = _cfg.start_pos;
  src["cacheEnable"] = _cfg.cacheEnable;
  src["streamName"] = _streamName;
  src["prepareCache"] = _cfg.prepare_cache;
  src["maxCacheFileCount"] = _cfg.max_cache_file_count;
  src["cacheTime"] = static_cast<long long>(_cfg.cache_time);
  // A stream can start paused. resume() then releases the source as well as the sync filter.
  src["pause"] = _cfg.pause;
  yms_core::YmsJsonObject sync;
  sync["maxCacheDuration"] = 50000;
  sync["streamName"] = _streamName;
  sync["hls_living_start_time"] = static_cast<long long>(_cfg.hls_living_start_time);
  yms_core::YmsJsonObject dec;
  dec["streamName"] = _streamName;
  dec["hw_decode"] = _cfg.hw_decode;
  dec["hw_decode_detect"] = _cfg.hw_decode_detect;
  yms_core::YmsJsonObject setup;
  setup[kPlayerSrc] = src;
  setup[kSyncFilter] = sync;
  setup[kAudioDecoder] = yms_core::YmsJsonObject();
  // Whichever of the two decoders was chosen reads this same section.
  setup["VideoDecoder"] = dec;
  if (!_chain->setup(setup.toJson())) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::start _chain setup failed ,streamName = " << _streamName;
    return false;
  }

  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start  _audio_render getAudioProducer";
  yms_core::AudioProducer* producer = _audio_render->getAudioProducer();
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start  _audio_render getAudioProducer finished";
  if (!producer) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::start  _audio_render getAudioProducer failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start  _audio_render addAudioProducer";
  // Only a speaker producer is registered with the sink. A producer of another type, or a missing
  // manager or sink, is passed over and the start goes on.
  if (auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer)) {
    if (IYmsAVSourceManager* mgr = avSourceManagerInstance()) {
      if (auto sink = mgr->getSpkSink()) {
        sink->addAudioProducer(spk);
        const int status = mgr->getSpkStatus();
        // A speaker in the error state is stopped before it is started again, and a stopped one is
        // just started. In any other state it is left alone, so playback already running for other
        // producers is not interrupted.
        if (status == kSpkError) {
          mgr->stopSpk();
          mgr->startSpk();
        } else if (status == kSpkStopped) {
          mgr->startSpk();
        }
      }
    }
  }
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start  _audio_render addAudioProducer finished";

  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start _chain start ,streamName = " << _streamName;
  // Comes last, when links, settings and the speaker are in place. That the source really started
  // is told later by onStarted() or onStartFailed().
  if (!_chain->start()) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::start _chain start failed! ,streamName = " << _streamName;
    return false;
  }
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::start ,streamName = " << _streamName;
  return true;
}

// ---- stop -------------------------------------------------------------------------

void YFFMpegPullStream::stop() {
  ++_startEpoch;  // a calibrated start still queued does nothing
  // Follows the change of epoch, so a start that the callback had already queued is turned away
  // too.
  yms_core::NtpSync::ReleaseNtpSync(_ntpKey);
  stopSequence();
}

// Takes the audio producer out of the speaker sink before the chain is stopped and released, so
// the sink no longer holds it during teardown. Missing objects are logged and skipped.
// _current_pos and the URL index survive, which the restarts rely on.
bool YFFMpegPullStream::stopSequence() {
  RTC_LOG(LS_INFO) << "[YFFMpegPullStream::stop async] ,streamName = " << _streamName;
  if (_audio_render) {
    if (yms_core::AudioProducer* producer = _audio_render->getAudioProducer()) {
      RTC_LOG(LS_INFO) << "YFFMpegPullStream::stop sync removeAudioProducer";
      if (auto* spk = dynamic_cast<yms_core::SpkAudioProducer*>(producer)) {
        if (IYmsAVSourceManager* mgr = avSourceManagerInstance())
          if (auto sink = mgr->getSpkSink()) sink->removeAudioProducer(spk);
      }
    } else {
      RTC_LOG(LS_ERROR) << "YFFMpegPullStream::stop sync producer is null";
    }
  }
  _running = false;
  if (_chain) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::stop _chain stop";
    _chain->stop();
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::stop _chain release";
    _chain->release();
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::stop _chain release finished";
  } else {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::stop _chain is null";
  }
  _is_playing = false;
  // A seek cut short by the stop gets no completion event. The -1 in the next line arms all AI
  // positions again.
  _seeking = false;
  _current_ai_postion = -1;
  return true;
}

// Restarts playback at the present position with another definition. The URL index goes back to 0
// because it counted within the previous entry's list. _switching_definition stays set until a
// frame of a new size arrives or failureTask() undoes the switch.
void YFFMpegPullStream::switchDefinition(int32_t definition) {
  _definition = definition;
  _switching_definition = true;
  _current_url_index = 0;
  _cfg.start_pos = static_cast<int32_t>(_current_pos.load());
  stopSequence();
  startBody();
}

yms_core::AudioProducer* YFFMpegPullStream::getAudioProducer() {
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::getAudioProducer";
  if (!_audio_render) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::getAudioProducer _audio_render is null";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::getAudioProducer";
  yms_core::AudioProducer* p = _audio_render->getAudioProducer();
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::getAudioProducer finished , audioProducer = " << static_cast<void*>(p);
  return p;
}

// ---- controls -----------------------------------------------------------------------

void YFFMpegPullStream::command(const std::shared_ptr<yms_core::IMediaObj>& obj, int cmd, const std::string& json) {
  // A null object is skipped. This class sends 0 with "time" to the source for a seek, 1 with
  // "speed" to the sync filter, 3 with the source's event JSON to the sync filter, and 5 with
  // "time" to the source after an error elsewhere in the chain.
  if (obj) obj->command("0", cmd, json);
}

void YFFMpegPullStream::mutePullVideo(bool mute) {
  _mute_video = mute;
  if (_video_decoder) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::mutePullVideo _video_decoder mute:" << mute
                     << ",_streamName:" << _streamName;
    _video_decoder->muteVideo(mute);
  }
}

void YFFMpegPullStream::mutePullAudio(bool mute) {
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::mutePullAudio ,_streamName:" << _streamName;
  // Without a producer nothing is changed, not even _mute_audio. With one, the mute is applied in
  // three places: the producer, the audio decoder and the sync filter.
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::mutePullAudio getAudioProducer failed";
    return;
  }
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::mutePullAudio mute:" << mute << ",_streamName:" << _streamName;
  producer->_mute = mute;
  _mute_audio = mute;
  if (_audio_decoder) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::mutePullAudio _audio_decoder mute:" << mute
                     << ",_streamName:" << _streamName;
    _audio_decoder->muteAudio(mute);
  }
  if (_sync_filter) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::mutePullAudio _sync_filter mute:" << mute
                     << ",_streamName:" << _streamName;
    _sync_filter->muteAudio(mute);
  }
}

void YFFMpegPullStream::setPlayVolume(double volume) {
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::setPlayVolume:" << volume << ",_streamName:" << _streamName;
  yms_core::AudioProducer* producer = _audio_render ? _audio_render->getAudioProducer() : nullptr;
  if (!producer) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::setPlayVolume producer is null";
    return;
  }
  producer->_volume = volume;
}

void YFFMpegPullStream::addAudioConsumer(yms_core::AudioConsumer* consumer) {
  if (!consumer) return;
  // onMediaFrame() holds this mutex while it calls the consumers. Once a removal has returned, no
  // call into that consumer is still running; in turn, a consumer must not add or remove itself
  // from within onAudioFrame(), as the mutex is not recursive. The pointers are not owned.
  std::lock_guard<std::mutex> lock(_audio_consumer_mutex);
  _audio_consumers.insert(consumer);
}

void YFFMpegPullStream::removeAudioConsumer(yms_core::AudioConsumer* consumer) {
  if (!consumer) return;
  std::lock_guard<std::mutex> lock(_audio_consumer_mutex);
  _audio_consumers.erase(consumer);
}

void YFFMpegPullStream::getPlayerQosStat(PlayerQosStat& stat) {
  if (_media_src) {
    std::lock_guard<std::mutex> lock(_qos_mutex);
    yms_core::MediaQosStat core;
    _media_src->fillQosStat(core);
    stat.url = core.text("url");
    stat.played_fail_count = _played_fail_count;
    stat.played_fail_positions.clear();
    for (const auto& p : _played_fail_positions) stat.played_fail_positions[p.first] = p.second;
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::getPlayerQosStat _played_fail_count:" << _played_fail_count;
    // Copied and cleared under the same lock that recordPlayFailure() takes, so each query reports
    // the failures since the one before and loses none. After two failures, a first query gives 2
    // and a second gives 0.
    _played_fail_count = 0;
    _played_fail_positions.clear();
  }
  if (_sync_filter) {
    yms_core::MediaQosStat core;
    _sync_filter->fillQosStat(core);
    // The value already in stat serves as the fallback for a missing entry.
    stat.vren_fps = static_cast<int32_t>(core.get("vren_fps", stat.vren_fps));
    stat.buffering_count = static_cast<int32_t>(core.get("buffering_count", stat.buffering_count));
  }
}

// Holds playback at the sync filter; the source is not told. It is also called from the chain's
// callbacks when an AI position is reached. Clearing _is_playing keeps the quality detector idle
// meanwhile.
void YFFMpegPullStream::pause() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::pause is not running";
    return;
  }
  if (!_sync_filter) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::pause _sync_filter is null";
    return;
  }
  RTC_LOG(LS_INFO) << "[player][seek]YFFMpegPullStream::pause start";
  _sync_filter->pause(true);
  _is_playing = false;
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::pause  finished";
}

void YFFMpegPullStream::resume() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::resume is not running";
    return;
  }
  // Needed only after a start in paused mode. Clearing the flag makes this happen once and keeps a
  // later restart from beginning paused.
  if (_media_src && _cfg.pause) {
    _media_src->pause(false);
    _cfg.pause = false;
  }
  if (!_sync_filter) {
    RTC_LOG(LS_ERROR) << "YFFMpegPullStream::resume _sync_filter is null";
    return;
  }
  RTC_LOG(LS_INFO) << "[player][seek]YFFMpegPullStream::resume start";
  _sync_filter->pause(false);
  _is_playing = true;
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::resume finished";
}

void YFFMpegPullStream::seekTo(int64_t t) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::seekTo is not running " << t;
    return;
  }
  // Marked before anything else: frames still leaving synchronisation are
  // from before the seek and must not fire the positions re-armed here, and
  // a completion that beats this call's return still finds the mark to clear.
  if (_media_src) _seeking = true;
  // Arms the AI positions again, so those already reported can fire once more after a jump back.
  // The next line takes the target as the current position at once, so a definition switch before
  // the next audio frame continues from there.
  _current_ai_postion = -1;
  _current_pos = t;
  RTC_LOG(LS_INFO) << "[player][seek]YFFMpegPullStream::seekTo:" << t;
  if (_media_src) {
    yms_core::YmsJsonObject o;
    o["time"] = static_cast<long long>(t);
    command(_media_src, 0, o.toJson());
  }
}

void YFFMpegPullStream::setSpeed(float speed) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YFFMpegPullStream::setSpeed is not running " << speed;
    return;
  }
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::setSpeed:" << speed;
  if (_sync_filter) {
    yms_core::YmsJsonObject o;
    o["speed"] = static_cast<double>(speed);
    command(_sync_filter, 1, o.toJson());
  }
}

bool YFFMpegPullStream::onNeedInputStreamQosData(InputStreamQosStat& stat) {
  // The detector gets figures only while a picture is showing and playback is running. They are
  // gathered in a local object; stat is left untouched and the result is false in either case.
  if (_cfg.definition_gray && _first_frame_reported && _is_playing) {
    InputStreamQosStat own;
    gatherCoreQos({_media_src, _video_decoder, _sync_filter, _video_render}, own);
    _detector.onNotifyNeedSwitchDefinition(own, own.vren_fps);
  }
  (void)stat;
  return false;
}

// ---- chain notifications --------------------------------------------------------------

int64_t YFFMpegPullStream::checkAiPosition(int64_t t) {
  // Returns the AI position that time t has reached and remembers it, or returns -1. Near the end,
  // in the last 100 before the duration, it stays silent and onRunningError() takes over. While
  // the duration is still 0, no t from 0 upwards can match.
  const int64_t duration = _duration, startTime = _start_time, current = _current_ai_postion;
  if (t > duration - 100) return -1;
  for (int64_t p : _cfg.ai_position_vector) {
    // A position before the stream's start can never be played past, so it fires as long as t is
    // not beyond the start: with a start of 2000, position 500 fires at t = 2000.
    const bool beforeStart = p < startTime && t <= startTime && p != current;
    // A frame counts as reaching p within the 100 that follow it. For p = 5000, t = 5040 fires and
    // t = 5100 does not; comparing with current keeps the next frame, at 5060, from firing again.
    const bool passed = t - p >= 0 && t - p < 100 && p != current;
    if (beforeStart || passed) {
      _current_ai_postion = p;
      return p;
    }
  }
  return -1;
}

void YFFMpegPullStream::onMediaFrame(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaFrame> frame) {
  if (!frame) return;
  if (obj == raw(_video_render)) {
    if (!_events) return;
    frame->bt709 = _color_space_709;
    // The frame goes out before the events below, so whoever hears of the first frame or a new
    // size can already have the picture.
    if (_input_stream) _input_stream->_dispatchVideoFrame(frame);
    if (!_first_frame_reported) {
      InputStreamEventInfo info = eventInfo();
      info.kind = 2;
      _events->onInputStreamFirstFrame(info);
      RTC_LOG(LS_INFO) << "[player]YFFMpegPullStream::_input_stream->onInputStreamFirstFrame " << _streamName;
      _first_frame_reported = true;
    }
    if (frame->width != _video_width || frame->height != _video_height) {
      _video_width = frame->width;
      _video_height = frame->height;
      InputStreamEventInfo info = eventInfo();
      info.kind = 1;
      _events->onInputStreamVideoSizeChanged(info, frame->width, frame->height);
      // A changed picture size is taken as the sign that the requested definition has arrived.
      // From here on it is the one to return to, and a failure is handled as an ordinary one.
      if (_cfg.definition != _definition) _cfg.definition = _definition;
      _switching_definition = false;
    }
  } else if (obj == raw(_audio_render)) {
    // The play position follows the audio frames; video frames do not move it.
    _current_pos = frame->timestamp;
    if (_events) {
      const uint32_t now = rtc::Time32();
      // Subtracting in 32 unsigned bits keeps the interval right when the clock wraps: from
      // 4294967000 to 200 is 496.
      if (static_cast<int64_t>(static_cast<uint32_t>(now - _last_position_report_ms.load())) >
          _cfg.current_pos_interval) {
        // During a seek the position report is held back, while the cache sizes still go out.
        if (!_seeking) {
          _last_position_report_ms = now;
          _events->onCurrentPostionCallBack(_input_stream, _current_pos, _duration);
        }
        if (_cfg.cacheEnable) {
          int64_t first = 0, second = 0;
          if (_media_src) _media_src->queryCache(first, second);
          _events->onCacheBufferSizeCallBack(_input_stream, first, second);
        }
      }
    }
    std::lock_guard<std::mutex> lock(_audio_consumer_mutex);
    for (auto* c : _audio_consumers) c->onAudioFrame(frame);
  } else if (obj == raw(_sync_filter)) {
    // While a seek is on its way the frames are the old position's; the
    // seek's completion checks the new one.
    if (_seeking) return;
    const int64_t found = checkAiPosition(frame->timestamp);
    if (found < 0) return;
    RTC_LOG(LS_INFO) << "[player][seek][ai]foundAiPostion: " << frame->timestamp << " _current_ai_postion:" << found;
    // Playback is held before the events go out, so the receiver finds it paused. A position
    // before the stream's start is reported as time 0, any other with the frame's own time.
    pause();
    if (_events) {
      _events->onCurrentPostionCallBack(_input_stream, found < _start_time ? 0 : frame->timestamp, _duration);
      _events->onFoundAiPostionCallBack(_input_stream, found);
    }
  }
}

void YFFMpegPullStream::onStarted(yms_core::IMediaObj* obj) {
  // Only the source's start counts as connected; the other objects' notifications are ignored.
  if (obj != raw(_media_src)) return;
  _is_playing = true;
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::onStarted ";
  if (!_events) return;
  _events->onCurrentPostionCallBack(_input_stream, _current_pos, _duration);
  _events->onInputStreamConnected(eventInfo());
}

void YFFMpegPullStream::onStartFailed(yms_core::IMediaObj*, int32_t error) {
  if (!_events) return;
  // Both flags are set before the task is queued. The deletion flag reaches the source at the next
  // start that takes its URL from cdn_url_list.
  _needChangUrl = true;
  _delete_old_m3u8 = true;
  _is_playing = false;
  postFailureTask();
  RTC_LOG(LS_ERROR) << "[player][error]YFFMpegPullStream::onStartFailed current ts :" << _current_pos.load()
                    << " current_url_index:" << _current_url_index.load() << " error:" << error;
}

void YFFMpegPullStream::onRunningError(yms_core::IMediaObj* obj, int32_t error) {
  RTC_LOG(LS_INFO) << "[player]YFFMpegPullStream::onRunningError:" << (obj ? obj->className() : std::string())
                   << " error:" << error << " current ts:" << _current_pos.load()
                   << " duration:" << _duration.load();
  _is_playing = false;
  // The end of the media arrives as an error code but is a completion: nothing is counted as a
  // failure and the URL index stays.
  if (obj == raw(_media_src) && error == kEndOfMedia) {
    if (!_events) return;
    // A seek that ran into the end is closed here. The exchange clears the mark, so
    // onSeekingComplete() will not report it a second time.
    if (_seeking.exchange(false)) _events->onInputStreamSeekComplete(eventInfo());
    const int64_t duration = _duration;
    _events->onCurrentPostionCallBack(_input_stream, duration, duration);
    for (int64_t p : _cfg.ai_position_vector) {
      // Reports the positions that checkAiPosition() could not reach. With a duration of 60000 and
      // 30000 as the last one found, 59500 and 59950 are both reported here, while 58000 is not.
      if (p >= duration - 1000 && p > _current_ai_postion) {
        RTC_LOG(LS_INFO) << "[player][seek][ai][complete]foundAiPostion:" << duration
                         << "  last ai_postion:" << _current_ai_postion.load() << " _current_ai_postion:" << p;
        _events->onFoundAiPostionCallBack(_input_stream, p);
      }
    }
    _events->onInputStreamCompleted(eventInfo());
    RTC_LOG(LS_INFO) << "[player]YFFMpegPullStream::onInputStreamCompleted:" << obj->className()
                     << " current ts:" << _current_pos.load();
    return;
  }
  if (obj == raw(_media_src)) {
    _needChangUrl = true;
    _delete_old_m3u8 = true;
    RTC_LOG(LS_ERROR) << "[player][error]YFFMpegPullStream::onInputStreamConnFailed mediaSrc current ts :"
                      << _current_pos.load() << " current_url_index" << _current_url_index.load()
                      << " error:" << error;
    postFailureTask();
    return;
  }
  // Sent only when more than 1000 remain: with a duration of 60000, an error at 58000 sends it and
  // one at 59500 does not.
  if (_cfg.cacheEnable && _current_pos < _duration - 1000) {
    yms_core::YmsJsonObject o;
    o["time"] = static_cast<long long>(_current_pos.load());
    command(_media_src, 5, o.toJson());
  }
  if (obj && obj == raw(_video_decoder)) {
    // The next startBody() will therefore choose the software decoder. The URL flags are left
    // alone in this case.
    _cfg.hw_decode = false;
  } else {
    _needChangUrl = true;
    _delete_old_m3u8 = true;
  }
  RTC_LOG(LS_ERROR) << "[player][error]YFFMpegPullStream::onInputStreamConnFailed current ts :"
                    << _current_pos.load() << " current_url_index" << _current_url_index.load()
                    << " error:" << error;
  postFailureTask();
}

void YFFMpegPullStream::postFailureTask() {
  // Hands the work to the work thread, so that the chain is not stopped and restarted from inside
  // its own callback.
  yms_core::WorkThreadAsyncInvoke([this] { failureTask(); }, this);
}

void YFFMpegPullStream::recordPlayFailure(int64_t pos) {
  std::lock_guard<std::mutex> lock(_qos_mutex);
  ++_played_fail_count;
  // Counts per position, with the position as decimal text for the key: two failures at 12000 give
  // "12000" the count 2.
  ++_played_fail_positions[std::to_string(static_cast<int32_t>(pos))];
}

void YFFMpegPullStream::failureTask() {
  // A failed switch is not recorded as a play failure. The flag is cleared before the restart, so
  // if the old definition fails too, the ordinary branch below runs instead of another return. The
  // restart uses the position that switchDefinition() saved.
  if (_switching_definition) {
    _definition = _cfg.definition;
    _switching_definition = false;
    if (_events) {
      InputStreamEventInfo info = eventInfo();
      info.definition = _definition;
      _events->onInputStreamSwitchDefinitionFailed(info);
    }
    stopSequence();
    startBody();
    return;
  }
  // Moved on before the event, so a receiver that calls start() in response gets the next URL.
  // This branch does not restart anything itself.
  ++_current_url_index;
  recordPlayFailure(_current_pos);
  if (_events) _events->onInputStreamConnFailed(eventInfo());
}

void YFFMpegPullStream::onFrameDetailReport(yms_core::IMediaObj*, std::shared_ptr<yms_core::MediaFrameDetail> detail) {
  if (_events && _input_stream) _input_stream->onFrameDetail(std::move(detail));
}

void YFFMpegPullStream::onBufferingState(yms_core::IMediaObj* obj, bool buffering) {
  if (obj != raw(_sync_filter) || !_events) return;
  InputStreamEventInfo info = eventInfo();
  info.kind = 2;
  _events->onInputStreamBuffering(info, buffering);
}

void YFFMpegPullStream::onSeekingComplete(yms_core::IMediaObj* obj, std::shared_ptr<yms_core::MediaSeekResult> result) {
  if (obj != raw(_sync_filter) || !_events) return;
  // Starts the report interval anew, since the position is reported right here.
  _last_position_report_ms = rtc::Time32();
  // Without a result, the target that seekTo() stored stays in place.
  if (result) _current_pos = result->position;
  _events->onCurrentPostionCallBack(_input_stream, _current_pos, _duration);
  // onMediaFrame() skips this check while the seek is pending, so a jump straight onto an AI
  // position is noticed here.
  const int64_t found = checkAiPosition(_current_pos);
  if (found >= 0) {
    RTC_LOG(LS_INFO) << "[player][seek][ai][seekComplete]foundAiPostion: " << _current_pos.load()
                     << " _current_ai_postion:" << found;
    pause();
    _events->onFoundAiPostionCallBack(_input_stream, found);
  }
  // Reports the completion only if a seek was still marked as pending, and only once.
  if (_seeking.exchange(false)) {
    RTC_LOG(LS_INFO) << "[player][seek]YFFMpegPullStream::onSeekingComplete: current ts:" << _current_pos.load();
    _events->onInputStreamSeekComplete(eventInfo());
  }
}

void YFFMpegPullStream::onFilterEvent(yms_core::IMediaObj* obj, const std::string& event) {
  if (obj != raw(_media_src)) return;
  yms_core::YmsJsonValue v;
  if (event.empty() || !v.fromJson(event) || v.type() != yms_core::YmsJsonObjectType) {
    RTC_LOG(LS_ERROR) << "onFilterEvent parse json error";
    return;
  }
  yms_core::YmsJsonObject o = v.toObject();
  // Fields missing from the event count as 0 or false. The whole text also goes to the sync
  // filter, which receives duration and start time this way.
  _duration = o["duration"].toInt64(0);
  _start_time = o["startTime"].toInt64(0);
  _color_space_709 = o["colorSpaceIs709"].toBool(false);
  command(_sync_filter, 3, event);
  // A live playlist that does not know its length yet (0) cannot have been overrun.
  if (_cfg.hls_living_start_time > 0 && _duration > 0) {
    const int64_t diff = yms_core::NtpSync::getNTPTime() - _cfg.hls_living_start_time;
    // A live start at 1000000, a clock of 1700000 and a duration of 600000 give 700000 > 600000,
    // so the broadcast is over. The flag is touched only once that holds, and then keeps later
    // events from raising the completion again.
    if (diff > _duration && !_live_completion_raised.exchange(true)) {
      RTC_LOG(LS_INFO) << "YFFMpegPullStream::onInputStreamCompleted for hls_living_start_time"
                       << _cfg.hls_living_start_time << ",diff:" << diff << ",duration:" << _duration.load();
      if (_events) _events->onInputStreamCompleted(eventInfo());
    }
  }
}

void YFFMpegPullStream::onSeekToCallback(yms_core::IMediaObj* obj, int64_t timestamp) {
  if (obj != raw(_sync_filter)) return;
  RTC_LOG(LS_INFO) << "YFFMpegPullStream::onSeekToCallback ts:" << timestamp;
  // Queued so that the seek does not run inside the filter's own callback. seekTo() checks
  // _running itself, so a request that arrives after a stop does nothing.
  yms_core::WorkThreadAsyncInvoke([this, timestamp] { seekTo(timestamp); }, this);
}

}  // namespace yms

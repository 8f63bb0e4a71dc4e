// Stand-ins for the outside real-time provider's elements. The provider's
// own service is not reachable here, so they carry the media over RTMP to
// the URL they are set up with, through the core's own RTMP elements in an
// inner chain:
//   "PluginMediaSrc": plays "url"; pictures go on down the outer chain, the
//     sound goes into the process-wide plug-in audio producer.
//   "PluginMediaSink": encodes the raw frames it receives (x264, AAC) and
//     publishes them to "url"; side information rides as SEI.
// Both report onStarted / onStartFailed / onRunningError as themselves.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_pull_setup.h"

namespace yms_core {

namespace {

// One end of an inner chain: what reaches it goes to `handler`; `push`
// sends a frame on to its downstream elements.
class Relay : public MediaObjBase {
 public:
  // The handler may be empty: the sink's two relays only send, through push(), and inputFrame()
  // then drops whatever reaches them.
  Relay(MediaObjKind kind, std::function<void(const std::shared_ptr<MediaFrame>&)> handler)
      : MediaObjBase(kind, "PluginRelay"), _handler(std::move(handler)) {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (_handler && frame) _handler(frame);
  }
  void push(const std::shared_ptr<MediaFrame>& frame) { deliver(frame); }

 private:
  std::function<void(const std::shared_ptr<MediaFrame>&)> _handler;
};

// Hands the inner chain's reports on as the outer element's own.
class InnerEvents : public IMediaChainObjectCallback {
 public:
  // `outer` is called for each report, so a callback set or cleared later on the outer element is
  // respected. `reporter` is the address of the owner's pointer, not its value, because the inner
  // source or sink is only created in start(), long after this object.
  explicit InnerEvents(std::function<std::shared_ptr<IMediaChainObjectCallback>()> outer, IMediaObj* self,
                       const IMediaObj* const* reporter)
      : _outer(std::move(outer)), _self(self), _reporter(reporter) {}
  // Only the inner element that holds the connection counts. Decoders, encoders and relays may
  // report a start of their own, and passing those on would announce the outer element before its
  // media can flow.
  void onStarted(IMediaObj* obj) override {
    if (obj != *_reporter) return;
    if (auto cb = _outer()) cb->onStarted(_self);
  }
  // Not filtered by reporter, unlike the other two: whichever inner element cannot start, the
  // outer start has failed. The error code goes on unchanged.
  void onStartFailed(IMediaObj*, int32_t error) override {
    if (auto cb = _outer()) cb->onStartFailed(_self, error);
  }
  void onRunningError(IMediaObj* obj, int32_t error) override {
    if (obj != *_reporter) return;
    if (auto cb = _outer()) cb->onRunningError(_self, error);
  }

 private:
  std::function<std::shared_ptr<IMediaChainObjectCallback>()> _outer;
  IMediaObj* _self;
  const IMediaObj* const* _reporter;
};

// Wraps one section as {"element": {...}}, the whole-chain form from which pullSetupSection()
// picks an element's part by name.
std::string innerDocument(const std::string& element, const YmsJsonObject& body) {
  YmsJsonObject doc;
  doc[element] = YmsJsonValue(body);
  return YmsJsonValue(doc).toJson();
}

class PluginMediaSrc : public MediaObjBase, public IMediaControl {
 public:
  PluginMediaSrc()
      : MediaObjBase(MEDIA_OBJ_SRC, "PluginMediaSrc"),
        _events([this] { return callback(); }, this, &_reporter) {}
  // The chain must end here, before the members go: _events and the flags are declared after
  // _chain and so are destroyed before it, while inner callbacks still use them.
  ~PluginMediaSrc() override { stop(); }

  // The start is announced by InnerEvents when the inner source reports it, not by start()
  // returning true.
  bool reportsOwnStart() const override { return true; }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    // Takes either a chain document with a "PluginMediaSrc" member or the bare section. Without
    // that member the whole object counts as the section, so "url" is then looked for at its top
    // level.
    if (!pullSetupSection(json, {"PluginMediaSrc"}, &o)) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _url = o["url"].toString();
    _streamName = o["stream_name"].toString();
    _uid = o["uid"].toUInt64(0);
    _room = o["roomid"].toString();
    YMS_CORE_LOG(kCoreLogInfo, "PluginMediaSrc: uid " + std::to_string(_uid) + " room " + _room + " url " +
                                   urlForLog(_url));
    // An empty url fails the set-up here, before any chain is built.
    return !_url.empty();
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    if (_chain) return true;
    // The prefix test also matches "https". Anything else, including an upper-case "HTTP", goes to
    // the RTMP source; a url shorter than four characters simply compares unequal.
    const bool http = _url.compare(0, 4, "http") == 0;
    _chain = createMediaChain(&_events);
    _src = createMediaSrc(http ? kHttpFlvMediaSrc : kRtmpMediaSrc);
    // Set before the chain starts, because a report that arrives while the pointer is still null
    // would not match and would be lost.
    _reporter = _src.get();
    auto vdec = createMediaFilter(kFFH264DecoderFilter);
    auto adec = createMediaFilter(kFFAACDecoderFilter);
    // Both decoders end in this one relay, and onInner() sorts the frames by media type. The
    // lambda holds a bare `this`, which stays valid because the destructor stops the chain first.
    auto out = std::make_shared<Relay>(MEDIA_OBJ_SINK, [this](const std::shared_ptr<MediaFrame>& f) { onInner(f); });
    YmsJsonObject s;
    s["url"] = YmsJsonValue(_url);
    s["streamName"] = YmsJsonValue(_streamName);
    // The && chain stops at the first failure, so the order matters: elements are added, then set
    // up, then connected, and the chain starts last.
    const bool ok = _chain->addMediaObject(_src) && _chain->addMediaObject(vdec) && _chain->addMediaObject(adec) &&
                    _chain->addMediaObject(out) &&
                    _chain->setup(innerDocument(http ? kHttpFlvMediaSrc : kRtmpMediaSrc, s)) &&
                    _chain->connectMediaObject(_src, vdec) && _chain->connectMediaObject(_src, adec) &&
                    _chain->connectMediaObject(vdec, out) && _chain->connectMediaObject(adec, out) && _chain->start();
    if (!ok) {
      YMS_CORE_LOG(kCoreLogError, "PluginMediaSrc: the inner chain did not start");
      _chain->stop();
      _chain->release();
      // start() takes a non-null _chain as already running, so it is cleared here to let a later
      // start() build a new one.
      _chain.reset();
      _reporter = nullptr;
      return false;
    }
    return true;
  }

  void stop() override {
    std::shared_ptr<IMediaChain> chain;
    {
      std::lock_guard<std::mutex> lock(_mu);
      // Moving the pointer out under the lock makes a second stop() find null and return. The
      // chain is then stopped without _mu, so an inner thread waiting for that lock cannot hold up
      // the stop.
      chain = std::move(_chain);
    }
    if (!chain) return;
    chain->stop();  // no inner callback runs after this
    chain->release();
  }

  // The inner chain keeps running during a pause and onInner() throws its frames away, so playback
  // resumes at the live position, not where it paused.
  void pause(bool on) override { _paused = on; }
  void muteAudio(bool on) override { _audioMuted = on; }
  void setAudioMute(bool mute) override { _audioMuted = mute; }
  // Negative values become silence. There is no upper limit; onInner() clips what a gain above 1.0
  // pushes out of range.
  void setVolume(double volume) override { _volume = std::max(0.0, volume); }

  void fillQosStat(MediaQosStat& stat) override {
    stat.add("vrec_fps", 0);
    // Both are totals since the object was made and do not restart with start(). Frames dropped by
    // a pause are not counted, muted sound is.
    stat.set("video_frames", _pictures.load());
    stat.set("audio_frames", _sounds.load());
  }

 private:
  void onInner(const std::shared_ptr<MediaFrame>& f) {
    if (_paused) return;
    if (f->media_type == MEDIA_TYPE_VIDEO) {
      ++_pictures;
      deliver(f);
    } else if (f->media_type == MEDIA_TYPE_AUDIO && f->sub_type == MEDIA_SUB_TYPE_PCM) {
      ++_sounds;
      if (_audioMuted) return;
      const double v = _volume.load();
      if (v != 1.0) {
        auto copy = std::make_shared<MediaFrame>(*f);
        auto* s = reinterpret_cast<int16_t*>(copy->data());
        // size is in bytes and a sample takes two, so 960 bytes give 480 samples. Clamping comes
        // before the cast because a double outside the int16_t range has no defined conversion:
        // 20000 at volume 2.0 is 40000 and becomes 32767.
        for (size_t i = 0; i < copy->size / 2; ++i)
          s[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(s[i] * v))));
        feedPluginAudioProducer(this, copy);
      } else {
        feedPluginAudioProducer(this, f);
      }
    }
  }

  std::mutex _mu;
  std::string _url, _streamName, _room;
  uint64_t _uid = 0;
  std::shared_ptr<IMediaChain> _chain;
  std::shared_ptr<IMediaObj> _src;
  // Borrowed from _src, which keeps the element alive after stop(), so a comparison never meets a
  // freed object.
  const IMediaObj* _reporter = nullptr;
  InnerEvents _events;
  std::atomic<bool> _paused{false}, _audioMuted{false};
  std::atomic<double> _volume{1.0};
  std::atomic<int64_t> _pictures{0}, _sounds{0};
};

class PluginMediaSink : public MediaObjBase {
 public:
  PluginMediaSink()
      : MediaObjBase(MEDIA_OBJ_SINK, "PluginMediaSink"),
        _events([this] { return callback(); }, this, &_reporter) {}
  ~PluginMediaSink() override { stop(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {"PluginMediaSink"}, &o)) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _cfg = o;
    YMS_CORE_LOG(kCoreLogInfo, "PluginMediaSink: uid " + std::to_string(o["uid"].toUInt64(0)) + " room " +
                                   o["roomid"].toString() + " url " + urlForLog(o["url"].toString()));
    return !o["url"].toString().empty();
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    if (_chain) return true;
    // A working copy: the [] lookups below leave the stored set-up as it came, ready for the next
    // start().
    YmsJsonObject cfg = _cfg;
    const int width = cfg["width"].toInt(640), height = cfg["height"].toInt(480), fps = cfg["fps"].toInt(20);
    _chain = createMediaChain(&_events);
    auto venc = createMediaFilter("X264EncoderFilter");
    auto pcm = createMediaFilter("PCMStandardMediaFilter");
    auto aenc = createMediaFilter("AACEncoderFilter");
    auto sync = createMediaFilter("AVEncSyncMediaFilter");
    _sink = createMediaSink("RtmpMediaSink");
    _reporter = _sink.get();
    _media = std::make_shared<Relay>(MEDIA_OBJ_SRC, nullptr);
    _data = std::make_shared<Relay>(MEDIA_OBJ_SRC, nullptr);
    YmsJsonObject doc;
    YmsJsonObject enc;
    enc["rateControl"] = YmsJsonValue("ABR");
    enc["preset"] = YmsJsonValue("veryfast");
    // This tune turns off x264's lookahead and B-frames, so a picture leaves the encoder without
    // waiting for later ones.
    enc["tune"] = YmsJsonValue("zerolatency");
    enc["bitrate"] = YmsJsonValue(500);
    enc["bufferSize"] = YmsJsonValue(2000);
    enc["crf"] = YmsJsonValue(25);
    enc["width"] = YmsJsonValue(width);
    enc["height"] = YmsJsonValue(height);
    // Two seconds of pictures between key frames: 20 fps gives 40. A viewer who joins waits at
    // most about that long for a decodable picture.
    enc["gop"] = YmsJsonValue(fps * 2);
    enc["fps"] = YmsJsonValue(fps);
    enc["useBufsize"] = YmsJsonValue(true);
    enc["profile"] = YmsJsonValue("baseline");
    doc["X264EncoderFilter"] = YmsJsonValue(enc);
    YmsJsonObject aac;
    aac["bitrate"] = YmsJsonValue(cfg["audioBitrate"].toInt(48));
    doc["AACEncoderFilter"] = YmsJsonValue(aac);
    YmsJsonObject sink;
    // Only keys that were given are copied, so an absent one is left to the inner sink's own
    // default.
    for (const char* k : {"url", "width", "height", "fps", "sampleRate", "channels", "audioBitrate", "maxTryCount",
                          "statisticsTickMs"})
      if (cfg.has(k)) sink[k] = cfg[k];
    // The same figure as the encoder's "bitrate" above; change the two together.
    sink["videoBitrate"] = YmsJsonValue(500);
    // Without video the sound goes out at once, alone: no picture to wait
    // for, nothing to align it with.
    const bool noVideo = _noVideo;
    if (noVideo) sink["audioOnly"] = YmsJsonValue(true);
    doc["RtmpMediaSink"] = YmsJsonValue(sink);
    doc["maxQueueFrameTime"] = YmsJsonValue(1);
    bool ok = _chain->addMediaObject(_sink) && _chain->addMediaObject(aenc) && _chain->addMediaObject(pcm) &&
              _chain->addMediaObject(_media) && _chain->addMediaObject(_data);
    // The local noVideo picks both "audioOnly" and the wiring, so a muteVideo() during the build
    // cannot split them. With video, sound and pictures meet in sync before the sink; without it,
    // the sound goes from aenc straight there.
    if (noVideo)
      ok = ok && _chain->setup(YmsJsonValue(doc).toJson()) && _chain->connectMediaObject(_media, pcm) &&
           _chain->connectMediaObject(pcm, aenc) && _chain->connectMediaObject(aenc, _sink);
    else
      ok = ok && _chain->addMediaObject(sync) && _chain->addMediaObject(venc) &&
           _chain->setup(YmsJsonValue(doc).toJson()) && _chain->connectMediaObject(_media, venc) &&
           _chain->connectMediaObject(_media, pcm) && _chain->connectMediaObject(pcm, aenc) &&
           _chain->connectMediaObject(venc, sync) && _chain->connectMediaObject(aenc, sync) &&
           _chain->connectMediaObject(sync, _sink);
    // Side information needs no encoding, so its relay bypasses the encoders and sync.
    ok = ok && _chain->connectMediaObject(_data, _sink) && _chain->start();
    if (!ok) {
      YMS_CORE_LOG(kCoreLogError, "PluginMediaSink: the inner chain did not start");
      _chain->stop();
      _chain->release();
      _chain.reset();
      _media.reset();
      _data.reset();
      _sink.reset();
      _reporter = nullptr;
      return false;
    }
    // Set last, so inputFrame() turns frames away until every link exists.
    _running = true;
    return true;
  }

  void stop() override {
    std::shared_ptr<IMediaChain> chain;
    {
      std::lock_guard<std::mutex> lock(_mu);
      _running = false;
      chain = std::move(_chain);
    }
    if (!chain) return;
    chain->stop();
    chain->release();
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    // A first check without the lock, so frames arriving during a slow start() are dropped instead
    // of waiting for it. _chain is tested again under the lock, since stop() may have come in
    // between; _media and _data stay set after a stop and cannot tell.
    if (!frame || !_running) return;
    std::lock_guard<std::mutex> lock(_mu);
    if (!_chain) return;
    if (frame->media_type == MEDIA_TYPE_DATA) {
      if (_data) _data->push(frame);
    } else if (_media) {
      _media->push(frame);
    }
  }

  void fillQosStat(MediaQosStat& stat) override {
    std::shared_ptr<IMediaObj> sink;
    {
      std::lock_guard<std::mutex> lock(_mu);
      // stop() keeps _sink, so the last push's figures can still be read afterwards. They are gone
      // after a failed start, and queryValue() then gives 0.
      sink = _sink;
    }
    if (sink) sink->fillQosStat(stat);
  }
  int64_t queryValue() override {
    std::lock_guard<std::mutex> lock(_mu);
    return _sink ? _sink->queryValue() : 0;
  }
  // Video muted before the start: the push has no video and publishes its
  // sound alone. Once publishing, the picture stream is fixed; a later mute
  // is the upstream filter's.
  void muteVideo(bool on) override { _noVideo = on; }

 private:
  std::mutex _mu;
  YmsJsonObject _cfg;
  std::atomic<bool> _noVideo{false};
  std::shared_ptr<IMediaChain> _chain;
  std::shared_ptr<IMediaObj> _sink;
  std::shared_ptr<Relay> _media, _data;
  const IMediaObj* _reporter = nullptr;
  InnerEvents _events;
  std::atomic<bool> _running{false};
};

}  // namespace

// The names must equal the section keys in the two setup() methods. Otherwise a chain document's
// section is not found, and set-up fails for want of a top-level url.
void registerPluginElements() {
  registerMediaObject(MEDIA_OBJ_SRC, "PluginMediaSrc", [] { return std::make_shared<PluginMediaSrc>(); });
  registerMediaObject(MEDIA_OBJ_SINK, "PluginMediaSink", [] { return std::make_shared<PluginMediaSink>(); });
}

}  // namespace yms_core

// The playing end of a pull chain: A/V pacing, the speaker's audio, the
// renderer's pictures and the side-information messages.
extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "yms_core/yms_device.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_clock_filter.h"
#include "yms_pull_setup.h"
#include "test_clock_internal.h"

namespace yms_core {

const char* const kControlSyncFilter = "ControlSyncFilter";
const char* const kPlayerSyncFilter = "PlayerSyncFilter";
const char* const kWebrtcAudioSink = "WebrtcAudioSink";
const char* const kVideoRenderSink = "VideoRenderSink";
const char* const kMetaDataInteractiveSink = "MetaDataInteractiveSink";

void registerPullSources();
void registerPullDecoders();
void registerPlayerSync();
void registerRtcElements();
void registerNetEqElements();

namespace {

bool parseObject(const std::string& json, YmsJsonObject* o, const char* key) {
  return pullSetupSection(json, {key}, o);
}


// ---- A/V pacing on the audio clock -----------------------------------------
// Inputs of the sync filter for links made outside a chain (a link-mic call
// decoder): 0 takes pictures, 1 sound.
class SyncInput : public IMediaEndpoint {
 public:
  SyncInput(IMediaObj* owner, int kind) : _owner(owner), _kind(kind) {}
  int mediaKind() const override { return _kind; }
  bool connect(IMediaEndpoint*) override { return false; }  // an input is connected to, not from
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (frame && frame->media_type == (_kind == MEDIA_TYPE_AUDIO ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO))
      _owner->inputFrame(frame);
  }

 private:
  IMediaObj* _owner;
  int _kind;
};

class ControlSyncFilter : public ClockThreadFilter {
 public:
  // `audioPaced`: the sound comes already paced (NetEq's 10 ms blocks), so it
  // passes at once and its time stamps are the clock the pictures follow.
  explicit ControlSyncFilter(const char* name = kControlSyncFilter, bool audioPaced = false)
      : ClockThreadFilter(MEDIA_OBJ_FILTER, name), _audioPaced(audioPaced) {}
  ~ControlSyncFilter() override { stop(); }

  IMediaEndpoint* getInputEndpoint(int index) override {
    if (index == 0) return &_videoIn;
    if (index == 1) return &_audioIn;
    return nullptr;
  }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {className().c_str(), "PlayerSyncFilter", kControlSyncFilter}, &o)) return false;
    int lo = o["audio_min_buffer_ms"].toInt(_minMs), hi = o["audio_max_buffer_ms"].toInt(_maxMs);
    if (lo < 0 || hi < lo) return false;
    _minMs = lo;
    _maxMs = hi;
    return true;
  }

  void reset() override {
    _audio.clear();
    _video.clear();
    _audioMs = 0;
    _lastAudioTs = kNoAudioTs;
    _anchored = false;
    _sawAudio = false;
    _buffering = false;
  }

  void muteVideo(bool on) override { _videoMuted = on; }
  void muteAudio(bool on) override { _audioMuted = on; }
  int64_t getCurrentTimeStamp() override { return _clockTs.load(); }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame) return;
    const bool pcm = frame->media_type == MEDIA_TYPE_AUDIO && frame->sub_type == MEDIA_SUB_TYPE_PCM;
    if (pcm && _audioPaced) {
      // Paced sound sets the clock and goes on at once, on the thread that
      // paces it: a hop through the clock thread would only add that
      // thread's lateness to the speaker's.
      {
        std::lock_guard<std::mutex> lock(_mu);
        if (_stop) return;
        _anchorTs = frame->timestamp;
        _anchorLocal = getTimestampMs();
        _anchored = true;
        _sawAudio = true;
      }
      if (!_audioMuted) deliver(frame);
      return;
    }
    std::lock_guard<std::mutex> lock(_mu);
    if (_stop) return;
    bool first = false;  // the clock thread has no wake-up planned for it
    if (pcm) {
      _sawAudio = true;
      _audio.push_back(frame);
      _audioMs += pcmFrameMs(*frame);
      first = _audio.size() == 1;
    } else if (frame->media_type == MEDIA_TYPE_VIDEO && frame->sub_type == MEDIA_SUB_TYPE_I420) {
      if (frame->detail) frame->detail->times["putRenderQueueTime"] = getTimestampMs();
      _video.push_back(frame);
      if (_video.size() > 120) _video.pop_front();  // never hold more than a few seconds
      first = _video.size() == 1;
    } else {
      return;
    }
    // A frame behind others is due after them: the thread wakes for the
    // first of a queue and for what a start or a refill waits for.
    if (first || !_anchored) {
      _kicked = true;
      _cv.notify_all();
    }
  }

 private:
  void runClock() override {
    std::unique_lock<std::mutex> lock(_mu);
    std::vector<std::shared_ptr<MediaFrame>> out;
    int64_t sleepMs = kLookMs;
    while (!_stop) {
      const auto woken = [this] { return _stop || _kicked; };
      if (sleepMs < 0)
        _cv.wait(lock, woken);
      else
        _cv.wait_for(lock, std::chrono::milliseconds(sleepMs), woken);
      if (_stop) break;
      _kicked = false;
      const int64_t now = getTimestampMs();
      int bufferingChange = step(now, &out);
      sleepMs = nextWakeMs(now);
      lock.unlock();
      for (auto& f : out) deliver(f);
      out.clear();
      if (bufferingChange != 0)
        if (auto cb = callback()) cb->onBufferingState(this, bufferingChange > 0);
      lock.lock();
    }
  }

  // How long the clock thread sleeps after a step at `now`: until the first
  // held frame is due (at most kMaxSleepMs, so that a jump in the pictures'
  // time stamps or a clock moved by paced sound is seen), or, -1, until a
  // frame comes. Under the test clock, which moves without waking anyone,
  // it looks every kLookMs.
  int64_t nextWakeMs(int64_t now) const {
    if (testClockActive()) return kLookMs;
    if (!_anchored) return -1;  // a start or a refill waits for frames
    const int64_t clock = _anchorTs + (now - _anchorLocal);
    int64_t sleep = -1;
    const auto sooner = [&sleep](int64_t dueIn) {
      dueIn = std::max<int64_t>(1, dueIn);
      sleep = sleep < 0 ? dueIn : std::min(sleep, dueIn);
    };
    if (!_audio.empty())
      sooner(_audio.front()->timestamp - kAudioLeadMs - clock);
    else if (_sawAudio && !_audioPaced)
      sooner(_lastAudioTs - kAudioLeadMs - clock);  // when the sound runs out
    if (!_video.empty()) sooner(_video.front()->timestamp - clock);
    const int64_t cap = _audioPaced ? kMaxPacedSleepMs : kMaxSleepMs;
    return sleep < 0 ? -1 : std::min(sleep, cap);
  }

  // Returns +1 when buffering began, -1 when it ended.
  int step(int64_t now, std::vector<std::shared_ptr<MediaFrame>>* out) {
    int change = 0;
    if (!_anchored) {
      // Audio leads: wait for the minimum buffer; video alone anchors at once.
      bool audioReady = !_audio.empty() && _audioMs >= _minMs;
      bool videoOnly = !_sawAudio && !_video.empty();
      if (!audioReady && !videoOnly) return 0;
      _anchorTs = audioReady ? _audio.front()->timestamp : _video.front()->timestamp;
      _anchorLocal = now;
      _anchored = true;
      if (_buffering) {
        _buffering = false;
        change = -1;
      }
    }
    // Too much audio waiting: drop the oldest so latency stays bounded.
    // Paced sound keeps its delay in bounds upstream; what waits here is only
    // what came since this thread last ran, and all of it is to be played.
    while (!_audioPaced && _audioMs > _maxMs && _audio.size() > 1) {
      _audioMs -= pcmFrameMs(*_audio.front());
      _audio.pop_front();
      _anchorTs = _audio.front()->timestamp;
      _anchorLocal = now;
    }
    // Without sound the pictures are the clock: a jump in their time stamps
    // (a new publisher, a wrap) moves the clock along instead of holding them.
    if (!_sawAudio && !_video.empty()) {
      const int64_t ahead = _video.front()->timestamp - (_anchorTs + (now - _anchorLocal));
      if (ahead > kVideoJumpMs || ahead < -kVideoJumpMs) {
        _anchorTs = _video.front()->timestamp;
        _anchorLocal = now;
      }
    }
    const int64_t clock = _anchorTs + (now - _anchorLocal);
    _clockTs = clock;
    // Sound goes to the speaker kAudioLeadMs before it is due, and with it
    // what is due in the next kAudioBatchMs: the speaker's queue sets when
    // each sample plays, so a block handed over early plays at the same
    // moment, and the thread wakes for every second or third block instead
    // of each one.
    while (!_audio.empty() && _audio.front()->timestamp <= clock + kAudioLeadMs + kAudioBatchMs) {
      _audioMs -= pcmFrameMs(*_audio.front());
      _lastAudioTs = _audio.front()->timestamp;
      if (!_audioMuted) out->push_back(_audio.front());
      _audio.pop_front();
    }
    while (!_video.empty() && _video.front()->timestamp <= clock) {
      if (!_videoMuted) out->push_back(_video.front());
      _video.pop_front();
    }
    if (_sawAudio && _audio.empty() && !_buffering && !_audioPaced && _lastAudioTs <= clock + kAudioLeadMs) {
      // Underrun (the last block handed over is due, and none follows it):
      // build the minimum buffer again.
      _buffering = true;
      _anchored = false;
      change = 1;
    }
    return change;
  }

  static constexpr int64_t kVideoJumpMs = 2000;
  static constexpr int64_t kAudioLeadMs = 20;
  static constexpr int64_t kAudioBatchMs = 40;
  static constexpr int64_t kNoAudioTs = INT64_MIN / 4;  // none handed over since the last reset
  static constexpr int64_t kLookMs = 5;
  static constexpr int64_t kMaxSleepMs = 50;
  static constexpr int64_t kMaxPacedSleepMs = 10;
  const bool _audioPaced;
  SyncInput _videoIn{this, MEDIA_TYPE_VIDEO};
  SyncInput _audioIn{this, MEDIA_TYPE_AUDIO};
  int _minMs = 200, _maxMs = 1000;
  std::atomic<bool> _videoMuted{false}, _audioMuted{false};
  std::atomic<int64_t> _clockTs{0};
  std::deque<std::shared_ptr<MediaFrame>> _audio, _video;
  int64_t _audioMs = 0;
  int64_t _lastAudioTs = kNoAudioTs;  // time stamp of the last block handed over
  bool _sawAudio = false, _anchored = false, _buffering = false;
  bool _kicked = false;  // a frame came that the clock thread has not looked at
  int64_t _anchorTs = 0, _anchorLocal = 0;
};

// ---- the speaker's sound ----------------------------------------------------
// Samples first in, first out in one buffer that wraps around: the sound
// path puts in and takes out hundreds of blocks a second, none of which
// needs the heap once the buffer has grown to the queue's length.
class SampleFifo {
 public:
  size_t size() const { return _size; }
  void clear() {
    _head = 0;
    _size = 0;
  }
  // Appends n samples and keeps at most the newest `keep`.
  void push(const int16_t* in, size_t n, size_t keep) {
    if (n >= keep) {
      clear();
      in += n - keep;
      n = keep;
    } else if (_size + n > keep) {
      drop(_size + n - keep);
    }
    if (n == 0) return;
    grow(_size + n);
    const size_t tail = (_head + _size) % _buf.size();
    const size_t first = std::min(n, _buf.size() - tail);
    memcpy(&_buf[tail], in, first * sizeof(int16_t));
    memcpy(_buf.data(), in + first, (n - first) * sizeof(int16_t));
    _size += n;
  }
  // The oldest n samples (n at most size()), left in place.
  void peek(int16_t* out, size_t n) const {
    if (n == 0) return;
    const size_t first = std::min(n, _buf.size() - _head);
    memcpy(out, &_buf[_head], first * sizeof(int16_t));
    memcpy(out + first, _buf.data(), (n - first) * sizeof(int16_t));
  }
  void drop(size_t n) {
    n = std::min(n, _size);
    if (n == 0) return;
    _head = (_head + n) % _buf.size();
    _size -= n;
  }

 private:
  void grow(size_t need) {
    if (need <= _buf.size()) return;
    std::vector<int16_t> bigger(std::max(need, _buf.size() * 2));
    peek(bigger.data(), _size);
    _buf.swap(bigger);
    _head = 0;
  }
  std::vector<int16_t> _buf;
  size_t _head = 0, _size = 0;
};

// What the sink plays: mute, volume and level for the kinds, pulled by the
// speaker sink every 10 ms.
class PullAudioProducer : public AudioProducer, public SpkAudioProducer {
 public:
  static constexpr double kMonoToStereo[2] = {1.0, 1.0};

  void push(IMediaObj* sender, const std::shared_ptr<MediaFrame>& frame) {
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (!_swr || frame->sample_rate != _inRate || frame->channels != _inChannels) {
        if (_swr) swr_free(&_swr);
        AVChannelLayout in, out;
        av_channel_layout_default(&in, frame->channels);
        av_channel_layout_default(&out, _outChannels);
        if (swr_alloc_set_opts2(&_swr, &out, AV_SAMPLE_FMT_S16, _outRate, &in, AV_SAMPLE_FMT_S16, frame->sample_rate, 0,
                                nullptr) < 0 ||
            // Mono sound goes to both speakers at its own level (not 3 dB down).
            (frame->channels == 1 && _outChannels == 2 && swr_set_matrix(_swr, kMonoToStereo, 1) < 0) ||
            swr_init(_swr) < 0) {
          if (_swr) swr_free(&_swr);
          return;
        }
        _inRate = frame->sample_rate;
        _inChannels = frame->channels;
      }
      const int inSamples = static_cast<int>(frame->size / 2 / static_cast<size_t>(frame->channels));
      const int room = swr_get_out_samples(_swr, inSamples);
      if (room <= 0) return;
      const size_t need = static_cast<size_t>(room) * _outChannels;
      if (_converted.size() < need) _converted.resize(need);  // kept between blocks
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(_converted.data())};
      const uint8_t* in[1] = {frame->data()};
      int got = swr_convert(_swr, out, room, in, inSamples);
      if (got <= 0) return;
      // Keep at most one second queued.
      _fifo.push(_converted.data(), static_cast<size_t>(got) * _outChannels,
                 static_cast<size_t>(_outRate) * _outChannels);
    }
    produce(sender, frame);
  }

  int pullAudio(int16_t* out, int frames, int channels, int sampleRate) override {
    std::lock_guard<std::mutex> lock(_mu);
    if (channels != _outChannels || sampleRate != _outRate) {
      // The speaker's format changed: start over at it.
      _outChannels = channels;
      _outRate = sampleRate;
      _fifo.clear();
      if (_swr) swr_free(&_swr);
      return 0;
    }
    const size_t want = static_cast<size_t>(frames) * channels;
    const size_t n = std::min(want, _fifo.size());
    const double volume = _mute ? 0.0 : _volume.load();
    int64_t peak = 0;
    if (volume == 1.0) {  // the usual case: the samples as they are
      _fifo.peek(out, n);
      for (size_t i = 0; i < n; ++i) peak = std::max<int64_t>(peak, std::abs(static_cast<int>(out[i])));
    } else if (volume == 0.0) {
      std::fill_n(out, n, int16_t(0));
    } else {
      _fifo.peek(out, n);
      for (size_t i = 0; i < n; ++i) {
        int v = static_cast<int>(std::lround(out[i] * volume));
        v = std::max(-32768, std::min(32767, v));
        out[i] = static_cast<int16_t>(v);
        peak = std::max<int64_t>(peak, std::abs(v));
      }
    }
    _fifo.drop(n);
    setLevel(static_cast<int>(peak * 100 / 32768));
    return static_cast<int>(n / static_cast<size_t>(channels));
  }

  size_t queuedSamples() {
    std::lock_guard<std::mutex> lock(_mu);
    return _fifo.size();
  }

  ~PullAudioProducer() override {
    if (_swr) swr_free(&_swr);
  }

 private:
  std::mutex _mu;
  SwrContext* _swr = nullptr;
  int _inRate = 0, _inChannels = 0;
  int _outRate = 48000, _outChannels = 2;
  SampleFifo _fifo;
  std::vector<int16_t> _converted;  // one block after the resampler
};

class WebrtcAudioSink : public MediaObjBase, public IMediaControl {
 public:
  WebrtcAudioSink() : MediaObjBase(MEDIA_OBJ_SINK, kWebrtcAudioSink) {}
  bool setup(const std::string& json) override {
    YmsJsonObject o;
    return parseObject(json, &o, kWebrtcAudioSink);
  }
  bool start() override {
    _running = true;
    return true;
  }
  void stop() override { _running = false; }
  void muteAudio(bool on) override { _producer._mute = on; }
  void setAudioMute(bool mute) override { _producer._mute = mute; }
  void setVolume(double volume) override { _producer._volume = volume; }
  AudioProducer* getAudioProducer() override { return &_producer; }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!_running || !frame || frame->media_type != MEDIA_TYPE_AUDIO || frame->sub_type != MEDIA_SUB_TYPE_PCM) return;
    if (frame->channels <= 0 || frame->sample_rate <= 0) return;
    _producer.push(this, frame);
    if (auto cb = callback()) cb->onMediaFrame(this, frame);  // the sound played, for positions and consumers
  }

 private:
  std::atomic<bool> _running{false};
  PullAudioProducer _producer;
};

// ---- pictures ---------------------------------------------------------------
class VideoRenderSink : public MediaObjBase {
 public:
  VideoRenderSink() : MediaObjBase(MEDIA_OBJ_SINK, kVideoRenderSink) {}
  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!parseObject(json, &o, kVideoRenderSink)) return false;
    _userStartTime = o["user_start_time"].toInt64(_userStartTime);
    _streamName = o["streamName"].toString(_streamName);
    _hwDecode = o["hw_decode"].toBool(_hwDecode);
    return true;
  }
  bool start() override {
    _first = false;  // each start has its first picture
    _running = true;
    return true;
  }
  void stop() override { _running = false; }
  void muteVideo(bool on) override { _muted = on; }
  int64_t getRenderStreamTimeStamp() override { return _streamTs.load(); }
  int64_t getRenderLocalTimeStamp() override { return _localTs.load(); }
  int64_t getCurrentTimeStamp() override { return _streamTs.load(); }

  // The pictures handed over in the last second, unless a stage before the
  // sink (a player's sync filter) already counted its rendered rate.
  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_renderedMu);
    const int64_t now = getTimestampMs();
    while (!_renderedAt.empty() && now - _renderedAt.front() > 1000) _renderedAt.pop_front();
    if (!stat.counters.count("vren_fps")) stat.set("vren_fps", static_cast<int64_t>(_renderedAt.size()));
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!_running || !frame || frame->media_type != MEDIA_TYPE_VIDEO || frame->sub_type != MEDIA_SUB_TYPE_I420) return;
    const int64_t now = getTimestampMs();
    _streamTs = frame->timestamp;
    _localTs = now;
    auto cb = callback();
    if (!cb) return;
    if (!_first) {
      _first = true;
      cb->onFirstMediaFrame(this);
    }
    // The stage times the picture gathered on its way, closed by its hand-over.
    auto d = frame->detail ? frame->detail : std::make_shared<MediaFrameDetail>();
    if (!frame->detail) d->frame_id = frame->id;
    d->times["submitGpuStartTime"] = now;
    if (!_muted) {
      cb->onMediaFrame(this, frame);
      std::lock_guard<std::mutex> lock(_renderedMu);
      _renderedAt.push_back(now);
      if (_renderedAt.size() > 1000) _renderedAt.pop_front();
    }
    d->times["submitGpuEndTime"] = getTimestampMs();
    d->text = _streamName;
    cb->onFrameDetailReport(this, d);
  }

 private:
  std::atomic<bool> _running{false}, _muted{false};
  std::atomic<bool> _first{false};
  int64_t _userStartTime = 0;
  std::string _streamName;
  bool _hwDecode = false;
  std::atomic<int64_t> _streamTs{0}, _localTs{0};
  std::mutex _renderedMu;
  std::deque<int64_t> _renderedAt;  // when each picture of the last second was handed over
};

// ---- side-information messages ----------------------------------------------
class MetaDataInteractiveSink : public MediaObjBase {
 public:
  MetaDataInteractiveSink() : MediaObjBase(MEDIA_OBJ_SINK, kMetaDataInteractiveSink) {}
  bool setup(const std::string& json) override {
    YmsJsonObject o;
    return parseObject(json, &o, kMetaDataInteractiveSink);
  }
  bool start() override {
    _running = true;
    return true;
  }
  void stop() override { _running = false; }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!_running || !frame || frame->media_type != MEDIA_TYPE_DATA) return;
    const size_t len = std::min(frame->size, frame->buffer.size());
    auto frames = splitMediaInfoPacket(frame->data(), len);
    auto cb = callback();
    if (!cb) return;
    for (auto& f : frames) {
      f->timestamp = frame->timestamp;
      cb->onMediaFrame(this, f);
    }
  }

 private:
  std::atomic<bool> _running{false};
};

// The plug-in provider's sound: one producer for the process, made on first
// use and never freed (the speaker may still pull it while the process ends).
std::mutex g_pluginProducerMutex;
std::shared_ptr<PullAudioProducer>* g_pluginProducer = nullptr;

std::shared_ptr<PullAudioProducer> pluginProducer(bool create) {
  std::lock_guard<std::mutex> lock(g_pluginProducerMutex);
  if (!g_pluginProducer) {
    if (!create) return nullptr;
    g_pluginProducer = new std::shared_ptr<PullAudioProducer>(std::make_shared<PullAudioProducer>());
  }
  return *g_pluginProducer;
}

}  // namespace

std::shared_ptr<AudioProducer> getPluginAudioProducer(bool create) { return pluginProducer(create); }

std::shared_ptr<AudioProducer> getPluginAudioProducerConst() { return pluginProducer(false); }

void feedPluginAudioProducer(IMediaObj* sender, const std::shared_ptr<MediaFrame>& frame) {
  if (!frame || frame->media_type != MEDIA_TYPE_AUDIO || frame->sub_type != MEDIA_SUB_TYPE_PCM ||
      frame->channels <= 0 || frame->sample_rate <= 0)
    return;
  pluginProducer(true)->push(sender, frame);
}

void registerPullElements() {
  registerPullSources();
  registerPullDecoders();
  registerPlayerSync();
  registerRtcElements();
  registerNetEqElements();
  registerMediaObject(MEDIA_OBJ_FILTER, "NetEqSyncFilter",
                      [] { return std::make_shared<ControlSyncFilter>("NetEqSyncFilter", true); });
  registerMediaObject(MEDIA_OBJ_FILTER, kControlSyncFilter, [] { return std::make_shared<ControlSyncFilter>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kPlayerSyncFilter,
                      [] { return std::make_shared<ControlSyncFilter>(kPlayerSyncFilter); });
  registerMediaObject(MEDIA_OBJ_SINK, kWebrtcAudioSink, [] { return std::make_shared<WebrtcAudioSink>(); });
  registerMediaObject(MEDIA_OBJ_SINK, kVideoRenderSink, [] { return std::make_shared<VideoRenderSink>(); });
  registerMediaObject(MEDIA_OBJ_SINK, kMetaDataInteractiveSink,
                      [] { return std::make_shared<MetaDataInteractiveSink>(); });
}

}  // namespace yms_core

// The player's clock: decoded sound and pictures leave on one clock that
// pauses, runs at a chosen speed (sound kept in pitch by libavfilter's
// atempo) and starts again after a jump.
#include <cstdint>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_clock_filter.h"
#include "yms_player_link.h"
#include "yms_pull_setup.h"

namespace yms_core {

// Serves both as the registered name and as one of the two section names that setup() accepts.
const char* const kFFControlSyncFilter = "FFControlSyncFilter";

namespace {


// Sound at another speed, same pitch: abuffer -> atempo -> abuffersink.
class Tempo {
 public:
  ~Tempo() { reset(); }
  // Freeing the graph also frees the filters in it, so the two context pointers are only cleared.
  // Sound still held inside atempo is lost.
  void reset() {
    if (_graph) avfilter_graph_free(&_graph);
    _src = _sink = nullptr;
    _rate = _channels = 0;
    _speed = 1.0;
  }

  // The frame played at `speed`; the input itself when no change is needed or possible.
  std::shared_ptr<MediaFrame> apply(const std::shared_ptr<MediaFrame>& in, double speed) {
    // At normal speed the frame skips the graph. The graph is dropped too, so that old sound left
    // in atempo cannot surface at the next change of speed.
    if (speed == 1.0) {
      if (_graph) reset();
      return in;
    }
    if (!_graph || speed != _speed || in->sample_rate != _rate || in->channels != _channels) {
      reset();
      // When no graph can be built the sound goes out unchanged, and the next frame tries again.
      if (!build(in->sample_rate, in->channels, speed)) {
        reset();
        return in;
      }
    }
    // Samples per channel: 1920 bytes of stereo are 1920 / 2 / 2 = 480.
    const int samples = static_cast<int>(in->size / 2 / static_cast<size_t>(in->channels));
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = in->sample_rate;
    av_channel_layout_default(&f->ch_layout, in->channels);
    f->nb_samples = samples;
    if (av_frame_get_buffer(f, 0) < 0) {
      av_frame_free(&f);
      return in;
    }
    std::memcpy(f->data[0], in->data(), static_cast<size_t>(samples) * 2 * static_cast<size_t>(in->channels));
    std::vector<uint8_t> out;
    // On success the graph takes over the buffer reference, yet the AVFrame shell remains ours and
    // is freed below in both cases.
    if (av_buffersrc_add_frame(_src, f) >= 0) {
      AVFrame* o = av_frame_alloc();
      // atempo collects input before it gives output, so one frame may yield nothing or several
      // pieces. With nothing the result has size 0, which step() does not send on.
      while (av_buffersink_get_frame(_sink, o) >= 0) {
        const size_t n = static_cast<size_t>(o->nb_samples) * 2 * static_cast<size_t>(in->channels);
        out.insert(out.end(), o->data[0], o->data[0] + n);
        av_frame_unref(o);
      }
      av_frame_free(&o);
    }
    av_frame_free(&f);
    auto r = lendMediaFrame(out.size());
    if (!out.empty()) std::memcpy(r->data(), out.data(), out.size());
    r->size = out.size();
    r->media_type = in->media_type;
    r->sub_type = in->sub_type;
    // The timestamp stays in media time although the length changes: at speed 2, 20 ms of sound
    // comes out as about 10 ms but still stands for the same position.
    r->timestamp = in->timestamp;
    r->id = in->id;
    r->channels = in->channels;
    r->sample_rate = in->sample_rate;
    return r;
  }

 private:
  // The caller must call reset() after a failure, as a partly built graph is left in `_graph`.
  // Rate, channels and speed are recorded only at the end, so they describe a working graph.
  bool build(int rate, int channels, double speed) {
    _graph = avfilter_graph_alloc();
    if (!_graph) return false;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {0};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    char args[256];
    std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=s16:channel_layout=%s:time_base=1/%d", rate,
                  layoutName, rate);
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "tempo=%.3f", speed);
    AVFilterContext* atempo = nullptr;
    if (avfilter_graph_create_filter(&_src, avfilter_get_by_name("abuffer"), "in", args, nullptr, _graph) < 0 ||
        avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "tempo", tempo, nullptr, _graph) < 0 ||
        avfilter_graph_create_filter(&_sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, _graph) <
            0)
      return false;
    // Pins the output to packed 16-bit samples; apply() copies all channels from the first data
    // plane and counts two bytes a sample.
    const enum AVSampleFormat fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    if (av_opt_set_int_list(_sink, "sample_fmts", fmts, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0) return false;
    if (avfilter_link(_src, 0, atempo, 0) < 0 || avfilter_link(atempo, 0, _sink, 0) < 0) return false;
    if (avfilter_graph_config(_graph, nullptr) < 0) return false;
    _rate = rate;
    _channels = channels;
    _speed = speed;
    return true;
  }

  AVFilterGraph* _graph = nullptr;
  AVFilterContext* _src = nullptr;
  AVFilterContext* _sink = nullptr;
  int _rate = 0, _channels = 0;
  double _speed = 1.0;
};

// inputFrame() queues frames by kind and holds the source back when enough is waiting; runClock()
// lets them out when they are due. Both work on the queues, the anchor and the seek state under
// `_mu`.
class FFControlSyncFilter : public ClockThreadFilter {
 public:
  FFControlSyncFilter() : ClockThreadFilter(MEDIA_OBJ_FILTER, kFFControlSyncFilter) {}
  // Stopping must happen here, while this class's members and overrides still exist; by the time
  // the base destructor runs they are gone.
  ~FFControlSyncFilter() override { stop(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {kFFControlSyncFilter, "PlayerSyncFilter"}, &o)) return false;
    const int64_t maxCache = o["maxCacheDuration"].toInt64(_maxCacheMs);
    // Refused before anything is stored, so a bad setup leaves the earlier values.
    if (maxCache <= 0) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _maxCacheMs = maxCache;
    _streamName = o["streamName"].toString(_streamName);
    return true;
  }

  void pause(bool on) override {
    std::lock_guard<std::mutex> lock(_mu);
    // A second pause would otherwise take a new position from a clock whose anchor has not moved,
    // and lose the frozen one.
    if (on == _paused) return;
    const int64_t now = getTimestampMs();
    if (on) {
      _pausedClock = clockLocked(now);
    } else if (_anchored) {
      // Moving the anchor to the present leaves the pause out of the clock: paused at 5000 and
      // resumed three seconds later, it goes on from 5000, not 8000.
      _anchorTs = _pausedClock;
      _anchorLocal = now;
    }
    _paused = on;
    _cv.notify_all();
  }

  void muteVideo(bool on) override { _videoMuted = on; }
  void muteAudio(bool on) override { _audioMuted = on; }
  int64_t getCurrentTimeStamp() override { return _clockTs.load(); }

  std::string command(const std::string&, int cmd, const std::string& json) override {
    YmsJsonValue v;
    if (!v.fromJson(json) || v.type() != YmsJsonObjectType) return std::string();
    YmsJsonObject o = v.toObject();
    std::lock_guard<std::mutex> lock(_mu);
    // Command 1 sets the speed, limited to 0.5 to 2.0; command 3 says which kinds of media exist.
    // The reply is empty in each case.
    if (cmd == 1) {
      const double speed = std::min(2.0, std::max(0.5, o["speed"].toDouble(1.0)));
      const int64_t now = getTimestampMs();
      // A new anchor makes the speed count only from now on. Without it, going to 2.0 after ten
      // seconds at 1.0 would make the clock leap from 10000 to 20000.
      if (_anchored) {
        _anchorTs = _paused ? _pausedClock : clockLocked(now);
        _anchorLocal = now;
      }
      _speed = speed;
      YMS_CORE_LOG(kCoreLogInfo, getName() + ": speed " + std::to_string(speed));
    } else if (cmd == 3) {
      _hasAudio = o["hasAudio"].toBool(true);
      _hasVideo = o["hasVideo"].toBool(true);
    }
    return std::string();
  }

  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_mu);
    stat.add("buffering_count", _bufferingCount);
    // step() keeps only the send times of the last second in `_videoOut`, so its size is the frame
    // rate.
    stat.add("vren_fps", static_cast<int64_t>(_videoOut.size()));
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame) return;
    // 0 is sound and 1 is pictures, which is also the index into `_kindEpoch` and `_ended`.
    const int kind = frame->media_type == MEDIA_TYPE_AUDIO ? 0 : frame->media_type == MEDIA_TYPE_VIDEO ? 1 : -1;
    if (kind < 0) return;
    std::unique_lock<std::mutex> lock(_mu);
    if (_stop) return;
    // Markers are handled ahead of the format checks and the wait below, so a full queue cannot
    // delay a jump or the end.
    if (isPlayerMarker(*frame)) {
      marker(*frame, kind);
      _cv.notify_all();
      return;
    }
    if (kind == 0 && frame->sub_type != MEDIA_SUB_TYPE_PCM) return;
    if (kind == 1 && frame->sub_type != MEDIA_SUB_TYPE_I420) return;
    if (_kindEpoch[kind] != _epoch) return;  // from before the jump
    // After a jump the decoders may give frames from before the target; they are dropped until the
    // seek has completed.
    if (_seekPending && frame->timestamp < _seekTarget) return;
    // Hold the source back while enough is waiting, but never a source that
    // is stopping or has a jump to make.
    while (!_stop && full() && !(_link && (_link->stopping || _link->seekWanted)))
      _cv.wait_for(lock, std::chrono::milliseconds(10));
    // The wait releases the lock, so both conditions may have changed meanwhile. With a jump
    // wanted, this frame belongs to the position being left.
    if (_stop || (_link && _link->seekWanted)) return;
    if (kind == 0) {
      _audio.push_back(frame);
      _audioMs += pcmFrameMs(*frame);
    } else {
      if (frame->detail) frame->detail->times["putRenderQueueTime"] = getTimestampMs();
      _video.push_back(frame);
    }
    _cv.notify_all();
  }

 private:
  // One full queue is enough. With the default of 50000 ms the limit for sound is 3000 ms, so the
  // setting has effect only below that; 90 pictures are three seconds at 30 a second.
  bool full() const {
    const bool audioFull = !_audio.empty() && _audioMs >= std::min<int64_t>(_maxCacheMs, kHoldAudioMs);
    const bool videoFull = _video.size() >= kHoldPictures;
    return audioFull || videoFull;
  }

  void marker(const MediaFrame& f, int kind) {
    PlayerLink* link = playerLinkOf(f);
    if (!_link || _link.get() != link) {
      // A new run of the source.
      _link = std::static_pointer_cast<PlayerLink>(f.detail);
      _epoch = 0;
      _kindEpoch[0] = _kindEpoch[1] = 0;
      _ended[0] = _ended[1] = false;
    }
    if (f.layer == kPlayerMarkerSeek) {
      // A jump sends one marker for each stream, and the first with a new epoch clears both kinds.
      // If sound's marker for epoch 1 comes first, `_kindEpoch` is {1, 0}, and pictures are
      // dropped until their own marker arrives.
      if (f.width != _epoch) {
        _epoch = f.width;
        _audio.clear();
        _video.clear();
        _audioMs = 0;
        // Without an anchor the clock starts again from the first frames after the jump.
        _anchored = false;
        _seekPending = true;
        _seekTarget = f.timestamp;
        _ended[0] = _ended[1] = false;
        _link->endPlayed = false;
        _tempo.reset();
      }
      _kindEpoch[kind] = f.width;
      (kind == 0 ? _audio : _video).clear();
      if (kind == 0) _audioMs = 0;
    } else if (f.layer == kPlayerMarkerEnd) {
      _ended[kind] = true;
    }
  }

  // Returns to the state before the first frame, including normal speed and no pause. Setup
  // values, the media kinds and the last reported position are kept.
  void reset() override {
    _audio.clear();
    _video.clear();
    _audioMs = 0;
    _anchored = false;
    _buffering = false;
    _paused = false;
    _speed = 1.0;
    _seekPending = false;
    _link.reset();
    _epoch = 0;
    _kindEpoch[0] = _kindEpoch[1] = 0;
    _ended[0] = _ended[1] = false;
    _tempo.reset();
  }

  // Anchored at 1000, after 500 ms at speed 1.5 the clock reads 1750. Without an anchor it stands
  // still at the last position. The caller holds `_mu`.
  int64_t clockLocked(int64_t now) const {
    if (!_anchored) return _clockTs.load();
    return _anchorTs + static_cast<int64_t>(static_cast<double>(now - _anchorLocal) * _speed);
  }

  void runClock() override {
    std::unique_lock<std::mutex> lock(_mu);
    std::vector<std::shared_ptr<MediaFrame>> out;  // emptied each pass, its room kept
    while (!_stop) {
      _cv.wait_for(lock, std::chrono::milliseconds(5));
      if (_stop) break;
      std::shared_ptr<MediaSeekResult> seekDone;
      const int buffering = step(getTimestampMs(), &out, &seekDone);
      if (out.empty() && !seekDone && buffering == 0) continue;
      _cv.notify_all();  // room for the source again
      // Delivery and callbacks run without the lock: an owner that calls pause() or command() from
      // a callback would otherwise block on the mutex this thread holds.
      lock.unlock();
      auto cb = callback();
      for (auto& f : out) {
        deliver(f);
        if (cb) cb->onMediaFrame(this, f);  // what left the clock, for the owner's position checks
      }
      out.clear();
      // Reported after the frames have gone out, so the owner hears of a finished seek once its
      // first frame is on the way.
      if (cb) {
        if (seekDone) cb->onSeekingComplete(this, seekDone);
        if (buffering != 0) cb->onBufferingState(this, buffering > 0);
      }
      lock.lock();
    }
  }

  // One pass of the clock: what is due goes out. +1 / -1 when buffering began / ended.
  int step(int64_t now, std::vector<std::shared_ptr<MediaFrame>>* out, std::shared_ptr<MediaSeekResult>* seekDone) {
    // A jump is on its way: nothing from before it leaves any more.
    if (_link && _link->seekWanted) return 0;
    const bool audioLeads = _hasAudio;  // sound is the clock when there is sound
    if (_paused) {
      // A jump made while paused completes at the first position after it.
      auto& lead = audioLeads ? _audio : _video;
      // While paused nothing is sent, so the jump is reported from the front frame, which stays
      // queued for the resume.
      if (_seekPending && !lead.empty()) {
        _seekPending = false;
        auto r = std::make_shared<MediaSeekResult>();
        r->position = lead.front()->timestamp;
        r->success = true;
        *seekDone = r;
        _pausedClock = r->position;
        if (_anchored) _anchorTs = r->position;
      }
      return 0;
    }
    int change = 0;
    // The clock needs 300 ms of sound to start, or less if sound has ended, so a short tail still
    // plays. When everything has ended and nothing is ready, the pass goes on to reach the end
    // check below.
    if (!_anchored) {
      // Start (and start again after an underrun) with some sound in hand.
      const bool ready = audioLeads ? (!_audio.empty() && (_audioMs >= kStartAudioMs || _ended[0]))
                                    : !_video.empty();
      const bool endedNow = allEnded();
      if (!ready && !endedNow) return 0;
      if (ready) {
        _anchorTs = audioLeads ? _audio.front()->timestamp : _video.front()->timestamp;
        // When pictures lead, earlier sound pulls the start back, so that it is not all due at
        // once.
        if (!audioLeads && !_audio.empty()) _anchorTs = std::min(_anchorTs, _audio.front()->timestamp);
        _anchorLocal = now;
        _anchored = true;
      }
      if (_buffering) {
        _buffering = false;
        change = -1;
      }
    }
    const int64_t clock = clockLocked(now);
    _clockTs = clock;
    std::shared_ptr<MediaFrame> first;
    // Sound may leave up to 20 ms early, pictures may not: at clock 1000 sound stamped 1020 goes
    // out, while a picture stamped 1020 waits.
    while (!_audio.empty() && _audio.front()->timestamp <= clock + 20) {
      auto f = _audio.front();
      _audio.pop_front();
      _audioMs -= pcmFrameMs(*f);
      // Noted even when muted, so a jump completes without audible sound.
      if (!first) first = f;
      // Muted sound still runs through atempo, which keeps its stream unbroken for when the mute
      // is lifted.
      auto played = _tempo.apply(f, _speed);
      if (!_audioMuted && played->size > 0) out->push_back(played);
    }
    while (!_video.empty() && _video.front()->timestamp <= clock) {
      auto f = _video.front();
      _video.pop_front();
      // With sound leading, a picture does not complete a jump; the reported position then comes
      // from sound.
      if (!first && !audioLeads) first = f;
      if (!_videoMuted) {
        out->push_back(f);
        _videoOut.push_back(now);
      }
    }
    while (!_videoOut.empty() && now - _videoOut.front() >= 1000) _videoOut.pop_front();
    if (_seekPending && first) {
      _seekPending = false;
      auto r = std::make_shared<MediaSeekResult>();
      r->position = first->timestamp;
      r->success = true;
      *seekDone = r;
    }
    // Checked before the underrun test, so that running dry at the real end is not taken for
    // buffering.
    if (allEnded() && _audio.empty() && _video.empty()) {
      if (_link && !_link->endPlayed) {
        // Let the sound already handed to the speaker play out with the rest.
        _link->endPlayed = true;
      }
      return change;
    }
    // Only missing sound counts as an underrun. Dropping the anchor freezes the clock and brings
    // back the 300 ms start condition; `_buffering` makes the change reported once.
    if (audioLeads && _anchored && _audio.empty() && !allEnded() && !_buffering) {
      _buffering = true;
      _anchored = false;
      ++_bufferingCount;
      change = 1;
    }
    return change;
  }

  // The end needs as many ended kinds as the source has streams: one marker is enough for sound
  // alone, both are needed with pictures. A count of 0 never counts as ended.
  bool allEnded() const {
    if (!_link || _link->streams == 0) return false;
    int n = (_ended[0] ? 1 : 0) + (_ended[1] ? 1 : 0);
    return n >= _link->streams;
  }

  static constexpr int64_t kHoldAudioMs = 3000;
  static constexpr int64_t kStartAudioMs = 300;
  static constexpr size_t kHoldPictures = 90;

  std::atomic<bool> _videoMuted{false}, _audioMuted{false};
  // Atomic because getCurrentTimeStamp() reads it without `_mu`.
  std::atomic<int64_t> _clockTs{0};
  int64_t _maxCacheMs = 50000;
  std::string _streamName;
  std::deque<std::shared_ptr<MediaFrame>> _audio, _video;
  std::deque<int64_t> _videoOut;
  // Milliseconds of sound in `_audio`. Each push, pop and clear must adjust it, or full() and the
  // start condition go wrong.
  int64_t _audioMs = 0;
  bool _hasAudio = true, _hasVideo = true;
  bool _anchored = false, _buffering = false, _paused = false;
  // The clock as a pair: media position `_anchorTs` was reached at local time `_anchorLocal`.
  // `_pausedClock` is the position held during a pause.
  int64_t _anchorTs = 0, _anchorLocal = 0, _pausedClock = 0;
  double _speed = 1.0;
  bool _seekPending = false;
  int64_t _seekTarget = 0;
  std::shared_ptr<PlayerLink> _link;
  int _epoch = 0;
  // The epoch each kind has reached; frames are accepted only while it equals `_epoch`.
  int _kindEpoch[2] = {0, 0};
  bool _ended[2] = {false, false};
  int64_t _bufferingCount = 0;
  Tempo _tempo;
};

}  // namespace

void registerPlayerSync() {
  registerMediaObject(MEDIA_OBJ_FILTER, kFFControlSyncFilter, [] { return std::make_shared<FFControlSyncFilter>(); });
}

}  // namespace yms_core

// The RTMP publisher: FLV over libavformat's RTMP client, with side
// information carried as SEI in the video access units.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_pull_setup.h"
#include "yms_ff_tls.h"
#include "yms_push_internal.h"

namespace yms_core {

const char* const kRtmpMediaSink = "RtmpMediaSink";

// Cuts an Annex B buffer at its start codes. The pairs point into p, so they are valid only as
// long as it is. Bytes before the first start code are dropped, and a buffer without one gives an
// empty list. From 00 00 00 01 67 AA 00 00 01 68 come the units 67 AA and 68. Two start codes in a
// row give a unit of length zero, which toLengthPrefixed() skips.
std::vector<std::pair<const uint8_t*, size_t>> splitNals(const uint8_t* p, size_t n) {
  std::vector<std::pair<const uint8_t*, size_t>> out;
  size_t i = 0, start = SIZE_MAX;
  // A start code (00 00 01) at i has its 01 at i + 2: memchr finds the
  // candidates, so the bodies between are not walked byte by byte.
  while (i + 3 <= n) {
    const void* one = std::memchr(p + i + 2, 1, n - i - 2);
    if (one == nullptr) break;
    const size_t j = static_cast<size_t>(static_cast<const uint8_t*>(one) - p);
    if (p[j - 1] == 0 && p[j - 2] == 0) {
      const size_t at = j - 2;
      if (start != SIZE_MAX) {
        size_t end = at;
        while (end > start && p[end - 1] == 0) --end;  // the zero of a four-byte start code
        out.emplace_back(p + start, end - start);
      }
      i = at + 3;
      start = i;
    } else {
      // The 01 at j belongs to no start code, so the next one can have its 01 at j + 1 at the
      // earliest and its first zero at j - 1. Since j is at least i + 2, i still grows.
      i = j - 1;  // the next place a start code could begin
    }
  }
  if (start != SIZE_MAX && start < n) out.emplace_back(p + start, n - start);
  return out;
}

namespace {

constexpr const char* kPublishProtocols = "rtmp,rtmps,tcp,tls";
constexpr size_t kMaxQueued = 2000;
constexpr int kRetryPauseMs = 300;

// Big-endian, as the length in front of each unit: 300 becomes 00 00 01 2C.
void putBe32(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Callers hand in frames through inputFrame(); one thread, in run(), owns the connection and does
// the muxing. With video it connects only after a key frame and its parameter sets have come,
// because the stream header is built from them.
class RtmpMediaSink : public MediaObjBase {
 public:
  RtmpMediaSink() : MediaObjBase(MEDIA_OBJ_SINK, kRtmpMediaSink) {}
  ~RtmpMediaSink() override { stop(); }

  // A key missing from the section keeps its present value, so a later setup may carry only the
  // changes. Values are stored even when the result is false for want of a url. run() copies the
  // url, picture size and sound format as it begins, so changes to those count from the next
  // start.
  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {kRtmpMediaSink}, &o)) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _url = o["url"].toString(_url);
    _width = o["width"].toInt(_width);
    _height = o["height"].toInt(_height);
    _fps = o["fps"].toInt(_fps);
    _videoKbps = o["videoBitrate"].toInt(_videoKbps);
    _sampleRate = o["sampleRate"].toInt(_sampleRate);
    _channels = o["channels"].toInt(_channels);
    _audioKbps = o["audioBitrate"].toInt(_audioKbps);
    _maxTry = std::max(1, o["maxTryCount"].toInt(_maxTry));
    _tickMs = std::max(100, o["statisticsTickMs"].toInt(_tickMs));
    _h265 = o["videoIsH265"].toBool(_h265);
    _audioOnly = o["audioOnly"].toBool(_audioOnly);
    return !_url.empty();
  }

  bool start() override {
    std::lock_guard<std::mutex> tl(_threadMu);
    // A thread whose run() has ended stays joinable until stop() joins it, so starting anew goes
    // through stop() first.
    if (_thread.joinable()) return true;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (_h265) {
        YMS_CORE_LOG(kCoreLogError, "RtmpMediaSink: HEVC cannot be published in FLV here; start refused");
        return false;
      }
      if (_url.empty()) {
        YMS_CORE_LOG(kCoreLogError, "RtmpMediaSink: no url");
        return false;
      }
      // Frames left from an earlier run, or handed in before the start, are not published.
      _queue.clear();
      _sei.clear();
      _stop = false;
    }
    _thread = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    std::lock_guard<std::mutex> tl(_threadMu);
    {
      std::lock_guard<std::mutex> lock(_mu);
      // Set under _mu so that a waiter cannot find the flag clear and then miss the notification
      // before it sleeps.
      _stop = true;
      _cv.notify_all();
    }
    // Callbacks run on the sink thread and may call stop(). A thread cannot join itself, so there
    // only the flag is set; the loop ends once the callback returns, and a later stop() joins.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  int64_t queryValue() override { return _sentBytes.load(); }

  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_statMu);
    stat.add("video_bitrate", _videoRate);
    stat.add("audio_bitrate", _audioRate);
    stat.add("sent_bytes", _sentBytes.load());
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame) return;
    std::lock_guard<std::mutex> lock(_mu);
    if (_stop) return;
    if (frame->media_type == MEDIA_TYPE_DATA) {
      _sei.push_back(frame);
    } else {
      // At 2000 waiting frames the oldest gives way, so a connection that stalls or is being
      // retried cannot make this queue grow without end.
      if (_queue.size() >= kMaxQueued) _queue.pop_front();
      _queue.push_back(frame);
    }
    _cv.notify_all();
  }

 private:
  // An index of -1 means the connection has no such stream; write() then skips that kind of frame
  // and reports success. A null ctx is how run() knows that it is not connected.
  struct Conn {
    AVFormatContext* ctx = nullptr;
    int video = -1, audio = -1;
  };

  // libavformat polls this during blocking network calls; a result of 1 breaks them off, so stop()
  // need not sit out the I/O timeout.
  static int interrupt(void* opaque) { return static_cast<RtmpMediaSink*>(opaque)->_stop.load() ? 1 : 0; }

  // Annex B access unit to 4-byte lengths; notes SPS/PPS and whether it is a key frame.
  std::vector<uint8_t> toLengthPrefixed(const MediaFrame& f, bool* key) {
    std::vector<uint8_t> out;
    *key = false;
    for (auto& nal : splitNals(f.data(), f.size)) {
      if (nal.second == 0) continue;
      // The low five bits hold the H.264 unit type: 7 is an SPS, 8 a PPS, 5 a slice of an IDR
      // picture. A head byte of 67 gives 7. The stored sets outlive the frame, so a later
      // connection can use them even if its first key frame carries none.
      const int type = nal.first[0] & 0x1F;
      if (type == 7) _sps.assign(nal.first, nal.first + nal.second);
      if (type == 8) _pps.assign(nal.first, nal.first + nal.second);
      if (type == 5) *key = true;
      putBe32(out, nal.second);
      out.insert(out.end(), nal.first, nal.first + nal.second);
    }
    return out;
  }

  std::vector<uint8_t> avcC() const {
    // The AVC decoder configuration: version 1, then profile, compatibility and level copied from
    // the SPS. 0xFF says lengths take 4 bytes (its low two bits hold the size less one), which
    // must match putBe32(); 0xE1 says one SPS follows.
    std::vector<uint8_t> c = {1, _sps[1], _sps[2], _sps[3], 0xFF, 0xE1};
    c.push_back(static_cast<uint8_t>(_sps.size() >> 8));
    c.push_back(static_cast<uint8_t>(_sps.size()));
    c.insert(c.end(), _sps.begin(), _sps.end());
    c.push_back(1);
    c.push_back(static_cast<uint8_t>(_pps.size() >> 8));
    c.push_back(static_cast<uint8_t>(_pps.size()));
    c.insert(c.end(), _pps.begin(), _pps.end());
    return c;
  }

  static void setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& d) {
    // Allocated with av_mallocz because the codec parameters own the buffer and libavformat frees
    // it with them. The zeroed padding is there for bit readers that read past the end.
    par->extradata = static_cast<uint8_t*>(av_mallocz(d.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, d.data(), d.size());
    par->extradata_size = static_cast<int>(d.size());
  }

  // Builds a fresh FLV context, opens the url and writes the header. On failure the context may be
  // left half built in c, and connect() clears it through close().
  bool openOnce(Conn* c, const std::string& url) {
    if (avformat_alloc_output_context2(&c->ctx, nullptr, "flv", nullptr) < 0 || !c->ctx) return false;
    c->ctx->interrupt_callback.callback = &RtmpMediaSink::interrupt;
    c->ctx->interrupt_callback.opaque = this;
    if (!_runAudioOnly) {
      AVStream* vs = avformat_new_stream(c->ctx, nullptr);
      vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      vs->codecpar->codec_id = AV_CODEC_ID_H264;
      vs->codecpar->width = _vw;
      vs->codecpar->height = _vh;
      vs->codecpar->bit_rate = static_cast<int64_t>(_videoKbps) * 1000;
      vs->time_base = AVRational{1, 1000};
      // Must be in place before avformat_write_header(), since the muxer sends the configuration
      // ahead of the first picture.
      setExtradata(vs->codecpar, avcC());
      c->video = vs->index;
    }
    if (_haveAudio) {
      AVStream* as = avformat_new_stream(c->ctx, nullptr);
      as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      as->codecpar->codec_id = AV_CODEC_ID_AAC;
      as->codecpar->sample_rate = _ar;
      av_channel_layout_default(&as->codecpar->ch_layout, _ac);
      as->codecpar->bit_rate = static_cast<int64_t>(_audioKbps) * 1000;
      as->codecpar->frame_size = 1024;
      as->time_base = AVRational{1, 1000};
      const int idx = adtsRateIndex(_ar);
      // The AAC configuration packs 5 bits of object type (2, low complexity), 4 bits of rate
      // index and 4 bits of channels. The index straddles both bytes: index 3 with one channel
      // gives 11 88.
      std::vector<uint8_t> asc = {static_cast<uint8_t>((2 << 3) | (idx >> 1)),
                                  static_cast<uint8_t>(((idx & 1) << 7) | (_ac << 3))};
      setExtradata(as->codecpar, asc);
      c->audio = as->index;
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", kPublishProtocols, 0);
    addTlsVerifyOptions(&opts);
    // In microseconds, so a read or write that makes no progress fails after 5 seconds.
    av_dict_set(&opts, "rw_timeout", "5000000", 0);
    int r = avio_open2(&c->ctx->pb, url.c_str(), AVIO_FLAG_WRITE, &c->ctx->interrupt_callback, &opts);
    // avio_open2() leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&opts);
    if (r < 0) return false;
    return avformat_write_header(c->ctx, nullptr) >= 0;
  }

  void close(Conn* c, bool trailer) {
    if (!c->ctx) return;
    if (trailer && c->ctx->pb) av_write_trailer(c->ctx);
    // avformat_free_context() does not close an I/O context opened by the caller, so this comes
    // first.
    if (c->ctx->pb) avio_closep(&c->ctx->pb);
    avformat_free_context(c->ctx);
    c->ctx = nullptr;
  }

  // maxTryCount tries to connect; false when none works or the sink stops.
  bool connect(Conn* c, const std::string& url) {
    for (int i = 0; i < _maxTry && !_stop; ++i) {
      if (openOnce(c, url)) {
        YMS_CORE_LOG(kCoreLogInfo, "RtmpMediaSink: publishing to " + urlForLog(url));
        return true;
      }
      // Each try starts from an empty Conn; without this the next openOnce() would overwrite the
      // pointer and leak the context.
      close(c, false);
      YMS_CORE_LOG(kCoreLogWarning, "RtmpMediaSink: connect try " + std::to_string(i + 1) + " failed: " +
                                        urlForLog(url));
      std::unique_lock<std::mutex> lock(_mu);
      // The pause follows the last failed try too. stop() cuts it short, and the loop condition
      // then ends the tries.
      _cv.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs), [&] { return _stop.load(); });
    }
    return false;
  }

  // True also covers frames skipped on purpose; false means the packet could not be allocated or
  // sent, and run() answers it by connecting again.
  bool write(Conn* c, const MediaFrame& f) {
    std::vector<uint8_t> data;
    int stream = -1;
    bool key = false;
    if (f.media_type == MEDIA_TYPE_VIDEO) {
      if (c->video < 0) return true;
      data = toLengthPrefixed(f, &key);
      // Side information goes in front of the picture, one SEI unit per message, in the order sent.
      for (auto it = _pendingSei.rbegin(); it != _pendingSei.rend(); ++it)
        data = insertSideInfoSei(data.data(), data.size(), (*it)->data(), (*it)->size);
      _pendingSei.clear();
      stream = c->video;
    } else {
      // The raw AAC follows a 7-byte ADTS head. The stream header already carries the format, so
      // the head is not sent, and a frame with nothing behind it is skipped.
      if (c->audio < 0 || f.size <= 7) return true;
      data.assign(f.data() + 7, f.data() + f.size);  // ADTS head off
      stream = c->audio;
      key = true;
    }
    int64_t ts = f.timestamp - _baseTs;
    int64_t& last = f.media_type == MEDIA_TYPE_VIDEO ? _lastVideoTs : _lastAudioTs;
    // Times within a stream must rise strictly: after 40, another 40 goes out as 41. As the last
    // value begins at -1, a frame older than the base goes out at 0 or later.
    if (ts <= last) ts = last + 1;
    last = ts;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, static_cast<int>(data.size())) < 0) {
      av_packet_free(&pkt);
      return false;
    }
    std::memcpy(pkt->data, data.data(), data.size());
    pkt->stream_index = stream;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    // The muxer may change a stream's time base while writing the header, so the milliseconds are
    // converted to whatever it holds now. pts equals dts: pictures go out in the order they
    // arrive.
    pkt->pts = pkt->dts = av_rescale_q(ts, AVRational{1, 1000}, c->ctx->streams[stream]->time_base);
    // Read before the write, because av_interleaved_write_frame() takes over the packet's data and
    // leaves it blank.
    const int64_t bytes = pkt->size;
    const bool ok = av_interleaved_write_frame(c->ctx, pkt) >= 0;
    av_packet_free(&pkt);
    if (ok) {
      _sentBytes += bytes;
      (f.media_type == MEDIA_TYPE_VIDEO ? _tickVideo : _tickAudio) += bytes;
    }
    return ok;
  }

  // Runs when a frame is taken from the queue, so the rates keep their last value while none
  // arrive.
  void tick(int64_t now) {
    if (now - _tickStart < _tickMs) return;
    std::lock_guard<std::mutex> lock(_statMu);
    const int64_t span = now - _tickStart;
    // Bits per millisecond equal kilobits per second: 62500 bytes over 1000 ms give 500.
    _videoRate = _tickVideo * 8 / std::max<int64_t>(span, 1);
    _audioRate = _tickAudio * 8 / std::max<int64_t>(span, 1);
    _tickVideo = _tickAudio = 0;
    _tickStart = now;
  }

  void run() {
    std::string url;
    {
      // Copied once, so the loop uses these without taking _mu for every frame.
      std::lock_guard<std::mutex> lock(_mu);
      url = _url;
      _vw = _width;
      _vh = _height;
      _ar = _sampleRate;
      _ac = _channels;
      _runAudioOnly = _audioOnly;
    }
    // The sound's format is the one set up: the chain converts to it before the encoder.
    _haveAudio = _ac > 0 && _ac <= 2 && adtsRateIndex(_ar) >= 0;
    if (_runAudioOnly && !_haveAudio) {
      YMS_CORE_LOG(kCoreLogError, "RtmpMediaSink: audio only, but no usable audio format");
      if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
      return;
    }
    _sps.clear();
    _pps.clear();
    _pendingSei.clear();
    // Marks that no base time is chosen yet. The base and the last times are set here and not on a
    // reconnect, so the published times run on across a lost connection.
    _baseTs = INT64_MIN;
    _lastVideoTs = _lastAudioTs = -1;
    _tickStart = getTimestampMs();
    Conn conn;
    // Video waits for a key frame (the first one, or after connecting
    // again); a push without video begins with its first sound.
    bool needKey = !_runAudioOnly;
    std::deque<std::shared_ptr<MediaFrame>> held;  // what the first connection begins with
    const int64_t startedAt = getTimestampMs();
    while (true) {
      std::shared_ptr<MediaFrame> f;
      {
        std::unique_lock<std::mutex> lock(_mu);
        _cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return _stop.load() || !_queue.empty(); });
        if (_stop) break;
        // Side information rides in the pictures: none without video.
        if (!_runAudioOnly)
          for (auto& s : _sei) _pendingSei.push_back(s);
        // Taken together with the frame under one lock. Messages wait in _pendingSei until the
        // next picture is written, however many sounds come between.
        _sei.clear();
        if (_queue.empty()) continue;
        f = _queue.front();
        _queue.pop_front();
      }
      tick(getTimestampMs());
      if (!conn.ctx) {
        // Connect at the first key frame that carries its parameter sets, or
        // at the first sound when the push has no video.
        if (_runAudioOnly) {
          if (f->media_type != MEDIA_TYPE_AUDIO) continue;
          held.push_back(f);
        } else if (f->media_type == MEDIA_TYPE_VIDEO) {
          if (f->sub_type != MEDIA_SUB_TYPE_H264) continue;
          bool key = false;
          // Called for its side effects, noting SPS, PPS and the key flag; write() converts the
          // frame again when it is sent.
          toLengthPrefixed(*f, &key);
          if (needKey && !(key && !_sps.empty() && !_pps.empty())) continue;
          if (needKey) {
            held.clear();
            needKey = false;
            // The frame's own size wins over the one set up: with 640x480 configured and a
            // 1280x720 frame, the header says 1280x720. The configured size serves when the frame
            // gives none.
            if (_vw <= 0 || _vh <= 0 || f->width > 0) {
              _vw = f->width;
              _vh = f->height;
            }
          }
          held.push_back(f);
        } else if (f->media_type == MEDIA_TYPE_AUDIO) {
          if (needKey) continue;
          held.push_back(f);
        }
        if (needKey) continue;
        // The first frame held becomes time 0 of the published stream.
        if (_baseTs == INT64_MIN) _baseTs = held.front()->timestamp;
        if (!connect(&conn, url)) {
          if (_stop) break;
          YMS_CORE_LOG(kCoreLogError, "RtmpMediaSink: no connection after " + std::to_string(_maxTry) + " tries");
          if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
          break;
        }
        YMS_CORE_LOG(kCoreLogInfo, "RtmpMediaSink: started after " + std::to_string(getTimestampMs() - startedAt) +
                                       " ms");
        if (auto cb = callback()) cb->onStarted(this);
        for (auto& h : held)
          if (!write(&conn, *h)) break;  // a lost connection shows again at the next write
        held.clear();
        // The frame in hand was in held and has been dealt with, so it must not fall through to
        // the write below.
        continue;
      }
      if (f->media_type == MEDIA_TYPE_VIDEO) {
        if (_runAudioOnly || f->sub_type != MEDIA_SUB_TYPE_H264) continue;
        if (needKey) {
          bool key = false;
          // This also refreshes the stored parameter sets from pictures that are themselves
          // skipped. Sound is not held back while the key frame is awaited.
          toLengthPrefixed(*f, &key);
          if (!key) continue;  // a new connection begins at a key frame
          needKey = false;
        }
      }
      if (write(&conn, *f)) continue;
      if (_stop) break;
      YMS_CORE_LOG(kCoreLogWarning, "RtmpMediaSink: connection lost: " + urlForLog(url));
      close(&conn, false);
      // The frame whose write failed is not sent again. New ones gather in the queue during the
      // tries, and the header is built from the latest parameter sets.
      if (!connect(&conn, url)) {
        if (_stop) break;
        YMS_CORE_LOG(kCoreLogError, "RtmpMediaSink: connection lost for good after " + std::to_string(_maxTry) +
                                        " tries");
        if (auto cb = callback()) cb->onRunningError(this, kMediaErrorIO);
        break;
      }
      needKey = !_runAudioOnly;
    }
    // The trailer is written only on a requested stop; after a lost connection nobody is there to
    // receive it.
    close(&conn, _stop.load());
  }

  // Keeps start() and stop() from overlapping. It is taken before _mu and held through the join,
  // so run() must not take it.
  std::mutex _threadMu;
  std::thread _thread;
  // Guards the two queues and the values of setup(), and goes with _cv.
  std::mutex _mu;
  std::condition_variable _cv;
  std::atomic<bool> _stop{false};
  std::deque<std::shared_ptr<MediaFrame>> _queue;
  std::vector<std::shared_ptr<MediaFrame>> _sei;

  // Setup.
  std::string _url;
  int _width = 640, _height = 480, _fps = 20, _videoKbps = 500, _sampleRate = 48000, _channels = 1, _audioKbps = 48;
  int _maxTry = 2, _tickMs = 1000;
  bool _h265 = false;
  bool _audioOnly = false;  // the push carries no video: an FLV of sound alone

  // Sink thread only.
  std::vector<uint8_t> _sps, _pps;
  std::vector<std::shared_ptr<MediaFrame>> _pendingSei;
  int _vw = 0, _vh = 0, _ar = 48000, _ac = 1;
  bool _haveAudio = false;
  bool _runAudioOnly = false;
  int64_t _baseTs = 0, _lastVideoTs = -1, _lastAudioTs = -1;
  int64_t _tickStart = 0, _tickVideo = 0, _tickAudio = 0;

  // Guards the two rates, which tick() writes and fillQosStat() reads from another thread.
  std::mutex _statMu;
  int64_t _videoRate = 0, _audioRate = 0;
  std::atomic<int64_t> _sentBytes{0};
};

}  // namespace

void registerRtmpSink() {
  registerMediaObject(MEDIA_OBJ_SINK, kRtmpMediaSink, [] { return std::make_shared<RtmpMediaSink>(); });
}

}  // namespace yms_core

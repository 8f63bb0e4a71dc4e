// The pull source over libavformat, registered under four names.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <deque>
#include <mutex>
#include <thread>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_player_link.h"
#include "yms_pull_setup.h"
#include "yms_libav_log.h"
#include "yms_ff_tls.h"
#include "yms_push_internal.h"

namespace yms_core {

// Reads compressed audio and video from a URL through libavformat on a thread of its own and
// passes them to a media chain as ADTS sound and Annex B pictures. Data runs from opening and
// choosing one stream of each kind through the read loop to handlePacket, which rewraps a packet
// and emits it to the callback and the chain. The player variant replaces that loop with one that
// also seeks, idles at pause or end, sends markers and keeps a cache of HLS segments. Control
// calls reach the reading thread through atomics, while mutexes guard the thread handle, the
// statistics and the segment list. Set a source up before starting it; registerPullSources makes
// the sources available by name.
const char* const kRtmpMediaSrc = "RtmpMediaSrc";
const char* const kHttpFlvMediaSrc = "HttpFlvMediaSrc";
const char* const kFFMpegMediaSrc = "FFMpegMediaSrc";
const char* const kFFMpegHevcSrc = "FFMpegHevcSrc";
const char* const kFFMpegPlayerSrc = "FFMpegPlayerSrc";

namespace {

constexpr const char* kNetworkProtocols = "rtmp,rtmps,http,https,tcp,tls";
constexpr int64_t kLiveAnalyzeUs = 300 * 1000;  // of a stream from a server

// Takes only absolute paths and "file:" URLs as local. A relative path such as "a/b.flv" gives
// false here, whereas schemeOf further down counts it as a file.
bool isLocalPath(const std::string& url) {
  return (!url.empty() && url[0] == '/') || url.compare(0, 5, "file:") == 0;
}

// Base of the pull sources. The object owns the reading thread; the format context, the chosen
// streams and the packet are locals of run(), so no other thread touches them and they need no
// lock.
class FFMediaSrc : public MediaObjBase {
 public:
  explicit FFMediaSrc(const char* name) : MediaObjBase(MEDIA_OBJ_SRC, name) {}
  // Virtual calls made from here no longer reach a subclass. A subclass with its own run() must
  // therefore stop the thread in its own destructor, while the members that thread uses still
  // exist.
  ~FFMediaSrc() override { stop(); }

  bool reportsOwnStart() const override { return true; }

  bool setup(const std::string& json) override {
    // The HEVC source reads the "FFMpegMediaSrc" section of a chain document.
    YmsJsonObject o;
    if (!pullSetupSection(json, {className().c_str(), kFFMpegMediaSrc}, &o)) return false;
    // The values are read into locals and checked before anything is stored, so a refused document
    // leaves the earlier settings in force.
    std::string url = o["url"].toString(_url);
    int timeout = o["timeout_ms"].toInt(_timeoutMs);
    if (url.empty() || timeout <= 0) return false;
    _allowLocal = o["allow_local_file"].toBool(_allowLocal);
    _url = url;
    _timeoutMs = timeout;
    return true;
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    // A reader that ended by itself, at an error or the end of a file, is still joinable. start
    // then returns true without launching anything, so stop has to come first for a new run.
    if (_thread.joinable()) return true;
    if (_url.empty()) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": no url");
      return false;
    }
    // Has to be cleared before the thread exists, or the new run would see the flag of the last
    // stop and leave at once.
    _stop = false;
    _thread = std::thread([this] {
      // libav's own lines of this stream (a refused connection, a broken
      // packet) go to the core's log under the source's name.
      yffmpeg::LogScope libavLines(libavLogSink(getName()));
      run();
    });
    return true;
  }

  // Raising _stop makes interruptCallback return 1, which ends a libav call that is blocking, so
  // the join need not wait for the whole timeout. A call from the reading thread itself, out of a
  // callback, only raises the flag, since a thread can't join itself; the handle stays joinable
  // for a later stop.
  void stop() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    _stop = true;
    beforeJoin();
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  // What a pause does depends on run(): the loop of this class goes on reading and counting and
  // drops the packets, which keeps a live connection drained, while the player's loop stops
  // reading.
  void pause(bool on) override { _paused = on; }

  // The window is trimmed before it is summed, so a stalled stream falls to zero although no new
  // packet arrives. Sound and pictures both count: 25 video and 43 audio packets in the last
  // second give a recv_fps of 68.
  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_statMu);
    trimWindow(getTimestampMs());
    int64_t bytes = 0;
    for (const auto& s : _window) bytes += s.second;
    stat.add("recv_fps", static_cast<int64_t>(_window.size()));
    stat.add("media_recv", bytes);
    stat.add("recv_frames", _frames);
    stat.add("recv_bytes", _bytes);
  }

 protected:
  // Called by stop before it waits for the reading thread.
  virtual void beforeJoin() {}

  // libav polls this while it blocks, and a result other than 0 aborts the call. _lastIo is set
  // anew before each open, analysis and read, so the timeout limits one such call and not the
  // whole session. With 10000 ms set, a wait of 10000 ms goes on and one of 10001 ms is cut.
  static int interruptCallback(void* opaque) {
    auto* self = static_cast<FFMediaSrc*>(opaque);
    if (self->_stop) return 1;
    return getTimestampMs() - self->_lastIo.load() > self->_timeoutMs ? 1 : 0;
  }

  // The caller must hold _statMu. Entries are appended in order of time, so looking at the front
  // is enough; one that is exactly 1000 ms old is dropped.
  void trimWindow(int64_t now) {
    while (!_window.empty() && now - _window.front().first >= 1000) _window.pop_front();
  }

  void countFrame(size_t bytes) {
    std::lock_guard<std::mutex> lock(_statMu);
    int64_t now = getTimestampMs();
    trimWindow(now);
    _window.emplace_back(now, static_cast<int64_t>(bytes));
    ++_frames;
    _bytes += static_cast<int64_t>(bytes);
  }

  // On true the caller owns the context in *out and must close it with avformat_close_input. On
  // false nothing is left to free and *out is untouched.
  bool open(AVFormatContext** out) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return false;
    ctx->interrupt_callback.callback = &FFMediaSrc::interruptCallback;
    ctx->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    const bool local = isLocalPath(_url);
    // A local path needs allow_local_file from setup, and it is turned away before libav sees it.
    if (local && !_allowLocal) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": local file refused " + urlForLog(_url));
      avformat_free_context(ctx);
      return false;
    }
    av_dict_set(&opts, "protocol_whitelist", local ? "file" : yffmpeg::protocolsFor(_url, kNetworkProtocols).c_str(), 0);
    if (!local) {
      addTlsVerifyOptions(&opts);
      yffmpeg::guardHttpsRedirects(&opts, _url);
    }
    // libav takes this option in microseconds: 10000 ms becomes 10000000. The cast comes before
    // the multiplication because an int product would overflow for timeouts above 2147483 ms.
    av_dict_set(&opts, "rw_timeout", std::to_string(static_cast<int64_t>(_timeoutMs) * 1000).c_str(), 0);
    // The four-letter test matches rtmps URLs as well.
    if (_url.compare(0, 4, "rtmp") == 0) av_dict_set(&opts, "rtmp_live", "live", 0);
    _lastIo = getTimestampMs();
    // A failed open frees the context itself, so the error branch must not free it again. The
    // dictionary comes back holding the options nobody used and has to be freed in both cases.
    int rc = avformat_open_input(&ctx, _url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": open failed " + urlForLog(_url) + " (" + std::to_string(rc) + ")");
      return false;
    }
    ctx->probesize = 1 << 20;
    // What the analysis reads of a live stream reaches the chain in one
    // burst once it ends, and the sync filter keeps it as the pull's delay
    // for good (up to its largest audio buffer), holding a decoded picture
    // for every frame of it. A stream from a server is analysed for 300 ms
    // (below the usual minimum buffer); a kind of media that comes later (a
    // server that starts the pictures at the next key frame) is taken up at
    // its first packet. A file's analysis waits for nothing.
    ctx->max_analyze_duration = local ? 2 * AV_TIME_BASE : kLiveAnalyzeUs;
    _lastIo = getTimestampMs();
    rc = avformat_find_stream_info(ctx, nullptr);
    if (rc < 0) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": no stream info " + urlForLog(_url));
      avformat_close_input(&ctx);
      return false;
    }
    *out = ctx;
    return true;
  }

  // Failures are told apart by what came before them. A failed open, or a read that ends before
  // the first media packet, is reported as onStartFailed; a later end is onRunningError, except
  // the end of a local file, which flushes the decoders and is reported as onSinkEvent. Once _stop
  // is set, an aborted call is not reported as an error.
  virtual void run() {
    AVFormatContext* ctx = nullptr;
    if (!open(&ctx)) {
      if (!_stop)
        if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
      return;
    }
    YMS_CORE_LOG(kCoreLogInfo, getName() + ": opened " + urlForLog(_url));
    Streams s;
    prepareStreams(ctx, s);
    bool started = false;
    AVPacket* pkt = av_packet_alloc();
    while (!_stop) {
      _lastIo = getTimestampMs();
      int rc = av_read_frame(ctx, pkt);
      if (rc < 0) {
        if (_stop) break;
        YMS_CORE_LOG(kCoreLogWarning, getName() + ": read ended (" + std::to_string(rc) + ")");
        if (auto cb = callback()) {
          if (!started)
            cb->onStartFailed(this, kMediaErrorIO);
          else if (rc == AVERROR_EOF && isLocalPath(_url)) {
            endOfStream(s);
            cb->onSinkEvent(this);
          }
          else
            cb->onRunningError(this, kMediaErrorIO);
        }
        break;
      }
      // A live stream may start one kind of media after probing ended (a
      // server hands a new player pictures only from the next key frame):
      // the demuxer adds its stream then, and it is taken up here.
      if (pkt->stream_index != s.video && pkt->stream_index != s.audio &&
          static_cast<unsigned>(pkt->stream_index) < ctx->nb_streams && takeStream(ctx, s, pkt->stream_index))
        YMS_CORE_LOG(kCoreLogInfo, getName() + ": stream " + std::to_string(pkt->stream_index) + " taken up late");
      bool media = pkt->stream_index == s.video || pkt->stream_index == s.audio;
      if (media) {
        // The source counts as started at its first audio or video packet, not when the connection
        // opens, so a server that accepts and then sends nothing usable ends in a failed start.
        if (!started) {
          started = true;
          if (auto cb = callback()) cb->onStarted(this);
        }
        countFrame(static_cast<size_t>(pkt->size));
        if (!_paused) handlePacket(ctx, s, pkt);
      }
      // The one packet is reused for each read, so its data has to be released on each turn, also
      // when the packet belonged to neither stream.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (s.bsf) av_bsf_free(&s.bsf);
    avformat_close_input(&ctx);
  }

  // What the loop knows of the chosen streams; an index of -1 means that kind has not been found.
  // The bit stream filter is owned here by plain pointer and freed at the end of run(). The AAC
  // values go into ADTS heads and are replaced from the extradata; without extradata audioAdts is
  // set and they are not used.
  struct Streams {
    int video = -1, audio = -1;
    int videoSubType = 0;
    int lengthSize = 0;  // > 0: length-prefixed video
    AVBSFContext* bsf = nullptr;
    int aacObject = 2, aacRateIndex = 4, aacChannels = 2;
    bool audioAdts = false;
    int sampleRate = 0, channels = 0, width = 0, height = 0;
  };

  // Streams are offered in index order, so the first usable one of each kind wins and later ones
  // of that kind are ignored.
  void prepareStreams(AVFormatContext* ctx, Streams& s) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) takeStream(ctx, s, static_cast<int>(i));
  }

  // Makes stream i the video or audio stream when that kind has none yet and
  // its codec is one the chain decodes; true when taken.
  bool takeStream(AVFormatContext* ctx, Streams& s, int i) {
    AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && s.video < 0 &&
        (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
      s.video = i;
      s.videoSubType = par->codec_id == AV_CODEC_ID_H264 ? MEDIA_SUB_TYPE_H264 : MEDIA_SUB_TYPE_HEVC;
      s.width = par->width;
      s.height = par->height;
      // A first byte of 1 marks an MP4 style configuration record, meaning units with length
      // prefixes; Annex B extradata begins with a zero byte instead. Without such a record
      // lengthSize stays 0, no filter is made and packets pass on as they are.
      if (par->extradata_size > 4 && par->extradata[0] == 1) {
        // The low two bits of one record byte hold the length size less one: 0xFF & 3 is 3, so the
        // lengths take 4 bytes. That is byte 4 for H.264 and byte 21 for HEVC; an HEVC record too
        // short to have it is taken as 4.
        s.lengthSize = par->codec_id == AV_CODEC_ID_H264 ? (par->extradata[4] & 3) + 1
                                                         : (par->extradata_size > 21 ? (par->extradata[21] & 3) + 1 : 4);
        const char* name = par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
        const AVBitStreamFilter* f = av_bsf_get_by_name(name);
        if (f && av_bsf_alloc(f, &s.bsf) == 0) {
          avcodec_parameters_copy(s.bsf->par_in, par);
          s.bsf->time_base_in = ctx->streams[i]->time_base;
          if (av_bsf_init(s.bsf) < 0) av_bsf_free(&s.bsf);
        }
      }
      return true;
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && s.audio < 0 && par->codec_id == AV_CODEC_ID_AAC) {
      s.audio = i;
      s.sampleRate = par->sample_rate;
      s.channels = par->ch_layout.nb_channels;
      if (par->extradata_size >= 2) {
        // The AAC configuration packs 5 bits of object type, 4 of rate index and 4 of channels
        // across two bytes. For 0x12 0x10: 0x12 >> 3 is 2, the low three bits of 0x12 shifted left
        // make 4 with the top bit of 0x10 adding 0, and (0x10 >> 3) & 15 is 2.
        s.aacObject = par->extradata[0] >> 3;
        s.aacRateIndex = ((par->extradata[0] & 7) << 1) | (par->extradata[1] >> 7);
        s.aacChannels = (par->extradata[1] >> 3) & 15;
      } else {
        s.audioAdts = true;  // MPEG-TS carries ADTS already
      }
      return true;
    }
    return false;
  }

  // Empty frames tell the decoders to hand out what they still hold.
  void endOfStream(const Streams& s) {
    // These frames go through deliver and not emit, so the callback sees no empty media frame.
    if (s.video >= 0) {
      auto f = lendMediaFrame(0);
      f->media_type = MEDIA_TYPE_VIDEO;
      f->sub_type = s.videoSubType;
      deliver(f);
    }
    if (s.audio >= 0) {
      auto f = lendMediaFrame(0);
      f->media_type = MEDIA_TYPE_AUDIO;
      f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
      deliver(f);
    }
  }

  // A missing time stamp becomes 0. On a 1/90000 clock, 180000 becomes 2000 ms.
  static int64_t toMs(int64_t ts, AVRational tb) {
    return ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, tb, AVRational{1, 1000});
  }

  // The callback is served before the chain and both get the same frame object, so a change made
  // in the callback is seen downstream.
  void emit(const std::shared_ptr<MediaFrame>& f) {
    if (auto cb = callback()) cb->onMediaFrame(this, f);
    deliver(f);
  }

  // Turns one packet of a chosen stream into frames. Sound becomes one frame with an ADTS head; a
  // picture may first yield side information frames and then at most one video frame. Runs on the
  // reading thread, which alone advances the two id counters; they go on counting across restarts.
  void handlePacket(AVFormatContext* ctx, Streams& s, AVPacket* pkt) {
    AVStream* st = ctx->streams[pkt->stream_index];
    // Falls back to the decoding time when a packet has no presentation time, and to 0 when it has
    // neither.
    const int64_t pts = toMs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base);
    if (pkt->stream_index == s.audio) {
      // Raw AAC needs 7 more bytes in front for the ADTS head, so a 300-byte packet makes a
      // 307-byte frame. Sound that already carries its head is copied unchanged.
      auto f = lendMediaFrame(static_cast<size_t>(pkt->size) + (s.audioAdts ? 0 : 7));
      if (s.audioAdts) {
        std::memcpy(f->data(), pkt->data, static_cast<size_t>(pkt->size));
      } else {
        writeAdtsHead(f->data(), s.aacObject, s.aacRateIndex, s.aacChannels, static_cast<size_t>(pkt->size));
        std::memcpy(f->data() + 7, pkt->data, static_cast<size_t>(pkt->size));
      }
      f->media_type = MEDIA_TYPE_AUDIO;
      f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
      f->timestamp = pts;
      f->id = ++_audioId;
      f->sample_rate = s.sampleRate;
      f->channels = s.channels;
      emit(f);
      return;
    }
    // Video: side information out of the access unit first, then Annex B.
    std::vector<uint8_t> video;
    if (s.lengthSize > 0 && s.videoSubType == MEDIA_SUB_TYPE_H264) {
      std::vector<std::vector<uint8_t>> packets;
      video.reserve(static_cast<size_t>(pkt->size));
      // Splits the unit into what is left for the decoder and the side information it carried. On
      // false the lengths did not fit the packet, and the whole unit is given up before anything
      // of it is delivered.
      if (!extractSideInfoSei(pkt->data, static_cast<size_t>(pkt->size), s.lengthSize, &video, &packets)) {
        YMS_CORE_LOG(kCoreLogWarning, getName() + ": video unit longer than its packet, dropped");
        return;
      }
      for (auto& p : packets) {
        int32_t id = 0;
        // The id serves the log line only; the copy avoids an unaligned read, and a packet under 8
        // bytes is logged with id 0.
        if (p.size() >= 8) std::memcpy(&id, p.data() + 4, 4);
        YMS_CORE_LOG(kCoreLogInfo, "side information: " + std::to_string(p.size()) + " bytes, id " + std::to_string(id));
        auto f = lendMediaFrame(p.size());
        if (!p.empty()) std::memcpy(f->data(), p.data(), p.size());
        f->media_type = MEDIA_TYPE_DATA;
        f->sub_type = MEDIA_SUB_TYPE_SIDE_INFO;
        f->timestamp = pts;
        deliver(f);
      }
      // A packet that held nothing but side information makes no picture.
      if (video.empty()) return;
    } else {
      video.assign(pkt->data, pkt->data + pkt->size);
    }
    std::vector<uint8_t> annexB;
    if (s.bsf) {
      AVPacket* in = av_packet_alloc();
      // The filter needs a packet of its own because taking out side information may have
      // shortened the unit. Time stamps and flags are copied from the original. Sending moves the
      // data into the filter when it succeeds, and the free below is right either way; all the
      // filter puts out is joined into one frame.
      if (av_new_packet(in, static_cast<int>(video.size())) == 0) {
        std::memcpy(in->data, video.data(), video.size());
        av_packet_copy_props(in, pkt);
        if (av_bsf_send_packet(s.bsf, in) == 0) {
          AVPacket* out = av_packet_alloc();
          while (av_bsf_receive_packet(s.bsf, out) == 0) {
            annexB.insert(annexB.end(), out->data, out->data + out->size);
            av_packet_unref(out);
          }
          av_packet_free(&out);
        }
      }
      av_packet_free(&in);
    } else {
      annexB.swap(video);
    }
    if (annexB.empty()) return;
    // The unit's bytes become the frame's: no second copy.
    auto f = lendMediaFrame(0);
    // The frame was lent with size 0, so size has to be set from the buffer after the swap, or the
    // chain would see an empty frame.
    f->buffer.swap(annexB);
    f->size = f->buffer.size();
    f->media_type = MEDIA_TYPE_VIDEO;
    f->sub_type = s.videoSubType;
    f->timestamp = pts;
    f->id = ++_videoId;
    f->detail = std::make_shared<MediaFrameDetail>();
    f->detail->frame_id = f->id;
    f->detail->times["structureFrameTime"] = getTimestampMs();
    f->width = s.width;
    f->height = s.height;
    emit(f);
  }

  std::string _url;
  int _timeoutMs = 10000;
  bool _allowLocal = false;
  // Guards creating and joining _thread. stop holds it during the join, so a start from another
  // thread waits until the old reader is gone.
  std::mutex _threadMu;
  std::thread _thread;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _paused{false};
  // In ms, written by the reading thread before each blocking call and compared with the clock in
  // interruptCallback.
  std::atomic<int64_t> _lastIo{0};
  int64_t _audioId = 0, _videoId = 0;
  // Guards _window, _frames and _bytes, which the reading thread updates while fillQosStat reads
  // them.
  std::mutex _statMu;
  std::deque<std::pair<int64_t, int64_t>> _window;  // (time, bytes) of the last second
  int64_t _frames = 0, _bytes = 0;
};

// Resolves a playlist entry against the playlist's own address. With base "a/b/list.m3u8?k=1/2",
// "c.ts" gives "a/b/c.ts": the query is cut first so that its slash is not taken for a folder. An
// entry with "://" is kept, one starting with "/" is put after the host, and ".." parts are left
// as written.
std::string resolveUrl(const std::string& base, const std::string& uri) {
  if (uri.find("://") != std::string::npos) return uri;
  if (!uri.empty() && uri[0] == '/') {
    size_t p = base.find("://");
    if (p == std::string::npos) return uri;
    size_t host = base.find('/', p + 3);
    return base.substr(0, host) + uri;
  }
  std::string b = base.substr(0, base.find_first_of("?#"));
  size_t slash = b.rfind('/');
  return (slash == std::string::npos ? std::string() : b.substr(0, slash + 1)) + uri;
}

// ---- the player source: files, video on demand and HLS ------------------------
class FFPlayerSrc : public FFMediaSrc {
 public:
  FFPlayerSrc() : FFMediaSrc(kFFMpegPlayerSrc) {}
  ~FFPlayerSrc() override {
    stop();
    stopCache();
  }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {kFFMpegPlayerSrc}, &o)) return false;
    std::string url = o["url"].toString(_url);
    if (url.empty()) return false;
    std::string key = o["m3u8_decode_key"].toString();
    // Passing null as output only checks the text; the key is stored as text and goes to libav in
    // that form.
    if (!key.empty() && !hexKey(key, nullptr)) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": decode key is not 32 hex digits");
      return false;
    }
    std::lock_guard<std::mutex> lock(_cfgMu);
    _url = url;
    // From here on a value missing from the document goes back to its default and does not keep
    // what an earlier setup gave; only the URL falls back to the present one.
    _key = key;
    _startPos = o["startPos"].toInt64(0);
    _paused = o["pause"].toBool(false);
    _streamName = o["streamName"].toString();
    _cacheEnable = o["cacheEnable"].toBool(false);
    _cacheDir = o["m3u8DirPath"].toString();
    // The cache lives in a subfolder, so "/data" becomes "/data/videoCacheDir". An empty path
    // stays empty, and prepareCacheFor then does nothing.
    if (!_cacheDir.empty()) _cacheDir += "/videoCacheDir";
    _maxCacheFiles = std::max(1, o["maxCacheFileCount"].toInt(3));
    _cacheSeconds = std::max<int64_t>(1, o["cacheTime"].toInt64(60));
    _prepareCache = o["prepareCache"].toBool(false);
    // Runs with _cfgMu held and takes _cacheMu inside. Any new code needing both must lock in this
    // order, or two threads can block each other.
    if (o["deleteOldM3u8"].toBool(false)) deleteOwnCacheFiles();
    return true;
  }

  bool start() override {
    // A seek or cache request left from the last run must not act on the new one, and a new link
    // starts with none of the old run's flags.
    _seekTo = -1;
    _cacheRestartMs = -1;
    _link = std::make_shared<PlayerLink>();
    {
      std::lock_guard<std::mutex> lock(_cacheMu);
      _segments.clear();  // the URL may have changed: read its playlist again
    }
    return FFMediaSrc::start();
  }

  void stop() override {
    FFMediaSrc::stop();
    stopCache();  // nothing is fetched for a source that stopped
  }

  std::string command(const std::string&, int cmd, const std::string& json) override {
    YmsJsonValue v;
    if (!v.fromJson(json)) return std::string();
    // Negative times become 0 because -1 in _seekTo means that no seek is wanted.
    const int64_t t = std::max<int64_t>(0, v.toObject()["time"].toInt64(0));
    if (cmd == 0) {
      // The request is only stored; the reading thread carries it out. Of several seeks made
      // before it looks, the last one counts. The flag on the link is raised after the target is
      // in place.
      _seekTo = t;
      if (auto link = _link) link->seekWanted = true;
    } else if (cmd == 5) {
      restartCacheAt(t);
    }
    return std::string();
  }

  // Counts the cached time from the segment being played onward, also beyond a gap. With 4000 ms
  // segments, number 2 playing and 2, 3 and 5 cached, ms is 12000. The result tells whether the
  // cache is switched on, not whether it holds anything.
  bool queryCache(int64_t& bytes, int64_t& ms) override {
    std::lock_guard<std::mutex> lock(_cacheMu);
    bytes = _cachedBytes;
    ms = 0;
    for (size_t i = static_cast<size_t>(std::max<int64_t>(0, _playingSegment)); i < _segments.size(); ++i)
      if (_segments[i].cached) ms += _segments[i].ms;
    return _cacheEnable;
  }

  void fillQosStat(MediaQosStat& stat) override {
    FFMediaSrc::fillQosStat(stat);
    std::lock_guard<std::mutex> lock(_cfgMu);
    stat.texts["url"] = urlForLog(_url);
  }

 protected:
  void beforeJoin() override {
    // The receivers of the markers share this flag, and it is raised before the join, while the
    // reading thread may still be inside deliver.
    if (auto link = _link) link->stopping = true;
  }

 private:
  // uri gives the name of the cache file; url is what the demuxer opens and the downloader
  // fetches, so lookups compare url.
  struct Segment {
    std::string uri;  // as the playlist writes it
    std::string url;  // resolved
    int64_t ms = 0;
    bool cached = false;
  };

  // Expects exactly 32 hex digits. All are checked before conversion, because std::stoi throws on
  // text that is no number; the pair "0a" becomes 10. out may be null.
  static bool hexKey(const std::string& text, uint8_t out[16]) {
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 32; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    if (out)
      for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return true;
  }

  // Text without "://" counts as a file. The scheme is lowered so that comparisons do not depend
  // on how a URL writes it.
  static std::string schemeOf(const std::string& url) {
    if (isLocalPath(url)) return "file";
    size_t p = url.find("://");
    if (p == std::string::npos) return "file";
    std::string s = url.substr(0, p);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Looks at the path before any query or fragment, so "a.m3u8?x=1" is HLS. The match is
  // case-sensitive, and ".m3u8" with nothing in front does not count.
  static bool isHls(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".m3u8") == 0;
  }

  // Every nested open of the demuxer (playlists, keys, segments) comes here:
  // only over the scheme of the URL the caller gave; an encrypted segment
  // gets the caller's key; a segment the cache holds is read from its file.
  static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* self = static_cast<FFPlayerSrc*>(s->opaque);
    std::string target = url ? url : "";
    // Both prefixes are 7 characters long, so one substr strips either. The checks and the cache
    // lookup then work on the address inside.
    const bool crypto = target.compare(0, 7, "crypto+") == 0 || target.compare(0, 7, "crypto:") == 0;
    const std::string inner = crypto ? target.substr(7) : target;
    // The scheme must be equal, not merely a permitted one: a playlist opened over https can't
    // lead to a segment over http or to a local file.
    if (schemeOf(inner) != self->_scheme) {
      YMS_CORE_LOG(kCoreLogError, self->getName() + ": nested open over another scheme refused " + urlForLog(inner));
      return AVERROR(EPERM);
    }
    // Setting the option replaces a key the demuxer had put there, so the key from setup wins over
    // the playlist's own.
    if (crypto && !self->_key.empty() && options) av_dict_set(options, "key", self->_key.c_str(), 0);
    if (options) addTlsVerifyOptions(options);
    yffmpeg::guardHttpsRedirects(options, inner);
    std::string cached = self->cachedFileFor(inner);
    if (!cached.empty()) {
      AVDictionary* opts = nullptr;
      if (options) av_dict_copy(&opts, *options, 0);
      // Works on a copy because a network stream's protocol list would not admit a file, and the
      // caller's options must stay as they were for the fallback. An encrypted segment is cached
      // as it was served, so it is read through crypto too. If the file can't be opened, the
      // default open below fetches the segment.
      av_dict_set(&opts, "protocol_whitelist", "file,crypto", 0);
      int rc = avio_open2(pb, (crypto ? "crypto:" + cached : cached).c_str(), flags, &s->interrupt_callback, &opts);
      av_dict_free(&opts);
      if (rc >= 0) return rc;
    }
    return self->_defaultIoOpen(s, pb, url, flags, options);
  }

  bool openPlayer(AVFormatContext** out) {
    std::string url;
    {
      std::lock_guard<std::mutex> lock(_cfgMu);
      url = _url;
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return false;
    ctx->interrupt_callback.callback = &FFMediaSrc::interruptCallback;
    // interruptCallback casts the pointer back to FFMediaSrc, so exactly that pointer type must go
    // in.
    ctx->interrupt_callback.opaque = static_cast<FFMediaSrc*>(this);
    // Must be set before the open, since ioOpen compares every nested address with it.
    _scheme = schemeOf(url);
    const bool local = _scheme == "file";
    if (!local && _scheme != "http" && _scheme != "https") {
      YMS_CORE_LOG(kCoreLogError, getName() + ": scheme not played " + urlForLog(url));
      avformat_free_context(ctx);
      return false;
    }
    // The default opener is saved before it is replaced, because ioOpen hands on to it whatever
    // the cache does not serve.
    _defaultIoOpen = ctx->io_open;
    ctx->opaque = this;
    ctx->io_open = &FFPlayerSrc::ioOpen;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist",
                local ? "file,crypto,hls" : yffmpeg::protocolsFor(url, "http,https,tcp,tls,crypto,hls").c_str(), 0);
    if (!local) addTlsVerifyOptions(&opts);
    av_dict_set(&opts, "rw_timeout", std::to_string(static_cast<int64_t>(_timeoutMs) * 1000).c_str(), 0);
    // Drops the "file:" prefix, so "file:/a/b.mp4" is opened as "/a/b.mp4".
    const std::string path = url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
    _lastIo = getTimestampMs();
    int rc = avformat_open_input(&ctx, path.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": open failed " + urlForLog(url) + " (" + std::to_string(rc) + ")");
      return false;
    }
    _lastIo = getTimestampMs();
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": no stream info " + urlForLog(url));
      avformat_close_input(&ctx);
      return false;
    }
    *out = ctx;
    return true;
  }

  // A seek raises the epoch once, before either marker, so sound and pictures carry the same
  // number. Markers pass through deliver like frames, which places them exactly between the data
  // before and after the seek.
  void sendMarkers(const Streams& s, PlayerMarker type, int64_t ts) {
    if (type == kPlayerMarkerSeek) ++_epoch;
    if (s.audio >= 0)
      deliver(makePlayerMarker(_link, MEDIA_TYPE_AUDIO, MEDIA_SUB_TYPE_AUDIO_ENCODED, type, _epoch, ts));
    if (s.video >= 0) deliver(makePlayerMarker(_link, MEDIA_TYPE_VIDEO, s.videoSubType, type, _epoch, ts));
  }

  bool seek(AVFormatContext* ctx, Streams& s, int64_t ms) {
    // ms counts from the start of the media, while libav's global times are in microseconds and
    // include start_time. With a start_time of 1400000, a seek to 5000 ms aims at 6400000 and its
    // marker says 6400, the clock the frames use. The upper bound equals the target, so the reader
    // lands at or before it.
    const int64_t base = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    const int64_t ts = base + ms * 1000;
    int rc = avformat_seek_file(ctx, -1, INT64_MIN, ts, ts, 0);
    if (rc < 0) rc = av_seek_frame(ctx, -1, ts, AVSEEK_FLAG_BACKWARD);
    if (s.bsf) av_bsf_flush(s.bsf);
    sendMarkers(s, kPlayerMarkerSeek, ms + base / 1000);
    // The cache adds up segment lengths from zero, so it gets the time without the start offset.
    restartCacheAt(ms);
    return rc >= 0;
  }

  std::string mediaInfo(AVFormatContext* ctx, const Streams& s) {
    YmsJsonObject o;
    int64_t duration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration / 1000;
    // Reads the playlist once more when libav knows no duration: six entries of 4000 ms give
    // 24000. This is a network fetch on the reading thread, before onStarted is reported.
    if (duration <= 0 && isHls(_url) && schemeOf(_url) != "file") {
      // A live playlist lasts what it lists so far.
      std::string playlistUrl;
      std::vector<HlsPlaylistEntry> entries;
      if (readMediaPlaylist(_url, &playlistUrl, &entries))
        for (const auto& e : entries) duration += e.ms;
    }
    o["duration"] = static_cast<long long>(duration);
    o["startTime"] = static_cast<long long>(ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time / 1000);
    o["hasVideo"] = s.video >= 0;
    o["hasAudio"] = s.audio >= 0;
    bool bt709 = false;
    if (s.video >= 0) bt709 = ctx->streams[s.video]->codecpar->color_space == AVCOL_SPC_BT709;
    o["colorSpaceIs709"] = bt709;
    o["width"] = s.width;
    o["height"] = s.height;
    return o.toJson();
  }

  // Waits while paused or at the end; false when the source stops.
  bool idle() {
    // The pause keeps the waiting loop from spinning, and it bounds how long a seek, a resume or a
    // stop goes unnoticed to about 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !_stop;
  }

  void run() override {
    AVFormatContext* ctx = nullptr;
    if (_cacheEnable && _prepareCache) prepareCacheFor(nullptr);
    if (!openPlayer(&ctx)) {
      if (!_stop)
        if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
      return;
    }
    Streams s;
    prepareStreams(ctx, s);
    // Tells the receivers how many kinds of media take part; with none of them the start fails.
    _link->streams = (s.audio >= 0 ? 1 : 0) + (s.video >= 0 ? 1 : 0);
    if (_link->streams == 0) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": nothing to play in " + urlForLog(_url));
      avformat_close_input(&ctx);
      if (!_stop)
        if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
      return;
    }
    if (_cacheEnable) prepareCacheFor(ctx);
    YMS_CORE_LOG(kCoreLogInfo, getName() + ": opened " + urlForLog(_url));
    if (auto cb = callback()) cb->onFilterEvent(this, mediaInfo(ctx, s));
    // The order matters: media information first, then the hello markers, then the seek to the
    // start position with its own marker, so each stream is announced before any other marker or
    // frame of it. onStarted comes here without waiting for a packet, unlike in the base class.
    sendMarkers(s, kPlayerMarkerHello, 0);
    if (_startPos > 0) seek(ctx, s, _startPos);
    if (auto cb = callback()) cb->onStarted(this);
    AVPacket* pkt = av_packet_alloc();
    bool ended = false, endReported = false;
    while (!_stop) {
      // exchange takes the request and clears it in one step, so a seek arriving meanwhile is kept
      // for the next turn. This stands before the pause test so that a paused or ended player can
      // still be moved.
      const int64_t want = _seekTo.exchange(-1);
      if (want >= 0) {
        seek(ctx, s, want);
        _link->seekWanted = false;
        ended = endReported = false;
      }
      if (_paused || ended) {
        // Reading to the end is not the end for the listener: the event waits until endPlayed is
        // set on the link and is then sent once. A seek resets both flags, so the end can be
        // reported again.
        if (ended && !endReported && _link->endPlayed) {
          endReported = true;
          YMS_CORE_LOG(kCoreLogInfo, getName() + ": end of media played");
          if (auto cb = callback()) cb->onRunningError(this, kMediaErrorEndOfMedia);
        }
        if (!idle()) break;
        continue;
      }
      _lastIo = getTimestampMs();
      int rc = av_read_frame(ctx, pkt);
      if (rc < 0) {
        if (_stop) break;
        if (_seekTo >= 0) continue;  // a seek cut the read short
        if (rc == AVERROR_EOF || avio_feof(ctx->pb)) {
          // The loop goes on idling with the context open, so that a seek can play on from an
          // earlier place. The end markers follow the last frames through the chain.
          ended = true;
          sendMarkers(s, kPlayerMarkerEnd, 0);
          continue;
        }
        YMS_CORE_LOG(kCoreLogWarning, getName() + ": read failed (" + std::to_string(rc) + ")");
        if (auto cb = callback()) cb->onRunningError(this, kMediaErrorIO);
        break;
      }
      // A kind of media whose first packet came after probing (an FLV whose
      // sound starts late) is taken up when it comes; the sync then waits
      // for its end too.
      if (pkt->stream_index != s.video && pkt->stream_index != s.audio &&
          static_cast<unsigned>(pkt->stream_index) < ctx->nb_streams && takeStream(ctx, s, pkt->stream_index)) {
        _link->streams = (s.audio >= 0 ? 1 : 0) + (s.video >= 0 ? 1 : 0);
        YMS_CORE_LOG(kCoreLogInfo, getName() + ": stream " + std::to_string(pkt->stream_index) + " taken up late");
        const bool audio = pkt->stream_index == s.audio;
        deliver(makePlayerMarker(_link, audio ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO,
                                 audio ? MEDIA_SUB_TYPE_AUDIO_ENCODED : s.videoSubType, kPlayerMarkerHello, _epoch, 0));
      }
      if (pkt->stream_index == s.video || pkt->stream_index == s.audio) {
        countFrame(static_cast<size_t>(pkt->size));
        handlePacket(ctx, s, pkt);
      }
      av_packet_unref(pkt);
      // Carries out the request cachedFileFor left behind. It can't be done there, because
      // restartCacheAt takes _cacheMu, which that method holds, and the mutex is not recursive.
      const int64_t cacheFrom = _cacheRestartMs.exchange(-1);
      if (cacheFrom >= 0) restartCacheAt(cacheFrom);
    }
    av_packet_free(&pkt);
    if (s.bsf) av_bsf_free(&s.bsf);
    avformat_close_input(&ctx);
  }

  // ---- the segment cache ----------------------------------------------------
  std::string segmentFileName(const std::string& uri) const {
    char prefix[24];
    // 16 hex digits, an underscore and the closing zero make 18 bytes, which fit the buffer. The
    // hash over stream name and URL keeps segments of the same name from different streams apart.
    // It need not be the same in another run of the program.
    std::snprintf(prefix, sizeof prefix, "%016llx_",
                  static_cast<unsigned long long>(std::hash<std::string>()(_streamName + "|" + _url)));
    return prefix + downloadEntryFileName(uri);
  }

  std::string cachedFileFor(const std::string& url) {
    std::lock_guard<std::mutex> lock(_cacheMu);
    for (size_t i = 0; i < _segments.size(); ++i) {
      if (_segments[i].url != url) continue;
      // Called for each nested open, which is also how the source learns which segment is playing.
      _playingSegment = static_cast<int64_t>(i);
      // Asks for more once the last segment considered is opened. With _fetchEnd 3 out of 10 and
      // 4000 ms segments, opening number 2 sets the time to 8000, which restartCacheAt turns back
      // into segment 2.
      if (i + 1 >= _fetchEnd && _fetchEnd < _segments.size()) {
        int64_t at = 0;
        for (size_t k = 0; k < i; ++k) at += _segments[k].ms;
        _cacheRestartMs = at;  // the reading thread fetches the next ones
      }
      return _segments[i].cached ? _cacheDir + "/" + segmentFileName(_segments[i].uri) : std::string();
    }
    return std::string();
  }

  // Reads the media playlist (a master playlist's first variant) into the segment list.
  // The media playlist behind the URL (a master playlist's first variant).
  static bool readMediaPlaylist(const std::string& url, std::string* playlistUrlOut,
                                std::vector<HlsPlaylistEntry>* entries) {
    std::string playlistUrl = url;
    // Makes at most three fetches, so playlists pointing at each other can't loop forever. If the
    // third is still a master playlist, the entries are empty and the result is true all the same.
    for (int depth = 0; depth < 3; ++depth) {
      std::string text, variant;
      if (!fetchText(playlistUrl, &text)) return false;
      *entries = parseHlsPlaylist(text, playlistUrl, &variant);
      if (variant.empty()) break;
      playlistUrl = variant;
    }
    *playlistUrlOut = playlistUrl;
    return true;
  }

  void prepareCacheFor(AVFormatContext*) {
    if (_cacheDir.empty() || !isHls(_url) || schemeOf(_url) == "file") return;
    std::string playlistUrl;
    std::vector<HlsPlaylistEntry> entries;
    // The playlist is fetched before the lock is taken, so that ioOpen and queryCache do not wait
    // on the network.
    if (!readMediaPlaylist(_url, &playlistUrl, &entries)) return;
    std::vector<Segment> segs;
    for (const auto& e : entries) {
      if (schemeOf(e.url) != _scheme) continue;  // a segment elsewhere is never fetched
      Segment seg;
      seg.uri = e.uri;
      seg.url = e.url;
      seg.ms = e.ms;
      segs.push_back(seg);
    }
    {
      std::lock_guard<std::mutex> lock(_cacheMu);
      // Fills the list once per start; start empties it so that a new URL is read again.
      if (!_segments.empty()) return;
      _segments = std::move(segs);
      _playlistUrl = playlistUrl;
      for (auto& seg : _segments) {
        struct stat st {};
        const std::string file = _cacheDir + "/" + segmentFileName(seg.uri);
        // A file counts as cached only when it is a regular file, not a link, and this object
        // wrote it itself; one that merely has the right name is fetched anew.
        seg.cached = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && _written.count(file) > 0;
      }
    }
    restartCacheAt(_startPos);
  }

  static bool fetchText(const std::string& url, std::string* out) {
    AVIOContext* io = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", yffmpeg::protocolsFor(url, "http,https,tcp,tls").c_str(), 0);
    addTlsVerifyOptions(&opts);
    yffmpeg::guardHttpsRedirects(&opts, url);
    av_dict_set(&opts, "rw_timeout", "10000000", 0);
    int rc = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) return false;
    uint8_t buf[4096];
    int n;
    // The size is tested before each append, so the text may pass 1 MiB by less than one buffer; a
    // longer playlist is cut there and not refused.
    while ((n = avio_read(io, buf, sizeof buf)) > 0 && out->size() < (1u << 20))
      out->append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    avio_closep(&io);
    return !out->empty();
  }

  // Fetches the segments from the one holding `ms` on: at most
  // maxCacheFileCount files and cacheTime seconds ahead.
  void restartCacheAt(int64_t ms) {
    if (!_cacheEnable) return;
    std::vector<std::string> entries;
    std::shared_ptr<IDownloadStrategy> d;
    {
      std::lock_guard<std::mutex> lock(_cacheMu);
      if (_segments.empty()) return;
      // Walks to the segment that contains ms: with 4000 ms segments, 8000 gives number 2. A time
      // past the end stays at the last segment.
      size_t first = 0;
      int64_t at = 0;
      while (first + 1 < _segments.size() && at + _segments[first].ms <= ms) at += _segments[first++].ms;
      int64_t aheadMs = 0;
      size_t i = first;
      // Segments already cached use up the time limit but not the file limit. With 3 files, 60
      // seconds, 10-second segments and the first two cached, it asks for numbers 2, 3 and 4 and
      // _fetchEnd becomes 5.
      for (; i < _segments.size() && entries.size() < static_cast<size_t>(_maxCacheFiles) &&
             aheadMs < _cacheSeconds * 1000;
           ++i) {
        aheadMs += _segments[i].ms;
        if (!_segments[i].cached) entries.push_back(_segments[i].url);
      }
      _fetchEnd = i;
      if (entries.empty()) return;
      if (!_downloader) {
        _downloader = createYmsDownloader(_playlistUrl, 0);
        if (_downloader) _downloader->setCacheDir(_cacheDir);
      }
      // Takes its own reference so that start runs without the lock. onCached locks _cacheMu, so a
      // callback made from within start would otherwise block.
      d = _downloader;
    }
    if (!d) return;
    // The downloader names files after the entry; the source names them per stream.
    d->start(entries, 0, [this](int code, const std::string& entry, int64_t bytes) { onCached(code, entry, bytes); });
  }

  void onCached(int code, const std::string& entry, int64_t bytes) {
    if (code != 0) return;
    std::lock_guard<std::mutex> lock(_cacheMu);
    const std::string stored = _cacheDir + "/" + downloadEntryFileName(entry);
    for (auto& seg : _segments) {
      if (seg.url != entry || seg.cached) continue;
      const std::string file = _cacheDir + "/" + segmentFileName(seg.uri);
      // Moves the file from the downloader's name to the per-stream name. Only then is it recorded
      // and marked as cached; if the move fails, the segment stays uncached and is read over the
      // network.
      if (::rename(stored.c_str(), file.c_str()) != 0) return;
      _written.insert(file);
      seg.cached = true;
      _cachedBytes += bytes;
      return;
    }
    // A segment fetched twice (a restart asked for it while it was on its way)
    // or no longer listed: the copy just stored is not needed.
    struct stat st {};
    if (::lstat(stored.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stored.c_str());
  }

  void stopCache() {
    std::shared_ptr<IDownloadStrategy> d;
    {
      std::lock_guard<std::mutex> lock(_cacheMu);
      d = _downloader;
    }
    // Stops outside the lock, since a stop that waits for a running onCached could not finish
    // while _cacheMu is held.
    if (d) d->stop();
  }

  // Removes the cache files this source wrote: regular files inside the cache
  // folder only (a link put in their place is left alone).
  void deleteOwnCacheFiles() {
    // Comes before the lock because stopCache takes the same mutex.
    stopCache();
    std::lock_guard<std::mutex> lock(_cacheMu);
    for (const auto& file : _written) {
      // Only files directly in the present cache folder are removed. Setup has already set
      // _cacheDir by now, so files recorded under another folder stay on disk, though they are
      // forgotten here.
      if (_cacheDir.empty() || file.compare(0, _cacheDir.size() + 1, _cacheDir + "/") != 0) continue;
      if (file.find('/', _cacheDir.size() + 1) != std::string::npos) continue;
      struct stat st {};
      if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
    }
    _written.clear();
    // The segments go too, or their cached marks would point at files just removed.
    _segments.clear();
    _cachedBytes = 0;
  }

  // Guards the settings that setup writes and that openPlayer and fillQosStat read from other
  // threads.
  std::mutex _cfgMu;
  std::string _key;
  int64_t _startPos = 0;
  std::string _streamName;
  bool _cacheEnable = false;
  std::string _cacheDir;
  int _maxCacheFiles = 3;
  int64_t _cacheSeconds = 60;
  bool _prepareCache = false;
  std::string _scheme;
  int (*_defaultIoOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  std::shared_ptr<PlayerLink> _link;
  std::atomic<int64_t> _seekTo{-1};
  // Number of the current stretch of media, raised at each seek and touched by the reading thread
  // only. It goes on rising across restarts.
  int _epoch = 0;

  // Guards the segment list, _written, the byte count, the playing index, _fetchEnd and the
  // downloader pointer, which the reading thread, control calls and download callbacks share.
  std::mutex _cacheMu;
  std::vector<Segment> _segments;
  std::string _playlistUrl;
  std::set<std::string> _written;
  int64_t _cachedBytes = 0;
  int64_t _playingSegment = 0;
  // One past the last segment the latest request looked at, whether it was already cached or had
  // to be fetched.
  size_t _fetchEnd = 0;
  std::atomic<int64_t> _cacheRestartMs{-1};
  std::shared_ptr<IDownloadStrategy> _downloader;
};

}  // namespace

// Returns the segments of a media playlist. For a master playlist it returns an empty list and
// puts the first variant's address into variant, which may be null; the caller tells the two apart
// by variant.
std::vector<HlsPlaylistEntry> parseHlsPlaylist(const std::string& text, const std::string& playlistUrl,
                                               std::string* variant) {
  std::vector<HlsPlaylistEntry> out;
  std::istringstream in(text);
  std::string line;
  int64_t nextMs = 0;
  bool nextIsVariant = false;
  while (std::getline(in, line)) {
    // Lines may end in CR LF, and a CR left in place would become part of the address.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 18, "#EXT-X-STREAM-INF:") == 0) {
      nextIsVariant = true;
    } else if (line.compare(0, 8, "#EXTINF:") == 0) {
      // atof stops at the comma, so "4.5,title" gives 4500 ms. A length that is unreadable, not
      // positive, or a day or more becomes 0, which keeps the conversion in range.
      const double seconds = std::atof(line.c_str() + 8);
      nextMs = seconds > 0 && seconds < 86400.0 ? static_cast<int64_t>(seconds * 1000) : 0;
    } else if (!line.empty() && line[0] != '#') {
      if (nextIsVariant) {
        if (variant) *variant = resolveUrl(playlistUrl, line);
        return {};
      }
      out.push_back({line, resolveUrl(playlistUrl, line), nextMs});
      // A length applies to one address only, so an address without its own #EXTINF line gets 0.
      nextMs = 0;
    }
  }
  return out;
}

// The four names share one class, and the name each object is built with picks its setup section.
// The lambda copies only the pointer, which stays valid because the names are string constants.
void registerPullSources() {
  for (const char* name : {kRtmpMediaSrc, kHttpFlvMediaSrc, kFFMpegMediaSrc, kFFMpegHevcSrc})
    registerMediaObject(MEDIA_OBJ_SRC, name, [name] { return std::make_shared<FFMediaSrc>(name); });
  registerMediaObject(MEDIA_OBJ_SRC, kFFMpegPlayerSrc, [] { return std::make_shared<FFPlayerSrc>(); });
}

}  // namespace yms_core

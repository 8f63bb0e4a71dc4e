// The pull source over libavformat, registered under four names.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_pull_setup.h"
#include "yms_push_internal.h"

namespace yms_core {

const char* const kRtmpMediaSrc = "RtmpMediaSrc";
const char* const kHttpFlvMediaSrc = "HttpFlvMediaSrc";
const char* const kFFMpegMediaSrc = "FFMpegMediaSrc";
const char* const kFFMpegHevcSrc = "FFMpegHevcSrc";

namespace {

// tcp and tls are listed because libavformat opens them beneath rtmp, rtmps and https, and the
// whitelist applies to those nested opens too.
constexpr const char* kNetworkProtocols = "rtmp,rtmps,http,https,tcp,tls";

// A leading slash or a "file:" prefix counts as local. A relative path such as "clips/a.flv" does
// not, so open() gives it the network whitelist, which has no "file" entry.
bool isLocalPath(const std::string& url) {
  return (!url.empty() && url[0] == '/') || url.compare(0, 5, "file:") == 0;
}

// One reader thread opens the input, picks a video and an audio stream and turns each packet into
// MediaFrames. Callbacks and downstream elements run on that thread, so a slow consumer delays the
// next read. _threadMu guards the thread's start and stop, _statMu the counters.
class FFMediaSrc : public MediaObjBase {
 public:
  explicit FFMediaSrc(const char* name) : MediaObjBase(MEDIA_OBJ_SRC, name) {}
  ~FFMediaSrc() override { stop(); }

  bool reportsOwnStart() const override { return true; }

  bool setup(const std::string& json) override {
    // The HEVC source reads the "FFMpegMediaSrc" section of a chain document.
    YmsJsonObject o;
    if (!pullSetupSection(json, {className().c_str(), kFFMpegMediaSrc}, &o)) return false;
    // Fields absent from the section keep their current values, so a later setup may change just
    // one of them. The members are written after the check, and a refused setup leaves them as
    // they were.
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
    // A std::thread that has finished its work stays joinable until joined, so after a session
    // ends by itself a new one needs stop() before start().
    if (_thread.joinable()) return true;
    if (_url.empty()) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": no url");
      return false;
    }
    // Cleared before the thread exists; a flag left from the previous stop() would make
    // interruptCallback() abort the first open.
    _stop = false;
    _thread = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    _stop = true;
    // A call from one of this thread's own callbacks only sets the flag, since a thread cannot
    // join itself; run() then leaves its loop after the current packet.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  void pause(bool on) override { _paused = on; }

  // recv_fps is the number of audio and video packets counted in the last second, and media_recv
  // their bytes. recv_frames and recv_bytes keep growing across restarts.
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

 private:
  // libavformat polls this during blocking calls, and 1 aborts the call. _lastIo is renewed before
  // each open, probe and read, so the limit applies to one call: with 10000 ms, a read begun at
  // 5000 is given up once the clock passes 15000. It also lets stop() end a blocked read.
  static int interruptCallback(void* opaque) {
    auto* self = static_cast<FFMediaSrc*>(opaque);
    if (self->_stop) return 1;
    return getTimestampMs() - self->_lastIo.load() > self->_timeoutMs ? 1 : 0;
  }

  // Keeps entries up to 999 ms old. The caller holds _statMu.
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

  // On success the caller owns *out and must close it with avformat_close_input(). On failure *out
  // is untouched and the context is already released.
  bool open(AVFormatContext** out) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return false;
    ctx->interrupt_callback.callback = &FFMediaSrc::interruptCallback;
    ctx->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    const bool local = isLocalPath(_url);
    // Checked before libavformat sees the path, so the context is still ours to free here.
    if (local && !_allowLocal) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": local file refused " + urlForLog(_url));
      avformat_free_context(ctx);
      return false;
    }
    av_dict_set(&opts, "protocol_whitelist", local ? "file" : kNetworkProtocols, 0);
    // The option counts microseconds: 10000 ms becomes 10000000. The product is taken in 64 bits
    // because an int would overflow above about 2147 seconds.
    av_dict_set(&opts, "rw_timeout", std::to_string(static_cast<int64_t>(_timeoutMs) * 1000).c_str(), 0);
    // Four letters are compared, so rtmps URLs get the option as well.
    if (_url.compare(0, 4, "rtmp") == 0) av_dict_set(&opts, "rtmp_live", "live", 0);
    _lastIo = getTimestampMs();
    int rc = avformat_open_input(&ctx, _url.c_str(), nullptr, &opts);
    // avformat_open_input() leaves the options it did not use in the dictionary, which has to be
    // freed whether the open worked or not.
    av_dict_free(&opts);
    // No free in this branch: avformat_open_input() frees a caller-supplied context when it fails.
    if (rc < 0) {
      YMS_CORE_LOG(kCoreLogError, getName() + ": open failed " + urlForLog(_url) + " (" + std::to_string(rc) + ")");
      return false;
    }
    // These two limit the probing below to 1 MiB of data and 2 seconds of stream time, which
    // bounds the delay before the first frame.
    ctx->probesize = 1 << 20;
    ctx->max_analyze_duration = 2 * AV_TIME_BASE;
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

  // Body of the reader thread. Opening alone does not count as started: onStarted waits for the
  // first packet of a chosen stream, and an error before it is reported as onStartFailed. A
  // requested stop ends the loop without an error callback.
  void run() {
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
      bool media = pkt->stream_index == s.video || pkt->stream_index == s.audio;
      if (media) {
        if (!started) {
          started = true;
          if (auto cb = callback()) cb->onStarted(this);
        }
        countFrame(static_cast<size_t>(pkt->size));
        // While paused, packets are still read and counted but not passed on, so the connection
        // keeps draining and playback resumes with current data.
        if (!_paused) handlePacket(ctx, s, pkt);
      }
      // av_read_frame() hands over a new reference each time; without this the packet's buffer
      // would leak on the next read.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (s.bsf) av_bsf_free(&s.bsf);
    avformat_close_input(&ctx);
  }

  // What prepareStreams() learned about the input, for one session. An index of -1 means no such
  // stream and matches no packet. run() frees bsf.
  struct Streams {
    int video = -1, audio = -1;
    int videoSubType = 0;
    int lengthSize = 0;  // > 0: length-prefixed video
    AVBSFContext* bsf = nullptr;
    // Used for the ADTS header only when the stream carries raw AAC; with audioAdts set they are
    // not read.
    int aacObject = 2, aacRateIndex = 4, aacChannels = 2;
    bool audioAdts = false;
    int sampleRate = 0, channels = 0, width = 0, height = 0;
  };

  // Takes the first H.264 or HEVC stream and the first AAC stream; further ones and other codecs
  // are left out, and run() skips their packets.
  void prepareStreams(AVFormatContext* ctx, Streams& s) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      AVCodecParameters* par = ctx->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && s.video < 0 &&
          (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
        s.video = static_cast<int>(i);
        s.videoSubType = par->codec_id == AV_CODEC_ID_H264 ? MEDIA_SUB_TYPE_H264 : MEDIA_SUB_TYPE_HEVC;
        s.width = par->width;
        s.height = par->height;
        // A first byte of 1 is the version field of an avcC or hvcC record and means
        // length-prefixed units; Annex B extradata begins with a zero byte. More than 4 bytes are
        // required because byte 4 is read below.
        if (par->extradata_size > 4 && par->extradata[0] == 1) {
          // The low two bits hold the length size minus one: 0xFF gives 3 + 1 = 4. HEVC keeps them
          // in byte 21, and a record too short for that is taken as 4.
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
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && s.audio < 0 && par->codec_id == AV_CODEC_ID_AAC) {
        s.audio = static_cast<int>(i);
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        if (par->extradata_size >= 2) {
          // AudioSpecificConfig packs 5 bits of object type, 4 of rate index and 4 of channels
          // across byte borders. For 0x12 0x10: 0x12 >> 3 = 2, (2 << 1) | 0 = 4, and (0x10 >> 3) &
          // 15 = 2, which is AAC-LC, 44100 Hz, stereo.
          s.aacObject = par->extradata[0] >> 3;
          s.aacRateIndex = ((par->extradata[0] & 7) << 1) | (par->extradata[1] >> 7);
          s.aacChannels = (par->extradata[1] >> 3) & 15;
        } else {
          s.audioAdts = true;  // MPEG-TS carries ADTS already
        }
      }
    }
  }

  // Empty frames tell the decoders to hand out what they still hold.
  void endOfStream(const Streams& s) {
    // Sent with deliver() rather than emit(), so the callback's onMediaFrame never sees these
    // empty frames.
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

  // Converts stream ticks to milliseconds, with 0 for a missing time. On a 1/90000 time base,
  // 180000 becomes 2000.
  static int64_t toMs(int64_t ts, AVRational tb) {
    return ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, tb, AVRational{1, 1000});
  }

  // The callback sees the frame before the downstream elements do, and both share the same object.
  void emit(const std::shared_ptr<MediaFrame>& f) {
    if (auto cb = callback()) cb->onMediaFrame(this, f);
    deliver(f);
  }

  void handlePacket(AVFormatContext* ctx, Streams& s, AVPacket* pkt) {
    AVStream* st = ctx->streams[pkt->stream_index];
    // Falls back to the decoding time when the packet has no presentation time.
    const int64_t pts = toMs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base);
    if (pkt->stream_index == s.audio) {
      // Raw AAC gets 7 more bytes for the ADTS header written in front: a 200-byte packet becomes
      // a 207-byte frame.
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
    // Side information is looked for only in length-prefixed H.264; HEVC and Annex B input goes on
    // whole.
    if (s.lengthSize > 0 && s.videoSubType == MEDIA_SUB_TYPE_H264) {
      std::vector<std::vector<uint8_t>> packets;
      video.reserve(static_cast<size_t>(pkt->size));
      if (!extractSideInfoSei(pkt->data, static_cast<size_t>(pkt->size), s.lengthSize, &video, &packets)) {
        YMS_CORE_LOG(kCoreLogWarning, getName() + ": video unit longer than its packet, dropped");
        return;
      }
      for (auto& p : packets) {
        int32_t id = 0;
        // Bytes 4 to 7 hold the record's message id, read here only for the log. A shorter packet
        // is still delivered, logged with id 0.
        if (p.size() >= 8) std::memcpy(&id, p.data() + 4, 4);
        YMS_CORE_LOG(kCoreLogInfo, "side information: " + std::to_string(p.size()) + " bytes, id " + std::to_string(id));
        auto f = lendMediaFrame(p.size());
        if (!p.empty()) std::memcpy(f->data(), p.data(), p.size());
        f->media_type = MEDIA_TYPE_DATA;
        f->sub_type = MEDIA_SUB_TYPE_SIDE_INFO;
        f->timestamp = pts;
        // Goes downstream ahead of the picture that carried it, with the same timestamp, and does
        // not pass through onMediaFrame.
        deliver(f);
      }
      // The unit held nothing but side information, so there is no picture to send.
      if (video.empty()) return;
    } else {
      video.assign(pkt->data, pkt->data + pkt->size);
    }
    std::vector<uint8_t> annexB;
    if (s.bsf) {
      // The filter needs a packet of its own because taking out the side information may have
      // shortened the data.
      AVPacket* in = av_packet_alloc();
      if (av_new_packet(in, static_cast<int>(video.size())) == 0) {
        std::memcpy(in->data, video.data(), video.size());
        // Copies timestamps, flags and side data but not the payload, so it does not disturb the
        // bytes just written.
        av_packet_copy_props(in, pkt);
        if (av_bsf_send_packet(s.bsf, in) == 0) {
          AVPacket* out = av_packet_alloc();
          // One input may yield several outputs, and the filter must be drained before it accepts
          // the next packet; the pieces are joined into one frame.
          while (av_bsf_receive_packet(s.bsf, out) == 0) {
            annexB.insert(annexB.end(), out->data, out->data + out->size);
            av_packet_unref(out);
          }
          av_packet_free(&out);
        }
      }
      // Right in both cases: a successful send has moved the reference out and left the packet
      // blank, a failed one has left it with us.
      av_packet_free(&in);
    } else {
      annexB.swap(video);
    }
    if (annexB.empty()) return;
    auto f = lendMediaFrame(annexB.size());
    std::memcpy(f->data(), annexB.data(), annexB.size());
    f->media_type = MEDIA_TYPE_VIDEO;
    f->sub_type = s.videoSubType;
    f->timestamp = pts;
    // Counts from 1, apart from the audio ids, and goes on across restarts because start() does
    // not reset it.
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
  std::mutex _threadMu;
  std::thread _thread;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _paused{false};
  // Start time of the blocking call in progress, which interruptCallback() measures against.
  std::atomic<int64_t> _lastIo{0};
  int64_t _audioId = 0, _videoId = 0;
  std::mutex _statMu;
  std::deque<std::pair<int64_t, int64_t>> _window;  // (time, bytes) of the last second
  int64_t _frames = 0, _bytes = 0;
};

}  // namespace

void registerPullSources() {
  // One class serves all four names; the name decides which setup section it reads. Capturing the
  // bare pointer is fine because it points to a string literal.
  for (const char* name : {kRtmpMediaSrc, kHttpFlvMediaSrc, kFFMpegMediaSrc, kFFMpegHevcSrc})
    registerMediaObject(MEDIA_OBJ_SRC, name, [name] { return std::make_shared<FFMediaSrc>(name); });
}

}  // namespace yms_core

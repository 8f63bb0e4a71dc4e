// The local file writer: libavformat's muxer chosen by the file's extension.
// Encoded frames are muxed as they come; raw frames are encoded here first.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_push_elements.h"
#include "yms_core/yms_record_elements.h"
#include "yms_pull_setup.h"
#include "yms_ff_encoder.h"
#include "yms_ff_local.h"
#include "yms_push_internal.h"

namespace yms_core {

// Turns media frames into one local recording and reports failures through the object's callback.
// A good setup must come before start, which opens the file; frames then pass from inputFrame
// through take to write and mux, and stop drains what is still held and closes the file. The
// container header needs each stream's format, so early frames are sorted by classify and queued
// until writeHeader can open the streams and replay them. One mutex guards the recording's state,
// and errors are reported after it is released. FFVideoEncoder, defined first, compresses raw
// pictures for the sink.
const char* const kFFMpegMediaSink = "FFMpegMediaSink";

namespace {

// Frames held until every expected kind can open its stream.
constexpr size_t kMaxPending = 400;

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
// which plain char can give for bytes of non-ASCII text.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The muxer of a file name ("" when the extension is not one we write).
std::string muxerFor(const std::string& path) {
  // Only the text after the last dot counts, in any letter case: "take.1.MKV" gives "matroska". A
  // name without a dot, or one ending in a dot, gives "".
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  const std::string ext = lower(path.substr(dot + 1));
  if (ext == "mp4") return "mp4";
  if (ext == "mkv") return "matroska";
  if (ext == "flv") return "flv";
  return "";
}

// Tests the twelve set bits of an ADTS sync word. Asking for more than 7 bytes lets callers read
// the header fields and still have payload after the seven-byte head.
bool isAdts(const MediaFrame& f) { return f.size > 7 && f.data()[0] == 0xFF && (f.data()[1] & 0xF0) == 0xF0; }

int errorCode(int averr) { return averr == AVERROR(ENOMEM) ? kMediaErrorMemory : kMediaErrorIO; }

std::string avErr(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(e, buf, sizeof(buf));
  return buf;
}

// Parameter sets of an Annex B access unit, start codes kept; whether it holds an IDR picture.
bool h264ParamSets(const MediaFrame& f, std::vector<uint8_t>* sets, bool* hasIdr = nullptr) {
  // The return value is stricter than hasIdr: it needs an IDR slice, an SPS and a PPS in the same
  // access unit. Sets are collected even when it returns false, so callers that only want the key
  // flag can ignore the result.
  bool idr = false, sps = false, pps = false;
  sets->clear();
  for (auto& nal : splitNals(f.data(), f.size)) {
    if (nal.second == 0) continue;
    // The low five bits of the first byte are the NAL type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS)
    // and 0x65 gives 5 (IDR slice).
    const int type = nal.first[0] & 0x1F;
    if (type == 5) idr = true;
    if (type == 7 || type == 8) {
      (type == 7 ? sps : pps) = true;
      static const uint8_t sc[4] = {0, 0, 0, 1};
      sets->insert(sets->end(), sc, sc + 4);
      sets->insert(sets->end(), nal.first, nal.first + nal.second);
    }
  }
  if (hasIdr) *hasIdr = idr;
  return idr && sps && pps;
}

// Replaces the codec parameters' extradata. libavcodec needs zeroed padding after the bytes, hence
// the larger av_mallocz, while extradata_size counts only the real n bytes. The buffer must come
// from av_malloc's family because libavformat frees it together with the parameters.
void setExtradata(AVCodecParameters* par, const uint8_t* d, size_t n) {
  av_freep(&par->extradata);
  par->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return;
  std::memcpy(par->extradata, d, n);
  par->extradata_size = static_cast<int>(n);
}

}  // namespace

// ---- video encoding over libavcodec's libx264 ----------------------------------------

FFVideoEncoder::~FFVideoEncoder() { close(); }

// May be called repeatedly or before open: the two free calls accept null and clear their
// pointers. sws_freeContext takes the pointer by value, so _sws is cleared by hand, or the next
// encode would hand a freed context to sws_getCachedContext.
void FFVideoEncoder::close() {
  avcodec_free_context(&_ctx);
  av_frame_free(&_frame);
  sws_freeContext(_sws);
  _sws = nullptr;
}

// Closes the previous encoder first, so it can be called again with a new configuration. Returns 0
// or a negative AVERROR; after a failure the partly built state stays until close or the next
// open.
int FFVideoEncoder::open(const FFVideoEncoderConfig& c) {
  close();
  _config = c;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  _ctx = avcodec_alloc_context3(codec);
  _frame = av_frame_alloc();
  if (!_ctx || !_frame) return AVERROR(ENOMEM);
  _ctx->width = c.width;
  _ctx->height = c.height;
  _ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // Timestamps are milliseconds, so encode can use ptsMs unchanged and callers mux the packets
  // from a 1/1000 time base.
  _ctx->time_base = AVRational{1, 1000};
  _ctx->framerate = AVRational{std::max(1, c.fps), 1};
  _ctx->bit_rate = static_cast<int64_t>(c.kbps) * 1000;
  // Without a set GOP length a key frame comes at least every two seconds of pictures: 20 fps
  // gives 40.
  _ctx->gop_size = c.gop > 0 ? c.gop : std::max(1, c.fps) * 2;
  // Without B-frames, packets leave in display order and decode times need not run behind
  // presentation times.
  _ctx->max_b_frames = 0;
  if (c.globalHeader) _ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(_ctx->priv_data, "preset", c.preset.c_str(), 0);
  if (!c.tune.empty()) av_opt_set(_ctx->priv_data, "tune", c.tune.c_str(), 0);
  _frame->format = AV_PIX_FMT_YUV420P;
  _frame->width = c.width;
  _frame->height = c.height;
  int r = av_frame_get_buffer(_frame, 0);
  if (r < 0) return r;
  return avcodec_open2(_ctx, codec, nullptr);
}

// Encodes one I420 picture, or drains the encoder when in is null. Finished packets are appended
// to out and belong to the caller, including those already there when an error is returned. A call
// may yield no packet, since libx264 can hold pictures back.
int FFVideoEncoder::encode(const MediaFrame* in, int64_t ptsMs, std::vector<AVPacket*>* out) {
  if (!_ctx) return AVERROR(EINVAL);
  int r = 0;
  if (in) {
    const int iw = in->width, ih = in->height;
    // A stride of zero means tightly packed rows. For 320x240 that gives strides of 320, 160 and
    // 160, and need is 320*240 + 320*120 = 115200 bytes. Chroma sizes round up so that odd
    // dimensions are covered.
    const int sy = in->strides[0] ? in->strides[0] : iw;
    const int su = in->strides[1] ? in->strides[1] : (iw + 1) / 2;
    const int sv = in->strides[2] ? in->strides[2] : (iw + 1) / 2;
    const size_t need = static_cast<size_t>(sy) * static_cast<size_t>(ih) +
                        static_cast<size_t>(su + sv) * static_cast<size_t>((ih + 1) / 2);
    if (iw <= 0 || ih <= 0 || in->size < need) return 0;  // a malformed picture is skipped
    const uint8_t* src[3] = {in->data(), in->data() + static_cast<size_t>(sy) * static_cast<size_t>(ih), nullptr};
    src[2] = src[1] + static_cast<size_t>(su) * static_cast<size_t>((ih + 1) / 2);
    const int strides[3] = {sy, su, sv};
    // The encoder may still hold a reference to the buffer of the previous picture; without this
    // call, scaling would overwrite a picture not yet encoded.
    r = av_frame_make_writable(_frame);
    if (r < 0) return r;
    // The scaler is reused while the input size stays the same and rebuilt when it changes, so a
    // source may switch resolution while the encoder keeps its own.
    _sws = sws_getCachedContext(_sws, iw, ih, AV_PIX_FMT_YUV420P, _ctx->width, _ctx->height, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!_sws) return AVERROR(ENOMEM);
    sws_scale(_sws, src, strides, 0, ih, _frame->data, _frame->linesize);
    _frame->pts = ptsMs;
    // A key frame request marks one picture and is then cleared. AV_PICTURE_TYPE_NONE leaves the
    // choice to the encoder, and must be set again because _frame is reused.
    _frame->pict_type = _forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    _forceKey = false;
    r = avcodec_send_frame(_ctx, _frame);
  } else {
    r = avcodec_send_frame(_ctx, nullptr);
  }
  if (r < 0 && r != AVERROR_EOF) return r;
  // One input can release several packets, so it reads until EAGAIN (more input wanted) or EOF
  // (drained); both count as success.
  while (true) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    r = avcodec_receive_packet(_ctx, pkt);
    if (r < 0) {
      av_packet_free(&pkt);
      return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : r;
    }
    out->push_back(pkt);
  }
}

namespace {

// ---- the sink -----------------------------------------------------------------------

class FFMpegMediaSink : public MediaObjBase {
 public:
  FFMpegMediaSink() : MediaObjBase(MEDIA_OBJ_SINK, kFFMpegMediaSink) {}
  ~FFMpegMediaSink() override { stop(); }

  // Keys missing from the JSON keep their present values. Everything is checked on a copy, so a
  // refused set-up leaves the earlier settings and muxer in force.
  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {kFFMpegMediaSink, "FFmpegMediaSink"}, &o)) {
      YMS_CORE_LOG(kCoreLogError, "FFMpegMediaSink: set-up is no JSON object");
      return false;
    }
    Settings s = _set;
    s.path = o["recordFilePath"].toString(s.path);
    s.width = o["width"].toInt(s.width);
    s.height = o["height"].toInt(s.height);
    s.fps = o["fps"].toInt(s.fps);
    s.videoKbps = o["videoBitrate"].toInt(s.videoKbps);
    s.sampleRate = o["sampleRate"].toInt(s.sampleRate);
    s.channels = o["channels"].toInt(s.channels);
    s.audioKbps = o["audioBitrate"].toInt(s.audioKbps);
    s.audioEncoder = lower(o["audioEncoder"].toString(s.audioEncoder));
    s.hasAudio = o["hasAudio"].toBool(s.hasAudio);
    s.hasVideo = o["hasVideo"].toBool(s.hasVideo);
    const std::string muxer = muxerFor(s.path);
    std::string why;
    if (s.path.empty())
      why = "no recordFilePath";
    else if (muxer.empty())
      why = "the file's extension is none of .mp4, .mkv, .flv";
    else if (!s.hasAudio && !s.hasVideo)
      why = "neither audio nor video asked for";
    else if (s.hasVideo && (s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.fps <= 0))
      why = "bad picture size or rate";
    else if (s.hasAudio && s.audioEncoder != "opus" && s.audioEncoder != "aac")
      why = "unknown audio codec \"" + s.audioEncoder + "\"";
    else if (s.hasAudio && (s.sampleRate <= 0 || s.channels < 1 || s.channels > 2))
      why = "bad audio format";
    else if (s.hasAudio && muxer == "flv" && s.audioEncoder == "opus")
      why = "an FLV file cannot hold Opus audio";
    if (!why.empty()) {
      YMS_CORE_LOG(kCoreLogError, "FFMpegMediaSink: set-up refused: " + why);
      return false;
    }
    std::lock_guard<std::mutex> lock(_mu);
    _set = s;
    _muxer = muxer;
    return true;
  }

  // Returns true without touching the file when a recording is already open. _ctx being non-null
  // is what marks a recording as open throughout the class.
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    if (_ctx) return true;
    if (_muxer.empty()) {
      YMS_CORE_LOG(kCoreLogError, "FFMpegMediaSink: start before a good set-up");
      return false;
    }
    if (!isLocalFilePath(_set.path)) {
      YMS_CORE_LOG(kCoreLogError, "FFMpegMediaSink: refused: not a local file path: " + _set.path);
      return false;
    }
    int r = avformat_alloc_output_context2(&_ctx, nullptr, _muxer.c_str(), _set.path.c_str());
    if (r >= 0 && _ctx) r = openLocalFileForWrite(&_ctx->pb, _set.path);
    if (r < 0 || !_ctx) {
      YMS_CORE_LOG(kCoreLogError, "FFMpegMediaSink: cannot open " + _set.path + ": " + avErr(r));
      // Frees a context that was allocated before the file failed to open; a leftover _ctx would
      // make the next start return true.
      closeFile(false);
      return false;
    }
    resetState();
    return true;
  }

  // Finishes the file in a fixed order: header if still owed, then encoder and held packets, then
  // the trailer. Does nothing when no recording is open, so the destructor can call it again.
  void stop() override {
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (!_ctx) return;
      if (!_failed) {
        if (!_headerDone && !_pending.empty()) err = writeHeader();  // a short recording still gets its file
        if (!err && _headerDone) err = flushEncoders();
      }
      // libavformat allows a trailer only after a successful header, so an empty or failed
      // recording is just closed.
      const int closed = closeFile(_headerDone && !_failed);
      // The earliest error wins. When _failed is set, inputFrame has already reported the failure,
      // so it is not reported twice.
      if (!err && !_failed) err = closed;
    }
    if (err) report(err);
  }

  void pause(bool on) override {
    std::lock_guard<std::mutex> lock(_mu);
    if (on == _paused) return;
    _paused = on;
    // Only marks the resume; the length of the pause is worked out in fileMs from the next frame
    // written, as frames arriving during the pause are dropped.
    if (!on) _resumed = true;
  }

  int64_t getCurrentTimeStamp() override {
    std::lock_guard<std::mutex> lock(_mu);
    return std::max<int64_t>(0, _lastMs);
  }

  // After the first error _failed makes later frames be ignored, so the callback hears of a
  // failure once per recording.
  void inputFrame(const std::shared_ptr<MediaFrame>& f) override {
    if (!f) return;
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (!_ctx || _failed || _paused) return;
      err = take(f);
      if (err) _failed = true;
    }
    // Called after the lock is released, because _mu is not recursive and a callback that calls
    // stop or getCurrentTimeStamp would otherwise deadlock.
    if (err) report(err);
  }

 private:
  struct Settings {
    std::string path;
    int width = 320, height = 240, fps = 20, videoKbps = 240;
    int sampleRate = 48000, channels = 1, audioKbps = 48;
    std::string audioEncoder = "opus";
    bool hasAudio = true, hasVideo = true;
  };
  // A kind stays None until its first usable frame. Its form is then fixed until the next start,
  // and frames of the other form are dropped by accepts.
  enum class Form { None, Raw, Encoded };

  void report(int averr) {
    const int code = errorCode(averr);
    YMS_CORE_LOG(kCoreLogError, "FFMpegMediaSink: writing " + _set.path + " failed: " + avErr(averr));
    if (auto cb = callback()) cb->onRunningError(this, code);
  }

  void resetState() {
    _headerDone = _paused = _resumed = _failed = false;
    _videoForm = _audioForm = Form::None;
    _videoSets.clear();
    _audioExtra.clear();
    _pending.clear();
    _base = INT64_MIN;
    _offset = 0;
    _lastMs = -1;
    // Starting from -1 lets a first frame at 0 ms pass the "ms <= last" test in write unchanged.
    _lastVideoMs = _lastAudioMs = -1;
    dropHeldPictures();
    _gridSteps.clear();
    _gridFps = 0;
    _gridPrevMs = _gridSlot = -1;
    _gridOrigin = 0;
    _audioCodec = AV_CODEC_ID_NONE;
    _audioRate = _set.sampleRate;
    _audioCh = _set.channels;
    _vs = _as = nullptr;
  }

  // 0, or the first error of writing the trailer and closing the file.
  int closeFile(bool trailer) {
    int err = 0;
    if (_ctx) {
      if (trailer) err = av_write_trailer(_ctx);
      if (_ctx->pb) {
        avio_flush(_ctx->pb);
        if (!err && _ctx->pb->error < 0) err = _ctx->pb->error;
        const int c = avio_closep(&_ctx->pb);
        if (!err && c < 0) err = c;
      }
      avformat_free_context(_ctx);
      _ctx = nullptr;
    }
    _venc.close();
    _aenc.close();
    _pending.clear();
    dropHeldPictures();
    // The streams were owned by the freed context, so these pointers would dangle.
    _vs = _as = nullptr;
    return err < 0 ? err : 0;
  }

  // Such containers keep parameter sets in the stream header, so the encoders must put them in
  // extradata instead of repeating them in the packets.
  bool globalHeader() const { return _ctx && (_ctx->oformat->flags & AVFMT_GLOBALHEADER); }

  // Notes what the first frame of each kind is; opens the encoder of a raw kind.
  int classify(const MediaFrame& f) {
    if (f.media_type == MEDIA_TYPE_VIDEO && _set.hasVideo && _videoForm == Form::None) {
      if (f.sub_type == MEDIA_SUB_TYPE_I420) {
        FFVideoEncoderConfig c;
        c.width = _set.width;
        c.height = _set.height;
        c.fps = _set.fps;
        c.kbps = _set.videoKbps;
        c.globalHeader = globalHeader();
        int r = _venc.open(c);
        if (r < 0) return r;
        _videoForm = Form::Raw;
      } else if (f.sub_type == MEDIA_SUB_TYPE_H264) {
        std::vector<uint8_t> sets;
        // The header needs SPS and PPS, and a decoder cannot start without an IDR picture, so
        // frames before the first complete key frame are left out.
        if (!h264ParamSets(f, &sets)) return 0;  // an encoded stream begins at a key frame
        _videoSets = sets;
        _encW = f.width;
        _encH = f.height;
        _videoForm = Form::Encoded;
      }
    }
    if (f.media_type == MEDIA_TYPE_AUDIO && _set.hasAudio && _audioForm == Form::None) {
      if (f.sub_type == MEDIA_SUB_TYPE_PCM) {
        int r = _aenc.open(_set.audioEncoder, FFAudioEncoder::codedRate(_set.audioEncoder, _set.sampleRate),
                           _set.channels, _set.audioKbps, globalHeader());
        if (r < 0) return r;
        _audioForm = Form::Raw;
      } else if (f.sub_type == MEDIA_SUB_TYPE_AUDIO_ENCODED) {
        _audioRate = f.sample_rate > 0 ? f.sample_rate : _set.sampleRate;
        _audioCh = f.channels > 0 ? f.channels : _set.channels;
        if (isAdts(f)) {
          const uint8_t* p = f.data();
          // Reads the format from the ADTS head. With p[2] = 0x4C and p[3] = 0x80, profile is 2,
          // idx is 3 (48000 Hz) and ch is 2.
          const int profile = (p[2] >> 6) + 1, idx = (p[2] >> 2) & 0xF;
          const int ch = ((p[2] & 1) << 2) | (p[3] >> 6);
          static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
          if (idx < 13) _audioRate = rates[idx];
          if (ch > 0) _audioCh = ch;
          // Packs the two-byte AudioSpecificConfig: five bits of object type, four of rate index,
          // four of channels. Profile 2, index 3 and two channels give 0x11 0x90.
          _audioExtra = {static_cast<uint8_t>((profile << 3) | (idx >> 1)),
                         static_cast<uint8_t>(((idx & 1) << 7) | (_audioCh << 3))};
          _audioCodec = AV_CODEC_ID_AAC;
        } else if (_set.audioEncoder == "opus") {
          // Identification header of an Ogg/Opus stream, as the containers keep it.
          _audioExtra = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(_audioCh), 0x38, 0x01};
          // The header stores the input rate in little-endian order, so 48000 becomes 80 BB 00 00.
          // It is written before _audioRate is set to 48000, the rate Opus streams are always
          // clocked at.
          const uint32_t r = static_cast<uint32_t>(_audioRate);
          for (int i = 0; i < 4; ++i) _audioExtra.push_back(static_cast<uint8_t>(r >> (8 * i)));
          _audioExtra.insert(_audioExtra.end(), {0, 0, 0});
          _audioCodec = AV_CODEC_ID_OPUS;
          _audioRate = 48000;
        } else {
          return 0;  // raw AAC without its head: nothing tells its format
        }
        if (_muxer == "flv" && _audioCodec == AV_CODEC_ID_OPUS) return AVERROR(EINVAL);
        _audioForm = Form::Encoded;
      }
    }
    return 0;
  }

  // A kind that was not asked for never holds the header back.
  bool ready() const {
    return (!_set.hasVideo || _videoForm != Form::None) && (!_set.hasAudio || _audioForm != Form::None);
  }

  // Opens a stream only for kinds that have shown a usable frame; write later drops frames of a
  // kind without one. The set of streams cannot grow once the header is written.
  int writeHeader() {
    if (_videoForm != Form::None) {
      _vs = avformat_new_stream(_ctx, nullptr);
      if (!_vs) return AVERROR(ENOMEM);
      if (_videoForm == Form::Raw) {
        int r = avcodec_parameters_from_context(_vs->codecpar, _venc.ctx());
        if (r < 0) return r;
      } else {
        _vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        _vs->codecpar->codec_id = AV_CODEC_ID_H264;
        _vs->codecpar->width = _encW > 0 ? _encW : _set.width;
        _vs->codecpar->height = _encH > 0 ? _encH : _set.height;
        setExtradata(_vs->codecpar, _videoSets.data(), _videoSets.size());
      }
      _vs->time_base = AVRational{1, 1000};
    }
    if (_audioForm != Form::None) {
      _as = avformat_new_stream(_ctx, nullptr);
      if (!_as) return AVERROR(ENOMEM);
      if (_audioForm == Form::Raw) {
        int r = avcodec_parameters_from_context(_as->codecpar, _aenc.ctx());
        if (r < 0) return r;
        _as->time_base = _aenc.ctx()->time_base;
      } else {
        _as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        _as->codecpar->codec_id = _audioCodec;
        _as->codecpar->sample_rate = _audioRate;
        av_channel_layout_default(&_as->codecpar->ch_layout, _audioCh);
        // Samples per packet: 1024 for AAC, and 960 for Opus, which is 20 ms at 48 kHz.
        _as->codecpar->frame_size = _audioCodec == AV_CODEC_ID_AAC ? 1024 : 960;
        setExtradata(_as->codecpar, _audioExtra.data(), _audioExtra.size());
        _as->time_base = AVRational{1, 1000};
      }
    }
    int r = avformat_write_header(_ctx, nullptr);
    if (r < 0) return r;
    // Set before the queue is replayed: a failure in the replay then still leaves the header
    // marked as written. The queue is swapped out first and written in arrival order.
    _headerDone = true;
    std::deque<std::shared_ptr<MediaFrame>> held;
    held.swap(_pending);
    for (auto& h : held)
      if ((r = write(*h)) < 0) return r;
    return 0;
  }

  int take(const std::shared_ptr<MediaFrame>& f) {
    if (f->media_type != MEDIA_TYPE_VIDEO && f->media_type != MEDIA_TYPE_AUDIO) return 0;
    if (!_headerDone) {
      int r = classify(*f);
      if (r < 0) return r;
      const bool video = f->media_type == MEDIA_TYPE_VIDEO;
      const Form form = video ? _videoForm : _audioForm;
      // Frames that cannot be used are not queued, so they do not count towards kMaxPending. With
      // audio alone in 20 ms frames, 400 frames make the file start after 8 seconds without its
      // video.
      if (form == Form::None || !accepts(*f)) return 0;
      _pending.push_back(f);
      // A kind that never comes does not hold the file back for ever.
      if (ready() || _pending.size() >= kMaxPending) return writeHeader();
      return 0;
    }
    return write(*f);
  }

  // Whether a frame has the form its kind was opened with.
  bool accepts(const MediaFrame& f) const {
    if (f.media_type == MEDIA_TYPE_VIDEO)
      return (_videoForm == Form::Raw && f.sub_type == MEDIA_SUB_TYPE_I420) ||
             (_videoForm == Form::Encoded && f.sub_type == MEDIA_SUB_TYPE_H264);
    return (_audioForm == Form::Raw && f.sub_type == MEDIA_SUB_TYPE_PCM) ||
           (_audioForm == Form::Encoded && f.sub_type == MEDIA_SUB_TYPE_AUDIO_ENCODED);
  }

  // File time (ms) of a frame: from the first frame on, less the time spent paused.
  int64_t fileMs(const MediaFrame& f) {
    if (_base == INT64_MIN) _base = f.timestamp;
    if (_resumed) {
      _resumed = false;
      const int64_t gap = f.timestamp - _base - _offset - _lastMs;
      const int64_t step = f.media_type == MEDIA_TYPE_VIDEO ? 1000 / std::max(1, _set.fps) : 20;
      // Shrinks the pause to one frame step. With base 1000, 20 fps and 2000 ms written, a video
      // frame stamped 8000 has a gap of 5000; the step is 50, so the offset grows by 4950 and the
      // frame lands at 2050.
      if (_lastMs >= 0 && gap > step) _offset += gap - step;
      _needKey = _videoForm == Form::Encoded;
    }
    return f.timestamp - _base - _offset;
  }

  int write(const MediaFrame& f) {
    const bool video = f.media_type == MEDIA_TYPE_VIDEO;
    AVStream* st = video ? _vs : _as;
    if (!st || !accepts(f)) return 0;
    std::vector<AVPacket*> pkts;
    int r = 0;
    int64_t ms = fileMs(f);
    int64_t& last = video ? _lastVideoMs : _lastAudioMs;
    // Keeps each kind strictly increasing, as muxers reject repeated or backward times: after 100,
    // a frame at 98 becomes 101.
    if (ms <= last) ms = last + 1;
    if (video && _videoForm == Form::Encoded) {
      std::vector<uint8_t> sets;
      bool key = false;
      h264ParamSets(f, &sets, &key);
      if (_needKey && !key) return 0;  // after a pause the picture starts again at a key frame
      _needKey = false;
      AVPacket* pkt = av_packet_alloc();
      // If only the allocation of the packet itself failed, r is still 0 and the error becomes
      // ENOMEM. av_packet_free accepts null.
      if (!pkt || (r = av_new_packet(pkt, static_cast<int>(f.size))) < 0) {
        av_packet_free(&pkt);
        return r < 0 ? r : AVERROR(ENOMEM);
      }
      std::memcpy(pkt->data, f.data(), f.size);
      if (key) pkt->flags |= AV_PKT_FLAG_KEY;
      // The true file time is kept for now; gridMs replaces it when muxOnGrid releases the
      // picture. _lastVideoMs also keeps the true time, so grid shifts do not feed back into it.
      pkt->pts = pkt->dts = ms;
      noteVideoStep(ms);
      _gridHeld.push_back(pkt);
      r = muxOnGrid(false);
    } else if (!video && _audioForm == Form::Encoded) {
      // The container carries the format in its extradata, so the ADTS head is not stored with the
      // packet.
      const size_t skip = isAdts(f) ? 7 : 0;
      if (f.size <= skip) return 0;
      AVPacket* pkt = av_packet_alloc();
      if (!pkt || (r = av_new_packet(pkt, static_cast<int>(f.size - skip))) < 0) {
        av_packet_free(&pkt);
        return r < 0 ? r : AVERROR(ENOMEM);
      }
      std::memcpy(pkt->data, f.data() + skip, f.size - skip);
      pkt->flags |= AV_PKT_FLAG_KEY;
      pkt->pts = pkt->dts = ms;
      pkts.push_back(pkt);
    } else if (video) {
      // Pictures sit on the set rate's grid: one that lands on the slot of the
      // one before is dropped, so the file keeps a constant rate.
      const int fps = std::max(1, _set.fps);
      // Rounds to the nearest slot. At 20 fps, 70 ms gives slot 1, which is 50 ms; if the last
      // picture was already at 50 it is dropped. 80 ms gives slot 2 and is stored at 100.
      const int64_t slot = (ms * fps + 500) / 1000;
      if (_lastVideoMs >= 0 && slot <= (_lastVideoMs * fps + 500) / 1000) return 0;
      ms = slot * 1000 / fps;
      r = _venc.encode(&f, ms, &pkts);
    } else {
      r = _aenc.encodeOnClock(f, ms, &pkts);
    }
    last = ms;
    _lastMs = std::max(_lastMs, ms);
    // Raw audio packets come out in the encoder's own time base; the others carry milliseconds.
    const AVRational from = (!video && _audioForm == Form::Raw) ? _aenc.ctx()->time_base : AVRational{1, 1000};
    int w = mux(pkts, st, from);
    return r < 0 ? r : w;
  }

  // Takes ownership of the packets. After the first failure the rest are no longer written but are
  // still freed, so no caller has to clean up.
  int mux(std::vector<AVPacket*>& pkts, AVStream* st, AVRational from) {
    int result = 0;
    for (auto*& p : pkts) {
      if (result >= 0) {
        p->stream_index = st->index;
        // Must follow avformat_write_header, which may change the stream's time base: 40 ms
        // becomes 640 if the muxer settles on 1/16000.
        av_packet_rescale_ts(p, from, st->time_base);
        result = av_interleaved_write_frame(_ctx, p);
      }
      av_packet_free(&p);
    }
    return result;
  }

  // Encoded pictures keep the stream's own rate, measured from their
  // intervals (the mean of the last few, leaving out the gaps of pictures
  // the source dropped), and sit on that rate's grid: a
  // picture stamped a little early or late would otherwise share a tick of
  // the rate readers see in the file with the one before. The first pictures
  // wait until the rate is known; pictures coming faster than measured start
  // a new grid from the last one.
  static constexpr size_t kRateSteps = 8;
  void noteVideoStep(int64_t ms) {
    if (_gridPrevMs >= 0 && ms > _gridPrevMs) {
      _gridSteps.push_back(ms - _gridPrevMs);
      // Keeps the 16 newest intervals, so a later measurement follows the present rate and not the
      // start of the recording.
      if (_gridSteps.size() > 2 * kRateSteps) _gridSteps.pop_front();
    }
    _gridPrevMs = ms;
  }
  int measuredFps() const {
    if (_gridSteps.empty()) return std::max(1, _set.fps);
    std::vector<int64_t> steps(_gridSteps.begin(), _gridSteps.end());
    // The median tells normal intervals from gaps. For 33, 34, 33, 33, 100, 34, 33, 33 it is 33,
    // so steps above 49 are left out; the remaining seven average 33.3 ms, which gives 30 fps.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    const int64_t median = steps[steps.size() / 2];
    int64_t sum = 0, n = 0;
    for (int64_t step : _gridSteps)
      if (2 * step <= 3 * median) sum += step, ++n;
    const double mean = static_cast<double>(sum) / static_cast<double>(std::max<int64_t>(1, n));
    // The lower bound of 1 matters beyond the range: gridMs divides by the result, and 0 in
    // _gridFps means not yet measured.
    return static_cast<int>(std::clamp<int64_t>(std::llround(1000.0 / mean), 1, 120));
  }
  int64_t gridMs(int64_t ms) {
    int64_t slot = std::llround(static_cast<double>(ms - _gridOrigin) * _gridFps / 1000.0);
    // Two pictures never share a slot. At 25 fps from origin 0, 43 ms takes slot 1 (40 ms); a
    // picture at 55 ms also rounds to 1 and moves on to slot 2 (80 ms).
    if (slot <= _gridSlot) slot = _gridSlot + 1;
    const int64_t out = _gridOrigin + slot * 1000 / _gridFps;
    // The lead grows when pictures outrun the grid. On a 25 fps grid, pictures every 20 ms gain 20
    // ms each, so after some 25 of them the lead passes 500 ms. The stored intervals are by then
    // all 20 ms, and the new grid runs at 50 fps.
    if (out - ms > 500) {
      _gridFps = measuredFps();
      _gridOrigin = out;
      _gridSlot = 0;
      return out;
    }
    _gridSlot = slot;
    return out;
  }
  // Muxes the held pictures once the rate is known (`all`: at the end, with
  // what is known by then).
  int muxOnGrid(bool all) {
    if (_gridHeld.empty()) return 0;
    if (_gridFps == 0) {
      if (!all && _gridSteps.size() < kRateSteps) return 0;
      _gridFps = measuredFps();
      _gridOrigin = _gridHeld.front()->pts;
      // With slot -1 the first held picture takes slot 0 and keeps its own time.
      _gridSlot = -1;
    }
    // Works in arrival order, since gridMs advances _gridSlot on each call. Once the rate is
    // known, each new picture is held only until this same call.
    for (AVPacket* p : _gridHeld) p->pts = p->dts = gridMs(p->pts);
    std::vector<AVPacket*> held;
    held.swap(_gridHeld);
    return mux(held, _vs, AVRational{1, 1000});
  }
  void dropHeldPictures() {
    for (AVPacket*& p : _gridHeld) av_packet_free(&p);
    _gridHeld.clear();
  }

  // Must run before the trailer. Fewer than nine encoded pictures are still waiting for a rate at
  // this point, and both encoders may hold frames. Audio is drained only if the video part
  // succeeded.
  int flushEncoders() {
    std::vector<AVPacket*> pkts;
    int r = 0;
    if (_vs && _videoForm == Form::Encoded) r = muxOnGrid(true);
    if (_vs && _videoForm == Form::Raw) {
      r = _venc.encode(nullptr, 0, &pkts);
      int w = mux(pkts, _vs, AVRational{1, 1000});
      if (r >= 0) r = w;
    }
    if (r >= 0 && _as && _audioForm == Form::Raw) {
      pkts.clear();
      r = _aenc.encode(nullptr, &pkts);
      int w = mux(pkts, _as, _aenc.ctx()->time_base);
      if (r >= 0) r = w;
    }
    return r < 0 ? r : 0;
  }

  std::mutex _mu;
  Settings _set;
  std::string _muxer;
  AVFormatContext* _ctx = nullptr;
  AVStream* _vs = nullptr;
  AVStream* _as = nullptr;
  FFVideoEncoder _venc;
  FFAudioEncoder _aenc;
  Form _videoForm = Form::None, _audioForm = Form::None;
  std::vector<uint8_t> _videoSets, _audioExtra;
  int _encW = 0, _encH = 0;
  AVCodecID _audioCodec = AV_CODEC_ID_NONE;
  int _audioRate = 48000, _audioCh = 1;
  std::deque<std::shared_ptr<MediaFrame>> _pending;
  bool _headerDone = false, _paused = false, _resumed = false, _failed = false, _needKey = false;
  // File times in milliseconds. _base is the source time of the first frame, with INT64_MIN for
  // none yet; _offset is the paused time removed so far; _lastMs is the later of the two kinds.
  int64_t _base = INT64_MIN, _offset = 0, _lastMs = -1, _lastVideoMs = -1, _lastAudioMs = -1;
  // The grid of encoded pictures.
  std::deque<int64_t> _gridSteps;
  // Owns its packets until mux takes them or dropHeldPictures frees them.
  std::vector<AVPacket*> _gridHeld;
  int _gridFps = 0;
  int64_t _gridOrigin = 0, _gridSlot = -1, _gridPrevMs = -1;
};

}  // namespace

// Each creation makes a fresh sink, so recordings share no state.
void registerFileSink() {
  registerMediaObject(MEDIA_OBJ_SINK, kFFMpegMediaSink, [] { return std::make_shared<FFMpegMediaSink>(); });
}

}  // namespace yms_core

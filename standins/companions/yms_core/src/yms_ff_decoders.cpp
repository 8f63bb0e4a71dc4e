// Decoders over libavcodec: H.264 and HEVC to I420, AAC to 16-bit PCM.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_pull_setup.h"

namespace yms_core {

const char* const kFFH264DecoderFilter = "FFH264DecoderFilter";
const char* const kFFVideoDecoderFilter = "FFVideoDecoderFilter";
const char* const kFFAACDecoderFilter = "FFAACDecoderFilter";
const char* const kFFAudioDecoderFilter = "FFAudioDecoderFilter";

namespace {

// Hardware pictures or none: a decoder that offers no VA-API surface for the
// stream fails rather than decoding in software unnoticed.
enum AVPixelFormat pickHardwareFormat(AVCodecContext* ctx, const enum AVPixelFormat* formats) {
  for (const enum AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == AV_PIX_FMT_VAAPI && ctx->hw_device_ctx) return *p;
  return AV_PIX_FMT_NONE;
}

bool isCharacterDevice(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The DRM render node hardware decoding opens: YMS_HW_DECODE_DEVICE when set
// (an absent path means no hardware), else the first of /dev/dri/renderD128
// upward. "" when there is none.
std::string hardwareDecodeDevice() {
  if (const char* v = std::getenv("YMS_HW_DECODE_DEVICE")) return v;
  for (int minor = 128; minor < 192; ++minor) {
    const std::string node = "/dev/dri/renderD" + std::to_string(minor);
    if (isCharacterDevice(node)) return node;
  }
  return std::string();
}

bool codecDecodesWithVaapi(const AVCodec* codec) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (!config) return false;
    if (config->device_type == AV_HWDEVICE_TYPE_VAAPI && config->pix_fmt == AV_PIX_FMT_VAAPI &&
        (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
      return true;
  }
}

// The picture size the parameter sets of an H.264 or HEVC access unit give
// (Annex B); false when it carries none (a unit after the key frame).
bool sizeFromParameterSets(AVCodecID codec, const MediaFrame& frame, int* width, int* height) {
  if (frame.size == 0 || frame.size > (64u << 20)) return false;
  AVCodecParserContext* parser = av_parser_init(codec);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  bool found = false;
  if (parser && ctx) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::vector<uint8_t> unit(frame.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);  // the parser reads ahead
    std::memcpy(unit.data(), frame.data(), frame.size);
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &out, &outSize, unit.data(), static_cast<int>(frame.size), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    found = parser->width > 0 && parser->height > 0;
    if (found) {
      *width = parser->width;
      *height = parser->height;
    }
  }
  if (parser) av_parser_close(parser);
  avcodec_free_context(&ctx);
  return found;
}

// Hands one compressed frame (time stamps in ms) to the codec and lets
// `drain` take what it gives out; an empty frame marks the end of the stream:
// the codec is drained, then made ready for more. Returns what the codec said
// of the frame (negative: refused).
template <typename Drain>
int feedCodec(AVCodecContext* ctx, const MediaFrame& frame, Drain drain) {
  if (frame.size == 0) {
    if (avcodec_send_packet(ctx, nullptr) == 0) drain();
    avcodec_flush_buffers(ctx);
    return 0;
  }
  int rc = AVERROR(ENOMEM);
  AVPacket* pkt = av_packet_alloc();
  if (pkt && av_new_packet(pkt, static_cast<int>(frame.size)) == 0) {
    std::memcpy(pkt->data, frame.data(), frame.size);
    pkt->pts = frame.timestamp;
    pkt->dts = AV_NOPTS_VALUE;
    rc = avcodec_send_packet(ctx, pkt);
    if (rc == 0) drain();
  }
  av_packet_free(&pkt);
  return rc;
}

// What the decoders share: the running switch, the codec lock, a start that
// begins afresh (a reconnect restarts the same element) and a stop that
// frees the codec.
class FFDecoderBase : public MediaObjBase {
 public:
  explicit FFDecoderBase(const char* name) : MediaObjBase(MEDIA_OBJ_FILTER, name) {}
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    reset();
    _running = true;
    return true;
  }
  void stop() override {
    _running = false;
    std::lock_guard<std::mutex> lock(_mu);
    close();
  }

 protected:
  virtual void reset() {}
  virtual void close() = 0;
  std::atomic<bool> _running{false};
  std::mutex _mu;  // held while the codec works
};

std::atomic<int> g_hardwareFaultAfter{0};

class FFVideoDecoder : public FFDecoderBase {
 public:
  FFVideoDecoder(const char* name, bool hevc) : FFDecoderBase(name), _takesHevc(hevc) {}
  ~FFVideoDecoder() override { close(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {className().c_str(), "VideoDecoder"}, &o)) return false;
    _hwDecode = o["hw_decode"].toBool(_hwDecode);
    if (o.has("fail_after_frames"))
      _failAfter = o["fail_after_frames"].toInt(_failAfter);
    else if (_hwDecode)
      _failAfter = g_hardwareFaultAfter.load();
    return true;
  }
  void muteVideo(bool on) override { _muted = on; }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame || !_running) return;
    if (frame->media_type != MEDIA_TYPE_VIDEO) return;
    if (frame->sub_type != MEDIA_SUB_TYPE_H264 && !(_takesHevc && frame->sub_type == MEDIA_SUB_TYPE_HEVC)) return;
    std::lock_guard<std::mutex> lock(_mu);
    if (_failed) return;
    if (!_ctx || _codecSubType != frame->sub_type) {
      close();
      _width = frame->width;
      _height = frame->height;
      // A stream the source learnt only after its analysis has no size yet:
      // its key frame's parameter sets give it.
      if (_width <= 0 || _height <= 0)
        sizeFromParameterSets(frame->sub_type == MEDIA_SUB_TYPE_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, *frame,
                              &_width, &_height);
      if (!open(frame->sub_type)) {
        if (_hwDecode) fail("no hardware decoder opened");
        return;
      }
    }
    if (frame->size == 0) {
      // End of the stream or a jump: hand out what the codec holds, then
      // pass the empty frame on so the elements after know.
      feedCodec(_ctx, *frame, [this] { drain(); });
      deliver(frame);
      return;
    }
    if (frame->detail) {
      frame->detail->times["startDecodeTime"] = getTimestampMs();
      _details[frame->timestamp] = frame->detail;
      if (_details.size() > 64) _details.erase(_details.begin());  // pictures the codec never gave out
    }
    const int rc = feedCodec(_ctx, *frame, [this] { drain(); });
    // A hardware decoder that takes nothing before its first picture cannot
    // decode this stream (no surface format, an unsupported profile).
    if (rc < 0 && rc != AVERROR(EAGAIN) && _hwDecode && !_failed && _decoded == 0)
      fail("hardware decoder refused the stream: " + errorText(rc));
  }

 private:
  static std::string errorText(int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(rc, text, sizeof text);
    return text;
  }

  bool open(int subType) {
    const AVCodec* codec = avcodec_find_decoder(subType == MEDIA_SUB_TYPE_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return false;
    _ctx = avcodec_alloc_context3(codec);
    if (!_ctx) return false;
    _ctx->pkt_timebase = AVRational{1, 1000};
    // One decoding thread keeps up with pictures up to 1280x720; a second
    // (frame threading) would hold a copy of the decoder state, a picture
    // more of delay and its own heap for nothing. Larger pictures, or a
    // stream that did not say its size, get two.
    const bool small = _width > 0 && _height > 0 && _width * _height <= 1280 * 720;
    _ctx->thread_count = small ? 1 : 2;
    // The packed pictures' callback serves the one-thread decoder only, which
    // then asks for no frame threading at all: libavcodec warns at the open
    // of a custom callback with frame threading requested (its default),
    // whatever the thread count.
    if (!_hwDecode && _ctx->thread_count == 1) {
      _ctx->get_buffer2 = packedBuffer;
      _ctx->thread_type = FF_THREAD_SLICE;
    }
    if (_hwDecode && !attachHardwareDevice(codec)) {
      avcodec_free_context(&_ctx);
      return false;
    }
    if (avcodec_open2(_ctx, codec, nullptr) < 0) {
      avcodec_free_context(&_ctx);
      return false;
    }
    _codecSubType = subType;
    _frame = av_frame_alloc();
    _sw = av_frame_alloc();
    return true;
  }

  // VA-API through a DRM render node; false (and why, in the log) when the
  // machine has none or it does not open.
  bool attachHardwareDevice(const AVCodec* codec) {
    const std::string node = hardwareDecodeDevice();
    if (node.empty()) {
      YMS_CORE_LOG(kCoreLogWarning, getName() + ": no hardware decoder: no DRM render node");
      return false;
    }
    if (!codecDecodesWithVaapi(codec)) {
      YMS_CORE_LOG(kCoreLogWarning, getName() + ": no hardware decoder: " + codec->name + " has no VA-API path");
      return false;
    }
    AVBufferRef* device = nullptr;
    const int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
    if (rc < 0) {
      YMS_CORE_LOG(kCoreLogWarning, getName() + ": no hardware decoder: VA-API on " + node + ": " + errorText(rc));
      return false;
    }
    _ctx->hw_device_ctx = device;
    _ctx->get_format = pickHardwareFormat;
    return true;
  }

  // The decoder stops for good until it is started again; the chain hears
  // of it as a running error.
  void fail(const std::string& why) {
    _failed = true;
    YMS_CORE_LOG(kCoreLogWarning, getName() + ": " + why);
    if (auto cb = callback()) cb->onRunningError(this, kMediaErrorIO);
  }

  void reset() override {
    _decoded = 0;
    _failed = false;
  }

  void close() override {
    _details.clear();
    if (_ctx) avcodec_free_context(&_ctx);
    if (_frame) av_frame_free(&_frame);
    if (_sw) av_frame_free(&_sw);
    if (_sws) {
      sws_freeContext(_sws);
      _sws = nullptr;
    }
  }

  void drain() {
    while (avcodec_receive_frame(_ctx, _frame) == 0) {
      AVFrame* pic = _frame;
      if (_hwDecode && _frame->format != AV_PIX_FMT_VAAPI) {
        av_frame_unref(_frame);
        fail("hardware decoder gave a software picture");
        return;
      }
      if (_frame->format == AV_PIX_FMT_VAAPI) {
        av_frame_unref(_sw);
        if (av_hwframe_transfer_data(_sw, _frame, 0) < 0) {
          av_frame_unref(_frame);
          continue;
        }
        _sw->pts = _frame->pts;
        pic = _sw;
      }
      auto out = toI420(pic);
      av_frame_unref(_frame);
      if (!out) continue;
      auto it = _details.find(out->timestamp);
      if (it != _details.end()) {
        out->detail = it->second;
        out->detail->times["endDecodeTime"] = getTimestampMs();
        _details.erase(it);
      }
      ++_decoded;
      if (!_muted) deliver(out);
      if (_failAfter > 0 && _decoded >= _failAfter) {
        fail("decoder fault after " + std::to_string(_decoded) + " frames");
        return;
      }
    }
  }

  // H.264 pictures are decoded straight into packed I420 (rows of exactly
  // the picture's width, the three planes one after another), and the frame
  // handed on shows the decoder's buffer: no copy. Only with one decoding
  // thread (frame threading would call this from its own threads too) and at
  // coded sizes whose rows need no padding for the codec's alignment; other
  // pictures get libavcodec's own buffers and are copied, and so is a picture
  // the codec crops (its planes no longer follow each other).
  static int packedBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    const int w = frame->width, h = frame->height;  // the coded size: whole macroblocks
    if (ctx->codec_id != AV_CODEC_ID_H264 ||
        (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) || w <= 0 || h <= 0 ||
        w % 16 || h % 16)
      return avcodec_default_get_buffer2(ctx, frame, flags);
    int aw = w, ah = h;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(ctx, &aw, &ah, align);
    const int cw = w / 2;
    if (aw != w || w % align[0] || cw % align[1] || cw % align[2]) return avcodec_default_get_buffer2(ctx, frame, flags);
    // The codec writes the coded rows only. Its optimised chroma prediction
    // reads a row or two past a plane: into the next plane, or into the
    // padding after the last.
    const size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
    const size_t size = ySize + 2 * cSize + 2 * static_cast<size_t>(w) + AV_INPUT_BUFFER_PADDING_SIZE;
    // The bytes come from the frame pool (reused, its surplus freed), aligned
    // as the codec's rows need; the pool has them back once the codec and
    // every frame showing them let go.
    const size_t rowAlign = std::max<size_t>(static_cast<size_t>(align[0]), av_cpu_max_align());
    auto* lent = new std::shared_ptr<MediaFrame>(lendMediaFrame(size + rowAlign));
    uint8_t* bytes = (*lent)->data();
    bytes += (rowAlign - reinterpret_cast<uintptr_t>(bytes) % rowAlign) % rowAlign;
    frame->buf[0] = av_buffer_create(
        bytes, size, [](void* owner, uint8_t*) { delete static_cast<std::shared_ptr<MediaFrame>*>(owner); }, lent, 0);
    if (!frame->buf[0]) {
      delete lent;
      return AVERROR(ENOMEM);
    }
    frame->data[0] = frame->buf[0]->data;
    frame->data[1] = frame->data[0] + ySize;
    frame->data[2] = frame->data[1] + cSize;
    frame->linesize[0] = w;
    frame->linesize[1] = frame->linesize[2] = cw;
    frame->extended_data = frame->data;
    return 0;
  }

  // `pic`'s planes are packed I420 in one buffer of its own (packedBuffer's,
  // and still so after the codec's cropping).
  static bool packedIn(const AVFrame* pic, int cw, int ch, size_t size) {
    const AVBufferRef* b = pic->buf[0];
    if (!b || pic->buf[1] || pic->linesize[0] != pic->width || pic->linesize[1] != cw || pic->linesize[2] != cw)
      return false;
    const size_t ySize = static_cast<size_t>(pic->width) * pic->height, cSize = static_cast<size_t>(cw) * ch;
    return pic->data[0] >= b->data && pic->data[1] == pic->data[0] + ySize && pic->data[2] == pic->data[1] + cSize &&
           pic->data[0] + size <= b->data + b->size;
  }

  std::shared_ptr<MediaFrame> toI420(AVFrame* pic) {
    const int w = pic->width, h = pic->height;
    if (w <= 0 || h <= 0) return nullptr;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t size = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    const bool i420 = pic->format == AV_PIX_FMT_YUV420P || pic->format == AV_PIX_FMT_YUVJ420P;
    std::shared_ptr<MediaFrame> f;
    if (AVBufferRef* ref = i420 && packedIn(pic, cw, ch, size) ? av_buffer_ref(pic->buf[0]) : nullptr) {
      f = std::make_shared<MediaFrame>();
      std::shared_ptr<AVBufferRef> held(ref, [](AVBufferRef* r) { av_buffer_unref(&r); });
      f->shared = std::shared_ptr<const uint8_t>(held, pic->data[0]);
      f->sharedSize = size;
      f->size = size;
    } else {
      f = lendMediaFrame(size);
      uint8_t* planes[3] = {f->data(), f->data() + static_cast<size_t>(w) * h,
                            f->data() + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch};
      int strides[3] = {w, cw, cw};
      if (i420) {
        av_image_copy_plane(planes[0], w, pic->data[0], pic->linesize[0], w, h);
        av_image_copy_plane(planes[1], cw, pic->data[1], pic->linesize[1], cw, ch);
        av_image_copy_plane(planes[2], cw, pic->data[2], pic->linesize[2], cw, ch);
      } else {
        _sws = sws_getCachedContext(_sws, w, h, static_cast<AVPixelFormat>(pic->format), w, h, AV_PIX_FMT_YUV420P,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!_sws) return nullptr;
        sws_scale(_sws, pic->data, pic->linesize, 0, h, planes, strides);
      }
    }
    f->media_type = MEDIA_TYPE_VIDEO;
    f->sub_type = MEDIA_SUB_TYPE_I420;
    f->width = w;
    f->height = h;
    f->timestamp = pic->pts == AV_NOPTS_VALUE ? pic->best_effort_timestamp : pic->pts;
    f->id = _decoded + 1;
    f->bt709 = pic->colorspace == AVCOL_SPC_BT709;
    return f;
  }

  const bool _takesHevc;
  std::atomic<bool> _muted{false};
  bool _hwDecode = false;
  int _failAfter = 0;
  AVCodecContext* _ctx = nullptr;
  AVFrame* _frame = nullptr;
  AVFrame* _sw = nullptr;
  SwsContext* _sws = nullptr;
  int _codecSubType = 0;
  int _width = 0, _height = 0;  // of the stream the decoder opened for (0: not said)
  std::map<int64_t, std::shared_ptr<MediaFrameDetail>> _details;  // by time stamp, waiting for their picture
  int64_t _decoded = 0;
  bool _failed = false;
};

class FFAACDecoder : public FFDecoderBase {
 public:
  explicit FFAACDecoder(const char* name = kFFAACDecoderFilter) : FFDecoderBase(name) {}
  ~FFAACDecoder() override { close(); }

  bool setup(const std::string& json) override {
    YmsJsonValue v;
    return v.fromJson(json);
  }
  void muteAudio(bool on) override { _muted = on; }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame || !_running) return;
    if (frame->media_type != MEDIA_TYPE_AUDIO) return;
    if (frame->sub_type != MEDIA_SUB_TYPE_AUDIO_ENCODED) return;
    std::lock_guard<std::mutex> lock(_mu);
    if (!_ctx && !open()) return;
    feedCodec(_ctx, *frame, [this] { drain(); });
    if (frame->size == 0) deliver(frame);  // what comes after learns of the end or the jump
  }

 private:
  bool open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    _ctx = avcodec_alloc_context3(codec);
    if (!_ctx) return false;
    _ctx->pkt_timebase = AVRational{1, 1000};
    if (avcodec_open2(_ctx, codec, nullptr) < 0) {
      avcodec_free_context(&_ctx);
      return false;
    }
    _frame = av_frame_alloc();
    return true;
  }

  void close() override {
    if (_ctx) avcodec_free_context(&_ctx);
    if (_frame) av_frame_free(&_frame);
    if (_swr) swr_free(&_swr);
  }

  void drain() {
    while (avcodec_receive_frame(_ctx, _frame) == 0) {
      const int channels = std::min(2, _frame->ch_layout.nb_channels);
      const int rate = _frame->sample_rate;
      if (channels <= 0 || rate <= 0) {
        av_frame_unref(_frame);
        continue;
      }
      if (!_swr || rate != _rate || channels != _channels || _frame->format != _format) {
        if (_swr) swr_free(&_swr);
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        if (swr_alloc_set_opts2(&_swr, &outLayout, AV_SAMPLE_FMT_S16, rate, &_frame->ch_layout,
                                static_cast<AVSampleFormat>(_frame->format), rate, 0, nullptr) < 0 ||
            swr_init(_swr) < 0) {
          if (_swr) swr_free(&_swr);
          av_frame_unref(_frame);
          continue;
        }
        _rate = rate;
        _channels = channels;
        _format = _frame->format;
      }
      auto f = lendMediaFrame(static_cast<size_t>(_frame->nb_samples) * channels * 2);
      uint8_t* out[1] = {f->data()};
      int got = swr_convert(_swr, out, _frame->nb_samples, const_cast<const uint8_t**>(_frame->extended_data),
                            _frame->nb_samples);
      const int64_t pts = _frame->pts == AV_NOPTS_VALUE ? _frame->best_effort_timestamp : _frame->pts;
      av_frame_unref(_frame);
      if (got <= 0) continue;
      f->size = static_cast<size_t>(got) * channels * 2;
      f->media_type = MEDIA_TYPE_AUDIO;
      f->sub_type = MEDIA_SUB_TYPE_PCM;
      f->channels = channels;
      f->sample_rate = rate;
      f->timestamp = pts;
      f->id = ++_count;
      if (!_muted) deliver(f);
    }
  }

  std::atomic<bool> _muted{false};
  AVCodecContext* _ctx = nullptr;
  AVFrame* _frame = nullptr;
  SwrContext* _swr = nullptr;
  int _rate = 0, _channels = 0, _format = -1;
  int64_t _count = 0;
};

}  // namespace

void registerPullDecoders() {
  registerMediaObject(MEDIA_OBJ_FILTER, kFFH264DecoderFilter,
                      [] { return std::make_shared<FFVideoDecoder>(kFFH264DecoderFilter, false); });
  registerMediaObject(MEDIA_OBJ_FILTER, kFFVideoDecoderFilter,
                      [] { return std::make_shared<FFVideoDecoder>(kFFVideoDecoderFilter, true); });
  registerMediaObject(MEDIA_OBJ_FILTER, kFFAACDecoderFilter, [] { return std::make_shared<FFAACDecoder>(); });
  // The player's audio decoder: the same libavcodec decoder of the sound the sources send.
  registerMediaObject(MEDIA_OBJ_FILTER, kFFAudioDecoderFilter,
                      [] { return std::make_shared<FFAACDecoder>(kFFAudioDecoderFilter); });
}

void setHardwareDecoderFaultForTests(int afterFrames) { g_hardwareFaultAfter = afterFrames; }

}  // namespace yms_core

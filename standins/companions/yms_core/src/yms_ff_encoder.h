#pragma once

// H.264 encoding over libavcodec's libx264, shared by the file sink and the
// libavcodec encoder element.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <string>

#include "yms_core/yms_media.h"
#include <vector>

struct SwsContext;

namespace yms_core {

class MediaFrame;

struct FFVideoEncoderConfig {
  int width = 320, height = 240, fps = 20, kbps = 240, gop = 0;
  std::string preset = "ultrafast", tune = "zerolatency";
  bool globalHeader = false;  // parameter sets in the codec's extradata instead of in the stream
};

class FFVideoEncoder {
 public:
  FFVideoEncoder() = default;
  ~FFVideoEncoder();
  FFVideoEncoder(const FFVideoEncoder&) = delete;
  FFVideoEncoder& operator=(const FFVideoEncoder&) = delete;
  // 0 or an AVERROR.
  int open(const FFVideoEncoderConfig& config);
  void close();
  bool isOpen() const { return _ctx != nullptr; }
  AVCodecContext* ctx() const { return _ctx; }
  const FFVideoEncoderConfig& config() const { return _config; }
  void forceKeyFrame() { _forceKey = true; }
  // One I420 picture (scaled to the set size), or null to drain. Packets
  // (owned by the caller) carry time stamps in ms. 0 or an AVERROR.
  int encode(const MediaFrame* in, int64_t ptsMs, std::vector<AVPacket*>* out);

 private:
  FFVideoEncoderConfig _config;
  AVCodecContext* _ctx = nullptr;
  AVFrame* _frame = nullptr;
  SwsContext* _sws = nullptr;
  bool _forceKey = false;
};

// Audio encoding, Opus (libopus) or AAC, of 16-bit interleaved PCM in blocks
// of any length: the one audio encoding of the file sink, the Opus encoder
// element and the stand-alone audio encoder.

class FFAudioEncoder {
 public:
  FFAudioEncoder() = default;
  ~FFAudioEncoder() { close(); }
  FFAudioEncoder(const FFAudioEncoder&) = delete;
  FFAudioEncoder& operator=(const FFAudioEncoder&) = delete;
  void close() {
    avcodec_free_context(&_ctx);
    swr_free(&_swr);
    if (_fifo) av_audio_fifo_free(_fifo);
    _fifo = nullptr;
  }
  // The rate a codec codes sound of `rate` at: Opus takes 8, 12, 16, 24 or
  // 48 kHz and anything else goes to 48 kHz; AAC takes the rate as it is.
  static int codedRate(const std::string& codecName, int rate) {
    if (codecName != "opus") return rate;
    return (rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000) ? rate : 48000;
  }
  // codec "opus" or "aac"; `rate` as codedRate gives it.
  int open(const std::string& codecName, int rate, int channels, int kbps, bool globalHeader) {
    close();
    _nextPts = 0;
    _clocked = false;
    const AVCodec* codec = codecName == "opus" ? avcodec_find_encoder_by_name("libopus")
                                               : avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    _ctx = avcodec_alloc_context3(codec);
    if (!_ctx) return AVERROR(ENOMEM);
    _ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    _ctx->sample_rate = rate;
    av_channel_layout_default(&_ctx->ch_layout, channels);
    _ctx->bit_rate = static_cast<int64_t>(kbps) * 1000;
    _ctx->time_base = AVRational{1, rate};
    if (globalHeader) _ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(_ctx, codec, nullptr);
    if (r < 0) return r;
    _fifo = av_audio_fifo_alloc(_ctx->sample_fmt, channels, 4096);
    return _fifo ? 0 : AVERROR(ENOMEM);
  }
  AVCodecContext* ctx() const { return _ctx; }
  // 16-bit interleaved PCM in; packets out with pts in samples.
  int encode(const MediaFrame* in, std::vector<AVPacket*>* out) {
    if (!_ctx) return AVERROR(EINVAL);
    if (in) {
      if (in->sample_rate <= 0 || in->channels <= 0) return 0;
      if (!_swr || _inRate != in->sample_rate || _inCh != in->channels) {
        swr_free(&_swr);
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, in->channels);
        int r = swr_alloc_set_opts2(&_swr, &_ctx->ch_layout, _ctx->sample_fmt, _ctx->sample_rate, &inLayout,
                                    AV_SAMPLE_FMT_S16, in->sample_rate, 0, nullptr);
        if (r < 0 || (r = swr_init(_swr)) < 0) return r;
        _inRate = in->sample_rate;
        _inCh = in->channels;
      }
      const int inSamples = static_cast<int>(in->size / 2 / static_cast<size_t>(in->channels));
      const int maxOut = swr_get_out_samples(_swr, inSamples);
      uint8_t** buf = nullptr;
      int r = av_samples_alloc_array_and_samples(&buf, nullptr, _ctx->ch_layout.nb_channels, std::max(1, maxOut),
                                                 _ctx->sample_fmt, 0);
      if (r < 0) return r;
      const uint8_t* src[1] = {in->data()};
      const int got = swr_convert(_swr, buf, maxOut, src, inSamples);
      if (got > 0) r = av_audio_fifo_write(_fifo, reinterpret_cast<void**>(buf), got);
      av_freep(&buf[0]);
      av_freep(&buf);
      if (got < 0) return got;
      if (r < 0) return r;
    }
    const int fs = _ctx->frame_size > 0 ? _ctx->frame_size : 1024;
    while (av_audio_fifo_size(_fifo) >= fs || (!in && av_audio_fifo_size(_fifo) > 0)) {
      AVFrame* fr = av_frame_alloc();
      if (!fr) return AVERROR(ENOMEM);
      fr->nb_samples = fs;
      fr->format = _ctx->sample_fmt;
      fr->sample_rate = _ctx->sample_rate;
      av_channel_layout_copy(&fr->ch_layout, &_ctx->ch_layout);
      int r = av_frame_get_buffer(fr, 0);
      if (r >= 0) {
        av_samples_set_silence(fr->data, 0, fs, _ctx->ch_layout.nb_channels, _ctx->sample_fmt);
        av_audio_fifo_read(_fifo, reinterpret_cast<void**>(fr->data), fs);
        fr->pts = _nextPts;
        _nextPts += fs;
        r = avcodec_send_frame(_ctx, fr);
      }
      av_frame_free(&fr);
      if (r < 0) return r;
      if ((r = drain(out)) < 0) return r;
    }
    if (!in) {
      int r = avcodec_send_frame(_ctx, nullptr);
      if (r < 0 && r != AVERROR_EOF) return r;
      return drain(out);
    }
    return 0;
  }
  // Sound stamped by its sample count while it keeps to the frames' clock
  // (`ms`) within half a second: a source that bursts ahead loses the excess,
  // one that fell behind (or paused) jumps forward. The first block sets the
  // count from its own stamp. 0 or an AVERROR.
  int encodeOnClock(const MediaFrame& in, int64_t ms, std::vector<AVPacket*>* out) {
    if (!_ctx) return AVERROR(EINVAL);
    const int sr = _ctx->sample_rate;
    const int64_t expected = av_rescale(ms, sr, 1000);
    // After a jump the sound still held ends where the new block begins.
    if (!_clocked || expected - endPts() > sr / 2) setNextPts(expected - (endPts() - _nextPts));
    _clocked = true;
    if (endPts() - expected > sr / 2) return 0;
    return encode(&in, out);
  }
  // A packet's time stamp in ms: where the sound it codes begins (the
  // encoder's priming samples put back).
  int64_t packetMs(const AVPacket& p) const {
    return av_rescale(p.pts + (_ctx ? _ctx->initial_padding : 0), 1000, _ctx ? _ctx->sample_rate : 1000);
  }
  void setNextPts(int64_t pts) { _nextPts = pts; }
  // Time stamp (in samples) the sound held so far ends at.
  int64_t endPts() const { return _nextPts + (_fifo ? av_audio_fifo_size(_fifo) : 0); }

 private:
  int drain(std::vector<AVPacket*>* out) {
    while (true) {
      AVPacket* pkt = av_packet_alloc();
      if (!pkt) return AVERROR(ENOMEM);
      int r = avcodec_receive_packet(_ctx, pkt);
      if (r < 0) {
        av_packet_free(&pkt);
        return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : r;
      }
      out->push_back(pkt);
    }
  }
  AVCodecContext* _ctx = nullptr;
  SwrContext* _swr = nullptr;
  AVAudioFifo* _fifo = nullptr;
  int _inRate = 0, _inCh = 0;
  int64_t _nextPts = 0;
  bool _clocked = false;
};

}  // namespace yms_core

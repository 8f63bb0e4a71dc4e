/*
 * Opens a local media file, picks one video stream and hands out its frames one by one as tightly
 * packed I420 pictures. A successful open() has to come before next(), which feeds packets to the
 * decoder only when no decoded frame is ready, then has convert() fill the caller's picture.
 * Frame, packet and scaler are reused from call to call.
 */
#include "file_video.h"

#include "yffmpeg/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace yalo_av {

// Each of these calls accepts null, so a reader whose open() stopped halfway is released the same
// way.
FileVideoReader::~FileVideoReader() {
    sws_freeContext(sws_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
    avformat_close_input(&fmt_);
}

bool FileVideoReader::open(const std::string& path) {
    yffmpeg::setUp();  // libav's own lines go through the process's log, never to standard error
    // A local file only: the file protocol is the one libavformat may use.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const int r = avformat_open_input(&fmt_, path.c_str(), nullptr, &opts);
    // avformat_open_input leaves unconsumed options in the dictionary, so it is freed before the
    // result is checked.
    av_dict_free(&opts);
    if (r < 0) return false;
    if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return false;
    AVStream* st = fmt_->streams[stream_];
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_ || avcodec_parameters_to_context(ctx_, st->codecpar) < 0 || avcodec_open2(ctx_, codec, nullptr) < 0)
        return false;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return false;
    // Milliseconds per timestamp tick: a time base of 1/90000 turns pts 180000 into 2000 ms.
    timeBaseMs_ = av_q2d(st->time_base) * 1000.0;
    const AVRational rate = av_guess_frame_rate(fmt_, st, nullptr);
    fps_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    return true;
}

bool FileVideoReader::convert(I420Picture* out) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0) return false;
    // Rounds up so odd sizes keep their last chroma column and row: 5x3 gives 3x2 chroma planes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out->width = w;
    out->height = h;
    out->y.resize(static_cast<size_t>(w) * h);
    out->u.resize(static_cast<size_t>(cw) * ch);
    out->v.resize(static_cast<size_t>(cw) * ch);
    // Rebuilt only when the frame's size or pixel format changes, which may happen mid-stream.
    sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    uint8_t* dst[4] = {out->y.data(), out->u.data(), out->v.data(), nullptr};
    int stride[4] = {w, cw, cw, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, stride);
    const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : 0;
    out->ptsMs = static_cast<int64_t>(static_cast<double>(pts) * timeBaseMs_);
    return true;
}

bool FileVideoReader::next(I420Picture* out) {
    if (!ctx_) return false;
    for (;;) {
        const int r = avcodec_receive_frame(ctx_, frame_);
        if (r >= 0) {
            const bool ok = convert(out);
            av_frame_unref(frame_);
            if (ok) return true;
            continue;
        }
        // EAGAIN means the decoder wants more input; while draining there is none left to give.
        if (r != AVERROR(EAGAIN) || draining_) return false;
        if (av_read_frame(fmt_, packet_) < 0) {
            draining_ = true;
            // A null packet starts the flush, releasing frames the decoder still holds back.
            avcodec_send_packet(ctx_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) avcodec_send_packet(ctx_, packet_);
        av_packet_unref(packet_);
    }
}

}  // namespace yalo_av

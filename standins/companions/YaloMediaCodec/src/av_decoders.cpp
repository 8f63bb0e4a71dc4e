// H.264 and AAC decoders over libavcodec, without frame threading so that a
// picture leaves during the decode call of its packet.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "VideoFrameImpl.h"
#include "libyuv/convert.h"
#include "codec_internal.h"

namespace yalo {
namespace codec {
namespace {

// Owns the codec context and one reusable frame and packet for both decoders. It has no lock of
// its own: the derived classes call it under their mutex, or from their destructor.
class AvDecoderBase {
protected:
    // Expects closeCodec() to have run, since ctx_ is overwritten. If the frame or packet
    // allocation fails, the context stays set until the next closeCodec().
    bool openCodec(AVCodecID id) {
        const AVCodec* c = avcodec_find_decoder(id);
        if (!c) return false;
        ctx_ = avcodec_alloc_context3(c);
        if (!ctx_) return false;
        ctx_->thread_count = 1;
        // Asks the decoder not to hold pictures back for reordering.
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx_, c, nullptr) < 0) {
            avcodec_free_context(&ctx_);
            return false;
        }
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        return frame_ && pkt_;
    }
    // Can be called at any time, even twice, because the free calls null each pointer. The init()
    // methods rely on this when they are called again.
    void closeCodec() {
        if (ctx_) avcodec_free_context(&ctx_);
        if (frame_) av_frame_free(&frame_);
        if (pkt_) av_packet_free(&pkt_);
    }
    // Sends one packet; false when the decoder refused it.
    bool send(const uint8_t* data, int length) {
        // An empty packet would mean end of stream to libavcodec and put the decoder into draining
        // mode, so it must not get through.
        if (!ctx_ || !data || length <= 0) return false;
        // The copy is needed because libavcodec reads past the end of its input; av_new_packet
        // adds the zeroed padding that the caller's buffer may lack.
        if (av_new_packet(pkt_, length) < 0) return false;
        std::copy(data, data + length, pkt_->data);
        int r = avcodec_send_packet(ctx_, pkt_);
        // The decoder keeps its own reference to an accepted packet, so pkt_ is free for reuse
        // whatever the result.
        av_packet_unref(pkt_);
        return r >= 0;
    }

    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
};

// decode() sends one packet, drain() moves the finished pictures into held_, and at most one of
// them goes to the callback. mu_ guards all of this; only the atomic frames_ is read without it.
// The count runs on through init(), reset() and stop().
class H264Decoder final : public IYaloVideoDecoder, private AvDecoderBase {
public:
    ~H264Decoder() override { closeCodec(); }
    int decodedFrames() const override { return frames_; }
    int type() const override { return kCodecH264Decoder; }
    bool init(VideoDecoderCallback* callback) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        closeCodec();
        return openCodec(AV_CODEC_ID_H264);
    }
    void reset() override {
        std::lock_guard<std::mutex> l(mu_);
        if (ctx_) avcodec_flush_buffers(ctx_);
        // Pictures from before the reset must not come out after it.
        held_.clear();
    }
    void stop() override {
        std::lock_guard<std::mutex> l(mu_);
        closeCodec();
        held_.clear();
    }
    // Pictures leave one per call, in packet order. A packet that yields two
    // pictures (two access units in one packet) leaves the second for the
    // next call, so a receive path that counts one picture per packet never
    // sees two arrive at once.
    int decode(const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!ctx_ || !data || length <= 0) return -1;
        int r = sendPacket(data, length);
        // EAGAIN means the decoder takes no input until its output is read. drain() makes room,
        // and the same bytes are then sent again.
        if (r == AVERROR(EAGAIN)) {
            drain();
            r = sendPacket(data, length);
        }
        if (r < 0) return -1;
        drain();
        // The packet was accepted but no picture is ready yet: 0, as opposed to -1 for a refusal.
        if (held_.empty()) return 0;
        // After a packet with two pictures one stays behind, and each later packet with one
        // picture delivers the one before it. The backlog shrinks only when a packet yields none,
        // or through reset(), stop() or the limit in drain().
        std::unique_ptr<VideoFrameImpl> f = std::move(held_.front());
        held_.pop_front();
        // A running number (0, 1, 2...), not a time, as decode() receives no timestamp.
        f->set_timestamp(static_cast<uint32_t>(frames_));
        ++frames_;
        // f is freed when decode() returns, so the pointer is valid only during the callback. The
        // callback runs under mu_ and must not call decode(), reset() or stop() here.
        callback_->OnDecoded(f.get());
        return 1;
    }

private:
    // Like send() in the base class, but returns the libavcodec code so that decode() can tell
    // EAGAIN from a real error.
    int sendPacket(const uint8_t* data, int length) {
        if (av_new_packet(pkt_, length) < 0) return AVERROR(ENOMEM);
        std::copy(data, data + length, pkt_->data);
        int r = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        return r;
    }
    // Takes every picture the decoder has ready into held_ (at most kMaxHeld:
    // the oldest go first when a caller floods the decoder).
    void drain() {
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            std::unique_ptr<VideoFrameImpl> f;
            int w = frame_->width, h = frame_->height;
            // The J format has the same plane layout with full-range values; they are copied
            // without range conversion.
            if (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P) {
                // an owned copy: the decoder reuses its picture buffers
                f.reset(VideoFrameImpl::createWithSize(w, h));
                libyuv::I420Copy(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                                 frame_->data[2], frame_->linesize[2], f->MutableDataY(), f->StrideY(),
                                 f->MutableDataU(), f->StrideU(), f->MutableDataV(), f->StrideV(), w, h);
            } else if (frame_->format == AV_PIX_FMT_YUV444P || frame_->format == AV_PIX_FMT_YUVJ444P ||
                       frame_->format == AV_PIX_FMT_YUV422P || frame_->format == AV_PIX_FMT_YUVJ422P) {
                // pictures leave as I420 whatever the stream's chroma layout
                f.reset(VideoFrameImpl::createWithSize(w, h));
                bool is444 = frame_->format == AV_PIX_FMT_YUV444P || frame_->format == AV_PIX_FMT_YUVJ444P;
                auto convert = is444 ? libyuv::I444ToI420 : libyuv::I422ToI420;
                convert(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                        frame_->linesize[2], f->MutableDataY(), f->StrideY(), f->MutableDataU(), f->StrideU(),
                        f->MutableDataV(), f->StrideV(), w, h);
            }
            av_frame_unref(frame_);
            // A picture in another pixel format leaves f empty and is skipped without a log line.
            if (!f) continue;
            if (held_.size() >= kMaxHeld) {
                held_.pop_front();
                log("H.264 decoder: picture dropped, more than " + std::to_string(kMaxHeld) + " waiting");
            }
            held_.push_back(std::move(f));
        }
    }

    static constexpr size_t kMaxHeld = 8;
    std::deque<std::unique_ptr<VideoFrameImpl>> held_;
    std::mutex mu_;
    VideoDecoderCallback* callback_ = nullptr;
    std::atomic<int> frames_{0};  // read by statistics threads
};

// Turns each AAC frame into interleaved 16-bit PCM and hands it to the callback at once, with no
// queue. Sample rate and channel count come from the decoded frame; the two numbers passed to
// init() are ignored.
class AacDecoder final : public IYaloAudioDecoder, private AvDecoderBase {
public:
    ~AacDecoder() override { closeCodec(); }
    int decodedFrames() const override { return frames_; }
    int type() const override { return kCodecAacDecoder; }
    bool init(AudioDecoderCallback* callback, int, int) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        closeCodec();
        return openCodec(AV_CODEC_ID_AAC);
    }
    void reset() override {
        std::lock_guard<std::mutex> l(mu_);
        if (ctx_) avcodec_flush_buffers(ctx_);
    }
    void stop() override {
        std::lock_guard<std::mutex> l(mu_);
        closeCodec();
    }
    bool hasFec(const uint8_t*, int) override { return false; }
    int fecDuration(const uint8_t*, int) override { return 0; }
    int decodeFec(const uint8_t*, int, int16_t*, int, int*) override { return -1; }

    int decode(const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> l(mu_);
        // The loop below reads until the decoder has nothing left, so the next packet finds room
        // and needs no retry as in the H.264 decoder.
        if (!send(data, length)) return -1;
        int produced = 0;
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            int ch = frame_->ch_layout.nb_channels;
            int n = frame_->nb_samples;
            // frame_->data has eight plane pointers, so a planar frame with more channels could
            // not be read through it.
            if (ch >= 1 && ch <= 8 && n > 0) {
                pcm_.resize(static_cast<size_t>(n * ch));
                auto fmt = static_cast<AVSampleFormat>(frame_->format);
                for (int c = 0; c < ch; ++c) {
                    for (int i = 0; i < n; ++i) {
                        // Stays 0 for a sample format not listed below, which gives silence.
                        // Planar formats have one plane per channel; packed ones interleave all
                        // channels in plane 0.
                        float v = 0;
                        if (fmt == AV_SAMPLE_FMT_FLTP) v = reinterpret_cast<const float*>(frame_->data[c])[i];
                        else if (fmt == AV_SAMPLE_FMT_FLT) v = reinterpret_cast<const float*>(frame_->data[0])[i * ch + c];
                        else if (fmt == AV_SAMPLE_FMT_S16P) v = reinterpret_cast<const int16_t*>(frame_->data[c])[i] / 32768.0f;
                        else if (fmt == AV_SAMPLE_FMT_S16) v = reinterpret_cast<const int16_t*>(frame_->data[0])[i * ch + c] / 32768.0f;
                        // Full scale 1.0 becomes 32768, one above the int16_t maximum, and decoded
                        // floats can exceed 1.0, so the value is clamped before the cast. 16-bit
                        // input survives the round trip exactly, as 32768 is a power of two.
                        float s = v * 32768.0f;
                        if (s > 32767.0f) s = 32767.0f;
                        if (s < -32768.0f) s = -32768.0f;
                        pcm_[static_cast<size_t>(i * ch + c)] = static_cast<int16_t>(s);
                    }
                }
                // The frame takes the total over all channels while produced counts per channel:
                // 1024 stereo samples give 2048 here and add 1024 to the result.
                std::unique_ptr<AudioFrameImpl> f(AudioFrameImpl::create(ch, frame_->sample_rate, n * ch, pcm_.data()));
                ++frames_;
                produced += n;
                callback_->OnDecoded(f.get());
            }
            av_frame_unref(frame_);
        }
        return produced;
    }

private:
    std::mutex mu_;
    AudioDecoderCallback* callback_ = nullptr;
    std::atomic<int> frames_{0};  // read by statistics threads
    std::vector<int16_t> pcm_;
};

}  // namespace

// The caller owns the returned object and must call init() before decode(); until then there is no
// codec context and decode() returns -1.
IYaloVideoDecoder* newH264Decoder() { return new H264Decoder(); }
IYaloAudioDecoder* newAacDecoder() { return new AacDecoder(); }

}  // namespace codec
}  // namespace yalo

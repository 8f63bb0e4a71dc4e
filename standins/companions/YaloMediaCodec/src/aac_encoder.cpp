// AAC-LC encoder over FFmpeg's native aac encoder. Takes 10 ms PCM frames,
// gathers 1024 samples per channel and hands out one ADTS frame per output.
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "codec_internal.h"

namespace yalo {
namespace codec {
namespace {

// Input blocks and codec frames differ in size, so samples wait in pending_ until a whole frame is
// there: at 16 kHz mono, blocks of 160 samples pass 1024 on the seventh (1120) and leave 96
// behind. encode() opens the codec on the first usable block. The private methods take no lock;
// encode() and stop() call them with mu_ held, and mu_ is not recursive.
class AacEncoder final : public IYaloAudioEncoder {
public:
    ~AacEncoder() override { close(); }

    int setBitrate(int kbps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (kbps <= 0) return -1;
        bitrate_ = kbps;
        return 0;  // applied when the encoder (re)opens
    }
    void setPacketLossPercent(int) override {}
    void enableFec(bool) override {}
    // Leaves an encoder that is already open as it is, so a new bitrate waits for the next open.
    // Also the way back after stop(), since encode() ignores input while stopped_ is set.
    bool init(AudioEncoderCallback* callback, int bitrateKbps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        if (bitrateKbps > 0) bitrate_ = bitrateKbps;
        stopped_ = false;
        return avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
    }
    void stop() override {
        std::lock_guard<std::mutex> l(mu_);
        stopped_ = true;
        // Samples short of a full frame, and whatever the codec still buffers, are discarded
        // without a final flush.
        close();
    }

    void encode(AudioFrame* frame, int timestamp) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!frame || !callback_ || stopped_) return;
        int ch = frame->channels(), rate = frame->sample_rate(), count = frame->samples();
        // An ADTS header carries the rate as a table index, so a rate outside the table is refused
        // here.
        if (ch < 1 || ch > 2 || aacSampleRateIndex(rate) < 0 || count <= 0 || !frame->data()) return;
        if (!ctx_ || ch != channels_ || rate != rate_) {
            // Queued samples are interleaved for the old channel count and rate, so they are
            // dropped with the old encoder.
            close();
            if (!open(ch, rate)) return;
        }
        // count covers all channels. The division drops a trailing sample without a partner, which
        // would otherwise swap left and right from then on.
        int perChannel = count / ch;
        if (pending_.empty()) pendingTs_ = static_cast<uint32_t>(timestamp);  // whole ms of the first waiting sample
        const int16_t* s = frame->data();
        pending_.insert(pending_.end(), s, s + perChannel * ch);
        const int frameSize = ctx_->frame_size;
        while (static_cast<int>(pending_.size()) >= frameSize * ch) {
            // The encoder may still hold a reference to the previous frame's buffer; this gives
            // frame_ a buffer of its own when it does.
            if (av_frame_make_writable(frame_) < 0) return;
            for (int c = 0; c < ch; ++c) {
                auto* dst = reinterpret_cast<float*>(frame_->data[c]);
                for (int i = 0; i < frameSize; ++i) dst[i] = pending_[static_cast<size_t>(i * ch + c)] / 32768.0f;
            }
            frame_->pts = samplesIn_;
            samplesIn_ += frameSize;
            timestamps_.push_back({samplesIn_ - frameSize, static_cast<uint32_t>(pendingTs_)});
            // Removed before the send, so a frame the codec refuses is skipped, not retried.
            pending_.erase(pending_.begin(), pending_.begin() + frameSize * ch);
            // A double, because a frame is rarely a whole number of ms: at 48 kHz it lasts 21.33
            // ms, and truncating every step would lose 1 ms in three frames.
            pendingTs_ += frameSize * 1000.0 / rate;
            if (avcodec_send_frame(ctx_, frame_) < 0) return;
            drain();
        }
    }

private:
    bool open(int ch, int rate) {
        const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!c) return false;
        ctx_ = avcodec_alloc_context3(c);
        if (!ctx_) return false;
        ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx_->sample_rate = rate;
        av_channel_layout_default(&ctx_->ch_layout, ch);
        ctx_->bit_rate = static_cast<int64_t>(bitrate_) * 1000;
        ctx_->profile = FF_PROFILE_AAC_LOW;
        ctx_->time_base = AVRational{1, rate};
        if (avcodec_open2(ctx_, c, nullptr) < 0) {
            log("aac encoder open failed");
            avcodec_free_context(&ctx_);
            return false;
        }
        frame_ = av_frame_alloc();
        frame_->format = AV_SAMPLE_FMT_FLTP;
        // frame_size is known only after avcodec_open2, and av_frame_get_buffer needs format,
        // sample count and layout to size the planes.
        frame_->nb_samples = ctx_->frame_size;
        frame_->sample_rate = rate;
        av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
        if (av_frame_get_buffer(frame_, 0) < 0) {
            close();
            return false;
        }
        pkt_ = av_packet_alloc();
        channels_ = ch;
        rate_ = rate;
        srIndex_ = aacSampleRateIndex(rate);
        samplesIn_ = 0;
        log("aac encoder opened " + std::to_string(rate) + " Hz, " + std::to_string(ch) + " ch, " +
            std::to_string(bitrate_) + " kbps");
        return true;
    }
    // May run repeatedly: the FFmpeg free calls set the pointers to null.
    void close() {
        if (ctx_) avcodec_free_context(&ctx_);
        if (frame_) av_frame_free(&frame_);
        if (pkt_) av_packet_free(&pkt_);
        pending_.clear();
        timestamps_.clear();
        channels_ = rate_ = 0;
    }
    void drain() {
        while (avcodec_receive_packet(ctx_, pkt_) == 0) {
            // the priming packet (negative pts) takes the first input's time
            while (timestamps_.size() > 1 && timestamps_.front().first < pkt_->pts) timestamps_.pop_front();
            // An entry stays queued until a later pts passes it. With inputs at pts 0 and 1024,
            // packets with pts -1024 and 0 both get the first time, and the packet with pts 1024
            // gets the second.
            uint32_t ts = timestamps_.empty() ? static_cast<uint32_t>(pendingTs_) : timestamps_.front().second;
            out_.resize(static_cast<size_t>(pkt_->size) + 7);
            // Object type 2 is AAC-LC, matching the profile set in open().
            writeAdtsHeader(out_.data(), 2, srIndex_, channels_, pkt_->size);
            std::copy(pkt_->data, pkt_->data + pkt_->size, out_.begin() + 7);
            // Runs with mu_ held, so the callback must not call back into this encoder. out_ is
            // overwritten by the next packet.
            callback_->onEncodedAudio(out_.data(), static_cast<int>(out_.size()), ts);
            av_packet_unref(pkt_);
        }
    }

    std::mutex mu_;
    AudioEncoderCallback* callback_ = nullptr;
    int bitrate_ = 64;
    bool stopped_ = false;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int channels_ = 0, rate_ = 0, srIndex_ = 0;
    int64_t samplesIn_ = 0;
    std::vector<int16_t> pending_;
    double pendingTs_ = 0;
    std::deque<std::pair<int64_t, uint32_t>> timestamps_;  // input pts -> ms
    std::vector<uint8_t> out_;
};

}  // namespace

IYaloAudioEncoder* newAacEncoder() { return new AacEncoder(); }

}  // namespace codec
}  // namespace yalo

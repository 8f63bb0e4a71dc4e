// opus encoder and decoder over libopus, 10 ms frames, in-band FEC.
#include <opus/opus.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "VideoFrameImpl.h"
#include "codec_internal.h"

namespace yalo {
namespace codec {
namespace {

// The rates libopus accepts when an encoder or decoder is created.
bool opusRate(int rate) { return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000; }

// Cuts the input into 10 ms blocks and sends one packet per block. Bitrate, loss and FEC settings
// are kept in members as well as in the encoder, so they can be set before the first frame and
// outlive a reopen.
class OpusEncoderImpl final : public IYaloAudioEncoder {
public:
    ~OpusEncoderImpl() override { close(); }
    int setBitrate(int kbps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (kbps <= 0) return -1;
        bitrate_ = kbps;
        // Acts at once on an open encoder; otherwise encode() applies the stored value on
        // creation.
        if (enc_) opus_encoder_ctl(enc_, OPUS_SET_BITRATE(kbps * 1000));
        return 0;
    }
    void setPacketLossPercent(int percent) override {
        std::lock_guard<std::mutex> l(mu_);
        // libopus rejects percentages outside 0 to 100, so they are clamped.
        loss_ = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        if (enc_) opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(loss_));
    }
    void enableFec(bool enable) override {
        std::lock_guard<std::mutex> l(mu_);
        fec_ = enable;
        if (enc_) opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(fec_ ? 1 : 0));
    }
    bool init(AudioEncoderCallback* callback, int bitrateKbps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        if (bitrateKbps > 0) bitrate_ = bitrateKbps;
        stopped_ = false;
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> l(mu_);
        stopped_ = true;
        close();
    }
    void encode(AudioFrame* frame, int timestamp) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!frame || !callback_ || stopped_) return;
        int ch = frame->channels(), rate = frame->sample_rate(), count = frame->samples();
        if (ch < 1 || ch > 2 || !opusRate(rate) || count <= 0 || !frame->data()) return;
        if (!enc_ || ch != channels_ || rate != rate_) {
            // Also drops a partial block, whose samples belong to the old rate or channel count.
            close();
            int err = 0;
            enc_ = opus_encoder_create(rate, ch, OPUS_APPLICATION_VOIP, &err);
            if (!enc_ || err != OPUS_OK) {
                enc_ = nullptr;
                return;
            }
            // A new encoder starts with the library defaults, so all three settings have to be
            // applied again.
            opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate_ * 1000));
            opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(fec_ ? 1 : 0));
            opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(loss_));
            channels_ = ch;
            rate_ = rate;
        }
        // 480 at 48 kHz; a stereo block then takes 960 values from pending_.
        const int block = rate / 100;  // 10 ms per channel
        // Only an empty queue takes the caller's time. Otherwise the time follows from the blocks
        // already cut: after 15 ms of input stamped 100, the first packet has 100 and the
        // remaining 5 ms count from 110.
        if (pending_.empty()) pendingTs_ = static_cast<uint32_t>(timestamp);
        pending_.insert(pending_.end(), frame->data(), frame->data() + (count / ch) * ch);
        uint8_t out[1500];
        while (static_cast<int>(pending_.size()) >= block * ch) {
            int n = opus_encode(enc_, pending_.data(), block, out, sizeof(out));
            // The block is consumed and the time moves on even when encoding failed, so later
            // packets keep their place in time.
            pending_.erase(pending_.begin(), pending_.begin() + block * ch);
            uint32_t ts = pendingTs_;
            pendingTs_ += 10;
            // out lives on the stack and mu_ is held: the callback has to copy what it keeps and
            // must not call into this encoder.
            if (n > 0) callback_->onEncodedAudio(out, n, ts);
        }
    }

private:
    void close() {
        if (enc_) opus_encoder_destroy(enc_);
        enc_ = nullptr;
        pending_.clear();
        channels_ = rate_ = 0;
    }
    std::mutex mu_;
    AudioEncoderCallback* callback_ = nullptr;
    OpusEncoder* enc_ = nullptr;
    int bitrate_ = 32, loss_ = 0, channels_ = 0, rate_ = 0;
    bool fec_ = false, stopped_ = false;
    std::vector<int16_t> pending_;
    uint32_t pendingTs_ = 0;
};

// Decodes whole packets through the callback, while decodeFec() writes recovered audio into the
// caller's buffer, without the callback and without counting a frame.
class OpusDecoderImpl final : public IYaloAudioDecoder {
public:
    ~OpusDecoderImpl() override { close(); }
    int decodedFrames() const override { return frames_; }
    int type() const override { return kCodecOpusDecoder; }
    bool init(AudioDecoderCallback* callback, int sampleRate, int channels) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        // libopus decodes any Opus stream to the rate and channel count chosen here, so unsuitable
        // values can be replaced: 44100 becomes 48000, and any channel count but 2 becomes mono.
        rate_ = opusRate(sampleRate) ? sampleRate : 48000;
        channels_ = channels == 2 ? 2 : 1;
        close();
        int err = 0;
        dec_ = opus_decoder_create(rate_, channels_, &err);
        if (err != OPUS_OK) dec_ = nullptr;
        return dec_ != nullptr;
    }
    void reset() override {
        std::lock_guard<std::mutex> l(mu_);
        if (dec_) opus_decoder_ctl(dec_, OPUS_RESET_STATE);
    }
    void stop() override {
        std::lock_guard<std::mutex> l(mu_);
        close();
    }
    int decode(const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!dec_ || !data || length <= 0) return -1;
        // 5760 samples are 120 ms at 48 kHz, the longest Opus packet, so every packet fits at any
        // rate.
        pcm_.resize(static_cast<size_t>(5760 * channels_));
        int n = opus_decode(dec_, data, length, pcm_.data(), 5760, 0);
        if (n <= 0) return -1;
        // n counts samples per channel, the frame wants the total.
        std::unique_ptr<AudioFrameImpl> f(AudioFrameImpl::create(channels_, rate_, n * channels_, pcm_.data()));
        ++frames_;
        callback_->OnDecoded(f.get());
        return n;
    }
    bool hasFec(const uint8_t* data, int length) override {
        if (!data || length <= 0) return false;
        // The top five bits of the first byte give the mode; 0 to 15 contain a SILK layer, the
        // only one with redundant data.
        int config = data[0] >> 3;
        if (config >= 16) return false;  // CELT only: no LBRR data
        // An Opus packet holds at most 48 frames.
        const unsigned char* frames[48];
        opus_int16 sizes[48];
        int count = opus_packet_parse(data, length, nullptr, frames, sizes, nullptr);
        if (count <= 0) return false;
        int frameMs = opus_packet_get_samples_per_frame(data, 48000) / 48;
        // SILK works in units of up to 20 ms: a 10 or 20 ms frame has one, a 60 ms frame three.
        int silkFrames = frameMs <= 20 ? 1 : frameMs / 20;
        for (int i = 0; i < count; ++i) {
            // An empty frame has no first byte to look at.
            if (sizes[i] < 1) continue;
            if ((frames[i][0] >> (6 - silkFrames)) & 1) return true;
        }
        return false;
    }
    int fecDuration(const uint8_t* data, int length) override {
        if (!hasFec(data, length)) return 0;
        // The length of one frame, not of the whole packet, in samples per channel: 960 for 20 ms
        // at 48 kHz.
        return opus_packet_get_samples_per_frame(data, rate_);
    }
    // data is the packet that follows the lost one. Call this before decode() on the same packet,
    // since the decoder state has to advance in playing order.
    int decodeFec(const uint8_t* data, int length, int16_t* out, int capacity, int* speechType) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!dec_ || !data || length <= 0 || !out || capacity <= 0) return -1;
        int frame = opus_packet_get_samples_per_frame(data, rate_);
        // capacity counts values over all channels: 20 ms of 48 kHz stereo needs 1920.
        if (frame <= 0 || frame * channels_ > capacity) return -1;
        // The final 1 selects the redundant copy of the previous frame. Without such a copy
        // libopus conceals the gap, so a positive result does not prove that FEC data was there.
        int n = opus_decode(dec_, data, length, out, frame, 1);
        // A DTX packet (TOC byte alone, or with one more byte) stands for
        // silence: the decoder fills it with comfort noise.
        if (speechType) *speechType = length <= 2 ? 2 : 1;
        return n;
    }

private:
    void close() {
        if (dec_) opus_decoder_destroy(dec_);
        dec_ = nullptr;
    }
    std::mutex mu_;
    AudioDecoderCallback* callback_ = nullptr;
    OpusDecoder* dec_ = nullptr;
    int rate_ = 48000, channels_ = 1;
    std::atomic<int> frames_{0};  // read by statistics threads
    std::vector<int16_t> pcm_;
};

}  // namespace

IYaloAudioEncoder* newOpusEncoder() { return new OpusEncoderImpl(); }
IYaloAudioDecoder* newOpusDecoder() { return new OpusDecoderImpl(); }

}  // namespace codec
}  // namespace yalo

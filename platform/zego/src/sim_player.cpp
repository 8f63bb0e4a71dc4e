#include "sim_player.h"

#include <algorithm>

#include "YaloMediaCodec.h"

namespace zego_sim_detail {

namespace {
constexpr size_t kMaxBufferedSamples = 48000;  // one second
}

struct LoopPlayer::VideoOut : yalo::VideoDecoderCallback {
    LoopPlayer* owner;
    void OnDecoded(yalo::VideoFrame* f) override {
        const int w = f->width(), h = f->height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> i420(size_t(w) * h + 2 * size_t(cw) * ch);
        uint8_t* dst = i420.data();
        for (int y = 0; y < h; ++y, dst += w) std::copy_n(f->DataY() + size_t(y) * f->StrideY(), w, dst);
        for (int y = 0; y < ch; ++y, dst += cw) std::copy_n(f->DataU() + size_t(y) * f->StrideU(), cw, dst);
        for (int y = 0; y < ch; ++y, dst += cw) std::copy_n(f->DataV() + size_t(y) * f->StrideV(), cw, dst);
        owner->pictures_++;
        if (owner->sink_) owner->sink_(std::move(i420), w, h);
    }
};

struct LoopPlayer::AudioOut : yalo::AudioDecoderCallback {
    LoopPlayer* owner;
    void OnDecoded(yalo::AudioFrame* f) override {
        std::lock_guard<std::mutex> lock(owner->audioMutex_);
        const int16_t* d = f->data();
        const int channels = f->channels() > 0 ? f->channels() : 1;
        for (int i = 0; i + channels <= f->samples(); i += channels) owner->pcm_.push_back(d[i]);
        while (owner->pcm_.size() > kMaxBufferedSamples) owner->pcm_.pop_front();
    }
};

LoopPlayer::LoopPlayer(PictureSink sink)
    : sink_(std::move(sink)), videoOut_(new VideoOut()), audioOut_(new AudioOut()) {
    videoOut_->owner = this;
    audioOut_->owner = this;
}

LoopPlayer::~LoopPlayer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (video_) video_->stop(), delete video_;
    if (audio_) audio_->stop(), delete audio_;
}

void LoopPlayer::onVideo(const std::vector<char>& annexB) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!video_) {
        video_ = getYaloMediaCodec()->createVideoDecoder(yalo::kCodecH264Decoder);
        if (!video_ || !video_->init(videoOut_.get())) {
            delete video_;
            video_ = nullptr;
            return;
        }
    }
    video_->decode(reinterpret_cast<const uint8_t*>(annexB.data()), int(annexB.size()));
}

void LoopPlayer::onAudio(const std::vector<char>& adts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!audio_) {
        audio_ = getYaloMediaCodec()->createAudioDecoder(yalo::kCodecAacDecoder);
        if (!audio_ || !audio_->init(audioOut_.get(), 48000, 1)) {
            delete audio_;
            audio_ = nullptr;
            return;
        }
    }
    audio_->decode(reinterpret_cast<const uint8_t*>(adts.data()), int(adts.size()));
}

bool LoopPlayer::takeAudio(int16_t* out, int samples) {
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (samples <= 0 || pcm_.size() < size_t(samples)) return false;
    for (int i = 0; i < samples; ++i) {
        out[i] = pcm_.front();
        pcm_.pop_front();
    }
    return true;
}

int LoopPlayer::decodedPictures() const { return pictures_; }

}  // namespace zego_sim_detail

/*
 * Pulls a stream over RTMP on a thread of its own, converts its packets and decodes them. Pictures
 * go from the decoder callback straight to the sink, while sound waits in a queue until takeAudio
 * collects it. One lock covers the decoders and another the queue, so an audio callback can run
 * inside decode without locking the same mutex twice.
 */
#include "sim_player.h"

#include <algorithm>

#include <cstdlib>

#include "YaloMediaCodec.h"
#include "flv_to_elementary.h"
#include "srs_librtmp.h"

namespace zego_sim_detail {

namespace {
constexpr size_t kMaxBufferedSamples = 48000;  // one second
}

struct LoopPlayer::VideoOut : yalo::VideoDecoderCallback {
    LoopPlayer* owner;
    void OnDecoded(yalo::VideoFrame* f) override {
        // Chroma sizes round up so odd pictures keep their last column and row: 5x3 gives 3x2
        // chroma and 15 + 12 = 27 bytes.
        const int w = f->width(), h = f->height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> i420(size_t(w) * h + 2 * size_t(cw) * ch);
        uint8_t* dst = i420.data();
        // Copies row by row because a stride may be wider than the picture, while the output is
        // packed.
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
        // Keeps only the first channel: stereo samples 0 to 3 queue 0 and 2. An incomplete last
        // group is dropped.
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
    // Stops each decoder before deleting it. The callback objects are members, so they outlive
    // this body and the decoders using them.
    if (video_) video_->stop(), delete video_;
    if (audio_) audio_->stop(), delete audio_;
}

void LoopPlayer::onVideo(const std::vector<char>& annexB) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Created on the first packet. A failed init clears the pointer, so the next packet tries
    // again.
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
    // All or nothing: asking for 480 with 479 queued returns false and leaves both queue and
    // buffer untouched.
    if (samples <= 0 || pcm_.size() < size_t(samples)) return false;
    for (int i = 0; i < samples; ++i) {
        out[i] = pcm_.front();
        pcm_.pop_front();
    }
    return true;
}

int LoopPlayer::decodedPictures() const { return pictures_; }

}  // namespace zego_sim_detail

namespace zego_sim_detail {

RtmpPuller::RtmpPuller(std::string url, std::shared_ptr<LoopPlayer> player)
    : url_(std::move(url)), player_(std::move(player)) {
    // Started in the body, once url_ and player_ are set, because run reads both.
    thread_ = std::thread([this] { run(); });
}

RtmpPuller::~RtmpPuller() {
    // The flag must be set before joining, or the loop would never end.
    stop_ = true;
    thread_.join();
}

void RtmpPuller::run() {
    srs_rtmp_t rtmp = srs_rtmp_create(url_.c_str());
    if (!rtmp) return;
    // Each step needs the one before. If one fails the loop is skipped, but the connection is
    // still destroyed.
    const bool ok = srs_rtmp_set_timeout(rtmp, 200, 2000) == 0 && srs_rtmp_handshake(rtmp) == 0 &&
                    srs_rtmp_connect_app(rtmp) == 0 && srs_rtmp_play_stream(rtmp) == 0;
    FlvToElementary tags;
    while (ok && !stop_) {
        char type = 0;
        uint32_t ts = 0;
        char* data = nullptr;
        int size = 0;
        if (srs_rtmp_read_packet(rtmp, &type, &ts, &data, &size) != 0) {
            free(data);
            continue;  // time-out: look at the stop flag again
        }
        const uint8_t* d = reinterpret_cast<const uint8_t*>(data);
        // Type 9 is video and 8 audio; others are only freed. Empty conversions, such as the AAC
        // configuration, never reach a decoder.
        if (type == 9) {
            std::vector<char> annexB = tags.video(d, size_t(size));
            if (!annexB.empty()) player_->onVideo(annexB);
        } else if (type == 8) {
            std::vector<char> adts = tags.audio(d, size_t(size));
            if (!adts.empty()) player_->onAudio(adts);
        }
        free(data);
    }
    srs_rtmp_destroy(rtmp);
}

}  // namespace zego_sim_detail

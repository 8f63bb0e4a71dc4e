/*
 * Hands pictures and sound to the codec library's encoders and sends the results from a separate
 * sender thread. pushVideo and pushAudio build their encoder on first use under encodeMutex_; the
 * two sinks turn encoder output into packets, and queue() shows each one to the tap before leaving
 * it for run(). Where locks nest, encodeMutex_ comes before tapMutex_; mutex_ guards the packet
 * queue and the result flags. Destruction stops the encoders first and the sender last, so queued
 * packets still go out unless the connection has failed.
 */
#include "sim_publisher.h"

#include <chrono>
#include <cstring>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "srs_librtmp.h"

namespace zego_sim_detail {

// ts is the time pushVideo took just before encode(); packets are stamped with it, and the
// encoder's own extra arguments are ignored. The bytes are copied because the packet outlives the
// callback.
struct RtmpPublisher::VideoSink : yalo::VideoEncoderCallback {
    RtmpPublisher* owner;
    uint32_t ts = 0;
    void onEncodedVideoPkt(const uint8_t* data, int length, uint32_t, int, int) override {
        owner->keepParameterSets(data, length);
        owner->queue({true, ts, std::vector<char>(data, data + length), 0});
    }
};

struct RtmpPublisher::AudioSink : yalo::AudioEncoderCallback {
    RtmpPublisher* owner;
    int channels = 1;
    uint32_t ts = 0;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t) override {
        owner->queue({false, ts, std::vector<char>(data, data + length), channels});
    }
};

RtmpPublisher::RtmpPublisher(std::string url, int fps, int videoKbps, int audioKbps)
    : url_(std::move(url)),
      fps_(fps > 0 ? fps : 20),
      videoKbps_(videoKbps > 0 ? videoKbps : 300),
      audioKbps_(audioKbps > 0 ? audioKbps : 32),
      start_(std::chrono::steady_clock::now()),
      videoSink_(new VideoSink()),
      audioSink_(new AudioSink()) {
    videoSink_->owner = this;
    audioSink_->owner = this;
    thread_ = std::thread([this] { run(); });
}

RtmpPublisher::~RtmpPublisher() {
    {
        // Encoders go first, while the sender still runs, so a packet they hand over during stop()
        // can still be queued.
        std::lock_guard<std::mutex> lock(encodeMutex_);
        if (video_) video_->stop(), delete video_, video_ = nullptr;
        if (audio_) audio_->stop(), delete audio_, audio_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

uint32_t RtmpPublisher::now() const {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

// The SPS and PPS units (with their start codes) of the stream so far, so a
// tap that joins late can start at the next key picture.
void RtmpPublisher::keepParameterSets(const uint8_t* d, int n) {
    std::vector<char> sets;
    for (int i = 0; i + 4 < n; ++i) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)) continue;
        const int type = d[i + 3] & 0x1f;
        // The unit runs to the next start code of three or four bytes, or to the end of the
        // buffer. In 00 00 01 68 AA 00 00 00 01 65 the first unit ends after AA and is stored as
        // 00 00 00 01 68 AA.
        int end = i + 3;
        while (end + 3 <= n && !(d[end] == 0 && d[end + 1] == 0 && (d[end + 2] == 1 || (end + 3 < n && d[end + 2] == 0 && d[end + 3] == 1)))) ++end;
        if (end + 3 > n) end = n;
        if (type == 7 || type == 8) {
            sets.insert(sets.end(), {0, 0, 0, 1});
            sets.insert(sets.end(), d + i + 3, d + end);
        }
        i = end - 1;
    }
    // A picture without parameter sets leaves the earlier ones in place.
    if (!sets.empty()) parameterSets_ = std::move(sets);
}

void RtmpPublisher::setTap(std::function<void(const Packet&)> tap) {
    std::lock_guard<std::mutex> encode(encodeMutex_);
    std::lock_guard<std::mutex> lock(tapMutex_);
    tap_ = std::move(tap);
}

void RtmpPublisher::replayParameterSets() {
    std::lock_guard<std::mutex> encode(encodeMutex_);
    std::lock_guard<std::mutex> lock(tapMutex_);
    // The tap is called directly, not through queue(), which would lock tapMutex_ a second time
    // and also send the sets to the server. The key picture is needed because a decoder cannot
    // start on a picture that refers to earlier ones.
    if (tap_ && !parameterSets_.empty()) {
        tap_({true, now(), parameterSets_, 0});
        if (video_) video_->requestKeyFrame();
    }
}

void RtmpPublisher::queue(Packet packet) {
    {
        std::lock_guard<std::mutex> lock(tapMutex_);
        if (tap_) tap_(packet);
    }
    // Without a URL run() returns at once, so nothing would drain the queue.
    if (url_.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
    packets_.push_back(std::move(packet));
    cv_.notify_all();
}

int RtmpPublisher::sentPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

bool RtmpPublisher::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

void RtmpPublisher::pushVideo(const uint8_t* i420, int width, int height) {
    std::lock_guard<std::mutex> lock(encodeMutex_);
    // A new size drops the encoder, and the block below builds another. A failed init leaves
    // video_ null, so the next picture tries again.
    if (width != width_ || height != height_) {
        if (video_) video_->stop(), delete video_, video_ = nullptr;
        width_ = width, height_ = height;
    }
    if (!video_) {
        video_ = getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264AccessUnit);
        if (!video_) return;
        yalo::VideoEncoderParam param;
        param.bitrate = videoKbps_;
        param.keyFrameInterval = fps_ * 2;
        video_->setFrameRate(fps_);
        if (!video_->init(videoSink_.get(), param)) {
            delete video_;
            video_ = nullptr;
            return;
        }
    }
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(width, height));
    frame->copyFrom(width, height, width, cw, cw, i420, i420 + width * height, i420 + width * height + cw * ch);
    videoSink_->ts = now();
    video_->encode(frame.get(), int(videoSink_->ts));
}

void RtmpPublisher::pushAudio(const int16_t* pcm, int samplesPerChannel, int channels, int sampleRate) {
    std::lock_guard<std::mutex> lock(encodeMutex_);
    if (channels != audioChannels_ || sampleRate != audioRate_) {
        if (audio_) audio_->stop(), delete audio_, audio_ = nullptr;
        audioChannels_ = channels, audioRate_ = sampleRate;
    }
    if (!audio_) {
        audio_ = getYaloMediaCodec()->createAudioEncoder(yalo::kCodecAacEncoder);
        if (!audio_) return;
        if (!audio_->init(audioSink_.get(), audioKbps_)) {
            delete audio_;
            audio_ = nullptr;
            return;
        }
    }
    audioSink_->channels = channels;
    audioSink_->ts = now();
    std::unique_ptr<yalo::AudioFrameImpl> frame(yalo::AudioFrameImpl::create(
        channels, sampleRate, samplesPerChannel * channels, const_cast<int16_t*>(pcm)));
    audio_->encode(frame.get(), int(audioSink_->ts));
}

void RtmpPublisher::run() {
    if (url_.empty()) return;
    srs_rtmp_t rtmp = srs_rtmp_create(url_.c_str());
    bool ok = rtmp && srs_rtmp_set_timeout(rtmp, 3000, 3000) == 0 && srs_rtmp_handshake(rtmp) == 0 &&
              srs_rtmp_connect_app(rtmp) == 0 && srs_rtmp_publish_stream(rtmp) == 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ok) {
        failed_ = true;
        packets_.clear();
    }
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !packets_.empty(); });
        // Empty here means stopping_ is set and everything queued has been handled; a stop with
        // packets left keeps sending.
        if (packets_.empty()) break;
        Packet p = std::move(packets_.front());
        packets_.pop_front();
        // The network write runs unlocked, so queue() is not held up by a slow server.
        lock.unlock();
        int ret;
        if (p.video) {
            ret = srs_h264_write_raw_frames(rtmp, p.bytes.data(), int(p.bytes.size()), p.timestamp, p.timestamp);
            // These results concern repeated or stray parameter sets, not the connection, so the
            // packet counts as sent.
            if (srs_h264_is_dvbsp_error(ret) || srs_h264_is_duplicated_sps_error(ret) ||
                srs_h264_is_duplicated_pps_error(ret))
                ret = 0;
        } else {
            // These are the FLV sound fields: 10 is AAC, 3 is 44 kHz and 1 is 16 bits. For AAC the
            // real rate comes from the AAC configuration, not from here.
            ret = srs_audio_write_raw_frame(rtmp, 10, 3, 1, char(p.channels > 1 ? 1 : 0), p.bytes.data(),
                                            int(p.bytes.size()), p.timestamp);
        }
        lock.lock();
        if (ret != 0) {
            failed_ = true;
            packets_.clear();
        } else {
            ++sent_;
        }
    }
    lock.unlock();
    if (rtmp) srs_rtmp_destroy(rtmp);
}

}  // namespace zego_sim_detail

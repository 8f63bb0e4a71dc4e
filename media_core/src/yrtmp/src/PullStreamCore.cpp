/*
 * Buffers, decodes and paces one remote stream, whatever transport fills its queues. The network
 * thread runs netBody, which starts the audio, video and statistics threads; each loop ends when
 * running_ or its own flag turns false. Audio leads: its decoder writes to the playout channel,
 * and the buffered length found there sets the playback speed and tells the video thread when to
 * decode its next packet. Side information waits in a third queue until video reaches its
 * timestamp. The statistics thread reads and clears counters that the other threads raise.
 */
#include "PullStreamCore.h"

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "SideInfoSei.h"
#include "libyuv/convert_from.h"
#include "libyuv/video_common.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtmp_globals.h"

namespace yrtmp {
namespace {
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

std::shared_ptr<PullStreamCore::MediaPkt> PullStreamCore::MediaPkt::make(const uint8_t* bytes, int32_t size,
                                                                         uint32_t ts, bool key) {
    auto p = std::make_shared<MediaPkt>();
    // The packet owns a copy, so the caller may reuse its buffer at once. An empty packet still
    // gets one byte, which keeps the pointer non-null.
    p->data.reset(new uint8_t[size > 0 ? size : 1]);
    if (size > 0 && bytes) std::memcpy(p->data.get(), bytes, static_cast<size_t>(size));
    p->size = size;
    p->timestamp = ts;
    p->key = key;
    return p;
}

PullStreamCore::PullStreamCore(std::string streamId, std::string url)
    : m_streamId(std::move(streamId)), url_(std::move(url)) {
    auto cfg = stack::config();
    int d = cfg ? cfg->bufferWindowMs : 3000;
    // The audio buffer is steered between these bounds, in milliseconds. A window of 3000 gives
    // (3000 - 500) * 0.8 = 2000 and 3000; a window of 800 gives 240, which is raised to 300, and
    // 1300.
    min_buf = static_cast<int32_t>((d - 500) * 0.8);
    if (min_buf < 300) min_buf = 300;
    max_buf = min_buf + 1000;
    RTC_LOG(LS_INFO) << "DELAY min:" << min_buf << "max:" << max_buf;
}

PullStreamCore::~PullStreamCore() { Stop(); }

void PullStreamCore::subscribeStream() {
    if (running_) {
        RTC_LOG(LS_ERROR) << "rtmp stream has open,can not reopen it,streamId:" << m_streamId;
        return;
    }
    running_ = true;
    netEnded_ = false;
    RTC_LOG(LS_INFO) << "subscribeStream rtmp stream,id:" << m_streamId << ",url:" << platform_os::maskStreamUrl(url_);
    netThread_ = std::make_unique<std::thread>([this] {
        netBody();
        netEnded_ = true;
    });
}

// Must not be called from one of the stream's own threads, and so not from a frame, side
// information or quality callback, because it joins them all.
void PullStreamCore::Stop() {
    if (!running_) return;
    RTC_LOG(LS_INFO) << "Stop";
    onStopping();
    running_ = false;
    // The network thread goes first: it is the one that creates the workers in startWorkers, so
    // after this join the three thread pointers no longer change.
    if (netThread_ && netThread_->joinable()) netThread_->join();
    netThread_.reset();
    RTC_LOG(LS_INFO) << "netThread join done";
    audioRunning_ = videoRunning_ = statsRunning_ = false;
    for (auto* t : {&audioThread_, &videoThread_, &statsThread_}) {
        if (*t && (*t)->joinable()) (*t)->join();
        t->reset();
    }
}

void PullStreamCore::muteVideo(bool mute) {
    RTC_LOG(LS_INFO) << "rtmp mute video:" << mute << " m_streamId = " << m_streamId;
    videoMute_ = mute;
}

void PullStreamCore::muteAudio(bool mute) {
    RTC_LOG(LS_INFO) << " rtmp mute audio:" << mute << " m_streamId = " << m_streamId;
    audioMute_ = mute;
}

size_t PullStreamCore::videoQueueSize() {
    std::lock_guard<std::mutex> l(videoMu_);
    return videoQueue_.size();
}

size_t PullStreamCore::audioQueueSize() {
    std::lock_guard<std::mutex> l(audioMu_);
    return audioQueue_.size();
}

void PullStreamCore::startWorkers() {
    audioThread_ = std::make_unique<std::thread>([this] { audioLoop(); });
    videoThread_ = std::make_unique<std::thread>([this] { videoLoop(); });
    statsThread_ = std::make_unique<std::thread>([this] { statisticsLoop(); });
}

void PullStreamCore::pushAudio(std::shared_ptr<MediaPkt> pkt) {
    std::lock_guard<std::mutex> l(audioMu_);
    audioQueue_.push_back(std::move(pkt));
}

void PullStreamCore::pushVideoLocked(std::shared_ptr<MediaPkt> pkt) {
    // Trimming happens only when a key frame comes in, before it is queued. Even if the trim
    // empties the queue, the next packet is then one the decoder can start from.
    if (pkt->key) trimVideoQueueLocked(pkt->size);
    videoQueue_.push_back(std::move(pkt));
}

void PullStreamCore::trimVideoQueueLocked(int32_t keySize) {
    // With max_buf at 3000 the limit is 3 * 20 + 200 = 260 packets and the target max(100, 60) =
    // 100. The division by 1000 drops the remainder, so 3999 gives 260 too.
    int32_t maxLen = (max_buf / 1000) * 20 + 200;
    int32_t dst = std::max(100, max_buf / 50);
    RTC_LOG(LS_INFO) << "recv idr , pkt_list_count = " << videoQueue_.size() << " , max_video_packet_len = " << maxLen
                     << " , idr packet size = " << keySize << ", dst_video_size = " << dst;
    if (static_cast<int32_t>(videoQueue_.size()) <= maxLen) return;
    // Each pass drops the front packet and all that follow it up to the next key frame, so the
    // queue never begins with a frame whose references are gone. With a key frame every 60
    // packets, 261 shrink to 201, 141 and then 81.
    while (static_cast<int32_t>(videoQueue_.size()) > dst) {
        RTC_LOG(LS_INFO) << "video list drop frame begin drop , current video_packet_size = " << videoQueue_.size()
                         << " , dst_video_size = " << dst;
        videoQueue_.pop_front();
        while (!videoQueue_.empty() && !videoQueue_.front()->key) videoQueue_.pop_front();
        RTC_LOG(LS_INFO) << "video list drop frame drop end, current video_packet_size = " << videoQueue_.size()
                         << " , dst_video_size = " << dst;
    }
}

void PullStreamCore::parseSideInfo(const uint8_t* unit, size_t len, uint32_t timestamp) {
    const uint8_t* data = nullptr;
    size_t n = 0, declared = 0;
    if (!parseSideInfoSei(unit, len, &data, &n, &declared)) {
        RTC_LOG(LS_ERROR) << "sei data len invalide:" << declared;
        return;
    }
    auto pkt = MediaPkt::make(data, static_cast<int32_t>(n), timestamp, false);
    // The FLV stream calls this with videoMu_ held, so the lock order is videoMu_ before sideMu_.
    // Code that holds sideMu_ must not take videoMu_.
    std::lock_guard<std::mutex> l(sideMu_);
    sideQueue_.push_back(std::move(pkt));
}

void PullStreamCore::audioLoop() {
    RTC_LOG(LS_INFO) << "audio thread has start";
    std::unique_ptr<yalo::IYaloAudioDecoder> decoder(getYaloMediaCodec()->createAudioDecoder(yalo::kCodecAacDecoder));
    if (!decoder) {
        RTC_LOG(LS_ERROR) << "create audio decoder fail";
        return;
    }
    decoder->init(this, 0, 0);
    RTC_LOG(LS_INFO) << "create audio decoder success";
    audioRunning_ = true;
    auto cfg = stack::config();
    IAudioPlayoutProvider* provider = cfg ? cfg->audioPlayout : nullptr;
    IYaloAudioRenderSink* channel = nullptr;
    if (provider) {
        channel = provider->getChannel(m_streamId, 0);
        if (channel) provider->addStream(m_streamId);
    } else {
        channel = getYaloAudioDevice()->newRenderAudioSink(nullptr);
    }
    attachChannel(channel);
    // running_ is tested as well because Stop may clear audioRunning_ before this thread has set
    // it; the loop still ends then.
    while (audioRunning_ && running_) {
        std::shared_ptr<MediaPkt> pkt;
        {
            std::lock_guard<std::mutex> l(audioMu_);
            if (!audioQueue_.empty()) {
                pkt = audioQueue_.front();
                audioQueue_.pop_front();
            }
        }
        if (pkt) {
            decoder->decode(pkt->data.get(), pkt->size);
            // The video thread subtracts the buffered length from this to estimate the timestamp
            // now being heard.
            lastAudioTs_ = pkt->timestamp;
        } else {
            sleepMs(1);
        }
    }
    RTC_LOG(LS_INFO) << "audio thread has quit";
    // onDecodedAudioFrame writes through channel_, so the decoder is stopped first and the channel
    // detached before it is given back to its owner.
    decoder->stop();
    decoder.reset();
    RTC_LOG(LS_INFO) << "audio decoder has release";
    attachChannel(nullptr);
    if (channel) {
        if (provider) {
            provider->releaseChannel(channel);
            provider->removeStream(m_streamId);
        } else {
            getYaloAudioDevice()->deleteRenderAudioSink(channel);
        }
    }
}

void PullStreamCore::setSpeed(float speed) {
    audio_speed = speed;
    if (channel_) channel_->setSpeed(speed);
}

void PullStreamCore::onDecodedAudioFrame(yalo::AudioFrame* frame) {
    // runs on the audio thread (inside decode), which owns channel_
    IYaloAudioRenderSink* ch = channel_;
    if (!ch || !frame || !frame->data() || frame->samples() <= 0) return;
    int total = frame->samples();
    const int16_t* s = frame->data();
    int peak = 0;
    // Widening to int before abs keeps the sample -32768 valid. The level runs from 0 to 100: a
    // peak of 16384 gives 50.
    for (int i = 0; i < total; ++i) peak = std::max(peak, std::abs(int(s[i])));
    audioLevel_ = static_cast<int32_t>(static_cast<float>(peak) * 100 / 32767);
    int buffered = ch->bufferedMs();
    // Far above the range the frame is discarded instead of written: with max_buf at 3000 this
    // starts above 7000 ms. bufLen and the speed keep their last values.
    if (buffered > max_buf + 4000) {
        if (skippedLog_++ % 50 == 0) RTC_LOG(LS_INFO) << "onDecodedAudioFrame skip, bufLen " << buffered;
        return;
    }
    if (audioMute_) {
        // muted: silence of the same length keeps the playout clock and the pacing
        silence_.assign(static_cast<size_t>(total), 0);
        s = silence_.data();
    }
    bufLen = ch->write(s, total, frame->channels(), frame->sample_rate());
    int b = bufLen;
    // With bounds of 2000 and 3000, a buffer above 4000 ms plays at 2.0, one of 3500 at 1.1 and
    // one of 1500 at 0.9. Back inside the bounds, speedChanged_ lets the speed be reset to 1.0
    // once and not on every frame.
    if (b > max_buf + 1000) {
        setSpeed(2.0f);
        speedChanged_ = true;
    } else if (b > max_buf) {
        setSpeed(1.1f);
        speedChanged_ = true;
    } else if (b < min_buf) {
        setSpeed(0.9f);
        speedChanged_ = true;
    } else if (speedChanged_) {
        setSpeed(1.0f);
        speedChanged_ = false;
    }
    if (playedLog_++ % 50 == 0)
        RTC_LOG(LS_INFO) << "rtmp stream:" << m_streamId << ",audio device play buffer is :" << ch->bufferedMs()
                         << " , bufLen = " << b << " , min_buf = " << min_buf << " , max_buf = " << max_buf
                         << " , audio_speed = " << audio_speed.load();
}

void PullStreamCore::videoLoop() {
    RTC_LOG(LS_INFO) << "video thread has start";
    std::unique_ptr<yalo::IYaloVideoDecoder> decoder(getYaloMediaCodec()->createVideoDecoder(yalo::kCodecH264Decoder));
    if (!decoder) {
        RTC_LOG(LS_ERROR) << "create video decoder fail";
        return;
    }
    decoder->init(this);
    RTC_LOG(LS_INFO) << "create video decoder success";
    videoRunning_ = true;
    uint32_t lastStep = 0;
    uint32_t lastCountLog = rtc::Time32();
    while (videoRunning_ && running_) {
        std::shared_ptr<MediaPkt> pkt;
        size_t n;
        {
            std::lock_guard<std::mutex> l(videoMu_);
            n = videoQueue_.size();
            // The packet is only looked at here and stays queued until it has been handled, so n
            // counts it too.
            if (n) pkt = videoQueue_.front();
        }
        if (!pkt) {
            sleepMs(1);
            continue;
        }
        bool restart = false;
        uint32_t now;
        while (true) {
            now = rtc::Time32();
            uint32_t ts = lastAudioTs_, bl = static_cast<uint32_t>(std::max(0, bufLen.load()));
            uint32_t audioClock = ts > bl ? ts - bl : 0;
            uint32_t since = now - lastVideoDecodeTime_;
            // Decode now if there is no audio clock, if this is the first packet, if over 100 ms
            // have passed since the last decode, or if audio runs short against the queue and over
            // 15 ms have passed. Each queued packet counts as 50 ms: with n = 50 and 2400 ms of
            // audio, 2400 < 2700, so only the 15 ms gap is kept.
            if (audioClock == 0 || lastStep == 0 || (bufLen < 50 * int32_t(n + 4) && since > 15) || since > 100) break;
            // Enough audio is buffered for the queued video, so wait and look at the queue again.
            // With n = 40 and 2500 ms this repeats until the queue reaches 47 packets, as 50 * 51
            // = 2550 exceeds 2500, or the 100 ms are over.
            if (bufLen >= 50 * int32_t(n)) {
                sleepMs(5);
                restart = true;
                break;
            }
            if (!videoRunning_ || !running_) {
                restart = true;
                break;
            }
            sleepMs(10);
        }
        if (restart) continue;
        if (httpFlvLogs_) {
            if (now - lastCountLog > 2000) {
                RTC_LOG(LS_INFO) << "video list count = " << n;
                lastCountLog = now;
            }
        } else if (stepLog_++ % 50 == 0) {
            RTC_LOG(LS_INFO) << "video list count = " << n;
        }
        lastStep = now;
        {
            uint32_t t0 = rtc::Time32();
            std::lock_guard<std::mutex> l(sideMu_);
            size_t seen = sideQueue_.size();
            // At most one side packet goes out per video packet, before that frame is decoded. One
            // stamped 1000 waits for the first video packet stamped 1000 or later.
            if (!sideQueue_.empty() && pkt->timestamp >= sideQueue_.front()->timestamp) {
                SideInfoListener listener = stack::sideInfoListener();
                // The data pointer is valid only during the call, since the packet is removed
                // right after it.
                if (listener) listener(m_streamId, sideQueue_.front()->data.get(), sideQueue_.front()->size);
                sideQueue_.pop_front();
            }
            uint32_t cost = rtc::Time32() - t0;
            if (httpFlvLogs_ && cost > 50)
                RTC_LOG(LS_INFO) << "rtmp message sideInfo cost time : " << cost << ",message list count" << seen;
        }
        // Muted video is still taken off the queue and its side information delivered; only
        // decoding is skipped.
        if (!videoMute_) {
            ++decodedVideoFrames_;
            lastVideoDecodeTime_ = now;
            uint32_t t0 = rtc::Time32();
            decoder->decode(pkt->data.get(), pkt->size);
            uint32_t cost = rtc::Time32() - t0;
            if (httpFlvLogs_ && cost > 200) RTC_LOG(LS_INFO) << "rtmp encode video list cost time :" << cost;
        }
        std::lock_guard<std::mutex> l(videoMu_);
        // A trim on the network thread may have removed this packet during decoding. Comparing the
        // pointers keeps a packet not yet handled from being popped in its place.
        if (!videoQueue_.empty() && videoQueue_.front() == pkt) videoQueue_.pop_front();
    }
    RTC_LOG(LS_INFO) << "video thread has quit";
    decoder->stop();
    decoder.reset();
    RTC_LOG(LS_INFO) << "video decoder has release";
}

void PullStreamCore::onDecodedVideoFrame(yalo::VideoFrame* frame) {
    auto cfg = stack::config();
    if (!cfg || !cfg->videoFrameCallback || !frame) return;
    int w = frame->width(), h = frame->height();
    if (w <= 0 || h <= 0) return;
    const unsigned char* planes[3];
    int sizes[3];
    int strides[3];
    VideoPixelFormat format;
    if (cfg->renderVideoFormat == PIXEL_FORMAT_RGB32) {
        // The buffer is allocated again only when the picture size changes; 1280 x 720 takes
        // 3,686,400 bytes. The next frame overwrites it, so the callback must copy what it wants
        // to keep.
        if (w != rgbW_ || h != rgbH_) {
            rgb_.assign(size_t(w) * size_t(h) * 4, 0);
            rgbW_ = w;
            rgbH_ = h;
        }
        // A destination stride of 0 lets libyuv use its default for this format, width * 4, which
        // matches strides[0].
        libyuv::ConvertFromI420(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(), frame->DataV(),
                                frame->StrideV(), rgb_.data(), 0, w, h, libyuv::FOURCC_ARGB);
        planes[0] = rgb_.data();
        planes[1] = planes[2] = nullptr;
        sizes[0] = w * h * 4;
        sizes[1] = sizes[2] = 0;
        strides[0] = w * 4;
        strides[1] = strides[2] = 0;
        format = PIXEL_FORMAT_RGB32;
    } else {
        planes[0] = frame->DataY();
        planes[1] = frame->DataU();
        planes[2] = frame->DataV();
        sizes[0] = w * h;
        // Chroma rows are rounded up, so a height of 5 has 3 of them.
        sizes[1] = frame->StrideU() * ((h + 1) / 2);
        sizes[2] = frame->StrideV() * ((h + 1) / 2);
        strides[0] = frame->StrideY();
        strides[1] = frame->StrideU();
        strides[2] = frame->StrideV();
        format = PIXEL_FORMAT_I420;
    }
    uint32_t now = rtc::Time32();
    // While audio catches up at speed 2.0, every second frame is left out. Zero in lastDelivery_
    // marks that the previous frame was skipped, which is why a clock reading of 0 is stored as 1.
    if (audio_speed > 1.5f && lastDelivery_ != 0) {
        lastDelivery_ = 0;
        return;
    }
    lastDelivery_ = now == 0 ? 1 : now;
    ++deliveredVideoFrames_;
    ++framesThisSecond_;
    cfg->videoFrameCallback(planes, sizes, m_streamId, w, h, strides, format);
}

void PullStreamCore::statisticsLoop() {
    statsRunning_ = true;
    uint32_t lastRate = 0, lastReport = 0;
    while (statsRunning_ && running_) {
        uint32_t now = rtc::Time32();
        if (now - lastRate > 1000) {
            int32_t f = framesThisSecond_.exchange(0);
            // Scaled by the real length of the period: 30 frames in 1200 ms are 25 per second.
            float rate = static_cast<float>(f) * 1000 / static_cast<float>(now - lastRate);
            lastRate = now;
            if (rate < 5) ++lowRateSeconds_;
            RTC_LOG(LS_INFO) << "video fps per second : " << rate;
        }
        int interval = 5000;
        QualityCallback cb = stack::playQuality(&interval);
        if (now - lastReport > static_cast<uint32_t>(interval)) {
            uint32_t d = now - lastReport;
            lastReport = now;
            StreamStatistics s;
            // exchange reads and clears in one step, so a frame counted meanwhile falls into the
            // next report. 126 frames in 5040 ms give 25.
            s.fps = static_cast<int32_t>(uint32_t(receivedVideoFrames_.exchange(0)) * 1000u / d);
            s.decfps = static_cast<int32_t>(uint32_t(decodedVideoFrames_.exchange(0)) * 1000u / d);
            s.rndfps = static_cast<int32_t>(uint32_t(deliveredVideoFrames_.exchange(0)) * 1000u / d);
            // Bits per millisecond equal kilobits per second: 252,000 bytes in 5040 ms give 400.
            s.videoBitRate = static_cast<int32_t>(uint32_t(videoBytes_.exchange(0)) * 8u / d);
            s.audioBitRate = static_cast<int32_t>(uint32_t(audioBytes_.exchange(0)) * 8u / d);
            s.audioLevel = static_cast<float>(audioLevel_.exchange(0));
            // This is the number of periods below 5 frames per second since the last report, not a
            // ratio.
            s.videoBreakRate = lowRateSeconds_.exchange(0);
            if (cb) cb(m_streamId, s);
        } else {
            // short sleeps so that Stop is not held up by a long report interval
            int wait = std::max(1, std::min(interval / 3, 50));
            // An interval of 5000 sleeps 50 ms, one of 90 sleeps 30, and 0 still sleeps 1.
            sleepMs(wait);
        }
    }
}

}  // namespace yrtmp

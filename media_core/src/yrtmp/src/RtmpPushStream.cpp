/*
 * Publishes one stream over RTMP by polling external audio and video sources, encoding what they
 * return and writing the result to a transport. The encoders are created first, then the transport
 * connects, and its connected event starts the audio, video and statistics threads. Coded data
 * comes back through the encoder callbacks, where audio waits in a queue until video reaches its
 * timestamp, and queued side information follows a coded picture. Teardown joins the threads
 * before it releases the transport and the encoders, because the threads use both.
 */
#include "RtmpPushStream.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "SideInfoSei.h"
#include "VideoFrameImpl.h"
#include "libyuv/scale.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtmp_globals.h"

namespace yrtmp {
namespace {

std::mutex g_iniMu;
// Allocated once and not deleted, so the reader still exists while other statics are destroyed at
// exit. Callers must hold g_iniMu.
ConfigIniReader& iniReader() {
    static auto* r = new ConfigIniReader();
    return *r;
}

std::string readIni(const std::string& section, const std::string& key) {
    ConfigIniReader r;
    {
        // The reader is copied under the lock and called outside it, so a slow reader does not
        // block others and one that calls setConfigIniReader does not deadlock.
        std::lock_guard<std::mutex> l(g_iniMu);
        r = iniReader();
    }
    std::string v = r ? r(section, key) : std::string();
    if (v.size() > 256) v.resize(256);
    return v;
}

}  // namespace

void setConfigIniReader(ConfigIniReader reader) {
    std::lock_guard<std::mutex> l(g_iniMu);
    iniReader() = std::move(reader);
}

// A rate of 30 gives 120 pictures between key frames; a missing or negative rate counts as 20 and
// gives 80.
int RtmpPushStream::keyFrameInterval(const RoomConfig& config) {
    // Four seconds' worth of pictures at the stack's rate.
    return 4 * (config.videoFps > 0 ? config.videoFps : 20);
}

RtmpPushStream::RtmpPushStream(std::shared_ptr<RoomConfig> config) : config_(std::move(config)) {
    RTC_LOG(LS_INFO) << "RtmpPushStream";
    if (config_) {
        engineSink_ = config_->eventSink;
        RTC_LOG(LS_INFO) << "new a rtmp push stream" << ",width:" << config_->videoWidth
                         << ",height:" << config_->videoHeight << ",video bitrate:" << config_->videoBitrate
                         << ",audio bitrate:" << config_->audioBitrate << ",fps:" << config_->videoFps;
    }
}

RtmpPushStream::~RtmpPushStream() {
    RTC_LOG(LS_INFO) << "~RtmpPushStream";
    // The threads capture this, and destroying a joinable std::thread ends the process, so they
    // have to be joined before the members go.
    unPublish();
    RTC_LOG(LS_INFO) << "destroy RtmpPushStream";
}

void RtmpPushStream::publishWithConfig(PushStreamConfig config) {
    push_ = config;
    // Both fields are fixed char arrays filled by the caller. Terminating the last byte bounds the
    // string conversions below.
    push_.url[sizeof(push_.url) - 1] = 0;
    push_.streamName[sizeof(push_.streamName) - 1] = 0;
    publish(push_.streamName, push_.url);
}

void RtmpPushStream::publish(std::string streamName, std::string url) {
    // An existing transport means a publish is in progress, so a second call does nothing until
    // unPublish has reset it.
    if (!config_ || transport_) return;
    url_ = url;
    streamName_ = streamName;
    connected_ = false;
    RTC_LOG(LS_INFO) << "start connect to rtmp server";
    {
        std::lock_guard<std::mutex> l(encoderMu_);
        RTC_LOG(LS_INFO) << "create video endcoder";
        bool qsv = readIni("sdk", "qsv") == "true";
        if (qsv) RTC_LOG(LS_INFO) << "RtmpPushStream::publish use qsv ";
        videoEncoder_.reset(getYaloMediaCodec()->createVideoEncoder(qsv ? yalo::kCodecH264Qsv : yalo::kCodecH264AccessUnit));
        // A missing encoder does not stop the publish: the connection is still attempted, and the
        // encode loops test the encoder pointers before use.
        if (!videoEncoder_) {
            RTC_LOG(LS_INFO) << "create video endcoder fail";
        } else {
            videoEncoder_->setFrameRate(push_.frameRate);
            RTC_LOG(LS_INFO) << "init video encoder";
            bool ok = videoEncoder_->init(this, {false, config_->videoBitrate, keyFrameInterval(*config_), false, 10});
            RTC_LOG(LS_INFO) << "init video encoder,result:" << (ok ? 1 : 0);
            audioEncoder_.reset(getYaloMediaCodec()->createAudioEncoder(yalo::kCodecAacEncoder));
            bool aok = audioEncoder_ && audioEncoder_->init(this, config_->audioBitrate);
            RTC_LOG(LS_INFO) << "init audio encoder result:" << (aok ? 1 : 0);
        }
    }
    // The encoders exist before the transport can raise its connected event.
    transport_ = std::make_unique<RtmpTransport>(url, push_.width, push_.height, config_->videoFps,
                                                 config_->videoBitrate, config_->samplesPerSec,
                                                 config_->audioChannels, config_->audioBitrate);
    transport_->setTiming(ioTimeoutMs_, retryPauseMs_);
    transport_->connect(this);
    RTC_LOG(LS_INFO) << "start audio encoder thread";
}

// If the event is raised again while the threads exist, they are kept, and the call just sets
// connected_ and informs the sink.
void RtmpPushStream::onRtmpConnected(int, std::string) {
    connected_ = true;
    {
        std::lock_guard<std::mutex> l(threadMu_);
        if (!m_videoEncodeThread) {
            // Both flags must be set before the threads start, since the loops test them first and
            // would end at once.
            running_ = true;
            statsRunning_ = true;
            audioThread_ = std::make_unique<std::thread>([this] { encodeAudioLoop(); });
            m_videoEncodeThread = std::make_unique<std::thread>([this] { encodeVideoLoop(); });
            statsThread_ = std::make_unique<std::thread>([this] { statisticsLoop(); });
        }
    }
    if (engineSink_) engineSink_->onRtmpConnected(push_.sourceIndex, url_);
}

// The encode threads keep running without a connection. Clearing connected_ makes
// sendMediaSideInfo refuse new blocks in the meantime.
void RtmpPushStream::onRtmpConnectFail(int, std::string) {
    connected_ = false;
    if (engineSink_) engineSink_->onRtmpConnectFail(push_.sourceIndex, url_);
}

void RtmpPushStream::onRtmpDisConnected(int, int code, std::string) {
    connected_ = false;
    if (engineSink_) engineSink_->onRtmpDisConnected(push_.sourceIndex, code, url_);
}

void RtmpPushStream::encodeAudioLoop() {
    RTC_LOG(LS_INFO) << "rtmp audio encode thread has start";
    std::vector<int16_t> buf(2048, 0);
    const int channels = config_->audioChannels > 0 ? config_->audioChannels : 1;
    while (running_) {
        int64_t tsNs = 0;
        int n = 0;
        if (config_->extAudioSource)
            n = config_->extAudioSource->getAudioData(buf.data(), 1024 * channels, &tsNs, push_.sourceIndex);
        if (n > 0) {
            // exactly the samples read: the peak and the frame never reach stale buffer data
            n = std::min(n, static_cast<int>(buf.size()));
            float peak = audioPeak_.load();
            for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<float>(buf[size_t(i)])));
            audioPeak_.store(peak);
            // n counts samples over all channels, and the subtraction drops an incomplete last
            // group: 2047 samples in stereo become 2046.
            std::unique_ptr<yalo::AudioFrameImpl> frame(
                yalo::AudioFrameImpl::create(channels, config_->samplesPerSec, n - n % channels, buf.data()));
            // Both encode threads take this lock, so they are not inside the encoders at the same
            // time.
            std::lock_guard<std::mutex> l(encoderMu_);
            // Nanoseconds become milliseconds, so 1500000000 is passed as 1500. Coded audio and
            // video are later ordered by timestamp, which means the two sources need a common
            // clock.
            if (audioEncoder_) audioEncoder_->encode(frame.get(), static_cast<int>(tsNs / 1000000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    RTC_LOG(LS_INFO) << "rtmp audio encode thread has quit";
}

void RtmpPushStream::encodeVideoLoop() {
    RTC_LOG(LS_INFO) << "yrtmp encodeVideoLoop start";
    // Each buffer holds three planes of kPlaneSize bytes back to back and is kept for a later
    // publish.
    if (captureBuf_.empty()) captureBuf_.assign(size_t(kPlaneSize) * 3, 0);
    if (scaleBuf_.empty()) scaleBuf_.assign(size_t(kPlaneSize) * 3, 0);
    uint8_t* cy = captureBuf_.data();
    uint8_t* cu = cy + kPlaneSize;
    uint8_t* cv = cu + kPlaneSize;
    while (running_) {
        int w = 0, h = 0, sy = 0, su = 0, sv = 0;
        bool has = false;
        int64_t tsNs = 0;
        if (config_->extVideoSource) config_->extVideoSource->getVideoFrame(&w, &h, cy, &sy, cu, &su, cv, &sv, &has, &tsNs, push_.sourceIndex);
        std::unique_ptr<yalo::VideoFrameImpl> frame;
        // a frame whose planes would not fit the fixed buffers is refused
        bool fits = has && w > 0 && h > 0 && sy >= w && su >= (w + 1) / 2 && sv >= (w + 1) / 2 &&
                    int64_t(sy) * h <= kPlaneSize && int64_t(su) * ((h + 1) / 2) <= kPlaneSize &&
                    int64_t(sv) * ((h + 1) / 2) <= kPlaneSize;
        // The chroma limits above round up for odd sizes: a 641x361 picture needs strides of at
        // least 321 and has 181 chroma rows. The products are 64-bit so that a large stride cannot
        // wrap and pass the test.
        if (fits) {
            // Without a target size, or with one equal to the source, the picture is encoded
            // unscaled.
            if (push_.width < 1 || push_.height < 1 || (push_.width == w && push_.height == h)) {
                frame.reset(yalo::VideoFrameImpl::create(w, h, sy, su, sv, cy, cu, cv));
            } else {
                // The luma stride is the target width rounded up to a multiple of 16, so a width
                // of 854 gives 864 and a chroma stride of 432.
                int dy = (push_.width + 15) / 16 * 16;
                int dc = dy / 2;
                // A target too large for the scale buffer, or a failed scale, leaves frame null
                // and the picture is skipped.
                if (int64_t(dy) * push_.height <= kPlaneSize) {
                    uint8_t* y = scaleBuf_.data();
                    uint8_t* u = y + kPlaneSize;
                    uint8_t* v = u + kPlaneSize;
                    if (libyuv::I420Scale(cy, sy, cu, su, cv, sv, w, h, y, dy, u, dc, v, dc, push_.width, push_.height,
                                          libyuv::kFilterBox) == 0)
                        frame.reset(yalo::VideoFrameImpl::create(push_.width, push_.height, dy, dc, dc, y, u, v));
                }
            }
        }
        if (frame) {
            std::lock_guard<std::mutex> l(encoderMu_);
            if (videoEncoder_) videoEncoder_->encode(frame.get(), static_cast<int>(tsNs / 1000000));
            ++encodedFrames_;
            // No sleep after a picture, so waiting ones are fetched at once; the pause applies
            // when there was nothing to encode.
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RTC_LOG(LS_INFO) << "encodeVideoLoop finished";
}

void RtmpPushStream::statisticsLoop() {
    uint32_t last = rtc::Time32();
    audioPeak_ = 0;
    while (statsRunning_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The interval is asked for again on each pass, so a change takes effect without
        // restarting the thread; 5000 ms stands if the call leaves it alone.
        int interval = 5000;
        QualityCallback cb = stack::publishQuality(&interval);
        uint32_t now = rtc::Time32();
        // Unsigned subtraction survives the wrap of the 32-bit millisecond clock: from 4294967290
        // to 10 it gives 16.
        uint32_t d = now - last;
        if (d <= static_cast<uint32_t>(interval)) continue;
        last = now;
        StreamStatistics s;
        // The pointer stays valid for the whole pass because unPublish joins this thread before it
        // resets transport_.
        RtmpTransport* t = transport_.get();
        // d exceeds the interval here, so it is not zero. 100 pictures in 5001 ms give 19 per
        // second; for the bit rates, bytes times 8 over milliseconds is kilobits per second, so
        // 625000 bytes give 999.
        s.fps = t ? static_cast<int32_t>(int64_t(t->takeSentVideoFrames()) * 1000 / d) : 0;
        // On the sending side both fields carry the rate of pictures handed to the encoder, while
        // fps is the rate the transport sent.
        s.decfps = s.rndfps = static_cast<int32_t>(int64_t(encodedFrames_.exchange(0)) * 1000 / d);
        s.videoBitRate = t ? static_cast<int32_t>(int64_t(t->takeSentVideoBytes()) * 8 / d) : 0;
        s.audioBitRate = t ? static_cast<int32_t>(int64_t(t->takeSentAudioBytes()) * 8 / d) : 0;
        // Full scale is 100, so a peak of 16384 gives 50. The exchange starts a new peak for the
        // next interval.
        s.audioLevel = audioPeak_.exchange(0) * 100 / 32767;  // the loudest sample of this interval
        s.streamIndex = std::to_string(push_.sourceIndex);
        s.streamUrl = push_.url;
        // This runs on the statistics thread, which unPublish joins, so the callback must not call
        // unPublish or destroy the stream.
        if (cb) cb(streamName_, s);
    }
}

// Audio is not written from here. It waits for onEncodedVideoPkt, so without coded video no audio
// goes out and the size limit discards the oldest packets.
void RtmpPushStream::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    if (!data || length <= 0 || length > 192000) return;
    std::lock_guard<std::mutex> l(audioPktMu_);
    if (audioPkts_.size() >= kMaxAudioPackets) audioPkts_.pop_front();  // video stopped: keep the newest
    audioPkts_.push_back({std::vector<uint8_t>(data, data + length), timestamp});
}

void RtmpPushStream::onEncodedVideoPkt(const uint8_t* data, int length, uint32_t timestamp, int, int) {
    if (!data || length < 4) return;
    {
        std::lock_guard<std::mutex> l(audioPktMu_);
        // Audio up to this video timestamp is written first, which interleaves the two in time
        // order. With 100, 121 and 142 queued and video at 133, the first two go out and 142 waits
        // for a later picture.
        while (!audioPkts_.empty() && audioPkts_.front().timestamp <= timestamp) {
            AudioPkt& a = audioPkts_.front();
            if (transport_) transport_->writeAudio(a.data.data(), static_cast<int>(a.data.size()), 1, a.timestamp);
            if (m_encode_audio_index % 100 == 0) {
                RTC_LOG(LS_INFO) << "onEncodedAudioPkt " << ", ts:" << a.timestamp
                                 << ", m_encode_audio_index:" << m_encode_audio_index;
                m_encode_audio_index = 0;
            }
            ++m_encode_audio_index;
            audioPkts_.pop_front();
        }
    }
    // A start code that is not three bytes long is taken as four. For 0 0 0 1 0x65, sc is 4 and
    // the type is 5. The length test after it guarantees that data[sc] exists.
    int sc = (data[0] == 0 && data[1] == 0 && data[2] == 1) ? 3 : 4;
    if (length <= sc) return;
    int type = data[sc] & 0x1F;
    if (transport_) transport_->writeVideo(data + sc, length - sc, 0, type == 7, timestamp);
    // Side information goes out after a picture slice, not after parameter sets, and takes that
    // picture's timestamp.
    if (type == 1 || type == 5) {
        sendQueuedSideInfo(timestamp);
        if (m_encode_video_index % 100 == 0) {
            RTC_LOG(LS_INFO) << "onEncodedVideoPkt " << ",ts:" << timestamp
                             << " , m_encode_video_index = " << m_encode_video_index;
            m_encode_video_index = 0;
        }
        ++m_encode_video_index;
    }
}

void RtmpPushStream::sendQueuedSideInfo(uint32_t timestamp) {
    while (true) {
        std::vector<uint8_t> block;
        {
            // The lock covers just the removal of one block, so callers of sendMediaSideInfo do
            // not wait while units are built and written.
            std::lock_guard<std::mutex> l(sideInfoMu_);
            if (sideInfo_.empty()) return;
            block = std::move(sideInfo_.front());
            sideInfo_.pop_front();
        }
        std::vector<uint8_t> unit = buildSideInfoSei(block.data(), block.size());
        RTC_LOG(LS_SENSITIVE) << "send media info,ts:" << timestamp << ",len:" << unit.size();
        if (transport_) transport_->writeVideo(unit.data(), static_cast<int>(unit.size()), 0, false, timestamp);
    }
}

// True means the block was queued, not that it was sent; it leaves with the next coded picture. A
// zero length is accepted even with a null pointer and queues an empty block.
bool RtmpPushStream::sendMediaSideInfo(const unsigned char* data, int len) {
    std::lock_guard<std::mutex> l(sideInfoMu_);
    if (!connected_) return false;
    // The test precedes the insertion, so a block is still accepted with 30 waiting and refused
    // with 31.
    if (sideInfo_.size() > 30) {
        RTC_LOG(LS_ERROR) << "send media info ,but queue >30";
        return false;
    }
    if (len < 0 || (len > 0 && !data)) return false;
    sideInfo_.emplace_back(data, data + len);
    return true;
}

// Can be called repeatedly, since each step tests for objects that are already gone. A thread's
// flag must be cleared before its join, or the join would not return.
void RtmpPushStream::unPublish() {
    RTC_LOG(LS_INFO) << "RtmpPushStream unPublish";
    // Disconnects before the joins because the encode threads may still be writing; the object
    // itself must outlive them and is reset further down.
    if (transport_) transport_->disconnect();
    statsRunning_ = false;
    {
        std::lock_guard<std::mutex> l(threadMu_);
        if (statsThread_ && statsThread_->joinable()) statsThread_->join();
        statsThread_.reset();
    }
    running_ = false;
    {
        std::lock_guard<std::mutex> l(threadMu_);
        if (audioThread_ && audioThread_->joinable()) audioThread_->join();
        audioThread_.reset();
        if (m_videoEncodeThread) {
            RTC_LOG(LS_INFO) << "m_videoEncodeThread is not null";
            if (m_videoEncodeThread->joinable()) {
                RTC_LOG(LS_INFO) << "m_videoEncodeThread is joinable";
                m_videoEncodeThread->join();
            } else {
                RTC_LOG(LS_INFO) << "m_videoEncodeThread is not joinable";
            }
            m_videoEncodeThread.reset();
        } else {
            RTC_LOG(LS_INFO) << "m_videoEncodeThread is null";
        }
    }
    RTC_LOG(LS_INFO) << "stop publish rtmp,close rtmp connection";
    if (transport_) {
        transport_->disconnect();
        transport_.reset();
    }
    // Anything an encoder delivers while stopping finds transport_ null and is not sent.
    std::lock_guard<std::mutex> l(encoderMu_);
    RTC_LOG(LS_INFO) << "stop publish rtmp,stop audio encoder";
    if (audioEncoder_) audioEncoder_->stop();
    audioEncoder_.reset();
    RTC_LOG(LS_INFO) << "stop publish rtmp,stop video encoder";
    if (videoEncoder_) videoEncoder_->stop();
    videoEncoder_.reset();
    RTC_LOG(LS_INFO) << "stop publish rtmp,clearAudioPktBuffer()";
    // Taken after both encoders have stopped, because their callbacks lock audioPktMu_ too; late
    // audio is cleared with the rest. Code that needs both locks should take encoderMu_ first, as
    // here.
    std::lock_guard<std::mutex> al(audioPktMu_);
    audioPkts_.clear();
}

}  // namespace yrtmp

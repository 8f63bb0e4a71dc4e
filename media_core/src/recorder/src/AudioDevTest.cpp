/*
 * Turns pushed 16-bit PCM blocks into the AAC track of an MP4 file. startConvert opens the file,
 * adds the track, sets up the encoder and launches the thread. pushAudioData then stamps and
 * queues blocks, encodeAudioLoop feeds them to the encoder, and the encoder's callback writes the
 * resulting frames. queueLock_ guards the queue and started_, while the file and track handles
 * belong to the encode thread as long as it runs. For that reason stopConvert joins the thread
 * before it frees the encoder, closes the file and reports the path.
 */
#include "AudioDevTest.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "aac_format.h"
#include "VideoFrameImpl.h"
#include "rtc_base/logging.h"

AudioDevTest::AudioDevTest(std::function<uint32_t()> nowMs, std::function<yalo::IYaloMediaCodec*()> codec)
    : nowMs_(std::move(nowMs)), codec_(std::move(codec)) {
    if (!codec_) codec_ = [] { return getYaloMediaCodec(); };
    if (!nowMs_) {
        nowMs_ = [] {
            // The cast keeps the low 32 bits, so the clock wraps after about 49.7 days. Block
            // stamps are unsigned differences and survive that: a start at 4294967290 and a block
            // at 10 give 16.
            return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
        };
    }
}

AudioDevTest::~AudioDevTest() {
    if (started()) stopConvert();
}

bool AudioDevTest::started() {
    std::lock_guard<std::mutex> l(queueLock_);
    return started_;
}

size_t AudioDevTest::pendingBlocks() {
    std::lock_guard<std::mutex> l(queueLock_);
    return queue_.size();
}

void AudioDevTest::tell(IVoiceRecordEvent* listener, const char* path) {
    if (listener) listener->onVoiceRecord(path);
}

// A start that fails after the file was created removes it: it holds no
// usable recording and nobody is told its name.
void AudioDevTest::failStart(const char* message, IVoiceRecordEvent* listener) {
    RTC_LOG(LS_INFO) << message;
    if (encoder_) {
        encoder_->stop();
        delete encoder_;
        encoder_ = nullptr;
    }
    if (file_ != MP4_INVALID_FILE_HANDLE) {
        MP4Close(file_, 0);
        file_ = MP4_INVALID_FILE_HANDLE;
        // Removal follows MP4Close, which still writes to the file, and relies on path_ being the
        // name that MP4Create was given.
        std::remove(path_.c_str());
    }
    track_ = MP4_INVALID_TRACK_ID;
    tell(listener, "");
}

void AudioDevTest::startConvert(const char* path, int& sampleRate, int& channels, int& bitrateKbps,
                                IVoiceRecordEvent* listener) {
    // A second start is turned away before any member changes, so the running recording keeps its
    // own path, listener and format.
    if (started()) {
        RTC_LOG(LS_INFO) << "OpustoM4aOpustoM4aconvert thread is running";
        tell(listener, "");
        return;
    }
    path_ = path ? path : "";
    listener_ = listener;
    sampleRate_ = sampleRate;
    channels_ = channels;
    bitrate_ = bitrateKbps;
    track_ = MP4_INVALID_TRACK_ID;
    file_ = MP4Create(path_.c_str(), 0);
    if (file_ == MP4_INVALID_FILE_HANDLE) {
        RTC_LOG(LS_INFO) << "OpustoM4a::startConvert create mp4 file failed";
        tell(listener, "");
        return;
    }
    if (!MP4SetTimeScale(file_, 90000)) return failStart("OpustoM4a::startConvert MP4SetTimeScale failed", listener);
    // The format is checked with the file already open, so a refusal has to go through failStart
    // to remove that file.
    if (sampleRate_ <= 0 || channels_ < 1 || channels_ > 2)
        return failStart("OpustoM4a::startConvert bad audio format", listener);
    // The time scale is the sample rate and a sample lasts 1024 ticks, the length of one AAC
    // frame: about 21.3 ms at 48000 Hz.
    track_ = MP4AddAudioTrack(file_, uint32_t(sampleRate_), 1024, MP4_MPEG4_AUDIO_TYPE);
    if (track_ == MP4_INVALID_TRACK_ID) return failStart("OpustoM4a::startConvert MP4AddAudioTrack failed", listener);
    MP4SetAudioProfileLevel(file_, 2);
    // Players need the AudioSpecificConfig to decode the raw AAC samples.
    uint8_t asc[2];
    aacAudioSpecificConfig(sampleRate_, channels_, asc);
    MP4SetTrackESConfiguration(file_, track_, asc, 2);
    // Without a working encoder nothing could be recorded: the start is undone.
    if (!createCodec()) return failStart("OpustoM4a::startConvert no audio encoder", listener);

    startTimeSet_ = false;
    startTime_ = 0;
    // Must be set before the thread exists, or the loop could find it false and quit at once.
    running_ = true;
    thread_ = std::thread([this] { encodeAudioLoop(); });
    std::lock_guard<std::mutex> l(queueLock_);
    // Raised last, so blocks pushed while the start is still under way are dropped instead of
    // queued.
    started_ = true;
}

bool AudioDevTest::createCodec() {
    RTC_LOG(LS_INFO) << "create audio endcoder";
    yalo::IYaloMediaCodec* codec = codec_();
    encoder_ = codec ? codec->createAudioEncoder(4) : nullptr;
    if (!encoder_) {
        RTC_LOG(LS_INFO) << "AudioDevTest::createCodec fail";
        return false;
    }
    // Registers this object as the receiver of encoded frames. When init fails encoder_ stays set,
    // and failStart, called by startConvert, releases it.
    const bool ok = encoder_->init(this, bitrate_);
    RTC_LOG(LS_INFO) << "init audio encoder result:" << (ok ? 1 : 0);
    return ok;
}

int AudioDevTest::pushAudioData(const int16_t* samples, int& bytes, int64_t&) {
    if (!samples || bytes < 2) return 0;
    const uint32_t now = nowMs_();
    Block block;
    // Copies whole samples only: 5 bytes give 2 samples and the odd byte is dropped. The copy is
    // made before the lock is taken, so the encode thread is not held up by it.
    block.samples.assign(samples, samples + bytes / 2);
    std::lock_guard<std::mutex> l(queueLock_);
    if (!started_) return 0;
    // The first accepted block defines time zero: blocks arriving at clock 5000 and 5020 are
    // stamped 0 and 20.
    if (!startTimeSet_) {
        startTime_ = now;
        startTimeSet_ = true;
    }
    block.ts = now - startTime_;
    queue_.push_back(std::move(block));
    queueSignal_.notify_all();
    return 0;
}

void AudioDevTest::encodeAudioLoop() {
    RTC_LOG(LS_INFO) << "AudioDevTest::encodeAudioLoop() audio encode thread has start";
    const int channels = channels_, rate = sampleRate_;
    // Leaves as soon as running_ falls. Blocks still queued then are not encoded, and destoryCodec
    // clears them.
    while (running_) {
        Block block;
        {
            std::unique_lock<std::mutex> l(queueLock_);
            // The stop is checked under the lock it is made under: a stop
            // that came between the loop's test and this lock has already
            // notified, and a bare wait would sleep through it for good.
            queueSignal_.wait(l, [this] { return !running_ || !queue_.empty(); });
            // The wait returns with an empty queue only after a stop, so this goes back to the
            // loop test and ends the thread.
            if (queue_.empty()) continue;
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        // Exactly the pushed samples (whole frames of all channels); the
        // encoder re-blocks them. Its output arrives inside encode().
        const int count = int(block.samples.size()) / channels * channels;
        if (count <= 0) continue;
        std::unique_ptr<yalo::AudioFrameImpl> frame(
            yalo::AudioFrameImpl::create(channels, rate, count, block.samples.data()));
        encoder_->encode(frame.get(), int(block.ts));
    }
    RTC_LOG(LS_INFO) << "AudioDevTest::encodeAudioLoop() audio encode thread has quit";
}

void AudioDevTest::onAudioEncoded(const uint8_t* data, int length, uint32_t) {
    // The encoder hands out ADTS frames; the track holds the raw AAC.
    const uint8_t* payload = nullptr;
    int payloadLen = 0;
    // The tests run left to right, so a frame without a usable payload never reaches the file.
    // MP4_INVALID_DURATION selects the track's fixed 1024 ticks, so playing time follows the
    // number of frames and not the block stamps. A failure is logged and recording goes on.
    if (!adtsPayload(data, length, &payload, &payloadLen) || payloadLen == 0 ||
        !MP4WriteSample(file_, track_, payload, uint32_t(payloadLen), MP4_INVALID_DURATION, 0, true))
        RTC_LOG(LS_INFO) << "write aac frame failed";
}

void AudioDevTest::stopConvert() {
    RTC_LOG(LS_INFO) << "AudioDevTest::stopConvert()...";
    {
        std::lock_guard<std::mutex> l(queueLock_);
        if (!started_) {
            RTC_LOG(LS_INFO) << "AudioDevTest thread is not running";
            return;
        }
        // Both flags fall under the lock, so of two callers stopping at once only one goes on to
        // join and close.
        started_ = false;
        running_ = false;
        queueSignal_.notify_all();
    }
    // Joined with queueLock_ released, because the loop needs that lock to wake up and leave.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread();
    // The encode thread is gone by now, so nobody is inside encode() when the encoder is deleted.
    destoryCodec();
    if (file_ != MP4_INVALID_FILE_HANDLE) {
        MP4Close(file_, 0);
        file_ = MP4_INVALID_FILE_HANDLE;
        // Reported after MP4Close, so the listener receives the name of a finished file.
        tell(listener_, path_.c_str());
    }
    RTC_LOG(LS_INFO) << "AudioDevTest::stopConvert().";
}

void AudioDevTest::destoryCodec() {
    RTC_LOG(LS_INFO) << "AudioDevTest::destoryCodec()...";
    if (encoder_) {
        encoder_->stop();
        delete encoder_;
        encoder_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> l(queueLock_);
        queue_.clear();
    }
    RTC_LOG(LS_INFO) << "AudioDevTest::destoryCodec().";
}

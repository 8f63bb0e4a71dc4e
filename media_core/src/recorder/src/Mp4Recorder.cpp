/*
 * Records captured pictures and sound into an MP4 file, with a side file of time marks. Capture
 * callbacks stamp and queue the raw media, two threads take it from the queues and encode it, and
 * the encoders' callbacks pass the output to the muxer, which adds a track when its first usable
 * frame arrives. The two lists have their own locks, and muxerLock_ serialises the encoder threads
 * on the one file. Stopping runs in the direction of the data: capture, threads, encoders, then
 * the file. A sample is held back until the next one arrives, because only then is its duration
 * known.
 */
#include "Mp4Recorder.h"

#include "capture_fanout.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "aac_format.h"
#include "VideoFrameImpl.h"
#include "engine_room_config.h"
#include "rtc_base/logging.h"

namespace {
// Upper limit for an encoder's SPS and PPS output that is kept for later key pictures.
constexpr size_t kMaxHeaderSize = 256;

// The low five bits of the NAL header hold the type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS) and
// 0x65 gives 5 (IDR slice).
int nalType(const uint8_t* unit) { return unit[0] & 0x1F; }

}  // namespace

// ---- MP4Encoder ----

bool MP4Encoder::MP4CreateFile(const std::string& path) {
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4CreateFile:" << path;
    path_ = path;
    // Drops any held sample and its duration, so that nothing of an earlier file can be flushed
    // into this one.
    video_ = Pending();
    audio_ = Pending();
    videoTrack_ = audioTrack_ = MP4_INVALID_TRACK_ID;
    handle_ = MP4Create(path.c_str(), 0);
    if (handle_ == MP4_INVALID_FILE_HANDLE) return false;
    if (!MP4SetTimeScale(handle_, 90000)) {
        MP4Close(handle_, 0);
        handle_ = MP4_INVALID_FILE_HANDLE;
        return false;
    }
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4CreateFile finished";
    return true;
}

bool MP4Encoder::MP4AddH264Track(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen, int width,
                                 int height) {
    // The SPS needs four bytes because bytes 1 to 3 are read below, and both lengths must fit the
    // 16-bit parameters they are cast to.
    if (!hasFile() || spsLen < 4 || ppsLen < 1 || spsLen > 0xFFFF || ppsLen > 0xFFFF) return false;
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4AddH264VideoTrack2";
    // No fixed duration is set, since flush gives one with each sample. The closing 3 is the size
    // of the unit length field minus one, matching the four-byte lengths that WriteH264Sample
    // writes.
    videoTrack_ = MP4AddH264VideoTrack(handle_, 90000, MP4_INVALID_DURATION, uint16_t(width), uint16_t(height),
                                       sps[1], sps[2], sps[3], 3);
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4AddH264VideoTrack finished";
    if (videoTrack_ == MP4_INVALID_TRACK_ID) return false;
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4SetVideoProfileLevel";
    MP4SetVideoProfileLevel(handle_, 0x7F);
    MP4AddH264SequenceParameterSet(handle_, videoTrack_, sps, uint16_t(spsLen));
    MP4AddH264PictureParameterSet(handle_, videoTrack_, pps, uint16_t(ppsLen));
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4AddH264Track finished";
    return true;
}

bool MP4Encoder::MP4AddAACTrack(int sampleRate, int channels) {
    if (!hasFile()) return false;
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4AddAACTrack";
    uint8_t asc[2];
    aacAudioSpecificConfig(sampleRate, channels, asc);
    // Audio durations are counted in sample periods. The fallback keeps the time scale above zero
    // when no valid rate is given.
    audioTimeScale_ = uint32_t(sampleRate > 0 ? sampleRate : 48000);
    audioTrack_ = MP4AddAudioTrack(handle_, audioTimeScale_, MP4_INVALID_DURATION, MP4_MPEG4_AUDIO_TYPE);
    if (audioTrack_ == MP4_INVALID_TRACK_ID) return false;
    MP4SetAudioProfileLevel(handle_, 2);
    MP4SetTrackESConfiguration(handle_, audioTrack_, asc, 2);
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4AddAACTrack finished";
    return true;
}

// Writes the held sample with the distance to the next one as its duration
// (Δµs × time scale / 1 000 000); the last one keeps the previous duration.
bool MP4Encoder::flush(MP4TrackId track, Pending& p, uint32_t timeScale, uint64_t nextUs, bool last) {
    // Nothing is held before the first sample of a track, and that counts as success.
    if (!p.present) return true;
    uint64_t duration;
    if (last) {
        // The last sample has no successor to measure against. A track with a single sample gets a
        // 25th of a second: 3600 ticks at 90000, or 1920 at 48000.
        duration = p.lastDuration ? p.lastDuration : timeScale / 25;
    } else {
        // Two pictures 40 ms apart give 40000 × 90000 / 1000000 = 3600 ticks. Equal or falling
        // times would give zero, which is raised to one tick below.
        duration = nextUs > p.timeUs ? (nextUs - p.timeUs) * timeScale / 1000000 : 0;
        if (duration == 0) duration = 1;
    }
    p.present = false;
    p.lastDuration = duration;
    return MP4WriteSample(handle_, track, p.data.data(), uint32_t(p.data.size()), duration, 0, p.sync);
}

// Holds the given picture and writes the one before it. The result therefore tells how the
// previous picture was written, and the new one is held even when that failed.
bool MP4Encoder::WriteH264Sample(const std::vector<std::pair<const uint8_t*, int>>& units, int64_t tsMs) {
    if (!hasFile() || videoTrack_ == MP4_INVALID_TRACK_ID || units.empty()) return false;
    const uint64_t t = uint64_t(tsMs < 0 ? 0 : tsMs) * 1000;
    // Must come before the buffer is cleared, because the held picture is written from that same
    // buffer.
    const bool ok = flush(videoTrack_, video_, 90000, t, false);
    video_.data.clear();
    video_.sync = false;
    for (const auto& u : units) {
        // Units are stored behind a four-byte length with the highest byte first, in place of
        // start codes.
        const uint32_t n = uint32_t(u.second);
        video_.data.insert(video_.data.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        video_.data.insert(video_.data.end(), u.first, u.first + n);
        if (nalType(u.first) == 5) video_.sync = true;  // a sample holding an IDR slice
    }
    video_.timeUs = t;
    video_.present = true;
    return ok;
}

// Works like WriteH264Sample with one sample of delay, but the payload is stored as it is and is
// always a sync sample, as AAC frames can be entered anywhere.
bool MP4Encoder::WriteAACSample(const uint8_t* data, int len, int64_t tsMs) {
    if (!hasFile() || audioTrack_ == MP4_INVALID_TRACK_ID || len <= 0) return false;
    const uint64_t t = uint64_t(tsMs < 0 ? 0 : tsMs) * 1000;
    const bool ok = flush(audioTrack_, audio_, audioTimeScale_, t, false);
    audio_.data.assign(data, data + len);
    audio_.sync = true;
    audio_.timeUs = t;
    audio_.present = true;
    return ok;
}

void MP4Encoder::MP4ReleaseFile() {
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4ReleaseFile";
    if (hasFile()) {
        // Both held samples have to be written before the close, or each track would lose its last
        // one. The zero time is ignored because the last argument is true.
        flush(videoTrack_, video_, 90000, 0, true);
        flush(audioTrack_, audio_, audioTimeScale_, 0, true);
        RTC_LOG(LS_INFO) << "MP4Encoder::MP4ReleaseFile close file";
        MP4Close(handle_, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE);
        handle_ = MP4_INVALID_FILE_HANDLE;
        RTC_LOG(LS_INFO) << "MP4Encoder::MP4ReleaseFile close file end";
        // Runs on the closed file and rewrites it in place with the index ahead of the media, so
        // playback can begin before the whole file is read. A failure is only logged, since the
        // closed file is already complete.
        if (!MP4Optimize(path_.c_str(), nullptr)) RTC_LOG(LS_ERROR) << "MP4Encoder::MP4Optimize failed!";
    }
    videoTrack_ = audioTrack_ = MP4_INVALID_TRACK_ID;
    RTC_LOG(LS_INFO) << "MP4Encoder::MP4ReleaseFile finished";
}

// ---- MP4Muxer ----

void MP4Muxer::StartRecord(const std::string& path, const Mp4RecordConfig& config) {
    RTC_LOG(LS_INFO) << "MP4Muxer::StartRecord";
    config_ = config;
    // Tracks are added when the first suitable frames arrive, because the video track needs an SPS
    // and PPS that are not known yet.
    videoTrackAdded_ = audioTrackAdded_ = false;
    encoder_.MP4CreateFile(path);
}

void MP4Muxer::WriteH264Frame(const uint8_t* data, int len, int count, const int* offsets, int64_t tsMs) {
    if (!data || len <= 0 || count <= 0 || !offsets) return;
    // The pairs point into the caller's data and are valid during this call only; WriteH264Sample
    // copies the bytes it holds.
    std::vector<std::pair<const uint8_t*, int>> units;
    for (int i = 0; i < count; ++i) {
        // A unit ends where the next begins, and the last one ends with the data: offsets 0, 12,
        // 20 with a length of 500 give units of 12, 8 and 480 bytes. One bad offset drops the
        // whole picture.
        const int begin = offsets[i], end = i + 1 < count ? offsets[i + 1] : len;
        if (begin < 0 || end <= begin || end > len) {
            RTC_LOG(LS_WARNING) << "MP4Muxer::WriteH264Frame bad unit offsets";
            return;
        }
        units.emplace_back(data + begin, end - begin);
    }
    // A picture can open the track only if it starts with SPS and PPS and ends with an IDR slice.
    // Pictures before the first such one are refused by WriteH264Sample, so the video starts at a
    // decodable picture.
    const bool key = units.size() >= 3 && nalType(units[0].first) == 7 && nalType(units[1].first) == 8 &&
                     nalType(units.back().first) == 5;
    if (key && !videoTrackAdded_) {
        if (!encoder_.MP4AddH264Track(units[0].first, units[0].second, units[1].first, units[1].second,
                                      config_.width, config_.height))
            return;
        videoTrackAdded_ = true;
        // The SPS and PPS have just gone into the track description, so only the last unit is
        // stored. Later key pictures keep all their units in the sample.
        encoder_.WriteH264Sample({units.back()}, tsMs);
        return;
    }
    encoder_.WriteH264Sample(units, tsMs);  // nothing is written before the track exists
}

void MP4Muxer::WriteAACFrame(const uint8_t* data, int len, int64_t tsMs) {
    const uint8_t* payload = nullptr;
    int payloadLen = 0;
    if (!adtsPayload(data, len, &payload, &payloadLen)) {
        RTC_LOG(LS_WARNING) << "MP4Muxer::WriteAACData not an ADTS frame, " << len << " bytes";
        return;
    }
    // The track waits for the first valid ADTS frame, so a recording without sound gets no empty
    // audio track. Adding it is tried once per recording.
    if (!audioTrackAdded_) {
        RTC_LOG(LS_INFO) << "MP4Muxer::WriteAACData MP4AddAACTrack";
        encoder_.MP4AddAACTrack(config_.sampleRate, config_.channels);
        audioTrackAdded_ = true;
    }
    if (payloadLen > 0) encoder_.WriteAACSample(payload, payloadLen, tsMs);
}

void MP4Muxer::StopRecord() { encoder_.MP4ReleaseFile(); }

// ---- Mp4Recorder ----

void Mp4Recorder::Semaphore::post() {
    std::lock_guard<std::mutex> l(m);
    // The count remembers a post made while nobody waits, so an item queued between a thread's
    // look at its list and its wait is not missed.
    ++count;
    cv.notify_one();
}

void Mp4Recorder::Semaphore::wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return count > 0; });
    --count;
}

Mp4Recorder::Mp4Recorder(CaptureControl capture, std::function<Mp4RecordConfig()> configSource,
                         std::function<int64_t()> nowMs)
    : capture_(std::move(capture)), configSource_(std::move(configSource)), nowMs_(std::move(nowMs)) {}

Mp4Recorder::~Mp4Recorder() {
    // The threads use this object and must be joined before its members go; a std::thread still
    // joinable at destruction would end the process.
    if (running_) StopRecord();
}

std::string Mp4Recorder::marksPath(const std::string& path) {
    std::string out = path;
    bool replaced = false;
    // The search starts at index 3 and replaces each match from there on, not just the ending:
    // "/a/rec.mp4" becomes "/a/rec.map". A name without a match gets the ending added, so "rec"
    // becomes "rec.map".
    for (size_t pos = out.find(".mp4", 3); pos != std::string::npos; pos = out.find(".mp4", pos + 4)) {
        out.replace(pos, 4, ".map");
        replaced = true;
    }
    if (!replaced) out += ".map";
    return out;
}

bool Mp4Recorder::StartRecord(const char* path) {
    RTC_LOG(LS_INFO) << "Mp4Recorder::StartRecord" << (path ? path : "");
    if (running_) {
        RTC_LOG(LS_ERROR) << "Mp4Recorder::StartRecord already recording";
        return false;
    }
    if (!path || !*path) return false;
    // The settings are read once per recording. Later changes in the source take effect at the
    // next start.
    config_ = configSource_ ? configSource_() : Mp4RecordConfig();
    {
        std::lock_guard<std::mutex> l(marksLock_);
        markCounter_ = 1;
        // Paths are UTF-8 and so is the file system here.
        marks_ = fopen(marksPath(path).c_str(), "wb");
        // The marks file is opened first, so a failure here leaves no encoder or muxer to undo.
        if (!marks_) {
            RTC_LOG(LS_ERROR) << "Mp4Recorder::StartRecord file name error";
            return false;
        }
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::StartRecord  mp4_muxer start";
    {
        std::lock_guard<std::mutex> l(muxerLock_);
        muxer_.StartRecord(path, config_);
        // Parameter sets of an earlier recording must not be put before this one's key pictures.
        header_.clear();
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::StartRecord  mp4_muxer videoEncoder";
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    videoEncoder_ = codec ? codec->createVideoEncoder(0) : nullptr;
    if (!videoEncoder_) {
        abortStart();
        return false;
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::StartRecord  mp4_muxer videoEncoder videoBitrate" << config_.videoBitrate;
    yalo::VideoEncoderParam param;
    param.flag = false;
    param.bitrate = config_.videoBitrate;
    // Counted in pictures: at 25 per second this is 50, one key picture every two seconds.
    param.keyFrameInterval = 2 * config_.fps;
    param.flag2 = false;
    param.value = 10;
    videoEncoder_->setFrameRate(config_.fps);
    if (!videoEncoder_->init(this, param)) {
        abortStart();
        return false;
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::StartRecord  mp4_muxer videoEncoder m_audioEncoder gop 2 s";
    audioEncoder_ = codec->createAudioEncoder(4);
    if (!audioEncoder_ || !audioEncoder_->init(this, config_.audioBitrate)) {
        RTC_LOG(LS_ERROR) << "Mp4Recorder::StartRecord no audio encoder";
        abortStart();
        return false;
    }

    // The time state is reset before capture is attached, since the callbacks read it from their
    // first call on.
    audioBaseSet_ = videoBaseSet_ = false;
    pausedTotal_ = 0;
    pauseStart_ = 0;
    lastAudioTs_ = 0;
    lastVideoTs_ = 0;
    // Means that no slot is taken yet. With 0 here the first picture would be moved on to slot 1.
    lastVideoSlot_ = -1;
    {
        std::lock_guard<std::mutex> l(audioLock_);
        audioList_.clear();
    }
    {
        std::lock_guard<std::mutex> l(videoLock_);
        videoList_.clear();
    }
    // Set before the threads start, because their loops leave as soon as they see it false.
    running_ = true;
    audioThread_ = std::thread([this] { audioEncodeThread(); });
    videoThread_ = std::thread([this] { videoEncodeThread(); });
    // Capture comes last, so that no failure above leaves the sinks attached.
    if (capture_.start) capture_.start(this, this);
    RTC_LOG(LS_INFO) << "Mp4Recorder::StartRecord end";
    return true;
}

void Mp4Recorder::abortStart() {
    if (capture_.stop) capture_.stop();
    // Copes with a start that got only part of the way, as encoders that were not created are
    // skipped. It runs before muxerLock_ is taken, because the encoder callbacks take that lock
    // too.
    releaseEncoders();
    {
        std::lock_guard<std::mutex> l(muxerLock_);
        muxer_.StopRecord();
    }
    std::lock_guard<std::mutex> l(marksLock_);
    if (marks_) fclose(marks_);
    marks_ = nullptr;
}

void Mp4Recorder::releaseEncoders() {
    if (videoEncoder_) {
        videoEncoder_->stop();
        delete videoEncoder_;
        videoEncoder_ = nullptr;
    }
    if (audioEncoder_) {
        audioEncoder_->stop();
        delete audioEncoder_;
        audioEncoder_ = nullptr;
    }
}

int Mp4Recorder::StopRecord() {
    RTC_LOG(LS_INFO) << "Mp4Recorder::StopRecord";
    // The exchange lets one caller alone see true, so two stops cannot both join the threads and
    // release the encoders.
    const bool wasRunning = running_.exchange(false);
    // Capture is detached first, so the lists stop growing before the threads are told to leave.
    if (capture_.stop) capture_.stop();
    if (wasRunning) {
        // Wakes a thread that sleeps on an empty list; it finds running_ false and leaves. No lock
        // is held across the joins, because the threads may still need the list locks and
        // muxerLock_ to finish their current item.
        audioSem_.post();
        if (audioThread_.joinable()) audioThread_.join();
        RTC_LOG(LS_INFO) << "Mp4Recorder::m_audioEncodeThread join";
        videoSem_.post();
        if (videoThread_.joinable()) videoThread_.join();
        RTC_LOG(LS_INFO) << "Mp4Recorder::m_videoEncodeThread join";
        // Possible only after both joins, as the threads call encode() on these objects. The muxer
        // is still open, so output that arrives during stop() can be taken.
        releaseEncoders();
        {
            std::lock_guard<std::mutex> l(audioLock_);
            // Items the threads had not taken when running_ fell are dropped here without being
            // encoded.
            audioList_.clear();
        }
        {
            std::lock_guard<std::mutex> l(videoLock_);
            videoList_.clear();
        }
        RTC_LOG(LS_INFO) << "Mp4Recorder::Clear frame";
        std::lock_guard<std::mutex> l(muxerLock_);
        muxer_.StopRecord();
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::StopRecord";
    {
        std::lock_guard<std::mutex> l(marksLock_);
        markCounter_ = 1;
        if (marks_) fclose(marks_);
        marks_ = nullptr;
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::StopRecord end";
    // The time in milliseconds of the last picture accepted from capture, on the recording's own
    // clock with pauses taken out.
    return lastVideoTs_;
}

void Mp4Recorder::PauseRecord() {
    RTC_LOG(LS_INFO) << "Mp4Recorder::PauseRecord";
    // Pausing only detaches capture. The threads keep running and encode what is already queued.
    if (capture_.stop) capture_.stop();
    pauseStart_ = nowMs_();
}

bool Mp4Recorder::ContinueRecord() {
    RTC_LOG(LS_INFO) << "Mp4Recorder::ContinueRecord";
    if (!running_) {
        // Nothing to resume: attaching now would hold the capture for no recording.
        RTC_LOG(LS_WARNING) << "Mp4Recorder::ContinueRecord not recording";
        return false;
    }
    // A pause from 10000 to 13000 adds 3000 ms, which the callbacks subtract so that the file
    // shows no gap. This comes before capture is attached again, so the first new buffer already
    // sees the new total. A zero pauseStart_ means that no pause is open.
    if (pauseStart_ != 0) pausedTotal_ += nowMs_() - pauseStart_;
    const bool ok = capture_.start ? capture_.start(this, this) : false;
    pauseStart_ = 0;
    return ok;
}

int Mp4Recorder::writeRecordMap(const char*, int) {
    std::lock_guard<std::mutex> l(marksLock_);
    // One text line per mark, the last picture's time and a running number: the first mark at five
    // seconds is "5000,1".
    const std::string line = std::to_string(lastVideoTs_.load()) + "," + std::to_string(markCounter_) + "\n";
    if (marks_) {
        fwrite(line.data(), 1, line.size(), marks_);
        // Flushed at once, so that a mark does not wait in the stdio buffer until the recording
        // stops.
        fflush(marks_);
    }
    // Returns the number just used and moves on, also when no marks file is open.
    return markCounter_++;
}

void Mp4Recorder::OnRecordAudioCallback(const uint8_t* pcm, int bytes, int64_t timeNs) {
    if (!pcm || bytes < 2) return;
    static std::atomic<int> calls{0};
    std::lock_guard<std::mutex> l(audioLock_);
    // Bounds the memory used when the encoder falls behind: the new buffer is dropped and the
    // queued ones stay. The log speaks at the first drop and then at every hundredth after it.
    if (audioList_.size() >= kMaxAudioBuffers) {
        if (droppedAudio_++ % 100 == 0)
            RTC_LOG(LS_WARNING) << "OnRecordAudioCallback: encoder behind, buffers dropped " << droppedAudio_.load();
        return;
    }
    // The samples are copied because encoding happens later on another thread. An odd last byte is
    // left out.
    std::vector<int16_t> copy(size_t(bytes) / 2);
    memcpy(copy.data(), pcm, copy.size() * 2);
    // The first buffer defines time zero for sound, and pictures have a base of their own, so both
    // streams begin at 0. With a base of 5000000000 ns, a buffer at 5020000000 ns lands at 20 ms.
    if (!audioBaseSet_) {
        audioBase_ = uint64_t(timeNs);
        audioBaseSet_ = true;
    }
    int64_t t = (timeNs - int64_t(audioBase_)) / 1000000 - pausedTotal_;
    // The encoder is handed exactly the captured samples and stamps its
    // frames from the first waiting sample, so stamps need only keep order.
    if (lastAudioTs_ != 0 && t < lastAudioTs_) t = lastAudioTs_;
    audioList_.emplace_back(std::move(copy), t);
    lastAudioTs_ = t;
    audioSem_.post();
    if (++calls % 100 == 0)
        RTC_LOG(LS_INFO) << "OnRecordAudioCallback m_audioFrameList size :" << audioList_.size() << " audio ts ms: " << t;
}

void Mp4Recorder::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timeNs,
                                        int width, int height) {
    if (!planes || !strides || width <= 0 || height <= 0) return;
    static std::atomic<int> calls{0};
    std::lock_guard<std::mutex> l(videoLock_);
    // A full list turns the new picture away before it is stamped, so it takes no slot on the time
    // grid.
    if (videoList_.size() >= kMaxVideoFrames) {
        ++droppedVideo_;
        return;
    }
    if (!videoBaseSet_) {
        videoBase_ = uint64_t(timeNs);
        videoBaseSet_ = true;
    }
    int64_t t = (timeNs - int64_t(videoBase_)) / 1000000 - pausedTotal_;
    const int p = lastVideoTs_;
    // A stamp behind the last accepted picture is moved 50 ms past that one, so time does not run
    // backwards: after 80, a picture at 60 becomes 130.
    if (t < p) {
        t = p + 50;
        RTC_LOG(LS_INFO) << "OnRecordVideoCallback: change from prev ts +50:" << t;
    }
    // Pictures sit on the frame rate's grid. A camera thread that wakes late
    // hands over two pictures close together; kept at their own stamps they
    // would share one tick of the rate players read from the file. The later
    // one takes the next free slot while that is at most one and a half
    // pictures after its own time, and is left out otherwise (a camera faster
    // than the set rate).
    const int fps = config_.fps > 0 ? config_.fps : 25;
    // Rounds to the nearest slot: at 25 pictures per second, 41 ms is 1.025 slots, so the picture
    // takes slot 1 and is stamped 40.
    int64_t slot = std::llround(double(t) * fps / 1000.0);
    // After slot 1, a picture at 50 ms also rounds to 1 and is moved to slot 2, stamped 80.
    if (slot <= lastVideoSlot_) slot = lastVideoSlot_ + 1;
    if (lastVideoSlot_ >= 0 && (slot * 1000 - t * fps) * 2 > 3 * 1000) return;
    lastVideoSlot_ = slot;
    t = slot * 1000 / fps;
    std::shared_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(width, height));
    // The planes are copied because the picture is encoded later, on another thread.
    frame->copyFrom(width, height, strides[0], strides[1], strides[2], planes[0], planes[1], planes[2]);
    // The next picture is compared with this value, and the marks and StopRecord report it too.
    lastVideoTs_ = int(t);
    videoList_.emplace_back(std::move(frame), t);
    videoSem_.post();
    if (++calls % 40 == 0)
        RTC_LOG(LS_INFO) << "OnRecordVideoCallback m_videoFrameList size :" << videoList_.size() << " video ts ms: " << t;
}

// Takes the two locks one after the other and never together, so the sum may combine two slightly
// different moments.
size_t Mp4Recorder::pendingFrames() {
    size_t n;
    {
        std::lock_guard<std::mutex> l(audioLock_);
        n = audioList_.size();
    }
    std::lock_guard<std::mutex> l(videoLock_);
    return n + videoList_.size();
}

void Mp4Recorder::audioEncodeThread() {
    RTC_LOG(LS_INFO) << "Mp4Recorder::AudioEncodeThread()";
    while (running_) {
        std::pair<std::vector<int16_t>, int64_t> item;
        {
            std::unique_lock<std::mutex> l(audioLock_);
            if (audioList_.empty()) {
                // The list lock is released before sleeping, or the capture callback could not add
                // the item being waited for.
                l.unlock();
                // Items taken without waiting leave their posts in the count, so this can return
                // while the list is still empty. The loop therefore looks again and does not
                // assume an item.
                audioSem_.wait();
                continue;
            }
            item = std::move(audioList_.front());
            audioList_.pop_front();
        }
        // Encoded output arrives inside encode(); no lock of ours is held here.
        std::unique_ptr<yalo::AudioFrameImpl> frame(yalo::AudioFrameImpl::create(
            config_.channels, config_.sampleRate, int(item.first.size()), item.first.data()));
        audioEncoder_->encode(frame.get(), int(item.second));
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::AudioEncodeThread() end";
}

// Mirrors audioEncodeThread with its own list, lock and semaphore, so a slow picture does not hold
// up the sound.
void Mp4Recorder::videoEncodeThread() {
    RTC_LOG(LS_INFO) << "Mp4Recorder::VideoEncodeThread()";
    while (running_) {
        std::pair<std::shared_ptr<yalo::VideoFrameImpl>, int64_t> item;
        {
            std::unique_lock<std::mutex> l(videoLock_);
            if (videoList_.empty()) {
                l.unlock();
                videoSem_.wait();
                continue;
            }
            item = std::move(videoList_.front());
            videoList_.pop_front();
        }
        // Called with videoLock_ released, so capture can queue pictures during a long encode. The
        // picture is freed when item goes out of scope.
        videoEncoder_->encode(item.first.get(), int(item.second));
    }
    RTC_LOG(LS_INFO) << "Mp4Recorder::VideoEncodeThread() end";
}

void Mp4Recorder::onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets, uint32_t timestamp,
                                 int, int) {
    if (!data || length <= 0 || nalCount <= 0 || !nalOffsets) return;
    // Sound and pictures are encoded on different threads but end up in the same file, so the
    // muxer takes one frame at a time.
    std::lock_guard<std::mutex> l(muxerLock_);
    // Two units led by an SPS are parameter sets without a picture. They are kept for the key
    // pictures that follow and not written on their own.
    if (nalCount == 2 && nalType(data + nalOffsets[0]) == 7) {
        if (size_t(length) > kMaxHeaderSize || nalOffsets[1] <= 0 || nalOffsets[1] >= length) return;
        header_.assign(data, data + length);
        headerOffsets_[0] = nalOffsets[0];
        headerOffsets_[1] = nalOffsets[1];
        return;
    }
    // The muxer recognises a key picture by its leading SPS and PPS, so a lone IDR unit gets the
    // kept sets put before it. With 30 header bytes and the PPS at 22, the offsets become 0, 22,
    // 30.
    if (nalCount == 1 && nalType(data) == 5 && !header_.empty()) {
        std::vector<uint8_t> frame(header_);
        frame.insert(frame.end(), data, data + length);
        const int offsets[3] = {headerOffsets_[0], headerOffsets_[1], int(header_.size())};
        muxer_.WriteH264Frame(frame.data(), int(frame.size()), 3, offsets, timestamp);
        return;
    }
    // Other output goes on unchanged, including key pictures that already carry their own sets.
    muxer_.WriteH264Frame(data, length, nalCount, nalOffsets, timestamp);
}

void Mp4Recorder::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    std::lock_guard<std::mutex> l(muxerLock_);
    muxer_.WriteAACFrame(data, length, timestamp);
}

Mp4Recorder* GetMp4Recorder() {
    // Built on the first call, which C++ makes safe for several threads, and never deleted, so no
    // destructor runs at process exit.
    static Mp4Recorder* recorder = new Mp4Recorder(
        // Shared with the publisher: recording never takes its pictures and sound away.
        [] {
            yalo::SharedCaptureControl shared = yalo::sharedEngineCapture();
            return CaptureControl{shared.start, shared.stop};
        }(),
        [] {
            // Runs at each StartRecord, so a recording uses the room settings in force at that
            // moment.
            const yalo::RoomConfig& c = yalo::engineRoomConfig();
            Mp4RecordConfig r;
            r.width = c.customizeWidth;
            r.height = c.customizeHeight;
            r.fps = c.videoFps;
            r.videoBitrate = c.videoBitrate;
            r.sampleRate = c.samplesPerSec;
            r.channels = c.audioChannels;
            r.audioBitrate = c.audioBitrate;
            return r;
        },
        [] {
            // A monotonic clock keeps pause lengths right when the system time is changed. It
            // measures pauses only, since media stamps come from the capture callbacks.
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        });
    return recorder;
}

// Pieces of a publisher's media loop that every RTC publisher family reuses:
// the capture pacing of video frames and audio blocks, the counters and
// one-second windows of the statistics report, and the marks of the timing
// record. Counters are relaxed atomics: the capture, encode, send and
// receive threads write them, the statistics thread reads and clears them.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "media_shared/rtc/common/YRtcTypes.h"

namespace webrtc {
struct RTPFragmentationHeader;
}

namespace yrtc {

// One fragment per NAL unit of an encoded frame: offsets[i] up to the next
// offset (the last up to the frame's end); units that are empty or outside
// the frame are left out.
void buildFragmentation(webrtc::RTPFragmentationHeader* frag, int length, int nalCount, const int* offsets);

// A configured capture rate below 1 or above 30 becomes 20.
int normalizeCaptureFps(int fps);

// Due times of paced video capture: 0, interval, 2 x interval, ... in a
// float, handed out truncated to whole ms. The first frame is due at once;
// frames that come late are taken back to back until the due time is ahead
// of the clock again. That catch-up needs a source holding the late frames;
// a source that had none when asked (a camera slower than the configured
// rate, or one that skips pictures after a stall or runs on its own phase)
// would leave the due time trailing the clock for good, and every later
// picture stamped earlier than it was captured while the audio keeps to the
// clock. So once the source has run dry, a frame that comes more than
// kLateMs after its due time is stamped with the clock and the due times
// continue from there.
class VideoCapturePacer {
public:
    static constexpr int64_t kLateMs = 10;

    explicit VideoCapturePacer(int fps);
    float intervalMs() const { return interval_; }
    // elapsedMs: since the first frame was taken (anything before it).
    bool due(int64_t elapsedMs) const;
    uint32_t dueTimestamp() const { return static_cast<uint32_t>(static_cast<int>(next_)); }
    // How far the clock is past the due time (ms).
    int64_t lag(int64_t elapsedMs) const { return elapsedMs - static_cast<int>(next_); }
    void advance() { next_ += interval_; }
    // The frame was due but the source had none.
    void noFrame() { dry_ = true; }
    // Before a frame taken at elapsedMs is stamped: after the source ran dry,
    // a due time more than kLateMs behind moves up to the clock. True when
    // moved.
    bool catchUp(int64_t elapsedMs);
    bool started() const { return started_; }
    void markStarted() { started_ = true; }

private:
    float interval_;
    float next_ = 0.0f;
    bool started_ = false;
    bool dry_ = false;
};

// Timestamps of 10 ms audio blocks: 10 ms per block, catching up in steps of
// 50 ms when the blocks fall more than 50 ms behind the clock. A source that
// holds the blocks of a stall and hands them over back to back needs no
// catch-up (the blocks carry their own 10 ms each, and jumping ahead would
// stamp them later than they were captured for good); only a source that ran
// dry while the timestamps already trailed the clock has lost blocks.
class AudioCaptureClock {
public:
    uint32_t timestamp() const { return ts_; }
    // After a block was queued, elapsedMs after the first block; true when
    // it had to catch up (the caller logs "audio ts:").
    bool advance(int64_t elapsedMs);
    // The source had no block at elapsedMs (after the first block).
    void noBlock(int64_t elapsedMs) { dryBehindMs_ = elapsedMs - static_cast<int64_t>(ts_); }

private:
    uint32_t ts_ = 0;
    int64_t dryBehindMs_ = 0;
};

// Counters of one statistics interval and of the running one-second window.
class PushStatistics {
public:
    static constexpr int kWindowMs = 1000;
    static constexpr int kVideoStallFrames = 5;
    static constexpr int kAudioStallPackets = 15;

    std::atomic<int64_t> videoBytes{0};
    std::atomic<int64_t> audioBytes{0};
    std::atomic<int> videoCaptured{0};
    std::atomic<int> videoEncoded{0};
    std::atomic<int> videoSent{0};
    std::atomic<int> videoSentSecond{0};
    std::atomic<int> audioCaptured{0};
    std::atomic<int> audioEncoded{0};
    std::atomic<int> audioSent{0};
    std::atomic<int> audioSentSecond{0};
    std::atomic<int> videoFractionLost{0};
    std::atomic<int> audioFractionLost{0};
    std::atomic<int> videoJitter{0};
    std::atomic<int> audioJitter{0};
    std::atomic<int> rttMs{100};
    std::atomic<int> audioLevel{-1};  // -1: never measured
    std::atomic<int> videoStallSeconds{0};
    std::atomic<int> audioStallSeconds{0};

    static void raise(std::atomic<int>& slot, int value);
    void countVideoSent() { ++videoSent; ++videoSentSecond; }
    void countAudioSent() { ++audioSent; ++audioSentSecond; }

    // Starts the window and the interval at nowMs.
    void start(int64_t nowMs);
    // One turn of the statistics loop: closes the one-second window when it
    // is over, and when more than intervalMs passed since the last report
    // fills *report and clears the interval's counters. True then.
    bool poll(int64_t nowMs, int intervalMs, PushStreamStatistics* report);
    // Frame and packet counters back to 0 (a new publish's statistics).
    void clearCounts();

private:
    void fill(int intervalMs, PushStreamStatistics* report) const;
    void clearInterval();

    int64_t windowStartMs_ = 0;
    int64_t lastReportMs_ = 0;
};

// Marks of the publish road and of the first media, for the timing record
// reported once per publish.
class PushTimeMarks {
public:
    std::atomic<int64_t> resetMs{-1};
    std::atomic<int64_t> publishStartMs{-1};
    std::atomic<int64_t> discoveryMs{-1};
    std::atomic<int64_t> offerMs{-1};
    std::atomic<int64_t> connectedMs{-1};
    std::atomic<int64_t> firstRtpMs{-1};
    std::atomic<int64_t> firstVideoMs{-1};
    std::atomic<int64_t> firstVideoAbsMs{-1};
    std::atomic<int64_t> lastVideoAbsMs{-1};

    // Sets the mark when it is still unset; true when this call set it.
    static bool setOnce(std::atomic<int64_t>& mark, int64_t value);
    // The record (durations whose end is not later than their start stay -1).
    TimeStatistics build(const std::string& server, const std::string& country, const std::string& city,
                         const std::string& isp) const;
    // Every mark from the reset time to the first video frame back to -1.
    void clear();
    // True exactly once until rearm(): the caller reports the record then.
    bool claimReport() { return !reported_.exchange(true); }
    bool reported() const { return reported_.load(); }
    void rearm() { reported_ = false; }

private:
    std::atomic<bool> reported_{false};
};

}  // namespace yrtc

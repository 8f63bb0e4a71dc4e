/*
 * Paces capture, counts media and turns counters and time marks into reports. Due times and audio
 * timestamps follow an elapsed time the caller passes in, and they catch up only after noFrame()
 * or noBlock() has told of a dry source. The counters are atomics shared between threads; after
 * start(), poll() closes the one-second window first, then fills the report and zeroes the
 * interval. Time marks use -1 for unset, and build() turns pairs of them into durations.
 */
#include "media_shared/rtc/ori/PushMediaStats.h"

#include <utility>
#include <vector>

#include "modules/include/module_common_types.h"

namespace yrtc {

void buildFragmentation(webrtc::RTPFragmentationHeader* frag, int length, int nalCount, const int* offsets) {
    std::vector<std::pair<size_t, size_t>> units;
    // With length 100 and offsets 0, 30, 30 the units are (0, 30) and (30, 70): the middle one
    // ends where it begins and is skipped.
    for (int i = 0; i < nalCount; ++i) {
        const int begin = offsets[i];
        const int end = i + 1 < nalCount ? offsets[i + 1] : length;
        if (begin < 0 || end > length || end <= begin) continue;
        units.emplace_back(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    }
    // The package's allocator copies from null arrays on first use: set them up here.
    const size_t n = units.size();
    frag->fragmentationVectorSize = static_cast<uint16_t>(n);
    frag->fragmentationOffset = new size_t[n]();
    frag->fragmentationLength = new size_t[n]();
    frag->fragmentationTimeDiff = new uint16_t[n]();
    frag->fragmentationPlType = new uint8_t[n]();
    for (size_t i = 0; i < n; ++i) {
        frag->fragmentationOffset[i] = units[i].first;
        frag->fragmentationLength[i] = units[i].second;
    }
}

int normalizeCaptureFps(int fps) { return fps < 1 || fps > 30 ? 20 : fps; }

VideoCapturePacer::VideoCapturePacer(int fps) : interval_(1000.0f / static_cast<float>(normalizeCaptureFps(fps))) {}

bool VideoCapturePacer::due(int64_t elapsedMs) const {
    if (!started_) return true;
    // Strictly less: a frame with due time 50 is taken from 51 ms on.
    return static_cast<uint32_t>(static_cast<int>(next_)) < static_cast<uint32_t>(elapsedMs);
}

bool VideoCapturePacer::catchUp(int64_t elapsedMs) {
    const bool dry = dry_;
    dry_ = false;
    // The flag is already cleared, so one dry spell allows at most one move. With a due time of
    // 100, a frame at 110 keeps it and one at 115 is stamped 115.
    if (!dry || !started_ || lag(elapsedMs) <= kLateMs) return false;
    next_ = static_cast<float>(elapsedMs);
    return true;
}

bool AudioCaptureClock::advance(int64_t elapsedMs) {
    // Both the present lag and the lag at the last dry moment must reach 51 ms. At ts_ 100,
    // noBlock(160) records 60; advance(170) then sees 70 and moves to 150.
    if (elapsedMs - static_cast<int64_t>(ts_) < 51 || dryBehindMs_ < 51) {
        ts_ += 10;
        return false;
    }
    ts_ += 50;
    return true;
}

void PushStatistics::raise(std::atomic<int>& slot, int value) {
    int cur = slot.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop ends once another thread has stored a value at
    // least as high.
    while (value > cur && !slot.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
    }
}

// Must run before the first poll(): from a start of 0, a large clock value would close a window at
// once.
void PushStatistics::start(int64_t nowMs) {
    windowStartMs_ = nowMs;
    lastReportMs_ = nowMs;
}

bool PushStatistics::poll(int64_t nowMs, int intervalMs, PushStreamStatistics* report) {
    if (nowMs - windowStartMs_ >= kWindowMs) {
        // exchange() reads and zeroes in one step, so a frame counted meanwhile falls into the
        // next window. Four frames make a stall second, five do not.
        if (videoSentSecond.exchange(0, std::memory_order_relaxed) < kVideoStallFrames) ++videoStallSeconds;
        if (audioSentSecond.exchange(0, std::memory_order_relaxed) < kAudioStallPackets) ++audioStallSeconds;
        windowStartMs_ = nowMs;
    }
    if (nowMs - lastReportMs_ <= intervalMs) return false;
    lastReportMs_ = nowMs;
    fill(intervalMs, report);
    clearInterval();
    return true;
}

void PushStatistics::fill(int intervalMs, PushStreamStatistics* r) const {
    // Whole seconds, at least 1 to keep the divisor from being 0: 2500 gives 2, 500 gives 1.
    const int secs = intervalMs / 1000 > 0 ? intervalMs / 1000 : 1;
    r->videoKbps = static_cast<int>(videoBytes.load() * 8 / secs / 1000);
    r->audioKbps = static_cast<int>(audioBytes.load() * 8 / secs / 1000);
    r->videoFps = videoSent.load() / secs;
    r->videoCaptureFps = videoCaptured.load() / secs;
    r->videoEncodeFps = videoEncoded.load() / secs;
    r->audioPacketRate = audioSent.load() / secs;
    r->audioCaptureRate = audioCaptured.load() / secs;
    r->audioEncodeRate = audioEncoded.load() / secs;
    r->videoFractionLost = videoFractionLost.load();
    r->audioFractionLost = audioFractionLost.load();
    r->videoJitter = videoJitter.load();
    r->audioJitter = audioJitter.load();
    r->rttMs = rttMs.load();
    const int level = audioLevel.load();
    r->audioLevel = level < 0 ? 0.0f : static_cast<float>(level);
    r->videoStallSeconds = videoStallSeconds.load();
    r->audioStallSeconds = audioStallSeconds.load();
}

// The one-second counters are left alone, since zeroing them mid-window could make a normal second
// count as a stall.
void PushStatistics::clearInterval() {
    videoBytes = 0;
    audioBytes = 0;
    videoCaptured = 0;
    videoEncoded = 0;
    videoSent = 0;
    audioCaptured = 0;
    audioEncoded = 0;
    audioSent = 0;
    videoFractionLost = 0;
    audioFractionLost = 0;
    videoJitter = 0;
    audioJitter = 0;
    videoStallSeconds = 0;
    audioStallSeconds = 0;
}

void PushStatistics::clearCounts() {
    videoCaptured = 0;
    videoEncoded = 0;
    videoSent = 0;
    videoSentSecond = 0;
    audioCaptured = 0;
    audioEncoded = 0;
    audioSent = 0;
    audioSentSecond = 0;
}

bool PushTimeMarks::setOnce(std::atomic<int64_t>& mark, int64_t value) {
    int64_t unset = -1;
    // The strong form matters without a retry loop: a spurious failure would read as "already
    // set".
    return mark.compare_exchange_strong(unset, value);
}

TimeStatistics PushTimeMarks::build(const std::string& server, const std::string& country, const std::string& city,
                                    const std::string& isp) const {
    auto span = [](int64_t from, int64_t to) {
        return from >= 0 && to >= 0 && to > from ? static_cast<int>(to - from) : -1;
    };
    TimeStatistics t;
    const int64_t reset = resetMs.load();
    t.rtcHostElapsed = span(reset, discoveryMs.load());
    t.sdpOfferElapsed = span(discoveryMs.load(), offerMs.load());
    t.iceElapsed = span(offerMs.load(), connectedMs.load());
    t.firstRtpElapsed = span(reset, firstRtpMs.load());
    if (firstVideoMs.load() >= 0) {
        t.firstVideoElapsed = span(reset, firstVideoMs.load());
        t.firstVideoAbsTime = firstVideoAbsMs.load();
        t.lastVideoAbsTime = lastVideoAbsMs.load();
    }
    t.retryRtcHost = 0;
    t.rtcHost = server;
    t.country = country;
    t.city = city;
    t.isp = isp;
    return t;
}

void PushTimeMarks::clear() {
    resetMs = -1;
    publishStartMs = -1;
    discoveryMs = -1;
    offerMs = -1;
    connectedMs = -1;
    firstRtpMs = -1;
    firstVideoMs = -1;
    firstVideoAbsMs = -1;
}

}  // namespace yrtc

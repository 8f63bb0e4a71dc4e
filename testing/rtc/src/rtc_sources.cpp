/*
 * Feeds a test with drawn pictures and generated or loaded sound, and records encoded output. Both
 * sources are pulled: a call reads the injected clock, works out how many pictures or 10 ms blocks
 * have come due since the first pull, and hands over at most one. Time thus starts at the first
 * pull, not at construction. Each object's mutex guards its state, so a test can query it while
 * another thread pulls or delivers.
 */
#include "ytesting/rtc_sources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "wav_file.h"

namespace ytesting {

// The steady clock has an unspecified epoch, so only differences between readings mean anything;
// it never steps back when the system time is changed.
MsClock steadyMsClock() {
    return [] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

// Odd sizes are rounded down so that the chroma planes are exactly half as wide and high: 641
// becomes 640.
SyntheticVideoSource::SyntheticVideoSource(int width, int height, int fps, MsClock clock)
    : width_(std::max(2, width & ~1)), height_(std::max(2, height & ~1)), fps_(std::max(1, fps)),
      clock_(std::move(clock)) {}

int SyntheticVideoSource::delivered() const {
    std::lock_guard<std::mutex> l(mu_);
    return delivered_;
}

void SyntheticVideoSource::getVideoFrame(int* width, int* height, uint8_t* yPlane, int* yStride, uint8_t* uPlane,
                                         int* uStride, uint8_t* vPlane, int* vStride, int* timestampMs, bool* got) {
    // Returning here leaves the start time unset, so a call without planes does not start the
    // picture clock.
    if (!yPlane || !uPlane || !vPlane) return;
    const int64_t now = clock_();
    std::lock_guard<std::mutex> l(mu_);
    if (!started_) {
        started_ = true;
        startMs_ = now;
    }
    const int64_t due = (now - startMs_) * fps_ / 1000 + 1;  // pictures due so far
    // Nothing is due yet: no output is written, `got` included, so the caller must clear it
    // beforehand.
    if (next_ >= due) return;
    // A puller two pictures behind catches up one per call; further behind, it skips to the
    // newest. At 30 fps with next_ at 3 and 1000 ms elapsed, due is 31, so picture 30 comes next
    // and 3 to 29 are never drawn.
    if (due - next_ > 2) next_ = due - 1;
    const int64_t number = next_++;
    const int cw = (width_ + 1) / 2;
    webrtc::videocapturemodule::DrawSyntheticPattern(static_cast<uint32_t>(number), width_, height_, yPlane, width_,
                                                     uPlane, cw, vPlane, cw);
    if (width) *width = width_;
    if (height) *height = height_;
    if (yStride) *yStride = width_;
    if (uStride) *uStride = cw;
    if (vStride) *vStride = cw;
    if (timestampMs) *timestampMs = static_cast<int>(startMs_ + number * 1000 / fps_);
    if (got) *got = true;
    ++delivered_;
    // Numbers only grow, which keeps this list sorted for the binary searches below.
    handedOut_.emplace_back(number, now);
    if (handedOut_.size() > 10000) handedOut_.pop_front();
}

int64_t SyntheticVideoSource::handedOutAtMs(int64_t number) const {
    std::lock_guard<std::mutex> l(mu_);
    // INT64_MIN sorts before any real time, so the search lands on the entry for this number if
    // there is one. Skipped pictures and those beyond the last 10000 give -1.
    const auto it = std::lower_bound(handedOut_.begin(), handedOut_.end(), std::make_pair(number, INT64_MIN));
    return it != handedOut_.end() && it->first == number ? it->second : -1;
}

// Counts pictures handed out with numbers from first to last, both included; skipped numbers do
// not count.
int SyntheticVideoSource::handedOutIn(int64_t first, int64_t last) const {
    std::lock_guard<std::mutex> l(mu_);
    const auto from = std::lower_bound(handedOut_.begin(), handedOut_.end(), std::make_pair(first, INT64_MIN));
    const auto to = std::lower_bound(handedOut_.begin(), handedOut_.end(), std::make_pair(last + 1, INT64_MIN));
    return static_cast<int>(to - from);
}

SyntheticAudioSource::SyntheticAudioSource(int sampleRate, int channels, MsClock clock)
    : sampleRate_(sampleRate >= 8000 && sampleRate <= 192000 ? sampleRate : 48000),
      channels_(channels == 2 ? 2 : 1), clock_(std::move(clock)) {}

// There is no resampling: a file at another rate is refused and the earlier sound stays.
// Conversion runs before the lock is taken, so a pull waits only for the swap.
bool SyntheticAudioSource::loadWav(const std::string& path) {
    yalo_audio::WavData wav;
    if (!yalo_audio::readWav(path, &wav) || wav.rate != sampleRate_ || wav.channels < 1 || wav.samples.empty())
        return false;
    const size_t frames = wav.samples.size() / static_cast<size_t>(wav.channels);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels_));
    for (size_t f = 0; f < frames; ++f) {
        const int16_t* in = &wav.samples[f * static_cast<size_t>(wav.channels)];
        for (int c = 0; c < channels_; ++c) {
            int v;
            if (channels_ == 1) {
                int sum = 0;
                for (int k = 0; k < wav.channels; ++k) sum += in[k];
                v = sum / wav.channels;
            } else {
                // A mono file is copied to both channels; from a file with more than two, the
                // first two are used.
                v = in[c % wav.channels];
            }
            pcm[f * static_cast<size_t>(channels_) + static_cast<size_t>(c)] = static_cast<int16_t>(v);
        }
    }
    std::lock_guard<std::mutex> l(mu_);
    wav_.swap(pcm);
    wavPos_ = 0;
    return true;
}

// The caller must hold mu_. After a 5 s gap with one block produced, due is 501 and produced_
// jumps to 401, so 100 blocks are made. Time stamps jump with it, but the wave or tone resumes
// where it stopped.
void SyntheticAudioSource::produce(int64_t now) {
    if (!started_) {
        started_ = true;
        startMs_ = now;
    }
    const int64_t due = (now - startMs_) / 10 + 1;
    if (due - produced_ > 100) produced_ = due - 100;  // at most one second is kept
    const int values = blockValues();
    while (produced_ < due) {
        std::vector<int16_t> block(static_cast<size_t>(values));
        if (!wav_.empty()) {
            for (int i = 0; i < values; ++i) {
                block[static_cast<size_t>(i)] = wav_[wavPos_];
                wavPos_ = (wavPos_ + 1) % wav_.size();
            }
        } else {
            for (int f = 0; f < values / channels_; ++f) {
                // The phase carries over between blocks, so the tone has no click at their edges.
                const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(phase_)));
                phase_ += 2 * M_PI * 440.0 / sampleRate_;
                if (phase_ > 2 * M_PI) phase_ -= 2 * M_PI;
                for (int c = 0; c < channels_; ++c) block[static_cast<size_t>(f * channels_ + c)] = v;
            }
        }
        queue_.emplace_back(startMs_ + produced_ * 10, std::move(block));
        if (queue_.size() > 100) queue_.pop_front();
        ++produced_;
    }
}

// `samples` counts values over all channels. Blocks fall due even when nothing is taken, and a
// block larger than `samples` loses its tail, because the whole block is popped.
int SyntheticAudioSource::getAudioFrame(int16_t* dst, int samples, int* timestampMs, bool take, int) {
    const int64_t now = clock_();
    std::lock_guard<std::mutex> l(mu_);
    produce(now);
    if (!take || !dst || samples <= 0 || queue_.empty()) return 0;
    const std::vector<int16_t>& block = queue_.front().second;
    const int n = std::min(samples, static_cast<int>(block.size()));
    std::memcpy(dst, block.data(), static_cast<size_t>(n) * sizeof(int16_t));
    if (timestampMs) *timestampMs = static_cast<int>(queue_.front().first);
    queue_.pop_front();
    return n;
}

void RecordingEncodedSink::onEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets,
                                          uint32_t timestampMs, int flag) {
    Video v;
    // The bytes are copied, so the record does not depend on the caller's buffer; null or empty
    // data still adds an entry.
    if (data && length > 0) v.data.assign(data, data + length);
    if (nalOffsets && nalCount > 0) v.nalOffsets.assign(nalOffsets, nalOffsets + nalCount);
    v.timestampMs = timestampMs;
    v.flag = flag;
    std::lock_guard<std::mutex> l(mu_);
    video_.push_back(std::move(v));
}

void RecordingEncodedSink::onEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs) {
    Audio a;
    if (data && length > 0) a.data.assign(data, data + length);
    a.timestampMs = timestampMs;
    std::lock_guard<std::mutex> l(mu_);
    audio_.push_back(std::move(a));
}

std::vector<RecordingEncodedSink::Video> RecordingEncodedSink::video() const {
    std::lock_guard<std::mutex> l(mu_);
    return video_;
}

std::vector<RecordingEncodedSink::Audio> RecordingEncodedSink::audio() const {
    std::lock_guard<std::mutex> l(mu_);
    return audio_;
}

}  // namespace ytesting

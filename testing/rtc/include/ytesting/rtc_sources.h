// Synthetic sources for the RTC stack's external-source interfaces, for tests,
// the demo and benchmarks: a camera of the synthetic test pattern (the picture
// number drawn into the pixels, read back with ReadSyntheticPictureNumber), a
// microphone of a 440 Hz tone or a WAV file in 10 ms blocks, and an encoded
// data sink that records what it is given. Time comes from an injectable
// millisecond clock, so tests step it instead of waiting.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IYRTC.h"

namespace ytesting {

// Milliseconds of some monotonic clock.
using MsClock = std::function<int64_t()>;
// The steady clock, in ms.
MsClock steadyMsClock();

// Pictures of the synthetic pattern at a set size and rate. A picture is due
// every 1000 / fps ms from the first call on; getVideoFrame hands out the
// next due picture (number 0, 1, 2, ...) with its scheduled capture time.
// A reader more than two pictures behind skips the missed ones, as a camera
// drops frames.
class SyntheticVideoSource : public yrtc::ExtVideoSource {
public:
    SyntheticVideoSource(int width, int height, int fps, MsClock clock = steadyMsClock());

    void getVideoFrame(int* width, int* height, uint8_t* yPlane, int* yStride, uint8_t* uPlane, int* uStride,
                       uint8_t* vPlane, int* vStride, int* timestampMs, bool* got) override;

    int width() const { return width_; }
    int height() const { return height_; }
    // Pictures handed out so far.
    int delivered() const;
    // When picture |number| was handed out (the clock's ms), -1 when it was
    // not (skipped, not yet due, or older than the last 10000).
    int64_t handedOutAtMs(int64_t number) const;
    // How many of the pictures numbered |first| to |last| were handed out:
    // what a receiver can have got of that span.
    int handedOutIn(int64_t first, int64_t last) const;

private:
    const int width_, height_, fps_;
    MsClock clock_;
    mutable std::mutex mu_;
    bool started_ = false;
    int64_t startMs_ = 0;
    int64_t next_ = 0;  // number of the next picture
    int delivered_ = 0;
    std::deque<std::pair<int64_t, int64_t>> handedOut_;  // number and ms, oldest first
};

// 10 ms blocks of 16-bit PCM at a set rate and channel count: a 440 Hz sine
// (amplitude 8000) or, after loadWav, the file's audio looped (converted to
// the set channel count; its rate must equal the set rate). Blocks become due
// every 10 ms from the first call on; up to one second of them is kept for a
// slow reader (older ones are dropped).
class SyntheticAudioSource : public yrtc::ExtAudioSource {
public:
    SyntheticAudioSource(int sampleRate, int channels, MsClock clock = steadyMsClock());

    // false when the file is not 16-bit PCM WAV at the set rate.
    bool loadWav(const std::string& path);

    // Copies min(samples, block) values of the oldest due block; returns the
    // values copied (0 when take is false or nothing is due).
    int getAudioFrame(int16_t* dst, int samples, int* timestampMs, bool take, int unused) override;

    int blockValues() const { return sampleRate_ / 100 * channels_; }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

private:
    void produce(int64_t now);
    const int sampleRate_, channels_;
    MsClock clock_;
    std::mutex mu_;
    bool started_ = false;
    int64_t startMs_ = 0;
    int64_t produced_ = 0;  // blocks made so far
    std::deque<std::pair<int64_t, std::vector<int16_t>>> queue_;  // (capture ms, block)
    double phase_ = 0;
    std::vector<int16_t> wav_;  // interleaved at the set channel count
    size_t wavPos_ = 0;
};

// Records the publisher's encoded output.
class RecordingEncodedSink : public yrtc::EncodedDataCallBack {
public:
    struct Video {
        std::vector<uint8_t> data;
        std::vector<int> nalOffsets;
        uint32_t timestampMs = 0;
        int flag = 0;
    };
    struct Audio {
        std::vector<uint8_t> data;
        uint32_t timestampMs = 0;
    };

    void onEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets, uint32_t timestampMs,
                        int flag) override;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs) override;

    std::vector<Video> video() const;
    std::vector<Audio> audio() const;

private:
    mutable std::mutex mu_;
    std::vector<Video> video_;
    std::vector<Audio> audio_;
};

}  // namespace ytesting

// Helpers of the AV engine tests: waiting, sinks that record
// what they receive, and a WAV microphone of a known amplitude.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYaloAVEngine.h"

namespace avtest {

// Whether a line holding |text| was logged (|log| counts the lines holding a text).
template <typename Log>
bool logged(Log& log, const std::string& text) { return log.count(text) > 0; }

// Polls |pred| every 2 ms on the calling thread, so |pred| must do its own locking for state that
// other threads change. The steady clock keeps the deadline unaffected by changes to the system
// time.
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check, for a condition that came true during the final sleep; with |ms| at 0 it is
    // the only one.
    return pred();
}

struct VideoCall {
    int width = 0, height = 0;
    int64_t ts = 0;
    std::vector<uint8_t> y, u, v;  // packed copies (rows of width and (width + 1) / 2)
};

// Copies each captured picture, since the planes belong to the caller. The methods lock |mu|; a
// test that reads |calls| directly while capture runs must lock it too.
class VideoSink : public IYaloVideoCaptureEvent {
public:
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t ts, int w,
                               int h) override {
        VideoCall c;
        c.width = w;
        c.height = h;
        c.ts = ts;
        // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Copied row by row to leave out the padding between the width and the stride.
        for (int r = 0; r < h; ++r) c.y.insert(c.y.end(), planes[0] + r * strides[0], planes[0] + r * strides[0] + w);
        for (int r = 0; r < ch; ++r) {
            c.u.insert(c.u.end(), planes[1] + r * strides[1], planes[1] + r * strides[1] + cw);
            c.v.insert(c.v.end(), planes[2] + r * strides[2], planes[2] + r * strides[2] + cw);
        }
        // Taken only after the copying, so a test polling size() is not held up by it.
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(std::move(c));
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return calls.size();
    }
    VideoCall last() {
        std::lock_guard<std::mutex> lock(mu);
        // Before the first picture this gives an empty call of size 0x0.
        return calls.empty() ? VideoCall() : calls.back();
    }
    std::mutex mu;
    std::vector<VideoCall> calls;
};

class AudioSink : public IYaloAudioCaptureEvent {
public:
    void OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t ts) override {
        std::lock_guard<std::mutex> lock(mu);
        // |bytes| / 2 samples of 16 bits; |sizes| keeps the byte count as delivered.
        blocks.emplace_back(reinterpret_cast<const int16_t*>(data), reinterpret_cast<const int16_t*>(data) + bytes / 2);
        sizes.push_back(bytes);
        stamps.push_back(ts);
    }
    int64_t totalBytes() {
        std::lock_guard<std::mutex> lock(mu);
        int64_t n = 0;
        for (int b : sizes) n += b;
        return n;
    }
    std::mutex mu;
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int> sizes;
    std::vector<int64_t> stamps;
};

// Keeps only the latest preview picture, with a count of all delivered.
class PreviewSink : public IYaloVideoPreviewEvent {
public:
    void OnPreviewFrame(const uint8_t* argb, int w, int h, int stride) override {
        std::lock_guard<std::mutex> lock(mu);
        width = w;
        height = h;
        this->stride = stride;
        // Whole rows are kept, padding included, so pixel (x, y) starts at y * stride + x * 4. The
        // cast makes the product size_t rather than int.
        pixels.assign(argb, argb + static_cast<size_t>(stride) * h);
        ++count;
    }
    std::mutex mu;
    int width = 0, height = 0, stride = 0, count = 0;
    std::vector<uint8_t> pixels;
};

// A mono 48 kHz WAV file of a square wave of +-amplitude (one second).
inline bool writeSquareWav(const std::string& path, int amplitude) {
    const int rate = 48000, frames = rate;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Values are written in the machine's byte order, which must be little-endian, as WAV
    // requires.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 36 header bytes and 96000 of samples give
    // 96036.
    u32(36 + frames * 2);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // A format block of 16 bytes: PCM, one channel, 48000 samples and 96000 bytes a second, 2
    // bytes per frame, 16 bits.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(frames * 2);
    for (int i = 0; i < frames; ++i) {
        // The sign flips every 24 samples, so a period is 48 samples, or 1 kHz, starting on the
        // negative half. |amplitude| must fit in 16 bits.
        int16_t s = static_cast<int16_t>((i / 24) % 2 ? amplitude : -amplitude);
        std::fwrite(&s, 2, 1, f);
    }
    // Buffered samples may reach the disk only at close, so its result counts.
    return std::fclose(f) == 0;
}

}  // namespace avtest

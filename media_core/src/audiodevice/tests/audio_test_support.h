// Shared pieces of the audio device tests: log capture, WAV files and tone measures.
#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace yalo_audio_test {

// Every log line while it exists.
class LogCapture : public rtc::LogSink {
public:
    LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
    ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
    void OnLogMessage(const std::string& line) override {
        std::lock_guard<std::mutex> l(mu_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }
    bool has(const std::string& text) {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Index of the first line holding `text` at or after `from`; -1 if none.
    int find(const std::string& text, int from = 0) {
        auto all = lines();
        for (size_t i = static_cast<size_t>(from); i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    void clear() {
        std::lock_guard<std::mutex> l(mu_);
        lines_.clear();
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

inline void writeWav(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Interleaved samples of a canonical 16-bit PCM WAV file (the data chunk).
inline std::vector<int16_t> readWavSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    size_t at = 12;
    while (at + 8 <= data.size()) {
        const uint32_t size = static_cast<uint8_t>(data[at + 4]) | static_cast<uint8_t>(data[at + 5]) << 8 |
                              static_cast<uint8_t>(data[at + 6]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(data[at + 7])) << 24;
        if (data.compare(at, 4, "data") == 0) {
            const size_t n = std::min<size_t>(size, data.size() - at - 8) / 2;
            out.resize(n);
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<int16_t>(static_cast<uint8_t>(data[at + 8 + 2 * i]) |
                                              static_cast<uint8_t>(data[at + 9 + 2 * i]) << 8);
            return out;
        }
        at += 8 + size;
    }
    return out;
}

inline std::vector<int16_t> channel(const std::vector<int16_t>& interleaved, int channels, int which) {
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(which); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

// Frequency (Hz) of the strongest component between 50 Hz and maxHz, by a
// DFT on 10 Hz steps refined to 1 Hz around the best (pass ~0.1 s of audio).
inline double peakFrequency(const std::vector<int16_t>& x, int rate, double maxHz = 4000) {
    auto power = [&](double f) {
        double re = 0, im = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double a = 2 * M_PI * f * static_cast<double>(i) / rate;
            re += x[i] * std::cos(a);
            im += x[i] * std::sin(a);
        }
        return re * re + im * im;
    };
    double best = 0, bestPower = -1;
    for (double f = 50; f < std::min(maxHz, rate / 2.0); f += 10) {
        const double p = power(f);
        if (p > bestPower) bestPower = p, best = f;
    }
    for (double f = best - 10; f <= best + 10; f += 1) {
        const double p = power(f);
        if (p > bestPower) bestPower = p, best = f;
    }
    return best;
}

inline double rms(const std::vector<int16_t>& x) {
    if (x.empty()) return 0;
    double s = 0;
    for (int16_t v : x) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace yalo_audio_test

// Tone measures of the audio device tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "wav_file.h"


namespace yalo_audio_test {

// Interleaved samples of a 16-bit PCM WAV file (empty when unreadable).
inline std::vector<int16_t> readWavSamples(const std::string& path) {
    yalo_audio::WavData wav;
    return yalo_audio::readWav(path, &wav) ? wav.samples : std::vector<int16_t>();
}

inline void writeWav(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels) {
    yalo_audio::WavWriter w;
    if (w.open(path, rate, channels)) w.write(samples.data(), static_cast<int>(samples.size()) / channels);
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

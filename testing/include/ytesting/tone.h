// Power of one frequency in 16-bit PCM (Goertzel), for tests that look for
// a test tone in what was played or received.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cmath>

namespace ytesting {

inline double tonePower(const int16_t* pcm, size_t count, double hz, int sampleRate = 48000) {
    const double c = 2 * std::cos(2 * M_PI * hz / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = pcm[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

}  // namespace ytesting

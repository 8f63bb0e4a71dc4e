// Checks on played audio: a WAV file as 48 kHz mono PCM (through ffmpeg)
// and the power of one frequency in it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ytesting/peers.h"

namespace pcmcheck {

// Power of `hz` in 16-bit mono PCM at 48 kHz (Goertzel).
inline double TonePower(const std::vector<int16_t>& pcm, double hz) {
    const double w = 2 * M_PI * hz / 48000.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : pcm) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The WAV file as 48 kHz mono samples (`raw` is a scratch file).
inline std::vector<int16_t> ReadPcm(const std::string& wav, const std::string& raw) {
    EXPECT_EQ(ytesting::runFfmpeg({"-y", "-i", wav, "-ac", "1", "-ar", "48000", "-f", "s16le", raw}), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

}  // namespace pcmcheck

// Checks on played audio: a WAV file as 48 kHz mono PCM (through ffmpeg)
// and the power of one frequency in it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ytesting/peers.h"
#include "ytesting/tone.h"

namespace pcmcheck {

// Power of `hz` in 16-bit mono PCM at 48 kHz.
inline double TonePower(const std::vector<int16_t>& pcm, double hz) {
    return ytesting::tonePower(pcm.data(), pcm.size(), hz);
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

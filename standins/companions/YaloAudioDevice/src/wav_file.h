// 16-bit PCM WAV reading and writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace yalo_audio {

struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a RIFF/WAVE file of 16-bit PCM; false for anything else.
bool readWav(const std::string& path, WavData* out);

class WavWriter {
public:
    ~WavWriter() { close(); }
    bool open(const std::string& path, int rate, int channels);
    void write(const int16_t* samples, int frames);
    // Fixes the sizes in the header and closes the file.
    void close();

private:
    FILE* f_ = nullptr;
    int channels_ = 0;
    uint64_t dataBytes_ = 0;
};

}  // namespace yalo_audio

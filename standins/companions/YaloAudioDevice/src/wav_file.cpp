/*
 * Turns WAV bytes into interleaved 16-bit samples and back, assembling each number low byte first
 * so the host's byte order doesn't matter. Reading loads the file into memory, then walks its
 * chunks until it has a format and the sample data after it. Writing goes in three steps: open
 * puts down a header with zero sizes, write appends samples and counts bytes, and close goes back
 * to fill in the sizes.
 */
#include "wav_file.h"

#include <cstring>

namespace yalo_audio {

namespace {

// The top byte is widened to unsigned first, since shifting it by 24 as an int could reach the
// sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool readWav(const std::string& path, WavData* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> d;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        d.insert(d.end(), buf, buf + n);
        if (d.size() > (512u << 20)) break;  // 512 MiB is more than any test tone needs
    }
    std::fclose(f);
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    bool fmt = false;
    while (d.size() - pos >= 8) {
        const uint8_t* c = d.data() + pos;
        uint32_t size = le32(c + 4);
        size_t body = pos + 8;
        // A chunk that claims more bytes than remain is cut to what the file holds, so a truncated
        // recording still yields its samples.
        if (size > d.size() - body) size = static_cast<uint32_t>(d.size() - body);
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            uint16_t format = le16(d.data() + body);
            // These fields are stored before the checks below, so a false return can leave them
            // changed.
            out->channels = le16(d.data() + body + 2);
            out->rate = static_cast<int>(le32(d.data() + body + 4));
            uint16_t bits = le16(d.data() + body + 14);
            if ((format != 1 && format != 0xFFFE) || bits != 16 || out->channels < 1 || out->channels > 8 ||
                out->rate < 8000 || out->rate > 192000)
                return false;
            fmt = true;
        } else if (std::memcmp(c, "data", 4) == 0 && fmt) {
            // Rounds down to whole frames: 11 bytes of stereo give 5 samples, then 2 frames, so 4
            // samples.
            size_t count = size / 2 / static_cast<size_t>(out->channels) * static_cast<size_t>(out->channels);
            out->samples.resize(count);
            for (size_t i = 0; i < count; ++i) out->samples[i] = static_cast<int16_t>(le16(d.data() + body + i * 2));
            return count > 0;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

bool WavWriter::open(const std::string& path, int rate, int channels) {
    // Finishes any earlier file first, so one writer can be reused.
    close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    channels_ = channels;
    dataBytes_ = 0;
    uint8_t h[44] = {0};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<uint16_t>(channels));
    put32(h + 24, static_cast<uint32_t>(rate));
    put32(h + 28, static_cast<uint32_t>(rate * channels * 2));
    put16(h + 32, static_cast<uint16_t>(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    std::fwrite(h, 1, sizeof(h), f_);
    return true;
}

void WavWriter::write(const int16_t* samples, int frames) {
    if (!f_ || frames <= 0) return;
    size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    std::vector<uint8_t> b(n * 2);
    for (size_t i = 0; i < n; ++i) put16(b.data() + i * 2, static_cast<uint16_t>(samples[i]));
    // Counts the bytes fwrite accepted, not those requested, so a short write isn't overstated in
    // the header.
    dataBytes_ += std::fwrite(b.data(), 1, b.size(), f_);
}

void WavWriter::close() {
    if (!f_) return;
    uint32_t data = dataBytes_ > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(dataBytes_);
    uint8_t v[4];
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 960 data bytes give 996.
    put32(v, data + 36);
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(v, 1, 4, f_);
    put32(v, data);
    std::fseek(f_, 40, SEEK_SET);
    std::fwrite(v, 1, 4, f_);
    std::fclose(f_);
    f_ = nullptr;
}

}  // namespace yalo_audio

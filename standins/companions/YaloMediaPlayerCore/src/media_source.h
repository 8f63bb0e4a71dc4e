// Where a player's pictures and sound come from: a file or URL through libavformat and
// libavcodec, or synthetic media for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yalo_player_core {

constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;

struct MediaFrame {
    bool video = false;
    int64_t ptsMs = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // video: width * height * 4
    std::vector<int16_t> pcm;   // audio: interleaved, kAudioChannels at kAudioRate
};

class MediaSource {
public:
    virtual ~MediaSource() = default;
    // False with a reason when the media cannot be opened.
    virtual bool open(std::string* error) = 0;
    // 1: a frame in out; 0: end of the media; -1: a read error (reason in *error).
    virtual int read(MediaFrame* out, std::string* error) = 0;
    // Moves so that the next frames start at or just before posMs.
    virtual bool seek(int64_t posMs) = 0;
    virtual bool hasVideo() const = 0;
    virtual bool hasAudio() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int64_t durationMs() const = 0;
};

// "scripted:" URLs make synthetic media; everything else goes to libavformat. abort is
// watched during blocking network reads. options go to libavformat's open (for example
// "headers"); they may replace the defaults ("rw_timeout": 10 s in microseconds).
using SourceOptions = std::map<std::string, std::string>;
std::unique_ptr<MediaSource> createMediaSource(const std::string& url, const std::atomic<bool>* abort,
                                               const SourceOptions& options = {});

}  // namespace yalo_player_core

// Synthetic media for tests:
// "scripted:duration=ms&width=w&height=h&fps=f&audio=0&fail=1&openDelay=ms&shortFrames=1".
// shortFrames=1 delivers pictures whose byte count is 4 less than width * height * 4.
// Pictures are a grey ramp with a bar that moves with time; the sound is a 440 Hz tone.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "media_source.h"

namespace yalo_player_core {

std::unique_ptr<MediaSource> createFfmpegSource(const std::string& url, const std::atomic<bool>* abort,
                                               const SourceOptions& options);

namespace {

constexpr const char* kScheme = "scripted:";
// One block is 20 ms: 960 samples per channel at 48000 Hz, or 1920 values in stereo.
constexpr int kAudioBlockMs = 20;

// Splits at "&" and then at the first "=". Pieces without "=" are ignored, a repeated key keeps
// its last value, and nothing is percent-decoded.
std::map<std::string, std::string> parseQuery(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos) amp = text.size();
        std::string piece = text.substr(pos, amp - pos);
        size_t eq = piece.find('=');
        if (eq != std::string::npos) out[piece.substr(0, eq)] = piece.substr(eq + 1);
        // Ends the loop after the last piece, because amp was set to text.size(): for "a=1&b=2"
        // pos goes 0, 4, 8, and 8 is past the size of 7.
        pos = amp + 1;
    }
    return out;
}

// A missing, malformed or out-of-range value gives the default and is not clamped to the nearest
// limit: width=5000 gives 64, not 1920.
int64_t number(const std::map<std::string, std::string>& q, const char* key, int64_t def, int64_t lo, int64_t hi) {
    auto it = q.find(key);
    if (it == q.end()) return def;
    char* end = nullptr;
    long long v = std::strtoll(it->second.c_str(), &end, 10);
    if (!end || *end || it->second.empty() || v < lo || v > hi) return def;
    return v;
}

// Generates frames on demand from two counters, one for pictures and one for sound blocks. Times
// and content are computed from the counters, so a seek only has to set them, and the same
// position gives the same frame each time.
class ScriptedSource final : public MediaSource {
public:
    ScriptedSource(const std::string& query, const std::atomic<bool>* abort) : abort_(abort) {
        auto q = parseQuery(query);
        openDelay_ = number(q, "openDelay", 0, 0, 60000);
        duration_ = number(q, "duration", 1000, 1, 3600 * 1000);
        width_ = static_cast<int>(number(q, "width", 64, 2, 1920));
        height_ = static_cast<int>(number(q, "height", 48, 2, 1080));
        fps_ = static_cast<int>(number(q, "fps", 25, 1, 120));
        audio_ = number(q, "audio", 1, 0, 1) == 1;
        fail_ = number(q, "fail", 0, 0, 1) == 1;
        shortFrames_ = number(q, "shortFrames", 0, 0, 1) == 1;
    }

    bool open(std::string* error) override {
        // A slow source: opening takes openDelay ms unless the player stops first.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(openDelay_);
        // Sleeps in 5 ms steps so that a stop is noticed quickly. The fail option is checked only
        // afterwards, so a refused open can also be a slow one.
        while (std::chrono::steady_clock::now() < until && !(abort_ && abort_->load()))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fail_) {
            if (error) *error = "scripted media refuses to open";
            return false;
        }
        return true;
    }

    int read(MediaFrame* out, std::string*) override {
        // Computed from the index rather than by adding a step, so rounding does not build up: 30
        // fps gives 0, 33, 66, 100.
        int64_t vpts = videoIndex_ * 1000 / fps_;
        int64_t apts = audioIndex_ * kAudioBlockMs;
        bool videoLeft = vpts < duration_;
        bool audioLeft = audio_ && apts < duration_;
        if (!videoLeft && !audioLeft) return 0;
        *out = MediaFrame();
        // Merges the two streams in time order; at equal times the picture goes first. When one
        // stream has run out, the other continues alone.
        if (videoLeft && (!audioLeft || vpts <= apts)) {
            out->video = true;
            out->ptsMs = vpts;
            out->width = width_;
            out->height = height_;
            out->bgra.resize(static_cast<size_t>(width_) * height_ * 4);
            // The bar crosses the picture once over the duration: at 500 of 1000 ms with width 64
            // it stands at column 32.
            int bar = static_cast<int>((vpts * width_ / duration_) % width_);
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x) {
                    uint8_t* p = &out->bgra[(static_cast<size_t>(y) * width_ + x) * 4];
                    // The ramp stays below 200, so the bar at 255 stands out in every column.
                    uint8_t v = x == bar ? 255 : static_cast<uint8_t>(x * 200 / width_);
                    p[0] = p[1] = p[2] = v;
                    p[3] = 255;
                }
            if (shortFrames_) out->bgra.resize(out->bgra.size() - 4);
            ++videoIndex_;
        } else {
            out->ptsMs = apts;
            int frames = kAudioRate * kAudioBlockMs / 1000;
            out->pcm.resize(static_cast<size_t>(frames) * kAudioChannels);
            for (int i = 0; i < frames; ++i) {
                // Time is counted from the start of the media, not of the block, so the tone runs
                // on without a jump between blocks.
                double t = static_cast<double>(audioIndex_ * frames + i) / kAudioRate;
                auto s = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * t)));
                for (int c = 0; c < kAudioChannels; ++c) out->pcm[static_cast<size_t>(i) * kAudioChannels + c] = s;
            }
            ++audioIndex_;
        }
        return 1;
    }

    bool seek(int64_t posMs) override {
        if (posMs < 0) posMs = 0;
        // Both counters round down, so each stream restarts at or just before the target: 990 ms
        // at 25 fps gives picture 24 at 960 ms and sound block 49 at 980 ms. A target past the end
        // makes the next read return 0.
        videoIndex_ = posMs * fps_ / 1000;
        audioIndex_ = posMs / kAudioBlockMs;
        return true;
    }

    bool hasVideo() const override { return true; }
    bool hasAudio() const override { return audio_; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    int64_t durationMs() const override { return duration_; }

private:
    // Not owned and may be null; when set, the flag must outlive this source.
    const std::atomic<bool>* abort_;
    int64_t openDelay_ = 0;
    int64_t duration_ = 1000;
    int width_ = 64;
    bool shortFrames_ = false;
    int height_ = 48;
    int fps_ = 25;
    bool audio_ = true;
    bool fail_ = false;
    int64_t videoIndex_ = 0;
    int64_t audioIndex_ = 0;
};

}  // namespace

std::unique_ptr<MediaSource> createMediaSource(const std::string& url, const std::atomic<bool>* abort,
                                               const SourceOptions& options) {
    // The prefix match is case-sensitive, and only the text after it is parsed. The options apply
    // to the other branch alone.
    if (url.compare(0, std::strlen(kScheme), kScheme) == 0)
        return std::make_unique<ScriptedSource>(url.substr(std::strlen(kScheme)), abort);
    return createFfmpegSource(url, abort, options);
}

}  // namespace yalo_player_core

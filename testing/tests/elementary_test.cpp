#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

// setts expression giving packet N the N-th of `ms` (on a 1/1000 time base).
std::string stampsExpression(const std::vector<int>& ms) {
    std::string head, tail;
    for (size_t i = 0; i < ms.size(); ++i) {
        head += "if(eq(N\\," + std::to_string(i) + ")\\," + std::to_string(ms[i]) + "\\,";
        tail += ")";
    }
    return head + "0" + tail;
}

// An FLV file of H.264 pictures and AAC frames stamped with the given times.
std::string stampedFlv(const ytesting::TempDir& dir, const std::vector<int>& video, const std::vector<int>& audio) {
    const std::string path = dir.file("stamped.flv");
    std::string log;
    const int rc = ytesting::runFfmpeg(
        {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=20", "-f", "lavfi", "-i",
         "sine=sample_rate=48000", "-frames:v", std::to_string(video.size()), "-frames:a", std::to_string(audio.size()),
         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "1", "-c:a", "aac", "-ac", "1", "-bsf:v",
         "setts=ts=" + stampsExpression(video) + ":time_base=1/1000", "-bsf:a",
         "setts=ts=" + stampsExpression(audio) + ":time_base=1/1000", path},
        &log);
    EXPECT_EQ(rc, 0) << log;
    return path;
}

std::vector<int> every(int first, int step, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(first + i * step);
    return out;
}

std::vector<int> repeating(std::vector<int> stamps, size_t at) {
    stamps[at] = stamps[at - 1];
    return stamps;
}

TEST(DecodeErrors, ReportsRepeatedTimeStampsOnly) {
    // Capture times of a recording made on a loaded machine: the first
    // pictures 70 ms apart, then about 55 ms, so ffprobe guesses 107/6 fps
    // and some neighbours fall within one guessed period.
    const std::vector<int> loadedPictures = {0,   70,  139, 196, 251, 311,  366,  423,  478,  535,  590,  647, 704,
                                             759, 813, 869, 925, 981, 1036, 1094, 1148, 1205, 1260, 1315, 1372};
    const std::vector<int> audio = every(58, 21, 55);
    const struct {
        const char* what;
        std::vector<int> video, audio;
        bool clean;
    } cases[] = {
        {"pictures closer than the guessed frame period", loadedPictures, audio, true},
        {"a picture repeating its predecessor's time stamp", repeating(every(0, 50, 20), 4), audio, false},
        {"an audio frame repeating its predecessor's time stamp", every(0, 50, 20), repeating(audio, 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ytesting::TempDir dir("decode_errors");
        const std::string errors = ytesting::decodeErrors(stampedFlv(dir, c.video, c.audio));
        if (c.clean) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find("non monotonically increasing dts"), std::string::npos) << errors;
        }
    }
}

}  // namespace

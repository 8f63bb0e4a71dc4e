#include "mp4v2/mp4v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

using ytesting::AccessUnit;
using ytesting::Bytes;

namespace {

Bytes lengthPrefixed(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        const uint32_t len = uint32_t(n.size());
        out.insert(out.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Writes 4 s of 25 fps video (an IDR every second) and 48 kHz stereo AAC the
// way the recorders do: tracks added lazily, durations in track units.
class Mp4v2Test : public ::testing::Test {
protected:
    void writeFile(const std::string& path) {
        const auto video = ytesting::makeH264(dir.path(), 4, 25, 320, 240, 25);
        const auto audio = ytesting::makeAdts(dir.path(), 4, 48000, 2);
        ASSERT_EQ(video.size(), 100u);
        ASSERT_GT(audio.size(), 180u);
        idrs = 0;
        for (const AccessUnit& au : video) idrs += au.idr;
        audioFrames = long(audio.size());

        MP4FileHandle h = MP4Create(path.c_str(), 0);
        ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
        ASSERT_TRUE(MP4SetTimeScale(h, 90000));
        const Bytes& sps = video[0].nals[0];
        const Bytes& pps = video[0].nals[1];
        ASSERT_EQ(sps[0] & 0x1F, 7);
        ASSERT_EQ(pps[0] & 0x1F, 8);
        MP4TrackId v = MP4AddH264VideoTrack(h, 90000, MP4_INVALID_DURATION, 320, 240, sps[1], sps[2], sps[3], 3);
        ASSERT_NE(v, MP4_INVALID_TRACK_ID);
        MP4SetVideoProfileLevel(h, 0x7F);
        MP4AddH264SequenceParameterSet(h, v, sps.data(), uint16_t(sps.size()));
        MP4AddH264PictureParameterSet(h, v, pps.data(), uint16_t(pps.size()));
        MP4TrackId a = MP4AddAudioTrack(h, 48000, MP4_INVALID_DURATION, MP4_MPEG4_AUDIO_TYPE);
        ASSERT_NE(a, MP4_INVALID_TRACK_ID);
        MP4SetAudioProfileLevel(h, 2);
        const uint8_t asc[] = {0x11, 0x90};
        ASSERT_TRUE(MP4SetTrackESConfiguration(h, a, asc, 2));
        // Interleave by time: one video frame (40 ms) then the audio up to it.
        size_t ai = 0;
        for (size_t i = 0; i < video.size(); ++i) {
            const Bytes s = lengthPrefixed(video[i].nals);
            ASSERT_TRUE(MP4WriteSample(h, v, s.data(), uint32_t(s.size()), 3600, 0, video[i].idr));
            for (; ai < audio.size() && ai * 1024 * 25 <= (i + 1) * 48000; ++ai) {
                const Bytes& f = audio[ai];
                ASSERT_TRUE(MP4WriteSample(h, a, f.data() + 7, uint32_t(f.size() - 7), 1024, 0, true));
            }
        }
        for (; ai < audio.size(); ++ai)
            ASSERT_TRUE(MP4WriteSample(h, a, audio[ai].data() + 7, uint32_t(audio[ai].size() - 7), 1024, 0, true));
        MP4Close(h, MP4_CLOSE_DO_NOT_COMPUTE_BITRATE);
    }

    ytesting::TempDir dir{"mp4v2"};
    int idrs = 0;
    long audioFrames = 0;
};

TEST_F(Mp4v2Test, WritesPlayableFileAndOptimizeMovesMoovFirst) {
    const std::string path = dir.file("rec.mp4");
    writeFile(path);
    if (HasFatalFailure()) return;

    auto boxes = ytesting::mp4TopBoxes(path);
    auto at = [&](const char* name) { return std::find(boxes.begin(), boxes.end(), name) - boxes.begin(); };
    ASSERT_LT(at("mdat"), long(boxes.size()));
    EXPECT_LT(at("mdat"), at("moov")) << "a closed file is not yet optimised";

    ASSERT_TRUE(MP4Optimize(path.c_str(), nullptr));
    boxes = ytesting::mp4TopBoxes(path);
    EXPECT_LT(at("moov"), at("mdat"));
    EXPECT_EQ(ytesting::listDir(dir.path()), (std::vector<std::string>{"rec.mp4", "test.aac", "test.h264"}));

    const auto v = ytesting::probeStream(path, "v:0");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.frames, 100);
    EXPECT_NEAR(v.duration, 4.0, 0.05);
    const auto a = ytesting::probeStream(path, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_NEAR(double(a.frames), double(audioFrames), 1.0);

    const auto packets = ytesting::probePackets(path, "v:0");
    ASSERT_EQ(packets.size(), 100u);
    int keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].key, i % 25 == 0) << "packet " << i;
        EXPECT_NEAR(packets[i].pts, double(i) * 0.04, 0.001) << "packet " << i;
        EXPECT_GT(packets[i].duration, 0) << "packet " << i;
        keys += packets[i].key;
    }
    EXPECT_EQ(keys, idrs);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
}

TEST_F(Mp4v2Test, ZeroDurationSampleDoesNotCollideWithTheNext) {
    const auto video = ytesting::makeH264(dir.path(), 1, 10, 160, 120, 10);
    const std::string path = dir.file("z.mp4");
    MP4FileHandle h = MP4Create(path.c_str(), 0);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    const Bytes& sps = video[0].nals[0];
    const Bytes& pps = video[0].nals[1];
    MP4TrackId v = MP4AddH264VideoTrack(h, 90000, MP4_INVALID_DURATION, 160, 120, sps[1], sps[2], sps[3], 3);
    MP4AddH264SequenceParameterSet(h, v, sps.data(), uint16_t(sps.size()));
    MP4AddH264PictureParameterSet(h, v, pps.data(), uint16_t(pps.size()));
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes s = lengthPrefixed(video[i].nals);
        ASSERT_TRUE(MP4WriteSample(h, v, s.data(), uint32_t(s.size()), i == 0 ? 0 : 9000, 0, video[i].idr));
    }
    MP4Close(h, 0);
    EXPECT_EQ(ytesting::probeStream(path, "v:0").frames, 10);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
}

// An optimised file is left as it is (or copied to the new name), and a file
// laid out by another muxer, moov last, is still moved moov first.
TEST_F(Mp4v2Test, OptimizeOfOptimisedAndForeignFiles) {
    const std::string path = dir.file("rec.mp4");
    writeFile(path);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(MP4Optimize(path.c_str(), nullptr));
    const std::string optimised = ytesting::readFile(path);
    ASSERT_TRUE(MP4Optimize(path.c_str(), nullptr));
    EXPECT_TRUE(ytesting::readFile(path) == optimised);
    const std::string copy = dir.file("copy.mp4");
    ASSERT_TRUE(MP4Optimize(path.c_str(), copy.c_str()));
    EXPECT_TRUE(ytesting::readFile(copy) == optimised);
    EXPECT_TRUE(ytesting::readFile(path) == optimised);

    const std::string foreign = dir.file("foreign.mp4");
    ASSERT_EQ(ytesting::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                                   "sine", "-t", "2", "-c:v", "libx264", "-c:a", "aac", foreign}),
              0);
    auto boxes = ytesting::mp4TopBoxes(foreign);
    auto at = [&](const char* name) { return std::find(boxes.begin(), boxes.end(), name) - boxes.begin(); };
    ASSERT_LT(at("mdat"), at("moov"));
    ASSERT_TRUE(MP4Optimize(foreign.c_str(), nullptr));
    boxes = ytesting::mp4TopBoxes(foreign);
    EXPECT_LT(at("moov"), at("mdat"));
    EXPECT_EQ(ytesting::probeStream(foreign, "v:0").frames, 20);
    EXPECT_EQ(ytesting::decodeErrors(foreign), "");
}

TEST(Mp4v2Errors, RefusesBadHandlesTracksAndFiles) {
    ytesting::TempDir dir("mp4v2e");
    EXPECT_EQ(MP4Create(dir.file("missing/x.mp4").c_str(), 0), MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4Create("", 0), MP4_INVALID_FILE_HANDLE);
    EXPECT_FALSE(MP4SetTimeScale(MP4_INVALID_FILE_HANDLE, 90000));
    const uint8_t b[] = {1, 2, 3};
    EXPECT_FALSE(MP4WriteSample(MP4_INVALID_FILE_HANDLE, 1, b, 3, 1, 0, true));
    MP4Close(MP4_INVALID_FILE_HANDLE, 0);

    const std::string path = dir.file("e.mp4");
    MP4FileHandle h = MP4Create(path.c_str(), 0);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4AddAudioTrack(h, 48000, MP4_INVALID_DURATION, 0x6B), MP4_INVALID_TRACK_ID);
    const MP4TrackId v = MP4AddH264VideoTrack(h, 90000, MP4_INVALID_DURATION, 16, 16, 66, 0, 30, 3);
    EXPECT_FALSE(MP4WriteSample(h, v + 1, b, 3, 1, 0, true)) << "unknown track";
    EXPECT_FALSE(MP4WriteSample(h, MP4_INVALID_TRACK_ID, b, 3, 1, 0, true));
    EXPECT_FALSE(MP4WriteSample(h, v, b, 0, 1, 0, true)) << "empty sample";
    EXPECT_FALSE(MP4SetTrackESConfiguration(h, v, b, 2)) << "video track takes parameter sets";
    MP4Close(h, 0);

    // A file that is not an MP4 is left as it is.
    const std::string text = dir.write("t.mp4", "not a movie");
    EXPECT_FALSE(MP4Optimize(text.c_str(), nullptr));
    EXPECT_EQ(ytesting::readFile(text), "not a movie");
    EXPECT_FALSE(MP4Optimize(dir.file("none.mp4").c_str(), nullptr));
}

}  // namespace

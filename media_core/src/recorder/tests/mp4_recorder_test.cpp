/*
 * Records synthetic pictures and sound with Mp4Recorder and checks the resulting MP4, its marks
 * file and the capture start and stop calls. The fixture takes the place of the engine: its
 * lambdas log the capture calls and supply the configuration and clock, while feed calls the
 * recorder's own audio and video callbacks directly. Tests change config before StartRecord, feed
 * a time range, stop, and then probe the file. The capture log is separate from feeding, so frames
 * arrive whether or not the capture was started.
 */
#include "Mp4Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "ytesting/elementary.h"
#include "ytesting/temp_dir.h"

namespace {

// Drives a recorder as the AV engine would, on a made-up timeline: I420
// pictures and 10 ms PCM blocks, stamped in ns; a fake clock for pauses.
class Mp4RecorderTest : public ::testing::Test {
protected:
    // A start is logged as "start?" if either sink is not the recorder itself, which makes the
    // comparisons of calls fail. The configuration and clock are read through lambdas, so a test
    // can change the members after construction.
    Mp4RecorderTest()
        : rec(CaptureControl{[this](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
                                 calls.push_back(a == &rec && v == &rec ? "start" : "start?");
                                 return true;
                             },
                             [this] { calls.push_back("stop"); }},
              [this] { return config; }, [this] { return clockMs; }) {}

    // Feeds [fromMs, toMs) of capture time (plus the capture clock's offset).
    void feed(int64_t fromMs, int64_t toMs, const std::vector<int>& jitterMs = {}) {
        // At 20 fps a picture is due every 50 ms. The loop moves in steps of 10 ms, so the picture
        // interval must be a multiple of 10, or pictures would be skipped.
        const int fpsStep = 1000 / config.fps;
        const int block = config.sampleRate / 100;  // samples a channel per 10 ms
        std::vector<uint8_t> y(size_t(config.width * config.height)), u(y.size() / 4), v(y.size() / 4);
        std::vector<int16_t> pcm(size_t(block * config.channels));
        for (int64_t ms = fromMs; ms < toMs; ms += 10) {
            for (int i = 0; i < block; ++i) {
                // The counter is a member, so the tone continues over separate feed calls.
                const double s = std::sin(2 * M_PI * 440 * double(samples++) / config.sampleRate);
                for (int c = 0; c < config.channels; ++c) pcm[size_t(i * config.channels + c)] = int16_t(8000 * s);
            }
            rec.OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), int(pcm.size() * 2),
                                      (captureBaseMs + ms) * 1000000);
            if (ms % fpsStep == 0) {
                const int f = int(ms / fpsStep);
                // A gradient with a square moving across it.
                for (int r = 0; r < config.height; ++r)
                    for (int col = 0; col < config.width; ++col) {
                        const bool box = r >= 16 && r < 48 && (col - 2 * f) % config.width >= 0 &&
                                         (col - 2 * f + config.width) % config.width < 32;
                        y[size_t(r * config.width + col)] = box ? 235 : uint8_t(col / 2 + r / 4);
                    }
                std::fill(u.begin(), u.end(), uint8_t(110));
                std::fill(v.begin(), v.end(), uint8_t(150));
                const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
                const int strides[3] = {config.width, config.width / 2, config.width / 2};
                // Only the picture's stamp is shifted, by a list that repeats. With the jitter
                // test's values picture 1 is stamped 53, picture 2 140 and picture 3 150: gaps of
                // 87 and 10 ms.
                const int64_t late = jitterMs.empty() ? 0 : jitterMs[size_t(f) % jitterMs.size()];
                rec.OnRecordVideoCallback(planes, strides, (captureBaseMs + ms + late) * 1000000, config.width,
                                          config.height);
                // Let the encoders keep up, so that no picture is dropped.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // The 10 s limit per picture keeps a stuck encoder from hanging the test.
                while (rec.pendingFrames() > 0 && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    void expectPlayable(const std::string& path, double seconds, int frames) {
        const auto boxes = ytesting::mp4TopBoxes(path);
        // A box that is missing gets the index boxes.size(). Once mdat is known to exist, moov
        // coming before it also proves that moov is there, and lets a player start without reading
        // to the end.
        const auto at = [&](const char* n) { return std::find(boxes.begin(), boxes.end(), n) - boxes.begin(); };
        ASSERT_LT(at("mdat"), long(boxes.size()));
        EXPECT_LT(at("moov"), at("mdat"));
        const auto v = ytesting::probeStream(path, "v:0");
        EXPECT_EQ(v.codec, "h264");
        EXPECT_EQ(v.frames, frames);
        EXPECT_NEAR(v.duration, seconds, 0.3);
        const auto a = ytesting::probeStream(path, "a:0");
        EXPECT_EQ(a.codec, "aac");
        EXPECT_EQ(a.sampleRate, config.sampleRate);
        EXPECT_EQ(a.channels, config.channels);
        // Audio ends on whole AAC frames, so the length cannot be exact: at 16000 Hz a frame of
        // 1024 samples lasts 64 ms, and 3 s is 46.875 frames.
        EXPECT_NEAR(a.duration, seconds, 0.3);
        EXPECT_EQ(ytesting::decodeErrors(path), "");
    }

    ytesting::TempDir dir{"mp4rec"};
    Mp4RecordConfig config{320, 240, 20, 400, 48000, 2, 64};
    // The clock and the capture stamps start from different values, so a recorder that mixed the
    // two would give wrong times.
    int64_t clockMs = 1000;
    int64_t captureBaseMs = 77000;
    long samples = 0;
    std::vector<std::string> calls;
    // Declared last: it is built after the members its lambdas use and destroyed before them.
    Mp4Recorder rec;
};

TEST_F(Mp4RecorderTest, TenSecondRecordingWithKeyFramesAndMarks) {
    const std::string path = dir.file("lesson.mp4");
    ASSERT_TRUE(rec.StartRecord(path.c_str()));
    feed(0, 7520);
    EXPECT_EQ(rec.writeRecordMap(nullptr, 0), 1);
    EXPECT_EQ(rec.writeRecordMap("ignored", 7), 2);
    feed(7520, 10000);
    // The result is the time of the last picture, 199 * 50 ms, not the 10000 ms fed.
    EXPECT_EQ(rec.StopRecord(), 9950);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(rec.droppedVideoFrames(), 0);

    // Both marks carry the time of the latest picture, 7500, though audio had reached 7510. The
    // second field is the running number that writeRecordMap returned; the text passed in does not
    // appear.
    EXPECT_EQ(ytesting::readFile(dir.file("lesson.map")), "7500,1\n7500,2\n");
    expectPlayable(path, 10.0, 200);
    const auto packets = ytesting::probePackets(path, "v:0");
    ASSERT_EQ(packets.size(), 200u);
    int keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].key, i % 40 == 0) << "packet " << i;  // a key frame every 2 s
        EXPECT_GT(packets[i].duration, 0) << "packet " << i;
        EXPECT_NEAR(packets[i].pts, double(i) * 0.05, 0.002) << "packet " << i;
        keys += packets[i].key;
    }
    EXPECT_EQ(keys, 5);
    for (const auto& p : ytesting::probePackets(path, "a:0")) EXPECT_GT(p.duration, 0);
}

// A camera thread that wakes late now and then: two pictures may come 10 ms
// apart, or 90 ms. The file still decodes without a word from ffmpeg and its
// pictures keep one per capture.
TEST_F(Mp4RecorderTest, JitteredCaptureStampsDecodeClean) {
    config.width = 160;
    config.height = 120;
    const std::string path = dir.file("jitter.mp4");
    ASSERT_TRUE(rec.StartRecord(path.c_str()));
    feed(0, 4000, {0, 3, 40, 0, -4, 25, 1, 38, 2, 0});
    rec.StopRecord();
    expectPlayable(path, 4.0, 80);
    const auto packets = ytesting::probePackets(path, "v:0");
    ASSERT_EQ(packets.size(), 80u);
    for (size_t i = 0; i < packets.size(); ++i) {
        const double slots = packets[i].pts / 0.05;
        // Stamps must sit on the 50 ms grid to within 2 ms, even for picture 2, which was captured
        // at 140 ms.
        EXPECT_NEAR(slots, std::round(slots), 0.04) << "packet " << i << " off the grid";
        if (i > 0) {
            EXPECT_GT(packets[i].pts, packets[i - 1].pts) << "packet " << i;
        }
        // Moving late pictures to later slots must not pile up: none may be more than two pictures
        // behind its nominal time.
        EXPECT_LE(packets[i].pts, double(i) * 0.05 + 0.1) << "packet " << i << " drifted";
    }
}

TEST_F(Mp4RecorderTest, RoomRatesGiveTheirSampleRateAndDuration) {
    for (const auto& [rate, channels] : {std::pair<int, int>{44100, 1}, {16000, 1}}) {
        SCOPED_TRACE(rate);
        // The same recorder is used for both rates, so StartRecord has to pick up the new
        // configuration.
        config.sampleRate = rate;
        config.channels = channels;
        config.width = 160;
        config.height = 120;
        calls.clear();
        const std::string path = dir.file("r" + std::to_string(rate) + ".mp4");
        ASSERT_TRUE(rec.StartRecord(path.c_str()));
        feed(0, 3000);
        rec.StopRecord();
        expectPlayable(path, 3.0, 60);
    }
}

TEST_F(Mp4RecorderTest, PauseShiftsLaterStamps) {
    config.width = 160;
    config.height = 120;
    const std::string path = dir.file("paused.mp4");
    ASSERT_TRUE(rec.StartRecord(path.c_str()));
    feed(0, 2000);
    rec.PauseRecord();
    clockMs += 5000;  // the capture clock runs on meanwhile
    EXPECT_TRUE(rec.ContinueRecord());
    // The stamps skip the same 5000 ms as the clock. Picture 40, captured at 7000, lands at 2000,
    // and the last one, at 8950, gives the 3950 that StopRecord returns.
    feed(7000, 9000);
    EXPECT_EQ(rec.StopRecord(), 3950);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "start", "stop"}));
    expectPlayable(path, 4.0, 80);
    const auto packets = ytesting::probePackets(path, "v:0");
    ASSERT_EQ(packets.size(), 80u);
    EXPECT_NEAR(packets[40].pts, 2.0, 0.002) << "the frame after the pause follows on";
}

TEST_F(Mp4RecorderTest, FailedStartsLeaveNoSinkAttachedAndNoFiles) {
    EXPECT_FALSE(rec.StartRecord(dir.file("missing/x.mp4").c_str()));
    EXPECT_FALSE(rec.StartRecord(""));
    EXPECT_FALSE(rec.ContinueRecord()) << "nothing to resume";
    // The capture must not be started, even briefly, when the file cannot be created.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(rec.StopRecord(), 0) << "stop without a recording";

    const std::string path = dir.file("one.mp4");
    ASSERT_TRUE(rec.StartRecord(path.c_str()));
    EXPECT_FALSE(rec.StartRecord(dir.file("two.mp4").c_str())) << "already recording";
    feed(0, 500);
    rec.PauseRecord();
    rec.StopRecord();
    calls.clear();
    EXPECT_FALSE(rec.ContinueRecord()) << "a stopped recording does not resume";
    EXPECT_TRUE(calls.empty());
    // The marks file exists even though no mark was written, and the refused second start left no
    // two.mp4.
    EXPECT_EQ(ytesting::listDir(dir.path()), (std::vector<std::string>{"one.map", "one.mp4"}));
}

TEST(Mp4RecorderMarks, MarksPathBesideTheRecording) {
    // The extension is replaced, or added when there is none. A name that is nothing but ".mp4"
    // counts as having none, so it becomes ".mp4.map".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"D:\\rec\\lesson.mp4", "D:\\rec\\lesson.map"},
                 {"/tmp/a.mp4", "/tmp/a.map"},
                 {"/tmp/recording", "/tmp/recording.map"},
                 {".mp4", ".mp4.map"}};
    for (const auto& c : cases) EXPECT_EQ(Mp4Recorder::marksPath(c.in), c.out) << c.in;
}

}  // namespace

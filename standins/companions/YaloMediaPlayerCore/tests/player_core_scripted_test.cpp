// The playback core with synthetic media: set-up rules, player ids, the event order of a
// whole playback, map-file signals, seeks, stop and release. Fast: no media files.
#include <gtest/gtest.h>

#include <thread>

#include "YaloAudioDevice.h"
#include "recorder.h"
#include "ytesting/temp_dir.h"

using namespace core_test;
using namespace std::chrono_literals;

namespace {

// Checks the core's rules with synthetic media whose URL fixes length, size and picture rate, so
// that expected values can be worked out by hand. A CoreSession sets the core up for a test and
// cleans it up at the end of its scope, reporting to the fixture's Recorder. Opening, seeking and
// playing report back through events, so the tests wait on the recorder before they check results.
// The audio device is released once, after the last test.
class ScriptedCoreTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }
    Recorder rec;
};

TEST_F(ScriptedCoreTest, SetupAndPlayerIdRules) {
    // A missing configuration and one without room for a player are both refused with -1 and leave
    // the core not set up, as the failed YP_DistributePlayer below shows.
    EXPECT_EQ(SetupPlayerSdk(nullptr, "x", &rec), -1);
    PlayerSdkConfig bad;
    bad.maxPlayers = 0;
    EXPECT_EQ(SetupPlayerSdk(&bad, "x", &rec), -1);
    EXPECT_EQ(YP_DistributePlayer(), -1) << "no player before the core is set up";
    {
        CoreSession session(&rec, 2);
        ASSERT_EQ(session.result, 0);
        PlayerSdkConfig again;
        // A second set-up gives -2, distinct from the -1 for bad arguments, and the running core
        // goes on handing out ids.
        EXPECT_EQ(SetupPlayerSdk(&again, "x", &rec), -2);
        int a = YP_DistributePlayer(), b = YP_DistributePlayer();
        EXPECT_GE(a, 0);
        EXPECT_GE(b, 0);
        EXPECT_NE(a, b);
        EXPECT_EQ(YP_DistributePlayer(), -1) << "maxPlayers reached";
        // Frees one of the two places, so the next request succeeds. The old id must stay invalid
        // even then: preparing it gives -1, while the new player with an empty or null URL gives
        // -2.
        YP_Release(a);
        int c = YP_DistributePlayer();
        EXPECT_GE(c, 0);
        EXPECT_NE(c, b);
        EXPECT_EQ(YP_Prepare(a, 0, "scripted:", nullptr, nullptr), -1) << "released id";
        EXPECT_EQ(YP_Prepare(c, 0, "", nullptr, nullptr), -2);
        EXPECT_EQ(YP_Prepare(c, 0, nullptr, nullptr, nullptr), -2);
        EXPECT_EQ(YP_GetStatus(a), -1);
        EXPECT_EQ(YP_GetStatus(c), YP_STATUS_IDLE);
    }
    // Cleaned up: can be set up again.
    CoreSession session(&rec, 1);
    EXPECT_EQ(session.result, 0);
}

TEST_F(ScriptedCoreTest, WholePlaybackReportsEventsInOrderWithFrames) {
    CoreSession session(&rec);
    int id = YP_DistributePlayer();
    YP_SetExtVideoObserver(id, &rec, 0);
    ASSERT_EQ(YP_Prepare(id, 0, "scripted:duration=600&width=32&height=16&fps=25", nullptr, nullptr), 0);
    ASSERT_TRUE(rec.waitFor(id, "prepared", 5s));
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_PREPARED);
    EXPECT_EQ(YP_GetDuration(id), 600);
    EXPECT_EQ(YP_GetVideoWidth(id), 32);
    EXPECT_EQ(YP_GetVideoHeight(id), 16);
    auto start = Clock::now();
    YP_Play(id);
    ASSERT_TRUE(rec.waitFor(id, "completed", 10s));
    auto took = Clock::now() - start;
    EXPECT_GE(took, 550ms) << "real time";
    // The order is exact here, with the first picture before the first sound; the test on the real
    // clip allows either.
    EXPECT_EQ(rec.names(id), (std::vector<std::string>{"prepared", "bufferStart", "bufferEnd", "firstVideo",
                                                       "firstAudio", "completed"}));
    auto frames = rec.frames(id);
    EXPECT_EQ(frames.size(), 15u);  // 600 ms at 25 fps
    for (const auto& f : frames) {
        EXPECT_EQ(f.format, 0);
        EXPECT_EQ(f.width, 32);
        EXPECT_EQ(f.height, 16);
        EXPECT_EQ(f.stride, 32 * 4);
        EXPECT_EQ(f.size, 32 * 16 * 4);
        EXPECT_TRUE(f.hasData);
    }
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_COMPLETED);
    // After the end the position stays at the full duration, whereas YP_Stop sets it to 0.
    EXPECT_EQ(YP_GetCurrentPosition(id), 600);
}

TEST_F(ScriptedCoreTest, OpenFailureIsAnErrorEventNotPrepared) {
    CoreSession session(&rec);
    int id = YP_DistributePlayer();
    ASSERT_EQ(YP_Prepare(id, 0, "scripted:fail=1", nullptr, nullptr), 0);
    ASSERT_TRUE(rec.waitFor(id, "error", 5s));
    auto events = rec.events(id);
    // The error is the sole event: neither "prepared" nor a buffering event comes with it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].a, -1);
    EXPECT_FALSE(events[0].text.empty());
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_ERROR);
}

TEST_F(ScriptedCoreTest, MapFileSignalsAndSeeks) {
    ytesting::TempDir dir("core-map");
    // Unsorted, "\r\n" endings, a malformed line and a negative one are tolerated.
    std::string map = dir.write("lesson.map", "300,3\r\n100,1\r\nbad line\r\n200,2\r\n-5,9\n700,7\n");
    CoreSession session(&rec);
    int id = YP_DistributePlayer();
    ASSERT_EQ(YP_Prepare(id, 0, "scripted:duration=500&fps=50", map.c_str(), nullptr), 0);
    ASSERT_TRUE(rec.waitFor(id, "prepared", 5s));
    // A seek before play reports the pack at or before the target.
    YP_SeekTo(id, 250);
    ASSERT_TRUE(rec.waitFor(id, "seekCompleted", 5s));
    auto seek = *rec.find(rec.events(id), "seekCompleted");
    // The valid times in order are 100, 200, 300 and 700, so 250 falls back to 200, which is pack
    // 2.
    EXPECT_EQ(seek.a, 2);
    EXPECT_EQ(seek.b, 200);
    YP_SeekToEx(id, 50, 1);
    // Asks for the second event of this name; with the default count the one from the first seek
    // would end the wait at once.
    ASSERT_TRUE(rec.waitFor(id, "seekCompleted", 5s, 2));
    EXPECT_EQ(rec.events(id).back().a, 0) << "no pack before the first time stamp";
    // Playback starts at 50, the target of the last seek, so packs 1 to 3 all lie ahead; from 250
    // only pack 3 would come.
    YP_Play(id);
    ASSERT_TRUE(rec.waitFor(id, "completed", 10s));
    std::vector<int64_t> packs;
    for (const auto& e : rec.events(id))
        if (e.name == "signal") {
            packs.push_back(e.a);
            // A negative value would mean that the pack was reported before its time.
            EXPECT_GE(e.b, 0);
            EXPECT_LE(e.b, 100) << "reported late for pack " << e.a;
        }
    EXPECT_EQ(packs, (std::vector<int64_t>{1, 2, 3})) << "700 lies past the end";
}

TEST_F(ScriptedCoreTest, StopEndsEventsAndPauseHoldsThePosition) {
    CoreSession session(&rec);
    int id = YP_DistributePlayer();
    YP_SetExtVideoObserver(id, &rec, 0);
    ASSERT_EQ(YP_Prepare(id, 0, "scripted:duration=5000&fps=50", nullptr, nullptr), 0);
    YP_Play(id);  // before prepared: starts as soon as it is
    ASSERT_TRUE(rec.waitFor(id, "firstVideo", 5s));
    std::this_thread::sleep_for(200ms);
    YP_Pause(id);
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_PAUSED);
    int pos = YP_GetCurrentPosition(id);
    size_t frames = rec.frames(id).size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(YP_GetCurrentPosition(id), pos);
    // At 50 pictures a second the 200 ms of sleep would bring about ten if the pause did not hold;
    // one may already have been on its way.
    EXPECT_LE(rec.frames(id).size(), frames + 1);
    YP_SetPlaySpeed(id, 2.0f);
    EXPECT_FLOAT_EQ(YP_GetPlaySpeed(id), 2.0f);
    YP_SetPlaySpeed(id, 9.0f);
    EXPECT_FLOAT_EQ(YP_GetPlaySpeed(id), 2.0f) << "out of range is ignored";
    YP_Resume(id);
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_PLAYING);
    std::this_thread::sleep_for(100ms);
    YP_Stop(id);
    // Counted once YP_Stop has returned; from then on nothing may arrive. At double speed, 150 ms
    // of running on would add about 15 pictures.
    size_t after = rec.events(id).size();
    size_t framesAfter = rec.frames(id).size();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rec.events(id).size(), after);
    EXPECT_EQ(rec.frames(id).size(), framesAfter);
    EXPECT_EQ(YP_GetStatus(id), YP_STATUS_STOPPED);
    EXPECT_EQ(YP_GetCurrentPosition(id), 0);
}

}  // namespace

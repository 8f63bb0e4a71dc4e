/*
 * Checks the engine's plain records and its subscribe task in isolation, with no engine or room
 * started. The first cases build the records and compare the values they begin with, which callers
 * get when they set nothing. The last hands tasks to a thread pool and follows them from queueing
 * to deletion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "dot_report.h"
#include "engine_records.h"
#include "media_utils.h"
#include "rtc_base/fakeclock.h"
#include "rtc_base/time_utils.h"

namespace {

TEST(EngineRecords, Defaults) {
    SspConfig ssp;
    EXPECT_TRUE(ssp.isPush && ssp.openObs);
    EXPECT_FALSE(ssp.useYrtc11 || ssp.forBlockLog || ssp.longTermRef);
    EXPECT_EQ(10, ssp.ltrRecoverPeriod);
    EXPECT_EQ(250, ssp.frameSpaceBreak);

    yalo::StreamStatistics stats;
    EXPECT_TRUE(stats.reportEnabled);
    EXPECT_EQ(0, stats.pktLost + stats.rtt + stats.fps + stats.videoBreakCount + stats.videoJitter);
    EXPECT_EQ(0.0, stats.videoBreakRate);
    EXPECT_TRUE(stats.videoBreakTimes.empty() && stats.rtmpStreamUrl.empty());

    yalo::AvEngineInitParams init;
    EXPECT_EQ(2, init.captureMode);
    EXPECT_EQ(3, init.audioMode);
    EXPECT_FLOAT_EQ(0.015f, init.silenceVol);
    EXPECT_FLOAT_EQ(0.9f, init.silenceMaxVol);
}

TEST(EngineRecords, SubscribeStatusStampsItsStart) {
    // The fake clock stands still between calls, so the start time can be compared for equality;
    // with the real clock a millisecond could pass between reading now and building the status.
    rtc::ScopedFakeClock clock;
    clock.AdvanceTimeMillis(123456);
    const uint32_t now = rtc::Time32();
    yalo::SubscribeStatus status("u7");
    EXPECT_EQ("u7", status.uid);
    EXPECT_TRUE(status.retry && status.useRtc);
    EXPECT_EQ(0, status.retryNum);
    EXPECT_EQ(1, status.retryKind);
    EXPECT_EQ(0, status.retryWindowMs);
    EXPECT_EQ(50, status.retrySleepMs);
    EXPECT_FALSE(status.audioMuted || status.videoMuted);
    EXPECT_EQ(now, status.startTime);
    yalo::SubscribeStatus anonymous;
    EXPECT_TRUE(anonymous.uid.empty());
    EXPECT_EQ(now, anonymous.startTime);
}

TEST(EngineRecords, PubConfigDefaults) {
    const PubConfig c = yalo::defaultPubConfig();
    EXPECT_EQ(1u, c.urlTotal);
    EXPECT_EQ(1, c.devType);
    EXPECT_EQ(1280, c.maxOutSize[0]);
    EXPECT_EQ(720, c.maxOutSize[1]);
    EXPECT_EQ(15u, c.fps);
    EXPECT_EQ(32u, c.crf);
    EXPECT_EQ(500000u, c.bitrate);
    EXPECT_STREQ("sdk_head_default.png", c.camera_img);
    EXPECT_TRUE(c.bHasAudio && c.needEncrypt);
    EXPECT_EQ(-1, c.RecDevice);
    EXPECT_EQ(-1, c.PlayDevice);
    EXPECT_FLOAT_EQ(1.0f, c.micScale);
    EXPECT_EQ(5u, c.reportInterval);
    EXPECT_EQ(20, c.logoX);
    EXPECT_EQ(-1, c.camera_x);
    EXPECT_EQ(320, c.camera_w);
    EXPECT_EQ(240, c.camera_h);
    EXPECT_EQ(-1, c.pic_h);
    EXPECT_STREQ("", c.recordFileName);
    EXPECT_STREQ("", c.pic_img);
    EXPECT_FALSE(c.bUseRoi);
    // Server addresses are checked loosely, for being present and for the port text, so a changed
    // host does not break the case.
    EXPECT_NE(0u, std::strlen(c.httpBaseUrl));
    EXPECT_NE(nullptr, std::strstr(c.wsBaseUrl, ":80"));
}

// Counts the tasks the pool deletes.
std::atomic<int> deleted{0};
// Its destructor is the only place that counts, which makes the pool's deletion of a finished task
// visible to the test.
class CountedTask : public yalo::YaloSubScribeTask {
public:
    using YaloSubScribeTask::YaloSubScribeTask;
    ~CountedTask() override { ++deleted; }
};

TEST(EngineRecords, SubscribeTaskRunsItsJobAndThePoolDeletesIt) {
    YaloThreadPool pool;
    pool.start(2);
    std::atomic<int> ran{0};
    // The pool takes over the raw pointer, so the test must not delete the task itself.
    pool.addTask(new CountedTask([&] { ++ran; }));
    pool.addTask(new CountedTask(std::function<void()>()));  // no job: runs without effect
    // Waits at most 5 seconds for both deletions. The pool is stopped before the counters are
    // judged and before ran, which the first task captures by reference, goes out of scope.
    for (int i = 0; i < 500 && deleted < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pool.stop();
    EXPECT_EQ(1, ran);
    EXPECT_EQ(2, deleted);
}

}  // namespace

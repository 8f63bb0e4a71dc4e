// A device-list export as the first call of the process makes the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "IMediaDeviceUtil.h"
#include "IRtmpSDK.h"
#include "IYaloAVEngine.h"
#include "MediaInfoReceiver.h"
#include "YaloThreadPool.h"
#include "IYaloMediaEngine.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "media_utils.h"
#include "sdk_globals.h"

namespace {

using yalo::YaloMediaEngineImpl;

// The process-wide values as the library leaves them at load.
TEST(EngineDeviceList, ProcessValuesAtLoad) {
    EXPECT_TRUE(sdkBlockLog);  // until the first server-configuration reply
    EXPECT_FALSE(sdkEarlyLogMode);
    EXPECT_FALSE(Utils::getReportFlag());
    EXPECT_TRUE(sdkLogFolder.empty() && sdkVendorLogFolder.empty() && sdkLogPathOverride.empty());
    EXPECT_TRUE(sdkSessionId.empty() && sdkAppId.empty() && sdkToken.empty() && sdkRoomText.empty());
    EXPECT_TRUE(Utils::replacementServer().empty());
    EXPECT_FLOAT_EQ(0.0f, sdkSilenceDetectionVol);
    EXPECT_FLOAT_EQ(0.8f, sdkSilenceDetectionMaxVol);
    AppData* app = AppData::getInstance();
    EXPECT_TRUE(app->publishStreamId().empty() && app->liveRoomId().empty());
    EXPECT_FALSE(app->getReleaseCallback() || app->getRoomStateCallback() || app->getUnPublishCallback());
    EXPECT_TRUE(app->zegoPlayStreams().empty());
}

TEST(EngineDeviceList, DeviceListBeforeTheGetterMakesTheOneEngine) {
    // Needs a process in which nothing has asked for the engine yet. Another test here calls
    // getInstance(), so if that one ran first in the same process, this assertion would fail; the
    // order of the tests matters.
    ASSERT_EQ(nullptr, YaloMediaEngineImpl::existing());
    // Starts at -1, which is no possible count, so a call that wrote nothing can't pass for one
    // that found no camera.
    int count = -1;
    yalo::getCameraList(&count);
    EXPECT_EQ(GetIYaloAVEngine()->GetCameraCount(), count);
    YaloMediaEngineImpl* made = YaloMediaEngineImpl::existing();
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(static_cast<yalo::IYaloMediaEngine*>(made), yalo::getYaloMediaEngine());
    IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
    EXPECT_EQ(static_cast<IMediaDeviceUtil*>(made), util);
    // Compared as void* because the raw addresses are the point: the two interfaces are separate
    // base sub-objects of one engine. A pointer to one must be converted through the engine's type
    // and never reinterpreted as the other.
    EXPECT_NE(static_cast<void*>(util), static_cast<void*>(yalo::getYaloMediaEngine()));
    char name[512] = {}, id[512] = {};
    GetIYaloAVEngine()->GetMicDefaultNameAndId(name, id);
    EXPECT_EQ(std::string(id), yalo::getDefaultMic());

    // The voice test's playout side gives whole blocks of silence, and no
    // samples, until fed.
    webrtc::AudioTransport* transport = made;
    // Room for 480 frames of two channels, 960 samples, which is 10 ms at 48000 Hz. The 4 passed
    // below is the bytes of one frame, two 16-bit samples.
    int16_t block[480 * 2];
    // Filled with a value other than zero, so the zeros checked at the end must have been written
    // by the call.
    std::fill(std::begin(block), std::end(block), int16_t(7));
    // Also a marker: the call has to set it to 0 itself.
    size_t out = 99;
    int64_t elapsed = 0, ntp = 0;
    EXPECT_EQ(0, transport->NeedMorePlayData(480, 4, 2, 48000, block, out, &elapsed, &ntp));
    EXPECT_EQ(0u, out);
    EXPECT_TRUE(std::all_of(std::begin(block), std::end(block), [](int16_t s) { return s == 0; }));
}

// Right after construction: the members the constructor sets, both task
// pools idle until the start-up starts them with their workers.
TEST(EngineDeviceList, ConstructedEngineAndItsTaskPools) {
    // May return an engine that an earlier test made. The values below still hold then, provided
    // nothing has started its pools or changed its members.
    YaloMediaEngineImpl* engine = YaloMediaEngineImpl::getInstance();
    EXPECT_EQ(std::vector<std::wstring>{L"External"}, engine->enhanceCloseNameKeyList);
    EXPECT_EQ(GetMediaInfoReceiver(), engine->mediaInfoReceiver);
    EXPECT_EQ(nullptr, engine->logSink.load());
    EXPECT_TRUE(engine->nativeSspCoName().empty() && engine->roomId().empty());
    EXPECT_TRUE(engine->isPush && engine->openObs && engine->bSupportObs);
    EXPECT_EQ(10, engine->ltrRecoverPeriod);
    EXPECT_EQ(250, engine->frameSpaceBreak);
    EXPECT_FALSE(engine->m_thread_pool.isRunning());
    EXPECT_FALSE(engine->threadPool2.isRunning());

    engine->startTaskPools();
    EXPECT_TRUE(engine->m_thread_pool.isRunning() && engine->threadPool2.isRunning());
    // 18 workers: as many jobs as workers all run at once.
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    // A job holds its worker until release is set, so the count can reach 18 only if 18 workers
    // run at the same time. With 17 it would stop at 17.
    for (int i = 0; i < 18; ++i) {
        engine->m_thread_pool.addTask(new yalo::YaloSubScribeTask([&] {
            ++inside;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    }
    // Gives up after about 10 seconds (5000 turns of 2 ms), so a missing worker shows as a failed
    // count and not as a hang.
    for (int i = 0; i < 5000 && inside < 18; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(18, inside.load());
    // Set before the stop, since the jobs loop until they see it. They also refer to this test's
    // local variables, so they must end before it returns.
    release = true;
    engine->stopTaskPools();
    EXPECT_FALSE(engine->m_thread_pool.isRunning() || engine->threadPool2.isRunning());
}

// The legacy log folder is set on the caller's thread while a log writer
// reads it: every read sees one whole value.
TEST(EngineDeviceList, LogPathOverrideReadWhileWritten) {
    // The values differ in both length and letter, so a mixture, such as the length of one with
    // the text of the other, equals neither.
    const std::string a(300, 'a'), b(700, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) RtmpSDKSetLogPathNew((i % 2 ? a : b).c_str());
    });
    int torn = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        const std::string seen = sdkLogPathOverride;
        // An empty value is allowed because the reader may get here before the writer's first
        // call.
        torn += seen != a && seen != b && !seen.empty();
    }
    // The writer loops until this is set, so the join has to come after it.
    stop = true;
    writer.join();
    EXPECT_EQ(0, torn);
    // A null path clears the override, which also leaves the process-wide value as it was at load.
    RtmpSDKSetLogPathNew(nullptr);
    EXPECT_TRUE(sdkLogPathOverride.empty());
}

TEST(EngineDeviceList, SessionIdTakesTheWallClock) {
    const uint64_t before = Utils::getCurrentTimeMs();
    const std::string id = makeSdkSessionId("room 1", 42);
    const uint64_t after = Utils::getCurrentTimeMs();
    // rfind with position 0 looks only at the start of the string, so this is a prefix test.
    ASSERT_EQ(0u, id.rfind("room 1_42_", 0));
    // The prefix "room 1_42_" is 10 characters long, so the digits of the clock begin at index 10.
    const uint64_t ms = std::stoull(id.substr(10));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
}

}  // namespace

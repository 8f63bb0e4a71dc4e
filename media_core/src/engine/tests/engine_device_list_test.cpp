// A device-list export as the first call of the process makes the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "IMediaDeviceUtil.h"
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
    ASSERT_EQ(nullptr, YaloMediaEngineImpl::existing());
    int count = -1;
    yalo::getCameraList(&count);
    EXPECT_EQ(0, count);
    YaloMediaEngineImpl* made = YaloMediaEngineImpl::existing();
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(static_cast<yalo::IYaloMediaEngine*>(made), yalo::getYaloMediaEngine());
    IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
    EXPECT_EQ(static_cast<IMediaDeviceUtil*>(made), util);
    EXPECT_NE(static_cast<void*>(util), static_cast<void*>(yalo::getYaloMediaEngine()));
    EXPECT_TRUE(yalo::getDefaultMic().empty());

    // The voice test's playout side gives whole blocks of silence until fed.
    webrtc::AudioTransport* transport = made;
    int16_t block[480 * 2];
    std::fill(std::begin(block), std::end(block), int16_t(7));
    size_t out = 0;
    int64_t elapsed = 0, ntp = 0;
    EXPECT_EQ(0, transport->NeedMorePlayData(480, 4, 2, 48000, block, out, &elapsed, &ntp));
    EXPECT_EQ(480u, out);
    EXPECT_TRUE(std::all_of(std::begin(block), std::end(block), [](int16_t s) { return s == 0; }));
}

}  // namespace

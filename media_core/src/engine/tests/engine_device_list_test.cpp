// A device-list export as the first call of the process makes the engine.
#include <gtest/gtest.h>

#include "IMediaDeviceUtil.h"
#include "IYaloMediaEngine.h"
#include "YaloMediaEngineImpl.h"

namespace {

using yalo::YaloMediaEngineImpl;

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
}

}  // namespace

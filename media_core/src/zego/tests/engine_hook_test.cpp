// The live room's external devices follow the AV engine the media engine
// uses: the outside library's while it is current, else the built-in one.
#include <gtest/gtest.h>

#include "IYaloAVEngine.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoExternalCapture.h"
#include "yaloAVEngineOri.h"

TEST(ZegoEngineHook, ExternalDevicesTakeTheEnginesCurrentAVEngine) {
    auto* engine = yalo::YaloMediaEngineImpl::getInstance();
    ASSERT_NE(GetIYaloAVEngine(), static_cast<IYaloAVEngine*>(GetYaloAVEngineOri()));
    engine->bSupportObs = true;
    EXPECT_EQ(ZegoWrapper::currentAVEngine(), GetIYaloAVEngine());
    engine->bSupportObs = false;
    EXPECT_EQ(ZegoWrapper::currentAVEngine(), static_cast<IYaloAVEngine*>(GetYaloAVEngineOri()));
    engine->bSupportObs = true;
}

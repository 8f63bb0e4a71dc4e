// A program built on the engine's public types only, linked against the
// media core library: the record, its texts and the receiver interfaces.
#include <gtest/gtest.h>

#include "YaloMediaEngineTypes.h"

namespace {

struct Events : yalo::RoomEventHandler {
    int state = -1;
    void onRoomStateChange(int s) override { state = s; }
};

}  // namespace

TEST(PublicTypesConsumer, RecordAndTextsLinkFromTheLibrary) {
    yalo::RoomConfig config;
    Events events;
    config.eventHandler = &events;
    config.eventHandler->onRoomStateChange(2);
    config.eventHandler->onWarning(10001, "MediaSideInfo is too long");  // the empty default
    EXPECT_EQ(2, events.state);
    const std::string text = config.toString();
    EXPECT_EQ(0u, text.find("===========[init sdk room config]==========\n"));
    EXPECT_NE(std::string::npos, text.find("\neventHandler:0\n"));
    EXPECT_EQ("RTC_RTMP", yalo::roomModeToString(yalo::RTC_RTMP));
    EXPECT_EQ("AudioProfile_8000", yalo::audioProfileToString(yalo::AudioProfile_8000));
    EXPECT_EQ("PIXEL_FORMAT_I420", yalo::videoPixelFormatToString(yalo::PIXEL_FORMAT_I420));
    EXPECT_EQ("VideoProfile_640_480p", yalo::videoProfileToString(yalo::VideoProfile_640_480p));
}

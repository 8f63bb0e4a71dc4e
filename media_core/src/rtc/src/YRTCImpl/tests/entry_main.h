// The main of the entry object's test programs: the stack's threads, which
// the entry object starts and never stops itself, end before the program's
// statics go.
#pragma once

#include <gtest/gtest.h>

#include "YRTCImpl/YRTCImpl.h"
#include "media_shared/rtc/common/AppData.h"

class EntryThreadsEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        yrtc::YRTCImpl::getInstance()->release(nullptr);
        yrtc::AppData::stopThreads();
    }
};

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EntryThreadsEnvironment);
    return RUN_ALL_TESTS();
}

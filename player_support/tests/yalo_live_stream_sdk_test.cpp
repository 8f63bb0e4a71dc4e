// The entry object through the shared library: the order its objects are made
// and destroyed in (seen in the library's own lines, which reach the host's log
// callback), its getters, the player object of the player core, and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "yalo_player/yalo_player.h"
#include "yalo_player_interface.h"

namespace {

using namespace yalo_player;

std::mutex g_mu;
std::vector<std::pair<int, std::string>> g_lines;

void hostLog(YALO_LOG_LEVEL level, const char* text) {
    std::lock_guard<std::mutex> l(g_mu);
    g_lines.emplace_back(static_cast<int>(level), text);
}

std::vector<std::string> texts() {
    std::lock_guard<std::mutex> l(g_mu);
    std::vector<std::string> out;
    for (const auto& line : g_lines) out.push_back(line.second);
    return out;
}

void clearLines() {
    std::lock_guard<std::mutex> l(g_mu);
    g_lines.clear();
}

// Where each text first begins a line, in the order given; -1 when missing.
std::vector<int> positions(const std::vector<std::string>& wanted) {
    const std::vector<std::string> lines = texts();
    std::vector<int> out;
    for (const auto& w : wanted) {
        int at = -1;
        for (size_t i = 0; i < lines.size() && at < 0; ++i)
            if (lines[i].compare(0, w.size(), w) == 0) at = static_cast<int>(i);
        out.push_back(at);
    }
    return out;
}

void expectInOrder(const std::vector<std::string>& wanted) {
    const std::vector<int> at = positions(wanted);
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], 0) << wanted[i];
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << wanted[i - 1] << " before " << wanted[i];
        }
    }
}

TEST(LiveStreamSdk, MakesItsObjectsInOrderAndDestroysThemInReverse) {
    clearLines();
    IYALOLiveStreamSDKInterface* sdk = YALOLiveStreamInterfaceCreate(hostLog);
    ASSERT_NE(sdk, nullptr);
    expectInOrder({"YALOWebrtcAudio::YALOWebrtcAudio", "YALOPortAudio::YALOPortAudio", "YALONetwork::YALONetwork",
                   "YALOLiveStreamSDK::YALOLiveStreamSDK player created", "CreateAudioDevice VISTA"});

    EXPECT_STREQ(sdk->getVersion(), "0.0.0.0");
    ASSERT_NE(sdk->getPlayer(), nullptr);
    EXPECT_NE(yalo_player_interface::YALOPlayerTestControl(sdk->getPlayer()), nullptr)
        << "the player object is the player core's";
    ASSERT_NE(sdk->getAudioDevice(), nullptr);
    ASSERT_NE(sdk->getPortAudioDevice(), nullptr);
    EXPECT_NE(static_cast<void*>(sdk->getAudioDevice()), static_cast<void*>(sdk->getPortAudioDevice()));
    EXPECT_NE(sdk->getSysAudioDevice(), nullptr);
    EXPECT_NE(sdk->getCrypto(), nullptr);
    EXPECT_NE(sdk->getNetwork(), nullptr);
    EXPECT_NE(sdk->getWebrtcDevice(), nullptr);
    // The getters hand out what is there, the same objects every time.
    EXPECT_EQ(sdk->getNetwork(), sdk->getNetwork());
    // The system device object reaches the PortAudio object through the entry object.
    EXPECT_EQ(sdk->getAudioDevice()->getVolumn(), sdk->getPortAudioDevice()->getVolumn());

    auto* back = dynamic_cast<YALOLogBackInterface*>(sdk);
    ASSERT_NE(back, nullptr);
    clearLines();
    back->logBack(YALO_LOG_WARNING, "from the player core");
    EXPECT_EQ(texts(), std::vector<std::string>{"from the player core"});
    EXPECT_EQ(back->getSpeakerPaIndex(-1), sdk->getPortAudioDevice()->getSpeakerPaIndex(-1));

    clearLines();
    IYALOLiveStreamSDKInterface* kept = sdk;
    YALOLiveStreamInterfaceDestory(&sdk);
    EXPECT_EQ(sdk, nullptr);
    expectInOrder({"AudioSessionEvents::~AudioSessionEvents", "YALOLiveStreamSDK::~YALOLiveStreamSDK player destroyed",
                   "YALONetwork::~YALONetwork", "YALOPortAudio::~YALOPortAudio", "YALOWebrtcAudio::~YALOWebrtcAudio"});
    (void)kept;
    clearLines();
    YALOLiveStreamInterfaceDestory(&sdk);  // a null pointer: nothing
    YALOLiveStreamInterfaceDestory(nullptr);
    EXPECT_TRUE(texts().empty());
}

TEST(LiveStreamSdk, LogLinesAreCutAndTheLastCallbackIsUsed) {
    IYALOLiveStreamSDKInterface* sdk = YALOLiveStreamInterfaceCreate(hostLog);
    clearLines();
    const std::string longText(3000, 'y');
    YALOLog(YALO_LOG_ERROR, "%s%d", longText.c_str(), 42);
    {
        const auto lines = texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string(2047, 'y'));
    }
    YALOLog(YALO_LOG_INFO, "short %d", 7);
    EXPECT_EQ(texts().back(), "short 7");

    // A second entry object with no callback: the callback is gone for both.
    IYALOLiveStreamSDKInterface* quiet = YALOLiveStreamInterfaceCreate(nullptr);
    clearLines();
    dynamic_cast<YALOLogBackInterface*>(quiet)->logBack(YALO_LOG_INFO, "dropped");
    dynamic_cast<YALOLogBackInterface*>(sdk)->logBack(YALO_LOG_INFO, "dropped too");
    YALOLog(YALO_LOG_INFO, "dropped as well");
    EXPECT_TRUE(texts().empty());
    YALOLiveStreamInterfaceDestory(&quiet);
    YALOLiveStreamInterfaceDestory(&sdk);
}

}  // namespace

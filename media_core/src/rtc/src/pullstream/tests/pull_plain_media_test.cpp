// The plain publisher's synthetic sources come back, through a relaying
// test media server with 3 % loss each way on both legs, to the plain
// subscriber in the same process: pictures drawn in order, the tone played
// by the pull playout, and the side information delivered once each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "../../ori/tests/push_support.h"
#include "common/tests/pcm_checks.h"
#include "YaloAudioDevice.h"
#include "pullstream/YaloRtcPullAudioPlayout.h"
#include "pullstream/YaloRtcPullStream.h"
#include "pushstream/YaloRtcPushStream.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace webrtc {
namespace videocapturemodule {
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width, int height);
}  // namespace videocapturemodule
}  // namespace webrtc

namespace {

using namespace std::chrono_literals;

using pcmcheck::ReadPcm;
using pcmcheck::TonePower;

TEST(PlainPublishSubscribeBack, ThroughTheRelayWithLoss) {
    pushtest::PushEnv env;
    ytesting::TempDir dir("plain_pubsub");
    ytesting::RtcMediaServer subServer;
    uint32_t seed = 33;
    for (ytesting::RtcMediaServer* server : {env.server.get(), &subServer}) {
        for (auto direction : {ytesting::RtcMediaServer::kToServer, ytesting::RtcMediaServer::kToClient}) {
            ytesting::Impairment loss;
            loss.lossRate = 0.03;
            loss.seed = seed++;
            server->setImpairment(direction, loss);
        }
    }
    env.service->on("/signaling/sendanswer", [&](const ytesting::RecordedRequest& r) {
        const std::string sdp = pushtest::sdpFromAnswerForm(r.formValue("sdp"));
        ytesting::RtcMediaServer& server = r.formValue("type") == "pull" ? subServer : *env.server;
        server.setClientFromAnswer(sdp);
        server.startChecks();
        return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
    });
    IYaloAudioDevice* dev = getYaloAudioDevice();
    ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    const std::string wav = dir.file("played.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));
    auto playout = std::make_unique<YaloRtcPullAudioPlayout>(nullptr);
    dev->startPlayout();

    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    env.config->extVideoSource = &camera;
    env.config->extAudioSource = &mic;
    env.config->videoFps = 20;
    env.config->videoBitrate = 600;
    env.config->renderVideoFormat = 1;
    std::mutex m;
    std::vector<int64_t> numbers;
    env.config->videoRenderCallback = [&](uint8_t** planes, int* strides, std::string, int w, int h, int*,
                                          yrtc::VideoPixelFormat) {
        const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(planes[0], strides[0], w, h);
        std::lock_guard<std::mutex> lock(m);
        numbers.push_back(n);
    };
    std::vector<ytesting::Bytes> sideInfo;
    yrtc::AppData::setMediaSideInfoCallback([&](std::string, const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(m);
        sideInfo.emplace_back(d, d + n);
    });

    auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
    ASSERT_TRUE(pub->initSendModules());
    yrtc::AppData::setPublishCallback([&env](int c, std::string msg) { env.published.push({c, msg, ""}); });
    pub->publish();
    pushtest::Result r{1, "no result", ""};
    ASSERT_TRUE(env.published.wait(&r));
    ASSERT_EQ(r.code, 0) << r.message;
    env.server->relayTo(subServer);
    subServer.publishPlayerOfferTo(*env.signalling);

    pushtest::Observer observer;
    std::vector<ytesting::Bytes> sent;
    {
        yrtc::YaloRtcPullStream sub(0, 0);
        sub.setStatisticsObserver(&observer, 3000);
        pushtest::ResultQueue results;
        yrtc::AppData::postCallback("u1", [&](int c, std::string msg, std::string) { results.push({c, msg, ""}); });
        ASSERT_TRUE(sub.subscribe("u1", nullptr, false, 500));
        ASSERT_EQ(0, playout->setMixabilityStatus(&sub, true));
        ASSERT_TRUE(results.wait(&r, 8s));
        if (r.code == -405) ASSERT_TRUE(results.wait(&r, 8s));
        EXPECT_EQ(r.code, 0) << r.message;
        // The first media may be audio: side information rides on pictures,
        // so it is sent once they are shown.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (!numbers.empty()) break;
            }
            std::this_thread::sleep_for(10ms);
        }
        for (uint8_t i = 0; i < 5; ++i) {
            sent.push_back({0x10, i, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7F});
            EXPECT_TRUE(pub->sendMediaSideInfo(sent.back().data(), static_cast<int>(sent.back().size())));
            std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_for(6s);
        ASSERT_EQ(0, playout->setMixabilityStatus(&sub, false));
        sub.close();
    }
    env.armUnpublish();
    pub->unpublish();
    pub->release();
    pub.reset();
    dev->stopPlayout();
    playout.reset();
    yrtc::AppData::setMediaSideInfoCallback(nullptr);
    env.config->videoRenderCallback = nullptr;
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));
    dev->release();

    if (const char* dump = getenv("YALO_TEST_LOG_DUMP")) {
        std::ofstream out(dump);
        for (const std::string& l : env.log.lines()) out << l << "\n";
    }
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(sideInfo, sent);
        ASSERT_GE(numbers.size(), 60u);
        for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
        const int64_t span = numbers.back() - numbers.front() + 1;
        std::printf("drawn %zu of %lld pictures\n", numbers.size(), static_cast<long long>(span));
        // A packet lost with its retransmission costs the pictures up to
        // the next key picture.
        EXPECT_GE(double(numbers.size()), 0.75 * double(span));
    }
    // Losses on the way were asked for and repaired by the publisher.
    EXPECT_FALSE(subServer.nackedSequenceNumbers().empty());
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ASSERT_FALSE(observer.reports.empty());
        EXPECT_GT(observer.reports.back().audioKbps, 0);
        EXPECT_GT(observer.reports.back().videoDecodeFps, 0);
        ASSERT_EQ(observer.timing.size(), 1u);
        EXPECT_GT(observer.timing[0].firstVideoElapsed, 0);
    }
    const std::vector<int16_t> pcm = ReadPcm(wav, dir.file("played.raw"));
    ASSERT_GT(pcm.size(), 48000u);
    EXPECT_GT(TonePower(pcm, 440), 100 * TonePower(pcm, 1000));
    env.expectNoSecrets(env.log);
}

}  // namespace

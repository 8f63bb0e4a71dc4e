// The plain publisher's synthetic sources come back, through a relaying
// test media server with 3 % loss each way on both legs, to the plain
// subscriber in the same process: pictures drawn in order (to the render
// callback and into an offscreen window), the tone played by the pull
// playout, the side information delivered once each, the delay the server
// adds seen in the capture-time records, and pictures after a video mute
// coming back only with the next key picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "../../ori/tests/push_media_support.h"
#include "common/Utils.h"
#include "common/tests/pcm_checks.h"
#include "YaloAudioDevice.h"
#include "pullstream/YaloRtcPullAudioPlayout.h"
#include "pullstream/YaloRtcPullStream.h"
#include "platform_os/offscreen_window.h"
#include "pushstream/YaloRtcPushStream.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/sntp_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;

using pcmcheck::ReadPcm;
using pcmcheck::TonePower;
using Clock = std::chrono::steady_clock;

// The picture number the synthetic camera drew into |window|'s pixels, or
// -1 when none is readable.
int64_t windowPictureNumber(platform_os::WindowHandle window) {
    std::vector<uint32_t> argb;
    int w = 0, h = 0;
    if (!platform_os::readOffscreenWindowPixels(window, &argb, &w, &h) || w <= 0 || h <= 0) return -1;
    std::vector<uint8_t> luma(argb.size());
    for (size_t i = 0; i < argb.size(); ++i) luma[i] = static_cast<uint8_t>((argb[i] >> 8) & 0xFF);
    return webrtc::videocapturemodule::ReadSyntheticPictureNumber(luma.data(), w, w, h);
}

// Whether an H.264 RTP packet of payload type |pt| starts an IDR picture
// (an IDR slice alone, in an aggregate, or the first fragment of one).
// A key picture's first packet, sent as itself or repaired as a
// retransmission (RFC 4588: two bytes of original sequence number first).
bool startsIdr(const uint8_t* p, size_t n, int pt, int rtxPt) {
    if (n < 13 || (p[0] >> 6) != 2) return false;
    const int got = p[1] & 0x7F;
    if (got != pt && got != rtxPt) return false;
    size_t at = 12 + 4 * (p[0] & 0x0F);
    if (p[0] & 0x10) {
        if (n < at + 4) return false;
        at += 4 + 4 * (static_cast<size_t>(p[at + 2]) << 8 | p[at + 3]);
    }
    if (got == rtxPt) at += 2;
    if (n <= at) return false;
    const uint8_t type = p[at] & 0x1F;
    if (type == 5) return true;
    if (type == 28) return n > at + 1 && (p[at + 1] & 0x80) && (p[at + 1] & 0x1F) == 5;
    if (type == 24) {
        for (size_t i = at + 1; i + 2 < n;) {
            const size_t len = static_cast<size_t>(p[i]) << 8 | p[i + 1];
            if (len > 0 && i + 2 + len <= n && (p[i + 2] & 0x1F) == 5) return true;
            i += 2 + len;
        }
    }
    return false;
}

TEST(PlainPublishSubscribeBack, ThroughTheRelayWithLoss) {
    // Both ends read one calibrated NTP clock: the delays come out exact.
    ytesting::SntpDouble sntp;
    sntp.start();
    NtpClock::resetForTesting();
    NtpClock::setServers(sntp.address());
    ASSERT_TRUE(NtpClock::calibrate());
    pushtest::PushEnv env;
    ytesting::TempDir dir("plain_pubsub");
    ytesting::RtcMediaServer subServer;
    pushtest::routeAnswersToTwoServers(env, subServer, 0.03, 33);
    IYaloAudioDevice* dev = getYaloAudioDevice();
    ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    const std::string wav = dir.file("played.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));
    auto playout = std::make_unique<YaloRtcPullAudioPlayout>(nullptr);
    dev->startPlayout();

    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    pushtest::useSyntheticSources(env, &camera, &mic);
    env.config->videoBitrate = 600;
    env.config->renderVideoFormat = 1;
    std::mutex m;
    std::vector<int64_t> numbers;
    std::vector<Clock::time_point> drawnAt;
    env.config->videoRenderCallback = [&](uint8_t** planes, int* strides, std::string, int w, int h, int*,
                                          yrtc::VideoPixelFormat) {
        const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(planes[0], strides[0], w, h);
        std::lock_guard<std::mutex> lock(m);
        numbers.push_back(n);
        drawnAt.push_back(Clock::now());
    };
    // When each key picture reached the publisher's server.
    std::vector<Clock::time_point> keyPictures;
    const int videoPt = env.signalling->mediaServer().videoPayloadType;
    const int videoRtxPt = env.signalling->mediaServer().videoRtxPayloadType;
    env.server->setMediaHandler([&](const uint8_t* p, size_t n) {
        if (!startsIdr(p, n, videoPt, videoRtxPt)) return;
        std::lock_guard<std::mutex> lock(m);
        keyPictures.push_back(Clock::now());
    });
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

    // Halfway, the subscriber's server starts holding the video back a
    // while longer.
    const int kExtraDelayMs = 150;
    size_t reportsBeforeDelay = 0;

    pushtest::Observer observer;
    std::vector<ytesting::Bytes> sent;
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(640, 360);
    std::vector<int64_t> windowNumbers;
    Clock::time_point mutedAt, unmutedAt, keyBeforeUnmute;
    std::chrono::milliseconds unmuteLag{0};
    {
        yrtc::YaloRtcPullStream sub(0, 0);
        sub.setStatisticsObserver(&observer, 1000);
        pushtest::ResultQueue results;
        yrtc::AppData::postCallback("u1", [&](int c, std::string msg, std::string) { results.push({c, msg, ""}); });
        ASSERT_TRUE(sub.subscribe("u1", nullptr, false, 500));
        ASSERT_TRUE(sub.AddRender(platform_os::windowHandleToPointer(window)));
        ASSERT_EQ(0, playout->setMixabilityStatus(&sub, true));
        ASSERT_TRUE(results.wait(&r, 8s));
        if (r.code == -405) {
            ASSERT_TRUE(results.wait(&r, 8s));
        }
        EXPECT_EQ(r.code, 0) << r.message;
        // The first media may be audio: side information rides on pictures,
        // so it is sent once they are shown.
        for (int i = 0; i < 500 && platform_os::offscreenWindowPresentCount(window) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        const auto sampleWindow = [&](std::chrono::milliseconds span) {
            for (const auto end = Clock::now() + span; Clock::now() < end;) {
                const int64_t n = windowPictureNumber(window);
                if (n >= 0) windowNumbers.push_back(n);
                std::this_thread::sleep_for(100ms);
            }
        };
        for (uint8_t i = 0; i < 5; ++i) {
            sent.push_back({0x10, i, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7F});
            EXPECT_TRUE(pub->sendMediaSideInfo(sent.back().data(), static_cast<int>(sent.back().size())));
            sampleWindow(200ms);
        }
        sampleWindow(1500ms);
        // Without a window the pictures go to the render callback.
        EXPECT_TRUE(sub.DelRender(platform_os::windowHandleToPointer(window)));
        subServer.setExtraDelay(pub->videoSsrc(), kExtraDelayMs);
        {
            std::lock_guard<std::mutex> lock(observer.mutex);
            reportsBeforeDelay = observer.reports.size();
        }
        std::this_thread::sleep_for(2s);
        // Video muted; taken back once a key picture reached the server
        // and had time to reach the screen (the lag from camera to screen,
        // measured before, and 0.4 s more), well before the next one: from
        // then on nothing is drawn before that next key picture.
        std::chrono::milliseconds lag{0};
        {
            std::lock_guard<std::mutex> lock(m);
            for (size_t i = numbers.size() >= 10 ? numbers.size() - 10 : 0; i < numbers.size(); ++i) {
                const int64_t outMs = camera.handedOutAtMs(numbers[i]);
                const int64_t drawnMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(drawnAt[i].time_since_epoch()).count();
                if (outMs >= 0) lag = std::max(lag, std::chrono::milliseconds(drawnMs - outMs));
            }
        }
        sub.muteVideo(true);
        mutedAt = Clock::now();
        std::this_thread::sleep_for(1s);
        const size_t keysBefore = [&] {
            std::lock_guard<std::mutex> lock(m);
            return keyPictures.size();
        }();
        Clock::time_point lastKey;
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (keyPictures.size() > keysBefore) {
                    lastKey = keyPictures.back();
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_until(lastKey + lag + 400ms);
        keyBeforeUnmute = lastKey;
        unmuteLag = lag;
        sub.muteVideo(false);
        unmutedAt = Clock::now();
        std::this_thread::sleep_for(3s);
        ASSERT_EQ(0, playout->setMixabilityStatus(&sub, false));
        sub.close();
    }
    const uint64_t presented = platform_os::offscreenWindowPresentCount(window);
    platform_os::destroyOffscreenWindow(window);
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
    NtpClock::resetForTesting();

    if (const char* dump = getenv("YALO_TEST_LOG_DUMP")) {
        std::ofstream out(dump);
        for (const std::string& l : env.log.lines()) out << l << "\n";
    }
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(sideInfo, sent);
        // Muted: nothing drawn once the pictures on their way are out.
        // Taken back: the first picture drawn is a key picture that reached
        // the server after the mute ended.
        size_t resumed = drawnAt.size();
        for (size_t i = 0; i < drawnAt.size(); ++i) {
            EXPECT_FALSE(drawnAt[i] > mutedAt + 300ms && drawnAt[i] < unmutedAt) << "drawn while muted: " << i;
            if (drawnAt[i] > unmutedAt && resumed == drawnAt.size()) resumed = i;
        }
        ASSERT_LT(resumed, drawnAt.size()) << "video did not come back";
        Clock::time_point nextKey = Clock::time_point::max();
        for (const Clock::time_point& k : keyPictures)
            if (k > keyBeforeUnmute) nextKey = std::min(nextKey, k);
        const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        std::printf("camera to screen %lld ms; unmuted %lld ms after a key picture, the next %lld ms after it, "
                    "drawn again %lld ms after it\n",
                    static_cast<long long>(unmuteLag.count()), static_cast<long long>(ms(unmutedAt - keyBeforeUnmute)),
                    static_cast<long long>(ms(nextKey - keyBeforeUnmute)),
                    static_cast<long long>(ms(drawnAt[resumed] - keyBeforeUnmute)));
        // Key pictures come every two seconds: the next one reached the
        // server within the three seconds after the unmute.
        EXPECT_NE(nextKey, Clock::time_point::max()) << "no key picture reached the server after the unmute";
        // (A machine so slow that the next key picture came before the mute
        // ended judges nothing here.)
        if (nextKey > unmutedAt && nextKey != Clock::time_point::max()) {
            EXPECT_GE(drawnAt[resumed], nextKey)
                << "drawn " << ms(drawnAt[resumed] - unmutedAt) << " ms after the mute ended, before the next key picture";
        }
        // The offscreen window showed the pictures in order.
        EXPECT_GT(presented, 10u);
        ASSERT_GE(windowNumbers.size(), 10u);
        for (size_t i = 1; i < windowNumbers.size(); ++i) EXPECT_GE(windowNumbers[i], windowNumbers[i - 1]) << i;
        EXPECT_GT(windowNumbers.back(), windowNumbers.front());
        ASSERT_GE(numbers.size(), 40u);
        for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
        // Of the pictures the camera handed out before the mute and after the
        // video came back: a packet lost with its retransmission costs the
        // pictures up to the next key picture.
        size_t muted = 0;
        while (muted < drawnAt.size() && drawnAt[muted] < mutedAt) ++muted;
        ASSERT_GT(muted, 0u);
        const int64_t span = camera.handedOutIn(numbers.front(), numbers[muted - 1]) +
                              camera.handedOutIn(numbers[resumed], numbers.back());
        const size_t drawn = muted + (numbers.size() - resumed);
        std::printf("drawn %zu of %lld pictures\n", drawn, static_cast<long long>(span));
        EXPECT_GE(double(drawn), 0.75 * double(span));
    }
    // Losses on the way were asked for and repaired by the publisher.
    EXPECT_FALSE(subServer.nackedSequenceNumbers().empty());
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ASSERT_FALSE(observer.reports.empty());
        EXPECT_GT(observer.reports.back().audioKbps, 0);
        EXPECT_GT(observer.reports.back().videoDecodeFps, 0);
        // The capture-time records (one a second): the path's delay is what
        // the server adds. The least of the one-second reports (before the
        // change for comparison), leaving out the first and the one across it:
        // a picture repaired or held up on a loaded machine arrives later,
        // none earlier. The way from capture to the screen also holds the
        // receiver's playout delay, which its jitter buffer adapts; it is
        // never shorter than the path.
        const auto least = [&](size_t from, size_t to, int yrtc::PushStreamStatistics::*field) {
            int v = -1;
            for (size_t i = from; i < to && i < observer.reports.size(); ++i)
                if (observer.reports[i].*field > 0 && (v < 0 || observer.reports[i].*field < v))
                    v = observer.reports[i].*field;
            return v;
        };
        const size_t n = observer.reports.size();
        const int networkBefore = least(1, reportsBeforeDelay, &yrtc::PushStreamStatistics::networkDelayMs);
        const int networkAfter = least(reportsBeforeDelay + 1, n, &yrtc::PushStreamStatistics::networkDelayMs);
        const int endToEndBefore = least(1, reportsBeforeDelay, &yrtc::PushStreamStatistics::endToEndDelayMs);
        const int endToEndAfter = least(reportsBeforeDelay + 1, n, &yrtc::PushStreamStatistics::endToEndDelayMs);
        std::printf("network delay %d -> %d ms, end to end %d -> %d ms (server adds %d ms)\n", networkBefore,
                    networkAfter, endToEndBefore, endToEndAfter, kExtraDelayMs);
        ASSERT_GE(networkAfter, 0);
        EXPECT_NEAR(networkAfter, kExtraDelayMs, 20);
        EXPECT_GE(endToEndAfter, networkAfter);
        ASSERT_EQ(observer.timing.size(), 1u);
        EXPECT_GT(observer.timing[0].firstVideoElapsed, 0);
    }
    const std::vector<int16_t> pcm = ReadPcm(wav, dir.file("played.raw"));
    ASSERT_GT(pcm.size(), 48000u);
    EXPECT_GT(TonePower(pcm, 440), 100 * TonePower(pcm, 1000));
    env.expectNoSecrets(env.log);
}

}  // namespace

// The media engine's road through IYRTC alone: the synthetic camera and
// microphone published through the RTC test media server and subscribed
// back, drawn and played; side information and statistics on the way; and
// a release with every kind of stream running.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "YRTCImpl/YRTCImpl.h"
#include "YaloAudioDevice.h"
#include "platform_os/offscreen_window.h"
#include "ori/tests/push_media_support.h"
#include "pushstream/tests/kamo_support.h"
#include "platform_os/inifile.h"
#include "platform_os/appdata.h"
#include "pullstream/YaloRtcPullAndPushKamo.h"
#include "transport/IceConnectionAsync.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tone.h"

namespace {

using namespace std::chrono_literals;
using pushtest::Result;
using pushtest::ResultQueue;

// The publisher's server relays to a second one that the subscriber uses.
class Road : public pushtest::PushEnv {
public:
    // Sets up everything the stack will read before any stream starts: where signalling answers
    // lead, which camera and microphone are used, and which service answers its requests.
    Road() {
        pushtest::routeAnswersToTwoServers(*this, subServer, 0, 0);
        pushtest::useSyntheticSources(*this, &camera, &mic);
        config->renderVideoFormat = 1;
        config->ntpCalibrate = false;
        config->ntpServers.clear();
        config->apiServer = service->baseUrl();
        // The callback captures this object and fills its members, so it must not run once they
        // are gone; the destructor releases the stream first and clears the callback afterwards.
        config->videoRenderCallback = [this](uint8_t** planes, int*, std::string, int w, int h, int* strides,
                                             yrtc::VideoPixelFormat) {
            // The number is read back out of the drawn pixels. This lets a test tell lost,
            // repeated and reordered pictures apart and compare them with what the camera handed
            // out.
            const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(planes[0], strides[0], w, h);
            std::lock_guard<std::mutex> lock(m);
            numbers.push_back(n);
        };
        // The entry object lives as long as the process, so whatever one test leaves running in it
        // would still be there for the next.
        rtc = yrtc::YRTCImpl::getInstance();
        getYaloAudioDevice()->init(nullptr, nullptr, 1, 0);
    }
    ~Road() {
        // Release has to come while the servers, the camera and the microphone still exist,
        // because the members are destroyed only after this body. Tests that already released come
        // through here a second time, with no callback.
        rtc->release(nullptr);
        yrtc::AppData::getSubscribeCallback("");  // results on their way land first
        config->videoRenderCallback = nullptr;
    }
    // Brings up both directions in the order they depend on each other: init, publish, relay
    // between the servers, subscribe. It returns false without subscribing when the publish
    // reports an error.
    bool publishAndSubscribeBack() {
        // The starting code 1 counts as a failure, so an init that never calls back fails the
        // check below with "no answer".
        Result r{1, "no answer", ""};
        rtc->init("app1", pushtest::kToken, "u1", "g1", 0, config, [&](int c, std::string msg) { r = {c, msg, ""}; },
                  1);
        // Checked without any wait: init has to deliver its result before it returns. The publish
        // and subscribe results go through queues instead, with up to ten seconds to arrive.
        EXPECT_EQ(r.code, 0) << r.message;
        rtc->publish("u1", 0, 0, 0, [this](int c, std::string msg) { published.push({c, msg, ""}); });
        EXPECT_TRUE(published.wait(&r, 10s));
        EXPECT_EQ(r.code, 0) << r.message;
        if (r.code != 0) return false;
        // The relay and the second server's offer must be in place before the subscribe, which is
        // answered with that offer. The stream is published as "u1" and fetched as "peer", yet the
        // pictures are the same.
        server->relayTo(subServer);
        subServer.publishPlayerOfferTo(*signalling);
        rtc->subscribe("peer", 0, 0, [this](int c, std::string msg, std::string u) { subscribed.push({c, msg, u}); },
                       false, 0);
        EXPECT_TRUE(subscribed.wait(&r, 10s));
        EXPECT_EQ(r.code, 0) << r.message;
        return r.code == 0;
    }

    ytesting::RtcMediaServer subServer;
    ytesting::SyntheticVideoSource camera{640, 360, 20};
    ytesting::SyntheticAudioSource mic{48000, 1};
    yrtc::YRTCImpl* rtc;
    ResultQueue subscribed;
    // Guards numbers, and in the first test also the side information and statistics lists, which
    // callbacks fill while the test thread reads.
    std::mutex m;
    std::vector<int64_t> numbers;
};

// The SDP that names |server|, from a signalling double of its own: the
// answer a publish gets, or else the offer a subscribe gets.
std::string sdpNaming(ytesting::RtcMediaServer& server, bool answer) {
    ytesting::ServiceDouble::Options o;
    o.https = false;
    // Only there because the signalling double needs a service to be built on. Both end with this
    // function, and just the SDP text is handed back.
    ytesting::ServiceDouble unused(o);
    ytesting::RtcSignallingDouble signalling(unused);
    server.publishTo(signalling);
    return answer ? signalling.answerSdp() : signalling.offerSdp(false);
}

// What the playout played, read through the entry object 20 ms at a time:
// the power of the 440 Hz tone and of 1 kHz in its left channel.
struct PlayedTone {
    double tone = 0, other = 0;
};
// The powers are summed over the blocks and not averaged, so only their ratio means anything. The
// sleep after each block makes 300 blocks last at least 6 s and 200 blocks at least 4 s.
PlayedTone readPlayout(yrtc::IYRTC& rtc, int blocks) {
    PlayedTone played;
    std::vector<int16_t> block(960), mono(480);
    for (int i = 0; i < blocks; ++i) {
        const int n = rtc.getPlayoutAudio(block.data(), 960);
        // The samples are interleaved left and right, so a full read of 960 gives 480 left
        // samples, taken from indices 0, 2, 4 up to 958.
        for (int k = 0; k < n / 2; ++k) mono[k] = block[2 * k];
        played.tone += ytesting::tonePower(mono.data(), mono.size(), 440);
        played.other += ytesting::tonePower(mono.data(), mono.size(), 1000);
        std::this_thread::sleep_for(20ms);
    }
    return played;
}

TEST(YRTCImplMedia, PublishedSourcesComeBackDrawnPlayedAndReported) {
    Road road;
    std::vector<ytesting::Bytes> sideInfo;
    struct Report {
        int64_t atMs;
        yrtc::StreamStatistics stats;
    };
    std::vector<Report> local, remote;
    // The steady clock keeps the gaps between reports right even if the system time is changed
    // during the run.
    const auto start = std::chrono::steady_clock::now();
    auto sinceStart = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // Calls go through the interface, as the media engine makes them; road.rtc keeps the concrete
    // type for the accessors that exist for tests.
    auto& rtc = *static_cast<yrtc::IYRTC*>(road.rtc);
    rtc.setMediaSideInfoCallback([&](std::string, const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(road.m);
        // Copies the bytes, so the comparison at the end does not depend on the buffer passed to
        // the callback.
        sideInfo.emplace_back(d, d + n);
    });
    rtc.setLocalStatisticsListener(
        [&](std::string, yrtc::StreamStatistics s) {
            std::lock_guard<std::mutex> lock(road.m);
            local.push_back({sinceStart(), s});
        },
        5000);
    rtc.setRemoteStatisticsListener(
        [&](std::string, yrtc::StreamStatistics s) {
            std::lock_guard<std::mutex> lock(road.m);
            remote.push_back({sinceStart(), s});
        },
        3000);
    ASSERT_TRUE(road.publishAndSubscribeBack());
    const uint64_t window = platform_os::createOffscreenWindow(320, 180);
    EXPECT_TRUE(rtc.AddRender("peer", platform_os::windowHandleToPointer(window)));
    EXPECT_FALSE(rtc.getPublishIP().empty());
    EXPECT_FALSE(rtc.getSubscribeIP("peer").empty());

    // The side information rides in the pictures, which the subscriber takes
    // from their first key picture on: it goes out once pictures come back.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        {
            // The inner block gives the lock back before the sleep; holding it would keep the
            // render callback from adding the picture being waited for.
            std::lock_guard<std::mutex> lock(road.m);
            if (!road.numbers.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::vector<ytesting::Bytes> sent;
    for (int i = 0; i < 5; ++i) {
        // Byte 1 holds the index, so a lost, repeated or swapped item shows up in the comparison.
        // The rest includes 00 00 01 and 00 00 00 01, the start codes of an H.264 byte stream,
        // which must come back unchanged.
        ytesting::Bytes item = {0x10, static_cast<uint8_t>(i), 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7F};
        sent.push_back(item);
        EXPECT_TRUE(rtc.sendMediaSideInfo(item.data(), static_cast<int>(item.size()), false, false));
        std::this_thread::sleep_for(200ms);
    }
    // The played mix, block by block.
    const PlayedTone played = readPlayout(rtc, 300);
    const double tone = played.tone, other = played.other;
    std::vector<int64_t> numbers;
    {
        std::lock_guard<std::mutex> lock(road.m);
        numbers = road.numbers;
    }
    // The window is taken off the subscriber first and destroyed only after the release, so no
    // stream is left drawing into it.
    rtc.DelRender("peer", platform_os::windowHandleToPointer(window));
    Result released{1, "none", ""};
    rtc.release([&](int c, std::string msg) { released = {c, msg, ""}; });
    EXPECT_EQ(released.code, 0);
    platform_os::destroyOffscreenWindow(window);
    // The entry object outlives this test and both listeners write to its local vectors, so they
    // are taken off before those vectors go.
    rtc.setLocalStatisticsListener(nullptr, 0);
    rtc.setRemoteStatisticsListener(nullptr, 0);

    std::lock_guard<std::mutex> lock(road.m);
    EXPECT_EQ(sideInfo, sent);
    // Stops the test here when too little was drawn; front() and back() below need a vector that
    // is not empty.
    ASSERT_GE(numbers.size(), 60u);
    // Strictly rising numbers mean that no picture was drawn twice or after a later one; gaps are
    // allowed here and limited by the next check.
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
    // Of the pictures the camera handed out meanwhile.
    EXPECT_GE(double(numbers.size()), 0.95 * double(road.camera.handedOutIn(numbers.front(), numbers.back())));
    // Total silence fails as well, since 0 is not greater than 100 times 0.
    EXPECT_GT(tone, 100 * other);
    // Local reports every 5 s, remote every 3 s, each with its quality.
    ASSERT_GE(local.size(), 1u);
    ASSERT_GE(remote.size(), 2u);
    for (const Report& r : local) {
        EXPECT_TRUE(r.stats.remoteSeries.empty());
        EXPECT_EQ(r.stats.remoteA, -1);
        EXPECT_GE(r.stats.quality, 0);
        EXPECT_LE(r.stats.quality, 3);
    }
    // Compares neighbouring reports, so the delay before the first one is left out. Around the
    // 3000 ms asked for, a gap may be 300 ms short or 400 ms long.
    for (size_t i = 1; i < remote.size(); ++i) {
        EXPECT_GE(remote[i].atMs - remote[i - 1].atMs, 2700);
        EXPECT_LE(remote[i].atMs - remote[i - 1].atMs, 3400);
    }
    // Only the last report is judged, the one furthest from the stream's start.
    EXPECT_GT(remote.back().stats.fps, 10);
    EXPECT_EQ(remote.back().stats.quality, 0);
}

TEST(YRTCImplMedia, ThreePercentLossBothWaysStillDrawsNearlyEveryPicture) {
    Road road;
    // Fixed seeds make the losses repeatable. Each server and direction gets its own, 32 to 35, so
    // that the four paths do not drop in step.
    uint32_t seed = 32;
    for (ytesting::RtcMediaServer* server : {road.server.get(), &road.subServer}) {
        for (auto direction : {ytesting::RtcMediaServer::kToServer, ytesting::RtcMediaServer::kToClient}) {
            ytesting::Impairment loss;
            loss.lossRate = 0.03;
            loss.seed = seed++;
            server->setImpairment(direction, loss);
        }
    }
    // The loss is already set on both servers here, so connecting has to cope with it too and not
    // just the running media.
    ASSERT_TRUE(road.publishAndSubscribeBack());
    std::this_thread::sleep_for(8s);
    std::vector<int64_t> numbers;
    {
        std::lock_guard<std::mutex> lock(road.m);
        numbers = road.numbers;
    }
    Result released{1, "none", ""};
    road.rtc->release([&](int c, std::string msg) { released = {c, msg, ""}; });
    EXPECT_EQ(released.code, 0);

    ASSERT_GE(numbers.size(), 60u);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
    // Of the pictures the camera handed out meanwhile.
    const int handedOut = road.camera.handedOutIn(numbers.front(), numbers.back());
    std::printf("drawn %zu of %d pictures under loss\n", numbers.size(), handedOut);
    // A packet crosses two lossy legs, so about 0.97 x 0.97 = 0.94 of them arrive at the first
    // try. Drawing 95% of whole pictures therefore depends on lost packets being repaired.
    EXPECT_GE(double(numbers.size()), 0.95 * double(handedOut));
    // The losses were there and were asked for.
    EXPECT_FALSE(road.subServer.nackedSequenceNumbers().empty());
}

TEST(YRTCImplMedia, ReleaseWithEveryStreamRunningAndInitAgain) {
    Road road;
    ASSERT_TRUE(road.publishAndSubscribeBack());
    auto& rtc = *static_cast<yrtc::IYRTC*>(road.rtc);
    // Subscribers that only got as far as discovery stay too.
    road.service->on("/s3/yrtc/edges", ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"\",\"data\":[{\"cip\":\"\","
                                                             "\"mode\":\"live\",\"ssp\":\"yrtc\"}]}"));
    for (const char* uid : {"a", "b", "c"}) rtc.subscribe(uid, 0, 0, nullptr, false, 0);

    // The Kamo publisher through a server of its own; the Kamo subscriber
    // keeps trying its road.
    ytesting::RtcMediaServer kamoServer;
    pushtest::routeKamoPublish(road, kamoServer, sdpNaming(kamoServer, true));
    road.service->on("/kamo/yalortc/subscribe", ytesting::Reply::json("{\"errNo\":5,\"errMsg\":\"busy\"}"));
    Result r{1, "no answer", ""};
    rtc.initKamo(road.service->baseUrl(), "u1", "g1", road.config, nullptr,
                 [&](int c, std::string msg) { r = {c, msg, ""}; });
    EXPECT_EQ(r.code, 0);
    rtc.publishKamo(false, false, [&](int c, std::string msg) { road.published.push({c, msg, ""}); });
    ASSERT_TRUE(road.published.wait(&r, 10s));
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_FALSE(rtc.getRtcKamoHost().empty());
    rtc.subscribeKamo("kamo-1", 0, 0, 0, nullptr);
    // Gives the three extra subscribers and the Kamo subscriber time to get under way, so that the
    // release meets them in the middle of their work.
    std::this_thread::sleep_for(1500ms);

    Result released{1, "none", ""};
    rtc.release([&](int c, std::string msg) { released = {c, msg, ""}; });
    EXPECT_EQ(released.code, 0);
    // The map held "peer", a, b and c. The zero is read right after release returns, so the
    // entries must be gone by then and not some time later.
    EXPECT_EQ(road.rtc->subscriberCountForTesting(), 0);
    EXPECT_EQ(rtc.getRtcKamoHost(), "");
    EXPECT_EQ(rtc.getPublishIP(), "");

    // And the stack comes up again.
    rtc.init("app1", pushtest::kToken, "u1", "g1", 0, road.config, [&](int c, std::string msg) { r = {c, msg, ""}; },
             1);
    EXPECT_EQ(r.code, 0);
    // Comes last so that the log lines of the release and of the second init are searched too.
    road.expectNoSecrets(road.log);
}

TEST(YRTCImplMedia, KamoStreamsThroughTheEntryObject) {
    Road road;
    ytesting::TempDir dir("kamo_entry");
    auto& rtc = *static_cast<yrtc::IYRTC*>(road.rtc);
    // The Kamo publisher's server hands its video and audio to ffprobe.
    ytesting::RtcMediaServer kamoServer;
    pushtest::routeKamoPublish(road, kamoServer, sdpNaming(kamoServer, true));
    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    // Payload types 100 and 111 must match those in the SDP written below, because ffprobe uses
    // them to tell which codec each packet carries.
    kamoServer.addSinkRoute({100, 0, videoPort});
    kamoServer.addSinkRoute({111, 0, audioPort});
    const std::string sdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("kamo.sdp"), {{"video", videoPort, 100, "VP8/90000", ""}, {"audio", audioPort, 111, "opus/48000/2", ""}});
    // The Kamo subscriber's server relays ffmpeg's 440 Hz tone.
    ytesting::RtcMediaServer toneServer;
    const std::string toneOffer = sdpNaming(toneServer, false);
    const ytesting::RtcSignallingDouble::MediaServer tone = toneServer.offer();
    // Here the client sends its own SDP with the request and gets the server's in return, so a
    // single exchange tells both sides about each other.
    road.service->on("/kamo/yalortc/subscribe", [&](const ytesting::RecordedRequest& r) {
        const std::string offer = pushtest::kamoFormSdp(r);
        if (!offer.empty()) {
            // The client's details have to be set before the checks start, because ICE checks are
            // made with the other side's credentials.
            toneServer.setClientFromAnswer(offer);
            toneServer.startChecks();
        }
        return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\",\"data\":{\"sdp\":{\"type\":\"answer\","
                                     "\"sdp\":\"" +
                                     ytesting::RtcSignallingDouble::jsonEscape(toneOffer) + "\"}}}");
    });

    Result r{1, "no answer", ""};
    rtc.initKamo(road.service->baseUrl(), "u1", "g1", road.config, nullptr,
                 [&](int c, std::string msg) { r = {c, msg, ""}; });
    EXPECT_EQ(r.code, 0) << r.message;
    rtc.publishKamo(false, false, [&](int c, std::string msg) { road.published.push({c, msg, ""}); });
    ASSERT_TRUE(road.published.wait(&r, 10s));
    ASSERT_EQ(r.code, 0) << r.message;
    rtc.subscribeKamo("kamo-1", 0, 0, 0,
                      [&](int c, std::string msg, std::string u) { road.subscribed.push({c, msg, u}); });
    // The tone starts only once the path is up, so its beginning is not lost to a connection still
    // being made.
    ASSERT_TRUE(toneServer.waitConnected(8s));

    std::string probed;
    // Runs beside the test thread because ffprobe needs packets arriving while it looks.
    std::thread prober([&] {
        // An exception leaving a thread's function would end the whole program. Its text is kept
        // instead and printed by the codec checks below.
        try {
            probed = ytesting::ffprobeSdp(sdp, 10s);
        } catch (const std::exception& e) {
            probed = e.what();
        }
    });
    // Four seconds of tone, read back from the playout as it plays.
    toneServer.addSourceMapping(97, tone.audioPayloadType, tone.audioSsrc);
    toneServer.setSenderReportInterval(500);
    std::string sent;
    int sentRc = -1;
    std::thread sender([&] {
        // "-re" makes ffmpeg send at playing speed, so the 4 s of tone run alongside the 200
        // blocks read below.
        sentRc = ytesting::runFfmpeg({"-re", "-f", "lavfi", "-t", "4", "-i", "sine=frequency=440:sample_rate=48000",
                                      "-c:a", "libopus", "-ac", "1", "-frame_duration", "20", "-payload_type", "97",
                                      "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(toneServer.sourcePort())},
                                     &sent, 20s);
    });
    const PlayedTone played = readPlayout(rtc, 200);
    // Both threads are joined before sentRc, sent and probed are read, as nothing else orders
    // those writes with the test thread.
    sender.join();
    prober.join();
    Result subscribed{1, "no answer", ""};
    EXPECT_TRUE(road.subscribed.wait(&subscribed, 1s));
    EXPECT_EQ(subscribed.code, 0) << subscribed.message;
    Result released{1, "none", ""};
    rtc.release([&](int c, std::string msg) { released = {c, msg, ""}; });
    EXPECT_EQ(released.code, 0);

    EXPECT_EQ(sentRc, 0) << sent;
    EXPECT_NE(probed.find("codec_name=vp8"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;
    EXPECT_GT(played.tone, 100 * played.other);
    EXPECT_GT(played.tone, 0);
    road.expectNoSecrets(road.log);
}

// ------------------------------------------------------------------ link-mic

class LinkMic : public pushtest::PushEnv {
public:
    LinkMic() : dir("linkmic") {
        // Points the user data folder at the temporary directory, where config.ini names the
        // service double for link-mic. Both must be in place before startLinkMic.
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        const std::string folder = dir.path() + "/YALOLiveStream";
        std::filesystem::create_directories(folder);
        platform_os::iniWriteString(folder + "/config.ini", "sdk", "linkMicServiceUrl", service->baseUrl());
        server->publishPlayerOfferTo(*signalling);
        // Takes the client's answer out of the form, hands it to the media server and only then
        // lets the server begin its checks. With checks off, the answer is still accepted but the
        // server starts nothing.
        service->on("/kamo/yalortc/sendanswer", [this](const ytesting::RecordedRequest& r) {
            Json::Value form;
            Json::CharReaderBuilder b;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(b.newCharReader());
            const std::string field = r.formValue("sdp");
            if (reader->parse(field.data(), field.data() + field.size(), &form, &errors)) {
                std::lock_guard<std::mutex> lock(m);
                answerSdp = form["sdp"].asString();
                server->setClientFromAnswer(answerSdp);
                if (checks) server->startChecks();
            }
            return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
        });
        config->extAudioSource = nullptr;
        rtc = yrtc::YRTCImpl::getInstance();
        getYaloAudioDevice()->init(nullptr, nullptr, 1, 0);
    }
    ~LinkMic() {
        // Also covers a test that stopped early on a failed assertion: the link-mic must end
        // before the server it talks to is destroyed.
        rtc->stopLinkMic("", "", "");
        unsetenv("XDG_DATA_HOME");
    }
    void start() { rtc->startLinkMic("lm1", "lesson9", "course3", "ext{a:1}", 7); }

    ytesting::TempDir dir;
    yrtc::YRTCImpl* rtc;
    std::mutex m;
    bool checks = true;
};

TEST(YRTCImplLinkMic, SendsSilentOpusAndStopsItsThreads) {
    LinkMic lm;
    uint32_t lastSsrc = 0;
    // The second round shows that a stop leaves the entry object able to start a new link-mic,
    // with its own connection and SSRC.
    for (int round = 0; round < 2; ++round) {
        lm.server->stopChecks();
        lm.start();
        ASSERT_NE(lm.rtc->linkMicForTesting(), nullptr);
        ASSERT_TRUE(lm.server->waitConnected(5s)) << round;
        const uint32_t ssrc = lm.rtc->linkMicForTesting()->localAudioSsrc();
        lastSsrc = ssrc;
        std::vector<uint32_t> timestamps;
        int err = 0;
        OpusDecoder* decoder = opus_decoder_create(48000, 2, &err);
        ASSERT_NE(decoder, nullptr);
        int peak = 0;
        while (timestamps.size() < 20) {
            const ytesting::Bytes d = lm.server->waitDatagram(
                [ssrc](const ytesting::Bytes& b) {
                    // Picks this connection's Opus packets by their RTP header: the low seven bits
                    // of byte 1 are the payload type, with the marker bit masked off, and bytes 8
                    // to 11 are the SSRC.
                    return b.size() > 12 && (b[1] & 0x7F) == 111 &&
                           ((uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11]) == ssrc;
                },
                3s);
            ASSERT_FALSE(d.empty()) << "opus RTP " << timestamps.size();
            timestamps.push_back((uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7]);
            // The payload decodes to silence.
            size_t header = 12 + 4 * (d[0] & 0x0F);
            if ((d[0] & 0x10) && d.size() >= header + 4)
                header += 4 + 4 * ((size_t(d[header + 2]) << 8) | d[header + 3]);
            ASSERT_LT(header, d.size());
            int16_t pcm[960 * 2];
            // Opus counts samples per channel, so n stands for n * 2 values in pcm; there is room
            // for 960 per channel, 20 ms at 48 kHz.
            const int n = opus_decode(decoder, d.data() + header, int(d.size() - header), pcm, 960, 0);
            ASSERT_GT(n, 0);
            for (int k = 0; k < n * 2; ++k) peak = std::max(peak, std::abs(int(pcm[k])));
        }
        opus_decoder_destroy(decoder);
        EXPECT_LE(peak, 2);  // the microphone's tone never gets through
        // Each packet moves the timestamp on by 480, which is 10 ms at 48 kHz, so the twentieth is
        // 9120 past the first. One lost or reordered packet would break the row.
        for (size_t i = 0; i < timestamps.size(); ++i) EXPECT_EQ(timestamps[i] - timestamps[0], 480u * i) << i;
        if (round == 0) {
            EXPECT_EQ(timestamps[0], 0u);
        }
        lm.rtc->passToLinkMic("anything");
        lm.rtc->stopLinkMic("lm1", "lesson9", "course3");
        // Checked straight after the stop, so the link-mic must be gone by the time stopLinkMic
        // returns.
        EXPECT_EQ(lm.rtc->linkMicForTesting(), nullptr);
    }
    const auto offers = lm.service->requests("/kamo/yalortc/linkmic");
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].body,
              "uid=lm1&lessonId=lesson9&streamName=lm1&role=2&courseId=course3&streamType=2&noDtls=1&iceFastBuild=1"
              "&extdata=ext{a:1}&threshold=1");
    const auto answers = lm.service->requests("/kamo/yalortc/sendanswer");
    ASSERT_EQ(answers.size(), 2u);
    const std::string prefix = "uid=lm1&roomId=lesson9&streamName=lm1&role=2&streamType=2&sdp={";
    EXPECT_EQ(answers[0].body.substr(0, prefix.size()), prefix);
    // The answer announces the connection's own audio SSRC.
    EXPECT_NE(lm.answerSdp.find("a=ssrc:" + std::to_string(lastSsrc) + " "), std::string::npos) << lm.answerSdp;
    EXPECT_NE(lm.answerSdp.find("a=rtpmap:111 opus/48000/2"), std::string::npos) << lm.answerSdp;
    // Neither side's ICE password in any line.
    const size_t at = lm.answerSdp.find("a=ice-pwd:");
    ASSERT_NE(at, std::string::npos);
    // "a=ice-pwd:" is 10 characters long. With the line starting at 200 and ending at 234, the
    // password is the 24 characters from 210 on.
    const std::string clientPwd = lm.answerSdp.substr(at + 10, lm.answerSdp.find_first_of("\r\n", at) - at - 10);
    // Shows that the log did record the sending of the answer; otherwise an empty log would pass
    // the password search below.
    EXPECT_TRUE(lm.log.has("send answer url: "));
    for (const std::string& line : lm.log.lines()) {
        EXPECT_EQ(line.find(clientPwd), std::string::npos) << line;
        EXPECT_EQ(line.find(lm.server->pwd()), std::string::npos) << line;
    }
}

TEST(YRTCImplLinkMic, RefusedOfferSendsNoAnswerAndAFailedConnectReports) {
    LinkMic lm;
    lm.service->on("/kamo/yalortc/linkmic", ytesting::Reply::json("{\"errNo\":3,\"errMsg\":\"no seat\"}"));
    lm.start();
    // Read as soon as start returns, so the refusal has to be handled within that call.
    EXPECT_TRUE(lm.log.has("get yrtc host,errNo is not 0,errNo:3"));
    EXPECT_EQ(lm.service->requestCount("/kamo/yalortc/sendanswer"), 0);
    lm.rtc->stopLinkMic("lm1", "lesson9", "course3");

    // The server never answers: the connection reports the failure once
    // its silence limit passes.
    lm.service->on("/kamo/yalortc/linkmic", [&lm](const ytesting::RecordedRequest&) {
        return ytesting::Reply::json("{\"errNo\":0,\"data\":{\"sdp\":{\"type\":\"offer\",\"sdp\":\"" +
                                     ytesting::RtcSignallingDouble::jsonEscape(lm.signalling->offerSdp(false)) +
                                     "\"}}}");
    });
    // Silence takes both settings: the server starts no checks of its own, and the script keeps it
    // from answering the client's.
    lm.checks = false;
    ytesting::RtcMediaServer::IceScript silent;
    silent.answerRequests = false;
    lm.server->setIceScript(silent);
    // The timing is shared by every connection in the process, so it is saved here and put back at
    // the end. The shorter limit has to be set before the link-mic starts.
    const IceConnectionAsync::Timing saved = IceConnectionAsync::timing();
    IceConnectionAsync::Timing quick = saved;
    quick.silenceTimeoutMs = 1500;
    IceConnectionAsync::setTiming(quick);
    ResultQueue failures;
    // startLinkMic takes no result callback, so the failure is collected through the callback
    // posted here.
    yrtc::AppData::postCallback("", [&](int c, std::string m, std::string u) { failures.push({c, m, u}); });
    lm.start();
    Result r;
    // The 6 s leave ample room beyond the 1.5 s silence limit for connecting and reporting.
    ASSERT_TRUE(failures.wait(&r, 6s));
    EXPECT_EQ(r.code, -4);
    EXPECT_EQ(r.message, "subscribe fail,ice connnect fail");
    EXPECT_EQ(r.uid, "");
    lm.rtc->stopLinkMic("lm1", "lesson9", "course3");
    IceConnectionAsync::setTiming(saved);
}

}  // namespace

#include "entry_main.h"

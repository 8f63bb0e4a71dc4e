// The RTMP back-end adapter over the real stack, the AV engine stand-in's
// camera and microphone, nginx-rtmp and ffmpeg: publishing to two targets,
// a failing third target, a dropped publisher, playing RTMP and HTTP-FLV
// streams with side information, and a release while capturing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Mp4Recorder.h"
#include "YRtmpExtVideoSource.h"
#include "YaloAVEngineControl.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtmp_globals.h"
#include "rtmp_test_support.h"
#include "ytesting/elementary.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

using rtmp_test::waitFor;

struct Seen : yalo::RoomEventHandler, yalo::LivePlayerCallback, yalo::ExtVideoRender {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> publish;
    std::vector<int> roomStates;
    std::vector<std::string> sizes;
    std::map<std::string, int> frames;
    void onRoomStateChange(int state) override {
        std::lock_guard<std::mutex> l(mu);
        roomStates.push_back(state);
    }
    void onVideoSizeChanged(const char* uid, int w, int h) override {
        std::lock_guard<std::mutex> l(mu);
        sizes.push_back(std::string(uid) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void onVideoDataStatus(const char*, bool) override {}
    void onPlayStateChange(const char*, int) override {}
    void OnVideoData(const char**, const int*, const char* id, int, int, const int*, yalo::VideoPixelFormat) override {
        std::lock_guard<std::mutex> l(mu);
        ++frames[id];
    }
    int framesOf(const std::string& id) {
        std::lock_guard<std::mutex> l(mu);
        return frames[id];
    }
    std::vector<std::pair<int, std::string>> results() {
        std::lock_guard<std::mutex> l(mu);
        return publish;
    }
};

// When the stack's quality reports reach the adapter, per stream: the
// callbacks the adapter registered are wrapped (at the interval it chose)
// and still called, so the statistics are mapped as before.
class QualityTimes {
public:
    using Times = std::map<std::string, std::vector<Clock::time_point>>;
    QualityTimes() {
        publishNext_ = yrtmp::stack::publishQuality(&publishInterval_);
        playNext_ = yrtmp::stack::playQuality(&playInterval_);
        yrtmp::stack::setPublishQuality(wrap(&State::publish, publishNext_), publishInterval_);
        yrtmp::stack::setPlayQuality(wrap(&State::play, playNext_), playInterval_);
    }
    ~QualityTimes() {
        yrtmp::stack::setPublishQuality(publishNext_, publishInterval_);
        yrtmp::stack::setPlayQuality(playNext_, playInterval_);
    }
    Times publish() {
        std::lock_guard<std::mutex> l(state_->mu);
        return state_->publish;
    }
    Times play() {
        std::lock_guard<std::mutex> l(state_->mu);
        return state_->play;
    }
    // The gaps between consecutive reports of each stream, in ms.
    static std::vector<double> gaps(const Times& t) {
        std::vector<double> g;
        for (const auto& s : t)
            for (size_t i = 1; i < s.second.size(); ++i)
                g.push_back(std::chrono::duration<double, std::milli>(s.second[i] - s.second[i - 1]).count());
        return g;
    }

private:
    // Shared with the wrappers: a stack thread may still hold one after this object goes.
    struct State {
        std::mutex mu;
        Times publish, play;
    };
    yrtmp::QualityCallback wrap(Times State::*into, yrtmp::QualityCallback next) {
        return [state = state_, into, next](std::string id, yrtmp::StreamStatistics st) {
            {
                std::lock_guard<std::mutex> l(state->mu);
                ((*state).*into)[id].push_back(Clock::now());
            }
            if (next) next(std::move(id), std::move(st));
        };
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
    yrtmp::QualityCallback publishNext_, playNext_;
    int publishInterval_ = 0, playInterval_ = 0;
};

void armPublishCallback(Seen* s) {
    AppData::getInstance()->setPublishCallback([s](int code, std::string msg) {
        {
            std::lock_guard<std::mutex> l(s->mu);
            s->publish.push_back({code, msg});
        }
        armPublishCallback(s);
    });
}

yalo::RtmpPushTarget target(const std::string& url, int w, int h) {
    yalo::RtmpPushTarget t;
    std::snprintf(t.url, sizeof(t.url), "%s", url.c_str());
    t.width = w;
    t.height = h;
    return t;
}

class AdapterNginx : public ::testing::Test {
protected:
    static constexpr int kKeyFrameInterval = 4 * 20;  // four seconds of the stack's 20 fps
    static void SetUpTestSuite() {
        static ytesting::TempDir* home = new ytesting::TempDir("rtmp_adapter_e2e");
        rtmp_test::useHome(home->path());
        setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|640x360@20", 1);
        Utils::writeConfig("knownPushHosts", "127.0.0.1", true);
        Utils::writeConfig("publicPingHost", "127.0.0.1", true);
        AppData::startEventThread();
    }
    void SetUp() override {
        nginx.start();
        yalo::RoomConfig& rc = yalo::engineRoomConfig();
        rc.eventHandler = &seen;
        rc.livePlayerCallback = &seen;
        rc.extVideoRender = &seen;
        armPublishCallback(&seen);
        yalo::RoomConfig room;
        room.videoWidth = 640;
        room.videoHeight = 360;
        room.audioChannels = 1;
        room.videoBitrate = 600;
        room.audioBitrate = 64;
        room.renderVideoFormat = yalo::PIXEL_FORMAT_I420;
        room.roomMode = yalo::RTC_RTMP;  // a dropped connection is reported at once, not retried
        adapter = std::make_unique<yalo::YRtmpExtVideoSource>();
        adapter->init(room);
    }
    void TearDown() override {
        if (adapter) adapter->Uninit();
        adapter.reset();
        EXPECT_FALSE(yaloAVEngineControl()->captureOpen());
        AppData::getInstance()->setPublishCallback(nullptr);
        yalo::RoomConfig& rc = yalo::engineRoomConfig();
        rc.eventHandler = nullptr;
        rc.livePlayerCallback = nullptr;
        rc.extVideoRender = nullptr;
    }
    ytesting::NginxRtmp nginx;
    Seen seen;
    std::unique_ptr<yalo::YRtmpExtVideoSource> adapter;
};

}  // namespace

TEST_F(AdapterNginx, TwoTargetsThenADroppedPublisherThenAClosedPort) {
    adapter->PublishRtmps({target(nginx.rtmpUrl("a"), 640, 360), target(nginx.rtmpUrl("b"), 320, 180)});
    ASSERT_TRUE(waitFor([&] { return !seen.results().empty(); }, 10000));
    EXPECT_TRUE(nginx.waitForPublisher("a", std::chrono::seconds(2)));
    EXPECT_TRUE(nginx.waitForPublisher("b", std::chrono::seconds(2)));
    EXPECT_TRUE(yaloAVEngineControl()->captureOpen());
    // Quality every 3 s: the publish statistics with what RTMP does not measure at -1.
    yalo::StreamStatistics local;
    // (three intervals at most: a loaded machine may send nothing in the first)
    ASSERT_TRUE(waitFor([&] { return AppData::getInstance()->getLocalStatistics(local) && local.fps > 0; }, 10000));
    EXPECT_EQ(local.rtt, -1);
    EXPECT_EQ(local.pktLost, -1);
    EXPECT_FALSE(local.rtmpStreamUrl.empty());
    EXPECT_EQ(seen.results(), (std::vector<std::pair<int, std::string>>{{0, "successed"}}));

    // The server drops one publisher: one disconnect for the publish.
    std::vector<std::string> states;
    std::mutex statesMu;
    adapter->setStateListener([&](int code, std::string msg, std::string url) {
        std::lock_guard<std::mutex> l(statesMu);
        states.push_back(std::to_string(code != 0) + " " + msg + " " + url);
    });
    EXPECT_EQ(nginx.dropPublisher("b"), 1);
    ASSERT_TRUE(waitFor([&] { return !adapter->capturing(); }, 8000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> l(statesMu);
        EXPECT_EQ(states, std::vector<std::string>({"1 RtmpDisconnected " + nginx.rtmpUrl("b")}));
    }
    {
        std::lock_guard<std::mutex> l(seen.mu);
        EXPECT_EQ(seen.roomStates, std::vector<int>({2}));
    }
    adapter->unPublish();
    nginx.stop();
    nginx.start();  // recordings complete; a fresh server for the next publish
    // (the first server's recordings)
    // A third target on a closed port: one failure, capture stopped.
    const uint16_t closed = ytesting::freeTcpPort();
    adapter->PublishRtmps({target(nginx.rtmpUrl("c"), 0, 0), target(nginx.rtmpUrl("d"), 0, 0),
                           target("rtmp://127.0.0.1:" + std::to_string(closed) + "/live/x", 0, 0)});
    ASSERT_TRUE(waitFor([&] { return seen.results().size() >= 2; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto r = seen.results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], (std::pair<int, std::string>{-1, "onRtmpConnectFail"}));
    EXPECT_FALSE(adapter->capturing());
}

TEST_F(AdapterNginx, RecordingsOfTwoTargetsHaveTheirSizes) {
    adapter->PublishRtmps({target(nginx.rtmpUrl("a"), 640, 360), target(nginx.rtmpUrl("b"), 320, 180)});
    ASSERT_TRUE(waitFor([&] { return !seen.results().empty(); }, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    adapter->unPublish();
    nginx.stop();
    for (auto& c : std::vector<std::pair<std::string, std::string>>{{"a", "width=640\nheight=360"},
                                                                     {"b", "width=320\nheight=180"}}) {
        const std::string probe = ytesting::ffprobe(nginx.recordingOf(c.first));
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.second), std::string::npos) << probe;
    }
}

// Recording an MP4 in the middle of a publish: the server's stream runs on
// without a gap through the recording and after it stops, the MP4 holds the
// recorded stretch, and the published stream keeps a key frame every
// kKeyFrameInterval pictures.
TEST_F(AdapterNginx, RecordingDuringThePublishLeavesThePublishFed) {
    yalo::RoomConfig& rc = yalo::engineRoomConfig();
    rc.customizeWidth = 640;
    rc.customizeHeight = 360;
    rc.videoFps = 20;
    ytesting::TempDir dir("rtmp_adapter_record");
    const std::string mp4 = dir.path() + "/lesson.mp4";
    adapter->PublishRtmps({target(nginx.rtmpUrl("rec"), 0, 0)});
    ASSERT_TRUE(waitFor([&] { return !seen.results().empty(); }, 10000));
    ASSERT_TRUE(nginx.waitForPublisher("rec", std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(GetMp4Recorder()->StartRecord(mp4.c_str()));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    GetMp4Recorder()->StopRecord();
    EXPECT_TRUE(adapter->capturing());
    EXPECT_TRUE(yaloAVEngineControl()->captureOpen());  // the publisher still holds the capture
    std::this_thread::sleep_for(std::chrono::seconds(2));
    adapter->unPublish();
    nginx.stop();

    const std::vector<ytesting::ProbedPacket> video = ytesting::probePackets(nginx.recordingOf("rec"), "v:0");
    ASSERT_GE(video.size(), 40u);
    double widest = 0;
    for (size_t i = 1; i < video.size(); ++i) widest = std::max(widest, video[i].pts - video[i - 1].pts);
    EXPECT_LT(widest, 1.0) << "the publish stalled for " << widest << " s";
    EXPECT_GT(video.back().pts - video.front().pts, 5.0);
    std::vector<size_t> keys;
    for (size_t i = 0; i < video.size(); ++i)
        if (video[i].key) keys.push_back(i);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys.front(), 0u);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], size_t(kKeyFrameInterval)) << i;
    EXPECT_LE(video.size() - keys.back(), size_t(kKeyFrameInterval));

    const ytesting::ProbedFile recorded = ytesting::probeFile(mp4);
    EXPECT_EQ(recorded.video.codec, "h264") << recorded.text;
    EXPECT_EQ(recorded.audio.codec, "aac") << recorded.text;
    EXPECT_EQ(recorded.width, 640);
    EXPECT_GT(recorded.duration, 2.0) << recorded.text;
    EXPECT_LT(recorded.duration, 4.5) << recorded.text;
    EXPECT_GT(recorded.video.frames, 30) << recorded.text;
}

TEST_F(AdapterNginx, PlaysRtmpAndHttpFlvAndReadsSideInformationBack) {
    QualityTimes quality;
    std::mutex mu;
    std::vector<Bytes> readBack;
    adapter->setMediaSideInfoListener([&](std::string, const unsigned char* d, int n) {
        std::lock_guard<std::mutex> l(mu);
        readBack.emplace_back(d, d + n);
    });
    adapter->PublishRtmps({target(nginx.rtmpUrl("self"), 0, 0)});
    ASSERT_TRUE(waitFor([&] { return !seen.results().empty(); }, 10000));
    ASSERT_TRUE(nginx.waitForPublisher("self", std::chrono::seconds(3)));

    // ffmpeg feeds another RTMP stream and serves an HTTP-FLV one.
    ytesting::ChildProcess feed, server;
    feed.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
               {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-f", "lavfi",
                "-i", "sine", "-t", "20", "-c:v", "libx264", "-g", "15", "-c:a", "aac", "-f", "flv",
                nginx.rtmpUrl("ff")});
    const uint16_t port = ytesting::freeTcpPort();
    const std::string flvUrl = "http://127.0.0.1:" + std::to_string(port) + "/live.flv";
    server.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                 {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15", "-f",
                  "lavfi", "-i", "sine", "-t", "20", "-c:v", "libx264", "-g", "15", "-c:a", "aac", "-f", "flv",
                  "-listen", "1", flvUrl});
    ASSERT_TRUE(nginx.waitForPublisher("ff", std::chrono::seconds(8)));
    // The HTTP-FLV server listens (found without taking its one connection).
    ASSERT_TRUE(ytesting::waitForTcpPortBound(port, std::chrono::seconds(8)));
    std::mutex resMu;
    std::map<std::string, int> subscribeCodes;
    auto onResult = [&](int code, std::string, std::string id) {
        std::lock_guard<std::mutex> l(resMu);
        subscribeCodes[id] = code;
    };
    adapter->SubscribeStream("room_self", nginx.rtmpUrl("self"), onResult);
    adapter->SubscribeStream("room_ff", nginx.rtmpUrl("ff"), onResult);
    adapter->SubscribeStream("room_flv", flvUrl, onResult);

    // Side information is read from the picture on: wait until our own stream plays.
    ASSERT_TRUE(waitFor([&] { return seen.framesOf("room_self") >= 5; }, 10000));
    std::vector<Bytes> sent;
    for (int i = 0; i < 8; ++i) {
        const Bytes b = rtmp_test::sideInfoBlock(size_t(21 + i), 1700000000000ULL + uint64_t(i), uint8_t(i));
        adapter->sendMediaSideInfo(b.data(), int(b.size()));
        sent.push_back(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(waitFor([&] { return seen.framesOf("room_ff") >= 5 && seen.framesOf("room_flv") >= 5; }, 10000))
        << seen.framesOf("room_ff") << " " << seen.framesOf("room_flv");
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> l(mu);
            std::set<Bytes> got(readBack.begin(), readBack.end());
            for (auto& b : sent)
                if (!got.count(b)) return false;
            return true;
        },
        8000));
    {
        std::lock_guard<std::mutex> l(seen.mu);
        std::set<std::string> sizes(seen.sizes.begin(), seen.sizes.end());
        EXPECT_TRUE(sizes.count("room_ff 320x240")) << ::testing::PrintToString(seen.sizes);
        EXPECT_TRUE(sizes.count("room_flv 176x144")) << ::testing::PrintToString(seen.sizes);
        EXPECT_EQ(seen.sizes.size(), sizes.size());  // alternating streams do not report again
    }
    // Play quality every 3 s, filed under the user part of the stream id.
    yalo::StreamStatistics played;
    EXPECT_TRUE(waitFor([&] { return AppData::getInstance()->getStatistics("ff", &played) && played.fps > 0; }, 6000));
    EXPECT_EQ(played.rtt, -1);
    EXPECT_GT(played.recvVideoMediaFps, 0);
    // Every 3 s for each stream: a stream reports on starting to play, then
    // at the interval; our publish has been running for longer than two.
    // (Reports are timed here as they arrive, so the bounds leave room for
    // a loaded machine; the stack's own default would be 5 s.)
    EXPECT_TRUE(waitFor(
        [&] {
            QualityTimes::Times t = quality.play();
            for (const char* id : {"room_self", "room_ff", "room_flv"})
                if (t[id].size() < 2) return false;
            return true;
        },
        4000));
    ASSERT_TRUE(waitFor([&] { return !QualityTimes::gaps(quality.publish()).empty(); }, 4000));
    for (const auto& times : {quality.publish(), quality.play()}) {
        const std::vector<double> gaps = QualityTimes::gaps(times);
        EXPECT_FALSE(gaps.empty());
        for (double g : gaps) {
            EXPECT_GT(g, 2500) << ::testing::PrintToString(gaps);
            EXPECT_LT(g, 4900) << ::testing::PrintToString(gaps);
        }
    }
    adapter->UnScribeStream("room_self");
    adapter->UnScribeStream("room_ff");
    adapter->UnScribeStream("room_flv");
    feed.stop();
    server.stop();
    adapter->setMediaSideInfoListener(nullptr);

    // Re-publish and release while the AV engine captures: nothing calls into the freed adapter.
    adapter->PublishRtmps({target(nginx.rtmpUrl("self2"), 0, 0)});
    ASSERT_TRUE(waitFor([&] { return adapter->capturing(); }, 10000));
    adapter->PublishRtmps({target(nginx.rtmpUrl("self3"), 0, 0)});
    ASSERT_TRUE(waitFor([&] { return adapter->capturing(); }, 10000));
    adapter->Uninit();
    adapter.reset();
    EXPECT_FALSE(yaloAVEngineControl()->captureOpen());
}

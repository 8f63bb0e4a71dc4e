// The player core against real peers: an RTMP stream that ffmpeg publishes to nginx,
// and a file that ffmpeg writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "event_recorder.h"
#include "ytesting/frame_counter.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace yalo_player_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The publisher draws the frame number's low 8 bits as white squares (bit k at
// x = 40 * k) on a black strip at the top left of a 1280x540 test pattern.
std::string counterFilter() { return ytesting::frameCounterFilter(); }

int readCounter(const unsigned char* bgra, int width) {
    return ytesting::readFrameCounter(
        [&](int x, int y) { return bgra[(static_cast<size_t>(y) * width + x) * 4 + 1] > 128; });
}

struct FrameLog {
    std::mutex mu;
    std::vector<std::pair<Clock::time_point, int>> counters;
    int width = 0, height = 0;
    void add(const unsigned char* px, int w, int h) {
        std::lock_guard<std::mutex> l(mu);
        width = w;
        height = h;
        counters.emplace_back(Clock::now(), readCounter(px, w));
    }
    size_t size() {
        std::lock_guard<std::mutex> l(mu);
        return counters.size();
    }
};
FrameLog g_a, g_b;
void frameA(unsigned char* px, int w, int h) { g_a.add(px, w, h); }
void frameB(unsigned char* px, int w, int h) { g_b.add(px, w, h); }

struct PlayerHandle {
    IYALOPlayerInterface* p = YALOPlayerInterfaceCreate(nullptr);
    ~PlayerHandle() { YALOPlayerInterfaceDestory(p); }
    IYALOPlayerInterface* operator->() { return p; }
};

TEST(PlayerCoreStream, PlaysALiveRtmpStreamAndReportsItsEnd) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::ChildProcess publisher;
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                    {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x540:rate=25," + counterFilter(), "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                     "zerolatency", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv",
                     nginx.rtmpUrl("class")});
    ASSERT_TRUE(nginx.waitForPublisher("class", 10s)) << publisher.describe();

    EventRecorder recA, recB;
    recA.expectedContext = &recA;
    recB.expectedContext = &recB;
    PlayerHandle a, b;
    const std::string url = nginx.rtmpUrl("class");
    ASSERT_EQ(a->Start(url.c_str(), 0, frameA, &recA, 500, 200, -1, &recA, &recA, "/tmp", nullptr, "u", "l"), 0);
    ASSERT_EQ(b->Start(url.c_str(), 0, frameB, &recB, 0, 0, -1, &recB, &recB, "/tmp", nullptr, "u", "l"), 0);
    ASSERT_TRUE(recA.waitFor("OnPlayerStart", 10s)) << publisher.describe();
    // Two seconds of playing.
    const size_t before = g_a.size();
    const auto t0 = Clock::now();
    const size_t volumesBefore = recA.matching("OnPlayerVolumn").size();
    std::this_thread::sleep_for(2s);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double rate = (g_a.size() - before) / seconds;
    EXPECT_GT(rate, 10.0);  // 25 a second at the source; two sanitizer-built decoders on a busy machine lag
    EXPECT_LT(rate, 35.0);
    const size_t volumes = recA.matching("OnPlayerVolumn").size() - volumesBefore;
    EXPECT_GE(volumes, 6u);   // every 200 ms
    EXPECT_LE(volumes, 12u);
    // The publisher's sine (an eighth of full scale, about -21 dBFS) once its first frames are through.
    int loud = 0;
    const auto all = recA.matching("OnPlayerVolumn ");
    for (const auto& v : all) loud += std::stoi(v.substr(15)) >= 70;
    EXPECT_GE(loud, static_cast<int>(all.size()) * 8 / 10);

    auto lines = recA.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "OnCheckUrl " + url);
    EXPECT_EQ(lines[1], "OnBuffering");
    EXPECT_EQ(lines[2], "OnPlayerConnected 0");
    ASSERT_EQ(lines[3].compare(0, 14, "OnPlayerStart "), 0);
    EXPECT_GT(std::stoi(lines[3].substr(14)), 0);  // the buffering time
    EXPECT_GE(recA.matching("OnStreamUnixTime").size(), 3u);
    {
        std::lock_guard<std::mutex> l(g_a.mu);
        EXPECT_EQ(g_a.width, 1280);
        EXPECT_EQ(g_a.height, 540);
        // The counter goes up by one a frame (a lost frame may skip one).
        int ups = 0;
        for (size_t i = 1; i < g_a.counters.size(); ++i) {
            const int step = (g_a.counters[i].second - g_a.counters[i - 1].second + 256) % 256;
            EXPECT_GE(step, 1) << i;
            EXPECT_LE(step, 3) << i;
            ups += step == 1;
        }
        EXPECT_GT(ups, static_cast<int>(g_a.counters.size()) * 9 / 10);
    }

    // Stopping one player leaves the other playing.
    EXPECT_EQ(a->Stop(), 0);
    EXPECT_EQ(recA.lines().back(), "OnPlayerStop 0");
    const size_t aStopped = g_a.size(), bBefore = g_b.size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(g_a.size(), aStopped);
    EXPECT_GT(g_b.size(), bBefore + 5);

    // The publisher goes away: the live player reports a read failure.
    EXPECT_GE(nginx.dropPublisher("class"), 1);
    EXPECT_TRUE(recB.waitFor("OnError 10010", 10s));
    EXPECT_TRUE(recA.matching("OnError").empty());
    EXPECT_EQ(recA.wrongContexts() + recB.wrongContexts(), 0);
}

TEST(PlayerCoreStream, ASlowPictureConsumerKeepsToTheLiveEdge) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::ChildProcess publisher;
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                    ytesting::testStreamPublisherArgs(nginx.rtmpUrl("slow"), 20));
    ASSERT_TRUE(nginx.waitForPublisher("slow", 10s)) << publisher.describe();
    // Each picture takes 300 ms to consume, a sixth of the stream's 20 a second.
    static std::atomic<int> shown{0};
    auto slow = [](unsigned char*, int, int) {
        ++shown;
        std::this_thread::sleep_for(300ms);
    };
    EventRecorder rec;
    rec.expectedContext = &rec;
    PlayerHandle player;
    const std::string url = nginx.rtmpUrl("slow");
    ASSERT_EQ(player->Start(url.c_str(), 0, slow, &rec, 0, 0, -1, &rec, &rec, "/tmp", nullptr, "u", "l"), 0);
    ASSERT_TRUE(rec.waitFor("OnPlayerStart", 10s)) << publisher.describe();
    std::this_thread::sleep_for(4s);
    EXPECT_GT(shown.load(), 5);
    // Kept within a second of the source, the player has little left to play
    // when the publisher goes: its end is seen after the stall time (3 s) and
    // that second, not after playing out a backlog that grew the whole time
    // (more than 10 s here).
    const auto dropped = Clock::now();
    EXPECT_GE(nginx.dropPublisher("slow"), 1);
    EXPECT_TRUE(rec.waitFor("OnError 10010", 10s));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count(), 8000);
}

TEST(PlayerCoreStream, AFilePlaysToCompleted) {
    ytesting::TempDir dir("player-core");
    const std::string file = dir.file("clip.mp4");
    std::string out;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1.2", "-f", "lavfi",
                                   "-i", "sine=frequency=440:sample_rate=48000:duration=1.2", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", file},
                                  &out),
              0)
        << out;
    EventRecorder rec;
    rec.expectedContext = &rec;
    PlayerHandle p;
    const size_t before = g_b.size();
    ASSERT_EQ(p->Start(file.c_str(), 0, frameB, nullptr, 0, 0, -1, &rec, &rec, "", nullptr, "", ""), 0);
    ASSERT_TRUE(rec.waitFor("OnCompleted", 10s));
    EXPECT_EQ(rec.lines().back(), "OnCompleted 1");
    EXPECT_EQ(g_b.size() - before, 30u);
    EXPECT_EQ(p->GetVideoWidth(), 320);
    EXPECT_TRUE(rec.matching("OnError").empty());
}

TEST(PlayerCoreStream, AnHttpStreamIsAskedForWithTheApplicationHost) {
    ytesting::ServiceDouble server;
    server.start();
    PlayerHandle p;
    p->SetAppHost("app.example.com");
    struct { const char* startHost; const char* expected; } cases[] = {{nullptr, "app.example.com"},
                                                                      {"live.example.com", "live.example.com"}};
    size_t count = 0;
    for (const auto& c : cases) {
        EventRecorder rec;
        rec.expectedContext = &rec;
        const std::string url = server.url("/live/class.flv");
        ASSERT_EQ(p->Start(url.c_str(), 0, frameB, nullptr, 0, 0, -1, &rec, &rec, "", c.startHost, "", ""), 0);
        ASSERT_TRUE(server.waitForRequests("/live/class.flv", ++count, 10s));
        std::string host;
        for (const auto& h : server.lastRequest("/live/class.flv").headers)
            if (h.first == "Host") host = h.second;
        EXPECT_EQ(host, c.expected);
        // Nothing is served there: the connection fails and the player says so.
        EXPECT_TRUE(rec.waitFor("OnError 10010", 10s));
        EXPECT_EQ(rec.matching("OnPlayerConnectFailed").size(), 1u);
        p->Stop();
    }
}

}  // namespace

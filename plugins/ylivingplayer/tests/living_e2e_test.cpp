// The live player plug-in playing a real RTMP stream from nginx (ffmpeg publishing a test
// pattern and a tone): buffering, start, frames copied at the stream rectangle's size, the
// player time, one automatic restart after the publisher drops that plays again once
// the publisher is back, and stop. The stream URL's query never reaches the log.
#include "living_fixture.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"

namespace living_test {
namespace {

using namespace std::chrono_literals;

class LivingE2ETest : public LivingTest {};

TEST_F(LivingE2ETest, PlaysFromNginxAndRestartsAfterTheStreamBreaks) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    const std::string ffmpeg = ytesting::requireProgram("ffmpeg", "ffmpeg");
    ytesting::ChildProcess publisher;
    publisher.start(ffmpeg, ytesting::testStreamPublisherArgs(nginx.rtmpUrl("class1"), 20));
    ASSERT_TRUE(nginx.waitForPublisher("class1", 10s)) << publisher.describe();
    SetSetting("liveRestartplay", "1");

    load();
    PP_Instance id = create(960, 540);
    ASSERT_EQ(call(id, "set_mode", {{"mode", "stream"}}).value("code", 1), 0);
    const std::string url =
        "rtmp://localhost:" + std::to_string(nginx.rtmpPort()) + "/live/class1?sign=E2EQUERYSECRET";
    json r = call(id, "start_player", {{"url", url}, {"time_callback_spacing", 500}, {"stream_w", 320}, {"stream_h", 180}});
    ASSERT_EQ(r.value("code", 1), 0) << r;
    ASSERT_FALSE(event(id, "OnBuffering", 5s).is_null());
    ASSERT_FALSE(event(id, "OnPlayerStart", 8s).is_null()) << publisher.describe();
    auto seq = sequence(id);
    auto start = std::find(seq.begin(), seq.end(), "OnPlayerStart");
    ASSERT_NE(start, seq.begin());
    EXPECT_EQ(*(start - 1), "dotData:10003");

    // The player time (whole seconds) moves on.
    const int t1 = call(id, "get_player_utcTime").value("nUtcTime", 0);
    EXPECT_GT(t1, 0);
    int t2 = t1;
    for (auto until = std::chrono::steady_clock::now() + 3s; t2 <= t1 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        t2 = call(id, "get_player_utcTime").value("nUtcTime", 0);
    }
    EXPECT_GT(t2, t1);
    std::string log;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        log = ReadAllLogs();
        if (log.find("frame copy 320x180 of 640x360") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(log.find("frame copy 320x180 of 640x360"), std::string::npos) << "the stream rectangle is copied";
    EXPECT_EQ(call(id, "snipping", {{"img_path", Allowed() + "/live.jpg"}}).value("code", 1), 0);
    // The view shows the stream's picture, not only the background.
    {
        host.Sync();
        int32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(host.Snapshot(id, &w, &h, &rgba));
        size_t drawn = 0;
        for (int y = 0; y < 540; y += 10)
            for (int x = 0; x < 960; x += 10) {
                const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                if (p[0] != 0x28 || p[1] != 0x28 || p[2] != 0x28) ++drawn;
            }
        EXPECT_GT(drawn, 1000u) << "of 5184 samples";
    }

    // Break the stream: one automatic restart, which plays once the publisher is back.
    EXPECT_GE(nginx.dropPublisher("class1"), 1);
    publisher.stop();
    ASSERT_FALSE(event(id, "OnRestartPlay", 8s).is_null()) << ::testing::PrintToString(sequence(id));
    ytesting::ChildProcess again;
    again.start(ffmpeg, ytesting::testStreamPublisherArgs(nginx.rtmpUrl("class1"), 20));
    ASSERT_FALSE(event(id, "OnPlayerStart", 8s).is_null()) << again.describe();
    seq = sequence(id);
    auto restart = std::find(seq.begin(), seq.end(), "OnRestartPlay");
    EXPECT_EQ(std::count(restart, seq.end(), "OnError"), 0) << "the read error went to the restart";
    EXPECT_NE(std::find(restart, seq.end(), "dotData:10003"), seq.end()) << "first picture after the restart";

    log = ReadAllLogs();
    EXPECT_EQ(log.find("E2EQUERYSECRET"), std::string::npos);
    // The stream key is masked wherever the log names the address.
    EXPECT_NE(log.find("restart url:rtmp://127.0.0.1:" + std::to_string(nginx.rtmpPort()) + "/live/***"),
              std::string::npos);
    EXPECT_EQ(call(id, "stop_player").value("code", 1), 0);
    EXPECT_FALSE(event(id, "OnPlayerStop", 3s).is_null());
}

}  // namespace
}  // namespace living_test

// The library's load-time hook hands the RTMP push stream the data-folder
// config.ini: "qsv" "true" asks for the hardware encoder, and the publish,
// recorded by nginx-rtmp, still carries H.264.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "../../utils/tests/log_capture.h"
#include "RtmpPushStream.h"
#include "media_utils.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

// Moving grey bars, one picture each time the push stream asks.
struct BarSource : yrtmp::ExtVideoSource, yrtmp::ExtAudioSource {
    // Pictures drawn so far, which sets how far the bars have moved.
    int n = 0;
    void getVideoFrame(int* w, int* h, uint8_t* y, int* sy, uint8_t* u, int* su, uint8_t* v, int* sv, bool* has,
                       int64_t* ts, int) override {
        *w = 320, *h = 240, *sy = 320, *su = *sv = 160;
        // Each picture shifts the ramp by 4 grey levels, and the mask wraps it: in picture 3,
        // column 0 is 12 and column 250 is 6.
        for (int row = 0; row < 240; ++row)
            for (int col = 0; col < 320; ++col) y[row * 320 + col] = uint8_t((col + n * 4) & 0xFF);
        // 128 is neutral chroma, so the picture stays grey. Each chroma plane is half the size
        // both ways, 160 by 120.
        std::memset(u, 128, 160 * 120);
        std::memset(v, 128, 160 * 120);
        ++n;
        *ts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
        *has = true;
    }
    // Delivers no samples, so the recording is judged by its video alone.
    int getAudioData(int16_t*, int, int64_t*, int) override { return 0; }
};

}  // namespace

TEST(RtmpSettings, QsvFromConfigIniStillPublishesH264) {
    ytesting::TempDir dir;
    // The data folder is moved before writeConfig, so the switch lands in this case's own
    // config.ini, and both come before the push stream exists.
    setenv("XDG_DATA_HOME", dir.subdir("data").c_str(), 1);
    ASSERT_TRUE(Utils::writeConfig("qsv", "true", true));
    LogCapture log;
    ytesting::NginxRtmp nginx;
    nginx.start();

    // The config holds plain pointers to the source, so it is declared outside the block and
    // outlives the push stream.
    BarSource source;
    auto config = std::make_shared<yrtmp::RoomConfig>();
    config->extVideoSource = &source;
    config->extAudioSource = &source;
    {
        yrtmp::RtmpPushStream push(config);
        yrtmp::PushStreamConfig target;
        target.width = 320;
        target.height = 240;
        target.frameRate = 20;
        const std::string url = nginx.rtmpUrl("cam");
        std::strncpy(target.url, url.c_str(), sizeof(target.url) - 1);
        std::strncpy(target.streamName, "cam", sizeof(target.streamName) - 1);
        push.publishWithConfig(target);
        ASSERT_TRUE(nginx.waitForPublisher("cam", std::chrono::seconds(10))) << nginx.process().describe();
        // About 30 pictures at 20 a second, enough for ffprobe to name the codec.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        push.unPublish();
    }
    nginx.stop();
    // This line shows that the switch arrived. The probe below shows H.264 whichever encoder made
    // it, so the two checks are needed together.
    EXPECT_EQ(1, log.count("RtmpPushStream::publish use qsv "));
    const ytesting::ToolResult probe = ytesting::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", nginx.recordingOf("cam")});
    EXPECT_EQ(0, probe.status) << probe.output;
    EXPECT_NE(std::string::npos, probe.output.find("h264")) << probe.output;
}

// ffprobe reads a filled answer as an SDP file.
#include <gtest/gtest.h>

#include "common/SdpUtils.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

namespace {

// Addresses and ports here are plain text for the template; nothing needs to listen on them.
SdpInfo sampleInfo() {
    SdpInfo i;
    i.ice_ufrag = "uFr4";
    i.ice_pwd = "pWd0123456789abcdefghijk";
    i.audio_pt = 111;
    i.video_pt = 102;
    i.video_rtx_pt = 121;
    i.host = "10.1.2.3";
    i.port = 40000;
    return i;
}

TEST(SdpUtilsE2E, FfprobeReadsFilledPullAnswer) {
    ytesting::TempDir dir("rtc_sdp");
    std::string path = dir.write("answer.sdp", SdpUtils::fillTemplate(sampleInfo(), false, false));
    ytesting::ChildProcess probe;
    probe.start(ytesting::requireProgram("ffprobe", "ffmpeg"),
                {"-v", "error", "-protocol_whitelist", "file,udp,rtp", "-sdp_flags", "custom_io", "-show_streams",
                 path});
    auto status = probe.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status) << probe.describe();
    EXPECT_EQ(*status, 0) << probe.describe();
    std::string out = probe.output();
    // Exit code 0 alone would not show that both media sections were understood, so each codec
    // name is looked for.
    EXPECT_NE(out.find("codec_name=opus"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
}

}  // namespace

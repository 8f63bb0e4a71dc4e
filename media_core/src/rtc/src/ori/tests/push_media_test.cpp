// Ten seconds of the synthetic camera (640x360, 20 fps) and the 440 Hz tone
// through the first-generation publisher and the media server's sink, read
// by ffmpeg and ffprobe through an SDP file: the stream decodes, every IDR
// frame has its parameter sets, each side information item is one SEI unit.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "push_media_support.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace pushtest;

TEST(PushMedia, SyntheticSourcesReachFfmpegThroughTheSink) {
    ytesting::TempDir dir("push_media");
    PushEnv env;
    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    useSyntheticSources(env, &camera, &mic);

    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    env.server->addSinkRoute({102, 0, videoPort});
    env.server->addSinkRoute({111, 0, audioPort});
    const std::string sdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("pub.sdp"), {{"video", videoPort, 102, "H264/90000", "packetization-mode=1"},
                              {"audio", audioPort, 111, "opus/48000/2", ""}});

    // ffmpeg holds the ports before the first packet: the first IDR frame and
    // its parameter sets reach it.
    const int kFrames = 195;
    const std::string yuv = dir.file("out.yuv");
    std::string out;
    int rc = -1;
    // Beside the pictures, the header trace of the same video.
    std::thread reader = readRawVideo(
        sdp, kFrames, yuv, &out, &rc,
        {"-map", "0:v", "-c:v", "copy", "-bsf:v", "trace_headers", "-frames:v", "195", "-f", "null", "-"});
    ytesting::waitForUdpPortsBound({videoPort, audioPort}, 10s);

    yrtc::YaloRtcPushStreamOri pub(0, false);
    ASSERT_TRUE(env.publish(pub));
    std::vector<ytesting::Bytes> items;
    for (int i = 0; i < 10; ++i) {
        ytesting::Bytes item = {0xE1, static_cast<uint8_t>(i), 0x00, 0x00, 0x01, 0x7F};
        items.push_back(item);
        ASSERT_TRUE(pub.sendMediaSideInfo(item.data(), static_cast<int>(item.size())));
    }
    reader.join();
    std::string probed;
    try {
        probed = ytesting::ffprobeSdp(sdp, 15s);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    pub.stop();

    ASSERT_EQ(rc, 0) << out.substr(0, 4000);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("width=640"), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=360"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;

    // Decoding: no error line, the frames in order.
    for (const char* bad : {"error while decoding", "concealing", "non-existing PPS", "no frame!", "Invalid data"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad;
    EXPECT_EQ(readSyntheticPictures(yuv).frames, kFrames);

    // Parameter sets before every IDR frame; one SEI unit per item.
    std::istringstream lines(out);
    std::string line;
    std::vector<int> types;
    int idr = 0, sei = 0;
    const std::regex nalType("nal_unit_type +[01]+ = ([0-9]+)");
    auto closePacket = [&] {
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i] != 5) continue;
            ++idr;
            const bool sps = std::find(types.begin(), types.begin() + static_cast<long>(i), 7) !=
                             types.begin() + static_cast<long>(i);
            const bool pps = std::find(types.begin(), types.begin() + static_cast<long>(i), 8) !=
                             types.begin() + static_cast<long>(i);
            EXPECT_TRUE(sps && pps) << "IDR without parameter sets";
            break;
        }
        types.clear();
    };
    while (std::getline(lines, line)) {
        if (line.find("Packet:") != std::string::npos) closePacket();
        std::smatch m;
        if (std::regex_search(line, m, nalType)) {
            types.push_back(std::stoi(m[1]));
            if (types.back() == 6) ++sei;
        }
    }
    closePacket();
    EXPECT_GE(idr, 4);  // one every 40 frames
    EXPECT_EQ(sei, 10);
}

}  // namespace

// End-to-end publishing with the synthetic camera and tone: the sources as a
// publisher's camera and microphone, a second media server for a subscriber,
// ffmpeg reading the video the media server's sink sends on, and the picture
// numbers of what it decoded.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "push_support.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/tools.h"

// The synthetic camera's reader (its header clashes with the audio
// package's common types, which the tests' other headers bring in).
namespace webrtc {
namespace videocapturemodule {
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width, int height);
}  // namespace videocapturemodule
}  // namespace webrtc

namespace pushtest {

// The synthetic sources as the publisher's camera and microphone, 20
// pictures a second.
inline void useSyntheticSources(PushEnv& env, yrtc::ExtVideoSource* camera, yrtc::ExtAudioSource* mic) {
    env.config->extVideoSource = camera;
    env.config->extAudioSource = mic;
    env.config->videoFps = 20;
}

// A subscriber's media server beside the publisher's: each answer goes to
// the server of its kind (a "pull" answer to |subServer|) and starts its
// checks. With a |lossRate|, both directions of both servers lose packets
// (seeds counting up from |seed|).
inline void routeAnswersToTwoServers(PushEnv& env, ytesting::RtcMediaServer& subServer, double lossRate,
                                     uint32_t seed) {
    if (lossRate > 0) {
        for (ytesting::RtcMediaServer* server : {env.server.get(), &subServer}) {
            for (auto direction : {ytesting::RtcMediaServer::kToServer, ytesting::RtcMediaServer::kToClient}) {
                ytesting::Impairment loss;
                loss.lossRate = lossRate;
                loss.seed = seed++;
                server->setImpairment(direction, loss);
            }
        }
    }
    env.service->on("/signaling/sendanswer", [&env, &subServer](const ytesting::RecordedRequest& r) {
        const std::string sdp = sdpFromAnswerForm(r.formValue("sdp"));
        ytesting::RtcMediaServer& server = r.formValue("type") == "pull" ? subServer : *env.server;
        server.setClientFromAnswer(sdp);
        server.startChecks();
        return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
    });
}

// GStreamer's rtpbin taking the video of |offer| and its retransmissions
// through the media server's sink (its RTCP back to the sink port, on to
// the publisher), asking for what is missing with NACKs; it decodes what it
// gets and ends once the pictures stop (at the most after 16 s). |codecArgs|
// name the codec when it is not the tool's default. Its port in *port.
inline std::future<ytesting::ToolResult> startNackingReceiver(PushEnv& env,
                                                             const ytesting::RtcSignallingDouble::MediaServer& offer,
                                                             const std::vector<std::string>& codecArgs,
                                                             uint16_t* port) {
    const uint16_t rtpPort = ytesting::freeUdpPort();
    *port = rtpPort;
    env.server->addSinkRoute({offer.videoPayloadType, 0, rtpPort});
    env.server->addSinkRoute({offer.videoRtxPayloadType, 0, rtpPort});
    std::vector<std::string> args = {"receive", std::to_string(rtpPort), "127.0.0.1",
                                     std::to_string(env.server->sinkPort()), std::to_string(offer.videoPayloadType),
                                     std::to_string(offer.videoRtxPayloadType), "16"};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    for (const char* a : {"--decode", "--latency", "2000"}) args.push_back(a);
    return ytesting::startRtpbin(args, 40s);
}

// ffmpeg reading |frames| pictures of the video of |sdp| into |yuv| (raw
// yuv420p), each picture once as it came: a constant-rate output would
// repeat a picture to fill a gap in the capture times. |extraArgs| come
// first (another output of the same input). Its output and exit code land
// in *out and *rc when the thread ends.
inline std::thread readRawVideo(const std::string& sdp, int frames, const std::string& yuv, std::string* out,
                                int* rc, const std::vector<std::string>& extraArgs = {}) {
    return std::thread([=] {
        std::vector<std::string> args = ytesting::sdpInputArgs(sdp);
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        for (const std::string& a : {std::string("-map"), std::string("0:v"), std::string("-frames:v"),
                                     std::to_string(frames), std::string("-fps_mode"), std::string("passthrough"),
                                     std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"),
                                     std::string("yuv420p"), yuv})
            args.push_back(a);
        *rc = ytesting::runFfmpeg(args, out, std::chrono::seconds(25));
    });
}

// The synthetic pictures (640x360) of a raw yuv420p file: how many, the
// numbers of the first and the last; each must come after the one before.
struct DecodedPictures {
    int frames = 0;
    int64_t first = -1, last = -1;
};
inline DecodedPictures readSyntheticPictures(const std::string& yuv) {
    DecodedPictures got;
    std::ifstream f(yuv, std::ios::binary);
    const size_t frameBytes = 640 * 360 * 3 / 2;
    std::vector<uint8_t> frame(frameBytes);
    while (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameBytes))) {
        const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(frame.data(), 640, 640, 360);
        EXPECT_GT(n, got.last) << "frame " << got.frames;
        if (got.first < 0) got.first = n;
        got.last = n;
        ++got.frames;
    }
    return got;
}

}  // namespace pushtest

// Side information between two engine processes in one RTMP room: the host
// publishes to nginx-rtmp and sends 200 messages (some holding start codes);
// the audience subscribes, hears every message once, in order and byte for
// byte, and receives pictures; while it is unsubscribed for 3 s the messages
// sent meanwhile come from the message store when it subscribes again.
// The host records an MP4 meanwhile: the publish runs on without a gap and
// keeps its key frames every four seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ytesting/api_server_double.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace ytesting;

namespace {

std::string binDir() {
    const char* dir = std::getenv("YALO_BIN_DIR");
    return dir ? dir : ".";
}

// The peer's message n, as hex (the peer program's own rule).
std::string messageHex(int n) {
    std::string text = "msg-" + std::to_string(n);
    std::vector<unsigned char> m(text.begin(), text.end());
    if (n % 5 == 0) m.insert(m.begin() + 2, {0, 0, 1, static_cast<unsigned char>(n), 0, 0, 0, 1});
    std::string hex;
    char byte[3];
    for (unsigned char c : m) {
        std::snprintf(byte, sizeof(byte), "%02x", c);
        hex += byte;
    }
    return hex;
}

std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

}  // namespace

TEST(SideInfoTwoProcesses, AudienceHearsEveryMessageOnceInOrderAcrossAResubscribe) {
    TempDir dir;
    ServiceDouble::Options plain;
    plain.https = false;
    ServiceDouble service(plain);
    StreamingServiceDouble store(service);
    ApiServerDouble api(service);
    service.start();
    NginxRtmp nginx;
    nginx.start();
    api.setPushUrls("", nginx.rtmpUrl("host"));
    api.setEdges({nginx.rtmpUrl("host")});

    const int kMessages = 200;
    auto options = [&](const std::string& who) {
        ProcessOptions o;
        o.env = {"XDG_DATA_HOME=" + dir.subdir(who + "/data"), "XDG_CONFIG_HOME=" + dir.subdir(who + "/config")};
        return o;
    };
    const std::string hostWork = dir.subdir("host/work");
    const std::string audienceWork = dir.subdir("audience/work");
    ChildProcess host;
    const std::string mp4 = hostWork + "/lesson.mp4";
    host.start(binDir() + "/engine_peer", {"host", service.baseUrl(), hostWork, std::to_string(kMessages), mp4},
               options("host"));
    ASSERT_TRUE(host.waitForOutput("answer publish 0", std::chrono::seconds(20))) << host.describe();
    ASSERT_TRUE(nginx.waitForPublisher("host", std::chrono::seconds(10)));
    ChildProcess audience;
    audience.start(binDir() + "/engine_peer",
                   {"audience", service.baseUrl(), audienceWork, "42", std::to_string(kMessages), "40", "3000"},
                   options("audience"));
    ASSERT_TRUE(ytesting::waitForFile(audienceWork + "/ready", std::chrono::seconds(20))) << audience.describe();
    // The host's last messages wait until the audience pulls again.
    std::ofstream(hostWork + "/hold").put('1');
    std::ofstream(hostWork + "/go").put('1');
    EXPECT_TRUE(ytesting::waitForFile(audienceWork + "/back", std::chrono::seconds(40))) << audience.describe();
    std::ofstream(hostWork + "/resume").put('1');

    const auto hostEnd = host.waitForExit(std::chrono::seconds(40));
    const auto audienceEnd = audience.waitForExit(std::chrono::seconds(40));
    ASSERT_TRUE(hostEnd && audienceEnd) << host.describe() << audience.describe();
    EXPECT_EQ(0, *hostEnd) << host.describe();
    EXPECT_EQ(0, *audienceEnd) << audience.describe();

    const std::string heard = audience.output();
    EXPECT_EQ(static_cast<size_t>(kMessages), linesStartingWith(host.output(), "sent ").size());
    std::vector<std::string> expected, got;
    for (int n = 0; n < kMessages; ++n) expected.push_back(messageHex(n));
    const std::regex info("^\\S* \\d+ ([0-9a-f]*)$");
    for (const std::string& line : linesStartingWith(heard, "info ")) {
        std::smatch m;
        if (std::regex_match(line, m, info)) got.push_back(m[1]);
    }
    EXPECT_EQ(expected, got) << heard;
    // Pictures arrived, and the store served what was sent during the pause.
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(heard, frames, std::regex("\nreceived [^\n]*\nframes ([0-9]+) [1-9]"))) << heard;
    EXPECT_GE(std::stoi(frames[1]), 20) << heard;
    EXPECT_TRUE(heard.find("unsubscribed after") != std::string::npos) << heard;
    EXPECT_FALSE(service.requests("/msgstore/pullmsg").empty());

    // The MP4 recorded during the publish (3 s at least, while the messages went out).
    EXPECT_EQ(linesStartingWith(host.output(), "answer record").size(), 2u) << host.describe();
    const ProbedFile recorded = probeFile(mp4);
    EXPECT_EQ(recorded.video.codec, "h264") << recorded.text;
    EXPECT_EQ(recorded.audio.codec, "aac") << recorded.text;
    EXPECT_GT(recorded.duration, 2.5) << recorded.text;
    // The server's stream has no gap across the recording, and a key frame
    // every 80 pictures (four seconds of the stack's 20 fps).
    nginx.stop();
    const std::vector<ProbedPacket> video = probePackets(nginx.recordingOf("host"), "v:0");
    ASSERT_GE(video.size(), 60u);
    // Side information travels in packets of its own with its picture's time:
    // pictures are counted by their times.
    double widest = 0;
    size_t pictures = 1, lastKey = 0, widestGop = 0;
    for (size_t i = 1; i < video.size(); ++i) {
        widest = std::max(widest, video[i].pts - video[i - 1].pts);
        if (video[i].pts == video[i - 1].pts) continue;
        if (video[i].key) {
            widestGop = std::max(widestGop, pictures - lastKey);
            lastKey = pictures;
        }
        ++pictures;
    }
    EXPECT_TRUE(video.front().key);
    EXPECT_LT(widest, 1.0) << "the publish stalled for " << widest << " s";
    EXPECT_GT(widestGop, 0u);
    EXPECT_LE(widestGop, 80u);
}

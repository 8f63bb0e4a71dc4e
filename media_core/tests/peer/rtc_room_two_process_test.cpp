// Two engine processes in one RTC room over the own RTC stack: the host
// publishes and sends side information every 500 ms, the audience subscribes,
// goes on stage (the host subscribes it back), unsubscribes and subscribes
// again, and both release. Each published stream has its own pair of test
// media servers (the publisher's and a relay the other side pulls from),
// handed out by the signalling double by stream name. A second case runs the
// room with 10 % loss on the audience's downlink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

using namespace ytesting;

namespace {

const char kSspKey[] = "TestSspKey-0042!";
constexpr int kMessages = 20;  // one each 500 ms: 10 s of room

std::string binDir() {
    const char* dir = std::getenv("YALO_BIN_DIR");
    return dir ? dir : ".";
}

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

// The last "drawn" line of a stream whose id ends in `uid`.
struct Drawn {
    bool found = false;
    int frames = 0, w = 0, h = 0, changes = 0;
    long long first = -1, last = -1;
};
Drawn lastDrawn(const std::string& output, const std::string& uid) {
    Drawn d;
    const std::regex re("^(\\S*) (\\d+) (\\d+)x(\\d+) (-?\\d+) (-?\\d+) (\\d+)$");
    for (const std::string& line : linesStartingWith(output, "drawn ")) {
        std::smatch m;
        if (!std::regex_match(line, m, re)) continue;
        const std::string id = m[1];
        if (id.size() < uid.size() || id.compare(id.size() - uid.size(), uid.size(), uid) != 0) continue;
        d.found = true;
        d.frames = std::stoi(m[2]);
        d.w = std::stoi(m[3]);
        d.h = std::stoi(m[4]);
        d.first = std::stoll(m[5]);
        d.last = std::stoll(m[6]);
        d.changes = std::stoi(m[7]);
    }
    return d;
}

// The first numbers of every "stats <kind> ..." line: fps and video kbps.
bool nonZeroRates(const std::string& output, const std::string& kind) {
    const std::regex re("^\\S+ (\\d+) (\\d+) (\\d+) .*$");
    for (const std::string& line : linesStartingWith(output, "stats " + kind + " ")) {
        std::smatch m;
        if (std::regex_match(line, m, re) && std::stoi(m[2]) > 0) return true;
    }
    return false;
}

class RtcRoomTwoProcesses : public ::testing::TestWithParam<double> {};

TEST_P(RtcRoomTwoProcesses, BothWaysPicturesSideInformationStatisticsAndRelease) {
    const double downlinkLoss = GetParam();
    TempDir dir;
    // YALO_KEEP_PEER_LOGS=<folder>: both engines' logs are copied there.
    struct KeepLogs {
        TempDir& dir;
        ~KeepLogs() {
            const char* to = std::getenv("YALO_KEEP_PEER_LOGS");
            if (!to) return;
            for (const char* who : {"host", "audience"}) {
                std::ifstream in(dir.subdir(std::string(who) + "/work") + "/engine.log");
                std::ofstream(std::string(to) + "/" + who + ".log") << in.rdbuf();
            }
        }
    } keep{dir};
    ServiceDouble::Options plain;
    plain.https = false;
    ServiceDouble service(plain);
    StreamingServiceDouble store(service);
    ApiServerDouble api(service);
    RtcSignallingDouble signalling(service);
    const std::string sign(44, 's');
    api.setSspConfig("{\"sspCoName\":\"yrtc\",\"sspAppId\":\"1234567\",\"sspToken\":\"c3Nz\"}", kSspKey);
    service.start();

    // The host's stream: published to hostServer, pulled from hostRelay
    // (the audience's downlink); the audience's the other way.
    RtcMediaServer hostServer, hostRelay, audienceServer, audienceRelay;
    hostServer.serveRoomStream(signalling, "42", hostRelay, RtcMediaServer::RelayOptions{});
    audienceServer.serveRoomStream(signalling, "43", audienceRelay, RtcMediaServer::RelayOptions{});
    if (downlinkLoss > 0) {
        Impairment loss;
        loss.lossRate = downlinkLoss;
        loss.seed = 78;
        hostRelay.setImpairment(RtcMediaServer::kToClient, loss);
    }

    auto options = [&](const std::string& who) {
        const std::string data = dir.subdir(who + "/data");
        dir.subdir(who + "/data/YALOLiveStream");
        std::ofstream(data + "/YALOLiveStream/config.ini") << "[sdk]\nsspKey=" << kSspKey << "\n";
        ProcessOptions o;
        o.env = {"XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + dir.subdir(who + "/config"),
                 // The sides' cameras differ in size.
                 std::string("YALO_SYNTHETIC_CAMERAS=Yalo Synthetic Camera|yalo-synthetic-camera-0|") +
                     (who == "host" ? "640x480@30" : "320x240@30")};
        return o;
    };
    const std::string hostWork = dir.subdir("host/work");
    const std::string audienceWork = dir.subdir("audience/work");
    ChildProcess host;
    host.start(binDir() + "/engine_peer", {"rtc-host", service.baseUrl(), hostWork, std::to_string(kMessages)},
               options("host"));
    ASSERT_TRUE(host.waitForOutput("answer publish 0", std::chrono::seconds(20))) << host.describe();
    ChildProcess audience;
    audience.start(binDir() + "/engine_peer",
                   {"rtc-audience", service.baseUrl(), audienceWork, "42", std::to_string(kMessages)},
                   options("audience"));
    ASSERT_TRUE(audience.waitForOutput("step ready", std::chrono::seconds(20))) << audience.describe();
    std::ofstream(hostWork + "/go").put('1');
    ASSERT_TRUE(audience.waitForOutput("step onstage", std::chrono::seconds(20))) << audience.describe();
    std::ofstream(hostWork + "/onstage").put('1');
    ASSERT_TRUE(ytesting::waitForFile(audienceWork + "/done", std::chrono::seconds(40)))
        << audience.describe() << host.describe();
    std::ofstream(hostWork + "/done").put('1');

    const auto hostEnd = host.waitForExit(std::chrono::seconds(30));
    const auto audienceEnd = audience.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(hostEnd && audienceEnd) << host.describe() << audience.describe();
    const std::string hostOut = host.output();
    const std::string audienceOut = audience.output();
    EXPECT_EQ(0, *hostEnd) << host.describe();
    EXPECT_EQ(0, *audienceEnd) << audience.describe();

    // Pictures both ways, from the other side's camera: the host's 640x480,
    // the audience's 320x240, their picture numbers running on.
    const Drawn ofHost = lastDrawn(audienceOut, "42");
    ASSERT_TRUE(ofHost.found) << audienceOut;
    EXPECT_EQ(ofHost.w, 640);
    EXPECT_EQ(ofHost.h, 480);
    EXPECT_GT(ofHost.last, ofHost.first);
    EXPECT_GE(ofHost.changes, 100) << audienceOut;
    const Drawn ofAudience = lastDrawn(hostOut, "43");
    ASSERT_TRUE(ofAudience.found) << hostOut;
    EXPECT_EQ(ofAudience.w, 320);
    EXPECT_EQ(ofAudience.h, 240);
    EXPECT_GT(ofAudience.last, ofAudience.first);
    EXPECT_GE(ofAudience.changes, 40) << hostOut;

    // Every side-information message once, in order.
    std::vector<std::string> expected, got;
    for (int n = 0; n < kMessages; ++n) expected.push_back(messageHex(n));
    const std::regex info("^\\S* -?\\d+ ([0-9a-f]*)$");
    for (const std::string& line : linesStartingWith(audienceOut, "info ")) {
        std::smatch m;
        if (std::regex_match(line, m, info)) got.push_back(m[1]);
    }
    EXPECT_EQ(expected, got) << audienceOut;

    EXPECT_TRUE(nonZeroRates(hostOut, "local")) << hostOut;
    EXPECT_TRUE(nonZeroRates(audienceOut, "remote")) << audienceOut;
    EXPECT_EQ(linesStartingWith(hostOut, "answer release 0").size(), 1u) << hostOut;
    EXPECT_EQ(linesStartingWith(audienceOut, "answer release 0").size(), 1u) << audienceOut;
    EXPECT_EQ(hostOut.find("ERROR: AddressSanitizer"), std::string::npos);
    EXPECT_EQ(audienceOut.find("ERROR: AddressSanitizer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Loss, RtcRoomTwoProcesses, ::testing::Values(0.0, 0.10),
                         [](const ::testing::TestParamInfo<double>& i) {
                             return i.param > 0 ? std::string("downlink_loss_10") : std::string("clean");
                         });

}  // namespace

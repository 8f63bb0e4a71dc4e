// Two engine processes in one RTC room over the own RTC stack: the host
// publishes and sends side information every 500 ms, the audience subscribes,
// goes on stage (the host subscribes it back), unsubscribes and subscribes
// again, and both release. Each published stream has its own pair of test
// media servers (the publisher's and a relay the other side pulls from),
// handed out by the signalling double by stream name. A second case runs the
// room with 10 % loss on the audience's downlink.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "rtc_room_run.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using rtcroom::linesStartingWith;

class RtcRoomTwoProcesses : public ::testing::TestWithParam<double> {};

TEST_P(RtcRoomTwoProcesses, BothWaysPicturesSideInformationStatisticsAndRelease) {
    const double downlinkLoss = GetParam();
    rtcroom::Settings settings;
    ytesting::TempDir captures("rtc_room_pcap");
    if (downlinkLoss > 0) {
        settings.impaired = true;
        settings.downlink.lossRate = downlinkLoss;
        settings.downlink.seed = 78;
        settings.downlinkCapture = captures.file("downlink.pcap");
    } else {
        settings.rtpbinReceiver = true;
    }
    const rtcroom::Outcome room = rtcroom::run(settings);
    ASSERT_TRUE(room.failure.empty()) << room.failure << room.hostDescribe << room.audienceDescribe;
    const std::string& hostOut = room.hostOut;
    const std::string& audienceOut = room.audienceOut;
    EXPECT_EQ(0, room.hostExit) << room.hostDescribe;
    EXPECT_EQ(0, room.audienceExit) << room.audienceDescribe;

    // Pictures both ways, from the other side's camera: the host's 640x480,
    // the audience's 320x240, their picture numbers running on.
    const rtcroom::Drawn ofHost = rtcroom::lastDrawn(audienceOut, "42");
    ASSERT_TRUE(ofHost.found) << audienceOut;
    EXPECT_EQ(ofHost.w, 640);
    EXPECT_EQ(ofHost.h, 480);
    EXPECT_GT(ofHost.last, ofHost.first);
    EXPECT_GE(ofHost.changes, 50) << audienceOut;
    const rtcroom::Drawn ofAudience = rtcroom::lastDrawn(hostOut, "43");
    ASSERT_TRUE(ofAudience.found) << hostOut;
    EXPECT_EQ(ofAudience.w, 320);
    EXPECT_EQ(ofAudience.h, 240);
    EXPECT_GT(ofAudience.last, ofAudience.first);
    EXPECT_GE(ofAudience.changes, 20) << hostOut;

    // After the resubscribe: at least 95 % of the host's pictures drawn (its
    // camera runs below the encoder's rate, so each is sent), none missing
    // for a second or more.
    const rtcroom::Window window = rtcroom::lastWindow(audienceOut, "42");
    ASSERT_TRUE(window.found) << audienceOut;
    ASSERT_GT(window.last, window.first) << audienceOut;
    const long long sent = window.last - window.first + 1;
    const double drawnShare = static_cast<double>(window.pictures) / static_cast<double>(sent);
    std::printf("downlink loss %.0f %%: %lld of %lld pictures drawn (%.1f %%, %lld unreadable), longest gap %lld ms, "
                "%zu NACKed, %d retransmitted, %d key pictures requested, glass to glass p50 %.0f ms p95 %.0f ms\n",
                downlinkLoss * 100, window.pictures, sent, drawnShare * 100, window.unreadable, window.longestGapMs,
                room.nacked.size(), room.downlink.rtxSent + room.publisherRtx, room.keyRequests, room.g2gP50,
                room.g2gP95);
    EXPECT_GE(drawnShare, 0.95) << audienceOut;
    EXPECT_LT(window.longestGapMs, 1000) << audienceOut;
    if (downlinkLoss > 0) {
        // The loss was there and was repaired by retransmissions (the
        // relay hands the NACKs on to the host, which answers over RTX).
        EXPECT_GT(room.nacked.size(), 0u);
        EXPECT_GT(room.downlink.rtxSent + room.publisherRtx, 0);

        // A dissector's reading of the audience's downlink: the NACKs name
        // the host's audio or video and exactly the numbers the server read,
        // no key-picture request (the first-generation subscriber rests on
        // NACK and retransmission alone, and the server counted none), and
        // retransmissions reached the audience on the RTX SSRC.
        const std::vector<std::string> decode = {"--enable-heuristic", "rtp_udp", "--enable-heuristic", "rtcp_udp"};
        const auto feedback = ytesting::tsharkFields(
            settings.downlinkCapture, "rtcp.pt == 205 || rtcp.pt == 206",
            {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.psfb.fmt", "rtcp.mediassrc", "rtcp.rtpfb.nack_pid"},
            decode);
        std::vector<uint16_t> nacked;
        int plis = 0;
        char hostVideo[16], hostAudio[16];
        std::snprintf(hostVideo, sizeof hostVideo, "0x%08x", room.hostVideoSsrc);
        std::snprintf(hostAudio, sizeof hostAudio, "0x%08x", room.hostAudioSsrc);
        for (const auto& row : feedback) {
            ASSERT_EQ(row.size(), 5u);
            if (row[0].find("205") != std::string::npos && row[1].find('1') != std::string::npos) {
                EXPECT_TRUE(row[3] == hostVideo || row[3] == hostAudio) << row[3];
                // The dissector lists the numbers its masks stand for too.
                std::istringstream pids(row[4]);
                std::string pid;
                while (std::getline(pids, pid, ',')) nacked.push_back(static_cast<uint16_t>(std::stoul(pid)));
            }
            if (row[0].find("206") != std::string::npos && row[2].find('1') != std::string::npos) {
                EXPECT_EQ(row[3], hostVideo);
                ++plis;
            }
        }
        EXPECT_EQ(nacked, room.nacked);
        EXPECT_EQ(plis, 0);
        EXPECT_EQ(room.keyRequests, 0);
        char rtxFilter[48];
        std::snprintf(rtxFilter, sizeof rtxFilter, "rtp.ssrc == 0x%08x", room.hostVideoRtxSsrc);
        EXPECT_FALSE(ytesting::tsharkFields(settings.downlinkCapture, rtxFilter, {"rtp.seq"}, decode).empty());
    }

    if (settings.rtpbinReceiver) {
        // An outside receiver decodes the host's published video: GStreamer's
        // rtpbin, asking for what it misses.
        std::printf("rtpbin beside the audience: %s\n", room.rtpbinOutput.c_str());
        EXPECT_GE(ytesting::outputValue(room.rtpbinOutput, "frames"), 30) << room.rtpbinOutput;
    }

    // Every side-information message once, in order.
    std::vector<std::string> expected, got;
    for (int n = 0; n < settings.messages; ++n) expected.push_back(rtcroom::messageHex(n));
    const std::regex info("^\\S* -?\\d+ ([0-9a-f]*)$");
    for (const std::string& line : linesStartingWith(audienceOut, "info ")) {
        std::smatch m;
        if (std::regex_match(line, m, info)) got.push_back(m[1]);
    }
    EXPECT_EQ(expected, got) << audienceOut;

    // Statistics with rates on both sides, both releases answered, and no
    // sanitizer report from either process.
    EXPECT_TRUE(rtcroom::nonZeroRates(hostOut, "local")) << hostOut;
    EXPECT_TRUE(rtcroom::nonZeroRates(audienceOut, "remote")) << audienceOut;
    EXPECT_EQ(linesStartingWith(hostOut, "answer release 0").size(), 1u) << hostOut;
    EXPECT_EQ(linesStartingWith(audienceOut, "answer release 0").size(), 1u) << audienceOut;
    for (const std::string* text : {&hostOut, &audienceOut}) {
        EXPECT_EQ(text->find("Sanitizer"), std::string::npos) << *text;
        EXPECT_EQ(text->find("runtime error"), std::string::npos) << *text;
    }
}

INSTANTIATE_TEST_SUITE_P(Loss, RtcRoomTwoProcesses, ::testing::Values(0.0, 0.10),
                         [](const ::testing::TestParamInfo<double>& i) {
                             return i.param > 0 ? std::string("downlink_loss_10") : std::string("clean");
                         });

// The Kamo road: the host publishes camera and microphone with publishKamo
// (VP8 and opus), the audience subscribes the stream with subscribeKamo. That
// subscriber plays the sound and draws no pictures, and the Kamo publisher
// carries no side information: what is checked is that both media of the
// host's camera and microphone reach the host's server and are relayed to the
// audience, whose subscriber answers once media arrived and reports back.
TEST(RtcRoomKamo, HostPublishesKamoAndTheAudienceSubscribesIt) {
    rtcroom::Settings settings;
    settings.kamo = true;
    settings.messages = 12;
    const rtcroom::Outcome room = rtcroom::run(settings);
    ASSERT_TRUE(room.failure.empty()) << room.failure << room.hostDescribe << room.audienceDescribe;
    const std::string& hostOut = room.hostOut;
    const std::string& audienceOut = room.audienceOut;
    EXPECT_EQ(0, room.hostExit) << room.hostDescribe;
    EXPECT_EQ(0, room.audienceExit) << room.audienceDescribe;

    // The host's publish and the audience's subscribe were answered with
    // success (the subscriber answers on the stream's first media).
    EXPECT_EQ(linesStartingWith(hostOut, "answer publish 0").size(), 1u) << hostOut;
    EXPECT_EQ(linesStartingWith(audienceOut, "answer subscribe 0").size(), 1u) << audienceOut;

    // The host's audio and video (its announced SSRCs) reached its server,
    // and were relayed on to the audience, whose receivers report back.
    ASSERT_NE(room.hostAudioSsrc, 0u);
    ASSERT_NE(room.hostVideoSsrc, 0u);
    const auto count = [&](uint32_t ssrc) {
        const auto it = room.published.datagramsBySsrc.find(ssrc);
        return it == room.published.datagramsBySsrc.end() ? 0 : it->second;
    };
    std::printf("kamo: host audio %d, video %d datagrams at its server; %d relayed to the audience's server, "
                "%d RTCP datagrams from the audience\n",
                count(room.hostAudioSsrc), count(room.hostVideoSsrc), room.published.relayedToSubscriber,
                room.downlink.rtcpReceived);
    EXPECT_GE(count(room.hostAudioSsrc), 100);  // 20 ms packets for several seconds
    EXPECT_GE(count(room.hostVideoSsrc), 30);   // the camera's 10 pictures a second
    EXPECT_GT(room.published.relayedToSubscriber, 100);
    EXPECT_GT(room.downlink.rtcpReceived, 0);

    // The Kamo road carries no side information in the media: the host's
    // messages reach the room's message store, each once and in order.
    std::vector<std::string> expected;
    for (int n = 0; n < settings.messages; ++n) expected.push_back(rtcroom::messageHex(n));
    EXPECT_EQ(expected, room.storedMessages);

    // The host's statistics carry its sending rates; both releases answered;
    // no sanitizer report.
    EXPECT_TRUE(rtcroom::nonZeroRates(hostOut, "local")) << hostOut;
    EXPECT_EQ(linesStartingWith(hostOut, "answer release 0").size(), 1u) << hostOut;
    EXPECT_EQ(linesStartingWith(audienceOut, "answer release 0").size(), 1u) << audienceOut;
    for (const std::string* text : {&hostOut, &audienceOut}) {
        EXPECT_EQ(text->find("Sanitizer"), std::string::npos) << *text;
        EXPECT_EQ(text->find("runtime error"), std::string::npos) << *text;
    }
}

}  // namespace

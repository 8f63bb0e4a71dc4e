// The first-generation transport against outside ICE code: aioice checks our
// STUN and runs a controlling agent against us; tshark dissects a capture of
// the media server.
#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>
#include <map>
#include <chrono>
#include <sstream>
#include <thread>

#include "ori/IceConnection.h"
#include "../../transport/tests/transport_support.h"
#include "ytesting/net.h"
#include "ytesting/netns.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;
using ytesting::Bytes;
using ytesting::RtcMediaServer;

// Drives the client transport against independent implementations run as child processes, judged
// by their exit status and printed text. The media server tests share one order: open with the
// server's credentials, start, hand the client's own credentials and port to the server, let it
// begin its checks, and wait for the connection before any media moves. The controlling agent has
// no such server between, so it swaps credentials with the test through two files. The transport's
// timings are static state, shortened before each test and put back after it.
const std::string kScript = std::string(YALO_ORI_TESTS_DIR) + "/peers/aioice_peer.py";
const std::vector<std::pair<std::string, std::string>> kModules = {{"aioice", "python3-aioice"}};

using ytesting::toHex;

const std::string kBackText = "hello from the transport";
// Must stay below kBackText, since globals in one file are initialized in the order they are
// declared.
const Bytes kBack(kBackText.begin(), kBackText.end());

class Peers : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before a test creates its connection, so that checks and keep-alives come within the
        // short waits used below.
        IceConnectionAsync::Timing t;
        t.keepAliveIdleMs = 200;
        t.checkIntervalMs = 50;
        IceConnectionAsync::setTiming(t);
    }
    // Restores the defaults, because the setting is static and would otherwise carry over into
    // later tests in the same process.
    void TearDown() override { IceConnectionAsync::setTiming(IceConnectionAsync::Timing()); }
};

// aioice accepts our requests (keyed with the remote password) and our
// responses (local password), FINGERPRINT included; tshark names the
// attributes in the capture.
TEST_F(Peers, AioiceAndTsharkReadOurStun) {
    ytesting::TempDir dir("ice_peers");
    RtcMediaServer server;
    // The capture begins before the client opens, so its first requests are in it.
    server.startCapture(dir.file("ice.pcap"));
    EventRecorder events;
    IceConnection ice(&events, false);
    ASSERT_TRUE(ice.open("127.0.0.1", server.port(), server.ufrag(), server.pwd()));
    ASSERT_TRUE(ice.start());
    // The client's port and credentials are read after open and start; the server needs them
    // before its own checks can begin.
    server.setClient(ice.localUfrag(), ice.localPwd(), "127.0.0.1", ice.localPort());
    server.startChecks();
    ASSERT_TRUE(server.waitConnected(2s));
    const Bytes request = server.waitStun(kStunRequest, 2s);
    const Bytes response = server.waitStun(kStunSuccess, 2s);
    ASSERT_FALSE(request.empty());
    ASSERT_FALSE(response.empty());
    ice.stop();
    // The capture is closed before tshark reads the file further down.
    server.stopCapture();

    auto r = ytesting::runPython(kScript, {"check", server.pwd(), toHex(request)}, kModules);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ok REQUEST"), std::string::npos) << r.output;
    r = ytesting::runPython(kScript, {"check", ice.localPwd(), toHex(response)}, kModules);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ok RESPONSE"), std::string::npos) << r.output;
    // A wrong key is refused.
    r = ytesting::runPython(kScript, {"check", "WrongKey", toHex(request)}, kModules);
    // Shows that the two passes above depend on the key: a script that accepted everything would
    // fail here.
    EXPECT_NE(r.status, 0) << r.output;

    // The server's port is known only at run time, so this rule tells tshark to dissect that port
    // as STUN.
    const std::string decode = "udp.port==" + std::to_string(server.port()) + ",stun";
    // Type 0x0001 is a binding request. The destination port keeps only the client's requests, as
    // the server sends its own checks from the same port.
    auto rows = ytesting::tsharkFields(dir.file("ice.pcap"), "stun.type == 0x0001 && udp.dstport == " +
                                                                 std::to_string(server.port()),
                                       {"stun.att.username", "stun.att.priority", "stun.att.tie-breaker",
                                        "stun.att.hmac", "stun.att.crc32"},
                                       {"-d", decode});
    ASSERT_FALSE(rows.empty()) << ytesting::runTool("tshark", {"-r", dir.file("ice.pcap"), "-d", decode, "-V"}).output;
    // The username in a check puts the receiver's fragment first and the sender's second, so a
    // request to the server starts with the server's.
    EXPECT_EQ(rows[0][0], server.ufrag() + ":" + ice.localUfrag());
    // tshark gives fields as text, so the priority is compared with the decimal string 33554431.
    EXPECT_EQ(rows[0][1], std::to_string(0x01FFFFFF));
    EXPECT_FALSE(rows[0][2].empty());  // ICE-CONTROLLED carries the tie-breaker
    // Only the presence of the integrity and fingerprint attributes is tested here; whether the
    // key fits is settled by the aioice runs above.
    EXPECT_FALSE(rows[0][3].empty());
    EXPECT_FALSE(rows[0][4].empty());
}

// An aioice controlling agent completes its checks against us (it sends the
// first request, as the media server does) and data flows both ways: once
// limited to 127.0.0.1, once inside a network namespace of the test's own
// on the address aioice gathers itself there (never a host interface).
void runControllingAgent(bool gather) {
    ytesting::TempDir dir(gather ? "aioice_netns" : "aioice");
    // The agent writes its credentials and address to info, and the test replies through answer.
    const std::string info = dir.file("info"), answer = dir.file("answer");
    ytesting::ToolResult result;
    std::vector<std::string> args = {"controlling", info, answer};
    if (gather) args.push_back("gather");
    // runPython blocks until the script exits, and the script needs our answer first, so it runs
    // on its own thread. The result is read only after the join.
    std::thread agent([&]() { result = ytesting::runPython(kScript, args, kModules, 20s); });
    std::string text;
    // Waits up to 200 times 50 ms, 10 seconds in all, for the agent to publish its credentials.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        text = ytesting::readFile(info);
    }
    std::istringstream in(text);
    std::string ufrag, pwd, host;
    int port = 0;
    in >> ufrag >> pwd >> port >> host;
    EventRecorder events;
    IceConnection ice(&events, true);
    // If the info file never filled, port is still 0 and the transport is not opened at all.
    bool opened = port > 0 && ice.open(host, port, ufrag, pwd) && ice.start();
    // The answer is written under a temporary name and then renamed, so the agent cannot read half
    // a line. It appears only once the transport has started, and it reuses the agent's host
    // because both ends sit on the same address.
    if (opened)
        dir.write("answer.tmp",
                  ice.localUfrag() + " " + ice.localPwd() + " " + std::to_string(ice.localPort()) + " " + host),
            std::rename(dir.file("answer.tmp").c_str(), answer.c_str());
    bool gotData = opened && events.waitFor([&] { return !events.data.empty(); }, 15s);
    if (gotData) {
        EXPECT_EQ(events.data[0], "hello from aioice");
        ice.send(kBack.data(), static_cast<int>(kBack.size()));
    }
    // The join comes before any ASSERT, which returns from the function: destroying a thread that
    // is still joinable terminates the process. The transport is stopped only afterwards, so it
    // keeps serving the agent until the script ends.
    agent.join();
    ice.stop();
    ASSERT_TRUE(opened) << "agent said: " << text << " / " << result.output;
    EXPECT_TRUE(gotData) << result.output;
    EXPECT_EQ(events.get(events.connected), 1);
    EXPECT_EQ(result.status, 0) << result.output;
    // The script prints what it received in hex, which proves the direction from us to the agent.
    EXPECT_NE(result.output.find("received " + toHex(kBack)), std::string::npos) << result.output;
}

TEST_F(Peers, AioiceControllingAgent) { runControllingAgent(false); }

TEST_F(Peers, AioiceControllingAgentInItsOwnNetworkNamespace) {
    ytesting::runInNetworkNamespace([]() {
        // A new network namespace holds nothing but loopback, so an interface with an address is
        // added for aioice to gather.
        const std::string address = ytesting::addTestInterface();
        std::printf("aioice gathers in a namespace of its own; added interface address %s\n", address.c_str());
        runControllingAgent(true);
    });
}

// Hands every media datagram straight back through the transport.
class Echo : public ITransportEvent {
public:
    // Set after construction, because the connection takes this object in its own constructor;
    // until then it is null and onData drops what it gets.
    IceConnection* ice = nullptr;
    std::atomic<int> connected{0};
    void onConnected() override { ++connected; }
    void onData(const uint8_t* data, int length) override {
        if (ice) ice->send(data, length);
    }
};

// ffmpeg's H.264 and opus enter the media server's source, reach the client
// over the transport with the offer's payload types and SSRCs, come back and
// leave the sink for ffprobe.
TEST_F(Peers, FfmpegThroughSourceTransportAndSinkToFfprobe) {
    ytesting::TempDir dir("ice_media");
    RtcMediaServer server;
    Echo echo;
    IceConnection ice(&echo, false);
    echo.ice = &ice;
    ASSERT_TRUE(ice.open("127.0.0.1", server.port(), server.ufrag(), server.pwd()));
    ASSERT_TRUE(ice.start());
    server.setClient(ice.localUfrag(), ice.localPwd(), ice.localIp(), ice.localPort());
    server.startChecks();
    ASSERT_TRUE(server.waitConnected(2s));

    // ffmpeg sends both streams to one port, so the payload type tells them apart: 96 becomes 102
    // for video and 97 becomes 111 for audio, each with its own SSRC.
    server.addSourceMapping(96, 102, 0x01020304);
    server.addSourceMapping(97, 111, 0x05060708);
    // The same two ports go into the sink routes, the SDP and the wait below, and must agree in
    // all three.
    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    server.addSinkRoute({102, 0, videoPort});
    server.addSinkRoute({111, 0, audioPort});
    const std::string sdp = RtcMediaServer::writeSdp(
        dir.file("sink.sdp"), {{"video", videoPort, 102, "H264/90000", "packetization-mode=1"},
                               {"audio", audioPort, 111, "opus/48000/2", ""}});

    std::string probed, probeError;
    std::thread probe([&]() {
        // An exception leaving a thread function would terminate the process, so its text is kept
        // and asserted on after the join.
        try {
            probed = ytesting::ffprobeSdp(sdp, 15s);
        } catch (const std::exception& e) {
            probeError = e.what();
        }
    });
    // ffmpeg starts only once ffprobe holds both ports (it may start slowly on a
    // busy machine, and packets sent before would be lost with the parameter sets).
    ytesting::waitForUdpPortsBound({videoPort, audioPort}, 10s);
    const std::string dest = "rtp://127.0.0.1:" + std::to_string(server.sourcePort());
    std::string ffmpegOut;
    // With -re the sources play in real time, 5 seconds at 15 frames a second. A group of 15
    // frames gives a key picture every second, so a reader that misses the first can still start.
    const int rc = ytesting::runFfmpeg(
        {"-re", "-f", "lavfi", "-t", "5", "-i", "testsrc2=size=320x240:rate=15", "-re", "-f", "lavfi", "-t", "5",
         "-i", "sine=frequency=440:sample_rate=48000", "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast",
         "-tune", "zerolatency", "-g", "15", "-payload_type", "96", "-f", "rtp", dest, "-map", "1:a", "-c:a",
         "libopus", "-payload_type", "97", "-f", "rtp", dest},
        &ffmpegOut, 20s);
    probe.join();
    // Stopped only after ffprobe has finished, because the media it reads exists only while the
    // client echoes.
    ice.stop();
    EXPECT_EQ(rc, 0) << ffmpegOut;
    ASSERT_TRUE(probeError.empty()) << probeError;
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;
    RtcMediaServer::Stats st = server.stats();
    // Lower bounds rather than exact counts, as packetization varies and UDP may drop. Five
    // seconds at 15 frames a second is 75 pictures of at least one packet each, well above the 30
    // asked of the video.
    EXPECT_GT(st.sourceRelayed, 50);
    EXPECT_GT(st.datagramsBySsrc[0x01020304], 30);
    EXPECT_GT(st.datagramsBySsrc[0x05060708], 30);
    EXPECT_GT(st.sinkForwarded, 60);
}

// NACKs from the client are answered with retransmissions that aiortc's
// unwrap_rtx turns back into the packets first relayed.
TEST_F(Peers, NacksAnsweredWithRtxThatAiortcUnwraps) {
    RtcMediaServer server;
    EventRecorder events;
    IceConnection ice(&events, false);
    ASSERT_TRUE(ice.open("127.0.0.1", server.port(), server.ufrag(), server.pwd()));
    ASSERT_TRUE(ice.start());
    server.setClient(ice.localUfrag(), ice.localPwd(), ice.localIp(), ice.localPort());
    server.startChecks();
    ASSERT_TRUE(server.waitConnected(2s));
    // This SSRC appears again byte by byte as the media source in the NACK below; the two must
    // stay equal.
    const uint32_t ssrc = 0x01020304, rtxSsrc = 0x0A0B0C0D;
    server.addSourceMapping(96, 102, ssrc);
    server.setRtx(ssrc, rtxSsrc, 103);

    // A sender feeds the source: 20 packets, sequence numbers 65530 on
    // (through the wrap), payload type 96.
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.sourcePort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 20; ++i) {
        // The cast wraps the number: i = 5 gives 65535, i = 6 gives 0 and i = 19 gives 13.
        const uint16_t seq = static_cast<uint16_t>(65530 + i);
        // A plain 12-byte RTP header: version 2, the marker bit only on the last packet, and a
        // source SSRC of 0x09090909 that differs from the mapped one.
        Bytes p = {0x80, static_cast<uint8_t>(96 | (i == 19 ? 0x80 : 0)), static_cast<uint8_t>(seq >> 8),
                   static_cast<uint8_t>(seq), 0, 0, 0x10, static_cast<uint8_t>(i), 9, 9, 9, 9};
        // Length and content both depend on i, so a retransmission of the wrong packet cannot pass
        // for the right one.
        for (int k = 0; k < 100 + i; ++k) p.push_back(static_cast<uint8_t>(k ^ i));
        sendto(sender, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    close(sender);
    // All 20 must have arrived before the NACK goes out, so that entries 20 to 23 can be taken as
    // the retransmissions.
    ASSERT_TRUE(events.waitFor([&] { return events.data.size() == 20; }));
    std::map<uint16_t, std::string> originals;
    for (const std::string& d : events.data)
        originals[static_cast<uint16_t>((static_cast<uint8_t>(d[2]) << 8) | static_cast<uint8_t>(d[3]))] = d;
    // Masking off the marker bit leaves the payload type, already rewritten from 96 to 102.
    EXPECT_EQ(static_cast<uint8_t>(events.data[0][1]) & 0x7F, 102);

    // NACK 65532, and 65534, 0, 1 through the bit mask; 2000 is unknown.
    const Bytes nack = {0x81, 205, 0, 4, 0, 0, 0, 1, 0x01, 0x02, 0x03, 0x04,
                        0xFF, 0xFC, 0x00, 0x1A,  // 65532 + bits 1, 3, 4
                        0x07, 0xD0, 0x00, 0x00};
    ASSERT_EQ(ice.send(nack.data(), static_cast<int>(nack.size())), static_cast<int>(nack.size()));
    // 20 relayed packets plus 4 retransmissions; 2000 was never sent, so it is listed among the
    // requests below but brings no packet.
    ASSERT_TRUE(events.waitFor([&] { return events.data.size() == 24; }));
    ice.stop();
    EXPECT_EQ(server.nackedSequenceNumbers(), (std::vector<uint16_t>{65532, 65534, 0, 1, 2000}));
    EXPECT_EQ(server.stats().rtxSent, 4);
    std::vector<std::string> args = {"102", std::to_string(ssrc)};
    uint16_t rtxSeq = 0;
    for (size_t i = 20; i < 24; ++i) {
        const std::string& rtx = events.data[i];
        EXPECT_EQ(static_cast<uint8_t>(rtx[1]) & 0x7F, 103);
        EXPECT_EQ(StunMessage::readU32(reinterpret_cast<const uint8_t*>(rtx.data()), 8), rtxSsrc);
        // The retransmission stream counts its own sequence numbers, from 0 and without gaps,
        // apart from those of the video.
        EXPECT_EQ((static_cast<uint8_t>(rtx[2]) << 8) | static_cast<uint8_t>(rtx[3]), rtxSeq++);
        // An RTX payload opens with the original sequence number, at bytes 12 and 13 here because
        // the header has no extras.
        const uint16_t osn = static_cast<uint16_t>((static_cast<uint8_t>(rtx[12]) << 8) | static_cast<uint8_t>(rtx[13]));
        // Checked first because operator[] on the map would quietly add an empty packet for an
        // unknown number.
        ASSERT_TRUE(originals.count(osn));
        // Each argument pairs the packet first relayed with its retransmission, in hex with a
        // colon between, for the script to unwrap and compare.
        args.push_back(toHex(Bytes(originals[osn].begin(), originals[osn].end())) + ":" + toHex(Bytes(rtx.begin(), rtx.end())));
    }
    auto r = ytesting::runPython(std::string(YALO_ORI_TESTS_DIR) + "/peers/rtx_unwrap.py", args,
                                 {{"aiortc", "python3-aiortc"}});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* seq : {"match 65532", "match 65534", "match 0", "match 1"})
        EXPECT_NE(r.output.find(seq), std::string::npos) << r.output;
}

}  // namespace

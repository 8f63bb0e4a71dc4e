#include "ytesting/rtc_media_server.h"
#include "ytesting/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <functional>
#include <memory>

#include "media_shared/transport/StunMessage.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;
using ytesting::Bytes;
using ytesting::Impairment;
using ytesting::ImpairmentStage;
using ytesting::RtcMediaServer;

const int kDatagrams = 10000;

std::vector<std::vector<int64_t>> run(const Impairment& settings, size_t size = 1200, int64_t spacingUs = 1000) {
    ImpairmentStage stage(settings);
    std::vector<std::vector<int64_t>> out;
    for (int i = 0; i < kDatagrams; ++i) {
        std::vector<int64_t> due = stage.schedule(size, i * spacingUs);
        for (int64_t& d : due) d -= i * spacingUs;
        out.push_back(due);
    }
    return out;
}

TEST(ImpairmentStage, LossIsSeededAndNearItsSetting) {
    struct Case {
        const char* name;
        Impairment settings;
        double expectedLoss;
    };
    Impairment random, burst;
    random.lossRate = 0.1;
    random.seed = 42;
    burst.burstStartRate = 0.02;
    burst.burstLength = 5;
    burst.seed = 7;
    // A burst of 5 starts in 2% of the datagrams that are not already in
    // one: 5 * 0.02 / (1 + 4 * 0.02) of all datagrams are lost.
    for (const Case& c : {Case{"random", random, 0.1}, Case{"burst", burst, 0.1 / 1.08}}) {
        SCOPED_TRACE(c.name);
        auto a = run(c.settings), b = run(c.settings);
        EXPECT_EQ(a, b);  // the same seed gives the same drops
        const double lost = std::count_if(a.begin(), a.end(), [](const auto& d) { return d.empty(); });
        EXPECT_NEAR(lost / kDatagrams, c.expectedLoss, 0.015);
        Impairment other = c.settings;
        other.seed += 1;
        EXPECT_NE(run(other), a);
    }
    // Burst drops come in runs.
    auto a = run(burst);
    int runs = 0, inRun = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].empty()) {
            if (++inRun == 1) ++runs;
        } else {
            if (inRun) {
                EXPECT_EQ(inRun % 5, 0);
            }
            inRun = 0;
        }
    }
    EXPECT_GT(runs, 100);
}

TEST(ImpairmentStage, DelayJitterReorderAndDuplicates) {
    Impairment s;
    s.delayMs = 50;
    s.jitterMs = 10;
    s.duplicateRate = 0.05;
    s.reorderRate = 0.02;
    s.reorderDelayMs = 30;
    s.seed = 3;
    auto a = run(s);
    double sum = 0, sumSq = 0;
    int n = 0, dups = 0, held = 0;
    for (const auto& d : a) {
        ASSERT_FALSE(d.empty());
        dups += d.size() == 2;
        const double ms = d[0] / 1000.0;
        if (ms > 60.5) {
            ++held;
            EXPECT_GE(ms, 70);
            continue;
        }
        EXPECT_GE(ms, 40);
        sum += ms;
        sumSq += ms * ms;
        ++n;
    }
    const double mean = sum / n, sd = std::sqrt(sumSq / n - mean * mean);
    EXPECT_NEAR(mean, 50, 0.5);
    EXPECT_NEAR(sd, 10 / std::sqrt(3.0), 0.3);  // uniform over +-10 ms
    EXPECT_NEAR(dups / double(kDatagrams), 0.05, 0.01);
    EXPECT_NEAR(held / double(kDatagrams), 0.02 * (1 - 0.02 / 2), 0.006);
}

TEST(ImpairmentStage, RateCapQueuesThenDrops) {
    Impairment s;
    s.rateKbps = 960;  // one 1200-byte datagram per 10 ms
    s.queueMs = 100;
    ImpairmentStage stage(s);
    // A burst of 20 at once: ten leave 10 ms apart, the rest overflow.
    std::vector<int64_t> departures;
    int dropped = 0;
    for (int i = 0; i < 20; ++i) {
        auto due = stage.schedule(1200, 0);
        if (due.empty())
            ++dropped;
        else
            departures.push_back(due[0]);
    }
    ASSERT_EQ(departures.size(), 11u);
    EXPECT_EQ(dropped, 9);
    for (size_t i = 0; i < departures.size(); ++i) EXPECT_EQ(departures[i], static_cast<int64_t>(i + 1) * 10000);
    // Below the cap nothing waits.
    ImpairmentStage slow(s);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(slow.schedule(1200, i * 20000), std::vector<int64_t>{i * 20000 + 10000});
}

// A raw ICE client on a plain socket: the server learns its address from
// its first Binding request, then checks it with signed requests.
class RawClient {
public:
    RawClient() { fd_ = ytesting::bindLoopbackUdp(&port_); }
    ~RawClient() { close(fd_); }
    uint16_t port() const { return port_; }
    void sendTo(uint16_t port, const Bytes& b) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    Bytes receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        uint8_t buf[2048];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(RtcMediaServer, IceWithLearnedAddressAndScriptedFaults) {
    const std::string clientUfrag = "CLNT", clientPwd = "ClientPassword0123456789";
    RtcMediaServer server;
    ytesting::TempDir dir("media_server");
    server.startCapture(dir.file("ice.pcap"));
    RtcMediaServer::IceScript script;
    script.checkIntervalMs = 30;
    // Long enough for the exchanges below on a loaded machine; the wait for
    // the silence is measured from the start of the checks.
    script.silentAfterMs = 2000;
    server.setIceScript(script);
    server.setClient(clientUfrag, clientPwd);  // no address: learned below
    const auto checksStarted = std::chrono::steady_clock::now();
    server.startChecks();
    RawClient client;
    EXPECT_TRUE(client.receive(100ms).empty());  // nowhere to send yet

    // A wrongly signed check is refused but still teaches the address.
    client.sendTo(server.port(), RtcMediaServer::bindingRequest(server.ufrag() + ":" + clientUfrag, "Wrong"));
    Bytes req;
    for (int i = 0; i < 20 && req.empty(); ++i) {
        Bytes b = client.receive(200ms);
        std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
        if (m && m->messageClass() == kStunRequest) req = b;
    }
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(server.clientAddress(), "127.0.0.1:" + std::to_string(client.port()));
    std::unique_ptr<StunMessage> m(StunMessage::parse(req.data(), req.size()));
    EXPECT_EQ(m->username(), clientUfrag + ":" + server.ufrag());
    EXPECT_TRUE(m->hasAttribute(kStunAttrPriority));
    EXPECT_TRUE(m->hasAttribute(kStunAttrIceControlling));
    EXPECT_TRUE(StunMessage::verifyIntegrity(req.data(), req.size(), clientPwd));
    EXPECT_FALSE(server.waitConnected(50ms));
    // A response signed with the wrong key does not count; the right one does.
    client.sendTo(server.port(), RtcMediaServer::successResponse(req, "Wrong"));
    EXPECT_FALSE(server.waitConnected(100ms));
    client.sendTo(server.port(), RtcMediaServer::successResponse(req, clientPwd));
    EXPECT_TRUE(server.waitConnected(1s));

    // The server answers a correctly signed check (until it goes silent).
    client.sendTo(server.port(), RtcMediaServer::bindingRequest(server.ufrag() + ":" + clientUfrag, server.pwd(),
                                                                 true, 50));
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
        Bytes b = client.receive(100ms);
        std::unique_ptr<StunMessage> r(StunMessage::parse(b.data(), b.size()));
        answered = r && r->messageClass() == kStunSuccess && r->transactionId()[0] == 50 &&
                   StunMessage::verifyIntegrity(b.data(), b.size(), server.pwd());
    }
    EXPECT_TRUE(answered);
    const RtcMediaServer::Stats st = server.stats();
    EXPECT_EQ(st.requestsReceived, 2);
    EXPECT_EQ(st.requestsRefused, 1);
    EXPECT_EQ(st.requestsAnswered, 1);
    EXPECT_EQ(st.checksSucceeded, 1);

    // Silent after 2 s: nothing more arrives, checks are not answered.
    ASSERT_LT(std::chrono::steady_clock::now() - checksStarted, 2000ms) << "the exchanges outlasted the script";
    std::this_thread::sleep_until(checksStarted + 2100ms);
    while (!client.receive(20ms).empty()) {
    }
    client.sendTo(server.port(), RtcMediaServer::bindingRequest(server.ufrag() + ":" + clientUfrag, server.pwd()));
    EXPECT_TRUE(client.receive(300ms).empty());
}

// A subscriber that comes back is a new client with its own credentials and
// port: its path is unchecked until it answers, so the server checks it at
// the check pace, not at the keep-alive pace of the session before. The
// first check to the new client is taken as lost (not answered).
TEST(RtcMediaServer, ANewClientIsCheckedAtTheCheckPaceAgain) {
    RtcMediaServer server;
    RtcMediaServer::IceScript script;
    script.checkIntervalMs = 20;
    script.keepAliveMs = 5000;
    server.setIceScript(script);
    const auto nextRequest = [](RawClient& client, std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            Bytes b = client.receive(20ms);
            std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
            if (m && m->messageClass() == kStunRequest) return b;
        }
        return Bytes();
    };

    RawClient first;
    server.setClient("ONE1", "FirstClientPassword012345", "127.0.0.1", first.port());
    server.startChecks();
    const Bytes check = nextRequest(first, 2000ms);
    ASSERT_FALSE(check.empty());
    first.sendTo(server.port(), RtcMediaServer::successResponse(check, "FirstClientPassword012345"));
    ASSERT_TRUE(server.waitConnected(2s));

    RawClient second;
    server.setClient("TWO2", "SecondClientPassword01234", "127.0.0.1", second.port());
    server.startChecks();
    EXPECT_FALSE(server.waitConnected(0ms));  // its path is not checked yet
    ASSERT_FALSE(nextRequest(second, 2000ms).empty());  // taken as lost
    const auto lostAt = std::chrono::steady_clock::now();
    const Bytes again = nextRequest(second, 2000ms);
    ASSERT_FALSE(again.empty()) << "no second check within 2 s (the keep-alive pace is 5 s)";
    EXPECT_LT(std::chrono::steady_clock::now() - lostAt, 1000ms);
    std::unique_ptr<StunMessage> m(StunMessage::parse(again.data(), again.size()));
    EXPECT_EQ(m->username(), "TWO2:" + server.ufrag());
    // An answer keyed for the earlier client does not count; its own does.
    second.sendTo(server.port(), RtcMediaServer::successResponse(again, "FirstClientPassword012345"));
    EXPECT_FALSE(server.waitConnected(100ms));
    second.sendTo(server.port(), RtcMediaServer::successResponse(again, "SecondClientPassword01234"));
    EXPECT_TRUE(server.waitConnected(2s));
}

TEST(RtcMediaServer, MediaCountersAndImpairedDelivery) {
    RtcMediaServer server;
    RawClient client;
    server.setClient("CLNT", "ClientPassword0123456789", "127.0.0.1", client.port());
    Impairment lossy;
    lossy.lossRate = 0.5;
    lossy.seed = 11;
    server.setImpairment(RtcMediaServer::kToServer, lossy);
    std::atomic<int> handled{0};
    server.setMediaHandler([&](const uint8_t*, size_t) { ++handled; });
    Bytes rtp = {0x80, 0x60, 0, 0, 0, 0, 0, 0, 0xCA, 0xFE, 0, 1, 0};
    Bytes rtcp = {0x81, 200, 0, 6, 0xCA, 0xFE, 0, 2, 0, 0, 0, 0};
    for (int i = 0; i < 200; ++i) {
        rtp[3] = static_cast<uint8_t>(i);
        client.sendTo(server.port(), i % 2 ? rtcp : rtp);
        if (i % 50 == 49) std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    const RtcMediaServer::Stats st = server.stats();
    EXPECT_EQ(st.mediaReceived, handled.load());
    EXPECT_NEAR(st.mediaReceived, 100, 25);
    EXPECT_EQ(st.datagramsBySsrc.at(0xCAFE0001) + st.datagramsBySsrc.at(0xCAFE0002), st.mediaReceived);

    // The other way, delayed by 100 ms.
    Impairment slow;
    slow.delayMs = 100;
    server.setImpairment(RtcMediaServer::kToClient, slow);
    const auto t0 = std::chrono::steady_clock::now();
    server.sendToClient(rtp);
    EXPECT_EQ(client.receive(1s), rtp);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 95ms);
    EXPECT_LT(took, 400ms);
}

TEST(RtcMediaServer, OfferAnswerAndInjectedRtcp) {
    ytesting::ServiceDouble service;
    ytesting::RtcSignallingDouble signalling(service);
    RtcMediaServer server;
    ytesting::RtcSignallingDouble::MediaServer offer = server.offer();
    offer.videoPayloadType = 100;
    offer.videoRtxPayloadType = 101;
    offer.videoSsrc = 0x0000BEEF;
    server.setOffer(offer);
    server.publishTo(signalling);
    const std::string sdp = signalling.offerSdp(false);
    for (const std::string& line :
         {std::string("a=candidate:1 1 udp 2130706431 127.0.0.1 ") + std::to_string(server.port()) + " typ host",
          "a=ice-ufrag:" + server.ufrag(), "a=ice-pwd:" + server.pwd(), std::string("a=rtpmap:100 H264/90000"),
          std::string("a=fmtp:101 apt=100"), std::string("a=ssrc:48879 cname"), std::string("a=rtpmap:111 opus")})
        EXPECT_NE(sdp.find(line), std::string::npos) << line << "\n" << sdp;

    // Answers: a host candidate names the client; without a usable one the
    // address stays to be learned.
    RawClient client;
    EXPECT_FALSE(server.setClientFromAnswer("v=0\r\na=ice-ufrag:abcd\r\n"));
    EXPECT_TRUE(server.setClientFromAnswer("v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:p\r\n"
                                           "a=candidate:1 1 udp 1 0.0.0.0 9 typ host\r\n"));
    EXPECT_EQ(server.clientAddress(), "");
    EXPECT_TRUE(server.setClientFromAnswer("v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:ClientPassword0123456789\r\n"
                                           "a=candidate:1 1 udp 2130706431 127.0.0.1 " +
                                           std::to_string(client.port()) + " typ host generation 0\r\n"));
    EXPECT_EQ(server.clientAddress(), "127.0.0.1:" + std::to_string(client.port()));

    // Injected feedback, as a dissector reads it.
    ytesting::TempDir dir("media_server_rtcp");
    server.startCapture(dir.file("rtcp.pcap"));
    server.sendNack(0xBEEF, {10, 11, 13, 40});
    server.sendPli(0xBEEF);
    server.sendFir(0xBEEF, 7);
    server.sendRemb(1500000, {0xBEEF, 0xCAFE});
    server.sendBye(0xBEEF);
    int got = 0;
    while (got < 5 && !client.receive(1s).empty()) ++got;
    EXPECT_EQ(got, 5);
    server.stopCapture();
    auto rows = ytesting::tsharkFields(
        dir.file("rtcp.pcap"), "rtcp",
        {"rtcp.pt", "rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp", "rtcp.psfb.fmt", "rtcp.psfb.fir.fci.ssrc",
         "rtcp.psfb.fir.fci.csn", "rtcp.psfb.remb.fci.br_mantissa", "rtcp.psfb.remb.fci.ssrc", "rtcp.ssrc.identifier",
         "rtcp.psfb.remb.fci.br_exp"},
        {"-d", "udp.port==" + std::to_string(client.port()) + ",rtcp"});
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "205");
    EXPECT_EQ(rows[0][1], "10,11,13,40");  // the dissector expands the mask
    EXPECT_EQ(rows[0][2], "0x0005,0x0000");  // 11 and 13 in the mask
    EXPECT_EQ(rows[1][3], "1");
    EXPECT_EQ(rows[2][3], "4");
    EXPECT_EQ(rows[2][4], "0x0000beef");
    EXPECT_EQ(rows[2][5], "7");
    EXPECT_EQ(rows[3][3], "15");
    EXPECT_EQ(rows[3][6], "187500");  // 187500 * 2^3 = 1.5 Mbit/s
    EXPECT_EQ(rows[3][9], "3");
    EXPECT_EQ(rows[3][7], "0x0000beef,0x0000cafe");
    EXPECT_EQ(rows[4][0], "203");
}

// Sender reports count what the source relayed; an RRTR is answered with
// DLRR naming the reporter and the middle bits of its reference time.
TEST(RtcMediaServer, SenderReportsAndDlrr) {
    RtcMediaServer server;
    RawClient client;
    server.setClient("CLNT", "ClientPassword0123456789", "127.0.0.1", client.port());
    server.addSourceMapping(96, 102, 0x0000BEEF);
    RawClient sender;
    for (int i = 0; i < 10; ++i) {
        Bytes p = {0x80, 96, 0, static_cast<uint8_t>(i), 0, 0, 0x20, static_cast<uint8_t>(i * 3), 1, 2, 3, 4};
        p.resize(12 + 100, 0x55);
        sender.sendTo(server.sourcePort(), p);
    }
    int relayed = 0;
    while (relayed < 10 && !client.receive(1s).empty()) ++relayed;
    ASSERT_EQ(relayed, 10);
    server.setSenderReportInterval(100);
    Bytes sr;
    for (int i = 0; i < 20 && sr.empty(); ++i) {
        Bytes b = client.receive(500ms);
        if (b.size() >= 28 && b[1] == 200) sr = b;
    }
    ASSERT_EQ(sr.size(), 28u);
    EXPECT_EQ(StunMessage::readU32(sr.data(), 4), 0x0000BEEFu);
    EXPECT_EQ(StunMessage::readU32(sr.data(), 16), 0x2000u + 27);  // last RTP time stamp
    EXPECT_EQ(StunMessage::readU32(sr.data(), 20), 10u);
    EXPECT_EQ(StunMessage::readU32(sr.data(), 24), 1000u);
    server.setSenderReportInterval(0);

    const Bytes xr = {0x80, 207, 0, 4, 0xAA, 0xBB, 0xCC, 0xDD, 4, 0, 0, 2, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    client.sendTo(server.port(), xr);
    Bytes dlrr;
    for (int i = 0; i < 20 && dlrr.empty(); ++i) {
        Bytes b = client.receive(500ms);
        if (b.size() >= 24 && b[1] == 207) dlrr = b;
    }
    ASSERT_EQ(dlrr.size(), 24u);
    EXPECT_EQ(StunMessage::readU32(dlrr.data(), 4), server.offer().audioSsrc);
    EXPECT_EQ(dlrr[8], 5);
    EXPECT_EQ(StunMessage::readU32(dlrr.data(), 12), 0xAABBCCDDu);
    EXPECT_EQ(StunMessage::readU32(dlrr.data(), 16), 0x56789ABCu);
    dlrr.clear();
    for (int i = 0; i < 20 && dlrr.empty(); ++i) {
        Bytes b = client.receive(500ms);
        if (b.size() >= 24 && b[1] == 207) dlrr = b;
    }
    ASSERT_EQ(dlrr.size(), 24u);
    EXPECT_EQ(StunMessage::readU32(dlrr.data(), 4), server.offer().videoSsrc);
    EXPECT_EQ(server.stats().dlrrSent, 2);

    // Feedback both ways: the client's RTCP back to the outside sender, an
    // outside receiver's report on to the client.
    server.setSourceRtcpReturn(sender.port());
    const Bytes rr = {0x80, 201, 0, 1, 0, 0, 0, 7};
    client.sendTo(server.port(), rr);
    EXPECT_EQ(sender.receive(1s), rr);
    const Bytes outsideRr = {0x80, 201, 0, 1, 0, 0, 0, 8};
    sender.sendTo(server.sinkPort(), outsideRr);
    EXPECT_EQ(client.receive(1s), outsideRr);
    EXPECT_EQ(server.stats().feedbackRelayed, 1);
}

Bytes rtpPacket(uint32_t ssrc, int payloadType, uint16_t seq, uint32_t timestamp, size_t payload = 100) {
    Bytes p = {0x80, static_cast<uint8_t>(payloadType), static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    for (uint32_t v : {timestamp, ssrc})
        for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
    p.resize(12 + payload, static_cast<uint8_t>(seq));
    return p;
}

// Takes datagrams until `pred` holds for one (which is returned) or none
// arrives for a second.
Bytes receiveMatching(RawClient& client, const std::function<bool(const Bytes&)>& pred) {
    for (;;) {
        Bytes b = client.receive(1s);
        if (b.empty() || pred(b)) return b;
    }
}

bool isRtcpType(const Bytes& b, int pt) { return b.size() >= 8 && b[1] == pt; }

void set32ForTest(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Receiver reports carry the server's own receive statistics: loss,
// highest sequence number and the client's last sender report.
TEST(RtcMediaServer, ReceiverReportsFromItsOwnStatistics) {
    RtcMediaServer server;
    RawClient client;
    server.setClient("CLNT", "ClientPassword0123456789", "127.0.0.1", client.port());
    const uint32_t ssrc = 0x00ABCDEF;
    // 200 numbers across the wrap, every tenth missing.
    int sent = 0;
    for (int i = 0; i < 200; ++i) {
        if (i % 10 == 5) continue;
        client.sendTo(server.port(), rtpPacket(ssrc, 102, static_cast<uint16_t>(65436 + i), 3000u * i));
        ++sent;
        if (i % 40 == 39) std::this_thread::sleep_for(5ms);
    }
    Bytes sr = {0x80, 200, 0, 6};
    for (uint32_t v : {ssrc, 0xE1234567u, 0x89ABCDEFu, 600000u, 180u, 18000u})
        for (int s = 24; s >= 0; s -= 8) sr.push_back(static_cast<uint8_t>(v >> s));
    client.sendTo(server.port(), sr);
    std::this_thread::sleep_for(100ms);
    ytesting::TempDir dir("media_server_rr");
    server.startCapture(dir.file("rr.pcap"));
    server.setReceiverReportInterval(100);
    const Bytes rr = receiveMatching(client, [](const Bytes& b) { return isRtcpType(b, 201); });
    server.setReceiverReportInterval(0);
    server.stopCapture();
    // As a dissector reads it.
    auto rows = ytesting::tsharkFields(dir.file("rr.pcap"), "rtcp.pt == 201",
                                       {"rtcp.ssrc.identifier", "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr",
                                        "rtcp.ssrc.high_cycles", "rtcp.ssrc.high_seq", "rtcp.ssrc.lsr"},
                                       {"-d", "udp.port==" + std::to_string(client.port()) + ",rtcp"});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0x00abcdef", "25", "20", "1", "99", std::to_string(0x456789ABu)}));
    ASSERT_EQ(rr.size(), 32u);
    EXPECT_EQ(rr[0], 0x81);  // one report block
    EXPECT_EQ(StunMessage::readU32(rr.data(), 4), 1u);
    EXPECT_EQ(StunMessage::readU32(rr.data(), 8), ssrc);
    EXPECT_EQ(rr[12], 20 * 256 / 200);                             // fraction lost
    EXPECT_EQ(StunMessage::readU32(rr.data(), 12) & 0xFFFFFF, 20u);  // cumulative
    EXPECT_EQ(StunMessage::readU32(rr.data(), 16), 0x10000u + 99);  // one wrap, then 99
    EXPECT_EQ(StunMessage::readU32(rr.data(), 24), 0x456789ABu);    // middle of the SR's NTP time
    const uint32_t dlsr = StunMessage::readU32(rr.data(), 28);
    EXPECT_LT(dlsr, 65536u * 5);  // 1/65536 s since the server took the SR in
    RtcMediaServer::ReportBlock block;
    ASSERT_TRUE(server.lastReportBlock(ssrc, &block));
    EXPECT_EQ(block.cumulativeLost, 20);
    EXPECT_EQ(block.extendedHighest, 0x10000u + 99);
    EXPECT_EQ(block.delaySinceLastSr, dlsr);
    EXPECT_EQ(server.stats().receiverReportsSent, 1);
    EXPECT_EQ(server.stats().datagramsBySsrc.at(ssrc), sent + 1);
    EXPECT_FALSE(server.lastReportBlock(ssrc + 1, nullptr));
}

// A publishing and a subscribing client, each on a server of its own: the
// subscribe offer names the publisher's SSRCs, media pass through, and the
// subscriber's NACKs reach the publisher or are answered from the relay's
// history.
TEST(RtcMediaServer, RelaysPublisherToSubscriber) {
    ytesting::ServiceDouble service;
    ytesting::RtcSignallingDouble signalling(service);
    RawClient publisher, subscriber;
    auto pubServer = std::make_unique<RtcMediaServer>();
    auto subServer = std::make_unique<RtcMediaServer>();
    pubServer->publishTo(signalling);
    const uint32_t audio = 4000, video = 5000, videoRtx = 5001;
    ASSERT_TRUE(pubServer->setClientFromAnswer(
        "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:PUBU\r\na=ice-pwd:PublisherPassword0123456\r\n"
        "a=ssrc:4000 cname:pub\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 121\r\na=ssrc-group:FID 5000 5001\r\n"
        "a=ssrc:5000 cname:pub\r\na=ssrc:5001 cname:pub\r\n"
        "a=candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(publisher.port()) + " typ host\r\n"));
    EXPECT_EQ(pubServer->clientSsrcs().videoRtx, videoRtx);
    subServer->setClient("SUBU", "SubscriberPassword012345", "127.0.0.1", subscriber.port());
    pubServer->relayTo(*subServer);
    subServer->publishPlayerOfferTo(signalling);
    const std::string pullOffer = signalling.offerSdp(false), pushOffer = signalling.offerSdp(true);
    for (const std::string& line : {std::string("a=ssrc-group:FID 5000 5001"), std::string("a=ssrc:4000 cname"),
                                    " 127.0.0.1 " + std::to_string(subServer->port()) + " typ host",
                                    "a=ice-ufrag:" + subServer->ufrag()})
        EXPECT_NE(pullOffer.find(line), std::string::npos) << line << "\n" << pullOffer;
    EXPECT_NE(pushOffer.find(" 127.0.0.1 " + std::to_string(pubServer->port()) + " typ host"), std::string::npos);

    // Media and the publisher's sender report pass unchanged; its receiver
    // reports (about nothing the subscriber sends) stay.
    std::vector<Bytes> media;
    for (uint16_t seq = 0; seq < 20; ++seq) media.push_back(rtpPacket(seq % 4 ? video : audio, seq % 4 ? 102 : 111, seq, seq * 90u));
    for (const Bytes& p : media) publisher.sendTo(pubServer->port(), p);
    const Bytes pubRr = {0x80, 201, 0, 1, 0, 0, 0x13, 0x88};
    publisher.sendTo(pubServer->port(), pubRr);
    Bytes sr = {0x80, 200, 0, 6, 0, 0, 0x13, 0x88};
    sr.resize(28, 1);
    publisher.sendTo(pubServer->port(), sr);
    std::vector<Bytes> got;
    for (Bytes b = subscriber.receive(1s); !b.empty(); b = subscriber.receive(300ms)) got.push_back(b);
    ASSERT_EQ(got.size(), media.size() + 1);
    EXPECT_TRUE(std::equal(media.begin(), media.end(), got.begin()));
    EXPECT_EQ(got.back(), sr);

    // The subscriber's feedback goes to the publisher as it was sent.
    const uint16_t lost = 7;
    Bytes feedback = {0x81, 201, 0, 7, 0, 0, 0x27, 0x10};
    for (uint32_t v : {video, 0u, 19u, 0u, 0u, 0u})
        for (int s = 24; s >= 0; s -= 8) feedback.push_back(static_cast<uint8_t>(v >> s));
    const Bytes nack = {0x81, 205, 0, 3, 0, 0, 0x27, 0x10, 0, 0, 0x13, 0x88, 0, lost, 0, 0};
    feedback.insert(feedback.end(), nack.begin(), nack.end());
    subscriber.sendTo(subServer->port(), feedback);
    EXPECT_EQ(publisher.receive(1s), feedback);
    EXPECT_TRUE(subscriber.receive(200ms).empty());  // not answered by the relay

    // Answered from the relay's history instead: RTX on the publisher's RTX
    // SSRC, and only the receiver report goes on.
    RtcMediaServer::RelayOptions fromHistory;
    fromHistory.rtxFromHistory = true;
    pubServer->relayTo(*subServer, fromHistory);
    subscriber.sendTo(subServer->port(), feedback);
    const Bytes rtx = receiveMatching(subscriber, [](const Bytes& b) { return b.size() > 12; });
    ASSERT_EQ(rtx.size(), media[lost].size() + 2);
    EXPECT_EQ(StunMessage::readU32(rtx.data(), 8), videoRtx);
    EXPECT_EQ(rtx[1] & 0x7F, signalling.playerMediaServer().videoRtxPayloadType);
    EXPECT_EQ((rtx[12] << 8) | rtx[13], lost);
    EXPECT_TRUE(std::equal(media[lost].begin() + 12, media[lost].end(), rtx.begin() + 14));
    EXPECT_EQ(publisher.receive(1s), Bytes(feedback.begin(), feedback.begin() + 32));
    RtcMediaServer::Stats st = subServer->stats();
    EXPECT_EQ(st.rtxSent, 1);
    EXPECT_EQ(st.relayedToPublisher, 2);
    EXPECT_EQ(st.relayReceived, 21);
    EXPECT_EQ(pubServer->stats().relayedToSubscriber, 21);

    // Stopped: nothing passes either way, and the subscriber's server
    // answers NACKs from its own history again.
    pubServer->stopRelay();
    publisher.sendTo(pubServer->port(), media[1]);
    subscriber.sendTo(subServer->port(), feedback);
    EXPECT_EQ(receiveMatching(subscriber, [](const Bytes&) { return true; }).size(), rtx.size());
    EXPECT_TRUE(subscriber.receive(200ms).empty());
    EXPECT_TRUE(publisher.receive(200ms).empty());
    EXPECT_EQ(subServer->stats().rtxSent, 2);
    pubServer->relayTo(*subServer);

    // Either side may go first while media still flow.
    std::atomic<bool> sending{true};
    std::thread flow([&]() {
        for (uint16_t seq = 100; sending; ++seq) {
            publisher.sendTo(pubServer->port(), rtpPacket(video, 102, seq, seq));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(50ms);
    subServer.reset();
    std::this_thread::sleep_for(50ms);
    sending = false;
    flow.join();
    EXPECT_GT(pubServer->stats().relayedToSubscriber, 21);
}

// One published stream relayed to several subscribers at once, each through
// its own server's impairment: a new subscriber takes nothing from the
// others, one subscriber's relay ends alone, and each subscriber's feedback
// reaches the publisher.
TEST(RtcMediaServer, RelaysOnePublisherToManySubscribers) {
    RawClient publisher;
    RtcMediaServer pubServer;
    pubServer.setClient("PUBU", "PublisherPassword0123456", "127.0.0.1", publisher.port());
    constexpr int kSubscribers = 3;
    RawClient clients[kSubscribers];
    std::unique_ptr<RtcMediaServer> servers[kSubscribers];
    for (int i = 0; i < kSubscribers; ++i) {
        servers[i] = std::make_unique<RtcMediaServer>();
        servers[i]->setClient("SUB" + std::to_string(i), "SubscriberPassword01234" + std::to_string(i), "127.0.0.1",
                              clients[i].port());
        pubServer.relayTo(*servers[i]);
    }
    ytesting::Impairment lossy;
    lossy.lossRate = 0.5;
    lossy.seed = 3;
    servers[1]->setImpairment(RtcMediaServer::kToClient, lossy);
    const uint32_t video = 5000;
    const auto drain = [](RawClient& c) {
        std::vector<Bytes> got;
        for (Bytes b = c.receive(1s); !b.empty(); b = c.receive(300ms)) got.push_back(b);
        return got;
    };
    std::vector<Bytes> media;
    for (uint16_t seq = 0; seq < 40; ++seq) media.push_back(rtpPacket(video, 102, seq, seq * 90u));
    for (const Bytes& p : media) publisher.sendTo(pubServer.port(), p);
    EXPECT_EQ(drain(clients[0]), media);
    const std::vector<Bytes> halved = drain(clients[1]);
    EXPECT_GT(halved.size(), 5u);
    EXPECT_LT(halved.size(), 35u);
    EXPECT_EQ(drain(clients[2]), media);
    EXPECT_EQ(pubServer.stats().relayedToSubscriber, 3 * 40);

    // Each subscriber's receiver report reaches the publisher.
    for (int i = 0; i < kSubscribers; ++i) {
        const Bytes rr = {0x80, 201, 0, 1, 0, 0, 0, static_cast<uint8_t>(0x10 + i)};
        clients[i].sendTo(servers[i]->port(), rr);
        EXPECT_EQ(publisher.receive(1s), rr) << "subscriber " << i;
    }

    // The middle relay ends alone; a subscriber's server that goes ends its own.
    pubServer.stopRelay(*servers[1]);
    servers[2].reset();
    for (const Bytes& p : media) publisher.sendTo(pubServer.port(), p);
    EXPECT_EQ(drain(clients[0]), media);
    EXPECT_TRUE(clients[1].receive(300ms).empty());
    EXPECT_EQ(pubServer.stats().relayedToSubscriber, 3 * 40 + 40);
}

// A simulcast relay: one layer goes on as one stream on the subscribe
// offer's SSRCs, taken up at its key frame, its numbers and time running on
// across a switch; RTX, sender reports and the subscriber's feedback are
// mapped to and from the relayed layer.
TEST(RtcMediaServer, RelaysOneSimulcastLayerAsOneStream) {
    RawClient publisher, subscriber;
    RtcMediaServer pubServer, subServer;
    pubServer.setClient("PUBU", "PublisherPassword0123456", "127.0.0.1", publisher.port());
    subServer.setClient("SUBU", "SubscriberPassword012345", "127.0.0.1", subscriber.port());
    const uint32_t audio = 4000, u = 7000, uRtx = 7001, h = 6000, hRtx = 6001;
    RtcMediaServer::RelayOptions options;
    options.layers = {{"u", u, uRtx}, {"h", h, hRtx}};
    options.layer = "x";
    EXPECT_THROW(pubServer.relayTo(subServer, options), std::invalid_argument);
    options.layer = "h";
    pubServer.relayTo(subServer, options);
    const uint32_t out = subServer.offer().videoSsrc, outRtx = subServer.offer().videoRtxSsrc;
    ASSERT_TRUE(out != u && out != h && outRtx != uRtx && outRtx != hRtx);
    const auto pliFor = [](uint32_t ssrc) {
        return [ssrc](const Bytes& b) { return isRtcpType(b, 206) && StunMessage::readU32(b.data(), 8) == ssrc; };
    };
    EXPECT_FALSE(receiveMatching(publisher, pliFor(h)).empty());

    // Payloads: an IDR slice (5), a P slice (1), an SPS in a STAP-A, an FU-A
    // opening an IDR.
    const auto frame = [](uint32_t ssrc, uint16_t seq, uint32_t ts, std::vector<uint8_t> head) {
        Bytes p = rtpPacket(ssrc, 102, seq, ts, 40);
        std::copy(head.begin(), head.end(), p.begin() + 12);
        return p;
    };
    const std::vector<uint8_t> idr = {0x65}, slice = {0x41}, stapSps = {0x78, 0, 2, 0x67, 0}, fuIdr = {0x7C, 0x85};
    const auto seqOf = [](const Bytes& b) { return static_cast<uint16_t>(b[2] << 8 | b[3]); };
    const auto send = [&](const Bytes& b) { publisher.sendTo(pubServer.port(), b); };
    send(frame(h, 10, 100, slice));  // before the layer's key frame: dropped
    send(frame(u, 300, 100, idr));   // another layer: dropped
    send(rtpPacket(audio, 111, 1, 960));
    send(frame(h, 11, 1000, stapSps));
    send(frame(h, 12, 4000, slice));
    Bytes got = subscriber.receive(1s);
    EXPECT_EQ(StunMessage::readU32(got.data(), 8), audio);
    for (uint16_t seq : {11, 12}) {
        got = subscriber.receive(1s);
        ASSERT_EQ(got.size(), 52u);
        EXPECT_EQ(StunMessage::readU32(got.data(), 8), out);
        EXPECT_EQ(seqOf(got), seq);
    }
    EXPECT_EQ(subServer.relayedLayer(), "h");

    // Switched from the subscriber's side: "h" goes on until "u" opens a key frame.
    EXPECT_FALSE(subServer.selectLayer("x"));
    ASSERT_TRUE(subServer.selectLayer("u"));
    EXPECT_FALSE(receiveMatching(publisher, pliFor(u)).empty());
    send(frame(u, 500, 90000, slice));
    send(frame(h, 13, 7000, slice));
    send(frame(u, 501, 93000, fuIdr));
    send(frame(u, 502, 96000, slice));
    send(frame(h, 14, 10000, slice));
    uint32_t lastTs = 0;
    for (uint16_t seq : {13, 14, 15}) {
        got = subscriber.receive(1s);
        ASSERT_FALSE(got.empty()) << seq;
        EXPECT_EQ(StunMessage::readU32(got.data(), 8), out);
        EXPECT_EQ(seqOf(got), seq);
        const uint32_t ts = StunMessage::readU32(got.data(), 4);
        if (seq == 13) {
            EXPECT_EQ(ts, 7000u);
        } else if (seq == 14) {
            EXPECT_GT(ts, 7000u);  // after "h"'s last picture, whatever "u"'s own clock says
        } else {
            EXPECT_EQ(ts, lastTs + 3000);
        }
        lastTs = ts;
    }
    EXPECT_EQ(pubServer.relayedLayer(), "u");

    // Sender reports: the relayed layer's, on its new SSRC and time; the other's dropped.
    Bytes sr = {0x80, 200, 0, 6};
    for (uint32_t v : {h, 1u, 2u, 10000u, 5u, 500u}) sr.insert(sr.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    send(sr);
    set32ForTest(sr, 4, u);
    set32ForTest(sr, 16, 96000);
    send(sr);
    got = subscriber.receive(1s);
    ASSERT_TRUE(isRtcpType(got, 200));
    EXPECT_EQ(StunMessage::readU32(got.data(), 4), out);
    EXPECT_EQ(StunMessage::readU32(got.data(), 16), lastTs);

    // RTX of "u" repairing 502: the stream's RTX SSRC, the original number as relayed.
    Bytes rtx = rtpPacket(uRtx, 121, 40, 96000, 20);
    rtx[12] = 502 >> 8;
    rtx[13] = 502 & 0xFF;
    send(rtpPacket(hRtx, 121, 41, 10000, 20));
    send(rtx);
    got = subscriber.receive(1s);
    ASSERT_EQ(got.size(), rtx.size());
    EXPECT_EQ(StunMessage::readU32(got.data(), 8), outRtx);
    EXPECT_EQ(seqOf(Bytes(got.begin() + 10, got.end())), 15);
    EXPECT_TRUE(subscriber.receive(200ms).empty());

    // The subscriber's NACK for 15 and its PLI reach the publisher about "u" 502.
    Bytes feedback = {0x81, 205, 0, 3, 0, 0, 0x27, 0x10};
    for (uint32_t v : {out, 15u << 16}) feedback.insert(feedback.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    feedback.insert(feedback.end(), {0x81, 206, 0, 2, 0, 0, 0x27, 0x10});
    feedback.insert(feedback.end(), {uint8_t(out >> 24), uint8_t(out >> 16), uint8_t(out >> 8), uint8_t(out)});
    subscriber.sendTo(subServer.port(), feedback);
    got = receiveMatching(publisher, [](const Bytes& b) { return isRtcpType(b, 205); });
    ASSERT_EQ(got.size(), feedback.size());
    EXPECT_EQ(StunMessage::readU32(got.data(), 8), u);
    EXPECT_EQ(seqOf(Bytes(got.begin() + 10, got.end())), 502);
    EXPECT_EQ(StunMessage::readU32(got.data(), 24), u);
    EXPECT_EQ(pubServer.stats().layerSwitches, 2);
}

}  // namespace

namespace {

// The streaming service's node: offers and answers through the streaming
// service double, faults on demand, and ICE-lite checks.
TEST(RtcMediaServer, StreamingServiceNodeRole) {
    ytesting::ServiceDouble service;
    service.start();
    ytesting::StreamingServiceDouble streaming(service);
    RtcMediaServer server;
    server.serveStreams(streaming);
    auto call = [&](const std::string& path, const std::string& body = {}) {
        std::vector<std::string> args = {"-s", "--max-time", "5"};
        if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
        args.push_back(service.baseUrl() + path);
        return ytesting::runTool("curl", args).output;
    };
    const std::string offer = call("/signaling/pull?streamName=a");
    EXPECT_NE(offer.find("a=ice-ufrag:" + server.ufrag()), std::string::npos) << offer;
    EXPECT_NE(offer.find("127.0.0.1 " + std::to_string(server.port()) + " typ host"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=ssrc:" + std::to_string(server.offer().audioSsrc + 1) + " cname:yalocall"),
              std::string::npos) << "the call sound's SSRC";
    EXPECT_NE(offer.find("\"errNo\":0"), std::string::npos);
    server.setOfferFault(RtcMediaServer::OfferFault::kEmpty);
    EXPECT_NE(call("/signaling/pull?streamName=a").find("\"sdp\":\"\""), std::string::npos);
    server.setOfferFault(RtcMediaServer::OfferFault::kRefused);
    EXPECT_NE(call("/signaling/pull?streamName=a").find("\"errNo\":1003"), std::string::npos);

    const std::string clientUfrag = "CLNT", clientPwd = "ClientPassword0123456789";
    const std::string answer = "streamName=a&sdp={\"type\":\"answer\",\"sdp\":\"v=0\\r\\na=ice-ufrag:" + clientUfrag +
                               "\\r\\na=ice-pwd:" + clientPwd +
                               "\\r\\na=candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"
                               " generation 0\\r\\n\"}&appId=app";
    EXPECT_NE(call("/signaling/sendanswer", answer).find("\"errNo\":0"), std::string::npos);
    ASSERT_EQ(server.answers().size(), 1u);
    EXPECT_NE(server.answers()[0].find("a=ice-ufrag:CLNT"), std::string::npos);
    // The answer's candidate is kept, but no traffic goes to it before a
    // valid check confirms an address.
    EXPECT_EQ(server.answeredAddress(), "127.0.0.1:9");
    EXPECT_EQ(server.clientAddress(), "");
    server.setRefuseAnswers(true);
    EXPECT_NE(call("/signaling/sendanswer", answer).find("\"errNo\":2001"), std::string::npos);

    // A check without FINGERPRINT is refused and teaches nothing; a valid
    // one is answered and gives the address. The node never opens a check.
    RawClient client;
    Bytes valid = RtcMediaServer::bindingRequest(server.ufrag() + ":" + clientUfrag, server.pwd());
    Bytes bare(valid.begin(), valid.end() - 8);
    const uint16_t len = static_cast<uint16_t>(((bare[2] << 8) | bare[3]) - 8);
    bare[2] = static_cast<uint8_t>(len >> 8);
    bare[3] = static_cast<uint8_t>(len);
    ASSERT_TRUE(StunMessage::verifyIntegrity(bare.data(), bare.size(), server.pwd()));
    client.sendTo(server.port(), bare);
    EXPECT_TRUE(client.receive(300ms).empty());
    EXPECT_EQ(server.clientAddress(), "");
    EXPECT_EQ(server.stats().requestsRefused, 1);
    client.sendTo(server.port(), valid);
    Bytes resp = client.receive(2s);
    ASSERT_FALSE(resp.empty());
    std::unique_ptr<StunMessage> m(StunMessage::parse(resp.data(), resp.size()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->messageClass(), kStunSuccess);
    EXPECT_EQ(server.clientAddress(), "127.0.0.1:" + std::to_string(client.port()));
    EXPECT_EQ(server.stats().requestsSent, 0);
    service.stop();
}

}  // namespace

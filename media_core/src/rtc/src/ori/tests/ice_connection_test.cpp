// The first-generation transport against the RTC test media server, with
// shortened limits (one run keeps the service's own).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media_shared/rtc/ori/CActiveSocket.h"
#include "ori/IceConnection.h"
#include "ori/StunMessageOri.h"
#include "../../transport/tests/transport_support.h"
#include "ytesting/rtc_media_server.h"
#include "../../../../utils/tests/log_capture.h"

namespace {

using namespace std::chrono_literals;
using ytesting::Bytes;
using ytesting::RtcMediaServer;
using Clock = std::chrono::steady_clock;

// Drives IceConnection objects over loopback UDP against an in-process media server and judges
// them by the datagrams the server receives, the events the recorder counts and the state value,
// seen here as 0 before start, 1 while checking, 2 once connected and 3 after stop. Timing is
// static on IceConnectionAsync, so the fixture shortens it before a test and restores the defaults
// after it. A connection is opened, then started, then addressed through its local port. Events
// arrive asynchronously, which is why the tests wait for counts instead of reading them at once.
// The last two tests exercise the STUN codec and the UDP socket on their own.
IceConnectionAsync::Timing shortTiming() {
    IceConnectionAsync::Timing t;
    t.checkIntervalMs = 40;
    t.keepAliveIdleMs = 200;
    // Three times the keep-alive idle time, and far below the 2 s and 3 s that the tests allow for
    // the silence event.
    t.silenceTimeoutMs = 600;
    t.subscriberWarnMs = 100;
    t.publisherWarnMs = 300;
    return t;
}

// Shares one server and one recorder per test. Tests that need several connections build their own
// on the stack and leave ice_ null.
class IceConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { IceConnectionAsync::setTiming(shortTiming()); }
    void TearDown() override {
        // stop() comes before the timing is restored, so the connection never runs on two sets of
        // limits. ice_ is null in tests that use local connections.
        if (ice_) ice_->stop();
        ice_.reset();
        IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
    }
    // ice_ is assigned before the first assertion because a failed ASSERT only leaves this helper:
    // the calling test goes on and still dereferences ice_.
    void openAndStart(bool publish = false) {
        ice_ = std::make_unique<IceConnection>(&events_, publish);
        ASSERT_TRUE(ice_->open("127.0.0.1", server_.port(), server_.ufrag(), server_.pwd()));
        ASSERT_TRUE(ice_->start());
    }
    // In a request the receiver's ufrag comes first, so the server's checks carry client:server.
    // The client's own requests carry the reverse. Needs ice_ to be set.
    std::string serverUsername() const { return ice_->localUfrag() + ":" + server_.ufrag(); }
    // Sends a raw datagram from the server's socket and returns the answer, or an empty buffer
    // once the wait is over. The client's own Binding requests reach the same socket, hence the
    // wait for the success class and not for the next datagram. A case that expects no answer
    // costs the whole wait.
    Bytes check(const Bytes& request, std::chrono::milliseconds wait = 300ms) {
        server_.sendTo(ice_->localPort(), request);
        return server_.waitStun(kStunSuccess, wait);
    }

    // Members are destroyed in reverse order, so ice_ goes before the recorder it points to.
    RtcMediaServer server_;
    EventRecorder events_;
    std::unique_ptr<IceConnection> ice_;
};

// The failing calls come first on the same object, so the later open and start also show that a
// refused call leaves the connection usable.
TEST_F(IceConnectionTest, OpenAndLocalValues) {
    ice_ = std::make_unique<IceConnection>(&events_, false);
    EXPECT_EQ(ice_->state(), 0);
    EXPECT_EQ(ice_->localUfrag().size(), 4u);
    EXPECT_EQ(ice_->localPwd().size(), 24u);
    // Letters and digits need no escaping in the SDP lines or around the colon of a USERNAME. The
    // cast keeps isalnum defined where char is signed.
    for (char c : ice_->localUfrag() + ice_->localPwd()) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));
    EXPECT_FALSE(ice_->start());  // nothing opened
    EXPECT_EQ(ice_->send(reinterpret_cast<const uint8_t*>("abcdefghijkl"), 12), -1);
    EXPECT_FALSE(ice_->open("127.0.0.1", 0, "u", "p"));
    EXPECT_FALSE(ice_->open("", server_.port(), "u", "p"));
    // The .invalid domain is reserved and does not resolve, so this fails in the name lookup
    // whatever the machine's DNS is.
    EXPECT_FALSE(ice_->open("no-such-host.invalid", server_.port(), "u", "p"));
    ASSERT_TRUE(ice_->open("127.0.0.1", server_.port(), server_.ufrag(), server_.pwd()));
    // Address and port are already readable between open and start.
    EXPECT_NE(ice_->localPort(), 0);
    EXPECT_EQ(ice_->localIp(), "127.0.0.1");
    ASSERT_TRUE(ice_->start());
    EXPECT_EQ(ice_->state(), 1);
    ice_->stop();
    EXPECT_EQ(ice_->state(), 3);
}

// The server's checks: only a signed request with our USERNAME and a
// PRIORITY is answered and establishes the path.
TEST_F(IceConnectionTest, ServerChecksAreVerified) {
    openAndStart();
    const std::string pwd = ice_->localPwd();
    // Each entry differs from an acceptable message in a single respect, so a case that gets an
    // answer points at the one test that let it through. The table is built after openAndStart
    // because it uses the connection's own ufrag and password. "other server" has the right first
    // half, which shows that the whole USERNAME counts; the success response is signed correctly
    // and fails only by its class.
    struct Case {
        const char* name;
        Bytes request;
    } refused[] = {
        {"no priority", RtcMediaServer::bindingRequest(serverUsername(), pwd, false)},
        {"wrong integrity", RtcMediaServer::bindingRequest(serverUsername(), "NotOurPassword0123456789")},
        {"wrong username", RtcMediaServer::bindingRequest("zzzz:" + server_.ufrag(), pwd)},
        {"other server", RtcMediaServer::bindingRequest(ice_->localUfrag() + ":EVIL", pwd)},
        {"success response", RtcMediaServer::successResponse(RtcMediaServer::bindingRequest(serverUsername(), pwd),
                                                              pwd)},
    };
    for (const Case& c : refused) {
        EXPECT_TRUE(check(c.request, 150ms).empty()) << c.name;
        EXPECT_EQ(ice_->state(), 1) << c.name;
    }
    EXPECT_EQ(events_.get(events_.connected), 0);
    EXPECT_EQ(events_.dataCount(), 0u);  // STUN never reaches the owner

    // Two valid checks: both answered, one onConnected.
    for (uint8_t seed : {1, 2}) {
        Bytes answer = check(RtcMediaServer::bindingRequest(serverUsername(), pwd, true, seed));
        ASSERT_FALSE(answer.empty());
        auto resp = StunMessageOri::parse(answer.data(), answer.size());
        ASSERT_TRUE(resp);
        // The seed is the first byte of the transaction id, so a repeated answer to the first
        // check would show 1 where 2 is expected.
        EXPECT_EQ(resp->transactionId()[0], seed);
        // Request and answer are signed with the same key, the password of the side that was
        // asked.
        EXPECT_TRUE(StunMessageOri::verifyIntegrity(answer.data(), answer.size(), pwd));
        // The mapped address is where the request came from.
        std::unique_ptr<StunMessage> plain(StunMessage::parse(answer.data(), answer.size()));
        sockaddr_in mapped{};
        ASSERT_TRUE(plain->xorMappedAddress(&mapped));
        // sockaddr_in holds network byte order, while port() and INADDR_LOOPBACK are in host
        // order.
        EXPECT_EQ(ntohs(mapped.sin_port), server_.port());
        EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), INADDR_LOOPBACK);
    }
    ASSERT_TRUE(events_.waitFor([&] { return events_.connected == 1; }));
    // Leaves time for a second, wrong event to turn up before the count is read again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events_.get(events_.connected), 1);
    EXPECT_EQ(ice_->state(), 2);
}

TEST_F(IceConnectionTest, MediaSizesAndSources) {
    openAndStart();
    // Twelve bytes is the length of an RTP fixed header. The first byte 0x80 has its top bits set
    // to version 2, which also keeps it from looking like STUN, whose top two bits are zero.
    const Bytes eleven(11, 0x80), twelve(12, 0x80);
    server_.sendTo(ice_->localPort(), eleven);
    server_.sendFromSecondPort(twelve);  // not the connected peer
    server_.sendTo(ice_->localPort(), twelve);
    // The acceptable datagram was sent last, so the refused ones have normally been handled when
    // it arrives; the pause below catches a straggler. No valid check was sent, so this also shows
    // that media is delivered while the state is still 1.
    ASSERT_TRUE(events_.waitFor([&] { return events_.data.size() == 1; }));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(events_.dataCount(), 1u);
    EXPECT_EQ(events_.data[0].size(), 12u);

    // 11-byte datagrams do not refresh the silence timer.
    const auto until = Clock::now() + 2s;
    // At one datagram per 20 ms about 30 of them fall into the 600 ms limit. If they counted as
    // traffic, the timer would never run out and the loop would end at 2 s with no event.
    while (events_.get(events_.connectFail) == 0 && Clock::now() < until) {
        server_.sendTo(ice_->localPort(), eleven);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(events_.get(events_.connectFail), 1);
}

TEST_F(IceConnectionTest, OwnRequestsAndKeepAlive) {
    // Replaces the limits from SetUp and has to precede the start. The server stays almost mute
    // here for about two seconds, so the silence limit is raised to 10 s to keep its event out of
    // the way.
    IceConnectionAsync::Timing t = shortTiming();
    t.keepAliveIdleMs = 300;
    t.silenceTimeoutMs = 10000;
    IceConnectionAsync::setTiming(t);
    openAndStart(true);
    // The first check leaves at start: remote:local, controlled, fixed
    // priority, signed with the server's password, a clock transaction id.
    Bytes ours = server_.waitStun(kStunRequest, 1s);
    ASSERT_FALSE(ours.empty());
    auto req = StunMessageOri::parse(ours.data(), ours.size());
    ASSERT_TRUE(req);
    // The reverse of serverUsername(): the server is the receiver now, so its ufrag leads.
    EXPECT_EQ(req->username(), server_.ufrag() + ":" + ice_->localUfrag());
    EXPECT_TRUE(StunMessageOri::verifyIntegrity(ours.data(), ours.size(), server_.pwd()));
    const StunAttribute* priority = req->findAttribute(kStunAttrPriority);
    ASSERT_TRUE(priority);
    EXPECT_EQ(StunMessage::readU32(priority->value.data(), 0), 0x01FFFFFFu);
    const StunAttribute* controlled = req->findAttribute(kStunAttrIceControlled);
    ASSERT_TRUE(controlled);
    // The tie-breaker is the 64-bit number 1 in network byte order.
    EXPECT_EQ(controlled->value, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
    // Eight of the twelve id bytes are zero, which leaves the last four for the clock value.
    EXPECT_EQ(Bytes(req->transactionId(), req->transactionId() + 8), Bytes(8, 0));
    // A success response is dropped without effect.
    server_.sendTo(ice_->localPort(), RtcMediaServer::successResponse(ours, server_.pwd()));

    // Continuous sending: no keep-alive.
    const Bytes rtp(100, 0x80);
    int checksWhileSending = 0;
    // Three idle periods of 300 ms, long enough for keep-alives to show if sending did not hold
    // them back.
    const auto until = Clock::now() + 900ms;
    while (Clock::now() < until) {
        EXPECT_EQ(ice_->send(rtp.data(), static_cast<int>(rtp.size())), 100);
        // Waits at most 30 ms for the first datagram and then empties the socket without waiting,
        // so the gap between two sends stays far below the idle limit. The RTP packets just sent
        // arrive here too and are not counted.
        for (Bytes b = server_.receive(30ms); !b.empty(); b = server_.receive(0ms))
            if (StunMessage::isStun(b.data(), b.size())) ++checksWhileSending;
    }
    EXPECT_EQ(checksWhileSending, 0);
    // Idle: one request after the idle time, within one check period.
    const auto idle = Clock::now();
    EXPECT_FALSE(server_.waitStun(kStunRequest, 1s).empty());
    const auto waited = Clock::now() - idle;
    // The clock starts after the last send, by up to the 30 ms of the final receive, so the
    // request may appear to come after 270 ms. The bound of 250 ms allows for that.
    EXPECT_GE(waited, 250ms);
    EXPECT_LE(waited, 300ms + 40ms + 500ms);  // idle time, one wait, scheduling slack
    // The success response to the client's own request did not establish the path; that takes a
    // valid request from the server.
    EXPECT_EQ(ice_->state(), 1);
    EXPECT_EQ(events_.dataCount(), 0u);
}

TEST_F(IceConnectionTest, SilenceEndsTheChecksWithOneEvent) {
    for (bool establish : {false, true}) {
        SCOPED_TRACE(establish ? "connected" : "checking");
        // A recorder and a connection per pass, so the counts start at zero and nothing carries
        // over from the first pass.
        EventRecorder events;
        IceConnection ice(&events, false);
        ASSERT_TRUE(ice.open("127.0.0.1", server_.port(), server_.ufrag(), server_.pwd()));
        ASSERT_TRUE(ice.start());
        if (establish) {
            // The username is spelled out because serverUsername() reads ice_, which is null in
            // this test.
            server_.sendTo(ice.localPort(), RtcMediaServer::bindingRequest(ice.localUfrag() + ":" + server_.ufrag(),
                                                                           ice.localPwd()));
            ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }));
        }
        // The sum is awaited because the counter that moves depends on the pass: connectFail if
        // the path was never established, disconnected if it was.
        ASSERT_TRUE(events.waitFor([&] { return events.connectFail + events.disconnected == 1; }, 3s));
        // Requests sent before the limit may still be queued at the server. They are drained
        // first; the 400 ms that follow are twice the keep-alive idle time.
        while (!server_.receive(60ms).empty()) {
        }
        EXPECT_TRUE(server_.waitStun(kStunRequest, 400ms).empty());  // no request afterwards
        EXPECT_EQ(events.get(events.connectFail), establish ? 0 : 1);
        EXPECT_EQ(events.get(events.disconnected), establish ? 1 : 0);
        // The receive thread still delivers until stop.
        server_.sendTo(ice.localPort(), Bytes(20, 0x80));
        EXPECT_TRUE(events.waitFor([&] { return events.data.size() == 1; }));
        ice.stop();
    }
}

TEST_F(IceConnectionTest, StopIsPromptAndRepeatable) {
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());  // 100 ms receive time-out, 500 ms wait
    for (int i = 0; i < 5; ++i) {
        EventRecorder events;
        // Alternates the publishing and the subscribing role.
        IceConnection ice(&events, i % 2 == 0);
        ASSERT_TRUE(ice.open("127.0.0.1", server_.port(), server_.ufrag(), server_.pwd()));
        ASSERT_TRUE(ice.start());
        std::this_thread::sleep_for(30ms);  // both threads are waiting now
        const auto t0 = Clock::now();
        ice.stop();
        // The bound lies below the 500 ms wait, so stop() has to wake the checking thread and
        // cannot just let it finish its wait. The destructor then runs on a connection that is
        // already stopped.
        EXPECT_LT(Clock::now() - t0, 200ms);
        EXPECT_EQ(ice.state(), 3);
        EXPECT_EQ(ice.send(reinterpret_cast<const uint8_t*>("abcdefghijkl"), 12), -1);
    }
}

TEST_F(IceConnectionTest, WithTheMediaServersChecks) {
    struct Case {
        const char* name;
        RtcMediaServer::IceScript script;
        bool connects;
    };
    // Every script but the first changes one flag. An extra success response does no harm, while
    // checks from a second port fail because they do not come from the opened peer.
    RtcMediaServer::IceScript normal, noPriority, badIntegrity, unsolicited, secondPort;
    noPriority.omitPriority = true;
    badIntegrity.badIntegrity = true;
    unsolicited.unsolicitedSuccess = true;
    secondPort.fromSecondPort = true;
    const Case cases[] = {{"normal", normal, true},
                          {"no priority", noPriority, false},
                          {"bad integrity", badIntegrity, false},
                          {"unsolicited success", unsolicited, true},
                          {"second port", secondPort, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case keeps scripts and datagram counts apart.
        RtcMediaServer server;
        EventRecorder events;
        IceConnection ice(&events, false);
        ASSERT_TRUE(ice.open("127.0.0.1", server.port(), server.ufrag(), server.pwd()));
        ASSERT_TRUE(ice.start());
        // The server learns the client's address from its answer's candidate.
        server.setClient(ice.localUfrag(), ice.localPwd(), ice.localIp(), ice.localPort());
        server.setIceScript(c.script);
        server.startChecks();
        // The server counts itself connected by the client's answer. A refusing case uses up its
        // 400 ms, which stays below the 600 ms silence limit.
        EXPECT_EQ(server.waitConnected(c.connects ? 2s : 400ms), c.connects);
        if (c.connects) {
            // The server may see the answer before the owner's event has run, so the event gets a
            // wait of its own.
            EXPECT_TRUE(events.waitFor([&] { return events.connected == 1; }));
        }
        EXPECT_EQ(events.get(events.connected), c.connects ? 1 : 0);
        if (!c.connects) continue;
        // Data both ways.
        const Bytes rtp = {0x80, 0x60, 0, 1, 0, 0, 0, 9, 0x11, 0x22, 0x33, 0x44, 0xAB};
        // Twelve header bytes and one payload byte make 13. Bytes 8 to 11 are the SSRC 0x11223344
        // that the server's count is looked up by.
        EXPECT_EQ(ice.send(rtp.data(), static_cast<int>(rtp.size())), 13);
        EXPECT_EQ(server.waitDatagram([&](const Bytes& b) { return b == rtp; }, 2s), rtp);
        server.sendToClient(rtp);
        ASSERT_TRUE(events.waitFor([&] { return events.data.size() == 1; }));
        EXPECT_EQ(server.stats().datagramsBySsrc.at(0x11223344), 1);
        ice.stop();
    }
}

// Publish and subscribe back: two transports, each checked by a server of
// its own; the publisher's media reach the subscriber through the relay and
// the subscriber's NACK reaches the publisher, whose retransmission follows.
TEST_F(IceConnectionTest, PublishAndSubscribeBackThroughTheRelay) {
    RtcMediaServer pubServer, subServer;
    EventRecorder pubEvents, subEvents;
    IceConnection publisher(&pubEvents, true), subscriber(&subEvents, false);
    ASSERT_TRUE(publisher.open("127.0.0.1", pubServer.port(), pubServer.ufrag(), pubServer.pwd()));
    ASSERT_TRUE(subscriber.open("127.0.0.1", subServer.port(), subServer.ufrag(), subServer.pwd()));
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(subscriber.start());
    const uint32_t video = 0x0A0B0C0D;
    // The answer names no candidate, only credentials and the SSRC.
    ASSERT_TRUE(pubServer.setClientFromAnswer("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=ice-ufrag:" +
                                              publisher.localUfrag() + "\r\na=ice-pwd:" + publisher.localPwd() +
                                              "\r\na=ssrc:" + std::to_string(video) + " cname:p\r\n"));
    subServer.setClient(subscriber.localUfrag(), subscriber.localPwd());  // address from its first check
    pubServer.relayTo(subServer);
    // The SSRC taken from the publisher's answer turns up in the offer for the subscriber.
    EXPECT_EQ(subServer.offer().videoSsrc, video);
    for (RtcMediaServer* s : {&pubServer, &subServer}) s->startChecks();
    ASSERT_TRUE(pubServer.waitConnected(2s));
    // The subscriber's address comes from its own first Binding request.
    ASSERT_TRUE(subServer.waitConnected(2s));

    // Builds a 200-byte RTP packet with the payload type of the answer, 102. The shifts 24, 16, 8,
    // 0 write the SSRC as 0A 0B 0C 0D, and the rest is filled with the low byte of seq. Packet 4
    // thus ends in 188 bytes of value 4, so swapped packets cannot compare equal.
    auto packet = [&](uint16_t seq) {
        Bytes p = {0x80, 102, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0};
        for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(video >> s));
        p.resize(200, static_cast<uint8_t>(seq));
        return p;
    };
    for (uint16_t seq = 1; seq <= 10; ++seq) {
        const Bytes p = packet(seq);
        publisher.send(p.data(), static_cast<int>(p.size()));
    }
    ASSERT_TRUE(subEvents.waitFor([&] { return subEvents.data.size() >= 10; }));
    for (uint16_t seq = 1; seq <= 10; ++seq) {
        const Bytes p = packet(seq);
        // Compares by position, so the order has to survive the relay as well as the bytes.
        EXPECT_EQ(subEvents.data[seq - 1], std::string(p.begin(), p.end()));
    }

    // NACK for 4 and 6 from the subscriber: the publisher gets it as sent.
    Bytes nack = {0x81, 205, 0, 3, 0, 0, 0, 9};
    for (int s = 24; s >= 0; s -= 8) nack.push_back(static_cast<uint8_t>(video >> s));
    // First lost packet 4 and bitmask 2. Bit n of the mask stands for packet 4 + n + 1, so bit 1
    // adds packet 6. The message is 16 bytes, matching its length field: (3 + 1) * 4.
    nack.insert(nack.end(), {0, 4, 0, 2});
    subscriber.send(nack.data(), static_cast<int>(nack.size()));
    ASSERT_TRUE(pubEvents.waitFor([&] { return !pubEvents.data.empty(); }));
    EXPECT_EQ(pubEvents.data[0], std::string(nack.begin(), nack.end()));
    const Bytes again = packet(4);
    // The transport hands the NACK up as plain data and resends nothing itself; the test plays the
    // sender.
    publisher.send(again.data(), static_cast<int>(again.size()));
    ASSERT_TRUE(subEvents.waitFor([&] { return subEvents.data.size() == 11; }));
    EXPECT_EQ(subEvents.data.back(), std::string(again.begin(), again.end()));
    EXPECT_EQ(pubEvents.get(pubEvents.connected), 1);
    EXPECT_EQ(subEvents.get(subEvents.connected), 1);
    publisher.stop();
    subscriber.stop();
}

TEST(StunMessageOriTest, WriteAndParseLimits) {
    const uint8_t tid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    StunMessageOri small(kStunRequest, kStunMethodBinding, tid);
    small.addUsername("abcd", "efgh");
    small.addUint64(kStunAttrIceControlled, 0x0102030405060708ull);
    uint8_t buffer[1500];
    const int size = small.write(buffer, sizeof(buffer), "key");
    // Header 20; username of 9 bytes padded to 12 plus 4; the 64-bit value 8 plus 4; integrity 20
    // plus 4; fingerprint 4 plus 4. Together 80.
    ASSERT_EQ(size, 20 + 16 + 12 + 24 + 8);
    EXPECT_EQ(small.write(buffer, size - 1, "key"), -1);
    // Reads the buffer after a write that failed for lack of one byte, so such a write must leave
    // the earlier message intact.
    auto parsed = StunMessageOri::parse(buffer, static_cast<size_t>(size));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->username(), "abcd:efgh");
    EXPECT_EQ(parsed->findAttribute(kStunAttrIceControlled)->value,
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    auto resp = parsed->makeResponse();
    EXPECT_EQ(resp->messageClass(), kStunSuccess);
    // The requester matches an answer by this id, so the response has to take it over.
    EXPECT_EQ(memcmp(resp->transactionId(), tid, 12), 0);

    // A message bigger than a 1500-byte buffer.
    StunMessageOri huge(kStunRequest, kStunMethodBinding, tid);
    huge.addUsername(std::string(1460, 'a'), "b");
    // The padded username makes 1468 bytes and the header 20, which is 1488. Only the 32 bytes of
    // integrity and fingerprint bring it to 1520, so length() has to count them.
    EXPECT_GT(huge.length(), 1500);
    EXPECT_EQ(huge.write(buffer, 1500, "key"), -1);

    // Refused: an attribute after FINGERPRINT, a FINGERPRINT that does not
    // match, trailing bytes.
    std::vector<uint8_t> after(buffer, buffer + size);
    const uint8_t extra[8] = {0x00, 0x24, 0x00, 0x04, 0, 0, 0, 1};
    after.insert(after.end(), extra, extra + 8);
    // The length field grows from 60 to 68 with the eight added bytes. The message then agrees
    // with its own length, and only the attribute's position is wrong.
    after[3] = static_cast<uint8_t>(after[3] + 8);
    std::vector<uint8_t> badCrc(buffer, buffer + size);
    badCrc.back() ^= 1;
    std::vector<uint8_t> trailing(buffer, buffer + size);
    // The length field is left alone, so 81 bytes are offered for a message that declares 80.
    trailing.push_back(0);
    for (const auto* b : {&after, &badCrc, &trailing}) EXPECT_FALSE(StunMessageOri::parse(b->data(), b->size()));
    // One byte less than a STUN header.
    EXPECT_FALSE(StunMessageOri::isStun(buffer, 19));
}

TEST(CActiveSocketTest, UdpPeerFilterAndShutdownWakesReceive) {
    RtcMediaServer server;
    CActiveSocket socket(CSimpleSocket::SocketTypeUdp);
    ASSERT_TRUE(socket.initialize());
    ASSERT_TRUE(socket.open("127.0.0.1", server.port()));
    EXPECT_EQ(socket.peerPort(), server.port());
    uint8_t buf[1500];
    // Nothing to send gives 0, which callers can tell from the -1 of a failure.
    EXPECT_EQ(socket.send(nullptr, 5), 0);
    EXPECT_EQ(socket.send(buf, 0), 0);
    // The server sends nothing, so this call has no data to return and ends with -1.
    std::thread receiver([&]() { EXPECT_EQ(socket.receive(sizeof(buf), buf), -1); });
    // Gives the thread time to enter receive, so that shutdown meets a waiting call.
    std::this_thread::sleep_for(50ms);
    const auto t0 = Clock::now();
    socket.shutdown();
    receiver.join();
    EXPECT_LT(Clock::now() - t0, 200ms);
    // Closed only after the join: a descriptor closed under a running receive could be reused by
    // another socket.
    EXPECT_TRUE(socket.close());
    EXPECT_FALSE(socket.isSocketValid());
}

}  // namespace

/*
 * Drives the ICE transport over loopback against a scripted media server and checks its states,
 * events, datagrams and log lines. A test makes a transport, starts it with the server's
 * credentials and connects; the server then sends checks, media or nothing. The tests see state 0
 * before connect, 1 while checking, 2 once a valid check from the server has arrived and 3 after
 * close. Events are awaited through the recorder, while the timings are static and shared, so they
 * are set before a transport is made and put back afterwards.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "rtc_base/thread.h"
#include "transport/IceConnectionAsync.h"
#include "transport_support.h"
#include "ytesting/rtc_media_server.h"
#include "../../../../utils/tests/log_capture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using ytesting::RtcMediaServer;

// The recorder and the server are declared before the transport, so they outlive it even without
// TearDown.
class Transport : public ::testing::Test {
protected:
    // Short times let a silence time-out happen within a test. The order matters: both warnings
    // (100 and 300 ms) come before the 600 ms time-out.
    void SetUp() override {
        IceConnectionAsync::Timing t;
        t.firstCheckDelayMs = 20;
        t.checkIntervalMs = 40;
        t.keepAliveIdleMs = 300;
        t.silenceTimeoutMs = 600;
        t.subscriberWarnMs = 100;
        t.publisherWarnMs = 300;
        IceConnectionAsync::setTiming(t);
        thread_ = rtc::Thread::CreateWithSocketServer();
        thread_->Start();
    }
    // The transport goes before the thread it runs on. The default timings are restored because
    // they would otherwise carry over to later tests in the process.
    void TearDown() override {
        transport_.reset();
        thread_->Stop();
        IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
    }
    void make(bool publish = false) {
        transport_ = std::make_unique<IceConnectionAsync>(thread_.get(), &events_, publish);
    }
    // A failed ASSERT leaves only this helper; the test that called it carries on with the failure
    // recorded.
    void startAndConnect() {
        ASSERT_TRUE(transport_->start("127.0.0.1", server_.port(), server_.ufrag(), server_.pwd()));
        ASSERT_TRUE(transport_->connect());
    }
    // The receiver's fragment comes first in an ICE user name, so checks sent to us start with
    // ours and our own checks have the two swapped.
    std::string serverUsername() const { return transport_->getLocalUfrag() + ":" + server_.ufrag(); }
    // Sends the server's binding request; returns the answer, if any.
    Bytes serverCheck(const Bytes& req) {
        // An empty result means that no success response came within 300 ms, which is how a
        // dropped check shows.
        server_.sendTo(transport_->getLocalPort(), req);
        return server_.waitStun(kStunSuccess, 300ms);
    }

    std::unique_ptr<rtc::Thread> thread_;
    EventRecorder events_;
    RtcMediaServer server_;
    std::unique_ptr<IceConnectionAsync> transport_;
};

TEST_F(Transport, LocalCredentials) {
    make();
    // ICE asks for at least 4 characters in the fragment and 22 in the password.
    EXPECT_EQ(transport_->getLocalUfrag().size(), 4u);
    EXPECT_EQ(transport_->getLocalPwd().size(), 24u);
    // The cast matters because isalnum is undefined for negative char values.
    for (char c : transport_->getLocalUfrag() + transport_->getLocalPwd()) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));
    // The port is already known before start(), so it can be handed to the peer first.
    EXPECT_NE(transport_->getLocalPort(), 0);
    EXPECT_EQ(transport_->getState(), 0);
}

TEST_F(Transport, ConnectsOnTheServersFirstCheck) {
    make();
    startAndConnect();
    // Our own check: signed with the server's password, random transaction.
    Bytes ours = server_.waitStun(kStunRequest, 2s);
    ASSERT_FALSE(ours.empty());
    std::unique_ptr<StunMessage> req(StunMessage::parse(ours.data(), ours.size()));
    EXPECT_EQ(req->username(), server_.ufrag() + ":" + transport_->getLocalUfrag());
    EXPECT_TRUE(StunMessage::verifyIntegrity(ours.data(), ours.size(), server_.pwd()));
    EXPECT_TRUE(req->hasAttribute(kStunAttrIceControlled));
    // The exact size makes an added, missing or differently padded attribute show up.
    EXPECT_EQ(ours.size(), 88u);
    // Only an unset id is ruled out: eight random bytes are all zero once in 2^64.
    EXPECT_NE(Bytes(req->transactionId(), req->transactionId() + 8), Bytes(8, 0));
    // Answering it keeps the transport checking.
    server_.sendTo(transport_->getLocalPort(), RtcMediaServer::successResponse(ours, server_.pwd()));
    // More than two check intervals pass. A valid response alone must leave the state at 1; it
    // takes the server's own request to connect.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(transport_->getState(), 1);

    // A request is signed with the receiver's password, and the response with that same key, so
    // our password is used both ways here.
    Bytes answer = serverCheck(RtcMediaServer::bindingRequest(serverUsername(), transport_->getLocalPwd()));
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(StunMessage::verifyIntegrity(answer.data(), answer.size(), transport_->getLocalPwd()));
    std::unique_ptr<StunMessage> resp(StunMessage::parse(answer.data(), answer.size()));
    sockaddr_in mapped{};
    ASSERT_TRUE(resp->xorMappedAddress(&mapped));
    // The mapped address is the sender as we saw it, so it must be the server's socket. Both
    // values are compared in host order, the order of INADDR_LOOPBACK.
    EXPECT_EQ(ntohs(mapped.sin_port), server_.port());
    EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), INADDR_LOOPBACK);
    ASSERT_TRUE(events_.waitFor([&] { return events_.connected == 1; }));
    EXPECT_EQ(transport_->getState(), 2);
    // Later checks are answered, nothing more is reported.
    EXPECT_FALSE(serverCheck(RtcMediaServer::bindingRequest(serverUsername(), transport_->getLocalPwd(), true, 40)).empty());
    EXPECT_EQ(events_.get(events_.connected), 1);
}

// Each case spoils one thing in an otherwise valid request: our half of the user name, the
// server's half, the key, or the priority attribute, which is required even when the signature is
// right.
TEST_F(Transport, UnauthenticatedStunIsDropped) {
    make();
    startAndConnect();
    const std::string pwd = transport_->getLocalPwd();
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"wrong username", RtcMediaServer::bindingRequest("xxxx:" + server_.ufrag(), pwd)},
        {"other server", RtcMediaServer::bindingRequest(transport_->getLocalUfrag() + ":EVIL", pwd)},
        {"wrong key", RtcMediaServer::bindingRequest(serverUsername(), "NotOurPassword0123456789")},
        {"no priority", RtcMediaServer::bindingRequest(serverUsername(), pwd, false)},
    };
    for (const Case& c : cases) {
        server_.sendTo(transport_->getLocalPort(), c.bytes);
        EXPECT_TRUE(server_.waitStun(kStunSuccess, 150ms).empty()) << c.name;
    }
    // A dropped check must not move the state either, not just go unanswered.
    EXPECT_EQ(transport_->getState(), 1);
    EXPECT_EQ(events_.get(events_.connected), 0);
}

TEST_F(Transport, ForgedResponsesDoNotKeepThePathAlive) {
    make();
    startAndConnect();
    // Unknown transactions and responses signed with the wrong key arrive
    // all the time; the silence time-out still fires.
    uint8_t seed = 0;
    auto start = std::chrono::steady_clock::now();
    // The 3 s limit is five times the silence time-out, so a transport kept alive by forgeries
    // ends the loop and fails below.
    while (events_.get(events_.connectFail) == 0 && std::chrono::steady_clock::now() - start < 3s) {
        // The right key with a transaction we never sent; the next response has a real transaction
        // and the wrong key. Each forgery is right in one half only.
        server_.sendTo(transport_->getLocalPort(),
                       RtcMediaServer::successResponse(RtcMediaServer::bindingRequest("a:b", "k", true, seed++), server_.pwd()));
        Bytes ours = server_.waitStun(kStunRequest, 30ms);
        if (!ours.empty()) server_.sendTo(transport_->getLocalPort(), RtcMediaServer::successResponse(ours, "WrongKey"));
    }
    EXPECT_EQ(events_.get(events_.connectFail), 1);
}

TEST_F(Transport, MediaDatagramsReachTheOwnerUntilClosed) {
    make();
    // The first byte has its top bits set to 10, while those of STUN are 00; that tells the two
    // apart on one socket.
    const Bytes rtp = {0x80, 0x60, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    server_.sendTo(transport_->getLocalPort(), rtp);  // state 0
    ASSERT_TRUE(events_.waitFor([&] { return events_.data.size() == 1; }));
    // A check in state 0 is answered but changes nothing.
    EXPECT_FALSE(serverCheck(RtcMediaServer::bindingRequest(transport_->getLocalUfrag() + ":" + server_.ufrag(),
                                                 transport_->getLocalPwd()))
                     .empty());
    EXPECT_EQ(transport_->getState(), 0);
    startAndConnect();
    server_.sendTo(transport_->getLocalPort(), rtp);  // state 1
    ASSERT_TRUE(events_.waitFor([&] { return events_.data.size() == 2; }));
    ASSERT_FALSE(serverCheck(RtcMediaServer::bindingRequest(serverUsername(), transport_->getLocalPwd())).empty());
    server_.sendTo(transport_->getLocalPort(), rtp);  // state 2
    ASSERT_TRUE(events_.waitFor([&] { return events_.data.size() == 3; }));
    EXPECT_EQ(events_.data[2], std::string(rtp.begin(), rtp.end()));
    // Our media goes to the server.
    EXPECT_EQ(transport_->sendData(rtp.data(), static_cast<int>(rtp.size())), static_cast<int>(rtp.size()));
    bool got = false;
    // Our checks arrive on the same socket, so up to 20 datagrams are read to find the media.
    for (int i = 0; i < 20 && !got; ++i) got = server_.receive(200ms) == rtp;
    EXPECT_TRUE(got);
    transport_->close();
    EXPECT_EQ(transport_->getState(), 3);
    server_.sendTo(transport_->getLocalPort(), rtp);
    // Nothing can be waited for when nothing should come, so the test gives the datagram 100 ms
    // and counts again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events_.dataCount(), 3u);
    // Closing on purpose is neither a failed connect nor a disconnect.
    EXPECT_EQ(events_.get(events_.connectFail) + events_.get(events_.disconnected), 0);
}

TEST_F(Transport, KeepAlivesOnlyWhenIdle) {
    IceConnectionAsync::Timing t = IceConnectionAsync::timing();
    // The server never answers here, so the silence time-out is moved far beyond the length of the
    // test.
    t.silenceTimeoutMs = 10000;
    t.keepAliveIdleMs = 600;
    IceConnectionAsync::setTiming(t);
    make(true);
    const Bytes rtp(100, 0x80);
    ASSERT_TRUE(transport_->start("127.0.0.1", server_.port(), server_.ufrag(), server_.pwd()));
    // Media goes out before connect(), so the first check, due after 20 ms, already finds the
    // transport busy.
    transport_->sendData(rtp.data(), static_cast<int>(rtp.size()));
    ASSERT_TRUE(transport_->connect());
    int checksWhileSending = 0;
    // 900 ms is longer than the 600 ms idle time, so a timer that ignored our media would send a
    // check within the loop.
    auto until = std::chrono::steady_clock::now() + 900ms;
    while (std::chrono::steady_clock::now() < until) {
        transport_->sendData(rtp.data(), static_cast<int>(rtp.size()));
        auto b = server_.receive(40ms);
        while (!b.empty()) {
            if (StunMessage::isStun(b.data(), b.size())) ++checksWhileSending;
            b = server_.receive(0ms);
        }
    }
    EXPECT_EQ(checksWhileSending, 0);
    // Idle: a check follows once the idle time has passed.
    auto idleStart = std::chrono::steady_clock::now();
    Bytes check = server_.waitStun(kStunRequest, 2s);
    EXPECT_FALSE(check.empty());
    // The last media packet left up to about 40 ms before idleStart, so the wait may measure less
    // than 600 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - idleStart, 500ms);
}

TEST_F(Transport, SilenceGivesExactlyOneConnectFail) {
    make();
    startAndConnect();
    ASSERT_TRUE(events_.waitFor([&] { return events_.connectFail == 1; }, 5s));
    // Checks have ended: no more requests, no more events.
    while (!server_.receive(50ms).empty()) {
    }
    EXPECT_TRUE(server_.receive(300ms).empty());
    EXPECT_EQ(events_.get(events_.connectFail), 1);
    EXPECT_EQ(events_.get(events_.disconnected), 0);
}

TEST_F(Transport, SilenceAfterConnectGivesOneDisconnect) {
    // Captures from the most detailed level and before the transport exists, so the password
    // search below covers its whole life.
    LogCapture log(rtc::LS_VERBOSE);
    make();
    startAndConnect();
    // This single check connects; the server then stays silent, so the same time-out now ends in a
    // disconnect instead of a failed connect.
    ASSERT_FALSE(serverCheck(RtcMediaServer::bindingRequest(serverUsername(), transport_->getLocalPwd())).empty());
    ASSERT_TRUE(events_.waitFor([&] { return events_.disconnected == 1; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events_.get(events_.disconnected), 1);
    EXPECT_EQ(events_.get(events_.connectFail), 0);
    EXPECT_GT(log.count("not recv data from server"), 0);
    // Neither password may appear in a log line, whatever its level.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(transport_->getLocalPwd()), std::string::npos) << line;
        EXPECT_EQ(line.find(server_.pwd()), std::string::npos) << line;
    }
}

}  // namespace

namespace {

// Outside the fixture, so it sets and restores the shared timings itself. The 400 ms wait lies
// between the two limits: past the subscriber's 100 ms, short of the publisher's 1000 ms.
TEST(TransportWarnings, SubscriberWarnsEarlierThanPublisher) {
    IceConnectionAsync::Timing t;
    t.firstCheckDelayMs = 20;
    t.checkIntervalMs = 40;
    t.silenceTimeoutMs = 5000;
    t.subscriberWarnMs = 100;
    t.publisherWarnMs = 1000;
    IceConnectionAsync::setTiming(t);
    auto thread = rtc::Thread::CreateWithSocketServer();
    thread->Start();
    for (bool publish : {false, true}) {
        // A new capture in each round keeps the subscriber's warning out of the publisher's count.
        LogCapture log;
        EventRecorder events;
        RtcMediaServer server;
        auto transport = std::make_unique<IceConnectionAsync>(thread.get(), &events, publish);
        ASSERT_TRUE(transport->start("127.0.0.1", server.port(), server.ufrag(), server.pwd()));
        ASSERT_TRUE(transport->connect());
        server.sendTo(transport->getLocalPort(),
                      RtcMediaServer::bindingRequest(transport->getLocalUfrag() + ":" + server.ufrag(), transport->getLocalPwd()));
        ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        transport->close();
        EXPECT_EQ(log.count("not recv data from server") > 0, !publish) << "publish " << publish;
    }
    thread->Stop();
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
}

}  // namespace

namespace {

// The media server's own checks (it learns our address from our first
// request) establish the path; both sides see their checks answered.
TEST_F(Transport, TheMediaServersChecksConnect) {
    make();
    // The server needs our credentials before it starts checking, since they name and sign its
    // requests.
    server_.setClient(transport_->getLocalUfrag(), transport_->getLocalPwd());
    RtcMediaServer::IceScript script;
    script.checkIntervalMs = 30;
    server_.setIceScript(script);
    server_.startChecks();
    startAndConnect();
    ASSERT_TRUE(server_.waitConnected(3s));
    ASSERT_TRUE(events_.waitFor([&] { return events_.connected == 1; }));
    EXPECT_EQ(server_.clientAddress(), "127.0.0.1:" + std::to_string(transport_->getLocalPort()));
    const Bytes rtp = {0x80, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAB};
    // 13 bytes: a 12-byte RTP header and one byte of payload.
    EXPECT_EQ(transport_->sendData(rtp.data(), static_cast<int>(rtp.size())), 13);
    EXPECT_EQ(server_.waitDatagram([&](const Bytes& b) { return b == rtp; }, 2s), rtp);
    // Goes to the address the server learned, not to a port given by the test.
    server_.sendToClient(rtp);
    ASSERT_TRUE(events_.waitFor([&] { return events_.data.size() == 1; }));
    // The server accepted the credentials in all the requests we sent it.
    EXPECT_EQ(server_.stats().requestsRefused, 0);
}

}  // namespace

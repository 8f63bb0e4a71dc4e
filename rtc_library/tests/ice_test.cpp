// The library's UDP transport against a scripted STUN server on 127.0.0.1
// (fake clock for the 15 s silence), in real time for the keep-alive
// pacing, and against libnice as an independent ICE agent.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <nice/agent.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "common/HttpUtils.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "common/SdpUtils.h"
#include "log_capture.h"
#include "media_shared/rtc/ori/IceBinding.h"
#include "rtc_base/fakeclock.h"
#include "transport/IceConnection.h"
#include "media_shared/transport/StunMessage.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"

using namespace std::chrono_literals;
using yrtc::standalone::IceConnection;
using Bytes = std::vector<uint8_t>;

namespace {

// Plays the remote end of a connection in three ways: a plain UDP socket that sends hand-built
// STUN messages, the same socket under a fake clock, and a libnice agent. The connection reports
// through Events from its own threads, while the test thread waits there for counters and reads
// the server socket for what was sent. Requests to the connection are signed with the connection's
// password, and requests from it with the server's. Tests have to point the server at the current
// local port before sending.
const char kServerUfrag[] = "SrvU";
const char kServerPwd[] = "ServerIcePassword0123456";

// The handlers run on the connection's threads, so the counters and data are touched under m only.
struct Events : yrtc::standalone::ITransportEvent {
    std::mutex m;
    std::condition_variable cv;
    int connected = 0, failed = 0, disconnected = 0;
    std::vector<Bytes> data;
    void onConnected() override { bump(connected); }
    void onConnectFailed() override { bump(failed); }
    void onDisconnected() override { bump(disconnected); }
    void onData(const uint8_t* d, int32_t n) override {
        std::lock_guard<std::mutex> l(m);
        data.emplace_back(d, d + n);
        cv.notify_all();
    }
    // Takes the counter by reference, so the three events share one locked increment; the argument
    // itself is not read before the lock is held.
    void bump(int& v) {
        std::lock_guard<std::mutex> l(m);
        ++v;
        cv.notify_all();
    }
    // The predicate runs with m held. It has to read the fields directly, because get() would lock
    // the same mutex again and hang.
    template <class P>
    bool waitFor(P p, std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, t, p);
    }
    // The parameter is a reference so that the value is read after locking and not while the
    // argument is passed.
    int get(const int& v) {
        std::lock_guard<std::mutex> l(m);
        return v;
    }
};

// The media server's end: one UDP socket on 127.0.0.1.
struct Server {
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in peer{};
    Server() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the system picks a free one; getsockname reads it
        // back, and tests can run side by side without a fixed port.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Server() { ::close(fd); }
    // Must be called again whenever another IceConnection, or a new socket of the same one, is the
    // target.
    void to(uint16_t p) { peer.sin_port = htons(p); }
    void send(const Bytes& b) {
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    }
    // The next datagram within `t`, or empty; `from` gets its source port.
    Bytes receive(std::chrono::milliseconds t, uint16_t* from = nullptr) {
        pollfd p{fd, POLLIN, 0};
        // A timeout and a poll error both give an empty result. With 0 ms this only looks whether
        // something is waiting, which is used for draining.
        if (poll(&p, 1, static_cast<int>(t.count())) <= 0) return {};
        uint8_t buf[2048];
        sockaddr_in src{};
        socklen_t len = sizeof(src);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (from) *from = ntohs(src.sin_port);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    // The next binding response within `t`, skipping our client's requests.
    std::unique_ptr<StunMessage> response(std::chrono::milliseconds t, Bytes* raw = nullptr) {
        // One deadline covers the whole search. With a fresh timeout per datagram, the
        // once-a-second requests of the client could keep this loop going forever.
        auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The cast cuts off fractions, so less than one millisecond left already counts as
            // expired.
            if (left <= 0ms) return nullptr;
            Bytes b = receive(left);
            if (b.empty()) return nullptr;
            std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
            if (m && m->messageClass() == kStunSuccess) {
                // The raw bytes are handed out as well because the integrity check works on the
                // datagram, not on the parsed message.
                if (raw) *raw = b;
                return m;
            }
        }
    }
};

// Builds a signed binding request as the server would send it. The seed sets the transaction id: 7
// gives the bytes 7 to 18, 40 gives 40 to 51, so two requests can be told apart. Leaving out the
// priority makes an otherwise valid request incomplete.
Bytes request(const std::string& username, const std::string& key, bool priority, const uint8_t tidSeed = 7) {
    uint8_t tid[12];
    for (int i = 0; i < 12; ++i) tid[i] = static_cast<uint8_t>(tidSeed + i);
    StunMessage m(kStunRequest, kStunMethodBinding, tid);
    m.addBytes(kStunAttrUsername, reinterpret_cast<const uint8_t*>(username.data()),
               static_cast<uint16_t>(username.size()));
    if (priority) m.addUInt32(kStunAttrPriority, 1853824767);
    m.addUInt64(kStunAttrIceControlling, 5, 0);
    Bytes out(1500);
    // The buffer starts larger than needed and is cut to the length that write returns.
    out.resize(static_cast<size_t>(m.write(out.data(), static_cast<int>(out.size()), key)));
    return out;
}

struct Fixture : ::testing::Test {
    // Members are destroyed in reverse order, so the connection goes before the server and before
    // the Events object it points to.
    Events events;
    Server server;
    std::unique_ptr<IceConnection> ice;
    LogCapture log;
    void SetUp() override {
        ice = std::make_unique<IceConnection>(&events, false);
        ASSERT_TRUE(ice->start("127.0.0.1", server.port, kServerUfrag, kServerPwd));
        server.to(ice->localPort());
    }
    void TearDown() override {
        if (!ice) return;
        // Closing first ends the threads, so the log is complete when it is searched for the two
        // passwords.
        ice->close();
        // No ICE password in any log line.
        EXPECT_EQ(log.all().find(kServerPwd), std::string::npos);
        EXPECT_EQ(log.all().find(ice->getLocalPwd()), std::string::npos);
    }
    // The receiver's fragment comes first, then the sender's. Requests sent by the connection
    // carry the two the other way round.
    std::string goodName() const { return ice->getLocalUfrag() + ":" + kServerUfrag; }
};

// Also counts the two directory entries "." and ".." and the descriptor opendir itself uses. The
// surplus is the same each time, so only differences between two results mean something.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

}  // namespace

TEST_F(Fixture, ServerRequestConnectsOnceAndIsAnswered) {
    EXPECT_EQ(ice->getLocalUfrag().size(), 4u);
    EXPECT_EQ(ice->getLocalPwd().size(), 24u);
    EXPECT_EQ(ice->localIp(), "127.0.0.1");
    ASSERT_TRUE(ice->connect());
    EXPECT_EQ(ice->getState(), 1);
    const Bytes req = request(goodName(), ice->getLocalPwd(), true);
    server.send(req);
    Bytes raw;
    std::unique_ptr<StunMessage> resp = server.response(2s, &raw);
    ASSERT_NE(resp, nullptr);
    // A STUN header holds type, length and magic cookie in its first 8 bytes; the 12 bytes after
    // them are the transaction id, which a response has to repeat.
    EXPECT_EQ(memcmp(resp->transactionId(), req.data() + 8, 12), 0);
    // The response is signed with the same password as the request it answers, the connection's
    // own.
    EXPECT_TRUE(StunMessage::verifyIntegrity(raw.data(), raw.size(), ice->getLocalPwd()));
    EXPECT_TRUE(resp->hasAttribute(kStunAttrFingerprint));
    sockaddr_in mapped{};
    ASSERT_TRUE(resp->xorMappedAddress(&mapped));
    // The mapped address is the sender of the request as the connection saw it, here the server's
    // socket.
    EXPECT_EQ(ntohs(mapped.sin_port), server.port);
    EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), INADDR_LOOPBACK);
    ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }, 2s));
    EXPECT_EQ(ice->getState(), 2);
    // A second valid request is still answered, but must not raise onConnected again.
    server.send(request(goodName(), ice->getLocalPwd(), true, 40));
    ASSERT_NE(server.response(2s), nullptr);
    // Gives a wrong second event time to arrive; without the pause the count would be read too
    // early.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.get(events.connected), 1);
    EXPECT_TRUE(log.has("ice has conected,remote ufrag:SrvU,remote pwd:"));
}

TEST_F(Fixture, InvalidMessagesAreDroppedWithoutResponse) {
    ASSERT_TRUE(ice->connect());
    // Our own keep-alive request goes out at once; let it pass.
    server.receive(1s);
    // Each entry differs from a valid request in one point only, so a response can be blamed on
    // that point.
    struct Case {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"wrong integrity", request(goodName(), "not-the-password", true)},
        {"foreign username", request("zzzz:" + std::string(kServerUfrag), ice->getLocalPwd(), true)},
        {"no username prefix", request(ice->getLocalUfrag() + "x:SrvU", ice->getLocalPwd(), true)},
        {"no priority", request(goodName(), ice->getLocalPwd(), false)},
    };
    for (const Case& c : cases) {
        server.send(c.datagram);
        // Keep-alive requests of the connection may arrive in this time; response() skips them, so
        // null really means no answer.
        EXPECT_EQ(server.response(300ms), nullptr) << c.name;
    }
    EXPECT_TRUE(log.has("-STUN Message without priority attribute"));
    // A bad FINGERPRINT does not parse.
    Bytes bad = request(goodName(), ice->getLocalPwd(), true);
    // FINGERPRINT is the last attribute, so the last byte belongs to its checksum and the rest of
    // the message stays intact.
    bad.back() ^= 0xFF;
    server.send(bad);
    EXPECT_EQ(server.response(300ms), nullptr);
    EXPECT_TRUE(log.has("parse stun fail"));
    // A success response (to one of our requests) does not connect us.
    uint8_t tid[12] = {1};
    StunMessage ok(kStunSuccess, kStunMethodBinding, tid);
    ok.addXorMappedAddress(server.peer);
    Bytes okBytes(1500);
    // Signed with the server's password, so the class of the message is what keeps it from
    // connecting, not a wrong key.
    okBytes.resize(static_cast<size_t>(ok.write(okBytes.data(), 1500, kServerPwd)));
    server.send(okBytes);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.get(events.connected), 0);
    EXPECT_EQ(ice->getState(), 1);
}

TEST_F(Fixture, MediaDatagramsReachOnDataInBothStates) {
    ASSERT_TRUE(ice->connect());
    const Bytes rtp = {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 'x'};
    const Bytes rtcp = {0x81, 0xC9, 0x00, 0x01, 0, 0, 0, 1};
    // Carries the STUN magic cookie at bytes 4 to 7, but with 19 bytes it is one short of the
    // 20-byte header, so it has to be passed on as media.
    Bytes stunLike(19, 0);
    stunLike[4] = 0x21;
    stunLike[5] = 0x12;
    stunLike[6] = 0xA4;
    stunLike[7] = 0x42;
    // The cast gives all three pointers the same type, which the braced list needs; stunLike is
    // the only one that is not const.
    for (const Bytes* b : {&rtp, &rtcp, static_cast<const Bytes*>(&stunLike)}) server.send(*b);
    ASSERT_TRUE(events.waitFor([&] { return events.data.size() == 3; }, 2s));
    server.send(request(goodName(), ice->getLocalPwd(), true));
    // The second round is sent only after this wait, so those three datagrams arrive in the
    // connected state.
    ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }, 2s));
    for (const Bytes* b : {&rtp, &rtcp, static_cast<const Bytes*>(&stunLike)}) server.send(*b);
    ASSERT_TRUE(events.waitFor([&] { return events.data.size() == 6; }, 2s));
    // The receive thread is still running and could append, so the vector is read under its lock.
    std::lock_guard<std::mutex> l(events.m);
    EXPECT_EQ(events.data[0], rtp);
    EXPECT_EQ(events.data[1], rtcp);
    EXPECT_EQ(events.data[2], stunLike);
    EXPECT_EQ(events.data[5], stunLike);
}

TEST_F(Fixture, SilenceEndsTheConnectionOnceOnTheFakeClock) {
    for (bool connectFirst : {false, true}) {
        SCOPED_TRACE(connectFirst ? "connected" : "checking");
        // Declared inside the loop, so both passes start from the same time, 5000 ms, and the real
        // clock is back after each.
        rtc::ScopedFakeClock clock;
        clock.SetTimeNanos(5000000000LL);
        Events ev;
        IceConnection c(&ev, true);
        ASSERT_TRUE(c.start("127.0.0.1", server.port, kServerUfrag, kServerPwd));
        server.to(c.localPort());
        ASSERT_TRUE(c.connect());
        if (connectFirst) {
            server.send(request(c.getLocalUfrag() + ":SrvU", c.getLocalPwd(), true));
            // The fake time has not moved since connect, so the last datagram counts as received
            // at 5000 ms in the connected pass too.
            ASSERT_TRUE(ev.waitFor([&] { return ev.connected == 1; }, 2s));
        }
        clock.AdvanceTimeMillis(14000);
        // The fake time stands still now; the check thread needs real time to wake up and look at
        // it. 14000 ms of silence is below the limit of 15 s.
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(ev.get(ev.failed) + ev.get(ev.disconnected), 0);
        // 14000 + 1500 = 15500 ms, now past the limit.
        clock.AdvanceTimeMillis(1500);
        ASSERT_TRUE(ev.waitFor([&] { return ev.failed + ev.disconnected == 1; }, 2s));
        // The same silence has two names: onDisconnected after a connection, onConnectFailed
        // before one.
        EXPECT_EQ(ev.get(connectFirst ? ev.disconnected : ev.failed), 1);
        // The check thread has ended: no further requests or events.
        while (!server.receive(100ms).empty()) {
        }
        clock.AdvanceTimeMillis(20000);
        // 1200 ms is longer than the one-second request interval, so a check thread that was still
        // alive would have sent something.
        EXPECT_TRUE(server.receive(1200ms).empty());
        EXPECT_EQ(ev.get(ev.failed) + ev.get(ev.disconnected), 1);
        c.close();
        // Points the server back at the fixture's own connection, since the one of this pass is
        // closed.
        server.to(ice->localPort());
    }
}

TEST_F(Fixture, CloseEndsABlockedReceiveAndStartKeepsOneSocket) {
    // Already includes the socket that SetUp opened.
    const int before = openDescriptors();
    ASSERT_TRUE(ice->start("127.0.0.1", server.port, kServerUfrag, kServerPwd));
    ASSERT_TRUE(ice->start("127.0.0.1", server.port, kServerUfrag, kServerPwd));
    // Two more start calls leave the count unchanged, so each one released the socket it replaced.
    EXPECT_EQ(openDescriptors(), before);
    server.to(ice->localPort());
    ASSERT_TRUE(ice->connect());
    EXPECT_FALSE(ice->start("127.0.0.1", server.port, kServerUfrag, kServerPwd));
    // localPort is the port the system gave the socket.
    uint16_t from = 0;
    const uint8_t media[] = {0x80, 0x00, 0x00, 0x01};
    // The socket's send result is the number of bytes, here the four of media.
    EXPECT_EQ(ice->sendData(media, sizeof(media)), 4);
    Bytes got;
    // Binding requests may arrive before the media. They begin with a zero byte, media with 0x80,
    // so up to five datagrams are read until the media shows up. The check for empty comes first
    // because got[0] needs an element.
    for (int i = 0; i < 5 && (got.empty() || got[0] != 0x80); ++i) got = server.receive(1s, &from);
    EXPECT_EQ(from, ice->localPort());
    std::this_thread::sleep_for(200ms);  // the receive thread waits in the socket
    const auto start = std::chrono::steady_clock::now();
    ice->close();
    // The receive thread is blocked in the socket at this point; close() has to wake it and not
    // wait for a datagram that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(ice->getState(), 3);
    EXPECT_EQ(ice->sendData(media, sizeof(media)), -1);
    EXPECT_TRUE(log.has("send udp data,but socket is null"));
    // One less than at the start: the socket from SetUp was replaced and its successor is now
    // freed.
    EXPECT_EQ(openDescriptors(), before - 1);
}

TEST(IceBinding, KeepAliveRequestLayout) {
    uint8_t tid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    uint8_t buf[1500];
    // The first fragment goes in front: "AbCd" and "wXyZ" become "AbCd:wXyZ", 4 + 1 + 4 = 9 bytes.
    const int len = ice_binding::writeBindingRequest(tid, "AbCd", "wXyZ", kServerPwd, buf, sizeof(buf));
    ASSERT_GT(len, 0);
    std::unique_ptr<StunMessage> m(StunMessage::parse(buf, static_cast<size_t>(len)));
    ASSERT_NE(m, nullptr);
    const auto& a = m->attributes();
    ASSERT_GE(a.size(), 5u);
    EXPECT_EQ(a[0]->type, kStunAttrUsername);
    // The length field gives the 9 real bytes; the padding to 12 is not counted in it.
    EXPECT_EQ(a[0]->length, 9);
    EXPECT_EQ(m->username(), "AbCd:wXyZ");
    // USERNAME padded to 12: ICE-CONTROLLED starts at 20 + 4 + 12.
    EXPECT_EQ(buf[36] << 8 | buf[37], kStunAttrIceControlled);
    // The tie-breaker is 64 bits in network order, so the value 1 has its set bit in the last
    // byte.
    EXPECT_EQ(a[1]->value, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(a[2]->type, kStunAttrPriority);
    EXPECT_EQ(StunMessage::readU32(a[2]->value.data(), 0), 0x01FFFFFFu);
    EXPECT_EQ(a[3]->type, kStunAttrMessageIntegrity);
    // FINGERPRINT has to follow MESSAGE-INTEGRITY, since its checksum covers the message up to
    // itself, the integrity value included.
    EXPECT_EQ(a[4]->type, kStunAttrFingerprint);
    EXPECT_TRUE(StunMessage::verifyIntegrity(buf, static_cast<size_t>(len), kServerPwd));
}

TEST_F(Fixture, RealTimeKeepAliveOnlyWhileIdle) {
    ASSERT_TRUE(ice->connect());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> at;
    std::vector<Bytes> tids;
    // With a request at once and then about one per second, 4600 ms leaves room for more than the
    // three required below, even on a slow machine.
    while (std::chrono::steady_clock::now() - t0 < 4600ms) {
        Bytes b = server.receive(100ms);
        if (b.empty()) continue;
        std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->messageClass(), kStunRequest);
        // Remote fragment first, the reverse of goodName(), and signed with the remote password.
        EXPECT_EQ(m->username(), std::string(kServerUfrag) + ":" + ice->getLocalUfrag());
        EXPECT_TRUE(m->hasAttribute(kStunAttrIceControlled));
        EXPECT_EQ(StunMessage::readU32(m->findAttribute(kStunAttrPriority)->value.data(), 0), 0x01FFFFFFu);
        EXPECT_TRUE(StunMessage::verifyIntegrity(b.data(), b.size(), kServerPwd));
        at.push_back(std::chrono::steady_clock::now() - t0);
        tids.emplace_back(m->transactionId(), m->transactionId() + 12);
    }
    ASSERT_GE(at.size(), 3u);
    EXPECT_LT(at[0], 600ms);
    for (size_t i = 1; i < at.size(); ++i) {
        // The bounds are loose on purpose: the thread wakes up by real time, so a gap can be
        // longer than the nominal second.
        EXPECT_GE(at[i] - at[i - 1], 900ms) << i;
        EXPECT_LE(at[i] - at[i - 1], 1700ms) << i;
        // A repeated id would make a late response to an old request look like one to the new
        // request.
        EXPECT_NE(tids[i], tids[i - 1]);
        // The first eight bytes must not all be zero, which would leave at most four bytes to tell
        // requests apart.
        EXPECT_NE(Bytes(tids[i].begin(), tids[i].begin() + 8), Bytes(8, 0));
    }
    // Sending media continuously: no binding requests.
    const uint8_t media[] = {0x80, 0x60, 0x00, 0x02};
    const auto t1 = std::chrono::steady_clock::now();
    int requests = 0;
    while (std::chrono::steady_clock::now() - t1 < 2500ms) {
        // Each pass sends one datagram, so the connection is never idle for a second and has no
        // reason for a keep-alive.
        ice->sendData(media, sizeof(media));
        Bytes b = server.receive(200ms);
        while (!b.empty()) {
            if (StunMessage::isStun(b.data(), b.size())) ++requests;
            // Empties the socket without waiting, so that a request queued behind the media is
            // counted too.
            b = server.receive(0ms);
        }
    }
    EXPECT_EQ(requests, 0);
}

namespace {

// The agent works on its own main context, and its signals run only while spin() iterates that
// context on the test thread. So gathered and state need no lock, but nothing moves unless spin()
// is called.
struct NicePeer {
    GMainContext* context = nullptr;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    bool gathered = false;
    NiceComponentState state = NICE_COMPONENT_STATE_DISCONNECTED;
    static void onGathered(NiceAgent*, guint, gpointer self) { static_cast<NicePeer*>(self)->gathered = true; }
    static void onState(NiceAgent*, guint, guint, guint s, gpointer self) {
        static_cast<NicePeer*>(self)->state = static_cast<NiceComponentState>(s);
    }
    static void onRecv(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}
    NicePeer() {
        context = g_main_context_new();
        agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
        // The agent takes the controlling role because the connection announces itself as
        // controlled. TCP and UPnP are off, which keeps the checks on plain UDP.
        g_object_set(G_OBJECT(agent), "controlling-mode", TRUE, "ice-tcp", FALSE, "upnp", FALSE, NULL);
        NiceAddress local;
        nice_address_init(&local);
        nice_address_set_from_string(&local, "127.0.0.1");
        // Restricts gathering to the loopback address; otherwise libnice would take candidates
        // from every network interface.
        nice_agent_add_local_address(agent, &local);
        g_signal_connect(G_OBJECT(agent), "candidate-gathering-done", G_CALLBACK(onGathered), this);
        g_signal_connect(G_OBJECT(agent), "component-state-changed", G_CALLBACK(onState), this);
        stream = nice_agent_add_stream(agent, 1);
        // Ties the socket of component 1 to the context; the handler is empty since the tests look
        // at the state alone.
        nice_agent_attach_recv(agent, stream, 1, context, onRecv, this);
    }
    ~NicePeer() {
        // Order matters here: detach the receive handler, remove the stream, release the agent,
        // then run what is still queued, and free the context last because the queued work lives
        // in it.
        nice_agent_attach_recv(agent, stream, 1, context, nullptr, nullptr);
        nice_agent_remove_stream(agent, stream);
        g_object_unref(agent);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }
    // Runs the context until the predicate holds or the time is over. The predicate is tested
    // first, so a condition that already holds returns true without any iteration.
    template <class P>
    bool spin(P p, std::chrono::milliseconds t) {
        auto end = std::chrono::steady_clock::now() + t;
        while (!p()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // Handles all pending work without blocking; the short sleep after it keeps the loop
            // from using a full core.
            while (g_main_context_iteration(context, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

}  // namespace

TEST(IceLibnice, IndependentAgentCompletesItsChecks) {
    Events events;
    NicePeer nice;
    ASSERT_TRUE(nice_agent_gather_candidates(nice.agent, nice.stream));
    ASSERT_TRUE(nice.spin([&] { return nice.gathered; }, 10s)) << "libnice gathered no candidates";
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    ASSERT_TRUE(nice_agent_get_local_credentials(nice.agent, nice.stream, &ufrag, &pwd));
    GSList* locals = nice_agent_get_local_candidates(nice.agent, nice.stream, 1);
    ASSERT_NE(locals, nullptr);
    // Read before the candidate list is freed below; the address belongs to the list.
    const guint nicePort = nice_address_get_port(&static_cast<NiceCandidate*>(locals->data)->addr);
    // Copies of the two strings, because the originals are released with g_free a few lines on.
    const std::string niceUfrag = ufrag, nicePwd = pwd;
    g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    g_free(ufrag);
    g_free(pwd);

    IceConnection ice(&events, false);
    ASSERT_TRUE(ice.start("127.0.0.1", static_cast<uint16_t>(nicePort), niceUfrag, nicePwd));
    // Connects before the agent knows the remote side. Its first valid request is what brings the
    // connection to connected.
    ASSERT_TRUE(ice.connect());
    // The agent is given our candidate and credentials, as the answer does.
    ASSERT_TRUE(nice_agent_set_remote_credentials(nice.agent, nice.stream, ice.getLocalUfrag().c_str(),
                                                  ice.getLocalPwd().c_str()));
    NiceCandidate* remote = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
    remote->stream_id = nice.stream;
    remote->component_id = 1;
    remote->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    remote->priority = 2122260223;
    strncpy(remote->foundation, "1", NICE_CANDIDATE_MAX_FOUNDATION - 1);
    nice_address_set_from_string(&remote->addr, ice.localIp().c_str());
    nice_address_set_port(&remote->addr, ice.localPort());
    GSList* remotes = g_slist_append(nullptr, remote);
    // Returns the number of candidates accepted, so 1 means that ours was taken.
    ASSERT_EQ(nice_agent_set_remote_candidates(nice.agent, nice.stream, 1, remotes), 1);
    // The list and its candidate still belong to the test after the call and are freed here.
    g_slist_free_full(remotes, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));

    // READY: libnice took our responses (MESSAGE-INTEGRITY, FINGERPRINT).
    ASSERT_TRUE(nice.spin([&] { return nice.state == NICE_COMPONENT_STATE_READY; }, 10s))
        << "libnice state " << nice.state;
    ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }, 2s));
    // The predicate is never true, so this simply runs the agent for another 500 ms. Its further
    // checks must not raise a second onConnected.
    nice.spin([] { return false; }, 500ms);
    EXPECT_EQ(events.get(events.connected), 1);
    EXPECT_EQ(ice.getState(), 2);
    ice.close();
}

// The road a stream takes: the offer of the signalling double names the
// agent, the transport starts from the parsed offer, the filled answer goes
// to the double, and the agent is given what the answer says.
TEST(IceLibnice, OfferAndAnswerThroughTheSignallingDouble) {
    // Declared before the connection further down, so it is destroyed after it and its pointer
    // stays valid.
    Events events;
    NicePeer nice;
    ASSERT_TRUE(nice_agent_gather_candidates(nice.agent, nice.stream));
    ASSERT_TRUE(nice.spin([&] { return nice.gathered; }, 10s));
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    ASSERT_TRUE(nice_agent_get_local_credentials(nice.agent, nice.stream, &ufrag, &pwd));
    GSList* locals = nice_agent_get_local_candidates(nice.agent, nice.stream, 1);
    ASSERT_NE(locals, nullptr);
    ytesting::RtcSignallingDouble::MediaServer agent;
    agent.ip = "127.0.0.1";
    agent.port = static_cast<uint16_t>(nice_address_get_port(&static_cast<NiceCandidate*>(locals->data)->addr));
    agent.ufrag = ufrag;
    agent.pwd = pwd;
    // Address and credentials are already copied into agent, so the list and both strings can go.
    g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    g_free(ufrag);
    g_free(pwd);

    ytesting::ServiceDouble::Options o;
    o.https = false;
    ytesting::ServiceDouble service(o);
    ytesting::RtcSignallingDouble signalling(service);
    signalling.setPlayerMediaServer(agent);
    service.start();
    yrtc::standalone::SignallingSettings settings;
    // The service listens on a port known only after start(), so the settings are made after it.
    settings.discoveryHost = "127.0.0.1:" + std::to_string(service.port());
    yrtc::standalone::setSignallingSettings(settings);
    yrtc::uid = "u2";
    yrtc::sid = "g1_u2_1";

    const std::string server = yrtc::standalone::HttpUtils::getRtcHost("g1_u7", false);
    ASSERT_FALSE(server.empty());
    yrtc::standalone::SdpInfo info;
    // The offer has to carry the port and password of the agent unchanged; the next two checks
    // compare them before anything connects.
    ASSERT_TRUE(info.parse(yrtc::standalone::HttpUtils::getOfferSdp(server, "g1_u7", false)));
    EXPECT_EQ(info.port, agent.port);
    EXPECT_EQ(info.icePwd, agent.pwd);
    IceConnection ice(&events, false);
    ASSERT_TRUE(ice.start(info.host, info.port, info.iceUfrag, info.icePwd));
    // The parsed offer is reused for the answer: start() has taken the remote values, so they are
    // now overwritten with the local ones. The local port exists only once start() has opened the
    // socket.
    info.host = ice.localIp();
    info.port = ice.localPort();
    info.iceUfrag = ice.getLocalUfrag();
    info.icePwd = ice.getLocalPwd();
    ASSERT_TRUE(yrtc::standalone::HttpUtils::sendAnswer(server, info.fillTemplate(false), "g1_u7", false));
    ASSERT_TRUE(ice.connect());

    // What the server read from the answer.
    const ytesting::RecordedRequest r = service.lastRequest("/signaling/sendanswer");
    EXPECT_EQ(r.formValue("type"), "pull");
    Json::Value answer;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const std::string json = r.formValue("sdp");
    // The form field "sdp" holds a JSON text whose own member "sdp" is the session description, so
    // it is unpacked twice.
    ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &answer, nullptr)) << json;
    yrtc::standalone::SdpInfo read;
    ASSERT_TRUE(read.parse(answer["sdp"].asString()));
    EXPECT_EQ(read.iceUfrag, ice.getLocalUfrag());
    EXPECT_EQ(read.port, ice.localPort());

    ASSERT_TRUE(nice_agent_set_remote_credentials(nice.agent, nice.stream, read.iceUfrag.c_str(),
                                                  read.icePwd.c_str()));
    NiceCandidate* remote = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
    remote->stream_id = nice.stream;
    remote->component_id = 1;
    remote->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    remote->priority = 2122260223;
    strncpy(remote->foundation, "4155826203", NICE_CANDIDATE_MAX_FOUNDATION - 1);
    // Address, port and credentials come from the answer as the server recorded it, not from the
    // connection object. A mistake in the filled template would therefore keep the agent from
    // reaching READY.
    nice_address_set_from_string(&remote->addr, read.host.c_str());
    nice_address_set_port(&remote->addr, read.port);
    GSList* remotes = g_slist_append(nullptr, remote);
    ASSERT_EQ(nice_agent_set_remote_candidates(nice.agent, nice.stream, 1, remotes), 1);
    g_slist_free_full(remotes, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));

    ASSERT_TRUE(nice.spin([&] { return nice.state == NICE_COMPONENT_STATE_READY; }, 10s))
        << "libnice state " << nice.state;
    ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }, 2s));
    // Stopping the stream is a signalling request, so it has to come before the service is
    // stopped.
    EXPECT_TRUE(yrtc::standalone::HttpUtils::stopStream(server, "u2", "g1_u7", false));
    ice.close();
    service.stop();
    // The settings are global; the defaults are put back so that no later test looks for the
    // stopped service.
    yrtc::standalone::setSignallingSettings(yrtc::standalone::SignallingSettings());
}

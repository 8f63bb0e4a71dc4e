/*
 * Drives the rtc_base sockets and WinPing over loopback, using real kernel sockets rather than
 * fakes. The UDP and TCP tests start a network thread whose socket server reports socket events;
 * handler objects connected to the sockets' signals run on that thread, keep what they saw and
 * wake the test body through an rtc::Event. Signals are connected before traffic starts, so that
 * no event goes by unseen. The ping tests need permission to open ICMP sockets, while the test of
 * reply classification feeds hand-built byte arrays to a static function and needs none.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/async_udp_socket.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "rtc_base/winping.h"

namespace {

// Echoes every datagram back to its sender, noting the thread it ran on.
class Echo : public sigslot::has_slots<> {
 public:
  void OnReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                    const rtc::SocketAddress& from, const rtc::PacketTime& time) {
    // The handler runs on the network thread while the test body reads the vector from its own, so
    // both sides take this mutex.
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(rtc::Thread::Current());
    EXPECT_GE(time.timestamp, 0);
    socket->SendTo(data, size, from, rtc::PacketOptions());
  }
  std::mutex mutex;
  std::vector<rtc::Thread*> threads;
};

// Collects what a connected socket receives.
class Collector : public sigslot::has_slots<> {
 public:
  void OnReadPacket(rtc::AsyncPacketSocket*, const char* data, size_t size,
                    const rtc::SocketAddress& from, const rtc::PacketTime&) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.push_back(std::string(data, size));
    sources.push_back(from);
    threads.push_back(rtc::Thread::Current());
    // An auto-reset event does not count: several datagrams may arrive before the test wakes and
    // leave a single signal. The waiting side therefore checks packets.size() and uses the event
    // only as a hint.
    got.Set();
  }
  std::mutex mutex;
  std::vector<std::string> packets;
  std::vector<rtc::SocketAddress> sources;
  std::vector<rtc::Thread*> threads;
  rtc::Event got{false, false};
};

TEST(RtcUdpSocket, LoopbackEchoArrivesOnTheOwningThread) {
  auto network = rtc::Thread::CreateWithSocketServer();
  network->SetName("net", nullptr);
  ASSERT_TRUE(network->Start());

  Echo echo;
  // Port 0 lets the kernel pick a free port, so parallel runs do not collide. Creating the socket
  // and connecting its signal in one call on the network thread means that no datagram can be
  // dispatched between the two steps.
  std::unique_ptr<rtc::AsyncUDPSocket> server(network->Invoke<rtc::AsyncUDPSocket*>(
      RTC_FROM_HERE, [&] {
        rtc::AsyncUDPSocket* s = rtc::AsyncUDPSocket::Create(
            network->socketserver(), rtc::SocketAddress("127.0.0.1", 0));
        if (s) s->SignalReadPacket.connect(&echo, &Echo::OnReadPacket);
        return s;
      }));
  ASSERT_TRUE(server);
  rtc::SocketAddress server_addr = server->GetLocalAddress();
  ASSERT_NE(0, server_addr.port());

  // A connected client made the way a transport makes it: the thread is
  // stopped while the socket is set up from another thread, then restarted.
  network->Stop();
  // The wrapper made below takes ownership of this socket. The plain pointer stays only for Bind
  // and Connect, and is valid as long as client lives.
  rtc::AsyncSocket* raw =
      network->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(raw);
  EXPECT_EQ(0, raw->SetOption(rtc::Socket::OPT_RCVBUF, 2097152));
  std::unique_ptr<rtc::AsyncUDPSocket> client(new rtc::AsyncUDPSocket(raw));
  Collector collector;
  client->SignalReadPacket.connect(&collector, &Collector::OnReadPacket);
  ASSERT_TRUE(network->Start());
  ASSERT_EQ(0, raw->Bind(rtc::SocketAddress("0.0.0.0", 0)));
  // Checked before Connect, because connecting a UDP socket bound to the wildcard address makes
  // the kernel choose a concrete local address.
  EXPECT_EQ("0.0.0.0", client->GetLocalAddress().ipaddr().ToString());
  ASSERT_EQ(0, raw->Connect(server_addr));
  EXPECT_EQ(server_addr, client->GetRemoteAddress());

  const int kPackets = 20;
  for (int i = 0; i < kPackets; ++i) {
    std::string payload = "packet " + std::to_string(i);
    ASSERT_EQ(static_cast<int>(payload.size()),
              client->Send(payload.data(), payload.size(), rtc::PacketOptions()));
  }
  // Waits for at most 200 rounds of 20 ms, about 4 seconds. The lock sits in an inner scope so
  // that it is released before the wait; holding it there would block the handler that delivers
  // the packets.
  for (int waited = 0; waited < 200; ++waited) {
    {
      std::lock_guard<std::mutex> lock(collector.mutex);
      if (collector.packets.size() == kPackets) break;
    }
    collector.got.Wait(20);
  }
  {
    std::lock_guard<std::mutex> lock(collector.mutex);
    // Must be an ASSERT: the loop below indexes three vectors up to kPackets, and they grow
    // together under the lock.
    ASSERT_EQ(static_cast<size_t>(kPackets), collector.packets.size());
    for (int i = 0; i < kPackets; ++i) {
      EXPECT_EQ("packet " + std::to_string(i), collector.packets[i]);
      EXPECT_EQ(server_addr, collector.sources[i]);
      EXPECT_EQ(network.get(), collector.threads[i]);
    }
  }
  {
    std::lock_guard<std::mutex> echo_lock(echo.mutex);
    for (rtc::Thread* t : echo.threads) EXPECT_EQ(network.get(), t);
  }
  // Sockets may be deleted from another thread while the loop runs.
  client.reset();
  // Both sockets are gone before scope exit, while network and its socket server still exist.
  // Without the explicit resets, collector would be destroyed ahead of client, since it is
  // declared after it.
  server.reset();
}

// A read event is raised once and armed again by the next Recv, also when
// the handler leaves the datagram where it is and another thread reads it.
class EventCounter : public sigslot::has_slots<> {
 public:
  // Leaves the datagram unread on purpose, since a Recv here would arm the event again and spoil
  // the count.
  void OnRead(rtc::AsyncSocket*) {
    ++events;
    raised.Set();
  }
  std::atomic<int> events{0};
  rtc::Event raised{false, false};
};

TEST(RtcUdpSocket, ReadEventIsRaisedOnceUntilTheNextRecv) {
  auto network = rtc::Thread::CreateWithSocketServer();
  ASSERT_TRUE(network->Start());
  EventCounter counter;
  std::unique_ptr<rtc::AsyncSocket> socket(network->Invoke<rtc::AsyncSocket*>(RTC_FROM_HERE, [&] {
    rtc::AsyncSocket* s = network->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
    if (s && s->Bind(rtc::SocketAddress("127.0.0.1", 0)) == 0) s->SignalReadEvent.connect(&counter, &EventCounter::OnRead);
    return s;
  }));
  ASSERT_TRUE(socket);
  const rtc::SocketAddress address = socket->GetLocalAddress();
  int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(address.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Three datagrams of one byte each, sent through a plain kernel socket so that only the
  // receiving side uses the layer under test.
  for (char c : std::string("abc"))
    ASSERT_EQ(1, ::sendto(peer, &c, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  // A successful Wait also resets the event, so the next Wait can only succeed on a newly raised
  // read event.
  ASSERT_TRUE(counter.raised.Wait(2000));
  // Nothing read: no second event however long the datagrams wait.
  EXPECT_FALSE(counter.raised.Wait(200));
  EXPECT_EQ(1, counter.events.load());
  for (int i = 0; i < 3; ++i) {
    char c = 0;
    ASSERT_EQ(1, socket->Recv(&c, 1, nullptr));
    EXPECT_EQ("abc"[i], c);
    // Reading 'a' leaves two datagrams and raises event 2; reading 'b' leaves one and raises event
    // 3; reading 'c' empties the socket, so nothing follows.
    if (i < 2) {
      ASSERT_TRUE(counter.raised.Wait(2000));  // armed again, and more is waiting
      EXPECT_EQ(i + 2, counter.events.load());
    }
  }
  EXPECT_FALSE(counter.raised.Wait(100));  // drained: nothing more to raise
  ::close(peer);
  network->Invoke<void>(RTC_FROM_HERE, [&] { socket.reset(); });
}

// Accepts one connection and echoes what it reads; records the events.
class TcpPeer : public sigslot::has_slots<> {
 public:
  // A read event on a listening socket means that a connection is waiting. The accepted socket is
  // kept in the peer, and its signals are connected here on the network thread, before that thread
  // can dispatch an event for it.
  void OnAccept(rtc::AsyncSocket* listener) {
    accepted.reset(listener->Accept(nullptr));
    if (!accepted) return;
    accepted->SignalReadEvent.connect(this, &TcpPeer::OnServerRead);
    accepted->SignalCloseEvent.connect(this, &TcpPeer::OnServerClose);
  }
  void OnServerRead(rtc::AsyncSocket* s) {
    char buf[256];
    int n = s->Recv(buf, sizeof(buf), nullptr);
    if (n > 0) s->Send(buf, n);
  }
  void OnServerClose(rtc::AsyncSocket*, int) { server_closed.Set(); }
  void OnConnect(rtc::AsyncSocket*) { connected.Set(); }
  // TCP is a byte stream, so the five bytes of "hello" may come in several reads. They are
  // appended until five are there, and only then is the test woken.
  void OnClientRead(rtc::AsyncSocket* s) {
    char buf[256];
    int n = s->Recv(buf, sizeof(buf), nullptr);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      received.append(buf, n);
      if (received.size() >= 5) got.Set();
    }
  }
  std::unique_ptr<rtc::AsyncSocket> accepted;
  std::mutex mutex;
  std::string received;
  // Manual-reset events: once set they stay set, so a wait that begins after the callback still
  // succeeds.
  rtc::Event connected{true, false}, got{true, false}, server_closed{true, false};
};

TEST(RtcTcpSocket, ConnectEchoAndCloseEventsOnTheOwningThread) {
  auto network = rtc::Thread::CreateWithSocketServer();
  ASSERT_TRUE(network->Start());
  TcpPeer peer;
  std::unique_ptr<rtc::AsyncSocket> listener, client;
  // A failed ASSERT in this lambda leaves only the lambda; the wait for connected below then ends
  // the test. Connect does not block: 0 means that the attempt has started, and OnConnect reports
  // its completion.
  network->Invoke<void>(RTC_FROM_HERE, [&] {
    listener.reset(network->socketserver()->CreateAsyncSocket(AF_INET, SOCK_STREAM));
    ASSERT_EQ(0, listener->Bind(rtc::SocketAddress("127.0.0.1", 0)));
    ASSERT_EQ(0, listener->Listen(5));
    listener->SignalReadEvent.connect(&peer, &TcpPeer::OnAccept);
    client.reset(network->socketserver()->CreateAsyncSocket(AF_INET, SOCK_STREAM));
    client->SignalConnectEvent.connect(&peer, &TcpPeer::OnConnect);
    client->SignalReadEvent.connect(&peer, &TcpPeer::OnClientRead);
    ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));
  });
  ASSERT_TRUE(peer.connected.Wait(2000));
  EXPECT_EQ(rtc::Socket::CS_CONNECTED, client->GetState());
  network->Invoke<void>(RTC_FROM_HERE, [&] { EXPECT_EQ(5, client->Send("hello", 5)); });
  ASSERT_TRUE(peer.got.Wait(2000));
  {
    std::lock_guard<std::mutex> lock(peer.mutex);
    EXPECT_EQ("hello", peer.received);
  }
  network->Invoke<void>(RTC_FROM_HERE, [&] { client->Close(); });
  EXPECT_TRUE(peer.server_closed.Wait(2000));
  // The sockets are destroyed on the thread that dispatches their events, so no handler can be
  // running on them meanwhile.
  network->Invoke<void>(RTC_FROM_HERE, [&] {
    client.reset();
    peer.accepted.reset();
    listener.reset();
  });
}

// A thread made with Create() rather than CreateWithSocketServer() has a socket server that cannot
// open sockets, and it answers with null instead of crashing.
TEST(RtcUdpSocket, NullSocketServerMakesNoSockets) {
  auto plain = rtc::Thread::Create();
  EXPECT_EQ(nullptr, plain->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
}

// Returns the two bounds as text for the failure message. If the file cannot be read, both strings
// stay empty and the result is a single space.
std::string PingGroupRange() {
  std::ifstream f("/proc/sys/net/ipv4/ping_group_range");
  std::string a, b;
  f >> a >> b;
  return a + " " + b;
}

// Opens an ICMP echo socket or fails the test with the reason.
void RequireIcmp(const rtc::WinPing& ping) {
  ASSERT_TRUE(ping.IsValid())
      << "ICMP sockets are refused here (errno " << ping.OpenError()
      << "): datagram ICMP sockets need the group in "
         "/proc/sys/net/ipv4/ping_group_range (now \""
      << PingGroupRange() << "\"), raw ICMP sockets need CAP_NET_RAW";
}

TEST(RtcWinPing, EchoToLoopbackSucceeds) {
  rtc::WinPing ping;
  RequireIcmp(ping);
  rtc::IPAddress ip;
  ASSERT_TRUE(rtc::IPFromString("127.0.0.1", &ip));
  // The arguments after the address are data size, timeout in ms, time to live and whether
  // fragments are allowed. A time to live of 1 is enough, because loopback crosses no router.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rtc::WinPing::PING_SUCCESS, ping.Ping(ip, 32, 1000, 1, false));
}

TEST(RtcWinPing, RefusesBadParameters) {
  rtc::WinPing ping;
  RequireIcmp(ping);
  rtc::IPAddress v4, v6;
  rtc::IPFromString("127.0.0.1", &v4);
  rtc::IPFromString("::1", &v6);
  // Each call spoils one argument of the valid call above: size, timeout, time to live, address
  // family, and lastly a size beyond the 65535 bytes an IPv4 packet can hold.
  EXPECT_EQ(rtc::WinPing::PING_INVALID_PARAMS, ping.Ping(v4, 0, 1000, 1, false));
  EXPECT_EQ(rtc::WinPing::PING_INVALID_PARAMS, ping.Ping(v4, 32, 0, 1, false));
  EXPECT_EQ(rtc::WinPing::PING_INVALID_PARAMS, ping.Ping(v4, 32, 1000, 0, false));
  EXPECT_EQ(rtc::WinPing::PING_INVALID_PARAMS, ping.Ping(v6, 32, 1000, 1, false));
  EXPECT_EQ(rtc::WinPing::PING_TOO_LARGE, ping.Ping(v4, 70000, 1000, 1, false));
}

TEST(RtcWinPing, RequestsCarryTheCallersTimeToLive) {
  rtc::WinPing ping;
  RequireIcmp(ping);
  // A raw ICMP socket sees every ICMP packet that loopback delivers,
  // including our own requests with their IP header.
  int sniffer = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(sniffer, 0) << "the time-to-live check needs a raw ICMP socket "
                           "(CAP_NET_RAW), errno "
                        << errno;
  rtc::IPAddress ip;
  rtc::IPFromString("127.0.0.1", &ip);
  for (int ttl : {1, 7, 64}) {
    // Drain.
    char buf[2048];
    // Removes what earlier pings left in the sniffer; a stale request would otherwise be taken for
    // this round's and show the previous time to live.
    while (recv(sniffer, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
    ASSERT_EQ(rtc::WinPing::PING_SUCCESS,
              ping.Ping(ip, 32, 1000, static_cast<uint8_t>(ttl), false));
    int seen_ttl = -1;
    bool dont_fragment = false;
    // Ends at the first matching request or after 200 ms of silence. In the latter case seen_ttl
    // stays -1 and the checks below fail.
    while (true) {
      pollfd pfd = {sniffer, POLLIN, 0};
      if (poll(&pfd, 1, 200) <= 0) break;
      ssize_t n = recv(sniffer, buf, sizeof(buf), 0);
      // 28 bytes are the smallest IPv4 header (20) plus the ICMP header (8). A failed recv gives
      // -1 and is skipped here too.
      if (n < 28) continue;
      // The low four bits hold the header length in 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
      size_t ihl = (buf[0] & 0x0F) * 4;
      const unsigned char* icmp = reinterpret_cast<unsigned char*>(buf) + ihl;
      // Type 8 is an echo request, which leaves out the replies seen by the same socket. With a
      // 20-byte IP header the packet has 60 bytes, and 60 - 20 = 40 = 8 + 32.
      if (icmp[0] == 8 && n - static_cast<ssize_t>(ihl) == 8 + 32) {  // our request
        // Byte 8 of the IPv4 header is the time to live; bit 0x40 of byte 6 is the don't-fragment
        // flag, expected because the ping was sent with fragments disallowed.
        seen_ttl = static_cast<unsigned char>(buf[8]);
        dont_fragment = (static_cast<unsigned char>(buf[6]) & 0x40) != 0;
        break;
      }
    }
    EXPECT_EQ(ttl, seen_ttl);
    EXPECT_TRUE(dont_fragment);
  }
  close(sniffer);
}

// An ICMP error message quoting request (id, seq).
std::vector<uint8_t> QuotingError(uint8_t type, uint16_t id, uint16_t seq) {
  // An 8-byte ICMP error header, the quoted 20-byte IP header and the first 8 bytes of the quoted
  // request. All else, checksums included, stays zero.
  std::vector<uint8_t> m(8 + 20 + 8, 0);
  m[0] = type;
  m[8] = 0x45;       // IPv4, 20-byte header
  m[8 + 9] = 1;      // ICMP
  m[28] = 8;         // echo request
  // Network byte order: id 0x1234 becomes 0x12, 0x34 and sequence 5 becomes 0x00, 0x05.
  m[28 + 4] = id >> 8;
  m[28 + 5] = id & 0xFF;
  m[28 + 6] = seq >> 8;
  m[28 + 7] = seq & 0xFF;
  return m;
}

TEST(RtcWinPing, ClassifiesReplies) {
  using P = rtc::WinPing;
  // An echo reply: type 0, code 0, a zero checksum, id 0x1234 and sequence 5, the pair passed to
  // ClassifyReply below.
  std::vector<uint8_t> reply = {0, 0, 0, 0, 0x12, 0x34, 0x00, 0x05};
  struct Case {
    std::vector<uint8_t> msg;
    // False stands for sockets where the kernel replaces the id, so that only the sequence number
    // can tell replies apart.
    bool check_id;
    P::PingResult expected;
  } cases[] = {
      {reply, true, P::PING_SUCCESS},
      {{0, 0, 0, 0, 0x12, 0x35, 0x00, 0x05}, true, P::PING_TIMEOUT},   // other id
      {{0, 0, 0, 0, 0x99, 0x99, 0x00, 0x05}, false, P::PING_SUCCESS},  // kernel's id
      {{0, 0, 0, 0, 0x12, 0x34, 0x00, 0x06}, true, P::PING_TIMEOUT},   // other seq
      {{8, 0, 0, 0, 0x12, 0x34, 0x00, 0x05}, true, P::PING_TIMEOUT},   // our request
      {QuotingError(11, 0x1234, 5), true, P::PING_SUCCESS},  // time exceeded on the way
      {QuotingError(3, 0x1234, 5), true, P::PING_FAIL},      // unreachable
      {QuotingError(11, 0x1234, 4), true, P::PING_TIMEOUT},  // about another request
      {{0, 0, 0}, true, P::PING_TIMEOUT},                    // truncated
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.expected, P::ClassifyReply(c.msg.data(), c.msg.size(), 0x1234, 5,
                                           c.check_id))
        << "case " << i;
  }
}

}  // namespace

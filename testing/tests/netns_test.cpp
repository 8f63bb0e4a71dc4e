// The network-namespace runner, measured with a plain UDP sender.
#include "ytesting/netns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Two UDP sockets on loopback: rx is bound to a port the kernel picks, tx is connected to it, so a
// plain send on tx reaches rx. The destructor closes both.
struct UdpPair {
    int rx = -1, tx = -1;
    uint16_t port = 0;
    UdpPair() {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        // bind was given port 0, so getsockname writes the port the kernel chose back into the
        // same struct, which then serves as the target of connect.
        socklen_t len = sizeof(a);
        getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // 8 << 20 asks for 8388608 bytes of receive buffer, so that a burst is not lost for lack
        // of room; the kernel may grant less.
        int buf = 8 << 20;
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
        EXPECT_EQ(connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }
    ~UdpPair() {
        close(rx);
        close(tx);
    }
    // Datagrams received until |quietMs| pass without one; bytes in |bytes|.
    int drain(int quietMs, size_t* bytes = nullptr) {
        int n = 0;
        char buf[2048];
        pollfd p{rx, POLLIN, 0};
        // The quiet time starts anew after each datagram; with 0 only what is already queued is
        // taken.
        while (poll(&p, 1, quietMs) > 0) {
            ssize_t r = recv(rx, buf, sizeof(buf), 0);
            if (r <= 0) break;
            ++n;
            if (bytes) *bytes += static_cast<size_t>(r);
        }
        return n;
    }
};

TEST(NetworkNamespace, IsolatedLoopbackWithNftablesLossAndTbfRate) {
    ytesting::runInNetworkNamespace([]() {
        std::printf("netem %s in this kernel; delay and jitter come from the media server's impairment stage\n",
                    ytesting::netemAvailable() ? "is available" : "is missing");
        {
            // 30% random loss on the input hook: sends all succeed.
            UdpPair pair;
            ytesting::nftDropUdp(pair.port, 30);
            const int sent = 4000;
            char payload[200] = {0};
            int received = 0;
            for (int i = 0; i < sent; ++i) {
                ASSERT_EQ(send(pair.tx, payload, sizeof(payload), 0), static_cast<ssize_t>(sizeof(payload)));
                // Draining after every 200th send (i = 199, 399, up to 3999) keeps the buffer from
                // filling, so what is missing was dropped by the rule.
                if (i % 200 == 199) received += pair.drain(0);
            }
            received += pair.drain(100);
            // Of 4000 datagrams about 2800 should arrive; the tolerance accepts 2640 to 2960.
            EXPECT_NEAR(received / double(sent), 0.70, 0.04);
        }
        {
            // 4 Mbit/s on loopback: 1200-byte datagrams for about one second.
            UdpPair pair;
            ytesting::tcRateCap(4000, 16000, 2000);
            std::vector<char> payload(1200, 1);
            size_t bytes = 0;
            const auto start = Clock::now();
            while (Clock::now() - start < std::chrono::milliseconds(1200)) {
                // A send that would block returns at once, so the loop keeps to its time. Failed
                // sends don't matter, as only received bytes are counted.
                send(pair.tx, payload.data(), payload.size(), MSG_DONTWAIT);
                pair.drain(0, &bytes);
            }
            pair.drain(0, &bytes);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // Only payload is counted: with 28 bytes of headers on each 1200, a 4000 kbit/s cap
            // leaves at most about 3909 here, between the bounds of 3200 and 4200.
            const double kbit = bytes * 8 / seconds / 1000;
            // IP and UDP headers count against the cap too.
            EXPECT_GT(kbit, 4000 * 0.80);
            EXPECT_LT(kbit, 4000 * 1.05);
        }
    });
}

TEST(NetworkNamespace, HostNamespaceUntouched) {
    // The rules above lived in the test's namespace only: here a plain pair
    // loses nothing.
    UdpPair pair;
    char payload[100] = {0};
    // All 500 sends come before the one drain, so the receive buffer has to hold them all.
    for (int i = 0; i < 500; ++i) send(pair.tx, payload, sizeof(payload), 0);
    EXPECT_EQ(pair.drain(100), 500);
}

}  // namespace

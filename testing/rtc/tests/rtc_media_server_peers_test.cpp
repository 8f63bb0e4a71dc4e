// The RTC test media server with GStreamer's rtpbin on both sides: an RTX
// sender feeds the server's source, a client hands everything back, and the
// sink feeds an rtpbin receiver that asks for what the lossy leg dropped.
#include "ytesting/rtc_media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "ytesting/net.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;
using ytesting::RtcMediaServer;

// The client end: whatever the server sends comes straight back (media and
// the receiver's feedback alike), as an echoing client would.
class EchoClient {
public:
    explicit EchoClient(uint16_t serverPort) {
        fd_ = ytesting::bindLoopbackUdp(&port_);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(serverPort);
        connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        thread_ = std::thread([this]() {
            uint8_t buf[2048];
            pollfd p{fd_, POLLIN, 0};
            while (running_) {
                if (poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
                if (n > 0) send(fd_, buf, static_cast<size_t>(n), 0);
            }
        });
    }
    ~EchoClient() {
        running_ = false;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(RtcMediaServerPeers, RtpbinRtxSenderAndReceiverAcrossALossyLeg) {
    const int kSsrc = 0x1234, kRtxSsrc = 0x5678, kPt = 96, kRtxPt = 97, kFrames = 90;
    RtcMediaServer server;
    EchoClient client(server.port());
    server.setClient("CLNT", "ClientPassword0123456789", "127.0.0.1", client.port());
    const uint16_t receiverPort = ytesting::freeUdpPort(), senderFeedbackPort = ytesting::freeUdpPort();
    server.addSinkRoute({kPt, 0, receiverPort});
    server.addSinkRoute({kRtxPt, 0, receiverPort});
    server.setSourceRtcpReturn(senderFeedbackPort);
    ytesting::Impairment loss;  // the client's leg back to the server
    loss.lossRate = 0.03;
    loss.seed = 5;
    server.setImpairment(RtcMediaServer::kToServer, loss);

    std::future<ytesting::ToolResult> receiver =
        ytesting::startRtpbin({"receive", std::to_string(receiverPort), "127.0.0.1", std::to_string(server.sinkPort()),
                               std::to_string(kPt), std::to_string(kRtxPt), "15"});
    ASSERT_TRUE(ytesting::waitForUdpPortsBound({receiverPort}, 10s) ||
                receiver.wait_for(0s) == std::future_status::ready);
    const ytesting::ToolResult sent = ytesting::runRtpbin(
        {"send", "127.0.0.1", std::to_string(server.sourcePort()), std::to_string(server.sourcePort()),
         std::to_string(senderFeedbackPort), std::to_string(kSsrc), std::to_string(kPt), std::to_string(kRtxSsrc),
         std::to_string(kRtxPt), std::to_string(kFrames)});
    const ytesting::ToolResult received = receiver.get();
    EXPECT_EQ(sent.status, 0) << sent.output;
    ASSERT_EQ(received.status, 0) << received.output;

    const RtcMediaServer::Stats st = server.stats();
    // The receiver's NACKs reached the sender through the server and the
    // client; its retransmissions came back on the RTX SSRC.
    EXPECT_GT(st.feedbackRelayed, 0);
    EXPECT_GT(ytesting::outputValue(received.output, "rtx-requests"), 0) << received.output;
    EXPECT_GT(ytesting::outputValue(received.output, "rtx-packets"), 0) << received.output;
    EXPECT_GT(st.datagramsBySsrc.count(kRtxSsrc), 0u);
    // Most pictures play (a picture whose packet and retransmission were both
    // lost is missing, and until the next key picture the ones after it).
    EXPECT_GE(ytesting::outputValue(received.output, "frames"), kFrames / 2) << received.output;
}

}  // namespace

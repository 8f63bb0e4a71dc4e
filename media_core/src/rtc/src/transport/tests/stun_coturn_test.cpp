// A real STUN server (coturn) answers our Binding request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "media_shared/transport/StunMessage.h"
#include "ytesting/peers.h"

using Bytes = std::vector<uint8_t>;

static Bytes writeAll(const StunMessage& m, const std::string& key) {
    Bytes b(m.length());
    EXPECT_EQ(m.write(b.data(), static_cast<int>(b.size()), key), static_cast<int>(b.size()));
    return b;
}

namespace {

TEST(StunMessageE2E, CoturnAnswersBindingWithOurAddress) {
    ytesting::CoturnStun coturn;
    coturn.start();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
    socklen_t len = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(coturn.port());
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);

    uint8_t tid[12];
    for (int i = 0; i < 12; ++i) tid[i] = static_cast<uint8_t>(0x40 + i);
    StunMessage req(kStunRequest, kStunMethodBinding, tid);
    req.addUInt32(kStunAttrPriority, 0x1FFFFFF);
    Bytes b = writeAll(req, "");
    std::unique_ptr<StunMessage> resp;
    for (int attempt = 0; attempt < 20 && !resp; ++attempt) {
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 250) <= 0) continue;
        uint8_t buf[1500];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0) resp.reset(StunMessage::parse(buf, static_cast<size_t>(n)));
    }
    close(fd);
    ASSERT_TRUE(resp) << coturn.process().describe();
    EXPECT_EQ(resp->messageClass(), kStunSuccess);
    EXPECT_EQ(0, memcmp(resp->transactionId(), tid, 12));
    sockaddr_in mapped{};
    ASSERT_TRUE(resp->xorMappedAddress(&mapped));
    EXPECT_EQ(mapped.sin_addr.s_addr, local.sin_addr.s_addr);
    EXPECT_EQ(mapped.sin_port, local.sin_port);
}

}  // namespace

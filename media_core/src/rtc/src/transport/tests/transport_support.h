// Shared helpers of the transport tests: an event recorder and a scripted
// STUN server on a plain UDP socket.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/ITransportEvent.h"
#include "transport/StunMessage.h"

class EventRecorder : public ITransportEvent {
public:
    void onConnected() override { bump(connected); }
    void onConnectFail() override { bump(connectFail); }
    void onDisconnected() override { bump(disconnected); }
    void onData(const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> lock(mutex);
        this->data.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        cv.notify_all();
    }
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, pred);
    }
    int get(const int& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        return counter;
    }
    size_t dataCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return data.size();
    }

    std::mutex mutex;
    std::condition_variable cv;
    int connected = 0, connectFail = 0, disconnected = 0;
    std::vector<std::string> data;

private:
    void bump(int& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        ++counter;
        cv.notify_all();
    }
};

// A media server stand-in: one UDP socket on 127.0.0.1.
class FakeServer {
public:
    std::string ufrag = "SRVU";
    std::string pwd = "ServerPassword0123456789";

    FakeServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FakeServer() { close(fd_); }
    uint16_t port() const { return port_; }

    void sendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // Next datagram, or empty after the timeout.
    std::vector<uint8_t> receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        uint8_t buf[2048];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) return {};
        return std::vector<uint8_t>(buf, buf + n);
    }
    // Next STUN message of the class, skipping others; null after the timeout.
    std::vector<uint8_t> receiveStun(int cls, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            std::vector<uint8_t> b = receive(left);
            if (b.empty()) continue;
            std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
            if (m && m->messageClass() == cls) return b;
        }
        return {};
    }
    static std::vector<uint8_t> request(const std::string& username, const std::string& key, bool priority = true,
                                        uint8_t tidSeed = 7) {
        uint8_t tid[12];
        for (int i = 0; i < 12; ++i) tid[i] = static_cast<uint8_t>(tidSeed + i);
        StunMessage m(kStunRequest, kStunMethodBinding, tid);
        m.addBytes(kStunAttrUsername, reinterpret_cast<const uint8_t*>(username.data()),
                   static_cast<uint16_t>(username.size()));
        if (priority) m.addUInt32(kStunAttrPriority, 0x6E0001FF);
        std::vector<uint8_t> b(m.length());
        m.write(b.data(), static_cast<int>(b.size()), key);
        return b;
    }
    static std::vector<uint8_t> responseTo(const std::vector<uint8_t>& req, const std::string& key) {
        std::unique_ptr<StunMessage> r(StunMessage::parse(req.data(), req.size()));
        std::unique_ptr<StunMessage> resp(r->createResponse());
        sockaddr_in a{};
        a.sin_family = AF_INET;
        resp->addXorMappedAddress(a);
        std::vector<uint8_t> b(resp->length());
        resp->write(b.data(), static_cast<int>(b.size()), key);
        return b;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// One UDP path between this client and a media server, checked and kept
// alive with STUN binding transactions (ICE, short-term credentials; the
// client is the controlled agent) and carrying the stream's RTP and RTCP.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/message_handler.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socketaddress.h"
#include "transport/ITransportEvent.h"

namespace rtc {
class AsyncPacketSocket;
class AsyncSocket;
class AsyncUDPSocket;
class Thread;
struct PacketTime;
}  // namespace rtc

class StunMessage;

class IceConnectionAsync : public sigslot::has_slots<sigslot::single_threaded>, public rtc::MessageHandler {
public:
    enum State { kNew = 0, kChecking = 1, kConnected = 2, kClosed = 3 };

    // Check timing; the defaults are the service's. Tests shorten them.
    struct Timing {
        int firstCheckDelayMs = 100;
        int checkIntervalMs = 500;
        int keepAliveIdleMs = 1000;    // a binding request after this long without sending
        int silenceTimeoutMs = 15000;  // connect failure / disconnect
        int subscriberWarnMs = 500;
        int publisherWarnMs = 1500;
    };
    // Applies to transports constructed afterwards.
    static void setTiming(const Timing& timing);
    static Timing timing();
    // Letters and digits from the secure random generator (ICE user
    // fragments and passwords); empty when it fails.
    static std::string randomCredential(size_t length);

    // `thread` must carry a socket server that makes real sockets; the
    // constructor must not run on it.
    IceConnectionAsync(rtc::Thread* thread, ITransportEvent* listener, bool isPublish);
    ~IceConnectionAsync() override;

    std::string getLocalUfrag() const { return localUfrag_; }
    std::string getLocalPwd() const { return localPwd_; }
    std::vector<std::string> getLocalIps() const;
    uint16_t getLocalPort() const { return localPort_; }

    bool start(const std::string& remoteHost, int remotePort, const std::string& remoteUfrag,
               const std::string& remotePwd);
    bool connect();
    int sendData(const uint8_t* data, int length);
    int getState() const { return state_.load(); }
    // Closed: no further checks or listener calls. Must not run on the
    // transport's thread.
    void close();

    void OnMessage(rtc::Message* msg) override;

private:
    void onReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                      const rtc::SocketAddress& from, const rtc::PacketTime& time);
    void handlePacket(const uint8_t* data, size_t size, const rtc::SocketAddress& from);
    void sendBindingRequest();
    void sendBindingResponse(const StunMessage& request, const rtc::SocketAddress& to);
    bool makeCredentials();
    uint32_t now() const;

    std::string remoteUfrag_;
    std::string remotePwd_;
    std::string localUfrag_;
    std::string localPwd_;
    std::string remoteHost_;
    uint16_t remotePort_ = 0;
    mutable std::mutex ipsMutex_;
    std::vector<std::string> localIps_;
    uint16_t localPort_ = 0;
    std::atomic<int> state_{kNew};
    std::atomic<uint32_t> lastRecvTime_{0};
    std::atomic<uint32_t> lastSendTime_{0};
    ITransportEvent* listener_;
    bool isPublish_;
    rtc::AsyncSocket* socket_ = nullptr;
    rtc::AsyncUDPSocket* packetSocket_ = nullptr;
    rtc::Thread* thread_;
    int silenceWarnMs_;
    Timing timing_;
    std::mutex sendMutex_;  // guards the socket against concurrent senders and teardown
    // Binding requests still waiting for their response (transport thread only).
    std::deque<std::string> pendingTransactions_;
};

// The first-generation streams' media transport: one connected UDP socket
// to the media server, checked and kept alive with STUN binding requests
// (the server sends the first one), carrying RTP and RTCP as they are.
// A receive thread and a check thread report through ITransportEvent.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "transport/IceConnectionAsync.h"
#include "transport/ITransportEvent.h"

class CActiveSocket;
class StunMessageOri;

class IceConnection {
public:
    enum State { kNew = 0, kChecking = 1, kConnected = 2, kClosed = 3 };

    // Limits come from IceConnectionAsync::timing() at construction.
    IceConnection(ITransportEvent* owner, bool isPublish);
    // Stops the threads when the owner has not.
    ~IceConnection();
    IceConnection(const IceConnection&) = delete;
    IceConnection& operator=(const IceConnection&) = delete;

    bool open(const std::string& remoteIp, int remotePort, const std::string& remoteUfrag,
              const std::string& remotePwd);
    bool start();
    // Closed: the threads end and are joined. Not from the owner's callbacks.
    void stop();
    int send(const uint8_t* data, int length);

    int state() const { return state_.load(); }
    std::string localUfrag() const { return localUfrag_; }
    std::string localPwd() const { return localPwd_; }
    std::string localIp() const { return localIp_; }
    uint16_t localPort() const { return localPort_; }

private:
    void recvLoop();
    void checkLoop();
    void handlePacket(const uint8_t* data, int length);
    void sendBindingRequest();
    void sendBindingResponse(const StunMessageOri* request);
    static uint32_t now();

    std::string remoteUfrag_;
    std::string remotePwd_;
    std::string localUfrag_;
    std::string localPwd_;
    std::string remoteIp_;
    uint16_t m_port = 0;
    uint16_t localPort_ = 0;
    std::string localIp_;
    std::atomic<int> state_{kNew};
    std::unique_ptr<CActiveSocket> socket_;
    std::mutex sendMutex_;
    std::thread checkThread_;
    std::thread recvThread_;
    std::mutex waitMutex_;
    std::condition_variable waitCond_;
    std::atomic<bool> checkRunning_{false};
    std::atomic<bool> recvRunning_{false};
    std::atomic<uint32_t> lastRecvTime_{0};
    std::atomic<uint32_t> lastSendTime_{0};
    ITransportEvent* owner_;
    bool isPublish_;
    IceConnectionAsync::Timing timing_;
    uint8_t recvBuffer_[1500];
};

// All media of one stream over one connected UDP socket, unencrypted. ICE
// is reduced to a connectivity check: the first valid binding request of
// the server connects; a binding request goes out after every second
// without sending; 15 s without any datagram ends the connection with
// onConnectFailed or onDisconnected.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "transport/ITransportEvent.h"

class CActiveSocket;

namespace yrtc {
namespace standalone {

class IceConnection {
public:
    enum State { kNew = 0, kChecking = 1, kConnected = 2, kClosed = 3 };

    IceConnection(ITransportEvent* event, bool isPublish);
    // Expects close() to have run; closes what is left when it has not.
    ~IceConnection();
    IceConnection(const IceConnection&) = delete;
    IceConnection& operator=(const IceConnection&) = delete;

    // Opens the socket connected to the server. A second call before
    // connect() replaces the first socket; after connect() it fails.
    bool start(const std::string& serverIp, uint16_t serverPort, const std::string& remoteUfrag,
               const std::string& remotePwd);
    std::string getLocalUfrag() const { return localUfrag_; }
    std::string getLocalPwd() const { return localPwd_; }
    std::string localIp() const { return localIp_; }
    uint16_t localPort() const { return localPort_; }

    // Starts the receive and check threads; the outcome comes as an event.
    bool connect();
    // The socket's send result, or -1 without a socket.
    int32_t sendData(const uint8_t* data, int32_t length);
    int32_t getState() const { return state_.load(); }
    // Stops both threads (a blocked receive ends at once) and frees the
    // socket. Not from the event handlers.
    void close();

private:
    void receiveLoop();
    void checkLoop();
    void handleDatagram(const uint8_t* data, int length);
    void sendBindingRequest();
    void sendBindingResponse(int method, const uint8_t* transactionId);
    // Sleeps up to ms, waking early when close() runs.
    void pause(int ms);
    static uint32_t now();

    std::string remoteUfrag_;
    std::string remotePwd_;
    const std::string localUfrag_;
    const std::string localPwd_;
    std::string serverIp_;
    uint16_t serverPort_ = 0;
    uint16_t localPort_ = 0;
    std::string localIp_;
    std::atomic<int32_t> state_{kNew};
    std::unique_ptr<CActiveSocket> socket_;
    std::mutex sendMutex_;
    std::thread receiveThread_;
    std::thread checkThread_;
    std::atomic<bool> checkRunning_{false};
    std::atomic<bool> receiveRunning_{false};
    std::atomic<uint32_t> lastReceiveMs_{0};
    std::atomic<uint32_t> lastBindRequestMs_{0};
    std::atomic<uint32_t> lastSendMs_{0};
    std::mutex pauseMutex_;
    std::condition_variable pauseCond_;
    ITransportEvent* event_;
    const bool isPublish_;
};

}  // namespace standalone
}  // namespace yrtc

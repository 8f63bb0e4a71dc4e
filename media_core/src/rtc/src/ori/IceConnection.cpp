/*
 * Runs one UDP path to a server with two threads: one takes datagrams off the socket, the other
 * watches for silence and sends keepalives. open() must succeed before start(), and stop() ends
 * both threads and frees the socket. Received STUN is checked and answered here, while other
 * datagrams go straight to the owner. The first accepted binding request turns kChecking into
 * kConnected. The threads share the atomic state and the last receive and send times, from which
 * the check thread judges silence and idleness.
 */
#include "ori/IceConnection.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "media_shared/rtc/ori/CActiveSocket.h"
#include "media_shared/rtc/ori/IceBinding.h"
#include "ori/StunMessageOri.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace {
const int kSocketBufferBytes = 65536;
}  // namespace

IceConnection::IceConnection(ITransportEvent* owner, bool isPublish)
    : localUfrag_(ice_binding::randomCredential(4)),
      localPwd_(ice_binding::randomCredential(24)),
      owner_(owner),
      isPublish_(isPublish),
      timing_(IceConnectionAsync::timing()) {}

IceConnection::~IceConnection() { stop(); }

// The 32-bit count wraps after about 49.7 days. Taking an earlier time from a later one still
// works across the wrap: 5 minus 4294967290 gives 11.
uint32_t IceConnection::now() { return static_cast<uint32_t>(rtc::TimeMillis()); }

bool IceConnection::open(const std::string& remoteIp, int remotePort, const std::string& remoteUfrag,
                         const std::string& remotePwd) {
    // The range check keeps the cast to uint16_t below from losing bits.
    if (socket_ || remotePort <= 0 || remotePort > 65535) return false;
    remoteIp_ = remoteIp;
    m_port = static_cast<uint16_t>(remotePort);
    remoteUfrag_ = remoteUfrag;
    remotePwd_ = remotePwd;
    // Held locally until it is open, so a failure leaves socket_ null: start() then refuses, and
    // open() can be tried again.
    std::unique_ptr<CActiveSocket> socket(new CActiveSocket(CSimpleSocket::SocketTypeUdp));
    if (!socket->initialize()) return false;
    socket->setOption(SO_SNDBUF, kSocketBufferBytes);
    const int grantedBuffer = socket->setReceiveBuffer(CSimpleSocket::kDefaultReceiveBufferBytes);
    RTC_LOG(LS_INFO) << "socket receive buffer asked:" << CSimpleSocket::kDefaultReceiveBufferBytes
                     << ",granted:" << grantedBuffer;
    // A bounded wait brings recvLoop() back to its recvRunning_ test when nothing arrives.
    socket->setReceiveTimeout(0, 100000);
    socket->setSendTimeout(0, 50000);
    if (!socket->open(remoteIp.c_str(), m_port)) return false;
    localPort_ = socket->localPort();
    localIp_ = socket->localIp();
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        socket_ = std::move(socket);
    }
    RTC_LOG(LS_INFO) << "stun port open in ip:" << localIp_ << ",port:" << localPort_
                     << ",isPublish:" << isPublish_ << ",m_port:" << m_port;
    return true;
}

bool IceConnection::start() {
    // Works once per object: no code sets the state back to kNew, so a start after stop() fails
    // too.
    if (!socket_ || state_ != kNew) return false;
    // Silence is counted from here; left at 0, the first check could report a failed connect at
    // once.
    lastRecvTime_ = now();
    // Checking before the receive thread runs: a server check already queued
    // on the socket must find it and bring the path up.
    state_ = kChecking;
    // Each flag is set before its thread exists, or the loop could find it false and quit
    // immediately.
    recvRunning_ = true;
    recvThread_ = std::thread(&IceConnection::recvLoop, this);
    checkRunning_ = true;
    checkThread_ = std::thread(&IceConnection::checkLoop, this);
    return true;
}

void IceConnection::stop() {
    // With the state closed first, a request accepted afterwards can no longer switch it to
    // kConnected.
    state_ = kClosed;
    recvRunning_ = false;
    {
        // Cleared under the mutex so the check thread cannot test the flag, miss the notify and
        // then sleep a full interval.
        std::lock_guard<std::mutex> lock(waitMutex_);
        checkRunning_ = false;
    }
    // Shut down but not yet freed: both threads use socket_ without sendMutex_ until they are
    // joined.
    if (socket_) socket_->shutdown();
    waitCond_.notify_all();
    // The owner's callbacks run on these two threads, so calling stop() from one would make a
    // thread join itself.
    if (recvThread_.joinable()) recvThread_.join();
    if (checkThread_.joinable()) checkThread_.join();
    // Waits for a send() in progress; later ones find a null socket and return -1.
    std::lock_guard<std::mutex> lock(sendMutex_);
    socket_.reset();
}

int IceConnection::send(const uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!socket_) {
        RTC_LOG(LS_ERROR) << "send udp data,but socket is null";
        return -1;
    }
    if (length < 0) return -1;
    // Media counts as keepalive traffic, so a busy sender puts off binding requests. The time is
    // set before the result is known, so a failed send counts as well.
    lastSendTime_ = now();
    return socket_->send(data, static_cast<size_t>(length));
}

void IceConnection::recvLoop() {
    while (recvRunning_) {
        int n = socket_->receive(sizeof(recvBuffer_), recvBuffer_);
        // Zero and negative results end up here too, along with datagrams shorter than the 12-byte
        // fixed RTP header. None of them renews lastRecvTime_.
        if (n < 12) continue;
        lastRecvTime_ = now();
        handlePacket(recvBuffer_, n);
    }
    RTC_LOG(LS_INFO) << "ice recv thread has quit" << ",isPublish:" << isPublish_ << ",local ufrag:" << localUfrag_;
}

void IceConnection::handlePacket(const uint8_t* data, int length) {
    if (!StunMessageOri::isStun(data, static_cast<size_t>(length))) {
        // Runs on the receive thread with a pointer into recvBuffer_, which the next datagram
        // overwrites; the owner must copy what it keeps.
        if (owner_) owner_->onData(data, length);
        return;
    }
    std::unique_ptr<StunMessageOri> msg = StunMessageOri::parse(data, static_cast<size_t>(length));
    if (!msg) {
        RTC_LOG(LS_ERROR) << "parse stun fail";
        return;
    }
    // Only the server we were given may check this path: its USERNAME names
    // us first, and it signs with our password.
    switch (ice_binding::checkBindingRequest(msg->stun(), data, static_cast<size_t>(length), localUfrag_, localPwd_,
                                             remoteUfrag_)) {
        // Responses to our own requests end here; their arrival has already renewed lastRecvTime_.
        case ice_binding::RequestCheck::kNotBindingRequest:
            return;
        case ice_binding::RequestCheck::kBadUsername:
            RTC_LOG(LS_WARNING) << "stun request dropped: unexpected username" << ",isPublish:" << isPublish_;
            return;
        case ice_binding::RequestCheck::kBadIntegrity:
            RTC_LOG(LS_WARNING) << "stun request dropped: bad message integrity" << ",isPublish:" << isPublish_;
            return;
        case ice_binding::RequestCheck::kNoPriority:
            RTC_LOG(LS_ERROR) << "-STUN Message without priority attribute" << ",isPublish:" << isPublish_;
            return;
        case ice_binding::RequestCheck::kAccepted:
            break;
    }
    sendBindingResponse(msg.get());
    int expected = kChecking;
    // Succeeds once: later requests find kConnected and are just answered, so onConnected() is not
    // repeated.
    if (state_.compare_exchange_strong(expected, kConnected) && owner_) {
        RTC_LOG(LS_INFO) << "ice has conected,remote ufrag:" << remoteUfrag_ << ",isPublish:" << isPublish_;
        owner_->onConnected();
    }
    RTC_LOG(LS_VERBOSE) << "ice has conected recv STUN " << lastRecvTime_.load() << ",isPublish:" << isPublish_
                        << ",local ufrag:" << localUfrag_;
}

void IceConnection::checkLoop() {
    const uint32_t warnMs = static_cast<uint32_t>(isPublish_ ? timing_.publisherWarnMs : timing_.subscriberWarnMs);
    while (checkRunning_) {
        const uint32_t t = now();
        const uint32_t sinceRecv = t - lastRecvTime_.load();
        // Leaving the loop after the report means the owner hears of the silence once. The state
        // stays as it was, and the receive thread runs on until stop(). Without an owner the block
        // is skipped and the checks continue.
        if (sinceRecv > static_cast<uint32_t>(timing_.silenceTimeoutMs) && owner_) {
            if (state_ == kConnected) {
                RTC_LOG(LS_INFO) << "ice has disconected,remote ufrag:" << remoteUfrag_ << ",isPublish:" << isPublish_;
                owner_->onDisconnected();
            } else if (state_ == kChecking) {
                RTC_LOG(LS_INFO) << "ice has connect fail,remote ufrag:" << remoteUfrag_
                                 << ",isPublish:" << isPublish_;
                owner_->onConnectFail();
            }
            break;
        }
        if (t - lastSendTime_.load() > static_cast<uint32_t>(timing_.keepAliveIdleMs)) {
            // sendBindingRequest() does not set this time itself; without this line every pass
            // would send another request.
            lastSendTime_ = t;
            sendBindingRequest();
        }
        if (sinceRecv > warnMs && state_ == kConnected) {
            RTC_LOG(LS_WARNING) << "not recv data from server,time:" << sinceRecv << ",remote ufrag:" << remoteUfrag_
                                << ",isPublish:" << isPublish_;
        }
        std::unique_lock<std::mutex> lock(waitMutex_);
        waitCond_.wait_for(lock, std::chrono::milliseconds(timing_.checkIntervalMs),
                           [this]() { return !checkRunning_.load(); });
    }
    RTC_LOG(LS_INFO) << "check thread has quit";
}

void IceConnection::sendBindingRequest() {
    uint8_t tid[kStunTransactionIdSize] = {0};
    const uint32_t t = now();
    // The clock goes in with its highest byte first: 0x01020304 fills bytes 8 to 11 with 1, 2, 3
    // and 4.
    tid[8] = static_cast<uint8_t>(t >> 24);
    tid[9] = static_cast<uint8_t>(t >> 16);
    tid[10] = static_cast<uint8_t>(t >> 8);
    tid[11] = static_cast<uint8_t>(t);
    uint8_t buffer[1500];
    // The mirror of the check on incoming requests: the remote fragment comes first and the remote
    // password is used, whereas our response uses localPwd_.
    const int len = ice_binding::writeBindingRequest(tid, remoteUfrag_, localUfrag_, remotePwd_, buffer, sizeof(buffer));
    if (!socket_) {
        RTC_LOG(LS_ERROR) << "send bind req,but socket is null";
        return;
    }
    const int ret = len > 0 ? socket_->send(buffer, static_cast<size_t>(len)) : -1;
    RTC_LOG(LS_INFO) << "send ice bind req,len:" << len << ",ret:" << ret << ",local ufrag:" << localUfrag_
                     << ",isPublish:" << isPublish_;
}

void IceConnection::sendBindingResponse(const StunMessageOri* request) {
    if (!request) {
        RTC_LOG(LS_ERROR) << "stun is null";
        return;
    }
    if (!socket_) {
        RTC_LOG(LS_ERROR) << "send bind response,but socket is null";
        return;
    }
    // The address the request came from: the socket only takes datagrams
    // from its connected peer.
    uint8_t buffer[1500];
    const int len = ice_binding::writeBindingResponse(request->method(), request->transactionId(),
                                                      socket_->peerAddress(), localPwd_, buffer, sizeof(buffer));
    lastSendTime_ = now();
    RTC_LOG(LS_INFO) << "send stun response to server,remote ufrag:" << remoteUfrag_ << ",isPublish:" << isPublish_
                     << "  ip = " << localIp_;
    if (len > 0) socket_->send(buffer, static_cast<size_t>(len));
}

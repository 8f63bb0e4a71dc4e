/*
 * Runs the ICE side of one UDP connection to a media server and passes other datagrams to the
 * owner. start opens the socket, connect launches a receive thread and a check thread, and close
 * stops both and must come before a new start. The receive thread answers the server's binding
 * requests, the first accepted one making the connection; the check thread sends requests when the
 * line is idle and reports long silence. The threads share atomic time stamps and the state, while
 * sendMutex_ guards sending and the socket's replacement.
 */
#include "transport/IceConnection.h"

#include <sys/socket.h>

#include <chrono>

#include "common/LibraryState.h"
#include "media_shared/rtc/ori/CActiveSocket.h"
#include "media_shared/rtc/ori/IceBinding.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "media_shared/transport/StunMessage.h"

namespace yrtc {
namespace standalone {

namespace {
const int kSocketBufferBytes = 65536;
const int kMaxDatagram = 1500;
const uint32_t kSilenceMs = 15000;
const uint32_t kKeepAliveIdleMs = 1000;
const int kCheckSleepMs = 500;
const char* const kMaskedPassword = "***";
}  // namespace

// The local credentials are made once per object, so a restart after close uses the same pair.
IceConnection::IceConnection(ITransportEvent* event, bool isPublish)
    : localUfrag_(ice_binding::randomCredential(4)),
      localPwd_(ice_binding::randomCredential(24)),
      event_(event),
      isPublish_(isPublish) {}

IceConnection::~IceConnection() {
    // Destroying a std::thread that is still joinable terminates the process, so leftover threads
    // are joined first.
    if (receiveThread_.joinable() || checkThread_.joinable() || socket_) close();
}

// The 32-bit stamp wraps after about 49.7 days. A later stamp minus an earlier one still comes out
// right in unsigned arithmetic: 100 minus 4294967196 gives 200.
uint32_t IceConnection::now() { return static_cast<uint32_t>(rtc::TimeMillis()); }

bool IceConnection::start(const std::string& serverIp, uint16_t serverPort, const std::string& remoteUfrag,
                          const std::string& remotePwd) {
    // A thread that has finished still counts as joinable, so a connection that failed or was lost
    // needs close before it can start again.
    if (receiveThread_.joinable() || checkThread_.joinable()) return false;
    {
        // A socket of an earlier start is closed, not left behind.
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (socket_) {
            socket_->close();
            socket_.reset();
        }
    }
    serverIp_ = serverIp;
    serverPort_ = serverPort;
    remoteUfrag_ = remoteUfrag;
    remotePwd_ = remotePwd;
    // Prepared in a local pointer and stored under the lock only after open, so a concurrent
    // sendData finds either no socket or one whose setup is over.
    std::unique_ptr<CActiveSocket> socket(new CActiveSocket(CSimpleSocket::SocketTypeUdp));
    socket->initialize();
    socket->setOption(SO_SNDBUF, kSocketBufferBytes);
    const int askedBuffer = transportSettings().receiveBufferBytes;
    const int grantedBuffer = socket->setReceiveBuffer(askedBuffer);
    RTC_LOG(LS_INFO) << "socket receive buffer asked:" << askedBuffer << ",granted:" << grantedBuffer;
    // The receive timeout makes receiveLoop come back to look at its flag; the send timeout bounds
    // how long a send holds sendMutex_.
    socket->setReceiveTimeout(0, 100000);
    socket->setSendTimeout(0, 50000);
    const bool opened = socket->open(serverIp.c_str(), serverPort);
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        socket_ = std::move(socket);
    }
    if (!opened) return false;
    localPort_ = socket_->localPort();
    localIp_ = socket_->localIp();
    RTC_LOG(LS_INFO) << "stun port open in ip:" << localIp_ << ",port:" << localPort_;
    return true;
}

bool IceConnection::connect() {
    if (!socket_ || receiveThread_.joinable() || checkThread_.joinable()) return false;
    receiveRunning_ = false;
    // Starts the silence clock: the server gets kSilenceMs from here before onConnectFailed is
    // reported.
    lastReceiveMs_ = now();
    // Checking before the receive thread runs: a request already queued on
    // the socket finds the state it connects from.
    state_ = kChecking;
    // Must be set before the thread exists, or its loop could see false and quit at once.
    receiveRunning_ = true;
    receiveThread_ = std::thread(&IceConnection::receiveLoop, this);
    checkRunning_ = true;
    checkThread_ = std::thread(&IceConnection::checkLoop, this);
    return true;
}

int32_t IceConnection::sendData(const uint8_t* data, int32_t length) {
    // Media, binding responses and binding requests are sent from different threads; the lock also
    // keeps close from removing the socket during a send.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!socket_) {
        RTC_LOG(LS_ERROR) << "send udp data,but socket is null";
        return -1;
    }
    if (!data || length < 0) return -1;
    // Media counts as traffic, so checkLoop sends no binding request while data keeps flowing.
    lastSendMs_ = now();
    return socket_->send(data, static_cast<size_t>(length));
}

void IceConnection::close() {
    // Set first, so that a request still being handled can no longer turn kChecking into
    // kConnected.
    state_ = kClosed;
    {
        // Changing the flags under the mutex that pause waits with keeps the wake-up from falling
        // between its test and its wait.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        checkRunning_ = false;
        receiveRunning_ = false;
    }
    pauseCond_.notify_all();
    // Ends a receive that is waiting; the descriptor stays reserved until
    // the receive thread has left.
    if (socket_) socket_->shutdown();
    // The joins run without sendMutex_, because both threads may need it to finish a send. A
    // callback that called close would wait here for its own thread.
    if (receiveThread_.joinable()) receiveThread_.join();
    if (checkThread_.joinable()) checkThread_.join();
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
}

void IceConnection::pause(int ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // Returns early once close clears checkRunning_, so shutting down does not have to wait out
    // the full time.
    pauseCond_.wait_for(lock, std::chrono::milliseconds(ms), [this]() { return !checkRunning_.load(); });
}

void IceConnection::receiveLoop() {
    uint8_t buffer[kMaxDatagram];
    while (receiveRunning_) {
        const int n = socket_->receive(kMaxDatagram, buffer);
        // A timeout or an error only leads back to the flag.
        if (n <= 0) continue;
        // Stamped before the content is looked at, so media keeps the connection alive as well as
        // STUN does.
        lastReceiveMs_ = now();
        handleDatagram(buffer, n);
    }
    RTC_LOG(LS_INFO) << "ice recv thread has quit";
}

void IceConnection::handleDatagram(const uint8_t* data, int length) {
    if (!StunMessage::isStun(data, static_cast<size_t>(length))) {
        if (event_) event_->onData(data, length);
        return;
    }
    std::unique_ptr<StunMessage> message(StunMessage::parse(data, static_cast<size_t>(length)));
    if (!message) {
        RTC_LOG(LS_ERROR) << "parse stun fail";
        return;
    }
    switch (ice_binding::checkBindingRequest(*message, data, static_cast<size_t>(length), localUfrag_, localPwd_)) {
        // A reply to one of our own requests is not a binding request and ends here; its only
        // effect is the receive stamp.
        case ice_binding::RequestCheck::kNotBindingRequest:
        case ice_binding::RequestCheck::kBadUsername:
        case ice_binding::RequestCheck::kBadIntegrity:
            return;
        case ice_binding::RequestCheck::kNoPriority:
            RTC_LOG(LS_ERROR) << "-STUN Message without priority attribute";
            return;
        case ice_binding::RequestCheck::kAccepted:
            break;
    }
    sendBindingResponse(message->method(), message->transactionId());
    int32_t expected = kChecking;
    // Succeeds only from kChecking, so onConnected is called once per connect. Later requests are
    // just answered, and kClosed is never overwritten.
    if (state_.compare_exchange_strong(expected, kConnected)) {
        RTC_LOG(LS_INFO) << "ice has conected,remote ufrag:" << remoteUfrag_ << ",remote pwd:" << kMaskedPassword;
        if (event_) event_->onConnected();
    }
    RTC_LOG(LS_INFO) << "ice has conected recv STUN " << lastReceiveMs_.load();
}

void IceConnection::sendBindingResponse(int method, const uint8_t* transactionId) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!socket_) {
        RTC_LOG(LS_ERROR) << "send bind response,but socket is null";
        return;
    }
    uint8_t buffer[kMaxDatagram];
    // The socket only takes datagrams from its connected peer: the request
    // came from there.
    const int len = ice_binding::writeBindingResponse(method, transactionId, socket_->peerAddress(), localPwd_,
                                                      buffer, sizeof(buffer));
    lastSendMs_ = now();
    RTC_LOG(LS_INFO) << "send stun response to server,remote ufrag:" << remoteUfrag_;
    if (len > 0) socket_->send(buffer, static_cast<size_t>(len));
}

void IceConnection::sendBindingRequest() {
    uint8_t tid[12];
    if (!ice_binding::randomTransactionId(tid)) return;
    uint8_t buffer[kMaxDatagram];
    // ICE keys a request with the password of the side that receives it, hence remotePwd_ here and
    // localPwd_ in the response. The message is built before the lock is taken, which keeps other
    // senders waiting only for the send itself.
    const int len = ice_binding::writeBindingRequest(tid, remoteUfrag_, localUfrag_, remotePwd_, buffer, sizeof(buffer));
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!socket_) {
        RTC_LOG(LS_ERROR) << "send bind req,but socket is null";
        return;
    }
    const int ret = len > 0 ? socket_->send(buffer, static_cast<size_t>(len)) : -1;
    RTC_LOG(LS_INFO) << "send ice bind req,len:" << len << ",ret:" << ret << ",local ufrag:" << localUfrag_;
}

void IceConnection::checkLoop() {
    const uint32_t warnMs = isPublish_ ? 1500 : 500;
    while (checkRunning_) {
        const uint32_t t = now();
        const uint32_t sinceReceive = t - lastReceiveMs_.load();
        // Reported once, after which the thread ends. The state decides which event it is: silence
        // after a connection means disconnected, silence before one means failed. Without an event
        // receiver the loop goes on.
        if (sinceReceive > kSilenceMs && event_) {
            if (state_ == kConnected) {
                RTC_LOG(LS_INFO) << "ice has disconected,remote ufrag:" << remoteUfrag_
                                 << ",remote pwd:" << kMaskedPassword;
                event_->onDisconnected();
            } else {
                RTC_LOG(LS_INFO) << "ice has connect fail,remote ufrag:" << remoteUfrag_
                                 << ",remote pwd:" << kMaskedPassword;
                event_->onConnectFailed();
            }
            break;
        }
        if (t - lastSendMs_.load() > kKeepAliveIdleMs) {
            // Stamped even if the request cannot be built or sent, so the next attempt waits for
            // another idle period instead of following in the next pass.
            lastSendMs_ = t;
            sendBindingRequest();
            lastBindRequestMs_ = t;
        }
        if (sinceReceive > warnMs && state_ == kConnected) {
            RTC_LOG(LS_WARNING) << "not recv data from server,time:" << sinceReceive << ",remote ufrag:" << remoteUfrag_
                                << ",isPublish:" << (isPublish_ ? 1 : 0);
            // Together with the pause below, this stretches a pass to about 1000 ms while the
            // server is silent, which halves the rate of warnings.
            pause(kCheckSleepMs);
        }
        pause(kCheckSleepMs);
    }
    RTC_LOG(LS_INFO) << "check thread has quit";
}

}  // namespace standalone
}  // namespace yrtc

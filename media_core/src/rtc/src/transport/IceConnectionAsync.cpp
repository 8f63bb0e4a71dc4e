#include "transport/IceConnectionAsync.h"

#include <arpa/inet.h>
#include <string.h>

#include <memory>

#include "rtc_base/asyncpacketsocket.h"
#include "rtc_base/asyncsocket.h"
#include "rtc_base/asyncudpsocket.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "media_shared/rtc/ori/IceBinding.h"
#include "media_shared/transport/StunMessage.h"

namespace {

const uint32_t kMsgCheck = 1;
const size_t kMaxPendingTransactions = 32;

std::mutex g_timingMutex;
IceConnectionAsync::Timing g_timing;

}  // namespace

std::string IceConnectionAsync::randomCredential(size_t length) { return ice_binding::randomCredential(length); }

void IceConnectionAsync::setTiming(const Timing& timing) {
    std::lock_guard<std::mutex> lock(g_timingMutex);
    g_timing = timing;
}

IceConnectionAsync::Timing IceConnectionAsync::timing() {
    std::lock_guard<std::mutex> lock(g_timingMutex);
    return g_timing;
}

IceConnectionAsync::IceConnectionAsync(rtc::Thread* thread, ITransportEvent* listener, bool isPublish)
    : listener_(listener), isPublish_(isPublish), thread_(thread), timing_(timing()) {
    silenceWarnMs_ = timing_.subscriberWarnMs;
    makeCredentials();
    // The socket belongs to the thread: make it there, so that the thread's
    // other work (and other transports on it) keeps running.
    thread_->Invoke<void>(RTC_FROM_HERE, [this]() {
        socket_ = thread_->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
        if (!socket_) return;
        socket_->SetOption(rtc::Socket::OPT_RCVBUF, 2097152);
        packetSocket_ = new rtc::AsyncUDPSocket(socket_);
        packetSocket_->SignalReadPacket.connect(this, &IceConnectionAsync::onReadPacket);
        socket_->Bind(rtc::SocketAddress("0.0.0.0", 0));
        localPort_ = socket_->GetLocalAddress().port();
    });
}

IceConnectionAsync::~IceConnectionAsync() {
    auto teardown = [this]() {
        // Taken out under the send lock (a send from another thread sees no
        // socket from then on), closed outside it: the read path takes the
        // signal's lock before the send lock, so this side must not nest them
        // the other way round.
        rtc::AsyncUDPSocket* doomed;
        {
            std::lock_guard<std::mutex> lock(sendMutex_);
            doomed = packetSocket_;
            packetSocket_ = nullptr;
            socket_ = nullptr;
        }
        if (doomed) {
            doomed->SignalReadPacket.disconnect(this);
            delete doomed;  // deletes the socket too
        }
        thread_->Clear(this);
    };
    if (thread_->IsCurrent() || !thread_->RunningForTest())
        teardown();
    else
        thread_->Invoke<void>(RTC_FROM_HERE, teardown);
}

bool IceConnectionAsync::makeCredentials() {
    localUfrag_ = randomCredential(4);
    localPwd_ = randomCredential(24);
    return !localUfrag_.empty() && !localPwd_.empty();
}

uint32_t IceConnectionAsync::now() const { return static_cast<uint32_t>(rtc::TimeMillis()); }

std::vector<std::string> IceConnectionAsync::getLocalIps() const {
    std::lock_guard<std::mutex> lock(ipsMutex_);
    return localIps_;
}

bool IceConnectionAsync::start(const std::string& remoteHost, int remotePort, const std::string& remoteUfrag,
                               const std::string& remotePwd) {
    if (localUfrag_.empty() || localPwd_.empty()) makeCredentials();
    if (localUfrag_.empty() || localPwd_.empty()) {
        RTC_LOG(LS_ERROR) << "#####CreateRandomString error!";
        return false;
    }
    // The remote values are read by the checks and the receive path, which
    // run on the transport's thread: store them there.
    thread_->Invoke<void>(RTC_FROM_HERE, [&]() {
        remoteUfrag_ = remoteUfrag;
        remotePwd_ = remotePwd;
        remoteHost_ = remoteHost;
        remotePort_ = static_cast<uint16_t>(remotePort);
        if (!socket_) return;
        std::string local = socket_->GetLocalAddress().HostAsURIString();
        {
            std::lock_guard<std::mutex> lock(ipsMutex_);
            if (localIps_.empty()) localIps_.push_back(local);
        }
        socket_->Connect(rtc::SocketAddress(remoteHost_, remotePort_));
    });
    for (const std::string& ip : getLocalIps())
        RTC_LOG(LS_INFO) << "stun port open in ip:" << ip << ",port:" << localPort_;
    return true;
}

bool IceConnectionAsync::connect() {
    lastRecvTime_ = now();
    RTC_LOG(LS_INFO) << "IceConnection time: " << lastRecvTime_.load();
    if (isPublish_) silenceWarnMs_ = timing_.publisherWarnMs;
    state_ = kChecking;
    thread_->PostDelayed(RTC_FROM_HERE, timing_.firstCheckDelayMs, this, kMsgCheck);
    return true;
}

int IceConnectionAsync::sendData(const uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!packetSocket_) {
        RTC_LOG(LS_ERROR) << "send udp data,but socket is null";
        return -1;
    }
    lastSendTime_ = now();
    return packetSocket_->Send(data, static_cast<size_t>(length), rtc::PacketOptions());
}

void IceConnectionAsync::close() {
    state_ = kClosed;
    if (!thread_) return;
    // Any check or read running now finishes before this returns; none
    // starts afterwards.
    thread_->Invoke<void>(RTC_FROM_HERE, [this]() { thread_->Clear(this); });
}

void IceConnectionAsync::OnMessage(rtc::Message* msg) {
    (void)msg;
    if (state_ == kClosed) return;
    const uint32_t t = now();
    const uint32_t sinceRecv = t - lastRecvTime_.load();
    if (sinceRecv > static_cast<uint32_t>(timing_.silenceTimeoutMs) && listener_) {
        if (state_ == kConnected) {
            RTC_LOG(LS_INFO) << "ice has disconected,remote ufrag:" << remoteUfrag_;
            listener_->onDisconnected();
        } else {
            RTC_LOG(LS_INFO) << "ice has connect fail,remote ufrag:" << remoteUfrag_;
            listener_->onConnectFail();
        }
        return;
    }
    if (t - lastSendTime_.load() > static_cast<uint32_t>(timing_.keepAliveIdleMs)) {
        lastSendTime_ = t;
        sendBindingRequest();
    }
    if (state_ == kConnected && sinceRecv > static_cast<uint32_t>(silenceWarnMs_)) {
        RTC_LOG(LS_WARNING) << "not recv data from server,time:" << sinceRecv << ",remote ufrag:" << remoteUfrag_
                            << ",isPublish:" << (isPublish_ ? 1 : 0);
    }
    thread_->PostDelayed(RTC_FROM_HERE, timing_.checkIntervalMs, this, kMsgCheck);
}

void IceConnectionAsync::sendBindingRequest() {
    // Unpredictable transaction ids; responses must echo one of them.
    uint8_t tid[kStunTransactionIdSize];
    if (!rtc::CreateRandomBytes(tid, sizeof(tid))) {
        uint32_t t = now();
        memset(tid, 0, sizeof(tid));
        tid[8] = static_cast<uint8_t>(t >> 24);
        tid[9] = static_cast<uint8_t>(t >> 16);
        tid[10] = static_cast<uint8_t>(t >> 8);
        tid[11] = static_cast<uint8_t>(t);
    }
    StunMessage request(kStunRequest, kStunMethodBinding, tid);
    request.addUsername(localUfrag_, remoteUfrag_);
    request.addUInt64(kStunAttrIceControlled, 1, 0);
    request.addUInt32(kStunAttrPriority, 0x1FFFFFF);
    uint8_t buffer[1500];
    int len = request.write(buffer, sizeof(buffer), remotePwd_);
    if (!packetSocket_) {
        RTC_LOG(LS_ERROR) << "send bind req,but socket is null";
        return;
    }
    pendingTransactions_.push_back(std::string(reinterpret_cast<const char*>(tid), sizeof(tid)));
    if (pendingTransactions_.size() > kMaxPendingTransactions) pendingTransactions_.pop_front();
    int ret = sendData(buffer, len);
    RTC_LOG(LS_INFO) << "send ice bind req,len:" << len << ",ret:" << ret << ",local ufrag:" << localUfrag_
                     << ",local address : " << packetSocket_->GetLocalAddress().ToString()
                     << ",remote address : " << packetSocket_->GetRemoteAddress().ToString();
}

void IceConnectionAsync::sendBindingResponse(const StunMessage& request, const rtc::SocketAddress& to) {
    if (!packetSocket_) {
        RTC_LOG(LS_ERROR) << "send bind response,but socket is null";
        return;
    }
    std::unique_ptr<StunMessage> response(request.createResponse());
    sockaddr_in mapped;
    memset(&mapped, 0, sizeof(mapped));
    to.ToSockAddr(&mapped);
    response->addXorMappedAddress(mapped);
    uint8_t buffer[1500];
    int len = response->write(buffer, sizeof(buffer), localPwd_);
    lastSendTime_ = now();
    RTC_LOG(LS_INFO) << "send stun response to server,remote ufrag:" << remoteUfrag_;
    // To the request's source: before start() the socket is not connected.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (packetSocket_) packetSocket_->SendTo(buffer, static_cast<size_t>(len), to, rtc::PacketOptions());
}

void IceConnectionAsync::onReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                                      const rtc::SocketAddress& from, const rtc::PacketTime& time) {
    (void)socket;
    (void)time;
    handlePacket(reinterpret_cast<const uint8_t*>(data), size, from);
}

void IceConnectionAsync::handlePacket(const uint8_t* data, size_t size, const rtc::SocketAddress& from) {
    if (state_ == kClosed) return;
    if (!StunMessage::isStun(data, size)) {
        lastRecvTime_ = now();
        if (listener_) listener_->onData(data, static_cast<int>(size));
        return;
    }
    std::unique_ptr<StunMessage> msg(StunMessage::parse(data, size));
    if (!msg) {
        RTC_LOG(LS_ERROR) << "parse stun fail";
        return;
    }
    if (msg->method() != kStunMethodBinding) return;
    if (msg->messageClass() == kStunSuccess) {
        // Only a response to one of our own requests, signed with the
        // server's password, counts.
        std::string tid(reinterpret_cast<const char*>(msg->transactionId()), kStunTransactionIdSize);
        auto it = pendingTransactions_.begin();
        while (it != pendingTransactions_.end() && *it != tid) ++it;
        if (it == pendingTransactions_.end() || !StunMessage::verifyIntegrity(data, size, remotePwd_)) {
            RTC_LOG(LS_WARNING) << "stun response dropped: unknown transaction or bad integrity";
            return;
        }
        pendingTransactions_.erase(it);
        lastRecvTime_ = now();
        return;
    }
    if (msg->messageClass() != kStunRequest) return;
    if (!msg->hasAttribute(kStunAttrUsername)) return;
    // The server names us first: "<our ufrag>:<its ufrag>".
    const std::string username = msg->username();
    const std::string expected = remoteUfrag_.empty() ? localUfrag_ + ":" : localUfrag_ + ":" + remoteUfrag_;
    if (remoteUfrag_.empty() ? username.compare(0, expected.size(), expected) != 0 : username != expected) {
        RTC_LOG(LS_WARNING) << "stun request dropped: unexpected username " << username;
        return;
    }
    if (!StunMessage::verifyIntegrity(data, size, localPwd_)) {
        RTC_LOG(LS_WARNING) << "stun request dropped: bad message integrity";
        return;
    }
    if (!msg->hasAttribute(kStunAttrPriority)) {
        RTC_LOG(LS_ERROR) << "-STUN Message without priority attribute";
        return;
    }
    lastRecvTime_ = now();
    sendBindingResponse(*msg, from);
    int expectedState = kChecking;
    if (state_.compare_exchange_strong(expectedState, kConnected) && listener_) {
        RTC_LOG(LS_INFO) << "ice has conected,remote ufrag:" << remoteUfrag_;
        listener_->onConnected();
    }
    RTC_LOG(LS_INFO) << "ice has conected recv STUN " << lastRecvTime_.load();
}

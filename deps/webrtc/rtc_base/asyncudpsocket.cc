#include "rtc_base/asyncudpsocket.h"

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {

static const size_t kMaxDatagramSize = 65536;

AsyncUDPSocket* AsyncUDPSocket::Create(AsyncSocket* socket,
                                       const SocketAddress& bind_address) {
  std::unique_ptr<AsyncSocket> owned_socket(socket);
  if (socket->Bind(bind_address) < 0) {
    RTC_LOG(LS_ERROR) << "Bind() failed with error " << socket->GetError();
    return nullptr;
  }
  return new AsyncUDPSocket(owned_socket.release());
}

AsyncUDPSocket* AsyncUDPSocket::Create(SocketFactory* factory,
                                       const SocketAddress& bind_address) {
  AsyncSocket* socket =
      factory->CreateAsyncSocket(bind_address.family(), SOCK_DGRAM);
  if (!socket) return nullptr;
  return Create(socket, bind_address);
}

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket) : socket_(socket) {
  size_ = kMaxDatagramSize;
  buf_ = new char[size_];
  socket_->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncUDPSocket::OnWriteEvent);
}

AsyncUDPSocket::~AsyncUDPSocket() {
  // Closing first stops further events before the buffer goes.
  socket_.reset();
  delete[] buf_;
}

SocketAddress AsyncUDPSocket::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}

SocketAddress AsyncUDPSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncUDPSocket::Send(const void* pv, size_t cb,
                         const PacketOptions& options) {
  SentPacket sent_packet(options.packet_id, TimeMillis());
  int ret = socket_->Send(pv, cb);
  SignalSentPacket(this, sent_packet);
  return ret;
}

int AsyncUDPSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr,
                           const PacketOptions& options) {
  SentPacket sent_packet(options.packet_id, TimeMillis());
  int ret = socket_->SendTo(pv, cb, addr);
  SignalSentPacket(this, sent_packet);
  return ret;
}

int AsyncUDPSocket::Close() { return socket_->Close(); }

AsyncUDPSocket::State AsyncUDPSocket::GetState() const { return STATE_BOUND; }

int AsyncUDPSocket::GetOption(Socket::Option opt, int* value) {
  return socket_->GetOption(opt, value);
}

int AsyncUDPSocket::SetOption(Socket::Option opt, int value) {
  return socket_->SetOption(opt, value);
}

int AsyncUDPSocket::GetError() const { return socket_->GetError(); }

void AsyncUDPSocket::SetError(int error) { socket_->SetError(error); }

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  SocketAddress remote_addr;
  int64_t timestamp;
  int len = socket->RecvFrom(buf_, size_, &remote_addr, &timestamp);
  if (len < 0) {
    // An error of an earlier send (such as an ICMP unreachable) or nothing
    // to read: ignored, the socket stays usable.
    if (!socket->IsBlocking()) {
      RTC_LOG(LS_VERBOSE) << "AsyncUDPSocket[" << GetLocalAddress().ToString()
                          << "] receive failed with error " << socket->GetError();
    }
    return;
  }
  SignalReadPacket(this, buf_, static_cast<size_t>(len), remote_addr,
                   (timestamp > -1 ? PacketTime(timestamp, 0)
                                   : CreatePacketTime(0)));
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* /*socket*/) {
  SignalReadyToSend(this);
}

}  // namespace rtc

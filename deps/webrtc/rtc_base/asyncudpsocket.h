#ifndef RTC_BASE_ASYNCUDPSOCKET_H_
#define RTC_BASE_ASYNCUDPSOCKET_H_

#include <memory>

#include "rtc_base/asyncpacketsocket.h"
#include "rtc_base/socketfactory.h"

namespace rtc {

// A UDP packet socket over an AsyncSocket (owned). Received datagrams are
// raised through SignalReadPacket on the socket server's thread.
class AsyncUDPSocket : public AsyncPacketSocket {
 public:
  // Binds |socket| to |bind_address|; null (and the socket deleted) when
  // binding fails.
  static AsyncUDPSocket* Create(AsyncSocket* socket,
                                const SocketAddress& bind_address);
  static AsyncUDPSocket* Create(SocketFactory* factory,
                                const SocketAddress& bind_address);
  explicit AsyncUDPSocket(AsyncSocket* socket);
  ~AsyncUDPSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Send(const void* pv, size_t cb, const PacketOptions& options) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr,
             const PacketOptions& options) override;
  int Close() override;
  State GetState() const override;
  int GetOption(Socket::Option opt, int* value) override;
  int SetOption(Socket::Option opt, int value) override;
  int GetError() const override;
  void SetError(int error) override;

 private:
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);

  std::unique_ptr<AsyncSocket> socket_;
  char* buf_;
  size_t size_;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNCUDPSOCKET_H_

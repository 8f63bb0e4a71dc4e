#ifndef RTC_BASE_ASYNCSOCKET_H_
#define RTC_BASE_ASYNCSOCKET_H_

#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"

namespace rtc {

// A non-blocking socket that reports readiness through signals, raised on
// the thread that runs its socket server.
class AsyncSocket : public Socket {
 public:
  AsyncSocket();
  ~AsyncSocket() override;

  AsyncSocket* Accept(SocketAddress* paddr) override = 0;

  sigslot::signal1<AsyncSocket*, sigslot::multi_threaded_local> SignalReadEvent;
  sigslot::signal1<AsyncSocket*, sigslot::multi_threaded_local> SignalWriteEvent;
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNCSOCKET_H_

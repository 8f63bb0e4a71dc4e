#ifndef RTC_BASE_SOCKETFACTORY_H_
#define RTC_BASE_SOCKETFACTORY_H_

#include "rtc_base/asyncsocket.h"
#include "rtc_base/socket.h"

namespace rtc {

class SocketFactory {
 public:
  virtual ~SocketFactory() {}

  // A blocking socket of the family (AF_INET, AF_INET6) and type
  // (SOCK_DGRAM, SOCK_STREAM); null when the factory cannot make one.
  virtual Socket* CreateSocket(int family, int type) = 0;
  Socket* CreateSocket(int type) { return CreateSocket(AF_INET, type); }
  // A non-blocking socket whose events are raised on the server's thread.
  virtual AsyncSocket* CreateAsyncSocket(int family, int type) = 0;
  AsyncSocket* CreateAsyncSocket(int type) {
    return CreateAsyncSocket(AF_INET, type);
  }
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKETFACTORY_H_

#ifndef RTC_BASE_PHYSICALSOCKETSERVER_H_
#define RTC_BASE_PHYSICALSOCKETSERVER_H_

#include <stdint.h>

#include <map>
#include <mutex>

#include "rtc_base/asyncsocket.h"
#include "rtc_base/socketserver.h"

namespace rtc {

class PhysicalSocket;

// A socket server over the operating system's sockets, waiting with epoll.
// Socket events are raised on the thread that calls Wait (the owning
// rtc::Thread). Sockets must be deleted before their server.
class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  Socket* CreateSocket(int family, int type) override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;
  // Wraps an existing descriptor (taken over).
  AsyncSocket* WrapSocket(int s);

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  // Internal: sockets register their descriptor and wanted events.
  void Add(PhysicalSocket* socket);
  void Remove(PhysicalSocket* socket);
  void Update(PhysicalSocket* socket);

 private:
  int epoll_fd_ = -1;
  int wakeup_fd_ = -1;
  std::recursive_mutex mutex_;
  std::map<uint64_t, PhysicalSocket*> sockets_;  // by key
  uint64_t next_key_ = 1;
};

}  // namespace rtc

#endif  // RTC_BASE_PHYSICALSOCKETSERVER_H_

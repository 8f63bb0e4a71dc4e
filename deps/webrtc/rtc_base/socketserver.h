#ifndef RTC_BASE_SOCKETSERVER_H_
#define RTC_BASE_SOCKETSERVER_H_

#include <memory>

#include "rtc_base/socketfactory.h"

namespace rtc {

class Thread;

// What a thread waits on between messages: sockets and a wake-up signal.
class SocketServer : public SocketFactory {
 public:
  static const int kForever = -1;

  static std::unique_ptr<SocketServer> CreateDefault();

  // The thread whose loop runs this server (set by the thread).
  virtual void SetMessageQueue(Thread* queue) { queue_ = queue; }
  Thread* message_queue() const { return queue_; }

  // Waits up to cms milliseconds (kForever: without limit) for a wake-up
  // or, when process_io is true, for socket events, which it dispatches.
  // False on an unrecoverable error.
  virtual bool Wait(int cms, bool process_io) = 0;
  // Ends a Wait in progress, or the next one when none runs.
  virtual void WakeUp() = 0;

 private:
  Thread* queue_ = nullptr;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKETSERVER_H_

#ifndef RTC_BASE_THREAD_H_
#define RTC_BASE_THREAD_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtc_base/constructormagic.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/messagequeue.h"
#include "rtc_base/socketserver.h"

namespace rtc {

class Thread;

// Work handed to Thread::Start instead of overriding Thread::Run.
class Runnable {
 public:
  virtual ~Runnable() {}
  virtual void Run(Thread* thread) = 0;

 protected:
  Runnable() {}

 private:
  RTC_DISALLOW_COPY_AND_ASSIGN(Runnable);
};

// Knows the rtc::Thread of the calling OS thread (per library image).
class ThreadManager {
 public:
  static const int kForever = -1;

  static ThreadManager* Instance();

  // The rtc::Thread the caller runs on, or null for a thread that this layer
  // neither started nor wrapped.
  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

  // Makes an rtc::Thread object for the calling OS thread (once); it can
  // then receive posts when it runs ProcessMessages. UnwrapCurrentThread
  // deletes the object made by WrapCurrentThread.
  Thread* WrapCurrentThread();
  void UnwrapCurrentThread();

 private:
  ThreadManager() {}
  RTC_DISALLOW_COPY_AND_ASSIGN(ThreadManager);
};

// A thread with a message queue: posted messages run one at a time in
// posting order (delayed ones when their time has come, after messages
// already queued); synchronous sends (Send/Invoke) are served ahead of posted
// messages. A thread can be stopped and started again; messages posted while
// it is stopped are dropped, messages still queued survive the restart.
//
// A subclass that overrides Run must call Stop() in its own destructor.
class Thread {
 public:
  static const int kForever = -1;

  // With a socket server that makes real (poll-based) sockets.
  Thread();
  // With the given socket server (not owned / owned).
  explicit Thread(SocketServer* ss);
  explicit Thread(std::unique_ptr<SocketServer> ss);
  virtual ~Thread();

  static std::unique_ptr<Thread> CreateWithSocketServer();
  // Without sockets: a plain message-loop thread.
  static std::unique_ptr<Thread> Create();
  static Thread* Current();

  bool IsCurrent() const;

  // Sleeps the calling thread; always true.
  static bool SleepMs(int millis);

  const std::string& name() const { return name_; }
  // Sets the name (and, when obj is given, appends its address). Only
  // before Start; false when the thread runs.
  bool SetName(const std::string& name, const void* obj);

  // Starts the OS thread running Run (or runnable->Run). False when it is
  // already running.
  bool Start(Runnable* runnable = nullptr);

  // Quits the message loop, then joins: messages already due still run, the
  // message in progress finishes. Sends still waiting are released unrun.
  virtual void Stop();

  // The thread's body; the default runs the message loop until Quit.
  virtual void Run();

  // Message loop for up to cms milliseconds (kForever: until Quit). False
  // when the thread was told to quit.
  bool ProcessMessages(int cms);

  // Sends a message and waits until it has been handled. Runs at once when
  // called on this thread. Dropped when the thread is quitting.
  virtual void Send(const Location& posted_from,
                    MessageHandler* phandler,
                    uint32_t id = 0,
                    MessageData* pdata = nullptr);
  void Send(MessageHandler* phandler, uint32_t id = 0,
            MessageData* pdata = nullptr) {
    Send(Location(), phandler, id, pdata);
  }

  // Runs the functor on this thread and returns its result; blocks the
  // caller. On this thread itself it runs at once.
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(const Location& posted_from, FunctorT&& functor) {
    FunctorMessageHandler<ReturnT, typename std::decay<FunctorT>::type> handler(
        std::forward<FunctorT>(functor));
    InvokeInternal(posted_from, &handler);
    return handler.MoveResult();
  }
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(FunctorT&& functor) {
    return Invoke<ReturnT>(Location(), std::forward<FunctorT>(functor));
  }

  // Message queue.
  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();
  bool IsProcessingMessagesForTesting();

  virtual bool Get(Message* pmsg, int cms_wait = kForever,
                   bool process_io = true);
  virtual bool Peek(Message* pmsg, int cms_wait = 0);
  virtual void Post(const Location& posted_from,
                    MessageHandler* phandler,
                    uint32_t id = 0,
                    MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  void Post(MessageHandler* phandler, uint32_t id = 0,
            MessageData* pdata = nullptr, bool time_sensitive = false) {
    Post(Location(), phandler, id, pdata, time_sensitive);
  }
  virtual void PostDelayed(const Location& posted_from,
                           int cms_delay,
                           MessageHandler* phandler,
                           uint32_t id = 0,
                           MessageData* pdata = nullptr);
  void PostDelayed(int cms_delay, MessageHandler* phandler, uint32_t id = 0,
                   MessageData* pdata = nullptr) {
    PostDelayed(Location(), cms_delay, phandler, id, pdata);
  }
  // Runs at the given TimeMillis() value.
  virtual void PostAt(const Location& posted_from,
                      int64_t run_at_ms,
                      MessageHandler* phandler,
                      uint32_t id = 0,
                      MessageData* pdata = nullptr);
  // Removes the messages of phandler (all handlers when null) and id
  // (MQID_ANY: every id), posted, delayed and sent; their data goes to
  // |removed| when given, else it is deleted. A removed send releases its
  // waiting sender.
  virtual void Clear(MessageHandler* phandler,
                     uint32_t id = MQID_ANY,
                     MessageList* removed = nullptr);
  virtual void Dispatch(Message* pmsg);
  // Handles the sends waiting for this thread (on this thread).
  virtual void ReceiveSends();
  // Milliseconds until the next message is due: 0 when one is ready,
  // kForever when none is queued.
  virtual int GetDelay();

  bool empty() { return size() == 0u; }
  size_t size();

  // Deletes |doomed| on this thread, after the messages queued before it.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) Post(Location(), nullptr, MQID_DISPOSE, new DisposeData<T>(doomed));
  }

  SocketServer* socketserver() { return ss_; }
  void WakeUpSocketServer();

  // True while the OS thread exists (started and not yet joined).
  bool RunningForTest() { return running(); }
  // True for threads started by Start (false for wrapped ones).
  bool IsOwned() const { return owned_; }

  // Makes this object the rtc::Thread of the calling OS thread.
  bool WrapCurrent();
  void UnwrapCurrent();

 protected:
  // Waits for the OS thread to end (Stop calls it after Quit).
  void Join();
  bool running();

 private:
  struct SendState;
  struct SendEntry {
    Message msg;
    std::shared_ptr<SendState> state;
  };
  struct DelayedEntry {
    int64_t run_at_ms;
    uint64_t seq;
    Message msg;
  };

  static void* PreRun(void* pv);
  void InvokeInternal(const Location& posted_from, MessageHandler* handler);
  void ReleaseSends(std::list<SendEntry>* sends);
  void Init();

  std::mutex crit_;
  std::list<Message> msgq_;
  std::vector<DelayedEntry> dmsgq_;  // a heap, earliest first
  std::list<SendEntry> sendlist_;
  uint64_t dmsgq_next_num_ = 0;
  bool peek_keep_ = false;
  Message msg_peek_;
  std::atomic<bool> stop_{false};

  SocketServer* ss_ = nullptr;
  std::unique_ptr<SocketServer> own_ss_;

  std::string name_;
  Runnable* runnable_ = nullptr;
  std::mutex thread_mutex_;  // guards thread_ and running_
  pthread_t thread_ = 0;
  bool running_ = false;
  bool owned_ = true;

  RTC_DISALLOW_COPY_AND_ASSIGN(Thread);
};

// Operations over every live rtc::Thread of this library image.
class MessageQueueManager {
 public:
  // Removes the messages of |handler| from every thread.
  static void Clear(MessageHandler* handler);
  // Wakes every thread's loop (used when a fake clock moves).
  static void WakeUpAll();
};

// Wraps the calling OS thread in an rtc::Thread for the life of the object.
class AutoThread : public Thread {
 public:
  AutoThread();
  ~AutoThread() override;

 private:
  Thread* old_current_;
  RTC_DISALLOW_COPY_AND_ASSIGN(AutoThread);
};

}  // namespace rtc

#endif  // RTC_BASE_THREAD_H_

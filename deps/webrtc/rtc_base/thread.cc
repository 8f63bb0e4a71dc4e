/*
 * Runs a message loop on an OS thread, either one it starts or the calling one it wraps. Posted
 * messages wait in msgq_, delayed ones in a heap ordered by due time, and blocking sends in
 * sendlist_, all guarded by crit_. Get serves sends first, moves due messages to msgq_, returns
 * one, or sleeps in the socket server until something wakes it. Whoever queues work therefore
 * calls WakeUpSocketServer afterwards. Handlers run without crit_ held, so they may post, send or
 * clear on the same thread. Once Quit sets the stop flag new work is dropped, while messages
 * already queued can still be fetched.
 */
#include "rtc_base/thread.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>

#include "rtc_base/logging.h"
#include "rtc_base/nullsocketserver.h"
#include "rtc_base/physicalsocketserver.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// The rtc::Thread of the calling OS thread, per library image.
thread_local Thread* t_current_thread = nullptr;

// Every live thread, so that a destroyed handler's messages can be removed
// everywhere and a fake clock can wake every loop. Made on first use and
// never destroyed.
class ThreadRegistry {
 public:
  static ThreadRegistry* Instance() {
    static ThreadRegistry* registry = new ThreadRegistry();
    return registry;
  }
  void Add(Thread* t) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    threads_.push_back(t);
  }
  void Remove(Thread* t) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    threads_.erase(std::remove(threads_.begin(), threads_.end(), t),
                   threads_.end());
  }
  void Clear(MessageHandler* handler) {
    // Recursive: deleting cleared data may destroy another handler.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (Thread* t : threads_) t->Clear(handler);
  }
  void WakeAll() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (Thread* t : threads_) t->WakeUpSocketServer();
  }

 private:
  std::recursive_mutex mutex_;
  std::vector<Thread*> threads_;
};

// The standard heap functions put the greatest element in front, so "later" serves as the ordering
// to bring the earliest message there. Equal times fall back to the sequence number: of two
// messages due at 100, the one posted first comes out first.
bool DelayedLater(const int64_t a_time, uint64_t a_seq, const int64_t b_time,
                  uint64_t b_seq) {
  if (a_time != b_time) return a_time > b_time;
  return a_seq > b_seq;
}

}  // namespace

void MessageQueueManager::Clear(MessageHandler* handler) {
  ThreadRegistry::Instance()->Clear(handler);
}

void MessageQueueManager::WakeUpAll() { ThreadRegistry::Instance()->WakeAll(); }

// Takes the handler's queued messages out of every registered thread, so none is dispatched to a
// dead object. It does not wait for an OnMessage call already running on another thread.
MessageHandler::~MessageHandler() { ThreadRegistry::Instance()->Clear(this); }

// ThreadManager ---------------------------------------------------------

ThreadManager* ThreadManager::Instance() {
  static ThreadManager* manager = new ThreadManager();
  return manager;
}

Thread* ThreadManager::CurrentThread() { return t_current_thread; }

void ThreadManager::SetCurrentThread(Thread* thread) {
  t_current_thread = thread;
}

Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (result == nullptr) {
    result = new Thread(SocketServer::CreateDefault());
    result->WrapCurrent();
  }
  return result;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* t = CurrentThread();
  // Threads that were started are owned and are left alone here; a wrapper made by
  // WrapCurrentThread is deleted.
  if (t && !t->IsOwned()) {
    t->UnwrapCurrent();
    delete t;
  }
}

// Thread ------------------------------------------------------------------

struct Thread::SendState {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  Thread* waiter = nullptr;  // the sender's rtc::Thread, when it has one

  // Wakes the sender in both ways it may be waiting: on cv if it is a plain OS thread, or in its
  // socket server if it has a Thread. The flag is set under the mutex so that a sender about to
  // wait on cv cannot miss it.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
    }
    cv.notify_all();
    if (waiter) waiter->WakeUpSocketServer();
  }
  bool IsReady() {
    std::lock_guard<std::mutex> lock(mutex);
    return ready;
  }
};

Thread::Thread() : Thread(SocketServer::CreateDefault()) {}

// The server is borrowed and must outlive the thread; the unique_ptr constructor below takes
// ownership.
Thread::Thread(SocketServer* ss) : ss_(ss) { Init(); }

Thread::Thread(std::unique_ptr<SocketServer> ss)
    : ss_(ss.get()), own_ss_(std::move(ss)) {
  Init();
}

void Thread::Init() {
  // The loop needs a server to sleep in, so a null one is replaced by a server without socket I/O.
  if (!ss_) {
    own_ss_.reset(new NullSocketServer());
    ss_ = own_ss_.get();
  }
  ss_->SetMessageQueue(this);
  SetName("Thread", this);
  ThreadRegistry::Instance()->Add(this);
}

Thread::~Thread() {
  // Stopping comes first so that the loop has ended before the state it uses is taken apart.
  Stop();
  ThreadRegistry::Instance()->Remove(this);
  if (t_current_thread == this) t_current_thread = nullptr;
  // Drop what is left (deleting the data) and release waiting senders.
  Clear(nullptr);
  // A borrowed server may live on, so it must not keep a pointer to this thread.
  ss_->SetMessageQueue(nullptr);
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::unique_ptr<Thread>(new Thread(SocketServer::CreateDefault()));
}

std::unique_ptr<Thread> Thread::Create() {
  return std::unique_ptr<Thread>(
      new Thread(std::unique_ptr<SocketServer>(new NullSocketServer())));
}

Thread* Thread::Current() { return t_current_thread; }

bool Thread::IsCurrent() const { return t_current_thread == this; }

bool Thread::SleepMs(int milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (milliseconds % 1000) * 1000000;
  // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the loop
  // sleeps only for the rest. 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return true;
}

bool Thread::SetName(const std::string& name, const void* obj) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // The name is fixed while running, because PreRun reads it without the lock.
  if (running_) return false;
  name_ = name;
  if (obj) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), " 0x%p", obj);
    name_ += buf;
  }
  return true;
}

bool Thread::running() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  return running_;
}

bool Thread::Start(Runnable* runnable) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (running_) return false;
  Restart();  // a stopped thread may be started again
  // These fields are set before pthread_create because the new thread may read them at once.
  runnable_ = runnable;
  owned_ = true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error_code = pthread_create(&thread_, &attr, PreRun, this);
  pthread_attr_destroy(&attr);
  if (error_code != 0) {
    RTC_LOG(LS_ERROR) << "Unable to create pthread, error " << error_code;
    thread_ = 0;
    return false;
  }
  running_ = true;
  return true;
}

void* Thread::PreRun(void* pv) {
  Thread* thread = static_cast<Thread*>(pv);
  // Set before any user code runs, so that Current() and IsCurrent() work inside Run.
  t_current_thread = thread;
  SetCurrentThreadName(thread->name_.c_str());
  if (thread->runnable_) {
    thread->runnable_->Run(thread);
  } else {
    thread->Run();
  }
  t_current_thread = nullptr;
  return nullptr;
}

void Thread::Run() { ProcessMessages(kForever); }

void Thread::Join() {
  pthread_t to_join = 0;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!running_) return;
    if (pthread_equal(thread_, pthread_self())) {
      RTC_LOG(LS_ERROR) << "Thread " << name_ << " cannot join itself";
      return;
    }
    // The handle is copied and the lock dropped before joining: the ending thread may still call
    // running(), which needs this lock. running_ stays true until the join has finished.
    to_join = thread_;
  }
  pthread_join(to_join, nullptr);
  std::lock_guard<std::mutex> lock(thread_mutex_);
  thread_ = 0;
  running_ = false;
}

void Thread::Stop() {
  Quit();
  Join();
  if (running()) return;  // stopped from its own thread: nothing to release
  // Nobody serves the sends still waiting: release their senders.
  std::list<SendEntry> sends;
  {
    // Pairs with the second quit check in Send. A send that took crit_ earlier is in this list and
    // gets released; one that takes it later sees the flag and gives up.
    std::lock_guard<std::mutex> lock(crit_);
    sends.swap(sendlist_);
  }
  ReleaseSends(&sends);
}

// The handler never runs for these entries, so their data is deleted here, and the blocked Send
// returns as if it had been served.
void Thread::ReleaseSends(std::list<SendEntry>* sends) {
  for (SendEntry& e : *sends) {
    delete e.msg.pdata;
    e.msg.pdata = nullptr;
    e.state->Release();
  }
  sends->clear();
}

// Refuses when the OS thread already has a Thread. running_ stays false for a wrapper, so Join
// returns at once.
bool Thread::WrapCurrent() {
  if (t_current_thread) return false;
  std::lock_guard<std::mutex> lock(thread_mutex_);
  owned_ = false;
  t_current_thread = this;
  return true;
}

void Thread::UnwrapCurrent() {
  if (t_current_thread == this) t_current_thread = nullptr;
}

// Message queue -------------------------------------------------------------

void Thread::Quit() {
  // The flag is set before the wake-up, so the loop finds it when it wakes.
  stop_.store(true);
  WakeUpSocketServer();
}

bool Thread::IsQuitting() { return stop_.load(); }

void Thread::Restart() { stop_.store(false); }

bool Thread::IsProcessingMessagesForTesting() {
  return running() && !IsQuitting();
}

void Thread::WakeUpSocketServer() { ss_->WakeUp(); }

bool Thread::Peek(Message* pmsg, int cms_wait) {
  if (peek_keep_) {
    *pmsg = msg_peek_;
    return true;
  }
  if (!Get(pmsg, cms_wait)) return false;
  // The message has left the queue and is held here until the next Get returns it or Clear removes
  // it.
  msg_peek_ = *pmsg;
  peek_keep_ = true;
  return true;
}

bool Thread::Get(Message* pmsg, int cms_wait, bool process_io) {
  // A peeked message is returned first.
  if (peek_keep_) {
    *pmsg = msg_peek_;
    peek_keep_ = false;
    return true;
  }

  int64_t cms_total = cms_wait;
  int64_t cms_elapsed = 0;
  int64_t ms_start = TimeMillis();
  int64_t ms_current = ms_start;
  while (true) {
    // Sends first.
    ReceiveSends();

    int64_t cms_delay_next = kForever;
    bool first_pass = true;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(crit_);
        if (first_pass) {
          first_pass = false;
          // Delayed messages that are due join the back of the queue.
          auto later = [](const DelayedEntry& a, const DelayedEntry& b) {
            return DelayedLater(a.run_at_ms, a.seq, b.run_at_ms, b.seq);
          };
          while (!dmsgq_.empty()) {
            if (ms_current < dmsgq_.front().run_at_ms) {
              // The front is the earliest entry, so nothing behind it is due either, and its
              // remaining time limits the sleep.
              cms_delay_next = dmsgq_.front().run_at_ms - ms_current;
              break;
            }
            std::pop_heap(dmsgq_.begin(), dmsgq_.end(), later);
            msgq_.push_back(dmsgq_.back().msg);
            dmsgq_.pop_back();
          }
        }
        if (msgq_.empty()) break;
        *pmsg = msgq_.front();
        msgq_.pop_front();
      }
      // Such a message only carries data to be deleted on this thread. It is consumed here, and
      // the caller's copy is reset so that it does not keep the deleted pointer.
      if (pmsg->message_id == MQID_DISPOSE && pmsg->phandler == nullptr) {
        delete pmsg->pdata;
        *pmsg = Message();
        continue;
      }
      return true;
    }

    // Tested only once the queue is empty, so messages posted before Quit are still delivered.
    if (IsQuitting()) break;

    int64_t cms_next;
    if (cms_wait == kForever) {
      cms_next = cms_delay_next;
    } else {
      // kForever is a marker and not a duration, so it is kept out of the minimum. With a wait of
      // 100, 30 elapsed and a delayed message due in 20, the sleep is 20 rather than 70.
      cms_next = std::max<int64_t>(0, cms_total - cms_elapsed);
      if ((cms_delay_next != kForever) && (cms_delay_next < cms_next))
        cms_next = cms_delay_next;
    }

    if (!ss_->Wait(static_cast<int>(cms_next), process_io)) return false;

    ms_current = TimeMillis();
    cms_elapsed = ms_current - ms_start;
    if (cms_wait != kForever && cms_elapsed >= cms_wait) return false;
  }
  return false;
}

void Thread::Post(const Location& posted_from, MessageHandler* phandler,
                  uint32_t id, MessageData* pdata, bool time_sensitive) {
  // Post takes ownership of pdata, so a dropped message must delete it.
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(crit_);
    Message msg;
    msg.posted_from = posted_from;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    msg.ts_sensitive = time_sensitive ? TimeMillis() + 150 : 0;
    msgq_.push_back(msg);
  }
  WakeUpSocketServer();
}

void Thread::PostDelayed(const Location& posted_from, int cms_delay,
                         MessageHandler* phandler, uint32_t id,
                         MessageData* pdata) {
  // Negative delays count as 0. Even then the message passes through the delayed heap and joins
  // msgq_ behind what is already there.
  PostAt(posted_from, TimeMillis() + std::max(cms_delay, 0), phandler, id,
         pdata);
}

void Thread::PostAt(const Location& posted_from, int64_t run_at_ms,
                    MessageHandler* phandler, uint32_t id,
                    MessageData* pdata) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(crit_);
    DelayedEntry e;
    e.run_at_ms = run_at_ms;
    // Numbered under the lock, so messages with the same due time keep their posting order.
    e.seq = dmsgq_next_num_++;
    e.msg.posted_from = posted_from;
    e.msg.phandler = phandler;
    e.msg.message_id = id;
    e.msg.pdata = pdata;
    dmsgq_.push_back(e);
    std::push_heap(dmsgq_.begin(), dmsgq_.end(),
                   [](const DelayedEntry& a, const DelayedEntry& b) {
                     return DelayedLater(a.run_at_ms, a.seq, b.run_at_ms, b.seq);
                   });
  }
  WakeUpSocketServer();
}

int Thread::GetDelay() {
  std::lock_guard<std::mutex> lock(crit_);
  if (!msgq_.empty() || !sendlist_.empty()) return 0;
  if (!dmsgq_.empty()) {
    int64_t delay = dmsgq_.front().run_at_ms - TimeMillis();
    // An overdue message gives a negative difference, which is reported as 0.
    return delay < 0 ? 0 : static_cast<int>(delay);
  }
  return kForever;
}

size_t Thread::size() {
  std::lock_guard<std::mutex> lock(crit_);
  return msgq_.size() + dmsgq_.size() + sendlist_.size() + (peek_keep_ ? 1u : 0u);
}

void Thread::Clear(MessageHandler* phandler, uint32_t id,
                   MessageList* removed) {
  // Deletion waits until crit_ is released, because destroying the data may destroy a handler,
  // whose own Clear would lock this non-recursive mutex again.
  std::list<MessageData*> doomed;
  std::list<SendEntry> released;
  {
    std::lock_guard<std::mutex> lock(crit_);
    auto take = [&](Message& msg) {
      // With a removed list, the caller takes over the data of these messages. Pending sends are
      // not put there; their data is deleted and their senders released.
      if (removed) {
        removed->push_back(msg);
      } else {
        doomed.push_back(msg.pdata);
      }
    };
    if (peek_keep_ && msg_peek_.Match(phandler, id)) {
      take(msg_peek_);
      peek_keep_ = false;
    }
    for (auto it = msgq_.begin(); it != msgq_.end();) {
      if (it->Match(phandler, id)) {
        take(*it);
        it = msgq_.erase(it);
      } else {
        ++it;
      }
    }
    bool changed = false;
    for (auto it = dmsgq_.begin(); it != dmsgq_.end();) {
      if (it->msg.Match(phandler, id)) {
        take(it->msg);
        it = dmsgq_.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    if (changed) {
      // Erasing from the middle breaks the heap order that Get relies on to find the earliest
      // message.
      std::make_heap(dmsgq_.begin(), dmsgq_.end(),
                     [](const DelayedEntry& a, const DelayedEntry& b) {
                       return DelayedLater(a.run_at_ms, a.seq, b.run_at_ms,
                                           b.seq);
                     });
    }
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      if (it->msg.Match(phandler, id)) {
        released.push_back(*it);
        it = sendlist_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Data is deleted and senders released outside the lock.
  for (MessageData* d : doomed) delete d;
  ReleaseSends(&released);
}

void Thread::Dispatch(Message* pmsg) {
  // Nothing deletes pdata after the call, so the handler takes it over.
  if (pmsg->phandler) pmsg->phandler->OnMessage(pmsg);
}

bool Thread::ProcessMessages(int cms_loop) {
  int64_t ms_end = (kForever == cms_loop) ? 0 : TimeAfter(cms_loop);
  int cms_next = cms_loop;
  while (true) {
    Message msg;
    // Get fails when time runs out or the thread is quitting; false is returned only for quitting.
    if (!Get(&msg, cms_next)) return !IsQuitting();
    Dispatch(&msg);
    if (cms_loop != kForever) {
      // The remaining time is computed again after each message, so a steady stream of messages
      // cannot stretch a bounded run indefinitely.
      cms_next = static_cast<int>(TimeUntil(ms_end));
      if (cms_next < 0) return true;
    }
  }
}

// Sends -------------------------------------------------------------------

void Thread::Send(const Location& posted_from, MessageHandler* phandler,
                  uint32_t id, MessageData* pdata) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  Message msg;
  msg.posted_from = posted_from;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  // Queueing to itself would block forever, since this thread would be the one to serve the send,
  // so the handler is called directly.
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return;
  }

  Thread* current = Thread::Current();
  // Shared because Release still uses cv after making ready visible, when the sender may already
  // have returned.
  auto state = std::make_shared<SendState>();
  state->waiter = current;
  {
    std::lock_guard<std::mutex> lock(crit_);
    // Checked again under the lock: Stop releases what is queued after it
    // set the flag, so nothing can be queued behind its back.
    if (IsQuitting()) {
      delete pdata;
      return;
    }
    sendlist_.push_back(SendEntry{msg, state});
  }
  WakeUpSocketServer();

  if (current) {
    // Serve sends to our own thread while waiting, so two threads sending
    // to each other do not deadlock.
    while (!state->IsReady()) {
      current->ReceiveSends();
      // ReceiveSends can take long, so the flag is tested again before sleeping. A release after
      // this test is not lost, because a wake-up with no Wait running ends the next one.
      if (state->IsReady()) break;
      current->socketserver()->Wait(kForever, false);
    }
  } else {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers both a release that came before the wait and spurious wake-ups.
    state->cv.wait(lock, [&] { return state->ready; });
  }
}

void Thread::ReceiveSends() {
  while (true) {
    SendEntry entry;
    {
      std::lock_guard<std::mutex> lock(crit_);
      if (sendlist_.empty()) return;
      entry = sendlist_.front();
      // Entries are taken one at a time and the lock is dropped before the handler runs, so the
      // handler may queue more work on this thread.
      sendlist_.pop_front();
    }
    entry.msg.phandler->OnMessage(&entry.msg);
    entry.state->Release();
  }
}

void Thread::InvokeInternal(const Location& posted_from,
                            MessageHandler* handler) {
  Send(posted_from, handler);
}

// AutoThread -----------------------------------------------------------------

AutoThread::AutoThread()
    : Thread(SocketServer::CreateDefault()), old_current_(Thread::Current()) {
  // WrapCurrent refuses while another Thread is current, so the old one is set aside and put back
  // by the destructor.
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  WrapCurrent();
}

AutoThread::~AutoThread() {
  // Stopping sets the quit flag, so handlers run by the loop below cannot post more messages here,
  // and Get ends once the queue is empty.
  Thread::Stop();
  // Handle what is left, as the owner of this OS thread would.
  if (Thread::Current() == this) {
    Message msg;
    while (Get(&msg, 0)) Dispatch(&msg);
    UnwrapCurrent();
  }
  // Restored before the base destructor runs, which clears the current thread only if it is still
  // this one.
  ThreadManager::Instance()->SetCurrentThread(old_current_);
}

}  // namespace rtc

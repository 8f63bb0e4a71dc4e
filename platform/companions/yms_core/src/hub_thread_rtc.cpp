// Hub threads over rtc_base: one rtc::Thread per hub thread, tasks posted
// through an rtc::AsyncInvoker.
#ifdef YMS_CORE_HUB_OVER_RTC

#include <atomic>

#include "hub_thread.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace yms_core {

namespace {

// Once _stopped is set, post() drops new tasks and invoke() refuses callers from other threads,
// while a task already on this thread can still invoke() inline.
class RtcHubThread : public HubThread {
 public:
  explicit RtcHubThread(const std::string& name) : _thread(rtc::Thread::Create()) {
    _thread->SetName(name, nullptr);
    _thread->Start();
  }
  ~RtcHubThread() override { stop(); }

  void post(std::function<void()> task, int delayMs) override {
    if (_stopped) return;
    if (delayMs > 0) {
      _invoker.AsyncInvokeDelayed<void>(rtc::Location(), _thread.get(), std::move(task),
                                        static_cast<uint32_t>(delayMs));
    } else {
      _invoker.AsyncInvoke<void>(rtc::Location(), _thread.get(), std::move(task));
    }
  }

  bool invoke(const std::function<void()>& task) override {
    // Runs inline because a thread that waited for its own loop would never get the task done.
    if (_thread->IsCurrent()) {
      task();
      return true;
    }
    if (_stopped) return false;
    // Stays false if Invoke() returns without having run the lambda, which is how a caller learns
    // that the loop quit first.
    bool ran = false;
    _thread->Invoke<void>(rtc::Location(), [&] {
      task();
      ran = true;
    });
    return ran;
  }

  bool isCurrent() const override { return _thread->IsCurrent(); }

  void stop() override {
    // exchange() lets only the first caller through, so the destructor's stop() after an explicit
    // one does nothing.
    if (_stopped.exchange(true)) return;
    _thread->Stop();
    // Clearing follows Stop(), when the loop no longer takes tasks from the queue.
    _invoker.Clear();
  }

 private:
  std::atomic<bool> _stopped{false};
  rtc::AsyncInvoker _invoker;            // destroyed after the thread
  std::unique_ptr<rtc::Thread> _thread;  // destroyed first: its queue goes
};

}  // namespace

std::unique_ptr<HubThread> createHubThread(const std::string& name) { return std::make_unique<RtcHubThread>(name); }

}  // namespace yms_core

#endif  // YMS_CORE_HUB_OVER_RTC

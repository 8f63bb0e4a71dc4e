// Hub threads over rtc_base: one rtc::Thread per hub thread, tasks posted
// through an rtc::AsyncInvoker.
#ifdef YMS_CORE_HUB_OVER_RTC

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "hub_thread.h"
#include "test_clock_internal.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace yms_core {

namespace {

class RtcHubThread : public HubThread {
 public:
  explicit RtcHubThread(const std::string& name) : _thread(rtc::Thread::Create()) {
    _thread->SetName(name, nullptr);
    _thread->Start();
    registerHubWaker(this, [this] { promoteDue(); });
  }
  ~RtcHubThread() override {
    unregisterHubWaker(this);
    stop();
  }

  // Delayed tasks wait here and join the thread's queue once due, always ahead
  // of a task posted after they fell due (also when a test clock moved time).
  void post(std::function<void()> task, int delayMs) override {
    if (_stopped) return;
    if (delayMs <= 0 && noneDelayed()) {
      _invoker.AsyncInvoke<void>(rtc::Location(), _thread.get(), std::move(task));
      return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (delayMs > 0) {
      _delayed.emplace(std::make_pair(rtc::TimeMillis() + delayMs, _seq++), std::move(task));
      _delayedCount.store(_delayed.size(), std::memory_order_release);
      _invoker.AsyncInvokeDelayed<void>(rtc::Location(), _thread.get(), [this] { promoteDue(); },
                                        static_cast<uint32_t>(delayMs));
    } else {
      promoteDueLocked();
      _invoker.AsyncInvoke<void>(rtc::Location(), _thread.get(), std::move(task));
    }
  }

  void postWith(Runner run, void* context, std::shared_ptr<YmsConsumerGuard> guard, std::function<void()>&& task,
                int delayMs) override {
    if (delayMs > 0) {
      HubThread::postWith(run, context, std::move(guard), std::move(task), delayMs);
      return;
    }
    if (_stopped) return;
    if (noneDelayed()) {
      _invoker.AsyncInvoke<void>(rtc::Location(), _thread.get(), Call{run, context, std::move(guard), std::move(task)});
      return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    promoteDueLocked();
    _invoker.AsyncInvoke<void>(rtc::Location(), _thread.get(), Call{run, context, std::move(guard), std::move(task)});
  }

  bool invoke(const std::function<void()>& task) override {
    if (_thread->IsCurrent()) {
      task();
      return true;
    }
    if (_stopped) return false;
    bool ran = false;
    _thread->Invoke<void>(rtc::Location(), [&] {
      task();
      ran = true;
    });
    return ran;
  }

  bool isCurrent() const override { return _thread->IsCurrent(); }

  void stop() override {
    if (_stopped.exchange(true)) return;
    _thread->Stop();
    _invoker.Clear();
    std::lock_guard<std::mutex> lock(_mutex);
    _delayed.clear();
    _delayedCount.store(0, std::memory_order_release);
  }

 private:
  // Without delayed tasks nothing can fall due ahead of a task posted now:
  // the thread's own queue keeps the order, and no lock of ours is needed.
  bool noneDelayed() const { return _delayedCount.load(std::memory_order_acquire) == 0; }

  void promoteDue() {
    if (_stopped) return;
    std::lock_guard<std::mutex> lock(_mutex);
    promoteDueLocked();
  }

  void promoteDueLocked() {
    if (_delayed.empty()) return;
    const int64_t now = rtc::TimeMillis();
    while (!_delayed.empty() && _delayed.begin()->first.first <= now) {
      _invoker.AsyncInvoke<void>(rtc::Location(), _thread.get(), std::move(_delayed.begin()->second));
      _delayed.erase(_delayed.begin());
    }
    _delayedCount.store(_delayed.size(), std::memory_order_release);
  }

  // A task of postWith, held by the invoker's closure itself.
  struct Call {
    Runner run;
    void* context;
    std::shared_ptr<YmsConsumerGuard> guard;
    std::function<void()> task;
    void operator()() { run(context, guard.get(), task); }
  };

  std::mutex _mutex;  // delayed tasks; held while due ones are queued, so they keep their order
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> _delayed;  // (due ms, order) -> task
  std::atomic<size_t> _delayedCount{0};  // _delayed.size(), read without the lock
  uint64_t _seq = 0;
  std::atomic<bool> _stopped{false};
  rtc::AsyncInvoker _invoker;            // destroyed after the thread
  std::unique_ptr<rtc::Thread> _thread;  // destroyed first: its queue goes
};

}  // namespace

std::unique_ptr<HubThread> createHubThread(const std::string& name) { return std::make_unique<RtcHubThread>(name); }

}  // namespace yms_core

#endif  // YMS_CORE_HUB_OVER_RTC

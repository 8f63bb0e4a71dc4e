#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "modules/utility/include/process_thread.h"
#include "rtc_base/checks.h"
#include "rtc_base/platform_thread.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Longest sleep when no module is due (a module may still be woken).
const int64_t kMaxWaitMs = 60 * 1000;

// The thread never holds its lock while it calls into a module, so a module
// may register, deregister or wake modules from its own Process() and other
// threads holding the module's locks may call in without a lock-order
// problem. Deregistration waits until the module is no longer being called.
class ProcessThreadImpl : public ProcessThread {
 public:
  ProcessThreadImpl(const char* thread_name, Clock* clock)
      : name_(thread_name ? thread_name : "ProcessThread"), clock_(clock) {}

  ~ProcessThreadImpl() override {
    Stop();
  }

  void Start() override {
    std::list<Module*> attach;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (thread_)
        return;
      stop_ = false;
      for (ModuleCallback& m : modules_) {
        m.needs_query = true;
        attach.push_back(m.module);
      }
      thread_.reset(new rtc::PlatformThread(&ProcessThreadImpl::Run, this, name_.c_str()));
    }
    for (Module* module : attach)
      module->ProcessThreadAttached(this);
    thread_->Start();
  }

  void Stop() override {
    std::unique_ptr<rtc::PlatformThread> thread;
    std::list<Module*> detach;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (!thread_)
        return;
      stop_ = true;
      wake_cv_.notify_all();
      thread.swap(thread_);
    }
    thread->Stop();
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (ModuleCallback& m : modules_)
        detach.push_back(m.module);
    }
    for (Module* module : detach)
      module->ProcessThreadAttached(nullptr);
  }

  void WakeUp(Module* module) override {
    std::lock_guard<std::mutex> lock(lock_);
    for (ModuleCallback& m : modules_) {
      if (module == nullptr) {
        m.needs_query = true;
      } else if (m.module == module) {
        m.run_now = true;
      }
    }
    wake_pending_ = true;
    wake_cv_.notify_all();
  }

  void RegisterModule(Module* module, const rtc::Location& from) override {
    RTC_DCHECK(module);
    bool started;
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (const ModuleCallback& m : modules_) {
        RTC_CHECK(m.module != module) << "module registered twice, again from " << from.ToString();
      }
      ModuleCallback entry;
      entry.module = module;
      entry.location = from;
      modules_.push_back(entry);
      started = thread_ != nullptr;
    }
    // Attach before the thread can call the module's Process().
    if (started)
      module->ProcessThreadAttached(this);
    std::lock_guard<std::mutex> lock(lock_);
    wake_pending_ = true;
    wake_cv_.notify_all();
  }

  void DeRegisterModule(Module* module) override {
    bool found = false;
    bool started;
    {
      std::unique_lock<std::mutex> lock(lock_);
      // Out of the list first: a module that is always due (its Process()
      // takes longer than its period) would otherwise be chosen again
      // before this thread gets the lock back.
      for (auto it = modules_.begin(); it != modules_.end(); ++it) {
        if (it->module == module) {
          modules_.erase(it);
          found = true;
          break;
        }
      }
      // From the module's own Process() there is nothing to wait for.
      if (!(running_ == module && rtc::IsThreadRefEqual(running_thread_, rtc::CurrentThreadRef()))) {
        idle_cv_.wait(lock, [&] { return running_ != module; });
      }
      started = thread_ != nullptr;
    }
    if (found && started)
      module->ProcessThreadAttached(nullptr);
  }

 private:
  struct ModuleCallback {
    Module* module = nullptr;
    rtc::Location location;
    int64_t next_callback = 0;
    bool needs_query = true;  // TimeUntilNextProcess() not asked since the last run
    bool run_now = false;     // woken for an immediate run
  };

  static void Run(void* obj) { static_cast<ProcessThreadImpl*>(obj)->Loop(); }

  // Calls one module outside the lock; the module stays registered meanwhile.
  template <typename F>
  void CallModule(std::unique_lock<std::mutex>& lock, Module* module, F&& f) {
    running_ = module;
    running_thread_ = rtc::CurrentThreadRef();
    lock.unlock();
    f();
    lock.lock();
    running_ = nullptr;
    idle_cv_.notify_all();
  }

  ModuleCallback* Find(Module* module) {
    for (ModuleCallback& m : modules_)
      if (m.module == module)
        return &m;
    return nullptr;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
      const int64_t now = clock_->TimeInMilliseconds();
      // A module whose next run time is unknown, or that is due.
      ModuleCallback* chosen = nullptr;
      bool process = false;
      int64_t next_checkpoint = now + kMaxWaitMs;
      for (ModuleCallback& m : modules_) {
        if (m.run_now || (!m.needs_query && m.next_callback <= now)) {
          chosen = &m;
          process = true;
          break;
        }
        if (m.needs_query) {
          chosen = &m;
          break;
        }
        next_checkpoint = std::min(next_checkpoint, m.next_callback);
      }
      if (chosen) {
        Module* module = chosen->module;
        chosen->run_now = false;
        int64_t until_next = 0;
        CallModule(lock, module, [&] {
          if (process)
            module->Process();
          until_next = module->TimeUntilNextProcess();
        });
        if (ModuleCallback* m = Find(module)) {
          m->needs_query = false;
          // Times after a Process() count from when it started, so a module
          // that is behind comes round again at once.
          m->next_callback = now + until_next;
        }
        continue;
      }
      if (wake_pending_) {
        wake_pending_ = false;
        continue;
      }
      const int64_t wait_ms = std::max<int64_t>(0, next_checkpoint - now);
      wake_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                        [this] { return stop_ || wake_pending_; });
      wake_pending_ = false;
    }
  }

  const std::string name_;
  Clock* const clock_;
  std::mutex lock_;
  std::condition_variable wake_cv_;
  std::condition_variable idle_cv_;
  bool wake_pending_ = false;
  bool stop_ = false;
  std::list<ModuleCallback> modules_;
  Module* running_ = nullptr;
  rtc::PlatformThreadRef running_thread_{};
  std::unique_ptr<rtc::PlatformThread> thread_;
};

}  // namespace

ProcessThread::~ProcessThread() {}

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return Create(thread_name, Clock::GetRealTimeClock());
}

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name, Clock* clock) {
  return std::unique_ptr<ProcessThread>(new ProcessThreadImpl(thread_name, clock));
}

}  // namespace webrtc

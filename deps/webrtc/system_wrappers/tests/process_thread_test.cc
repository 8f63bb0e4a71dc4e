#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/utility/include/process_thread.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// A module that wants to run every |period_ms| of the given clock, counting
// from its first scheduled time. Tests wait on its state through a condition
// variable, never on wall time.
class PeriodicModule : public Module {
 public:
  PeriodicModule(Clock* clock, int64_t period_ms)
      : clock_(clock), period_ms_(period_ms), next_run_(clock->TimeInMilliseconds() + period_ms) {}

  int64_t TimeUntilNextProcess() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t until = next_run_ - clock_->TimeInMilliseconds();
    if (until > 0) {
      idle_ = true;
      cv_.notify_all();
    }
    return until;
  }
  void Process() override {
    std::lock_guard<std::mutex> lock(mutex_);
    run_times_.push_back(clock_->TimeInMilliseconds());
    next_run_ += period_ms_;
    idle_ = false;
    cv_.notify_all();
  }
  void ProcessThreadAttached(ProcessThread* thread) override {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_.push_back(thread);
  }

  void ExpectBusy() {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_ = false;
  }
  // Until the module has caught up with the clock.
  bool WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return idle_; });
  }
  size_t runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_times_.size();
  }
  std::vector<ProcessThread*> attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
  }
  bool WaitRuns(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return run_times_.size() >= n; });
  }

 private:
  Clock* const clock_;
  const int64_t period_ms_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t next_run_;
  bool idle_ = false;
  std::vector<int64_t> run_times_;
  std::vector<ProcessThread*> attached_;
};

TEST(ProcessThreadTest, SimulatedSecondRunsThirtyMillisecondModule33Times) {
  SimulatedClock clock(0);
  PeriodicModule module(&clock, 30);
  auto thread = ProcessThread::Create("PushStream", &clock);
  thread->RegisterModule(&module, RTC_FROM_HERE);
  thread->Start();
  ASSERT_TRUE(module.WaitIdle());
  EXPECT_EQ(0u, module.runs());

  // Ten steps of 100 ms: 33 runs in the simulated second.
  for (int i = 0; i < 10; ++i) {
    module.ExpectBusy();
    clock.AdvanceTimeMilliseconds(100);
    thread->WakeUp(nullptr);
    ASSERT_TRUE(module.WaitIdle());
  }
  EXPECT_EQ(33u, module.runs());

  // A whole second at once: the missed periods run back to back.
  module.ExpectBusy();
  clock.AdvanceTimeMilliseconds(1000);
  thread->WakeUp(nullptr);
  ASSERT_TRUE(module.WaitIdle());
  EXPECT_EQ(66u, module.runs());

  thread->Stop();
  thread->DeRegisterModule(&module);
  const std::vector<ProcessThread*> attached = module.attached();
  ASSERT_EQ(2u, attached.size());
  EXPECT_EQ(thread.get(), attached[0]);
  EXPECT_EQ(nullptr, attached[1]);  // detached by Stop(); deregistering after adds nothing
}

TEST(ProcessThreadTest, RealClockRunsAndWakeUpRunsAtOnce) {
  PeriodicModule module(Clock::GetRealTimeClock(), 10);
  PeriodicModule slow(Clock::GetRealTimeClock(), 3600 * 1000);
  auto thread = ProcessThread::Create("yrtc_pull_thread");
  thread->Start();
  thread->RegisterModule(&module, RTC_FROM_HERE);  // attached at registration
  thread->RegisterModule(&slow, RTC_FROM_HERE);
  EXPECT_TRUE(module.WaitRuns(5));
  thread->WakeUp(&slow);
  EXPECT_TRUE(slow.WaitRuns(1));
  thread->DeRegisterModule(&module);
  const size_t runs = module.runs();
  thread->WakeUp(&module);  // no longer registered: nothing happens
  thread->WakeUp(&slow);
  EXPECT_TRUE(slow.WaitRuns(2));
  EXPECT_EQ(runs, module.runs());
  thread->Stop();
  thread->DeRegisterModule(&slow);
  EXPECT_EQ((std::vector<ProcessThread*>{thread.get(), nullptr}), module.attached());
}

// Modules that register, wake and deregister from inside Process(), while
// other threads do the same: nothing deadlocks and nothing runs after its
// deregistration returned.
class ReentrantModule : public Module {
 public:
  explicit ReentrantModule(ProcessThread* thread) : thread_(thread) {}
  int64_t TimeUntilNextProcess() override { return 1; }
  void Process() override {
    ASSERT_FALSE(gone_.load());
    runs_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);  // a lock other threads hold while waking us
    thread_->WakeUp(nullptr);
  }
  void WakeUnderOwnLock() {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_->WakeUp(this);
  }
  std::atomic<bool> gone_{false};
  std::atomic<int> runs_{0};

 private:
  ProcessThread* thread_;
  std::mutex mutex_;
};

class SelfRemovingModule : public Module {
 public:
  explicit SelfRemovingModule(ProcessThread* thread) : thread_(thread) {}
  int64_t TimeUntilNextProcess() override { return 0; }
  void Process() override {
    ASSERT_FALSE(done_.load());
    done_ = true;
    thread_->DeRegisterModule(this);
  }
  std::atomic<bool> done_{false};

 private:
  ProcessThread* thread_;
};

TEST(ProcessThreadTest, ConcurrentRegistrationAndWakeUps) {
  auto thread = ProcessThread::Create("ConcurrentTest");
  thread->Start();
  SelfRemovingModule self_removing(thread.get());
  thread->RegisterModule(&self_removing, RTC_FROM_HERE);

  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ReentrantModule m(thread.get());
        thread->RegisterModule(&m, RTC_FROM_HERE);
        m.WakeUnderOwnLock();
        thread->WakeUp(&m);
        thread->DeRegisterModule(&m);
        m.gone_ = true;
      }
    });
  }
  for (std::thread& t : workers)
    t.join();
  while (!self_removing.done_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread->Stop();
}

// A module whose Process() outlasts its period is due again the moment it
// returns: deregistering it must still get in between two runs.
class AlwaysDueModule : public Module {
 public:
  int64_t TimeUntilNextProcess() override { return 0; }
  void Process() override {
    ++runs_;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::atomic<int> runs_{0};
};

TEST(ProcessThreadTest, DeRegisterGetsBetweenRunsOfAnAlwaysDueModule) {
  auto thread = ProcessThread::Create("AlwaysDueTest");
  thread->Start();
  AlwaysDueModule module;
  thread->RegisterModule(&module, RTC_FROM_HERE);
  while (module.runs_.load() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> returned{false};
  std::thread remover([&] {
    thread->DeRegisterModule(&module);
    returned = true;
  });
  for (int i = 0; i < 2000 && !returned.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool in_time = returned.load();
  EXPECT_TRUE(in_time) << "DeRegisterModule starved";
  if (!in_time) {
    thread->Stop();  // ends the runs, so the remover can finish
  }
  remover.join();
  const int runs = module.runs_.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(module.runs_.load(), runs);  // no run after it returned
  thread->Stop();
}

}  // namespace
}  // namespace webrtc

// The plug-in main thread: runs posted tasks in the order they fall due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace ypp {

class MainLoop {
 public:
  using Clock = std::chrono::steady_clock;

  MainLoop();
  ~MainLoop();  // stops the thread; tasks still queued are dropped
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void Post(std::function<void()> fn, int32_t delay_ms = 0);
  // Runs fn on the loop thread (at once when called there) and waits for it.
  void RunSync(const std::function<void()>& fn);
  // Waits until every task due by now has run.
  void Sync() { RunSync([] {}); }
  // Runs every queued task now, delayed ones included, until none is left (or a
  // bound on rounds is reached for tasks that keep posting themselves).
  void DrainAll();
  bool IsLoopThread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  struct Task {
    Clock::time_point due;
    uint64_t seq;
    std::function<void()> fn;
  };
  struct Later {
    bool operator()(const Task& a, const Task& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Task, std::vector<Task>, Later> tasks_;
  uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace ypp

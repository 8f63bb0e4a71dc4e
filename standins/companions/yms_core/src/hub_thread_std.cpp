// Hub threads over std::thread: one queue of ready tasks and a time-ordered
// queue of delayed ones.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "hub_thread.h"
#include "test_clock_internal.h"

namespace yms_core {

namespace {

// One worker thread runs the tasks one at a time and without _mutex, so a task may post to its own
// hub.
class StdHubThread : public HubThread {
 public:
  explicit StdHubThread(const std::string& name) {
    _thread = std::thread([this, name] {
      // Linux thread names hold at most 15 characters and a terminator; a longer one would be
      // refused.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      loop();
    });
    // Kept apart from _thread, whose own id becomes empty once it is joined.
    _id = _thread.get_id();
    registerHubWaker(this, [this] {
      // Taking the lock means a clock move cannot fall between the loop reading the time and
      // starting to wait.
      std::lock_guard<std::mutex> lock(_mutex);
      _cv.notify_all();
    });
  }
  ~StdHubThread() override {
    unregisterHubWaker(this);
    stop();
  }

  void post(std::function<void()> task, int delayMs) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping) return;
    const int64_t now = hubSteadyMs();
    if (delayMs > 0) {
      // The sequence number keeps post order among equal due times: at 1000, delays of 50 posted
      // twice give (1050, 0) and (1050, 1).
      _delayed.emplace(std::make_pair(now + delayMs, _seq++), std::move(task));
    } else {
      // Tasks already due go first: they were due before this one was posted.
      promoteDue(now);
      _ready.push_back(std::move(task));
    }
    _cv.notify_one();
  }

  // Runs inline on the hub thread, where waiting would deadlock. Elsewhere it blocks until the
  // task has run or been dropped, which is why the task can be captured by reference.
  bool invoke(const std::function<void()>& task) override {
    if (isCurrent()) {
      task();
      return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    post([done, &task] {
      task();
      done->set_value();
    }, 0);
    // A dropped task breaks the promise.
    done.reset();
    try {
      f.get();
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }

  bool isCurrent() const override { return std::this_thread::get_id() == _id; }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      // A stop from the hub thread cannot join, so a later call from another thread must still
      // pass here while the thread is joinable.
      if (_stopping && !_thread.joinable()) return;
      _stopping = true;
      _cv.notify_all();
    }
    if (_thread.joinable() && !isCurrent()) _thread.join();
    // Dropped tasks are destroyed after the lock is released, since their captures may post here
    // or wake an invoke.
    std::deque<std::function<void()>> ready;
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> delayed;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      ready.swap(_ready);
      delayed.swap(_delayed);
    }
  }

 private:
  // Moves delayed tasks due at `now` to the ready queue (lock held).
  void promoteDue(int64_t now) {
    while (!_delayed.empty() && _delayed.begin()->first.first <= now) {
      _ready.push_back(std::move(_delayed.begin()->second));
      _delayed.erase(_delayed.begin());
    }
  }

  void loop() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
      const int64_t now = hubSteadyMs();
      promoteDue(now);
      if (!_ready.empty()) {
        std::function<void()> task = std::move(_ready.front());
        _ready.pop_front();
        lock.unlock();
        task();
        // Frees the captures before relocking, because their destructors may call post.
        task = nullptr;
        lock.lock();
        continue;
      }
      // Under the test clock only its moves (which wake us) make tasks due.
      if (_delayed.empty() || testClockActive()) _cv.wait(lock);
      else _cv.wait_for(lock, std::chrono::milliseconds(_delayed.begin()->first.first - now));
    }
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _ready;
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> _delayed;  // (due ms, order) -> task
  uint64_t _seq = 0;
  bool _stopping = false;
  std::thread _thread;
  std::thread::id _id;
};

}  // namespace

#ifndef YMS_CORE_HUB_OVER_RTC
std::unique_ptr<HubThread> createHubThread(const std::string& name) { return std::make_unique<StdHubThread>(name); }
#endif

std::unique_ptr<HubThread> createStdHubThread(const std::string& name) { return std::make_unique<StdHubThread>(name); }

}  // namespace yms_core

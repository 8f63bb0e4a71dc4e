#include "main_loop.h"

#include <future>

namespace ypp {

MainLoop::MainLoop() {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    Run();
  });
  thread_id_ = id.get();
}

MainLoop::~MainLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MainLoop::Post(std::function<void()> fn, int32_t delay_ms) {
  if (delay_ms < 0) delay_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push(Task{Clock::now() + std::chrono::milliseconds(delay_ms), seq_++, std::move(fn)});
  }
  cv_.notify_all();
}

void MainLoop::RunSync(const std::function<void()>& fn) {
  if (IsLoopThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto f = done.get_future();
  Post([&] {
    fn();
    done.set_value();
  });
  f.wait();
}

void MainLoop::DrainAll() {
  RunSync([this] {
    for (int round = 0; round < 100000; ++round) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = tasks_.top();
        tasks_.pop();
      }
      task.fn();
    }
  });
}

void MainLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto due = tasks_.top().due;
    if (due > Clock::now()) {
      cv_.wait_until(lock, due);
      continue;
    }
    Task task = tasks_.top();
    tasks_.pop();
    lock.unlock();
    task.fn();
    lock.lock();
  }
}

}  // namespace ypp

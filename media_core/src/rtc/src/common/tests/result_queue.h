// Results, disconnects and reports of the RTC streams as the dispatcher's
// event thread hands them out, collected for the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace rtctest {

struct Result {
    int code = 0;
    std::string message;
    std::string uid;  // stream or user id
};

class ResultQueue {
public:
    void push(Result r) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(r));
        cond_.notify_all();
    }
    bool wait(Result* out, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return false;
        *out = items_.front();
        items_.pop_front();
        return true;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<Result> items_;
};

}  // namespace rtctest

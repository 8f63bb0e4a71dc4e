// A read of state that another thread owns and changes through posted
// steps, answered in order with those steps.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "rtc_base/thread.h"

namespace yrtc {
namespace read_behind {

// The answer of a read queued on the owning thread. The waiting caller and
// the queued step share it; the step answers once, or with a default value
// when it is dropped unrun (threads stopping).
template <class T>
class PendingRead {
public:
    explicit PendingRead(rtc::Thread* waiter) : waiter_(waiter) {}

    void answer(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        value_ = std::move(value);
        done_ = true;
        cv_.notify_all();
        // Under the lock: the waiter forgets itself (take) before it can go.
        if (waiter_) waiter_->WakeUpSocketServer();
    }
    bool done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    void waitOffThread() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }
    T take() {
        std::lock_guard<std::mutex> lock(mutex_);
        waiter_ = nullptr;
        return std::move(value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    T value_{};
    rtc::Thread* waiter_;
};

// Held by the queued step only: answers a default value if the step is
// dropped before it could answer.
template <class T>
struct Answerer {
    std::shared_ptr<PendingRead<T>> pending;
    explicit Answerer(std::shared_ptr<PendingRead<T>> p) : pending(std::move(p)) {}
    Answerer(Answerer&&) = default;
    Answerer(const Answerer&) = delete;
    ~Answerer() {
        if (pending) pending->answer(T());
    }
};

}  // namespace read_behind

// Runs `read` on `thread` behind every step already posted there and returns
// its answer, so that a lookup sees each change posted before it (a
// synchronous send would be served ahead of them). `post` queues a step on
// `thread` the way the changes are queued; a step it drops unrun answers a
// default value. On `thread` itself the read runs at once. A waiting rtc
// thread keeps serving the sends made to it, as a synchronous call would, so
// a step that sends to it cannot deadlock.
template <class T, class Post, class F>
T readBehindPosted(rtc::Thread* thread, Post&& post, F read) {
    if (!thread) return T();
    if (thread->IsCurrent()) return read();

    rtc::Thread* waiter = rtc::Thread::Current();
    auto pending = std::make_shared<read_behind::PendingRead<T>>(waiter);
    post([answerer = read_behind::Answerer<T>(pending), read = std::move(read)]() {
        answerer.pending->answer(read());
    });
    if (waiter) {
        while (!pending->done()) {
            waiter->ReceiveSends();
            if (pending->done()) break;
            waiter->socketserver()->Wait(rtc::Thread::kForever, false);
        }
    } else {
        pending->waitOffThread();
    }
    return pending->take();
}

}  // namespace yrtc

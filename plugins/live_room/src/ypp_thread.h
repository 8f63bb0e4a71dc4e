// A worker thread of the live-room plug-in: runs, one at a time and in the order they
// were posted, completion callbacks that other threads hand to it. Engine callbacks copy
// what they need, wrap it into a task on a method of the worker's owner and post it, so
// the engine's threads return at once.
//
// Every callback that enters the queue is completed exactly once: with 0 when the worker
// runs it, with 1 when it is discarded (stop, destruction). Tasks made by the worker's
// factory no longer reach the owner once the worker has drained; completing them then
// only frees what they hold.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include <Poco/Event.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>

#include "ypepper/c/ypp_c.h"
#include "ypepper/pp.h"

template <typename T>
class YPPThread {
public:
    explicit YPPThread(T* owner) : factory(owner), adapter(*this, &YPPThread::run) {}
    ~YPPThread() {
        running = false;
        wakeEvent.set();
        if (thread.isRunning()) thread.join();
        drain();
    }
    YPPThread(const YPPThread&) = delete;
    YPPThread& operator=(const YPPThread&) = delete;

    void start() {
        running = true;
        thread.start(adapter);
    }
    // Any thread; never refused, also after stop (the destructor discards it then).
    void post(const PP_CompletionCallback& callback) {
        std::lock_guard<std::mutex> lock(queueLock);
        queue.push_back(callback);
        wakeEvent.set();
    }
    void post(const pp::CompletionCallback& callback) { post(callback.pp_completion_callback()); }
    // Does not wait: the worker completes at most the task it is on, then discards the rest.
    void stop() {
        running = false;
        wakeEvent.set();
    }
    bool isRunning() const { return running; }

    // Makes the tasks: factory.NewCallback(&T::method, bound arguments...).
    pp::CompletionCallbackFactory<T, pp::ThreadSafeThreadTraits> factory;

private:
    void run() {
        while (running) {
            PP_CompletionCallback callback{nullptr, nullptr, 0};
            bool taken = false;
            {
                std::lock_guard<std::mutex> lock(queueLock);
                if (!queue.empty()) {
                    callback = queue.front();
                    queue.pop_front();
                    taken = true;
                }
            }
            if (taken) {
                PP_RunCompletionCallback(&callback, PP_OK);
                continue;
            }
            if (!running) break;
            wakeEvent.tryWait(5000);
        }
        drain();
    }
    // Cancels the factory's tasks and completes every queued callback with 1. The queue
    // lock is not held while the factory is cancelled or a callback runs: a task may hold
    // the factory's lock while it takes locks under which other threads post here.
    void drain() {
        std::deque<PP_CompletionCallback> left;
        {
            std::lock_guard<std::mutex> lock(queueLock);
            left.swap(queue);
        }
        factory.CancelAll();
        // What is posted from here on waits for the next drain (the destructor's at the latest).
        for (PP_CompletionCallback& callback : left)
            if (callback.func) PP_RunCompletionCallback(&callback, 1);
    }

    std::atomic<bool> running{false};
    Poco::Thread thread;
    Poco::RunnableAdapter<YPPThread<T>> adapter;
    Poco::Event wakeEvent{Poco::Event::EVENT_AUTORESET};
    std::mutex queueLock;
    std::deque<PP_CompletionCallback> queue;
};

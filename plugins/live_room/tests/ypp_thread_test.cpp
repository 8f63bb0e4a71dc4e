// The live-room worker thread: order, wake-up, stop and the discarding of what is left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ypp_thread.h"

namespace {

using namespace std::chrono_literals;

struct Owner {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<int> ran;               // values of the tasks that reached the owner
    std::vector<std::thread::id> threads;
    bool blocking = false;
    bool release = false;

    void task(int32_t result, int value) {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(result, 0) << "a task reaches its owner only when it runs";
        ran.push_back(value);
        threads.push_back(std::this_thread::get_id());
        cv.notify_all();
    }
    void block(int32_t, int value) {
        std::unique_lock<std::mutex> l(lock);
        blocking = true;
        cv.notify_all();
        cv.wait(l, [this] { return release; });
        ran.push_back(value);
    }
    void hold(int32_t, std::shared_ptr<int>) { ran.push_back(-1); }
    bool waitRan(size_t n) {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, 5s, [&] { return ran.size() >= n; });
    }
};

// A plain completion callback that notes the result it was completed with.
struct Noted {
    std::atomic<int> result{-100};
    std::atomic<int> times{0};
    static void Run(void* self, int32_t result) {
        auto* n = static_cast<Noted*>(self);
        n->result = result;
        ++n->times;
    }
    PP_CompletionCallback callback() { return PP_MakeCompletionCallback(&Noted::Run, this); }
};

TEST(YPPThread, RunsTasksInOrderOnItsThreadAndWakesAtOnce) {
    Owner owner;
    YPPThread<Owner> worker(&owner);
    worker.start();
    std::this_thread::sleep_for(20ms);  // the worker is idle, waiting on its event
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) worker.post(worker.factory.NewCallback(&Owner::task, i));
    ASSERT_TRUE(owner.waitRan(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a post wakes the worker; the 5 s wait is a fallback";
    EXPECT_EQ(owner.ran, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : owner.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, owner.threads[0]);
    }

    // From several threads: one at a time, each thread's tasks in its own order.
    owner.ran.clear();
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) worker.post(worker.factory.NewCallback(&Owner::task, t * 1000 + i));
        });
    for (auto& p : posters) p.join();
    ASSERT_TRUE(owner.waitRan(150));
    std::vector<int> last(3, -1);
    for (int v : owner.ran) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(YPPThread, StopCompletesTheRunningTaskAndDiscardsTheQueued) {
    Owner owner;
    Noted first, second, third;
    {
        YPPThread<Owner> worker(&owner);
        worker.start();
        worker.post(worker.factory.NewCallback(&Owner::block, 7));
        {
            std::unique_lock<std::mutex> l(owner.lock);
            ASSERT_TRUE(owner.cv.wait_for(l, 5s, [&] { return owner.blocking; }));
        }
        worker.post(first.callback());
        worker.post(second.callback());
        worker.post(worker.factory.NewCallback(&Owner::task, 8));
        worker.post(third.callback());
        worker.stop();
        {
            std::lock_guard<std::mutex> l(owner.lock);
            owner.release = true;
            owner.cv.notify_all();
        }
    }
    EXPECT_EQ(owner.ran, (std::vector<int>{7})) << "the running task ends normally, the queued owner task never runs";
    for (Noted* n : {&first, &second, &third}) {
        EXPECT_EQ(n->result, 1);
        EXPECT_EQ(n->times, 1);
    }
}

TEST(YPPThread, NullCallbacksAndLatePostsAreDisposedOf) {
    Owner owner;
    auto data = std::make_shared<int>(1);
    Noted late;
    {
        YPPThread<Owner> worker(&owner);
        worker.post(PP_CompletionCallback{nullptr, nullptr, 0});  // dropped without a call
        worker.start();
        worker.stop();
        std::this_thread::sleep_for(50ms);  // the worker drains and ends
        worker.post(worker.factory.NewCallback(&Owner::hold, data));
        worker.post(late.callback());
        EXPECT_EQ(data.use_count(), 2) << "the late task still holds its data";
    }
    EXPECT_EQ(data.use_count(), 1) << "the destructor completed the late task and freed what it held";
    EXPECT_EQ(late.result, 1);
    EXPECT_TRUE(owner.ran.empty());
}

TEST(YPPThread, StopBeforeAnyTurnRunsNothing) {
    Owner owner;
    Noted queued;
    {
        YPPThread<Owner> worker(&owner);
        worker.post(worker.factory.NewCallback(&Owner::task, 1));
        worker.post(queued.callback());
        worker.stop();
    }
    EXPECT_TRUE(owner.ran.empty());
    EXPECT_EQ(queued.result, 1);
}

}  // namespace

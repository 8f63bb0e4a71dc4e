#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "YaloThreadPool.h"
#include "log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what became of every task.
struct Ledger {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
};

// A latch that tasks can wait on; waits give up after a few seconds so that a
// broken pool fails the test instead of hanging it.
class Gate {
public:
    void open() {
        { std::lock_guard<std::mutex> l(m_); open_ = true; }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [this] { return open_; });
    }
private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Counts arrivals and lets everyone go once `n` have arrived.
class Barrier {
public:
    explicit Barrier(int n) : n_(n) {}
    bool arriveAndWait() {
        std::unique_lock<std::mutex> l(m_);
        if (++arrived_ >= n_) cv_.notify_all();
        return cv_.wait_for(l, std::chrono::seconds(10), [this] { return arrived_ >= n_; });
    }
private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_, arrived_ = 0;
};

template <class Base>
class FnTask : public Base {
public:
    FnTask(Ledger& ledger, std::function<void()> fn, std::string key = "", int kind = 1)
        : ledger_(ledger), fn_(std::move(fn)), key_(std::move(key)), kind_(kind) {}
    ~FnTask() override { ++ledger_.destroyed; }
    void Run() override {
        if (fn_) fn_();
        ++ledger_.ran;
    }
    std::string getKey() { return key_; }
    int getKind() { return kind_; }
private:
    Ledger& ledger_;
    std::function<void()> fn_;
    std::string key_;
    int kind_;
};

class Task1 : public FnTask<IYaloThreadPoolTask> {
    using FnTask::FnTask;
};
class Task2 : public FnTask<IYaloThreadPoolTask2> {
public:
    using FnTask::FnTask;
    std::string getKey() override { return FnTask::getKey(); }
    int getKind() override { return FnTask::getKind(); }
};

bool waitUntil(const std::function<bool()>& pred) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(YaloThreadPool, StopAndStartEdges) {
    Ledger ledger;
    YaloThreadPool pool;
    pool.stop();  // never started
    pool.stop();

    pool.addTask(new Task1(ledger, nullptr));  // not started: refused and deleted
    EXPECT_EQ(ledger.destroyed, 1);
    EXPECT_EQ(ledger.ran, 0);

    pool.start(0);  // accepts and counts, never runs
    EXPECT_TRUE(pool.isRunning());
    for (int i = 0; i < 3; ++i) pool.addTask(new Task1(ledger, nullptr));
    EXPECT_EQ(pool.taskCount(), 3);
    pool.start(0);  // passes through stop: the waiting tasks are dropped
    EXPECT_EQ(pool.taskCount(), 0);
    EXPECT_EQ(ledger.destroyed, 4);
    pool.addTask(new Task1(ledger, nullptr));
    pool.stop();
    EXPECT_FALSE(pool.isRunning());
    EXPECT_EQ(ledger.destroyed, 5);
    EXPECT_EQ(ledger.ran, 0);

    pool.addTask(new Task1(ledger, nullptr));  // after stop
    EXPECT_EQ(ledger.destroyed, 6);
}

TEST(YaloThreadPool, OneWorkerRunsInOrderAndLogs) {
    LogCapture log;
    Ledger ledger;
    std::mutex m;
    std::vector<int> order;
    {
        YaloThreadPool pool;
        pool.start(1);
        for (int i = 0; i < 10; ++i)
            pool.addTask(new Task1(ledger, [&, i] { std::lock_guard<std::mutex> l(m); order.push_back(i); }));
        ASSERT_TRUE(waitUntil([&] { return ledger.destroyed == 10; }));
        pool.stop();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(log.count("task Run\n"), 10);
    EXPECT_EQ(log.count("task Run End"), 10);
    EXPECT_EQ(log.count("delete task"), 10);
    EXPECT_GE(log.count("Task number "), 10);
}

TEST(YaloThreadPool, EighteenWorkersRunTogetherAndCountOnlyWaiting) {
    Ledger ledger;
    YaloThreadPool pool;
    pool.start(18);
    Barrier all(18);
    Gate release;
    std::atomic<int> met{0};
    for (int i = 0; i < 18; ++i)
        pool.addTask(new Task1(ledger, [&] {
            if (all.arriveAndWait()) ++met;
            release.wait();
        }));
    ASSERT_TRUE(waitUntil([&] { return met == 18; })) << "18 tasks never ran at once";
    EXPECT_EQ(pool.taskCount(), 0);  // every worker busy, nothing waits
    pool.addTask(new Task1(ledger, nullptr));
    EXPECT_EQ(pool.taskCount(), 1);
    release.open();
    ASSERT_TRUE(waitUntil([&] { return ledger.ran == 19; }));
    pool.stop();
    EXPECT_EQ(ledger.destroyed, 19);
}

// start on a running pool: the running task completes, the waiting ones are
// destroyed unrun, and the new workers take new tasks.
TEST(YaloThreadPool, RestartDropsWaitingTasks) {
    Ledger ledger;
    YaloThreadPool pool;
    pool.start(1);
    Gate release, started;
    std::atomic<bool> finished{false};
    pool.addTask(new Task1(ledger, [&] {
        started.open();
        release.wait();
        finished = true;
    }));
    ASSERT_TRUE(started.wait());
    for (int i = 0; i < 5; ++i) pool.addTask(new Task1(ledger, nullptr));
    EXPECT_EQ(pool.taskCount(), 5);

    std::thread opener([&] {
        waitUntil([&] { return !pool.isRunning(); });  // the restart's stop has begun
        release.open();
    });
    pool.start(2);
    opener.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ledger.ran, 1);
    EXPECT_EQ(ledger.destroyed, 6);

    pool.addTask(new Task1(ledger, nullptr));
    ASSERT_TRUE(waitUntil([&] { return ledger.ran == 2; }));
    pool.stop();
    EXPECT_EQ(ledger.destroyed, 7);
}

TEST(YaloThreadPool, RemoveAndVisitWaitingTasks) {
    Ledger ledger;
    YaloThreadPool pool;
    pool.start(0);
    auto* a = new Task1(ledger, nullptr);
    auto* b = new Task1(ledger, nullptr);
    auto* c = new Task1(ledger, nullptr);
    pool.addTask(a);
    pool.addTask(b);
    pool.addTask(c);
    std::vector<IYaloThreadPoolTask*> seen;
    pool.visitTasks([&](IYaloThreadPoolTask* t, bool& carryOn, bool&) {
        seen.push_back(t);
        if (seen.size() == 2) carryOn = false;
    });
    EXPECT_EQ(seen, (std::vector<IYaloThreadPoolTask*>{c, b}));
    pool.removeTask(b);
    EXPECT_EQ(pool.taskCount(), 2);
    pool.stop();
    EXPECT_EQ(ledger.destroyed, 2);
    delete b;  // handed back to us
}

TEST(YaloThreadPool2, RefusesBeforeInitAndNullTasks) {
    LogCapture log;
    Ledger ledger;
    YaloThreadPool2 pool;
    pool.stop();
    pool.addTask(new Task2(ledger, nullptr, "k"));
    EXPECT_EQ(log.count("YaloThreadPool2 not init!"), 1);
    EXPECT_EQ(ledger.destroyed, 1);
    EXPECT_EQ(ledger.ran, 0);
    pool.addTask(nullptr);
    EXPECT_EQ(log.count("YaloThreadPool2 not init!"), 2);
    EXPECT_EQ(log.count("YaloThreadPool2 task nullptr!"), 0);

    pool.init(2);
    pool.addTask(nullptr);
    EXPECT_EQ(log.count("YaloThreadPool2 task nullptr!"), 1);
    pool.stop();
    pool.stop();
    pool.addTask(new Task2(ledger, nullptr, "k"));  // after stop: deleted
    EXPECT_EQ(ledger.destroyed, 2);
    EXPECT_EQ(ledger.ran, 0);
}

TEST(YaloThreadPool2, KeysGoToWorkersInTurnAcrossReinit) {
    Ledger ledger;
    YaloThreadPool2 pool;
    pool.init(3);
    std::mutex m;
    std::map<std::string, std::set<std::thread::id>> threads;
    auto add = [&](const std::string& key) {
        pool.addTask(new Task2(ledger, [&, key] {
            std::lock_guard<std::mutex> l(m);
            threads[key].insert(std::this_thread::get_id());
        }, key));
    };
    for (const char* k : {"k1", "k2", "k3", "k4", "k1"}) add(k);
    EXPECT_EQ(pool.workerIndexOf("k1"), 0);
    EXPECT_EQ(pool.workerIndexOf("k2"), 1);
    EXPECT_EQ(pool.workerIndexOf("k3"), 2);
    EXPECT_EQ(pool.workerIndexOf("k4"), 0);
    EXPECT_EQ(pool.workerIndexOf("never"), -1);
    ASSERT_TRUE(waitUntil([&] { return ledger.ran == 5; }));
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(threads["k1"].size(), 1u);
        EXPECT_EQ(threads["k1"], threads["k4"]);
        EXPECT_NE(threads["k1"], threads["k2"]);
        EXPECT_NE(threads["k2"], threads["k3"]);
    }

    pool.init(3);  // keys forgotten, counter kept: the next new key is the 5th
    EXPECT_EQ(pool.workerIndexOf("k1"), -1);
    add("k5");
    EXPECT_EQ(pool.workerIndexOf("k5"), 1);
    add("k1");
    EXPECT_EQ(pool.workerIndexOf("k1"), 2);

    auto* unknown = new Task2(ledger, nullptr, "unknown");
    pool.removeTask(unknown);  // key never seen: nothing changes
    delete unknown;
    ASSERT_TRUE(waitUntil([&] { return ledger.ran == 7; }));
    pool.stop();
}

TEST(YaloThreadPool2, OneKeyRunsSeriallyTwoKeysInParallel) {
    Ledger ledger;
    YaloThreadPool2 pool;
    pool.init(2);
    std::atomic<int> inside{0}, maxInside{0};
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        pool.addTask(new Task2(ledger, [&, i] {
            const int now = ++inside;
            int seen = maxInside;
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            { std::lock_guard<std::mutex> l(m); order.push_back(i); }
            --inside;
        }, "same"));
    ASSERT_TRUE(waitUntil([&] { return ledger.ran == 5; }));
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    Barrier both(2);
    std::atomic<int> met{0};
    for (const char* key : {"a", "b"})  // "a" on worker 1, "b" on worker 0
        pool.addTask(new Task2(ledger, [&] { met += both.arriveAndWait(); }, key));
    ASSERT_TRUE(waitUntil([&] { return ledger.ran == 7; }));
    EXPECT_EQ(met, 2) << "tasks of keys on different workers did not overlap";
    pool.stop();
}

TEST(YaloThreadPool2, StopDropsWaitingTasksOfEveryWorker) {
    Ledger ledger;
    YaloThreadPool2 pool;
    pool.init(2);
    Gate started, release;
    std::atomic<bool> finished{false};
    pool.addTask(new Task2(ledger, [&] {
        started.open();
        release.wait();
        finished = true;
    }, "busy"));
    ASSERT_TRUE(started.wait());
    for (int i = 0; i < 4; ++i) pool.addTask(new Task2(ledger, nullptr, "busy"));
    std::thread opener([&] {
        waitUntil([&] { return !pool.isRunning(); });
        release.open();
    });
    pool.stop();
    opener.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ledger.ran, 1);
    EXPECT_EQ(ledger.destroyed, 5);
}

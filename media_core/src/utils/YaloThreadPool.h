// Task pools of the media engine: YaloThreadPool (n workers sharing one
// first-in-first-out queue) and YaloThreadPool2 (one queue per worker, every
// task of one key on the same worker).
//
// A pool owns a task from addTask on: it deletes the task after Run, or
// unrun when the pool stops while the task waits, or at once when the pool
// is not running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IYaloThreadPoolTask {
public:
    virtual ~IYaloThreadPoolTask() = default;
    virtual void Run() = 0;
};

class IYaloThreadPoolTask2 {
public:
    virtual ~IYaloThreadPoolTask2() = default;
    virtual void Run() = 0;
    virtual std::string getKey() = 0;
    virtual int getKind() = 0;
};

class YaloThreadPool {
public:
    // The visitor gets the task, a continue flag (true before each call; clear
    // it to stop) and a second flag (false before each call, not read).
    using Visitor = std::function<void(IYaloThreadPoolTask*, bool& carryOn, bool& other)>;

    YaloThreadPool() = default;
    ~YaloThreadPool();
    YaloThreadPool(const YaloThreadPool&) = delete;
    YaloThreadPool& operator=(const YaloThreadPool&) = delete;

    // Stops the pool (dropping waiting tasks), then starts `workers` threads.
    void start(int workers);
    // Lets running tasks finish, joins the workers and deletes waiting tasks
    // unrun. Must not be called from a task.
    void stop();
    void addTask(IYaloThreadPoolTask* task);
    // Tasks waiting in the queue (not those being run).
    int taskCount();
    bool isRunning() const { return started_.load(); }
    // Takes a waiting task back out of the queue; the caller owns it again.
    void removeTask(IYaloThreadPoolTask* task);
    // Visits the waiting tasks from the newest to the oldest, under the queue lock.
    void visitTasks(const Visitor& visitor);

private:
    void workerLoop();

    std::list<IYaloThreadPoolTask*> tasks_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::thread>> workers_;
    std::condition_variable available_;
    std::atomic<bool> keepRunning_{false};
    std::atomic<bool> started_{false};
};

class YaloThreadPool2 {
public:
    class Worker {
    public:
        Worker();
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;
        void addTask(IYaloThreadPoolTask2* task);
        void removeTask(IYaloThreadPoolTask2* task);
        int taskCount();

    private:
        void loop();

        std::unique_ptr<std::thread> thread_;
        std::atomic<bool> running_{false};
        std::mutex mutex_;
        std::condition_variable available_;
        std::list<IYaloThreadPoolTask2*> tasks_;
    };

    YaloThreadPool2() = default;
    ~YaloThreadPool2();
    YaloThreadPool2(const YaloThreadPool2&) = delete;
    YaloThreadPool2& operator=(const YaloThreadPool2&) = delete;

    // Stops the pool, then creates `workers` workers (at least 1).
    void init(int workers);
    // Forgets every key, lets running tasks finish and deletes waiting ones.
    // Must not be called from a task.
    void stop();
    void addTask(IYaloThreadPoolTask2* task);
    void removeTask(IYaloThreadPoolTask2* task);
    bool isRunning() const { return started_.load(); }
    // The worker index a key is routed to, -1 when the key has none.
    int workerIndexOf(const std::string& key);

private:
    std::mutex routing_;
    std::map<int, Worker*> workers_;
    std::map<std::string, int> keyToWorker_;
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> assignCounter_{0};
    int workerCount_ = 1;
};

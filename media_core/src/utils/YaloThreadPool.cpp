#include "YaloThreadPool.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace {

// One worker's turn loop: takes the oldest task, runs it and deletes it;
// sleeps while the queue is empty; ends when |running| is cleared.
template <typename Task>
void serveTasks(std::mutex& mutex, std::condition_variable& available, std::list<Task*>& tasks,
                const std::atomic<bool>& running) {
    while (running) {
        Task* task = nullptr;
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = tasks.size();
            if (!tasks.empty()) {
                task = tasks.front();
                tasks.pop_front();
            }
        }
        RTC_LOG(LS_INFO) << "Task number " << before;
        if (!task) {
            std::unique_lock<std::mutex> lock(mutex);
            available.wait(lock, [&] { return !running || !tasks.empty(); });
            continue;
        }
        RTC_LOG(LS_INFO) << "task Run";
        task->Run();
        RTC_LOG(LS_INFO) << "task Run End";
        delete task;
        RTC_LOG(LS_INFO) << "delete task";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// YaloThreadPool

YaloThreadPool::~YaloThreadPool() { stop(); }

void YaloThreadPool::start(int workers) {
    stop();
    keepRunning_ = true;
    for (int i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<std::thread>(&YaloThreadPool::workerLoop, this));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
}

void YaloThreadPool::stop() {
    {
        // Cleared under the queue lock: a worker about to wait cannot miss it,
        // and addTask cannot slip a task in behind the final cleanup.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            return;
        }
        started_ = false;
        keepRunning_ = false;
    }
    available_.notify_all();
    for (auto& worker : workers_) {
        worker->join();
    }
    workers_.clear();

    std::list<IYaloThreadPoolTask*> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(tasks_);
    }
    for (IYaloThreadPoolTask* task : dropped) {
        delete task;
    }
}

void YaloThreadPool::addTask(IYaloThreadPoolTask* task) {
    if (!task) {
        return;
    }
    size_t count = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_) {
            lock.unlock();
            delete task;  // refused: nobody else would ever free it
            return;
        }
        tasks_.push_back(task);
        count = tasks_.size();
    }
    RTC_LOG(LS_INFO) << "Task number " << count;
    available_.notify_one();
}

int YaloThreadPool::taskCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(tasks_.size());
}

void YaloThreadPool::removeTask(IYaloThreadPoolTask* task) {
    if (!started_) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(tasks_.begin(), tasks_.end(), task);
    if (it != tasks_.end()) {
        tasks_.erase(it);
    }
}

void YaloThreadPool::visitTasks(const Visitor& visitor) {
    if (!visitor) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
        bool carryOn = true;
        bool other = false;
        visitor(*it, carryOn, other);
        if (!carryOn) {
            break;
        }
    }
}

void YaloThreadPool::workerLoop() { serveTasks(mutex_, available_, tasks_, keepRunning_); }

// ---------------------------------------------------------------------------
// YaloThreadPool2::Worker

YaloThreadPool2::Worker::Worker() {
    running_ = true;
    thread_ = std::make_unique<std::thread>(&Worker::loop, this);
}

YaloThreadPool2::Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    available_.notify_all();
    thread_->join();
    thread_.reset();
    std::list<IYaloThreadPoolTask2*> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(tasks_);
    }
    for (IYaloThreadPoolTask2* task : dropped) {
        delete task;
    }
}

void YaloThreadPool2::Worker::addTask(IYaloThreadPoolTask2* task) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(task);
        count = tasks_.size();
    }
    RTC_LOG(LS_INFO) << "Task number " << count;
    available_.notify_one();
}

void YaloThreadPool2::Worker::removeTask(IYaloThreadPoolTask2* task) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.remove(task);
        count = tasks_.size();
    }
    RTC_LOG(LS_INFO) << "Task number " << count;
}

int YaloThreadPool2::Worker::taskCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(tasks_.size());
}

void YaloThreadPool2::Worker::loop() { serveTasks(mutex_, available_, tasks_, running_); }

// ---------------------------------------------------------------------------
// YaloThreadPool2

YaloThreadPool2::~YaloThreadPool2() { stop(); }

void YaloThreadPool2::init(int workers) {
    stop();
    if (workers < 1) {
        RTC_LOG(LS_ERROR) << "YaloThreadPool2 worker count " << workers << " raised to 1";
        workers = 1;
    }
    std::lock_guard<std::mutex> lock(routing_);
    workerCount_ = workers;
    for (int i = 0; i < workers; ++i) {
        workers_[i] = new Worker();
    }
    started_ = true;
}

void YaloThreadPool2::stop() {
    std::map<int, Worker*> workers;
    {
        std::lock_guard<std::mutex> lock(routing_);
        if (!started_) {
            return;
        }
        started_ = false;
        keyToWorker_.clear();
        workers.swap(workers_);
    }
    // Joined outside the routing lock: a running task that adds a task now
    // finds the pool stopped instead of waiting for us.
    for (auto& entry : workers) {
        delete entry.second;
    }
}

void YaloThreadPool2::addTask(IYaloThreadPoolTask2* task) {
    if (!started_) {
        RTC_LOG(LS_ERROR) << "YaloThreadPool2 not init!";
        delete task;
        return;
    }
    if (!task) {
        RTC_LOG(LS_ERROR) << "YaloThreadPool2 task nullptr!";
        return;
    }
    const std::string key = task->getKey();
    std::unique_lock<std::mutex> lock(routing_);
    if (!started_ || workers_.empty()) {
        // stop() won the race after the first test.
        lock.unlock();
        RTC_LOG(LS_ERROR) << "YaloThreadPool2 not init!";
        delete task;
        return;
    }
    auto it = keyToWorker_.find(key);
    int index = 0;
    if (it == keyToWorker_.end()) {
        index = static_cast<int>(assignCounter_.load() % static_cast<uint32_t>(workerCount_));
        keyToWorker_[key] = index;
        ++assignCounter_;
    } else {
        index = it->second;
    }
    workers_[index]->addTask(task);
}

void YaloThreadPool2::removeTask(IYaloThreadPoolTask2* task) {
    if (!started_ || !task) {
        return;
    }
    const std::string key = task->getKey();
    std::lock_guard<std::mutex> lock(routing_);
    auto it = keyToWorker_.find(key);
    if (it == keyToWorker_.end()) {
        return;
    }
    auto worker = workers_.find(it->second);
    if (worker != workers_.end()) {
        worker->second->removeTask(task);
    }
}

int YaloThreadPool2::workerIndexOf(const std::string& key) {
    std::lock_guard<std::mutex> lock(routing_);
    auto it = keyToWorker_.find(key);
    return it == keyToWorker_.end() ? -1 : it->second;
}

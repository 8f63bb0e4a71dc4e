/*
 * Checks the hub that runs tasks on the work, block and callback threads for their consumers,
 * mainly that a consumer's tasks end with it: queued ones are dropped, and destruction waits for a
 * running one. A gate blocks the work thread so that a test can destroy a consumer while its tasks
 * are still queued, and a drain posts a last task and waits for it before results are read.
 * Fixture tests get a fresh hub each, while the tests of a missing thread and of a second hub
 * start and release their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "iyms_thread.h"
#include "yms_core/yms_log.h"

using namespace yms_core;

namespace {

struct Consumer : YmsThreadConsumer {
  // Detaches while the object is still whole; left to the base destructor, this would come after
  // the members of a derived class are gone.
  ~Consumer() override { detachFromHub(); }
};

// Holds the work thread until released, so posted tasks stay queued.
class Gate {
 public:
  // Returns once the work thread is inside the gate task, so work posted afterwards queues behind
  // it. The owner must outlive the gate, since destroying it earlier would wait for this very
  // task.
  explicit Gate(const YmsThreadConsumer* owner) {
    WorkThreadAsyncInvoke([this] {
      std::unique_lock<std::mutex> lock(_m);
      _entered = true;
      _cv.notify_all();
      // Waiting gives up the lock, which lets the constructor see the entry and open() get in.
      _cv.wait(lock, [this] { return _open; });
      _left = true;
      _cv.notify_all();  // under the lock: the gate outlives this call
    }, owner);
    std::unique_lock<std::mutex> lock(_m);
    _cv.wait(lock, [this] { return _entered; });
  }
  // Opens the gate even when a failed assertion leaves the test early, then waits for the task to
  // leave, because the task uses this object's mutex and flags.
  ~Gate() {
    open();
    std::unique_lock<std::mutex> lock(_m);
    _cv.wait(lock, [this] { return _left; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(_m);
    _open = true;
    _cv.notify_all();
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _entered = false, _open = false, _left = false;
};

// Waits until every task posted to the thread so far has run (a synchronous
// invoke may be served ahead of posted tasks, so it is no barrier).
void drainThread(YmsThreadEntry* YmsThread::*entry) {
  Consumer c;
  std::promise<void> done;
  // With no delay this goes behind what is already queued; a delayed task that is not yet due is
  // not waited for.
  GetYmsThread()->postTask(GetYmsThread()->*entry, &c, [&done] { done.set_value(); }, 0);
  done.get_future().wait();
}
void drainWork() { drainThread(&YmsThread::work); }

class ThreadHubTest : public ::testing::Test {
 protected:
  void SetUp() override { YmsThreadInit(); }
  // Consumers local to a test body are destroyed before this, while the hub still exists.
  void TearDown() override { YmsThreadRelease(); }
};

TEST_F(ThreadHubTest, TaskForDestroyedConsumerNeverRuns) {
  Consumer keeper;
  // Each task sets a bit of its own, so the final value tells which ones ran.
  std::atomic<int> ran{0};
  {
    Gate gate(&keeper);
    auto* doomed = new Consumer;
    WorkThreadAsyncInvoke([&ran] { ran |= 1; }, doomed);
    WorkThreadAsyncInvokeDelay([&ran] { ran |= 2; }, doomed, 5);
    CallbackThreadAsyncInvoke([&ran] { ran |= 4; }, &keeper);
    // The gate is still closed, so neither work task can have started.
    delete doomed;
    gate.open();
  }
  drainWork();
  drainThread(&YmsThread::callback);
  EXPECT_EQ(ran.load(), 4) << "only the live consumer's task runs";

  // A delayed task whose consumer goes during the delay.
  auto* later = new Consumer;
  std::promise<void> marker;
  WorkThreadAsyncInvokeDelay([&ran] { ran |= 8; }, later, 30);
  delete later;
  // Due 30 ms after the dropped task would have been, so bit 8 would be set by the time the marker
  // fires had that task survived.
  WorkThreadAsyncInvokeDelay([&marker] { marker.set_value(); }, &keeper, 60);
  marker.get_future().wait();
  EXPECT_EQ(ran.load() & 8, 0);
}

TEST_F(ThreadHubTest, NewObjectAtSameAddressDoesNotInheritTasks) {
  Consumer keeper;
  // A fixed buffer forces both objects to one address, which two heap allocations would not
  // guarantee.
  alignas(Consumer) unsigned char storage[sizeof(Consumer)];
  std::atomic<bool> ran{false};
  Gate gate(&keeper);
  auto* first = new (storage) Consumer;
  WorkThreadAsyncInvoke([&ran] { ran = true; }, first);
  first->~Consumer();
  auto* second = new (storage) Consumer;
  ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
  gate.open();
  drainWork();
  EXPECT_FALSE(ran.load()) << "the task belonged to the destroyed object";
  // A plain bool is enough: the promise in drainWork orders the write before the read.
  bool secondRuns = false;
  WorkThreadAsyncInvoke([&secondRuns] { secondRuns = true; }, second);
  drainWork();
  EXPECT_TRUE(secondRuns);
  second->~Consumer();
}

TEST_F(ThreadHubTest, DestructionWaitsForItsRunningTask) {
  struct Worker : YmsThreadConsumer {
    std::vector<int> data{1, 2, 3};
    ~Worker() override { detachFromHub(); }
  };
  auto* w = new Worker;
  std::promise<void> started;
  std::atomic<bool> finished{false};
  WorkThreadAsyncInvoke([w, &started, &finished] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    w->data.push_back(4);  // members still alive
    finished = true;
  }, w);
  // Without this wait the task could still be queued at the delete and be dropped, leaving
  // finished false.
  started.get_future().wait();
  delete w;
  EXPECT_TRUE(finished.load()) << "the destructor returned while its task was running";
}

TEST_F(ThreadHubTest, ObjectsDestroyedWhileTheirTasksRunStaySound) {
  struct Busy : YmsThreadConsumer {
    // All ones, so an intact run adds exactly 64 to the sum.
    std::vector<int> data = std::vector<int>(64, 1);
    ~Busy() override { detachFromHub(); }
  };
  std::atomic<long> sum{0};
  for (int round = 0; round < 20; ++round) {
    std::vector<Busy*> objs;
    for (int i = 0; i < 10; ++i) objs.push_back(new Busy);
    for (Busy* b : objs)
      for (int k = 0; k < 20; ++k) {
        auto touch = [b, &sum] {
          long s = 0;
          for (int v : b->data) s += v;
          sum += s;
        };
        WorkThreadAsyncInvoke(touch, b);
        BlockThreadAsyncInvoke(touch, b);
        CallbackThreadAsyncInvoke(touch, b);
      }
    for (Busy* b : objs) delete b;  // while the three threads work through the queue
  }
  drainWork();
  // How many tasks ran depends on timing, at most 12000 (20 rounds of 10 objects with 60 tasks
  // each), but each adds 64, so only the remainder is checked.
  EXPECT_EQ(sum.load() % 64, 0);
}

TEST_F(ThreadHubTest, TaskMayDestroyItsOwnObject) {
  auto* self = new Consumer;
  std::promise<void> done;
  WorkThreadAsyncInvoke([self, &done] {
    // Destruction otherwise waits for the running task, which here would be waiting for itself;
    // the timed wait below reports such a deadlock.
    delete self;
    done.set_value();
  }, self);
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(ThreadHubTest, InvokeFromOwnThreadRunsInlineAndReturnsResult) {
  Consumer c;
  std::promise<std::pair<bool, int>> out;
  WorkThreadAsyncInvoke([&out] {
    std::thread::id outer = std::this_thread::get_id();
    bool same = false;
    // Queued instead of run inline, this would wait for a thread that is itself waiting here.
    int v = WorkThreadInvoke([&] {
      same = std::this_thread::get_id() == outer;
      return 7;
    });
    out.set_value({same, v});
  }, &c);
  auto r = out.get_future().get();
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second, 7);
  EXPECT_EQ(BlockThreadInvoke([] { return std::string("blk"); }), "blk");
  std::thread::id cbThread = CallbackThreadInvoke([] { return std::this_thread::get_id(); });
  EXPECT_NE(cbThread, std::this_thread::get_id());
}

TEST_F(ThreadHubTest, TasksOfOneThreadRunInPostingOrder) {
  Consumer a, b;
  std::vector<int> order;
  // Alternates two consumers, so the order must hold across consumers and not just within one.
  for (int i = 0; i < 50; ++i) WorkThreadAsyncInvoke([&order, i] { order.push_back(i); }, (i & 1) ? &a : &b);
  drainWork();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadHubNoCallbackThread, SynchronousInvokeRunsOnCaller) {
  YmsThreadInitWith(1 | 2 | 8);  // no callback thread
  ASSERT_EQ(GetYmsThread()->callback, nullptr);
  EXPECT_EQ(CallbackThreadInvoke([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  Consumer c;
  std::atomic<bool> ran{false};
  CallbackThreadAsyncInvoke([&ran] { ran = true; }, &c);  // no thread: dropped
  EXPECT_NE(WorkThreadInvoke([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  EXPECT_FALSE(ran.load());
  // The consumer c is still alive here, so its destructor later detaches with no hub present.
  YmsThreadRelease();
  // Without a hub at all the synchronous forms run inline too.
  EXPECT_EQ(WorkThreadInvoke([] { return 5; }), 5);
}

// A consumer registered with a hub that was released is registered with none
// of the next one: its tasks there are dropped, by pointer and by identity,
// and isConsumerAlive says so, while a consumer of the new hub still runs.
TEST(ThreadHubAgain, ConsumerOfAReleasedHubRunsNothingOnTheNext) {
  YmsThreadInit();
  auto* old = new Consumer;
  YmsThreadRelease();
  YmsThreadInit();
  YmsThread* hub = GetYmsThread();
  EXPECT_FALSE(hub->isConsumerAlive(hub->work, old));
  std::atomic<int> ran{0};
  WorkThreadAsyncInvoke([&ran] { ran |= 1; }, old);
  hub->postTaskById(hub->work, old->consumerId(), [&ran] { ran |= 2; }, 0);
  Consumer fresh;
  EXPECT_TRUE(hub->isConsumerAlive(hub->work, &fresh));
  WorkThreadAsyncInvoke([&ran] { ran |= 4; }, &fresh);
  drainWork();
  EXPECT_EQ(ran.load(), 4);
  // Destroyed under a hub it was never registered with, so detaching has to cope with that too.
  delete old;
  YmsThreadRelease();
}

class LineCollector : public ICoreLogSink {
 public:
  void OnCoreLogLine(int, const std::string& line) override {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  }
  int count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (auto& l : lines)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

TEST_F(ThreadHubTest, OneDetachLinePerObject) {
  LineCollector sink;
  ymsCoreLogInit(&sink);
  struct Plain : YmsThreadConsumer {};  // relies on the base destructor
  char a[32], b[32];
  auto* x = new Consumer;
  auto* y = new Plain;
  // Formats the base pointer before the object is deleted. The closing newline keeps an address
  // from matching a longer one that begins with it.
  snprintf(a, sizeof a, "DetachThread:%p\n", static_cast<void*>(static_cast<YmsThreadConsumer*>(x)));
  snprintf(b, sizeof b, "DetachThread:%p\n", static_cast<void*>(static_cast<YmsThreadConsumer*>(y)));
  // Detaching by hand and again in the destructor must still log a single line.
  x->detachFromHub();
  delete x;
  delete y;
  ymsCoreLogRemove(&sink);
  EXPECT_EQ(sink.count(a), 1);
  EXPECT_EQ(sink.count(b), 1);
}

}  // namespace

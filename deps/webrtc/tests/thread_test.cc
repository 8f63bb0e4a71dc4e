/*
 * Tests rtc::Thread, its message queue, AsyncInvoker, Bind and the fake clock with real threads. A
 * test posts messages or closures to a thread, then waits on an rtc::Event which the last expected
 * one sets, and compares what was recorded. Where the order in the queue matters, a Gate first
 * blocks the thread: the test waits for entered, fills the queue while nothing can run, and then
 * sets release. Short sleeps give calls that should have been dropped the time to show themselves.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/async_invoker.h"
#include "rtc_base/bind.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace {

// Records the ids of the messages it receives, and on which thread.
class Recorder : public rtc::MessageHandler {
 public:
  // Runs on the receiving thread while the test body may be calling the getters, hence the lock.
  void OnMessage(rtc::Message* msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(msg->message_id);
    times_.push_back(rtc::TimeMillis());
    threads_.push_back(rtc::Thread::Current());
    // The handler owns the data of a delivered message and must delete it. The cast relies on the
    // tests here attaching nothing but wrapped strings.
    if (msg->pdata) {
      auto* data = static_cast<rtc::TypedMessageData<std::string>*>(msg->pdata);
      texts_.push_back(data->data());
      delete msg->pdata;
    }
    // Signals only when the count is exactly equal, so Expect must be called before the last
    // expected message arrives.
    if (done_ && ids_.size() == expected_) done_->Set();
  }
  // n counts from the recorder's construction, not from this call; messages already received are
  // included. The event is not owned and must outlive the deliveries.
  void Expect(size_t n, rtc::Event* done) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = n;
    done_ = done;
  }
  // The getters return copies, so a caller can iterate without holding the lock while messages
  // still arrive.
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  std::vector<rtc::Thread*> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
  std::vector<int64_t> times_;
  std::vector<rtc::Thread*> threads_;
  std::vector<std::string> texts_;
  size_t expected_ = 0;
  rtc::Event* done_ = nullptr;
};

// Blocks the thread it runs on until released.
struct Gate {
  // Both events are manual-reset and stay set, so it does not matter which side reaches its wait
  // first.
  rtc::Event entered{true, false};
  rtc::Event release{true, false};
  // Waits without a limit: a test that blocks a thread must set release before it joins or
  // destroys that thread.
  void Block() {
    entered.Set();
    release.Wait(rtc::Event::kForever);
  }
};

TEST(RtcThread, PostsFromSeveralThreadsKeepEachPostersOrder) {
  auto target = rtc::Thread::Create();
  target->SetName("target", nullptr);
  ASSERT_TRUE(target->Start());
  EXPECT_FALSE(target->Start());  // already running
  Recorder rec;
  rtc::Event done(false, false);
  const int kPosters = 4, kPerPoster = 200;
  rec.Expect(kPosters * kPerPoster, &done);
  std::vector<std::unique_ptr<rtc::Thread>> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.push_back(rtc::Thread::Create());
    posters.back()->Start();
    rtc::Thread* t = target.get();
    posters.back()->Invoke<void>(RTC_FROM_HERE, [&, p, t] {
      // The id carries both poster and position: message 5 of poster 2 is 2005. This works while
      // kPerPoster is at most 1000.
      for (int i = 0; i < kPerPoster; ++i) t->Post(RTC_FROM_HERE, &rec, p * 1000 + i);
    });
  }
  ASSERT_TRUE(done.Wait(5000));
  // Starting at -1 makes 0 the only accepted first message; after that each must follow its
  // predecessor by one, so gaps, repeats and swaps all fail.
  std::vector<int> last(kPosters, -1);
  for (uint32_t id : rec.ids()) {
    int p = id / 1000, i = id % 1000;
    EXPECT_EQ(last[p] + 1, i) << "poster " << p;
    last[p] = i;
  }
  for (rtc::Thread* t : rec.threads()) EXPECT_EQ(target.get(), t);
}

TEST(RtcThread, DelayedPostsRunInTimeOrderAfterTheirDelay) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  Recorder rec;
  rtc::Event done(false, false);
  rec.Expect(4, &done);
  int64_t start = rtc::TimeMillis();
  // Each id equals its delay in ms, and the posts are out of time order, so that a queue working
  // in posting order would fail.
  thread->PostDelayed(RTC_FROM_HERE, 60, &rec, 60);
  thread->PostDelayed(RTC_FROM_HERE, 20, &rec, 20);
  thread->PostDelayed(RTC_FROM_HERE, 40, &rec, 40);
  thread->Post(RTC_FROM_HERE, &rec, 0);
  ASSERT_TRUE(done.Wait(2000));
  EXPECT_EQ((std::vector<uint32_t>{0, 20, 40, 60}), rec.ids());
  auto times = rec.times();
  // Starts at 1 to skip the undelayed message. Id 20, for example, must run between 20 and 70 ms
  // after start.
  for (size_t i = 1; i < times.size(); ++i) {
    int64_t delay = times[i] - start;
    EXPECT_GE(delay, rec.ids()[i]);
    EXPECT_LE(delay, rec.ids()[i] + 50) << "late by more than a few ms";
  }
}

TEST(RtcThread, InvokeRunsInlineOnItsOwnThreadAndAheadOfQueuedPosts) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  Gate gate;
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> lock(m);
    order.push_back(s);
  };
  rtc::AsyncInvoker invoker;
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] { gate.Block(); });
  ASSERT_TRUE(gate.entered.Wait(2000));
  for (int i = 0; i < 3; ++i)
    invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(),
                              [&, i] { note("post" + std::to_string(i)); });
  // The send arrives while the thread is busy, behind three posts.
  std::thread releaser([&] {
    rtc::Thread::SleepMs(30);
    gate.release.Set();
  });
  int r = thread->Invoke<int>(RTC_FROM_HERE, [&] {
    note("invoke");
    // On its own thread, Invoke runs at once and nests.
    return thread->Invoke<int>(RTC_FROM_HERE, [&] {
      EXPECT_TRUE(thread->IsCurrent());
      return 42;
    });
  });
  releaser.join();
  EXPECT_EQ(42, r);
  thread->Invoke<void>(RTC_FROM_HERE, [] {});  // let the posts finish
  rtc::Thread::SleepMs(10);
  thread->Stop();
  // One invoke and three posts. Stop has joined the thread, so order can be read without its
  // mutex.
  ASSERT_EQ(4u, order.size());
  EXPECT_EQ("invoke", order[0]);
  EXPECT_EQ("post0", order[1]);
}

TEST(RtcThread, InvokeBetweenTwoThreadsBothWaysDoesNotDeadlock) {
  auto a = rtc::Thread::Create();
  auto b = rtc::Thread::Create();
  a->Start();
  b->Start();
  // Thread a waits for b while b sends back to a, so this finishes only if a thread blocked in
  // Invoke still serves calls sent to it. The innermost 7 gains 1 on b and 1 on a, giving 9.
  int v = a->Invoke<int>(RTC_FROM_HERE, [&] {
    return b->Invoke<int>(RTC_FROM_HERE, [&] {
      return a->Invoke<int>(RTC_FROM_HERE, [] { return 7; }) + 1;
    }) + 1;
  });
  EXPECT_EQ(9, v);
}

TEST(RtcThread, StoppedThreadRestartsAndKeepsQueuedMessages) {
  auto thread = rtc::Thread::Create();
  Recorder rec;
  ASSERT_TRUE(thread->Start());
  // Still pending when the thread stops; it must survive the stop and run after the restart.
  thread->PostDelayed(RTC_FROM_HERE, 50, &rec, 1);
  thread->Stop();
  EXPECT_FALSE(thread->RunningForTest());
  thread->Post(RTC_FROM_HERE, &rec, 2);  // dropped: the thread is stopped
  // A dropped call returns the default value of its type, 0 here, and not the lambda's 5.
  EXPECT_EQ(0, thread->Invoke<int>(RTC_FROM_HERE, [] { return 5; }));  // dropped too
  ASSERT_TRUE(thread->Start());
  rtc::Event done(false, false);
  rec.Expect(2, &done);
  thread->Post(RTC_FROM_HERE, &rec, 3);
  ASSERT_TRUE(done.Wait(2000));
  // Message 3 is due at once and overtakes message 1, which still waits for its delay. Message 2
  // never entered the queue.
  EXPECT_EQ((std::vector<uint32_t>{3, 1}), rec.ids());
  EXPECT_EQ(5, thread->Invoke<int>(RTC_FROM_HERE, [] { return 5; }));
}

TEST(RtcThread, ClearRemovesOneHandlersMessagesOrOneId) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  Gate gate;
  rtc::AsyncInvoker invoker;
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] { gate.Block(); });
  ASSERT_TRUE(gate.entered.Wait(2000));
  Recorder keep, drop;
  // Carries heap data, so that Clear also has to free a message's payload.
  thread->Post(RTC_FROM_HERE, &drop, 1, rtc::WrapMessageData(std::string("x")));
  thread->Post(RTC_FROM_HERE, &keep, 1);
  thread->PostDelayed(RTC_FROM_HERE, 5, &drop, 2);
  thread->Post(RTC_FROM_HERE, &keep, 2);
  thread->Post(RTC_FROM_HERE, &keep, 3);
  thread->Clear(&drop);           // every message of one handler (data deleted)
  rtc::MessageList removed;
  // With a list given, the matching messages are handed to the caller instead of being discarded.
  thread->Clear(&keep, 2, &removed);  // one id of another
  ASSERT_EQ(1u, removed.size());
  EXPECT_EQ(2u, removed.front().message_id);
  rtc::Event done(false, false);
  keep.Expect(2, &done);
  gate.release.Set();
  ASSERT_TRUE(done.Wait(2000));
  // Long enough for the 5 ms message of drop to appear, had Clear left it in the queue.
  rtc::Thread::SleepMs(20);
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), keep.ids());
  EXPECT_TRUE(drop.ids().empty());
}

TEST(RtcThread, DestroyedHandlerLeavesNoMessageBehind) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  Gate gate;
  rtc::AsyncInvoker invoker;
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] { gate.Block(); });
  ASSERT_TRUE(gate.entered.Wait(2000));
  {
    Recorder doomed;
    thread->Post(RTC_FROM_HERE, &doomed, 1);
    thread->PostDelayed(RTC_FROM_HERE, 1, &doomed, 2);
  }
  // The handler's destructor removed both its messages, the delayed one included. The gate's
  // closure does not count, since it has already left the queue and is running.
  EXPECT_EQ(0u, thread->size());
  gate.release.Set();
}

// A thread class that overrides Run, in the manner of a test thread that
// ends by itself and is started again.
class CountingThread : public rtc::Thread {
 public:
  CountingThread() : rtc::Thread(std::unique_ptr<rtc::SocketServer>()) {}
  // Stop must be called here and not only in the base class: the running thread uses Run and the
  // members below, which are gone once this destructor has finished.
  ~CountingThread() override { Stop(); }
  void Run() override {
    runs++;
    while (!IsQuitting() && rounds_left-- > 0) ProcessMessages(1);
  }
  std::atomic<int> runs{0};
  // The loop tests before it decrements: 3 allows three rounds of about 1 ms and ends with the
  // value at -1. It must be set again before another run can do any rounds.
  std::atomic<int> rounds_left{3};
};

TEST(RtcThread, OverriddenRunEndsByItselfAndRunsAgainAfterStop) {
  CountingThread t;
  ASSERT_TRUE(t.Start());
  rtc::Thread::SleepMs(30);
  EXPECT_FALSE(t.Start());  // ended by itself but not yet joined
  t.Stop();
  // Far more rounds than the test has time for, so only the quit request can end this run.
  t.rounds_left = 1000000;
  ASSERT_TRUE(t.Start());
  t.Stop();  // Quit ends the loop
  EXPECT_EQ(2, t.runs.load());
}

class Counter : public rtc::RefCountInterface {
 public:
  // Returns the running total, so the results in the test below depend on the order of the calls.
  int Add(int a, const std::string& b) { return value += a + static_cast<int>(b.size()); }
  int Get() const { return value; }
  int value = 0;
};

struct Plain {
  void Set(std::string t) { text = t; }
  std::string text;
};

int Twice(int v) { return 2 * v; }

TEST(RtcBind, BindsMethodsOnRefCountedAndPlainObjectsAndFunctions) {
  rtc::scoped_refptr<rtc::RefCountedObject<Counter>> counter(
      new rtc::RefCountedObject<Counter>());
  auto thread = rtc::Thread::Create();
  thread->Start();
  auto add = rtc::Bind(&Counter::Add, counter.get(), 1, std::string("ab"));
  EXPECT_FALSE(counter->HasOneRef());  // the functor holds a reference
  // Adds 1 plus the length of "ab": 0 + 3 = 3, then 3 + 3 = 6. One functor can be called
  // repeatedly and changes the same object each time.
  EXPECT_EQ(3, thread->Invoke<int>(RTC_FROM_HERE, add));
  EXPECT_EQ(6, thread->Invoke<int>(RTC_FROM_HERE, add));
  EXPECT_EQ(6, rtc::Bind(&Counter::Get, counter.get())());
  Plain plain;
  // Plain has no reference count, so the functor holds a bare pointer and plain must outlive it.
  // Invoke returns after the call has run, which makes the unlocked read below correct.
  thread->Invoke<void>(RTC_FROM_HERE, rtc::Bind(&Plain::Set, &plain, std::string("v")));
  EXPECT_EQ("v", plain.text);
  EXPECT_EQ(10, rtc::Bind(&Twice, 5)());
  // Spells out the functor's type instead of using auto, so this stops compiling if that type
  // changes. The empty string adds only 1, taking the total to 7.
  rtc::MethodFunctor2<Counter, int (Counter::*)(int, const std::string&), int, int,
                      const std::string&>
      legacy = rtc::Bind(&Counter::Add, counter, 1, std::string());
  EXPECT_EQ(7, legacy());
  auto unretained = rtc::Bind(&Counter::Add, rtc::Unretained(counter.get()), 1,
                              std::string());
  // Unretained adds no reference of its own; the count is above one because add and legacy still
  // hold theirs.
  EXPECT_TRUE(counter->HasOneRef() == false);
  EXPECT_EQ(8, unretained());
}

TEST(RtcAsyncInvoker, RunsPostsInOrderAndDelayedOnesLater) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  rtc::AsyncInvoker invoker;
  // Needs no lock: only the target thread writes to it, and the test reads it after done has been
  // set by the last closure.
  std::vector<int> seen;
  rtc::Event done(false, false);
  Gate gate;
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] { gate.Block(); });
  ASSERT_TRUE(gate.entered.Wait(2000));
  int64_t posted = rtc::TimeMillis();
  int64_t ran_at = 0;
  invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [&] {
    ran_at = rtc::TimeMillis();
    seen.push_back(99);
    done.Set();
  }, 30);
  for (int i = 0; i < 5; ++i)
    invoker.AsyncInvoke<void>(thread.get(), [&seen, i] { seen.push_back(i); });
  // The delayed call falls due while the posts wait, and still runs after
  // them: due calls join the back of the queue.
  rtc::Thread::SleepMs(40);
  gate.release.Set();
  ASSERT_TRUE(done.Wait(2000));
  EXPECT_GE(ran_at - posted, 30);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 99}), seen);
  // The closure sets done while it is still running. A round trip through the thread makes sure it
  // has returned before the pending count is read.
  thread->Invoke<void>(RTC_FROM_HERE, [] {});  // the last call has been released
  EXPECT_EQ(0, invoker.pending_invocations());
}

TEST(RtcAsyncInvoker, DestructionDropsWhatHasNotRunAndWaitsForTheRunningOne) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  std::atomic<int> ran{0};
  std::atomic<bool> running_finished{false};
  auto payload = std::make_shared<int>(1);  // owned by the dropped closures
  Gate gate;
  auto invoker = std::make_unique<rtc::AsyncInvoker>();
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] {
    // After the release the call goes on for 50 ms, so the reset below really meets a running
    // call.
    gate.Block();
    rtc::Thread::SleepMs(50);
    running_finished = true;
  });
  ASSERT_TRUE(gate.entered.Wait(2000));
  for (int i = 0; i < 10; ++i)
    invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&ran, payload] { ran++; });
  invoker->AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [&ran] { ran++; }, 5);
  // One running, ten queued and one delayed call: the running one counts as pending as well.
  EXPECT_EQ(12, invoker->pending_invocations());
  gate.release.Set();
  invoker.reset();  // waits for the running call
  EXPECT_TRUE(running_finished.load());
  // Each of the ten queued closures held a copy of payload; with all of them destroyed, only the
  // test's own reference is left.
  EXPECT_EQ(1, payload.use_count());  // dropped closures were freed
  thread->Invoke<void>(RTC_FROM_HERE, [] {});
  rtc::Thread::SleepMs(20);
  EXPECT_EQ(0, ran.load());
}

TEST(RtcAsyncInvoker, FlushRunsQueuedCallsNow) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  rtc::AsyncInvoker invoker;
  std::atomic<int> ran{0};
  // The delay is 100 seconds, so the call can only have run because Flush ignored it. Flush
  // returns after the call, so no wait is needed.
  invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [&] { ran++; }, 100000);
  invoker.Flush(thread.get());
  EXPECT_EQ(1, ran.load());
}

TEST(RtcFakeClock, DelayedCallsRunWhenFakeTimePassesThem) {
  // Declared first, so that the thread and invoker live entirely under the fake clock and are
  // destroyed before it.
  rtc::ScopedFakeClock clock;
  auto thread = rtc::Thread::Create();
  thread->Start();
  rtc::AsyncInvoker invoker;
  rtc::Event done(false, false);
  invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [&] { done.Set(); },
                                   5000);
  // Event waits use real time; they time out although the fake clock stands still. The call
  // becomes due at 4999 + 1 = 5000 ms.
  EXPECT_FALSE(done.Wait(50));
  clock.AdvanceTimeMillis(4999);
  EXPECT_FALSE(done.Wait(50));
  clock.AdvanceTimeMillis(1);
  EXPECT_TRUE(done.Wait(2000));
}

TEST(RtcThread, CurrentIsNullOnForeignThreadsAndSetInsideOwnThreads) {
  EXPECT_EQ(nullptr, rtc::Thread::Current());
  auto thread = rtc::Thread::Create();
  thread->Start();
  EXPECT_FALSE(thread->IsCurrent());
  EXPECT_EQ(thread.get(), thread->Invoke<rtc::Thread*>(
                              RTC_FROM_HERE, [] { return rtc::Thread::Current(); }));
  // Wraps the calling thread as an rtc::Thread for the rest of the scope. It has no loop of its
  // own, so the post below stays queued until ProcessMessages(0) handles what is due and returns.
  rtc::AutoThread main_thread;
  EXPECT_EQ(&main_thread, rtc::Thread::Current());
  Recorder rec;
  main_thread.Post(RTC_FROM_HERE, &rec, 5);
  main_thread.ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{5}), rec.ids());
}

}  // namespace

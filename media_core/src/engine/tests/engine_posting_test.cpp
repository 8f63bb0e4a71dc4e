// The engine's posting machinery. The engine is process-wide and never
// destroyed, so every test here shares the one engine of this process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "YaloMediaEngineImpl.h"
#include "engine_room_config.h"

namespace {

using yalo::YaloMediaEngineImpl;

// A one-shot gate.
class Gate {
public:
    // The flag is set under the same mutex that wait uses, so an open that comes before the wait
    // is not lost. Nothing closes the gate again: a later wait returns true at once.
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Gives false when the time runs out with the gate still closed; the predicate absorbs
    // spurious wake-ups.
    bool wait(int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Events in the order they happened, from any thread.
class Trace {
public:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(e);
    }
    // Hands out a copy made under the lock, so a caller can compare it while other threads still
    // add.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }

private:
    std::mutex m_;
    std::vector<std::string> events_;
};

// Waits until everything posted so far without delay has run.
void drain(YaloMediaEngineImpl* engine) {
    Gate done;
    // The closure joins the end of the undelayed work, so its run shows that the earlier posts are
    // done. A delayed post that is not yet due is not covered.
    engine->post([&] { done.open(); });
    ASSERT_TRUE(done.wait());
}

// Polls on the calling thread, by default up to 2000 rounds of 5 ms, with one last check after the
// final sleep. The condition may run many times, so it must have no side effects.
bool waitFor(const std::function<bool()>& cond, int ms = 10000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

class EnginePosting : public ::testing::Test {
protected:
    // Engine delays shrink a hundredfold: 5000 ms becomes 50 ms. The gates and waitFor use real
    // time and are not scaled.
    static void SetUpTestSuite() { yalo::setEngineTimeDivisor(100); }
    YaloMediaEngineImpl* engine() { return YaloMediaEngineImpl::getInstance(); }
};

TEST_F(EnginePosting, ConcurrentFirstCallsMakeOneEngine) {
    ASSERT_EQ(nullptr, YaloMediaEngineImpl::existing());  // this test runs first in its process
    std::vector<YaloMediaEngineImpl*> seen(8);
    std::vector<std::thread> callers;
    // Each thread writes its own slot of a vector that no longer grows, so no lock is needed; i is
    // captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i) callers.emplace_back([&, i] { seen[i] = YaloMediaEngineImpl::getInstance(); });
    for (auto& t : callers) t.join();
    for (auto* e : seen) EXPECT_EQ(seen[0], e);
    EXPECT_EQ(seen[0], YaloMediaEngineImpl::existing());
    EXPECT_TRUE(seen[0]->workThreadStarted);
    EXPECT_NE(seen[0]->work(), seen[0]->property());
    // Fresh engine state.
    EXPECT_TRUE(seen[0]->bSupportObs && seen[0]->openObs && seen[0]->isPush);
    EXPECT_EQ(0, seen[0]->publishRetryCount);
    EXPECT_EQ(1280, seen[0]->rtmpSdkConfig->maxOutSize[0]);
}

TEST_F(EnginePosting, OrderKeptPerCallerAndEveryClosureRunsOnTheWorkThread) {
    const int kThreads = 4, kPosts = 200;
    std::vector<std::vector<int>> ran(kThreads);  // touched only on the work thread
    std::atomic<int> offThread{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                engine()->post([&, t, i] {
                    // The counter is atomic because a closure that strayed from the work thread
                    // could run beside others.
                    if (!engine()->onWorkThread()) ++offThread;
                    ran[t].push_back(i);
                });
        });
    }
    // All 800 posts must be queued before drain adds its own, or drain could return with some
    // still to run.
    for (auto& c : callers) c.join();
    drain(engine());
    EXPECT_EQ(0, offThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(size_t(kPosts), ran[t].size());
        // Only the order within one caller is checked; how the four callers interleave is left
        // open.
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(i, ran[t][i]);
    }
}

TEST_F(EnginePosting, BlockingCallWaitsForTheRunningClosureOnlyAndOvertakesTheQueue) {
    Trace trace;
    Gate running, release, calling;
    // This closure holds the work thread until release opens, so what follows has to compete for
    // the next turn.
    engine()->post([&] {
        running.open();
        release.wait();
        trace.add("running");
    });
    engine()->post([&] { trace.add("queued"); });
    ASSERT_TRUE(running.wait());
    // The blocking call needs a thread of its own: made here, it would wait for the running
    // closure, which waits for a release this thread has yet to give.
    std::thread caller([&] {
        calling.open();
        int r = engine()->invokeOnWork<int>([&] {
            trace.add("blocking");
            return 7;
        });
        EXPECT_EQ(7, r);
    });
    ASSERT_TRUE(calling.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the call reach the work thread
    release.open();
    caller.join();
    drain(engine());
    // "queued" was posted before the blocking call was made and still comes last.
    EXPECT_EQ((std::vector<std::string>{"running", "blocking", "queued"}), trace.events());
}

TEST_F(EnginePosting, BlockingCallOnTheWorkThreadRunsAtOnce) {
    Trace trace;
    engine()->post([&] {
        trace.add("before");
        // The work thread is busy with this very closure, so a call that queued itself and waited
        // would never return.
        trace.add(engine()->invokeOnWork<std::string>([] { return std::string("inline"); }));
        trace.add("after");
    });
    drain(engine());
    EXPECT_EQ((std::vector<std::string>{"before", "inline", "after"}), trace.events());
}

TEST_F(EnginePosting, ClosuresAndTheirCopiesAreDestroyedOnTheWorkThread) {
    std::atomic<int> destroyedOnWork{0}, destroyedElsewhere{0};
    // The deleter runs once, when the last copy of a closure lets go of the pointer, and counts
    // the thread that did so.
    auto payload = [&] {
        return std::shared_ptr<int>(new int(1), [&](int* p) {
            (engine()->onWorkThread() ? destroyedOnWork : destroyedElsewhere)++;
            delete p;
        });
    };
    // The caller keeps no copy: the closure holds the last reference.
    engine()->post([p = payload()] { (void)*p; });
    engine()->post([p = payload()] { (void)*p; });
    engine()->postDelayed([p = payload()] { (void)*p; }, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain(engine());
    // Waits for the sum of both counters, so a release on the wrong thread shows up in the checks
    // below and not as a timeout.
    ASSERT_TRUE(waitFor([&] { return destroyedOnWork + destroyedElsewhere == 3; }));
    EXPECT_EQ(3, destroyedOnWork);
    EXPECT_EQ(0, destroyedElsewhere);
}

TEST_F(EnginePosting, DelayedPostsHonourTheScaledDelay) {
    using Clock = std::chrono::steady_clock;
    // Taken before the post, so the measured span cannot be shorter than the delay itself.
    const auto start = Clock::now();
    Gate ran;
    Clock::time_point at;
    engine()->postDelayed(
        [&] {
            at = Clock::now();
            ran.open();
        },
        5000);  // 50 ms at the test divisor
    Trace order;
    engine()->post([&] { order.add("immediate"); });
    ASSERT_TRUE(ran.wait(3000));  // far below the unscaled 5 s
    EXPECT_GE(at - start, std::chrono::milliseconds(49));  // the queue keeps whole milliseconds
    // The undelayed closure was posted second but must have run by the time the delayed one opens
    // the gate.
    EXPECT_EQ(1u, order.events().size());
}

class StateRecorder : public yalo::RoomEventHandler {
public:
    // No lock here: the test reads the states straight after retryPublishYRTC returns and relies
    // on the callback being over by then.
    void onRoomStateChange(int state) override { states.push_back(state); }
    std::vector<int> states;
};

TEST_F(EnginePosting, PublishRetrySeriesEndsAtThirtySixAttempts) {
    LogCapture log;
    StateRecorder handler;
    yalo::engineRoomConfig().eventHandler = &handler;

    // 35 is the last count that still posts a retry; at 36 the call gives up, reports state 2 and
    // sets the count back to 0.
    engine()->publishRetryCount = 35;
    engine()->retryPublishYRTC(0, true);
    ASSERT_TRUE(waitFor([&] { return log.has("[asyncInvoker] YaloMediaEngineImpl::retryPublishYRTC"); }));
    EXPECT_EQ(1, log.count("[asyncInvoker] YaloMediaEngineImpl::retryPublishYRTC"));
    EXPECT_TRUE(handler.states.empty());

    log.clear();
    engine()->publishRetryCount = 36;
    engine()->retryPublishYRTC(0, true);
    EXPECT_EQ(1, log.count("retryPublishYRTC MaxRetryNum:36"));
    EXPECT_EQ(std::vector<int>{2}, handler.states);
    EXPECT_EQ(0, engine()->publishRetryCount);
    // Nothing was posted: a probe posted with the same delay runs alone.
    Gate probe;
    // A retry posted earlier with this delay would be due before the probe, so its log line would
    // be there once the probe has run.
    engine()->postDelayed([&] { probe.open(); }, 5000);
    ASSERT_TRUE(probe.wait());
    drain(engine());
    EXPECT_EQ(0, log.count("[asyncInvoker] YaloMediaEngineImpl::retryPublishYRTC"));
    // The handler lives on this test's stack while the room configuration outlives it, so it must
    // be detached here.
    yalo::engineRoomConfig().eventHandler = nullptr;
}

TEST_F(EnginePosting, SubscribeRetryRunsAtOnceOnTheWorkThreadAndLaterElsewhere) {
    LogCapture log;
    engine()->post([&] {
        // The delay of 100000 is still a full second after scaling; had the retry been posted, the
        // marker would be logged first.
        engine()->retrySubscribeRtc("u1", nullptr, 1, false, 100000, 1, nullptr);
        RTC_LOG(LS_INFO) << "marker after the retry";
    });
    drain(engine());
    const int retry = log.find("[asyncInvoker] retrySubscribeRtc uId:u1");
    ASSERT_GE(retry, 0);
    EXPECT_LT(retry, log.find("marker after the retry"));

    const auto start = std::chrono::steady_clock::now();
    engine()->retrySubscribeRtc("u2", nullptr, 1, false, 1000, 1, nullptr);  // 10 ms at the test divisor
    EXPECT_EQ(1, AppData::getInstance()->getStreamInt("u2"));  // the stream mode, recorded at once
    ASSERT_TRUE(waitFor([&] { return log.has("[asyncInvoker] retrySubscribeRtc uId:u2"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9));
}

TEST_F(EnginePosting, CameraPropertyWritesWhileBusyKeepOnlyTheNewestValue) {
    struct Write {
        int property;
        float value;
    };
    std::mutex m;
    std::vector<Write> writes;
    Gate firstStarted, releaseFirst;
    // The first write blocks on the gate and so keeps the writer busy while the test sends more
    // values. The drain below can finish meanwhile only because this write does not occupy the
    // work thread.
    engine()->setCameraPropertyWriter([&](int property, float value, bool) {
        bool first;
        {
            std::lock_guard<std::mutex> lock(m);
            first = writes.empty();
            writes.push_back({property, value});
        }
        if (first) {
            firstStarted.open();
            releaseFirst.wait();
        }
        return true;
    });
    engine()->setCameraDerverProperityAsync(yalo::CameraDriver_Contrast, 10.f, false);
    ASSERT_TRUE(firstStarted.wait());
    // 11 and 12 are each replaced by the next value, leaving 13. Hue is parked separately, so the
    // writes are contrast 10, contrast 13, hue 5.
    for (float v : {11.f, 12.f, 13.f}) engine()->setCameraDerverProperityAsync(yalo::CameraDriver_Contrast, v, false);
    engine()->setCameraDerverProperityAsync(yalo::CameraDriver_Hue, 5.f, true);
    drain(engine());  // every hand-off found the write running and parked its value
    releaseFirst.open();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return writes.size() >= 3;
    }));
    // Leaves time for a surplus fourth write to appear before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(waitFor([&] { return !engine()->cameraPropertyPending; }));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(3u, writes.size());
    EXPECT_EQ(1, writes[0].property);
    EXPECT_EQ(10.f, writes[0].value);
    EXPECT_EQ(1, writes[1].property);
    EXPECT_EQ(13.f, writes[1].value);
    EXPECT_EQ(2, writes[2].property);
    EXPECT_EQ(5.f, writes[2].value);
    // The writer refers to locals of this test, and the engine lives on after them.
    engine()->setCameraPropertyWriter(nullptr);
}

}  // namespace

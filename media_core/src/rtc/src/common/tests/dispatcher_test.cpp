#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "../../../../utils/tests/log_capture.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/thread.h"
#include "ytesting/service_double.h"

using yrtc::AppData;

namespace {

// Runs after every step queued on the event thread so far.
void flush() {
    std::promise<void> done;
    AppData::eventInvoker->AsyncInvoke<void>(RTC_FROM_HERE, AppData::eventThread, [&done]() { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        AppData::startThreads();
        yrtc::uid = "me";
    }
    void TearDown() override {
        AppData::setPublishCallback(nullptr);
        AppData::setUnPublishCallback(nullptr);
        AppData::setStreamDisconnectCallback(nullptr);
        AppData::setLocalStatisticsListener(nullptr);
        AppData::setRemoteStatisticsListener(nullptr);
        AppData::setTimeStatisticsListener(nullptr);
        AppData::clearSubscribeCallbacks();
        flush();
        AppData::stopThreads();
    }
};

TEST(DispatcherWithoutThreads, ResultsAreDroppedButLogged) {
    ASSERT_EQ(AppData::eventThread, nullptr);
    LogCapture log;
    int calls = 0;
    AppData::setPublishCallback([&calls](int, std::string) { ++calls; });
    AppData::onPublishResult(0, "success");
    AppData::onSubscribeResult(-1, "x", "u");
    AppData::onStreamDisconnect(-406, "gone", "u");
    EXPECT_EQ(log.count("onPublishResult"), 1);
    EXPECT_EQ(log.count("onSubscribeResult-1 msg: x uId = u"), 1);
    EXPECT_EQ(log.count("onStreamDisconnect:u,code:-406,msg:gone"), 1);
    EXPECT_FALSE(AppData::getSubscribeCallback("u"));
    EXPECT_EQ(calls, 0);
    AppData::setPublishCallback(nullptr);
}

TEST_F(Dispatcher, PublishResultOnEventThreadOnce) {
    LogCapture log;
    std::vector<std::pair<int, bool>> got;
    AppData::setPublishCallback([&got](int code, std::string) {
        got.push_back({code, AppData::eventThread->IsCurrent()});
    });
    AppData::onPublishResult(0, "success");
    AppData::onPublishResult(-404, "ice connect fail");
    flush();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 0);
    EXPECT_TRUE(got[0].second);
    EXPECT_EQ(log.count("AppData::publishCallback,code:0,msg:success"), 1);
}

TEST_F(Dispatcher, CallbackStoredWhileOldOneRunsIsKept) {
    std::vector<std::string> got;
    AppData::setPublishCallback([&got](int, std::string) {
        got.push_back("first");
        // The engine publishes again from inside the result callback.
        AppData::setPublishCallback([&got](int, std::string) { got.push_back("second"); });
    });
    AppData::onPublishResult(0, "a");
    flush();
    AppData::onPublishResult(0, "b");
    flush();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));

    // The same for the unpublish slot, which runs on the reporting thread.
    got.clear();
    AppData::setUnPublishCallback([&got](int, std::string) {
        got.push_back("u1");
        AppData::setUnPublishCallback([&got](int, std::string) { got.push_back("u2"); });
    });
    AppData::onUnPublishResult(0, "success");
    EXPECT_EQ(got, (std::vector<std::string>{"u1"}));
    AppData::onUnPublishResult(0, "success");
    AppData::onUnPublishResult(0, "success");
    EXPECT_EQ(got, (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(Dispatcher, UnpublishRunsOnReportingThread) {
    bool onCaller = false;
    AppData::setUnPublishCallback([&onCaller](int, std::string) { onCaller = !AppData::eventThread->IsCurrent(); });
    AppData::onUnPublishResult(0, "success");
    EXPECT_TRUE(onCaller);
}

TEST_F(Dispatcher, EachSubscriptionGetsItsOwnResult) {
    LogCapture log;
    std::vector<std::string> got;
    AppData::postCallback("u2", [&got](int code, std::string, std::string uid) {
        got.push_back("A" + std::to_string(code) + uid);
    });
    AppData::postCallback("u2", [&got](int code, std::string, std::string uid) {
        got.push_back("B" + std::to_string(code) + uid);
    });
    flush();
    EXPECT_TRUE(AppData::getSubscribeCallback("u2"));
    AppData::onSubscribeResult(-301, "get pull server ip fail", "u2");
    AppData::onSubscribeResult(0, "success", "u2");
    flush();
    EXPECT_EQ(got, (std::vector<std::string>{"A-301u2", "B0u2"}));
    EXPECT_FALSE(AppData::getSubscribeCallback("u2"));
    EXPECT_EQ(log.count("AppData::subscribeCallback callback before,uId:u2,code:0,msg:success"), 1);
    EXPECT_EQ(log.count("AppData::subscribeCallback callback end,uId:u2,code:-301"), 1);

    // A result for a user without a callback is dropped.
    AppData::onSubscribeResult(0, "success", "nobody");
    flush();
    EXPECT_FALSE(AppData::getSubscribeCallback("nobody"));
    EXPECT_EQ(got.size(), 2u);

    // A subscription given up before its result no longer takes the next one.
    AppData::postCallback("u4", [&got](int, std::string, std::string) { got.push_back("stale"); });
    AppData::postCallback("u4", [&got](int, std::string, std::string) { got.push_back("fresh"); });
    AppData::cancelSubscribeCallback("u4");
    AppData::onSubscribeResult(0, "success", "u4");
    flush();
    EXPECT_EQ(got.back(), "fresh");
    got.pop_back();

    // Release drops what is pending.
    AppData::postCallback("u3", [&got](int, std::string, std::string) { got.push_back("C"); });
    AppData::clearSubscribeCallbacks();
    AppData::onSubscribeResult(0, "success", "u3");
    flush();
    EXPECT_EQ(got.size(), 2u);
}

// Holds the event thread in a step of its own until release(), so that what
// is queued behind it waits.
class EventThreadHold {
public:
    EventThreadHold() {
        std::promise<void> started;
        AppData::eventInvoker->AsyncInvoke<void>(RTC_FROM_HERE, AppData::eventThread,
                                                 [&started, gate = gate_.get_future().share()]() {
                                                     started.set_value();
                                                     gate.wait();
                                                 });
        started.get_future().wait();
    }
    ~EventThreadHold() { release(); }
    // Messages waiting on the event thread.
    static size_t queued() { return AppData::eventThread->size(); }
    // Waits until at least `target` messages wait on the event thread.
    void waitForQueued(size_t target) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (AppData::eventThread->size() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(AppData::eventThread->size(), target);
    }
    void release() {
        if (!released_) gate_.set_value();
        released_ = true;
    }

private:
    std::promise<void> gate_;
    bool released_ = false;
};

bool hasPending(const std::string& uid) { return static_cast<bool>(AppData::getSubscribeCallback(uid)); }

// A lookup sees every change posted before it, however busy the event
// thread is when the lookup comes.
TEST_F(Dispatcher, LookupSeesEveryChangePostedBeforeIt) {
    const AppData::SubscribeCallback noop = [](int, std::string, std::string) {};
    struct Case {
        const char* name;
        bool pendingBefore;
        std::function<void()> change;
        bool pendingAfter;
    };
    const Case cases[] = {
        {"add", false, [&] { AppData::postCallback("r", noop); }, true},
        {"cancel", true, [] { AppData::cancelSubscribeCallback("r"); }, false},
        {"clear", true, [] { AppData::clearSubscribeCallbacks(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppData::clearSubscribeCallbacks();
        if (c.pendingBefore) AppData::postCallback("r", noop);
        flush();
        EventThreadHold hold;
        c.change();
        const size_t before = EventThreadHold::queued();
        auto lookup = std::async(std::launch::async, [] { return hasPending("r"); });
        hold.waitForQueued(before + 1);  // the lookup waits behind the change
        hold.release();
        ASSERT_EQ(lookup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(lookup.get(), c.pendingAfter);
    }

    // The same back to back, without holding the thread.
    AppData::clearSubscribeCallbacks();
    for (int i = 0; i < 300; ++i) {
        AppData::postCallback("t", noop);
        ASSERT_TRUE(hasPending("t")) << "round " << i;
        AppData::cancelSubscribeCallback("t");
        ASSERT_FALSE(hasPending("t")) << "round " << i;
    }
}

// Lookups from the event thread itself answer at once; a lookup from an rtc
// thread keeps serving the synchronous calls made to that thread meanwhile.
TEST_F(Dispatcher, LookupFromEventAndRtcThreads) {
    AppData::postCallback("e", [](int, std::string, std::string) {});
    std::promise<bool> fromEvent;
    AppData::eventInvoker->AsyncInvoke<void>(RTC_FROM_HERE, AppData::eventThread,
                                             [&fromEvent]() { fromEvent.set_value(hasPending("e")); });
    auto answer = fromEvent.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(answer.get());

    std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
    worker->Start();
    bool servedWhileWaiting = false;
    {
        EventThreadHold hold;
        // A step ahead of the lookup calls the looking thread synchronously.
        AppData::eventInvoker->AsyncInvoke<void>(RTC_FROM_HERE, AppData::eventThread, [&]() {
            worker->Invoke<void>(RTC_FROM_HERE, [&]() { servedWhileWaiting = true; });
        });
        const size_t before = EventThreadHold::queued();
        auto lookup = std::async(std::launch::async, [&] {
            return worker->Invoke<bool>(RTC_FROM_HERE, [] { return hasPending("e"); });
        });
        hold.waitForQueued(before + 1);
        hold.release();
        ASSERT_EQ(lookup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(lookup.get());
    }
    EXPECT_TRUE(servedWhileWaiting);
    worker->Stop();
}

TEST_F(Dispatcher, StatisticsRoutedByStreamId) {
    std::vector<std::string> local, remote, times;
    AppData::setLocalStatisticsListener([&local](std::string id, yrtc::StreamStatistics s) {
        local.push_back(id + ":" + std::to_string(s.fps));
    });
    yrtc::StreamStatistics s;
    s.fps = 15;
    AppData::onStreamStatistics("me", s);
    AppData::onStreamStatistics("other", s);  // no remote listener: dropped
    flush();
    AppData::setRemoteStatisticsListener([&remote](std::string id, yrtc::StreamStatistics) { remote.push_back(id); });
    AppData::onStreamStatistics("mex", s);
    AppData::setTimeStatisticsListener([&times](std::string id, yrtc::TimeStatistics t) {
        times.push_back(id + ":" + t.rtcHost);
    });
    yrtc::TimeStatistics t;
    t.rtcHost = "1.2.3.4:8000";
    AppData::onTimeStatistics("me", t);
    flush();
    EXPECT_EQ(local, std::vector<std::string>{"me:15"});
    EXPECT_EQ(remote, std::vector<std::string>{"mex"});
    EXPECT_EQ(times, std::vector<std::string>{"me:1.2.3.4:8000"});
}

TEST_F(Dispatcher, DisconnectsKeepTheirCallback) {
    std::vector<std::string> got;
    AppData::setStreamDisconnectCallback([&got](int code, std::string, std::string uid) {
        got.push_back(uid + std::to_string(code));
    });
    EXPECT_TRUE(AppData::hasStreamDisconnectCallback());
    AppData::onStreamDisconnect(-406, "a", "u1");
    AppData::onStreamDisconnect(-406, "b", "u2");
    AppData::onStreamDisconnect(-406, "c", "u1");
    flush();
    EXPECT_EQ(got, (std::vector<std::string>{"u1-406", "u2-406", "u1-406"}));
}

TEST_F(Dispatcher, StopRequestRunsOnHttpThread) {
    ytesting::ServiceDouble::Options o;
    o.https = false;
    ytesting::ServiceDouble service(o);
    service.on("/signaling/stoppush", ytesting::Reply::json("{\"errNo\":0}"));
    service.start();
    yrtc::appId = "app";
    AppData::postStopStream("127.0.0.1:" + std::to_string(service.port()), "me", "g_me", true, 0, "sid1", "");
    ASSERT_TRUE(service.waitForRequests("/signaling/stoppush", 1, std::chrono::seconds(10)));
    EXPECT_EQ(service.lastRequest("/signaling/stoppush").uri,
              "/signaling/stoppush?uid=me&streamName=g_me&appId=app&mode=live&sid=sid1");
    service.stop();
}

}  // namespace

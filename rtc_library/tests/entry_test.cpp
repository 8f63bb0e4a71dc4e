// The entry object in-process: session id on a fake clock, the init table,
// one log sink, publish/unpublish/release over stand-in streams, and the
// statistics reports routed by user id on the event thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YRTCImpl.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "rtc_base/fakeclock.h"

using namespace std::chrono_literals;
using yrtc::standalone::YRTCImpl;

namespace {

// Drives one process-wide entry object and checks what reaches the caller. Result callbacks and
// listeners append tagged strings to a Results, while the fake streams, installed through the
// stream factories, append their calls to a plain vector, so that a test compares whole sequences
// instead of single flags. The entry object, the ids and the factories are shared by the tests, so
// a test has to remove the listeners and factories that refer to its locals before it returns.
struct Results {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    // The returned callback holds a pointer to this object, which therefore has to outlive the
    // call it is given to. Tag "pub" with code 0 and message "success" is stored as
    // "pub:0,success".
    yrtc::ResultCallback cb(const std::string& tag) {
        return [this, tag](int code, std::string msg) { add(tag + ":" + std::to_string(code) + "," + msg); };
    }
    void add(const std::string& s) {
        std::lock_guard<std::mutex> l(m);
        got.push_back(s);
        cv.notify_all();
    }
    // False after three seconds without n entries. More than n also satisfies it, so the exact
    // content needs a separate comparison.
    bool waitCount(size_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 3s, [&] { return got.size() >= n; });
    }
    // Returns a copy, so that the caller can compare it while another thread may still add
    // entries.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(m);
        return got;
    }
};

// Writes to the test's vector without a lock, and the destructor writes too, so the vector has to
// live longer than the stream.
struct FakePush : yrtc::standalone::PushStreamBase {
    std::vector<std::string>* calls;
    explicit FakePush(std::vector<std::string>* c) : calls(c) {}
    ~FakePush() override { calls->push_back("~push"); }
    bool resetCounters() override {
        calls->push_back("reset");
        return true;
    }
    void setStatisticsObserver(yrtc::IStreamStatisticsObserver*, int ms) override {
        calls->push_back("observer" + std::to_string(ms));
    }
    bool publish() override {
        calls->push_back("publish");
        // The result is reported from inside publish(), before it returns, so the entry object has
        // to cope with an answer that arrives during its own call.
        yrtc::AppData::onPublishResult(0, "success");
        return true;
    }
    void unpublish() override {
        calls->push_back("unpublish");
        yrtc::AppData::onUnPublishResult(0, "success");
    }
    void sendMediaSideInfo(const uint8_t*, int32_t n) override { calls->push_back("side" + std::to_string(n)); }
};

// Records the stream id on subscribe but not the mute flags, so the tests show that a mute call
// arrived, not its value.
struct FakePull : yrtc::standalone::PullStreamBase {
    std::vector<std::string>* calls;
    explicit FakePull(std::vector<std::string>* c) : calls(c) {}
    ~FakePull() override { calls->push_back("~pull"); }
    void setStatisticsObserver(yrtc::IStreamStatisticsObserver*, int) override {}
    bool subscribe(const std::string& id, int32_t) override {
        calls->push_back("subscribe " + id);
        return true;
    }
    void muteAudio(bool) override { calls->push_back("muteAudio"); }
    void muteVideo(bool) override { calls->push_back("muteVideo"); }
    void close() override { calls->push_back("close"); }
};

std::shared_ptr<yrtc::RoomConfig> liteConfig(uint8_t lite) {
    auto c = std::make_shared<yrtc::RoomConfig>();
    c->lite = lite;
    return c;
}

}  // namespace

// One entry object per process, as the library keeps it.
YRTCImpl& entry() {
    // Allocated once and never deleted, so no destructor runs at process exit. What one test sets
    // here is still set in the next one.
    static YRTCImpl* e = new YRTCImpl();
    return *e;
}

TEST(Entry, InitTableAndSessionIdOnAFakeClock) {
    Results r;
    {
        // The event thread reads the clock too: the fake one is never freed.
        static rtc::FakeClock* clock = new rtc::FakeClock();
        // 123456 ms times 1000000 gives nanoseconds; the session id expected below ends in the
        // same 123456, after the group id and the user id.
        clock->SetTimeNanos(123456LL * 1000000);
        rtc::ClockInterface* previous = rtc::SetClockForTesting(clock);
        entry().init("app", "tok", "u2", "g1", 0, liteConfig(1), r.cb("lite1"), 0);
        // The real clock returns before the checks; only the first init runs on the fixed time.
        rtc::SetClockForTesting(previous);
    }
    EXPECT_EQ(yrtc::sid, "g1_u2_123456");
    EXPECT_EQ(yrtc::uid, "u2");
    EXPECT_EQ(yrtc::gid, "g1");
    EXPECT_TRUE(yrtc::AppData::liteMode);
    auto kept = yrtc::standalone::roomConfig();
    // A null config has to leave everything from the earlier init in place: user id, session id
    // and the stored config.
    entry().init("app2", "tok2", "u9", "g9", 0, nullptr, r.cb("null"), 0);
    EXPECT_EQ(yrtc::uid, "u2");
    EXPECT_EQ(yrtc::sid, "g1_u2_123456");
    EXPECT_EQ(yrtc::standalone::roomConfig(), kept);
    auto noSource = liteConfig(0);
    entry().init("app", "tok", "u2", "g1", 0, noSource, r.cb("lite0"), 0);
    // Unlike the null config, one with lite 0 is stored although its init reports -1.
    EXPECT_EQ(yrtc::standalone::roomConfig(), noSource);
    entry().init("app", "tok", "u2", "g1", 0, noSource, nullptr, 0);  // no callback: nothing to call
    // Four init calls leave three entries, since the last one had no callback.
    EXPECT_EQ(r.all(), (std::vector<std::string>{"lite1:0,success", "null:-1,config is null",
                                                 "lite0:-1,current only support extenal video source"}));
}

TEST(Entry, PublishUnpublishReleaseAndSubscribe) {
    std::vector<std::string> calls;
    yrtc::standalone::StreamFactories f;
    f.push = [&] { return std::unique_ptr<yrtc::standalone::PushStreamBase>(new FakePush(&calls)); };
    f.pull = [&] { return std::unique_ptr<yrtc::standalone::PullStreamBase>(new FakePull(&calls)); };
    yrtc::standalone::setStreamFactories(f);
    Results r;
    entry().unpublish(r.cb("unpub0"));
    // Unpublishing without a stream counts as success: code 0, with the reason only in the
    // message.
    EXPECT_EQ(r.all().back(), "unpub0:0,stream is null");
    // Returns true without a stream as well; the call list further down has "side3" but no
    // "side1", so nothing was passed on.
    EXPECT_TRUE(entry().sendMediaSideInfo(reinterpret_cast<const uint8_t*>("x"), 1, 0, 0));

    entry().publish(r.cb("pub"));
    // The two entries are "unpub0" and "pub".
    ASSERT_TRUE(r.waitCount(2));
    EXPECT_EQ(r.all().back(), "pub:0,success");
    entry().publish(r.cb("pub2"));  // a stream exists: nothing happens
    EXPECT_TRUE(entry().sendMediaSideInfo(reinterpret_cast<const uint8_t*>("abc"), 3, 0, 0));
    entry().unpublish(r.cb("unpub"));
    EXPECT_EQ(r.all().back(), "unpub:0,success");
    // One "publish" for two publish calls shows that the second made no stream. Counters are reset
    // before publishing and again after unpublishing, and the stream is destroyed last.
    EXPECT_EQ(calls, (std::vector<std::string>{"reset", "observer3000", "publish", "side3", "unpublish", "reset",
                                               "~push"}));

    calls.clear();
    entry().subscribe("s1", 0, nullptr);
    entry().subscribe("s1", 0, nullptr);  // exists: logged, no second stream
    entry().muteRemoteAudio("s1", true);
    entry().muteAllRemoteVideo(true);
    entry().unSubscribeStream("s1");
    entry().subscribe("s1", 0, nullptr);
    // After unSubscribeStream the id is free again, so the same "s1" gets a new stream. That one
    // stays open for the release check below.
    EXPECT_EQ(calls, (std::vector<std::string>{"subscribe s1", "muteAudio", "muteVideo", "close", "~pull",
                                               "subscribe s1"}));

    // release: streams closed, media callbacks cleared, listeners kept.
    entry().setMediaSideInfoCallback([](std::string, const uint8_t*, int) {});
    entry().setRemoteAudioCallback([](std::string, const uint8_t*, int, uint32_t) {});
    entry().setRemoteVideoCallback([](std::string, const uint8_t*, int, int64_t) {});
    Results stats;
    entry().setLocalStatisticsListener([&](std::string id, yrtc::StatisticsReport) { stats.add("local " + id); },
                                       1000);
    entry().publish(nullptr);
    // Drops the calls made by publishing, so that the next comparison holds the teardown alone.
    calls.clear();
    entry().release(r.cb("release"));
    EXPECT_EQ(r.all().back(), "release:0,success");
    // The push stream is completely gone before the pull stream left from the subscribe part is
    // closed.
    EXPECT_EQ(calls, (std::vector<std::string>{"unpublish", "reset", "~push", "close", "~pull"}));
    EXPECT_FALSE(yrtc::standalone::sideInfoCallback());
    EXPECT_FALSE(yrtc::standalone::remoteAudioCallback());
    EXPECT_FALSE(yrtc::standalone::remoteVideoCallback());
    // The statistics listeners stay.
    yrtc::uid = "u2";
    yrtc::RtcStreamStats s;
    entry().onStreamStatistics("u2", &s);
    // The report is delivered on the event thread, so it has to be waited for.
    ASSERT_TRUE(stats.waitCount(1));
    EXPECT_EQ(stats.all().front(), "local u2");
    // The listener refers to the local stats object and the factories to the local call list; both
    // have to go before this scope ends.
    entry().setLocalStatisticsListener(nullptr, 0);
    yrtc::standalone::setStreamFactories({});
}

TEST(Entry, StatisticsGoToTheListenerOfTheirUser) {
    Results r;
    yrtc::uid = "u2";
    entry().setLocalStatisticsListener(
        [&](std::string id, yrtc::StatisticsReport rep) {
            // The whole-second field is written next to the frame rate, so 2.9 low-fps seconds
            // must appear as 2, cut off and not rounded.
            r.add("local " + id + " " + std::to_string(rep.fps) + " " + std::to_string(rep.lowFpsWholeSeconds) +
                  (rep.valid ? " valid" : ""));
        },
        3000);
    entry().setRemoteStatisticsListener(
        [&](std::string id, yrtc::StatisticsReport rep) { r.add("remote " + id + " " + std::to_string(rep.rtt)); },
        3000);
    yrtc::RtcStreamStats s;
    s.fps = 15;
    s.rtt = 40;
    s.lowFpsSeconds = 2.9;
    entry().onStreamStatistics("u2", &s);
    // "u22" begins with the own id "u2", and "u" is the beginning of it. Both must go to the
    // remote listener, which a prefix comparison in either direction would get wrong.
    entry().onStreamStatistics("u22", &s);
    entry().onStreamStatistics("u", &s);
    ASSERT_TRUE(r.waitCount(3));
    // The order of the entries is checked too: reports arrive in the order in which they were
    // handed in.
    EXPECT_EQ(r.all(), (std::vector<std::string>{"local u2 15 2 valid", "remote u22 40", "remote u 40"}));
    entry().setLocalStatisticsListener(nullptr, 0);
    entry().setRemoteStatisticsListener(nullptr, 0);
}

TEST(Entry, OneLogSinkAfterTwoInits) {
    std::mutex m;
    std::vector<std::string> lines;
    entry().setLogCallback([&](const char* line) {
        std::lock_guard<std::mutex> l(m);
        lines.push_back(line);
    });
    entry().init("app", "tok", "u2", "g1", 0, liteConfig(1), nullptr, 0);
    entry().init("app", "tok", "u2", "g1", 0, liteConfig(1), nullptr, 0);
    entry().startPreview(nullptr);
    // Removes the callback before lines is read without the lock and before the locals it refers
    // to go away.
    entry().setLogCallback(nullptr);
    int preview = 0;
    // Each match adds 1, so a second sink installed by the second init would make the sum 2.
    for (const std::string& l : lines) preview += l.find("startPreview") != std::string::npos;
    EXPECT_EQ(preview, 1);
}

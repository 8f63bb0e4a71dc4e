// Receiving other users' streams through the engine: the per-user subscribe
// states, the retry decision with its fall-backs, the ordering of subscribe
// and unsubscribe jobs under load, the keyed-pool road, the vendor road with
// its watchdog, the edge lookup's failures, the listeners and the
// unsubscribe reports. The RTC stack is a scripted fake whose subscribes
// hold the calling worker for a chosen latency; the vendor room is the
// simulator; the engine's clock and waits run scaled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "IRtmpSDK.h"
#include "UpLoadLog.h"
#include "ZegoCallbacks.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "engine_results.h"
#include "service_stack.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/base64.h"
#include "sdk_globals.h"
#include "side_info_packet.h"
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

constexpr const char* kKey = engine_test::kSspKey;
// The token holds +, / and = so that the edge lookup's query shows whether values are encoded, and
// it carries the marker word that TearDown searches for in the captured log.
const char kToken[] = "SECRET+tok/en=1";
const std::string& kSign = engine_test::kSspSign;

using engine_test::Results;

using engine_test::waitUntil;

// The RTC stack's subscribe as the engine meets it: the call holds its
// worker for the scripted latency (the signalling), then answers in the
// call. Answers are scripted per user (front first), else the default.
class SubscribeFake : public FakeYRTC {
public:
    // The latency is real milliseconds slept by the fake. The engine's time divisor does not
    // shorten it, so a case must weigh it against waits that are scaled.
    struct Reply {
        int code = 0;
        int latencyMs = 0;
    };
    // Replaces whatever was still queued for the user. With {{-7, 0}, {0, 0}} the first subscribe
    // fails with -7, the second succeeds, and a third falls back to the default reply.
    void script(const std::string& uid, std::vector<Reply> replies) {
        std::lock_guard<std::mutex> lock(mu_);
        scripts_[uid] = std::deque<Reply>(replies.begin(), replies.end());
    }
    // A positive randomLatencyMs overrides the reply's own latency with a draw from 0 to that
    // value, both ends included. Leaving the argument out switches the random latency off again.
    // Scripted replies are not affected by it.
    void setDefault(Reply reply, int randomLatencyMs = 0) {
        std::lock_guard<std::mutex> lock(mu_);
        default_ = reply;
        randomLatencyMs_ = randomLatencyMs;
    }
    // Clears what this class recorded and scripted. The calls kept by the base fake stay, which is
    // why SetUp also calls clearCalls, and the random generator runs on from where it was.
    void reset() {
        std::lock_guard<std::mutex> lock(mu_);
        scripts_.clear();
        default_ = Reply();
        randomLatencyMs_ = 0;
        events_.clear();
        overlaps_ = 0;
        inFlight_.clear();
    }
    // "sub u", "ans u code", "unsub u", in order.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    // Compares whole strings, so "sub u" does not count "unsub u", and an answer has to be asked
    // for with its code, as in "ans u 0".
    int count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mu_);
        int n = 0;
        for (const auto& e : events_) n += e == event;
        return n;
    }
    // Subscribes of one user that ran at the same time as another of it.
    int overlaps() {
        std::lock_guard<std::mutex> lock(mu_);
        return overlaps_;
    }

    // The mutex is held in two short stretches with the sleep between them. Holding it throughout
    // would make subscribes run one after another inside the fake, and overlaps() could then never
    // reveal two that the engine let run together.
    void subscribe(std::string uid, int, int, yrtc::SubscribeCallback callback, bool, int) override {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back("sub " + uid);
            // The old value is what counts: the first call for a user finds 0, and a second one
            // arriving before the first has answered finds 1 and is recorded as an overlap.
            if (inFlight_[uid]++ > 0) ++overlaps_;
            auto it = scripts_.find(uid);
            if (it != scripts_.end() && !it->second.empty()) {
                reply = it->second.front();
                it->second.pop_front();
            } else {
                reply = default_;
                // Drawn while the mutex is held, because the generator is shared by the workers
                // that subscribe at the same time.
                if (randomLatencyMs_ > 0) reply.latencyMs = std::uniform_int_distribution<int>(0, randomLatencyMs_)(rng_);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.latencyMs));
        {
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back("ans " + uid + " " + std::to_string(reply.code));
            // The call stops counting as in flight before its callback runs, so a subscribe that
            // is started out of the answer is not taken for an overlap.
            --inFlight_[uid];
        }
        // Runs without the mutex, so whatever the answer sets off may come back into the fake
        // without a deadlock.
        if (callback) callback(reply.code, reply.code == 0 ? "success" : "failed", uid);
    }
    void unSubscribeStream(std::string uid) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back("unsub " + uid);
        }
        FakeYRTC::unSubscribeStream(uid);
    }

private:
    std::mutex mu_;
    std::map<std::string, std::deque<Reply>> scripts_;
    Reply default_;
    int randomLatencyMs_ = 0;
    // A fixed seed repeats the sequence of latencies from run to run. Which user gets which
    // latency still depends on how the threads interleave.
    std::mt19937 rng_{47};
    std::vector<std::string> events_;
    std::map<std::string, int> inFlight_;
    int overlaps_ = 0;
};

// Keeps the reports in memory in place of the real reporter. The two 64-bit arguments of sendDot
// are dropped, so no case can check them.
class Reports : public IDotReporter {
public:
    struct Item {
        int type, result;
        std::string streamId, linkMicId, text;
        int linkMicAction;
    };
    void sendDot(DotType type, uint64_t, uint64_t, int result, const DotStruct& p, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back({type, result, p.streamId, p.linkMicId, text, p.linkMicAction});
    }
    // Returns copies, in the order of arrival, so a case can look through them while further
    // reports come in.
    std::vector<Item> of(int type) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Item> out;
        for (const auto& i : items_)
            if (i.type == type) out.push_back(i);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Item> items_;
};

// Records the room states in the order they are heard, so a case can compare the whole sequence
// and notice an extra one.
class RoomStates : public yalo::RoomEventHandler {
public:
    void onRoomStateChange(int state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back(state);
    }
    std::vector<int> states() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<int> states_;
};

// Writes the different callbacks into one list, each line opening with its own number. That way a
// single comparison checks the order across callbacks as well as their arguments.
class LegacySink : public IRtmpSDKEvent {
public:
    void on_stream_state(const char* uid, int state) override { add("16 " + std::string(uid) + " " + std::to_string(state)); }
    void on_linkmic_stream_failed(int code, const char* text) override { add("12 " + std::to_string(code) + " " + text); }
    void on_linkmic_call_result(const char* uid, int code, const char* text) override {
        add("10 " + std::string(uid) + " " + std::to_string(code) + " " + text);
    }
    void on_stream_error(const char* uid, int code, const char* text) override {
        // The code is printed as unsigned, so a code with the top bit set reads as a large
        // positive number: -2147483635 appears as 2147483661.
        add("13 " + std::string(uid) + " " + std::to_string(static_cast<uint32_t>(code)) + " " + text);
    }
    void on_linkmic_call(const char* uid) override { add("9 " + std::string(uid)); }
    std::vector<std::string> calls;

private:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back(s);
    }
    std::mutex mutex_;
};

using engine_test::zegoCalled;

}  // namespace

// The engine is handed pointers to the recorders declared here, so a started room has to be
// released before the fixture goes away. start() and release() form a pair tracked by started_,
// and a case may run several such pairs, calling SetUp itself in between to put the doubles back.
class Subscribe : public engine_test::EngineSuite<SubscribeFake> {
protected:
    void SetUp() override {
        Utils::writeConfig("sspKey", kKey, true);
        Utils::writeConfig("useNewSubscribe", "", true);
        service_->clearAllFaults();
        service_->clearRequests();
        api_->setScheduleReply(0);
        api_->clearEdges();
        zego_sim::reset();
        fake().reset();
        fake().clearCalls();
        // With a divisor of 20, an engine wait of 5000 ms takes 250 ms. Several cases below write
        // this 20 into their expected durations, so the two have to change together.
        yalo::setEngineTimeDivisor(20);
        sdkUseRtmps = false;
    }
    void TearDown() override {
        if (getenv("SUBSCRIBE_TEST_LOG"))
            for (const auto& line : log_.lines()) fprintf(stderr, "%s\n", line.c_str());
        // Comes before the reporter, the legacy listener and the divisor are put back, so the
        // shutdown still runs scaled and with the recorders of the case in place.
        release();
        setDotReporter(DotPoint::getInstance());
        // The legacy listener of a case lives on that case's stack and is gone by now, so the
        // global pointer to it must not stay behind.
        yalo::m_pEvent = nullptr;
        yalo::setEngineTimeDivisor(1);
        // Checks after the release that no captured line shows the token, the shutdown's lines
        // included. A case that clears the log also removes its earlier lines from this check.
        for (const auto& line : log_.lines()) EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
    }

    // Starts a room with the reporter, player and room handler of the case.
    bool start(yalo::UserRole role, yalo::RoomMode mode, const std::string& coName = "yrtc") {
        // The name given here decides the road of the room's subscribes: the cases pass "zego" to
        // get the vendor's, and the default leads to the RTC stack.
        serve(coName);
        yalo::RoomConfig c = engine_test::localRoom(service_->baseUrl(), mode);
        c.livePlayerCallback = &player_;
        c.eventHandler = &rooms_;
        Results r;
        engine()->initSdk("app1", kToken, 42, "room1", role, c, r.callback(), dir_->subdir("logs"),
                          dir_->subdir("records"));
        // A room without a stack answers nothing.
        const std::string answer = r.next(mode == yalo::RTC_LIVE ? 300 : 8000);
        // Set before the answer is judged, so that TearDown also releases a room whose start went
        // wrong.
        started_ = true;
        // The work still queued from the start finishes before the recorder is installed. Reports
        // made by the start itself therefore do not land in reports_, and cases can count from
        // zero.
        drainWork();
        setDotReporter(&reports_);
        EXPECT_TRUE(answer == "0 success" || mode == yalo::RTC_LIVE) << answer;
        return answer == "0 success" || mode == yalo::RTC_LIVE;
    }
    // Does nothing when no room is started, so a case can release in the middle and TearDown can
    // call it again. The wait for the answer keeps the next start from running into the shutdown.
    void release() {
        if (!started_) return;
        started_ = false;
        Results r;
        engine()->releaseSdk(r.callback());
        r.next();
        fake().drain();
    }
    // A record of answers that outlives the case: an engine thread may still
    // answer a subscribe of it after the case ended.
    static Results& fresh() {
        // The vector is never freed, and each record has its own allocation, so references handed
        // out earlier stay valid when the vector grows and up to the end of the process.
        static auto* kept = new std::vector<std::unique_ptr<Results>>();
        kept->push_back(std::make_unique<Results>());
        return *kept->back();
    }
    // A subscribe whose answers land in `r`.
    void subscribe(Results& r, const std::string& uid, yalo::UserRole streamRole = yalo::AUDIENCE,
                   yalo::StreamMode mode = yalo::LIVE, const std::string& sessId = "",
                   yalo::RtmpPublishConfig::RTMP_QUALITY q = yalo::RtmpPublishConfig::QUALITY_FULL_HD,
                   void* canvas = nullptr) {
        // Answers are stored as "code message user", for example "0 success u". The callback holds
        // r by reference and may run late, so r should come from fresh() and not from the stack of
        // the case.
        engine()->subscribeStream(
            uid, canvas, [&r](int code, std::string msg, std::string id) { r.add(std::to_string(code) + " " + msg + " " + id); },
            mode, sessId, streamRole, q);
    }
    bool stateMapEmpty() {
        std::lock_guard<std::mutex> lock(engine()->subscribeStateMutex);
        return engine()->subscribeStateMap.empty();
    }
    bool hasRecord(const std::string& uid) {
        std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
        return engine()->m_uid_info_maps.count(uid) != 0;
    }
    // True when every worker of the pool takes a task at once.
    bool allWorkersFree() {
        // Each task counts itself and then blocks on the gate, so one worker cannot take two. The
        // count reaches 18 when 18 workers are free at once; with one of them stuck it stays at 17
        // and the result is false after 3 s.
        std::atomic<int> arrived{0};
        std::promise<void> go;
        std::shared_future<void> goFuture = go.get_future().share();
        for (int i = 0; i < 18; ++i)
            engine()->m_thread_pool.addTask(new yalo::YaloSubScribeTask([&arrived, goFuture] {
                ++arrived;
                goFuture.wait();
            }));
        const bool all = waitUntil([&] { return arrived == 18; }, 3000);
        // The gate opens whether or not all tasks arrived, since otherwise this check would itself
        // leave workers blocked for the rest of the run.
        go.set_value();
        waitUntil([&] { return engine()->m_thread_pool.taskCount() == 0; });
        return all;
    }

    Reports reports_;
    engine_test::PlayStates player_;
    RoomStates rooms_;
    bool started_ = false;
};

// Every move of the grant table, from each state (or none) to each state.
TEST_F(Subscribe, StateMovesFollowTheGrantTable) {
    // This is what subscribeState gives for a user without an entry. The engine's log line prints
    // 4 for the same situation, hence the conversion further down.
    const int kAbsent = -1;
    // expected[current + 1][next]: granted, and the state afterwards.
    struct Row {
        // The index into both arrays is the requested state. In the row of state 1, asking for 1
        // is refused and leaves 1, while asking for 2 is granted and leaves 2. Asking for 3 is
        // granted from everywhere and removes the entry. Asking for the current state again is
        // refused, which is what makes a second subscribe of a connecting user wait.
        int current;
        bool granted[4];
        int after[4];
    };
    const Row rows[] = {
        {kAbsent, {true, true, true, true}, {0, 1, 2, kAbsent}},
        {0, {false, true, false, true}, {0, 1, 0, kAbsent}},
        {1, {true, false, true, true}, {0, 1, 2, kAbsent}},
        {2, {false, false, false, true}, {2, 2, 2, kAbsent}},
    };
    for (const Row& row : rows) {
        for (int next = 0; next <= 3; ++next) {
            SCOPED_TRACE("current " + std::to_string(row.current) + " next " + std::to_string(next));
            // Each pair gets its own user, such as "g03" for no entry moving to 3, so no state or
            // log line of one pair can be mistaken for another's.
            const std::string uid = "g" + std::to_string(row.current + 1) + std::to_string(next);
            if (row.current != kAbsent) {
                ASSERT_TRUE(engine()->changeSubscribeStatus(uid, row.current));
            }
            // Drops the line written by the preparing move, so the counts below see just the move
            // under test.
            log_.clear();
            EXPECT_EQ(row.granted[next], engine()->changeSubscribeStatus(uid, next));
            EXPECT_EQ(row.after[next], engine()->subscribeState(uid));
            const std::string line = "changeSubscribeStatus uId:" + uid + " current = " +
                                     std::to_string(row.current == kAbsent ? 4 : row.current) +
                                     " , next = " + std::to_string(next) + " , ret = " +
                                     std::to_string(row.granted[next] ? 1 : 0);
            EXPECT_EQ(1, log_.count(line)) << line;
            // The added entry is logged for a user without one whichever state is asked for, even
            // 3, where nothing is left afterwards.
            EXPECT_EQ(row.current == kAbsent ? 1 : 0, log_.count("changeSubscribeStatus add status uId: " + uid));
            // Leaves no entry behind, which the check of the empty map after the loops relies on.
            engine()->changeSubscribeStatus(uid, 3);
        }
    }
    EXPECT_TRUE(stateMapEmpty());
}

// How many RTC attempts a failing subscribe makes, and how it ends.
TEST_F(Subscribe, RetryDecisionByRole) {
    // The fake fails each attempt with -7, so a row shows what the engine does once RTC has failed
    // for good: play through the vendor, give up with a code of its own, or, in a meeting, pass
    // the -7 on.
    struct Case {
        yalo::UserRole own, stream;
        yalo::StreamMode mode;
        bool zegoLogsIn;
        // A range, because the row that retries for 15 s depends on timing. At a divisor of 10
        // that is 1.5 s with about 100 ms between attempts, so around 15 are expected and a slow
        // machine may fit in fewer.
        int minAttempts, maxAttempts;
        std::string result;
        bool vendorPlays;  // the result is the vendor's play answer
    };
    const Case cases[] = {
        {yalo::AUDIENCE, yalo::HOST, yalo::LIVE, true, 2, 2, "0 success u", true},
        {yalo::HOST, yalo::AUDIENCE, yalo::LIVE, true, 1, 1, "0 success u", true},
        {yalo::HOST, yalo::HOST, yalo::LIVE, false, 2, 2, "-3002 subscribe yrtc and zego failed u", false},
        // About once a second for 15 s (the attempt's own time added).
        {yalo::AUDIENCE, yalo::AUDIENCE, yalo::LIVE, true, 10, 16, "-6002 subscribe yrtc failed u", false},
        {yalo::AUDIENCE, yalo::AUDIENCE, yalo::MEETING, true, 1, 1, "-7 subscribe yrtc meeting failed u", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("own " + std::to_string(c.own) + " stream " + std::to_string(c.stream) + " mode " +
                     std::to_string(c.mode));
        // Puts the doubles back for each row. It also sets the divisor to 20 again, so the row's
        // own divisor has to be set after it.
        SetUp();
        yalo::setEngineTimeDivisor(10);  // the vendor's log-in gets 300 ms
        ASSERT_TRUE(start(c.own, yalo::RTC));
        if (!c.zegoLogsIn) zego_sim::setLoginError(1);
        fake().setDefault({-7, 0});
        Results& r = fresh();
        subscribe(r, "u", c.stream, c.mode);
        EXPECT_EQ(c.result, r.next());
        EXPECT_EQ(c.vendorPlays, zegoCalled("StartPlayingStream"));
        EXPECT_EQ(c.vendorPlays, engine()->zegoStarted.load());
        // Lets the queued work finish before the attempts are counted, so that one still on its
        // way is not missed.
        drainWork();
        const int attempts = fake().count("sub u");
        EXPECT_GE(attempts, c.minAttempts);
        EXPECT_LE(attempts, c.maxAttempts);
        EXPECT_TRUE(stateMapEmpty());
        // The application gets one answer per subscribe, however many attempts and fall-backs were
        // behind it.
        EXPECT_EQ(0u, r.rest(100).size());
        release();
    }
}

// A dropped stream of an audience is re-subscribed until 300 s have passed,
// then the player hears state 2; one whose first subscribe took two
// attempts is not re-subscribed at all.
TEST_F(Subscribe, ReconnectsAfterADropAndTheirLimits) {
    // At 100 the 300 s limit takes 3 s and one second takes 10 ms. Up to about 300 attempts could
    // fit, and the lower bound of 30 further down leaves room for a loaded machine.
    yalo::setEngineTimeDivisor(100);
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    yalo::setEngineTimeDivisor(100);
    Results& r = fresh();
    subscribe(r, "a");
    EXPECT_EQ("0 success a", r.next());
    // Changed after the first subscribe has succeeded, so that the re-subscribes following the
    // drop fail until the time limit is reached.
    fake().setDefault({-7, 0});
    fake().emitStreamDisconnect(-9, "lost", "a");
    // Checked without waiting: the player has to hear state 0 before the call that reports the
    // drop returns.
    EXPECT_TRUE(player_.has("a 0"));
    ASSERT_TRUE(waitUntil([&] { return player_.has("a 2"); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return log_.has("Subscribe num is max, will not Subscribe"); }));
    EXPECT_GE(fake().count("sub a"), 30);  // once per (scaled) second
    // The re-subscribes are the engine's own affair. The callback given with the first subscribe
    // is not answered a second time.
    EXPECT_EQ(0u, r.rest(50).size());

    fake().reset();
    fake().script("b", {{-7, 0}, {0, 0}});
    Results& b = fresh();
    subscribe(b, "b");
    EXPECT_EQ("0 success b", b.next());
    fake().emitStreamDisconnect(-9, "lost", "b");
    ASSERT_TRUE(waitUntil([&] { return log_.has("retry is false, will not retry"); }));
    drainWork();
    // Both attempts belong to the first subscribe, so the drop has added none.
    EXPECT_EQ(2, fake().count("sub b"));
    // The drop alone does not take the user out of the state map when no re-subscribe follows.
    EXPECT_EQ(engine()->subscribeState("b"), 1);
}

// Remote mutes are remembered in the user's record: a subscribe that
// succeeds again after a drop mutes the new stream as the old one was.
TEST_F(Subscribe, RememberedMutesFollowAResubscribe) {
    yalo::setEngineTimeDivisor(100);
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    yalo::setEngineTimeDivisor(100);
    Results& r = fresh();
    subscribe(r, "a");
    EXPECT_EQ("0 success a", r.next());
    engine()->muteRemoteAudio("a", true);
    engine()->muteRemoteVideo("a", true);
    drainWork();
    ASSERT_EQ(1u, fake().callsOf("muteRemoteAudio").size());
    // Forgets the mutes asked for by the case, so those found after the drop can have come from
    // the re-subscribe alone.
    fake().clearCalls();
    const int subscribesBefore = fake().count("sub a");

    fake().emitStreamDisconnect(-9, "lost", "a");
    ASSERT_TRUE(waitUntil([&] { return player_.has("a 1"); }, 15000));
    EXPECT_GT(fake().count("sub a"), subscribesBefore);
    ASSERT_TRUE(fake().waitForCalls("muteRemoteAudio", 1, 5000));
    ASSERT_TRUE(fake().waitForCalls("muteRemoteVideo", 1, 5000));
    const auto audio = fake().callsOf("muteRemoteAudio");
    const auto video = fake().callsOf("muteRemoteVideo");
    EXPECT_EQ((std::vector<std::string>{"a", "true"}), audio.front().args);
    EXPECT_EQ((std::vector<std::string>{"a", "true"}), video.front().args);

    // Unmuted, the next subscribe leaves the stream as it comes.
    engine()->muteRemoteAudio("a", false);
    engine()->muteRemoteVideo("a", false);
    drainWork();
    fake().clearCalls();
    fake().emitStreamDisconnect(-9, "lost", "a");
    // The drop above has already added a subscribe, so one more than the baseline proves nothing
    // here. With a baseline of 1, the wait ends at the third.
    ASSERT_TRUE(waitUntil([&] { return fake().count("sub a") > subscribesBefore + 1; }, 15000));
    drainWork();
    // An absence is being checked, so a late mute gets time to show up before the lists are looked
    // at.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fake().callsOf("muteRemoteAudio").empty());
    EXPECT_TRUE(fake().callsOf("muteRemoteVideo").empty());
}

TEST_F(Subscribe, UnsubscribeWaitsForTheConnectingSubscribe) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    // The 300 ms keep the user in the connecting state long enough for the unsubscribe to arrive
    // in the middle of it.
    fake().script("u", {{0, 300}});
    Results& r = fresh();
    subscribe(r, "u");
    // Without this wait the unsubscribe could overtake the subscribe's job, and the case would
    // test a different order.
    ASSERT_TRUE(waitUntil([] { return fake().count("sub u") == 1; }));
    engine()->unSubscribeStream("u", "");
    ASSERT_TRUE(waitUntil([this] { return stateMapEmpty() && fake().count("unsub u") == 2; }));
    const auto events = fake().events();
    // The adapter clears the user before it subscribes; the job's own
    // unsubscribe comes after the answer.
    const std::vector<std::string> expected = {"unsub u", "sub u", "ans u 0", "unsub u"};
    EXPECT_EQ(expected, events);
    EXPECT_FALSE(hasRecord("u"));
}

// The second job asks for state 0 while the first one holds it and is refused until the first has
// reached 1. From 1 the move to 0 is granted, so both subscribes run, one after the other.
TEST_F(Subscribe, SecondSubscribeOfAUserWaitsForTheFirst) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    fake().setDefault({0, 200});
    Results& r1 = fresh();
    Results& r2 = fresh();
    subscribe(r1, "u");
    subscribe(r2, "u");
    EXPECT_EQ("0 success u", r2.next());
    ASSERT_TRUE(waitUntil([] { return fake().count("ans u 0") == 2; }));
    EXPECT_EQ(0, fake().overlaps());
    EXPECT_TRUE(waitUntil([this] { return engine()->subscribeState("u") == 1; }));
}

// A job waiting for its move when the pool stops ends with one answer.
TEST_F(Subscribe, StoppingThePoolAnswersAWaitingSubscribeOnce) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    // From state 2 the grant table allows nothing but removal, so the job of the subscribe below
    // keeps waiting until the pool is stopped.
    ASSERT_TRUE(engine()->changeSubscribeStatus("u", 2));  // an unsubscribe in progress
    Results& r = fresh();
    subscribe(r, "u");
    // The stop must catch the job while it waits for its move; stopping earlier could hit it still
    // in the queue.
    ASSERT_TRUE(waitUntil([&] { return log_.has("[retrySubscribeRtc] changeSubscribeStatus before uid: u"); }));
    engine()->stopTaskPools();
    EXPECT_EQ("-1 m thread pool uninit u", r.next());
    EXPECT_EQ(0u, r.rest(200).size());
    EXPECT_EQ(0, fake().count("sub u"));
    // Takes back what the case did by hand: first the entry in state 2, then the stopped pools.
    engine()->changeSubscribeStatus("u", 3);
    engine()->startTaskPools();
}

// The 18 workers are held at a gate, so what is added after that stays queued and the queue's
// length can be set exactly. The first subscribe finds 15 tasks, the second finds 17 and is
// refused.
TEST_F(Subscribe, SeventeenQueuedTasksRefuseASubscribe) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    for (int i = 0; i < 18 + 15; ++i)
        engine()->m_thread_pool.addTask(new yalo::YaloSubScribeTask([gate] { gate.wait(); }));
    // Reaching 15 means that all 18 workers have taken a task, since running tasks are not
    // counted. Before that the queue's length would still be moving.
    ASSERT_TRUE(waitUntil([] { return engine()->m_thread_pool.taskCount() == 15; }));
    Results& passes = fresh();
    Results& refused = fresh();
    subscribe(passes, "p");  // 15 queued: its job is the 16th
    // The subscribe reaches the pool through the work queue, so its job has to be there before the
    // 17th task is added.
    drainWork();
    engine()->m_thread_pool.addTask(new yalo::YaloSubScribeTask([gate] { gate.wait(); }));  // 17
    subscribe(refused, "q");
    drainWork();
    EXPECT_EQ(1, log_.count("[subscribeStream] error, task_size = 17"));
    EXPECT_EQ(0, log_.count("[subscribeStream] error, task_size = 16"));
    // The job of the accepted subscribe sits behind the blocked ones, so its answer cannot come
    // before the gate opens.
    go.set_value();
    EXPECT_EQ("0 success p", passes.next());
    // A refused subscribe does not call back at all. The application learns nothing from it, and
    // no record of the user is kept.
    EXPECT_EQ("none", refused.next(300));
    EXPECT_FALSE(hasRecord("q"));
}

// 200 pairs over 50 users put several subscribes and unsubscribes of the same user in flight
// together. What is checked is the state at the end: no overlaps, no states, no records and no
// worker left waiting.
TEST_F(Subscribe, ManyPairsUnderRandomLatencyLeaveNothingBehind) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    fake().setDefault({0, 0}, 15);
    Results& r = fresh();
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        const std::string uid = "m" + std::to_string(rng() % 50);
        subscribe(r, uid);
        // About a third of the pairs pause for 0 to 4 ms, so the unsubscribe meets its subscribe
        // at different points, from still queued to already answered.
        if (rng() % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
        engine()->unSubscribeStream(uid, "");
    }
    // Jobs enter the pool from the work queue, so an empty pool means little until that queue has
    // run dry.
    drainWork();
    ASSERT_TRUE(waitUntil([this] { return stateMapEmpty() && engine()->m_thread_pool.taskCount() == 0; }, 20000));
    EXPECT_EQ(0, fake().overlaps());
    EXPECT_TRUE(allWorkersFree());
    // Taken after the worker check, so no engine task has to wait for it there, and given up when
    // the body ends, before TearDown releases the engine.
    std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
    EXPECT_TRUE(engine()->m_uid_info_maps.empty());
}

// A job that finds no RTC adapter leaves the user free for the next move.
TEST_F(Subscribe, MonitorJobWithoutAdapterFreesTheUser) {
    ASSERT_TRUE(start(yalo::MONITOR, yalo::RTC));
    decltype(engine()->m_rtcVideoSource) adapter{};
    // The adapter is swapped on the engine's work thread, so the change cannot fall into the
    // middle of work running there. It is kept here and put back the same way before the room is
    // released.
    onWork([&] { std::swap(adapter, engine()->m_rtcVideoSource); });
    Results& r = fresh();
    subscribe(r, "u");
    ASSERT_TRUE(waitUntil([&] { return log_.has("m_thread_pool subscribe stream u , end changeSubscribeStatus"); }));
    // A state left at 0 would refuse the next subscribe of this user and keep its job waiting on a
    // worker.
    EXPECT_TRUE(waitUntil([this] { return engine()->subscribeState("u") == -1; }));
    engine()->unSubscribeStream("u", "");
    EXPECT_TRUE(waitUntil([&] { return stateMapEmpty() && log_.has("m_thread_pool unsubscribeStream u"); }));
    onWork([&] { std::swap(adapter, engine()->m_rtcVideoSource); });
    drainWork();
    EXPECT_TRUE(allWorkersFree());
}

TEST_F(Subscribe, MonitorFailureMovesTheUserToTheVendorRoom) {
    ASSERT_TRUE(start(yalo::MONITOR, yalo::RTC));
    fake().script("u", {{-5, 0}});
    Results& r = fresh();
    subscribe(r, "u");
    ASSERT_TRUE(waitUntil([] { return zegoCalled("StartPlayingStream"); }));
    EXPECT_TRUE(stateMapEmpty());
    {
        std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
        // The record has to remember who plays the user, because a later unsubscribe uses it to
        // choose between the RTC stack and the vendor.
        EXPECT_FALSE(engine()->m_uid_info_maps["u"].useRtc);
    }
    // Unsubscribed before the answer: no vendor play.
    zego_sim::reset();
    // The failure takes 200 ms to arrive, which leaves time for the unsubscribe to come first.
    fake().script("v", {{-5, 200}});
    Results& v = fresh();
    subscribe(v, "v");
    ASSERT_TRUE(waitUntil([] { return fake().count("sub v") == 1; }));
    engine()->unSubscribeStream("v", "");
    ASSERT_TRUE(waitUntil([&] { return log_.has("[subscribeStream] not subscribe zego"); }));
    EXPECT_FALSE(zegoCalled("StartPlayingStream"));
}

// The keyed road: a failure retries after the record's clamped pause; the
// service's -304 moves the user to the vendor room.
TEST_F(Subscribe, KeyedRoadPausesAndVendorMove) {
    Utils::writeConfig("useNewSubscribe", "true", true);
    ASSERT_TRUE(start(yalo::MONITOR, yalo::RTC));
    struct Case {
        int interval, pause;
    };
    // A pause of 10 ms is raised to 50 and one of 20000 ms is cut to 5000.
    for (const Case c : {Case{10, 50}, Case{20000, 5000}}) {
        const std::string uid = "k" + std::to_string(c.interval);
        // The first failure is held back for 300 ms so that the case can write its pause into the
        // record before the engine reads it.
        fake().script(uid, {{-5, 300}, {0, 0}});
        Results& r = fresh();
        subscribe(r, uid);
        // The record is created by work that is still queued; once this returns, the value written
        // below is not overwritten by it.
        drainWork();
        {
            std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
            engine()->m_uid_info_maps[uid].retrySleepMs = c.interval;
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("0 success " + uid, r.next());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.pause / 20));
        // The logged pause is the value before scaling, so 5000 is looked for although the wait
        // itself takes 250 ms.
        EXPECT_EQ(1, log_.count("[subscribeStream_w] retry sleep: " + std::to_string(c.pause)));
        EXPECT_EQ(1, log_.count("[subscribeStream_w] retry num: 1"));
        log_.clear();
    }
    // No retry left after one: the failure is the answer.
    fake().script("n", {{-5, 0}, {-6, 0}});
    Results& n = fresh();
    subscribe(n, "n");
    // The code is that of the second attempt. The -5 of the first is not passed on.
    EXPECT_EQ("-6 failed n", n.next());
    fake().script("z", {{-304, 0}});
    Results& z = fresh();
    subscribe(z, "z");
    ASSERT_TRUE(waitUntil([] { return zegoCalled("StartPlayingStream"); }));
    EXPECT_TRUE(stateMapEmpty());
    // The keyed unsubscribe stops both plays and reports.
    engine()->unSubscribeStream("z", "");
    ASSERT_TRUE(waitUntil([] { return zegoCalled("StopPlayingStream"); }));
    EXPECT_EQ(1u, reports_.of(DOT_UNSUBSCRIBE).size());
}

// The vendor road of a host: the watchdog reports a missing answer after
// 5 s and stops the play; an answer or an unsubscribe first ends it quietly.
TEST_F(Subscribe, VendorWatchdog) {
    ASSERT_TRUE(start(yalo::HOST, yalo::RTC, "zego"));
    engine()->zegoLinkMicActive = true;
    // The room's play check stands still: the play never answers.
    ZegoWrapper::ZegoPlayCallback::setClockForTesting([] { return int64_t(1000); });
    Results& silent = fresh();
    subscribe(silent, "s");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ("-3003 subscribe zego failed , timeout s", silent.next());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(5000 / 20));
    EXPECT_TRUE(zegoCalled("StopPlayingStream"));
    // Hands the clock back, so that the next play can be checked and can give its answer.
    ZegoWrapper::ZegoPlayCallback::setClockForTesting(nullptr);

    zego_sim::setPlayState(3);
    Results& answered = fresh();
    subscribe(answered, "a");
    EXPECT_EQ("3 failed a", answered.next());
    zego_sim::setPlayState(0);
    // Stopped again so that the play of "g" cannot answer before the unsubscribe, which would end
    // the watchdog in another way.
    ZegoWrapper::ZegoPlayCallback::setClockForTesting([] { return int64_t(1000); });
    Results& gone = fresh();
    subscribe(gone, "g");
    drainWork();
    engine()->unSubscribeStream("g", "");
    ASSERT_TRUE(waitUntil([&] { return log_.has("[subscribeZegoProcess] stream is unsubscribe, will not callback, uId: g"); }));
    // The watchdog would fire after 250 ms, so 350 ms is long enough to see that it stays quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000 / 20 + 100));
    // Covers both ways of ending it: "a" was already answered and "g" was unsubscribed, and
    // neither may hear a timeout afterwards.
    EXPECT_EQ(0u, answered.rest(0).size() + gone.rest(0).size());
    ZegoWrapper::ZegoPlayCallback::setClockForTesting(nullptr);
    engine()->zegoLinkMicActive = false;
}

// The two failures lie at different steps. With the first schedule reply the subscribe ends before
// the edges are asked for; with the second it goes on to them and fails there, which is why a
// single edge request is expected.
TEST_F(Subscribe, VendorRoadOfRtcRtmpRoomsReportsLookupFailures) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC_RTMP, "zego"));
    api_->setScheduleReply(1, "no");
    Results& origins = fresh();
    subscribe(origins, "o");
    EXPECT_EQ("-2004 request s3 origins failed o", origins.next());
    api_->setScheduleReply(-21, "rtmps");
    api_->setEdgesRaw("{\"errNo\":3}");
    Results& rtmps = fresh();
    subscribe(rtmps, "r");
    EXPECT_EQ("-7001 YaloRequestRtmpsErr r", rtmps.next());
    const auto edges = service_->requests("/s3/live/edges");
    ASSERT_EQ(1u, edges.size());
    // The stream's name is the room id and the user id joined by an underscore.
    EXPECT_NE(std::string::npos, edges[0].rawQuery.find("streamName=room1_r"));
}

// The edge lookup of an RTMP room: the request's values, and each failure.
TEST_F(Subscribe, EdgeLookupFailures) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTMP));
    struct Case {
        int status;
        std::string body, reason;
    };
    const std::string p = "subscribe stream http failed! ";
    // A non-200 status gives its body as the reason, and a non-zero errNo gives the number and
    // message. With errNo 0 the data must be an array with something in it, so an object holding a
    // URL counts as no URL. A body that is not JSON ends the same way, while an errNo of the wrong
    // type is a parse error.
    const Case cases[] = {
        {404, "not here", p + "not here"},
        {200, "{\"errNo\":5,\"errMsg\":\"x\"}", p + "errNo 5 errMsg:x"},
        {200, "{\"errNo\":0,\"data\":{\"rtmpUrl\":\"rtmp://a\"}}", p + "url data is null"},
        {200, "{\"errNo\":0,\"data\":[]}", p + "url data is null"},
        {200, "<html>garbage", p + "url data is null"},
        {200, "{\"errNo\":\"zero\",\"data\":[]}", p + "json parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        api_->setEdgesRaw(c.body, c.status);
        Results& r = fresh();
        // The ampersand would split the query in two if the user id went in unencoded; it has to
        // arrive as e%261.
        subscribe(r, "e&1");
        EXPECT_EQ("-3001 " + c.reason + " e&1", r.next());
        EXPECT_TRUE(waitUntil([&] { return log_.has("subscribe rtmp stream failed uid = e&1 | errReason = " + c.reason); }));
    }
    const auto requests = service_->requests("/s3/live/edges");
    ASSERT_FALSE(requests.empty());
    const std::string q = requests.back().rawQuery;
    // Every value encoded, the keys in their order.
    const std::string expected = "&uid=e%261&token=SECRET%2Btok%2Fen%3D1&appId=app1&appName=app1&httpDns=0"
                                 "&clientIp=0.0.0.0&streamName=room1_e%261&gid=room1";
    // The session value leads the query and differs between runs, so its key alone is checked and
    // the rest is compared from "&uid=" on.
    EXPECT_EQ(0u, q.find("sid=")) << q;
    EXPECT_NE(std::string::npos, q.find(expected)) << q;
    EXPECT_TRUE(log_.has("subscribe rtmp url = "));
}

// The dropped stream is recognised as the user's own because its id is the 42 that start() logs in
// with. An audience hears room state 0 and publishes again later; a host hears 2 and is left
// alone.
TEST_F(Subscribe, OwnPublishDrop) {
    for (yalo::UserRole role : {yalo::AUDIENCE, yalo::HOST}) {
        SCOPED_TRACE(role);
        SetUp();
        ASSERT_TRUE(start(role, yalo::RTC));
        log_.clear();
        // A value that can be told apart from a fresh counter: the audience's drop sets it to 0,
        // and the host's must leave the 7 as it is.
        engine()->publishRetryCount = 7;
        const auto dropped = std::chrono::steady_clock::now();
        fake().emitStreamDisconnect(-3, "dropped", "42");
        ASSERT_EQ(1u, reports_.of(DOT_RTMP).size());
        EXPECT_EQ("42", reports_.of(DOT_RTMP)[0].streamId);
        EXPECT_EQ(-3, reports_.of(DOT_RTMP)[0].result);
        if (role == yalo::AUDIENCE) {
            EXPECT_EQ(std::vector<int>{0}, rooms_.states());
            EXPECT_EQ(0, engine()->publishRetryCount);
            // The re-publish comes 5 s (scaled) later.
            ASSERT_TRUE(waitUntil([&] { return log_.has("[asyncInvoker] YaloMediaEngineImpl::retryPublishYRTC"); }));
            EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(5000 / 20));
        } else {
            EXPECT_EQ(std::vector<int>{2}, rooms_.states());
            // The host's case waits 100 ms beyond the 250 ms after which an audience would publish
            // again, to show that nothing comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(5000 / 20 + 100));
            EXPECT_EQ(7, engine()->publishRetryCount);
            EXPECT_FALSE(log_.has("[asyncInvoker] YaloMediaEngineImpl::retryPublishYRTC"));
        }
        release();
        // SetUp does not empty the recorders, so the next role would otherwise find this one's
        // entries.
        rooms_.clear();
        reports_.clear();
    }
}

TEST_F(Subscribe, RemoteStreamDrop) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    fake().setDefault({0, 0});
    // An audience re-subscribes, a user it no longer knows with no window.
    fake().emitStreamDisconnect(-4, "gone", "stranger");
    EXPECT_TRUE(player_.has("stranger 0"));
    EXPECT_TRUE(waitUntil([&] { return log_.has("retry Subscribe uid is not exit"); }));
    int w = 0;
    Results& r = fresh();
    // The window pointer is only an address to tell this user from the stranger above, who has
    // none.
    subscribe(r, "k", yalo::AUDIENCE, yalo::LIVE, "", yalo::RtmpPublishConfig::QUALITY_FULL_HD, &w);
    EXPECT_EQ("0 success k", r.next());
    fake().emitStreamDisconnect(-4, "gone", "k");
    EXPECT_TRUE(waitUntil([&] { return player_.has("k 1"); }));  // reconnected
    // One subscribe asked for by the case and one made by the engine after the drop.
    EXPECT_EQ(2, fake().count("sub k"));
    const auto drops = reports_.of(DOT_RTMP);
    ASSERT_EQ(2u, drops.size());
    EXPECT_EQ("k", drops[1].streamId);
    release();

    // Other roles: the user leaves the state map, then the player hears 2.
    ASSERT_TRUE(start(yalo::HOST, yalo::RTC));
    Results& h = fresh();
    subscribe(h, "h");
    EXPECT_EQ("0 success h", h.next());
    // The answer can be heard before the state has moved to 1, and a drop sent in between would
    // test something else.
    ASSERT_TRUE(waitUntil([this] { return engine()->subscribeState("h") == 1; }));
    fake().emitStreamDisconnect(-4, "gone", "h");
    // Read without waiting, so the state has to be gone by the time the reported drop returns.
    EXPECT_EQ(-1, engine()->subscribeState("h"));
    EXPECT_TRUE(player_.has("h 2"));
    EXPECT_EQ(1, fake().count("sub h"));
}

// No room is started, and the handlers are called directly. A drop gives "16" for any user. For
// the own user a second line follows that depends on sdk_mode, while another user's drop gives
// "10" with the code. A subscribe that succeeds gives "9" and then "10", and a failed one gives
// "10" alone.
TEST_F(Subscribe, KamoDisconnectAndResults) {
    LegacySink sink;
    yalo::m_pEvent = &sink;
    snprintf(engine()->rtmpSdkConfig->userId, sizeof(engine()->rtmpSdkConfig->userId), "%s", "77");
    engine()->rtmpSdkConfig->sdk_mode = 1;
    engine()->onKamoDisconnect(-2, "bye", "77");
    engine()->rtmpSdkConfig->sdk_mode = 0;
    engine()->onKamoDisconnect(-2, "bye", "77");
    engine()->onKamoDisconnect(-2, "bye", "78");
    engine()->onKamoSubscribeResult(0, "ok", "78");
    engine()->onKamoSubscribeResult(-1, "no", "79");
    const std::vector<std::string> expected = {
        "16 77 5", "13 77 2147483661 bye", "16 77 5", "12 -2 bye", "16 78 5", "10 78 -2 bye",
        "9 78",    "10 78 0 ok",           "10 79 -1 no"};
    EXPECT_EQ(expected, sink.calls);
    // The own user's line comes first, then the mode's.
    for (int n : {1, 2, 3, 4})
        EXPECT_EQ(n == 1 ? 2 : 1, log_.count(std::to_string(n) + " Kamo Stream Disconnect, error code:-2"));
    EXPECT_TRUE(log_.has("subscribe fail,stream:79"));
}

// An unsubscribe that carries a session id is reported as a link-mic action with that id, and the
// other one as a plain unsubscribe. Each gives one report, not both.
TEST_F(Subscribe, UnsubscribeReportsAndTimestamps) {
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC));
    engine()->unSubscribeStream("x", "");
    engine()->unSubscribeStream("y", "sess-9");
    drainWork();
    const auto plain = reports_.of(DOT_UNSUBSCRIBE);
    ASSERT_EQ(1u, plain.size());
    EXPECT_EQ("x", plain[0].streamId);
    const auto linkMic = reports_.of(DOT_LINK_MIC);
    ASSERT_EQ(1u, linkMic.size());
    EXPECT_EQ("y", linkMic[0].streamId);
    EXPECT_EQ("sess-9", linkMic[0].linkMicId);
    EXPECT_EQ(7, linkMic[0].linkMicAction);
    EXPECT_TRUE(waitUntil([this] { return stateMapEmpty(); }));

    // The receiver's time of a stream.
    EXPECT_EQ(0u, engine()->GetCurrentTimestamp("T"));
    const std::string packet = yalo::sideinfo::timePacket(3, 65000, 1700000000000ull, 1);
    // The side info arrives under the full stream name with the room in front, but the time is
    // asked for by the user id alone.
    fake().emitSideInfo("room1_T", std::vector<uint8_t>(packet.begin(), packet.end()));
    EXPECT_TRUE(waitUntil([] { return engine()->GetCurrentTimestamp("T") == 65000u; }));

    // The legacy link-mic's unsubscribe on the caller's thread: a user the
    // live room plays is stopped there, with no job for the RTC stack.
    Results& v = fresh();
    subscribe(v, "v");
    EXPECT_EQ("0 success v", v.next());
    {
        std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
        // The user really came in through the RTC stack. Turning the flag by hand makes the
        // unsubscribe treat it as one played by the vendor.
        engine()->m_uid_info_maps["v"].useRtc = false;
    }
    log_.clear();
    engine()->unSubscribeStreamSync("v", "");
    EXPECT_EQ(1, log_.count("YaloMediaEngineImpl::unSubscribeStream uId = v"));
    EXPECT_EQ(0, log_.count("async YaloMediaEngineImpl::unSubscribeStream"));
    EXPECT_TRUE(log_.has("m_nativeSspCoName is zego, unSubscribeZego"));
    EXPECT_TRUE(zegoCalled("StopPlayingStream"));
    EXPECT_FALSE(hasRecord("v"));
    drainWork();
    // Read after the work queue has run dry, so a job that was merely late would have been logged
    // by now.
    EXPECT_FALSE(log_.has("m_thread_pool unsubscribeStream v"));
    release();

    // An RTC_LIVE room still reports the unsubscribe and finishes it, but no pool job may follow.
    ASSERT_TRUE(start(yalo::AUDIENCE, yalo::RTC_LIVE));
    log_.clear();
    reports_.clear();
    engine()->unSubscribeStream("z", "");
    drainWork();
    EXPECT_EQ(1u, reports_.of(DOT_UNSUBSCRIBE).size());
    EXPECT_FALSE(log_.has("m_thread_pool unsubscribeStream z"));
    EXPECT_TRUE(log_.has("async YaloMediaEngineImpl::unSubscribeStream finished"));
}

// The live room's connection events reach the report service for a host;
// the RTMP publish state always does, with its URL.
TEST_F(Subscribe, ConnectionAndPublishStateReports) {
    ASSERT_TRUE(start(yalo::HOST, yalo::RTC, "zego"));
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::Disconnect, 7);
    zego_sim::flush();
    // The room event is handled on another thread, so the report may come some time after the
    // simulator has been flushed.
    ASSERT_TRUE(waitUntil([&] { return !reports_.of(DOT_RTMP).empty(); }));
    const auto room = reports_.of(DOT_RTMP);
    EXPECT_EQ("42", room[0].streamId);
    EXPECT_EQ(7, room[0].result);
    reports_.clear();
    YaloMediaEngineImpl::onRtmpPublishState(-5, "closed", "rtmp://127.0.0.1/live/a?token=SECRET1");
    const auto publish = reports_.of(DOT_RTMP);
    ASSERT_EQ(1u, publish.size());
    // The report carries the URL whole, while the log must not show its token; TearDown's search
    // for the marker word covers the log line checked below.
    EXPECT_EQ("rtmp://127.0.0.1/live/a?token=SECRET1", publish[0].text);
    EXPECT_EQ("42", publish[0].streamId);
    EXPECT_TRUE(log_.has("publish rtmp listener:closed code:-5 url: "));
}

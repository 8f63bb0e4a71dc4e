// The player core over synthetic media ("scripted:" URLs): event order, the
// frame thread against Stop and Start, link-mic answers, the test control, levels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "event_recorder.h"

namespace {

using namespace yalo_player_test;
using namespace std::chrono_literals;

// Drives the player through scripted clips and checks the order of its events, its frame counts,
// its return values and its behaviour when it is stopped or destroyed from callbacks. Frames reach
// a plain function that counts them and forwards them to a hook the current test may install,
// while events go to the fixture's recorder. The hook and the counter are globals because the
// frame callback is a bare function pointer, so the fixture resets them around each test. Most
// tests start a clip, wait for an event by name and then compare the recorded lines.
std::function<void(unsigned char*, int, int)> g_frameHook;
std::mutex g_hookMu;
std::atomic<int> g_frames{0};

void onFrame(unsigned char* pixels, int w, int h) {
    ++g_frames;
    std::function<void(unsigned char*, int, int)> hook;
    {
        // The hook is copied under the lock but called outside it. A hook that blocks would
        // otherwise hold g_hookMu, and neither setHook nor another session's frame thread could
        // get past it.
        std::lock_guard<std::mutex> l(g_hookMu);
        hook = g_frameHook;
    }
    if (hook) hook(pixels, w, h);
}

void setHook(std::function<void(unsigned char*, int, int)> f) {
    std::lock_guard<std::mutex> l(g_hookMu);
    g_frameHook = std::move(f);
}

// Ties a player to a scope. Pass it by reference: a copy would destroy the same player a second
// time. As a local of a test body it goes before the fixture's recorder, which the player reports
// to.
struct PlayerHandle {
    IYALOPlayerInterface* p = YALOPlayerInterfaceCreate(nullptr);
    ~PlayerHandle() { YALOPlayerInterfaceDestory(p); }
    IYALOPlayerInterface* operator->() { return p; }
};

class PlayerCore : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder is new for each test, but these globals keep what the last test left in
        // them.
        g_frames = 0;
        setHook(nullptr);
        rec.expectedContext = &rec;
    }
    void TearDown() override { setHook(nullptr); }
    // The recorder is passed both as the event sink and as the context that comes back with each
    // event, which is why SetUp expects its own address. The two spacings are in milliseconds.
    int start(PlayerHandle& player, const std::string& url, int timeSpacing = 0, int volumeSpacing = 0) {
        return player->Start(url.c_str(), 0, onFrame, &rec, timeSpacing, volumeSpacing, -1, &rec, &rec, "/tmp",
                             nullptr, "uid", "lesson");
    }
    EventRecorder rec;
};

// Index of the first line with the prefix, or lines.size() if there is none. That value is larger
// than any real index, so a missing line passes as the right side of a less-than check and needs
// another check to prove that it exists.
size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    return lines.size();
}

TEST_F(PlayerCore, FilePlaysAtItsPaceToCompletedWithEventsInOrder) {
    PlayerHandle player;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(start(player, "scripted:duration=800&fps=25&width=32&height=16", 200, 100), 0);
    ASSERT_TRUE(rec.waitFor("OnCompleted", 10s));
    const auto took = std::chrono::steady_clock::now() - t0;
    // At 25 frames a second the last of the 20 frames is due at 760 ms; 700 leaves some slack.
    EXPECT_GE(took, 700ms);  // paced by the time stamps, not as fast as decoding
    auto lines = rec.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "OnCheckUrl scripted:duration=800&fps=25&width=32&height=16");
    const size_t buffering = indexOf(lines, "OnBuffering"), connected = indexOf(lines, "OnPlayerConnected"),
                 startEv = indexOf(lines, "OnPlayerStart"), completed = indexOf(lines, "OnCompleted 1");
    EXPECT_LT(buffering, connected);
    EXPECT_LT(connected, startEv);
    EXPECT_LT(startEv, completed);
    // Completion must be the last line. This also proves that it was found, and with it, through
    // the chain of less-than checks above, the three events before it.
    EXPECT_EQ(completed, lines.size() - 1);
    // 800 ms at 40 ms a frame.
    EXPECT_EQ(g_frames.load(), 20);
    EXPECT_EQ(player->GetFrameCount(), 20);
    EXPECT_EQ(player->GetVideoWidth(), 32);
    EXPECT_EQ(player->GetVideoHeight(), 16);
    // Level events every 100 ms of an 800 ms sine, stream times every 200 ms.
    auto volumes = rec.matching("OnPlayerVolumn ");
    // 800 / 100 gives about 8 events; the bounds allow for timer jitter.
    EXPECT_GE(volumes.size(), 5u);
    EXPECT_LE(volumes.size(), 10u);
    // "OnPlayerVolumn " is 15 characters long, so the rest of the line is the number.
    for (const auto& v : volumes) EXPECT_GT(std::stoi(v.substr(15)), 50) << v;
    auto times = rec.matching("OnStreamUnixTime ");
    // 800 / 200 gives about 4.
    EXPECT_GE(times.size(), 3u);
    EXPECT_LE(times.size(), 6u);
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    // The stream time is in whole seconds of wall-clock time; the number starts after the 17
    // characters of the event name and its space.
    EXPECT_NEAR(std::stoll(times.back().substr(17)), now, 3);
    EXPECT_EQ(rec.wrongContexts(), 0);

    EXPECT_EQ(player->Stop(), 0);
    EXPECT_EQ(rec.lines().back(), "OnPlayerStop 0");
    EXPECT_EQ(player->Stop(), 0);  // nothing plays: no second stop event
    EXPECT_EQ(rec.matching("OnPlayerStop").size(), 1u);
}

TEST_F(PlayerCore, CheckedUrlIsPlayedAndOpenFailureIsAReadError) {
    PlayerHandle player;
    // The answer replaces the URL given to Start, so the scripted source fails to open and the
    // address below is not what gets played. The recorder still logs the URL it was asked about.
    rec.checkUrlAnswer = "scripted:fail=1";
    ASSERT_EQ(start(player, "rtmp://127.0.0.1:1/live/x"), 0);
    ASSERT_TRUE(rec.waitFor("OnError", 10s));
    auto lines = rec.lines();
    EXPECT_EQ(lines[0], "OnCheckUrl rtmp://127.0.0.1:1/live/x");
    EXPECT_LT(indexOf(lines, "OnPlayerConnectFailed -1 0"), indexOf(lines, "OnError 10010"));
    // An index equal to the size means that the event never came.
    EXPECT_EQ(indexOf(lines, "OnPlayerStart"), lines.size());
    // An empty or null URL is refused by the return value of Start itself.
    EXPECT_EQ(start(player, ""), -1);
    EXPECT_EQ(player->Start(nullptr, 0, nullptr, nullptr, 0, 0, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              -1);
}

TEST_F(PlayerCore, StopAndStartNeverWaitForAFrameCallbackInProgress) {
    PlayerHandle player;
    // The frame callback blocks on a lock the controlling thread holds while it
    // stops and restarts the player, as a plug-in's main thread does.
    std::mutex viewLock;
    // Set just before the callback tries the lock, so the test knows that a frame is stuck before
    // it calls Stop.
    std::atomic<bool> inside{false};
    std::atomic<int> afterRelease{0};
    std::atomic<bool> released{false};
    setHook([&](unsigned char*, int, int) {
        inside = true;
        std::lock_guard<std::mutex> l(viewLock);
        // Counts frames that get through after the release. The flag is read with viewLock held
        // and is set before the unlock, so each frame blocked until then sees it as true.
        if (released) ++afterRelease;
    });
    // Taken before the start, so that the very first frame blocks.
    std::unique_lock<std::mutex> hold(viewLock);
    ASSERT_EQ(start(player, "scripted:duration=5000&fps=50&audio=0"), 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside);

    // Stop runs on another thread so that the wait can be bounded. It has to be launch::async: a
    // deferred task would not run during wait_for.
    auto stopped = std::async(std::launch::async, [&] { return player->Stop(); });
    ASSERT_EQ(stopped.wait_for(3s), std::future_status::ready) << "Stop waited for the frame thread";
    // 300 ms at 40 ms a frame gives frames at 0, 40 and so on up to 280 ms, 8 in all.
    auto restarted = std::async(std::launch::async, [&] { return start(player, "scripted:duration=300&audio=0"); });
    ASSERT_EQ(restarted.wait_for(3s), std::future_status::ready) << "Start waited for the frame thread";
    EXPECT_EQ(restarted.get(), 0);
    // Both the old and the new session's frames wait on the lock now.
    released = true;
    hold.unlock();
    ASSERT_TRUE(rec.waitFor("OnCompleted", 10s));
    // The stopped session delivered nothing after its blocked frame; the new one all of its 8.
    EXPECT_EQ(afterRelease.load(), 1 + 8);
}

TEST_F(PlayerCore, StopFromInsideACallbackReturns) {
    PlayerHandle player;
    std::atomic<int> calls{0};
    std::promise<int> result;
    setHook([&](unsigned char*, int, int) {
        // Exactly the third call stops the player. With "at least 3" a later frame would set the
        // promise again, which throws.
        if (++calls == 3) result.set_value(player->Stop());
    });
    ASSERT_EQ(start(player, "scripted:duration=3000&fps=50&audio=0"), 0);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), 0);
    // Time for about five more frames at 50 a second; the count must stay at 3.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(PlayerCore, LinkMicCallsAreRecordedAndAnsweredWithEvents) {
    PlayerHandle player;
    IYALOPlayerTestControl* control = YALOPlayerTestControl(player.p);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(YALOPlayerTestControl(nullptr), nullptr);
    // The events need a sink, and Start is what supplies it.
    ASSERT_EQ(start(player, "scripted:duration=100&audio=0"), 0);
    player->StartMic("u1", "r1", "t1", "c1", "x");
    // Answers arrive asynchronously, so each one is awaited before the next call; otherwise the
    // order compared below would not be fixed.
    ASSERT_TRUE(rec.waitFor("OnMicConnected", 5s));
    player->UpdateSdp("v=0");
    ASSERT_TRUE(rec.waitFor("OnUpdateSdpSuccess", 5s));
    player->MuteMic(true);
    player->SetMute(false);
    player->LeaveRoom("u1", "r1", "s1");
    ASSERT_TRUE(rec.waitFor("OnMicDisConnected", 5s));
    // Applies to the next StartMic, which then raises OnMicFailed with this code and text and
    // neither a trace nor a connected event.
    control->FailNextMic(-7, "no room");
    player->StartMic("u2", "r2", "t2", "c2", nullptr);
    ASSERT_TRUE(rec.waitFor("OnMicFailed", 5s));
    player->CloseMic();  // not connected: no further event

    std::vector<std::string> mic;
    // Playback events of the 100 ms clip can fall between the answers, so only the link-mic lines
    // are kept.
    for (const auto& l : rec.lines())
        if (l.compare(0, 5, "OnMic") == 0 || l == "OnUpdateSdpSuccess") mic.push_back(l);
    EXPECT_EQ(mic, (std::vector<std::string>{"OnMicTrace 0 StartMic", "OnMicConnected r1 u1 0", "OnUpdateSdpSuccess",
                                             "OnMicDisConnected r1 u1", "OnMicFailed -7 no room"}));
    char calls[1024];
    const int len = control->GetCalls(calls, sizeof calls);
    // Calls are logged one per line in call order, whether or not they succeed or raise an event.
    // Flags appear as 1 or 0, and the null extraData of the second StartMic as empty text.
    EXPECT_EQ(std::string(calls),
              "StartMic uid=u1 roomid=r1 teacherid=t1 courseId=c1 extraData=x\nUpdateSdp sdp=v=0\nMuteMic 1\n"
              "SetMute 0\nLeaveRoom uid=u1 roomid=r1 streamname=s1\n"
              "StartMic uid=u2 roomid=r2 teacherid=t2 courseId=c2 extraData=\nCloseMic\n");
    EXPECT_EQ(len, static_cast<int>(strlen(calls)));
    char small[8];
    // The return value is the full length even when the buffer is too small; the text is cut to 7
    // characters plus the terminating zero.
    EXPECT_EQ(control->GetCalls(small, sizeof small), len);
    EXPECT_EQ(std::string(small), "StartMi");
}

TEST_F(PlayerCore, AHandlerMayDestroyThePlayerThatRaisedTheEvent) {
    // Destroys the player from inside its own callback. The promise is set only after the destroy
    // call has returned, so waiting on it also shows that the call did not deadlock on the thread
    // it runs on.
    struct Destroyer : EventRecorder {
        IYALOPlayerInterface* player = nullptr;
        std::promise<void> done;
        void OnMicConnected(void*, const char*, const char*, int) override {
            YALOPlayerInterfaceDestory(player);
            done.set_value();
        }
    } sink;
    // A raw pointer and not a PlayerHandle, because the handler destroys the player and the handle
    // would do so again.
    sink.player = YALOPlayerInterfaceCreate(nullptr);
    ASSERT_EQ(sink.player->Start("scripted:duration=100&audio=0", 0, nullptr, nullptr, 0, 0, -1, &sink, nullptr, "",
                                 nullptr, "", ""),
              0);
    sink.player->StartMic("u", "r", "t", "c", "x");
    ASSERT_EQ(sink.done.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);  // the event thread ends by itself
}

TEST_F(PlayerCore, TestControlRaisesEveryEventWithItsArguments) {
    PlayerHandle player;
    IYALOPlayerTestControl* control = YALOPlayerTestControl(player.p);
    EXPECT_EQ(control->RaiseEvent(10, 1, 0, nullptr, nullptr), nullptr);  // no sink before a Start
    ASSERT_EQ(start(player, "scripted:duration=40&audio=0"), 0);
    // Once the clip has completed, playback adds no more lines, so the last line recorded is the
    // one just raised.
    ASSERT_TRUE(rec.waitFor("OnCompleted", 5s));
    // Each row gives a slot number, two integers, two texts and the line expected from them.
    // Arguments that an event doesn't take are 0 or null; only slot 2 uses both integers. Slot 16
    // takes an unsigned value, so -1 arrives as 4294967295.
    const struct {
        int slot, a, b;
        const char* t1;
        const char* t2;
        const char* line;
    } cases[] = {
        {0, 120, 0, nullptr, nullptr, "OnPlayerStart 120"},   {1, 3, 0, nullptr, nullptr, "OnPlayerConnected 3"},
        {2, 4, 5, nullptr, nullptr, "OnPlayerConnectFailed 4 5"}, {3, 6, 0, nullptr, nullptr, "OnPlayerDisconnect 6"},
        {4, 7, 0, nullptr, nullptr, "OnPlayerMaxDulationTime 7"}, {5, 8, 0, nullptr, nullptr, "OnPlayerDulation 8"},
        {6, 0, 0, nullptr, nullptr, "OnPlayerPause"},         {7, 0, 0, nullptr, nullptr, "OnPlayerResume"},
        {8, 1, 0, nullptr, nullptr, "OnPlayerStop 1"},        {9, 42, 0, nullptr, nullptr, "OnPlayerVolumn 42"},
        {10, 10010, 0, nullptr, nullptr, "OnError 10010"},    {11, 9, 0, nullptr, nullptr, "OnWarning 9"},
        {12, 0, 0, nullptr, nullptr, "OnBuffering"},          {13, 0, 0, nullptr, nullptr, "OnCompleted 0"},
        {14, 0, 0, "a", nullptr, "OnAudioUnfluency a"},       {15, 0, 0, "v", nullptr, "OnVideoUnfluency v"},
        {16, -1, 0, nullptr, nullptr, "OnStreamUnixTime 4294967295"},
        {17, 0, 0, nullptr, nullptr, "OnBufferingActive"},    {18, 0, 0, nullptr, nullptr, "OnVideoBuffering"},
        {19, 0, 0, nullptr, nullptr, "OnVideoPlay"},          {20, 11, 0, nullptr, nullptr, "OnReservedEvent 11"},
        {21, 1, 0, "r", "u", "OnMicConnected r u 1"},         {22, 0, 0, "r", "u", "OnMicDisConnected r u"},
        {23, -2, 0, "m", nullptr, "OnMicFailed -2 m"},        {24, 5, 0, "t", nullptr, "OnMicTrace 5 t"},
        {25, 0, 0, nullptr, nullptr, "OnUpdateSdpSuccess"},   {26, 0, 0, "rtmp://h/a", nullptr, "OnCheckUrl rtmp://h/a"},
    };
    for (const auto& c : cases) {
        control->RaiseEvent(c.slot, c.a, c.b, c.t1, c.t2);
        // Read without waiting: RaiseEvent calls the sink before it returns.
        EXPECT_EQ(rec.lines().back(), c.line) << c.slot;
    }
    rec.checkUrlAnswer = "rtmp://other/a";
    // Slot 26 hands back what OnCheckUrl answered, which the recorder makes null while its answer
    // is empty.
    EXPECT_STREQ(control->RaiseEvent(26, 0, 0, "x", nullptr), "rtmp://other/a");
    unsigned char px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int> seen;
    // Two pixels of 4 bytes each: p[4] is the first byte of the second pixel, 5. The hook runs
    // inside RaiseFrame, so seen needs no lock.
    setHook([&](unsigned char* p, int w, int h) { seen = {p[4], w, h}; });
    control->RaiseFrame(px, 2, 1);
    EXPECT_EQ(seen, (std::vector<int>{5, 2, 1}));
}

TEST_F(PlayerCore, SettingsAreCheckedAndKept) {
    PlayerHandle player;
    EXPECT_EQ(player->GetPlayerUtcTime(), 0);
    // Volumes from 0 to 2 are accepted, both ends included. NaN has its own row because it
    // compares false with both limits, so a test for too low or too high alone would let it pass.
    struct { float v; int result; } volumes[] = {{0.5f, 0}, {0.0f, 0}, {2.0f, 0}, {-0.1f, -1}, {2.5f, -1}, {NAN, -1}};
    for (const auto& c : volumes) EXPECT_EQ(player->SetVolumn(c.v), c.result) << c.v;
    // The refused values after 2.0 leave it in place.
    EXPECT_FLOAT_EQ(player->GetVolumn(), 2.0f);
    // Delays from 0 to 60 are accepted, both ends included. The second argument is the server's
    // time difference in seconds, checked at the end of this test.
    struct { int delay; bool ok; } delays[] = {{0, true}, {3, true}, {60, true}, {-1, false}, {61, false}};
    for (const auto& c : delays) EXPECT_EQ(player->SetTargetDelay(c.delay, 100), c.ok) << c.delay;
    // Volume and server time difference carry over into the next start.
    ASSERT_EQ(start(player, "scripted:duration=2000&audio=0"), 0);
    EXPECT_FLOAT_EQ(player->GetVolumn(), 2.0f);
    ASSERT_TRUE(rec.waitFor("OnPlayerStart", 5s));
    std::this_thread::sleep_for(100ms);
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    // Wall clock plus the 100 seconds set above, with 2 seconds of tolerance for rounding and
    // start-up.
    EXPECT_NEAR(player->GetPlayerUtcTime(), now + 100, 2);
}

TEST(PcmLevel, RisesWithTheSignalAndStaysInRange) {
    auto sine = [](double amplitude) {
        // 4800 samples at 48000 a second are 0.1 s, exactly 44 cycles of 440 Hz, so no partial
        // cycle skews the level.
        std::vector<int16_t> s(4800);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440 * i / 48000.0)));
        return s;
    };
    auto level = [](const std::vector<int16_t>& s) {
        // The length is in bytes, two for each sample.
        return pcm_db_count(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size() * 2));
    };
    const int silence = level(std::vector<int16_t>(4800, 0));
    const int quiet = level(sine(100));    // about -53 dBFS
    const int loud = level(sine(16000));   // about -9 dBFS
    // -32768 is the largest magnitude a 16-bit sample can have, and its negation does not fit in
    // 16 bits, so this also covers the extreme of the range.
    const int full = level(std::vector<int16_t>(4800, -32768));
    EXPECT_EQ(silence, 0);
    EXPECT_LT(silence, quiet);
    EXPECT_LT(quiet, loud);
    EXPECT_LE(loud, full);
    EXPECT_EQ(full, 100);
    // Fits a logarithmic scale where an RMS of 32768 is 100: amplitude 100 has an RMS of 70.7, and
    // 100 * ln(70.7) / ln(32768) is about 41. Amplitude 16000 has an RMS of about 11314, which
    // gives about 90.
    EXPECT_NEAR(quiet, 41, 1);
    EXPECT_NEAR(loud, 90, 1);
    // A null buffer counts as silence even with a length above zero.
    EXPECT_EQ(pcm_db_count(nullptr, 100), 0);
    const unsigned char one[1] = {0x7f};
    // One byte holds no whole 16-bit sample, so the level is 0.
    EXPECT_EQ(pcm_db_count(one, 1), 0);
}

}  // namespace

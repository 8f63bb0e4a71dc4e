// The microphone and speaker tests over a scripted PortAudio: device sets, the
// record test's blocks and levels under a test clock, error paths, the combined
// test, and that no PortAudio call runs on a stream-callback thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yalo_log.h"
#include "yalo_port_audio.h"

namespace {

using namespace std::chrono_literals;
using namespace yalo_player;

// ------------------------------------------------------------------ scripted PortAudio

struct FakeStream {
    // Open fills in the callback and its user pointer; the end callback comes in a separate call
    // before start. The stream's thread then reads them without a lock, so they must not change
    // while it runs.
    PaStreamCallback* callback = nullptr;
    PaStreamFinishedCallback* finished = nullptr;
    void* user = nullptr;
    // Zero means that direction was not opened, and runStream then passes the callback a null
    // buffer for it.
    int inChannels = 0, outChannels = 0;
    unsigned long frames = 0;
    // Begun by start and joined by stop or close. It must be joined before the stream is deleted,
    // as destroying a joinable std::thread ends the process.
    std::thread thread;
    // Polled by the stream's thread and set from others by stop, abort and close.
    std::atomic<bool> stop{false};
};

struct Script {
    // The fake API hands out pointers into this vector, so it must not be resized while a player
    // is using it.
    std::vector<PaDeviceInfo> devices;
    std::vector<std::string> names;
    PaDeviceIndex defaultIn = 0, defaultOut = 0;
    bool failInit = false, failOpen = false, neverFinish = false;
    // The player's time in milliseconds. Only runStream moves it, 100 per block, so tests do not
    // depend on the machine's speed.
    std::atomic<uint32_t> clock{1000};
    // Guards callbackThreads, calls and played, which stream threads and the test thread share.
    std::mutex mu;
    std::vector<std::thread::id> callbackThreads;
    std::atomic<int> callsOnCallbackThread{0};
    std::vector<std::string> calls;
    std::vector<std::vector<int16_t>> played;  // output blocks as the device got them
    int16_t inputValue = 8000;
};
// The table's functions cannot capture anything, so they reach the running test's script through
// this pointer. SetUp sets it before a player is made.
Script* g = nullptr;

// Logs the call in order and counts it if it came from a stream's thread. It locks mu, so no one
// may hold that mutex while calling the player into an entry that notes itself.
void note(const char* call) {
    std::lock_guard<std::mutex> l(g->mu);
    g->calls.push_back(call);
    for (auto id : g->callbackThreads)
        if (id == std::this_thread::get_id()) ++g->callsOnCallbackThread;
}

void runStream(FakeStream* s) {
    {
        // The thread is registered before its first callback so that note() can recognise it. The
        // lock ends here because a PortAudio call from the callback would lock the same mutex
        // again.
        std::lock_guard<std::mutex> l(g->mu);
        g->callbackThreads.push_back(std::this_thread::get_id());
    }
    // A direction with no channels still gets a buffer of one channel, though its pointer is not
    // passed on. A stereo block of 4800 frames holds 9600 samples, all of inputValue.
    std::vector<int16_t> in(s->frames * std::max(1, s->inChannels), g->inputValue);
    std::vector<int16_t> out(s->frames * std::max(1, s->outChannels));
    while (!s->stop) {
        // Time moves before the callback, so the first block sees 1100. Nothing sleeps here, so a
        // test of several seconds finishes almost at once.
        g->clock += 100;  // one block of a tenth of a second
        const int r = s->callback(s->inChannels ? in.data() : nullptr, s->outChannels ? out.data() : nullptr,
                                  s->frames, nullptr, 0, s->user);
        // The block is kept before the result is looked at, so the last one, returned together
        // with the end of the stream, counts too.
        if (s->outChannels) {
            std::lock_guard<std::mutex> l(g->mu);
            g->played.push_back(out);
        }
        if (r != paContinue) break;
        if (g->neverFinish && s->outChannels) {
            // A device that hangs: after its first block an output stream
            // neither plays on nor reports its end, however fast the machine.
            while (!s->stop) std::this_thread::sleep_for(1ms);
            break;
        }
    }
    // Runs on the stream's own thread, as a callback, and also after a stop. With neverFinish set
    // it is skipped for input streams as well, although those still run through all their blocks.
    if (s->finished && !g->neverFinish) s->finished(s->user);
}

// Entries are matched to PaApi by position. Device queries do not go through note(), so calls
// lists only initialise, terminate and the stream operations.
const PaApi kFakeApi = {
    [] { note("initialize"); return g->failInit ? PaError(paNotInitialized) : PaError(paNoError); },
    [] { note("terminate"); return PaError(paNoError); },
    [] { return PaHostApiIndex(0); },
    [] { return PaDeviceIndex(g->devices.size()); },
    [](PaDeviceIndex i) -> const PaDeviceInfo* {
        return i >= 0 && i < PaDeviceIndex(g->devices.size()) ? &g->devices[size_t(i)] : nullptr;
    },
    [] { return g->defaultIn; },
    [] { return g->defaultOut; },
    [](PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out, double, unsigned long frames,
       PaStreamFlags, PaStreamCallback* cb, void* user) {
        // Noted before the failure check, so a refused open is in the log as well.
        note("open");
        if (g->failOpen) return PaError(paInvalidDevice);
        // The handle owns the stream from here on; only close deletes it.
        auto* s = new FakeStream;
        s->callback = cb;
        s->user = user;
        s->frames = frames;
        s->inChannels = in ? in->channelCount : 0;
        s->outChannels = out ? out->channelCount : 0;
        *stream = s;
        return PaError(paNoError);
    },
    [](PaStream* s, PaStreamFinishedCallback* f) {
        note("finished-callback");
        static_cast<FakeStream*>(s)->finished = f;
        return PaError(paNoError);
    },
    [](PaStream* p) {
        note("start");
        auto* s = static_cast<FakeStream*>(p);
        s->thread = std::thread(runStream, s);
        return PaError(paNoError);
    },
    [](PaStream* p) {
        note("stop");
        auto* s = static_cast<FakeStream*>(p);
        s->stop = true;
        // Waits for the thread, including its end callback. Called from the stream's own thread,
        // it would be joining itself.
        if (s->thread.joinable()) s->thread.join();
        return PaError(paNoError);
    },
    [](PaStream* p) {
        note("abort");
        // Only asks the thread to end and returns at once; the join is left to close.
        static_cast<FakeStream*>(p)->stop = true;
        return PaError(paNoError);
    },
    [](PaStream* p) {
        note("close");
        auto* s = static_cast<FakeStream*>(p);
        // Flag, join, delete, in that order: the thread reads the stream until it returns, and
        // without the flag a hung output stream would never let the join finish.
        s->stop = true;
        if (s->thread.joinable()) s->thread.join();
        delete s;
        return PaError(paNoError);
    },
};

PaDeviceInfo device(const char* name, int in, int out) {
    PaDeviceInfo d{};
    d.structVersion = 2;
    // Only the pointer is stored, so the name must outlive the device; the tests pass string
    // literals.
    d.name = name;
    d.hostApi = 0;
    d.maxInputChannels = in;
    d.maxOutputChannels = out;
    d.defaultLowOutputLatency = 0.01;
    d.defaultSampleRate = 48000;
    return d;
}

// Records every event with its context and value, levels included, so that tests can compare the
// whole sequence. The player's threads add to it while the test thread waits and reads.
class Events : public IYALODeviceEvent {
public:
    void OnDeviceRecord(int c) override { add("record", c, 0); }
    void OnDeviceRecordFinished(int c, int code) override { add("recordFinished", c, code); }
    void OnDevicePlay(int c) override { add("play", c, 0); }
    void OnDevicePlayFinished(int c, int code) override { add("playFinished", c, code); }
    void OnDeviceFinished(int c, int code) override { add("finished", c, code); }
    void OnDeviceVolumn(int c, int level) override { add("volume", c, level); }
    // Joins name and value, so a level of 86 reads "volume 86". The context is left out;
    // allContexts() checks that.
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.name + " " + std::to_string(e.code));
        return out;
    }
    int count(const std::string& name) {
        std::lock_guard<std::mutex> l(mu_);
        int n = 0;
        for (const auto& e : events_) n += e.name == name;
        return n;
    }
    // Searches all events so far, so it returns at once if the event has already come. To wait for
    // a second "finished", use a new Events object.
    bool waitFor(const std::string& name, std::chrono::milliseconds t = 5s) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, t, [&] {
            for (const auto& e : events_)
                if (e.name == name) return true;
            return false;
        });
    }
    // True for an empty list too, so it means something only once events have been seen.
    bool allContexts(int c) {
        std::lock_guard<std::mutex> l(mu_);
        for (const auto& e : events_)
            if (e.context != c) return false;
        return true;
    }

private:
    struct E {
        std::string name;
        int context, code;
    };
    void add(const char* n, int c, int code) {
        std::lock_guard<std::mutex> l(mu_);
        events_.push_back({n, c, code});
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<E> events_;
};

class PortAudioTests : public ::testing::Test {
protected:
    void SetUp() override {
        g = &script;
        // Positions here are PortAudio's indexes 0 to 4. The player drops index 2, so its
        // microphones 0, 1, 2 are devices 0, 3, 4 and its speakers 0, 1 are devices 1, 4.
        script.devices = {device("Stereo Mic", 2, 0), device("Speakers", 0, 2), device("\xC9\xF9\xD2\xF4\xD3\xB3\xC9\xE4\xC6\xF7 - In", 2, 2),
                          device("Mono Mic", 1, 0), device("Headset", 1, 2)};
        script.defaultIn = 0;
        script.defaultOut = 1;
    }
    // The player reads the scripted clock, while terminateWaitMs is measured in real time by the
    // test that shortens it.
    std::unique_ptr<YALOPortAudio> make(int terminateWaitMs = 2000) {
        YALOPortAudio::Options o;
        o.api = &kFakeApi;
        o.clockMs = [] { return g->clock.load(); };
        o.terminateWaitMs = terminateWaitMs;
        return std::make_unique<YALOPortAudio>(o);
    }
    // Runs after the test body, when its local player is already gone, so calls made while
    // destroying the player are covered too. The script is a fixture member and outlives both.
    void TearDown() override { EXPECT_EQ(script.callsOnCallbackThread.load(), 0) << "PortAudio called from a stream callback"; }
    Script script;
};

TEST_F(PortAudioTests, ListsDevicesWithoutTheSoundMapper) {
    auto pa = make();
    EXPECT_EQ(pa->getMicInfo(0, nullptr), kPaBadArgument);
    char name[256];
    EXPECT_EQ(pa->getMicInfo(0, name), kPaIndexTooLarge);  // nothing listed yet
    // Counting is what builds the list, so it has to come before the lookups by index.
    EXPECT_EQ(pa->getMicCount(), 3);
    EXPECT_EQ(pa->getSpeakerCount(), 2);
    struct { bool mic; int index; int result; const char* name; } cases[] = {
        {true, 0, 0, "Stereo Mic"}, {true, 1, 0, "Mono Mic"}, {true, 2, 0, "Headset"}, {true, 3, kPaIndexTooLarge, ""},
        {false, 0, 0, "Speakers"},  {false, 1, 0, "Headset"}, {false, 2, kPaIndexTooLarge, ""},
    };
    for (const auto& c : cases) {
        // Cleared each time so that a failed lookup must leave the buffer empty instead of showing
        // the previous name.
        std::strcpy(name, "");
        EXPECT_EQ(c.mic ? pa->getMicInfo(c.index, name) : pa->getSpeakerInfo(c.index, name), c.result) << c.index;
        EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(pa->getCurrentMic(), 0);
    EXPECT_EQ(pa->getCurrentSpeaker(), 0);
    // Each negative default has its own code. Device 2 exists but is not listed, and device 4, the
    // headset, is the third microphone, hence index 2.
    struct { PaDeviceIndex def; int result; } defaults[] = {{-1, kPaNoDefault}, {-2, kPaDefaultIsMinus2},
                                                           {-3, kPaBadDefault}, {2, kPaDefaultNotListed}, {4, 2}};
    for (const auto& d : defaults) {
        script.defaultIn = d.def;
        EXPECT_EQ(pa->getCurrentMic(), d.result) << d.def;
    }
    EXPECT_EQ(pa->getSpeakerPaIndex(1), 4);
    EXPECT_EQ(pa->getSpeakerPaIndex(9), 1);  // the default output device
    EXPECT_EQ(pa->getSpeakerPaIndex(1, name), 4);
    EXPECT_STREQ(name, "Headset");
    EXPECT_EQ(pa->getSpeakerPaIndex(-1, name), 0);
    EXPECT_STREQ(name, "Speakers");
}

TEST_F(PortAudioTests, RecordTestFillsTenBlocksWithLevelsAtTheSpacing) {
    auto pa = make();
    Events ev;
    ASSERT_EQ(pa->testingMicRecord(-1, 1000, 250, &ev, 42), 0);
    ASSERT_TRUE(ev.waitFor("finished"));
    EXPECT_EQ(pa->testBuffer().size(), 192000u);
    // Blocks every 100 ms of the test clock: levels at the first, then once 250 ms passed.
    EXPECT_EQ(ev.names(), (std::vector<std::string>{"record 0", "volume 86", "volume 86", "volume 86", "volume 86",
                                                    "recordFinished 0", "finished 0"}));
    EXPECT_TRUE(ev.allContexts(42));
    const auto buf = pa->testBuffer();
    // 192000 bytes are 96000 samples, so this is the very last one and shows that the buffer was
    // filled to its end.
    EXPECT_EQ(reinterpret_cast<const int16_t*>(buf.data())[95999], 8000);

    // A mono microphone records one channel: half the bytes.
    Events mono;
    ASSERT_EQ(pa->testingMicRecord(1, 1000, 100, &mono, 1), 0);
    ASSERT_TRUE(mono.waitFor("finished"));
    EXPECT_EQ(pa->testBuffer().size(), 96000u);
    // The spacing equals the length of a block, so each of the ten blocks brings a level.
    EXPECT_EQ(mono.count("volume"), 10);
}

TEST_F(PortAudioTests, RecordTestArgumentErrors) {
    auto pa = make();
    EXPECT_EQ(pa->getMicCount(), 3);
    // Three microphones are listed, so 3 is the first index past the end.
    struct { int mic, duration, spacing, result; } cases[] = {
        {3, 1000, 100, kPaIndexTooLarge}, {0, 0, 100, kPaBadDuration}, {0, 1000, 0, kPaBadArgument},
        {0, -5, 100, kPaBadDuration},
    };
    for (const auto& c : cases) {
        Events ev;
        EXPECT_EQ(pa->testingMicRecord(c.mic, c.duration, c.spacing, &ev, 5), c.result);
        EXPECT_EQ(ev.names(), std::vector<std::string>{"record 0"});  // raised before any check
    }
    // With no default input, asking for microphone -1 has nothing to fall back on.
    script.defaultIn = -1;
    Events ev;
    EXPECT_EQ(pa->testingMicRecord(-1, 1000, 100, &ev, 5), kPaIndexNotListed);
    script.failOpen = true;
    EXPECT_EQ(pa->testingMicRecord(0, 1000, 100, &ev, 5), kPaOpenRecordFailed);
    EXPECT_EQ(pa->setVolumn(101), kPaBadVolume);
    EXPECT_EQ(pa->setVolumn(-1), kPaBadVolume);
    // The refused values leave the initial volume as it was.
    EXPECT_EQ(pa->getVolumn(), 100);
    // A new player would answer kPaBadDuration here; after the record attempt above it gets as far
    // as the open, which the script refuses.
    EXPECT_EQ(pa->testingPlay(), kPaOpenPlayFailed);
}

TEST_F(PortAudioTests, CombinedTestPlaysBackSilentlyAndRestoresTheVolume) {
    auto pa = make();
    EXPECT_EQ(pa->getMicCount(), 3);
    ASSERT_EQ(pa->setVolumn(70), 0);
    Events ev;
    ASSERT_EQ(pa->testingAudioDevice(0, 0, 500, 100, &ev, 9), 0);
    ASSERT_TRUE(ev.waitFor("finished"));
    const auto names = ev.names();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "record 0");
    EXPECT_EQ(names.back(), "finished 0");
    std::vector<std::string> steps;
    // Levels are mixed in among the steps, so they are removed before the order is compared.
    for (const auto& n : names)
        if (n.compare(0, 6, "volume") != 0) steps.push_back(n);
    EXPECT_EQ(steps, (std::vector<std::string>{"record 0", "recordFinished 0", "play 0", "playFinished 0",
                                               "finished 0"}));
    EXPECT_TRUE(ev.allContexts(9));
    EXPECT_EQ(ev.count("volume"), 10);  // levels of the recording and of the (silent) play-back
    {
        std::lock_guard<std::mutex> l(script.mu);
        // 500 ms in blocks of 100 ms. The input was 8000 throughout, so the zeros come from the
        // muted play-back and not from a silent recording.
        ASSERT_EQ(script.played.size(), 5u);
        for (const auto& block : script.played)
            for (int16_t s : block) ASSERT_EQ(s, 0);
    }
    EXPECT_EQ(pa->getVolumn(), 70);

    // A record phase that cannot start ends the test with its error, without play-back.
    Events failed;
    // The call answers 0 and reports the error through the events. Speaker 7 is past the end of
    // the list, yet the failure is raised in the record phase. The events are there when the call
    // returns, so no wait is needed.
    ASSERT_EQ(pa->testingAudioDevice(0, 7, 500, 100, &failed, 3), 0);
    EXPECT_EQ(failed.names(), (std::vector<std::string>{"record 0", "recordFinished -65132", "finished -65132"}));
    EXPECT_EQ(pa->getVolumn(), 70);
}

TEST_F(PortAudioTests, VolumeScalesEveryPlayedBlock) {
    Events rec;  // outlives the player: its worker reports "finished" after "playFinished"
    auto pa = make();
    EXPECT_EQ(pa->getMicCount(), 3);
    ASSERT_EQ(pa->testingMicRecord(0, 300, 100, &rec, 0), 0);
    ASSERT_TRUE(rec.waitFor("finished"));
    ASSERT_EQ(pa->setVolumn(50), 0);
    script.played.clear();
    ASSERT_EQ(pa->testingPlay(), 0);  // the last recording, to the record test's sink
    ASSERT_TRUE(rec.waitFor("playFinished"));
    // Declared after the player, so it is released first; the player's closing calls lock the same
    // mutex in note().
    std::lock_guard<std::mutex> l(script.mu);
    // 300 ms were recorded, so three blocks are played, and at volume 50 each sample of 8000
    // becomes 4000.
    ASSERT_EQ(script.played.size(), 3u);
    for (const auto& block : script.played)
        for (int16_t s : block) ASSERT_EQ(s, 4000);
}

TEST_F(PortAudioTests, TerminateIsBoundedWhenAStreamNeverFinishes) {
    script.neverFinish = true;
    Events rec;  // outlives the player, whose worker may still report to it
    auto pa = make(300);
    EXPECT_EQ(pa->getMicCount(), 3);
    ASSERT_EQ(pa->testingMicRecord(0, 5000, 100, &rec, 0), 0);
    // The 5000 ms pass on the scripted clock as 50 blocks, so this takes little real time.
    ASSERT_TRUE(rec.waitFor("finished", 10s));
    // Play-back marks the stream as playing; its end is never reported.
    ASSERT_EQ(pa->testingPlay(), 0);
    // Lets the output stream deliver its first block and hang before terminate is called.
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pa->testingTerminate(), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Terminate must really wait for the end, here 300 ms with some tolerance, and then give up
    // well before 2 s.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
    std::lock_guard<std::mutex> l(script.mu);
    // Once the wait runs out the stream is aborted and then closed, and nothing follows. Close can
    // join the hung thread because abort has set its stop flag.
    EXPECT_EQ(script.calls.back(), "close");
    EXPECT_EQ(script.calls[script.calls.size() - 2], "abort");
}

TEST_F(PortAudioTests, NothingToPlayRightAfterConstruction) {
    auto pa = make();
    EXPECT_EQ(pa->testingPlay(), kPaBadDuration);
    std::lock_guard<std::mutex> l(script.mu);
    // The empty recording is refused before any stream is opened.
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "open"), 0);
}

TEST_F(PortAudioTests, NotInitialisedAnswersItsCode) {
    script.failInit = true;
    auto pa = make();
    Events ev;
    EXPECT_EQ(pa->getMicCount(), kPaNotReady);
    EXPECT_EQ(pa->getCurrentSpeaker(), kPaNotReady);
    EXPECT_EQ(pa->testingMicRecord(0, 1000, 100, &ev, 0), kPaNotReady);
    // The file need not exist: readiness is checked before it matters.
    EXPECT_EQ(pa->testingSpeaker(0, "x.mp3", 1000, 100, &ev, 0), kPaNotReady);
    // Setting the volume works without PortAudio, as it is the player's own value.
    EXPECT_EQ(pa->setVolumn(30), 0);
    EXPECT_EQ(pa->testingTerminate(), 0);
    std::lock_guard<std::mutex> l(script.mu);
    // Pa_Terminate must pair with a successful Pa_Initialize, so after a failed one it must not be
    // called.
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "terminate"), 0);
}

}  // namespace

namespace {

TEST(YaloLog, LinesGoToTheInstalledSinkCutAt2047Characters) {
    struct Sink : yalo_player::YALOLogSink {
        std::vector<std::pair<int, std::string>> lines;
        void log(yalo_player::YALO_LOG_LEVEL level, const char* text) override { lines.emplace_back(level, text); }
    } sink;
    yalo_player::YALOLog(yalo_player::YALO_LOG_ERROR, "dropped %d", 1);  // no sink: nothing happens
    yalo_player::setLogSink(&sink);
    yalo_player::YALOLog(yalo_player::YALO_LOG_WARNING, "YALOPortAudio::x failed (%d)", -65126);
    yalo_player::YALOLog(yalo_player::YALO_LOG_INFO, "%s", std::string(3000, 'a').c_str());
    // The sink is a local object, so it is taken out before it goes out of scope.
    yalo_player::setLogSink(nullptr);
    // Two lines and not three: the one logged before the sink was installed is lost, not kept for
    // later.
    ASSERT_EQ(sink.lines.size(), 2u);
    // Also fixes the number of the warning level at 3.
    EXPECT_EQ(sink.lines[0], (std::pair<int, std::string>{3, "YALOPortAudio::x failed (-65126)"}));
    EXPECT_EQ(sink.lines[1].second, std::string(2047, 'a'));
}

}  // namespace

// The microphone and speaker tests over real PortAudio, reaching a private PulseAudio
// server (null sink and source) through ALSA's pulse plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "yalo_port_audio.h"
#include "ytesting/peers.h"
#include "ytesting/pulse.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace yalo_player;

// Collects what the player reports from its own threads so that the test thread can wait for it.
// Finish events are kept as text with their code, such as "finished 0", and the start events are
// dropped, so a comparison with events() checks only the order and results of the endings.
class Events : public IYALODeviceEvent {
public:
    void OnDeviceRecord(int) override {}
    void OnDeviceRecordFinished(int, int code) override { add("recordFinished " + std::to_string(code)); }
    void OnDevicePlay(int) override {}
    void OnDevicePlayFinished(int, int code) override { add("playFinished " + std::to_string(code)); }
    void OnDeviceFinished(int, int code) override { add("finished " + std::to_string(code)); }
    void OnDeviceVolumn(int, int) override { ++volumes; }
    bool waitFinished(std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, t, [&] {
            // The match starts at the first character, so "recordFinished 0" and "playFinished 0"
            // do not end the wait; only OnDeviceFinished does.
            for (const auto& e : events_)
                if (e.compare(0, 8, "finished") == 0) return true;
            return false;
        });
    }
    // Returns a copy taken under the lock, as the player may still be adding events.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> l(mu_);
        return events_;
    }
    // Atomic because levels are counted without mu_; they neither wake waitFinished nor show up in
    // events().
    std::atomic<int> volumes{0};

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> l(mu_);
        events_.push_back(e);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Real PortAudio behind a table that notes the threads its stream callbacks run on
// and counts PortAudio calls made from them.
struct Wrapped {
    // The callback and user pointer the player passed to the open call. PortAudio gets the
    // trampoline and this struct in their place, and the trampoline hands the call on with these
    // values.
    PaStreamCallback* callback = nullptr;
    // Stays null until the player sets an end callback, which is why finishedTrampoline tests it
    // first.
    PaStreamFinishedCallback* finished = nullptr;
    void* user = nullptr;
};

struct Watch {
    std::mutex mu;
    std::set<std::thread::id> callbackThreads;
    // Finds the wrapper of an open stream when its end callback is set later. Entries go when the
    // stream is closed.
    std::map<PaStream*, Wrapped*> streams;
    // Owns the wrappers and is never emptied: PortAudio holds a raw pointer to each, and a
    // callback may still use it while the stream is being closed.
    std::vector<std::unique_ptr<Wrapped>> keep;
    std::atomic<int> callsFromCallbacks{0};
    std::atomic<int> callbacks{0};
} g_watch;

// Runs before the player's callback, so a PortAudio call made inside even the first callback
// already finds its thread in the set.
void noteCallbackThread() {
    std::lock_guard<std::mutex> l(g_watch.mu);
    g_watch.callbackThreads.insert(std::this_thread::get_id());
    ++g_watch.callbacks;
}

// Each table entry calls this first. It takes the mutex itself, and std::mutex is not recursive,
// so an entry must call it before locking g_watch.mu.
void checkCaller() {
    std::lock_guard<std::mutex> l(g_watch.mu);
    if (g_watch.callbackThreads.count(std::this_thread::get_id())) ++g_watch.callsFromCallbacks;
}

int callbackTrampoline(const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                       PaStreamCallbackFlags flags, void* user) {
    noteCallbackThread();
    auto* w = static_cast<Wrapped*>(user);
    return w->callback(in, out, frames, time, flags, w->user);
}

void finishedTrampoline(void* user) {
    noteCallbackThread();
    auto* w = static_cast<Wrapped*>(user);
    if (w->finished) w->finished(w->user);
}

const PaApi& watchedApi() {
    // The entries are matched to PaApi's members by position, so their order must follow its
    // declaration. They capture nothing, as plain function pointers require, and so share their
    // state through g_watch. Being static, the table outlives every player that was given its
    // address.
    static const PaApi api = {
        [] { checkCaller(); return Pa_Initialize(); },
        [] { checkCaller(); return Pa_Terminate(); },
        [] { checkCaller(); return Pa_GetDefaultHostApi(); },
        [] { checkCaller(); return Pa_GetDeviceCount(); },
        [](PaDeviceIndex i) { checkCaller(); return Pa_GetDeviceInfo(i); },
        [] { checkCaller(); return Pa_GetDefaultInputDevice(); },
        [] { checkCaller(); return Pa_GetDefaultOutputDevice(); },
        [](PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
           unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback, void* user) {
            checkCaller();
            auto w = std::make_unique<Wrapped>();
            w->callback = callback;
            w->user = user;
            // PortAudio receives the wrapper's address while w still owns it. If the open fails, w
            // frees it on return and nothing is registered; if it succeeds, ownership moves to
            // keep, which leaves the address unchanged.
            const PaError r = Pa_OpenStream(stream, in, out, rate, frames, flags, callbackTrampoline, w.get());
            if (r == paNoError) {
                std::lock_guard<std::mutex> l(g_watch.mu);
                g_watch.streams[*stream] = w.get();
                g_watch.keep.push_back(std::move(w));
            }
            return r;
        },
        [](PaStream* s, PaStreamFinishedCallback* f) {
            checkCaller();
            std::lock_guard<std::mutex> l(g_watch.mu);
            // Needs a stream opened through this table: for an unknown one operator[] would insert
            // a null wrapper, which is then dereferenced.
            g_watch.streams[s]->finished = f;
            return Pa_SetStreamFinishedCallback(s, finishedTrampoline);
        },
        [](PaStream* s) { checkCaller(); return Pa_StartStream(s); },
        [](PaStream* s) { checkCaller(); return Pa_StopStream(s); },
        [](PaStream* s) { checkCaller(); return Pa_AbortStream(s); },
        [](PaStream* s) {
            checkCaller();
            {
                // The lock has its own scope so that it is released before Pa_CloseStream. Closing
                // can wait for a running callback, and that callback needs the same mutex in
                // noteCallbackThread. The entry goes first because a later stream may get the same
                // address.
                std::lock_guard<std::mutex> l(g_watch.mu);
                g_watch.streams.erase(s);
            }
            return Pa_CloseStream(s);
        },
    };
    return api;
}

// Largest magnitude among 16-bit samples in the machine's byte order. An odd last byte is ignored,
// and empty input gives 0, so callers check the size first. Widening to int before abs keeps
// -32768 in range as 32768.
int peak(const std::string& raw) {
    int p = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, raw.data() + i, 2);
        p = std::max(p, std::abs(static_cast<int>(v)));
    }
    return p;
}

TEST(PortAudioPulse, RecordsTheNullSourceAndPlaysAtTheSetVolume) {
    ytesting::PulseAudioServer pulse;
    pulse.start();
    pulse.loadNullSink("spk");
    pulse.loadNullSource("mic");
    pulse.setDefaultSink("spk");
    pulse.setDefaultSource("mic");
    // The server, its devices and this setting must be in place before the player is built,
    // because PortAudio lists the devices when it initialises.
    pulse.useInThisProcess();

    ytesting::TempDir dir("yalo-pa");
    const std::string wav = dir.file("tone.wav");
    std::string out;
    // The tone lasts 3 s, longer than the 1000 ms speaker test, so the decoder does not run out.
    // ffmpeg's sine peaks at an eighth of full scale, about 4096; without the gain it could not
    // pass the 5000 asked for below.
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-af",
                                   "volume=4", "-ac", "2", "-c:a", "pcm_s16le", wav},
                                  &out),
              0)
        << out;

    YALOPortAudio::Options options;
    options.api = &watchedApi();
    YALOPortAudio pa(options);
    ASSERT_GT(pa.getMicCount(), 0);
    ASSERT_GT(pa.getSpeakerCount(), 0);
    Events rec;
    ASSERT_EQ(pa.testingMicRecord(-1, 1000, 100, &rec, 1), 0);
    ASSERT_TRUE(rec.waitFinished(10s));
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"recordFinished 0", "finished 0"}));
    // One second: 48000 frames of 2 channels at 2 bytes each.
    EXPECT_EQ(pa.testBuffer().size(), 192000u);
    // A spacing of 100 ms allows about ten levels in the second; half of that leaves room for
    // uneven timing on a real server.
    EXPECT_GE(rec.volumes.load(), 5);

    // The speaker test at volume 50, read back from the null sink's monitor.
    ASSERT_EQ(pa.setVolumn(50), 0);
    ytesting::ChildProcess recorder;
    const std::string monitor = dir.file("monitor.raw");
    pulse.startRecording(recorder, "spk.monitor", monitor);
    // Gives the recorder time to attach to the monitor before play-back starts; the pause after
    // the test lets the last samples arrive.
    std::this_thread::sleep_for(300ms);
    Events play;
    ASSERT_EQ(pa.testingSpeaker(-1, wav.c_str(), 1000, 100, &play, 2), 0);
    ASSERT_TRUE(play.waitFinished(10s));
    EXPECT_EQ(play.events(), (std::vector<std::string>{"playFinished 0", "finished 0"}));
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    const std::string played = ytesting::readFile(monitor);
    // At 4 bytes a frame this asks for more than half a second, or 96000 bytes, of the one second
    // played.
    ASSERT_GT(played.size(), 48000u * 4 / 2);
    // Half volume halves the decoded samples that were played.
    const std::vector<uint8_t> decoded = pa.testBuffer();
    const int decodedPeak = peak(std::string(decoded.begin(), decoded.end()));
    EXPECT_GT(decodedPeak, 5000);
    // testBuffer() keeps the samples at full level, as the volume acts only on what is played. A
    // decoded peak of 12000 must be heard as 5998 to 6002, the margin covering rounding.
    EXPECT_NEAR(peak(played), decodedPeak / 2, 2);

    // The combined test: recorded, then played back unheard; the volume is back after.
    ytesting::ChildProcess silentRecorder;
    const std::string silent = dir.file("silent.raw");
    pulse.startRecording(silentRecorder, "spk.monitor", silent);
    std::this_thread::sleep_for(300ms);
    Events both;
    ASSERT_EQ(pa.testingAudioDevice(-1, -1, 500, 100, &both, 3), 0);
    ASSERT_TRUE(both.waitFinished(10s));
    EXPECT_EQ(both.events(), (std::vector<std::string>{"recordFinished 0", "playFinished 0", "finished 0"}));
    std::this_thread::sleep_for(300ms);
    silentRecorder.stop();
    const std::string heard = ytesting::readFile(silent);
    // More than a quarter of a second must have been captured, since peak() of an empty recording
    // is 0 too and would pass the next check.
    ASSERT_GT(heard.size(), 48000u);
    EXPECT_EQ(peak(heard), 0);
    EXPECT_EQ(pa.getVolumn(), 50);

    // A test file shorter than the test ends from the decoder, without play-back.
    const std::string shortWav = dir.file("short.wav");
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=0.3", "-ac", "2", shortWav},
                                  &out),
              0)
        << out;
    Events shortTest;
    ASSERT_EQ(pa.testingSpeaker(-1, shortWav.c_str(), 1000, 100, &shortTest, 4), 0);
    ASSERT_TRUE(shortTest.waitFinished(10s));
    // The call itself still answers 0; the failure arrives only as the final event, with no
    // "playFinished" before it.
    EXPECT_EQ(shortTest.events(), std::vector<std::string>{"finished -64928"});

    // Shows that the trampolines really ran; otherwise the zero expected next would prove nothing.
    EXPECT_GT(g_watch.callbacks.load(), 20);
    EXPECT_EQ(g_watch.callsFromCallbacks.load(), 0) << "PortAudio was called from a stream callback";
}

}  // namespace

// Uses the playback core through its public header and shared library only:
// set up, play a short synthetic clip to its end, clean up.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "YaloMediaPlayerCore.h"

namespace {

// Plays a short synthetic clip through the core's public functions and turns the outcome into the
// exit code. Events and Frames only count callbacks, in atomics, so that main can poll them
// whatever thread the callbacks run on. main sets the core up, takes a player id, attaches the
// frame observer, prepares, waits, plays and waits again, then releases the player before the
// core.
class Events : public yalo::EventCallback {
public:
    std::atomic<int> prepared{0}, completed{0}, errors{0};
    void onPrepared(int32_t) override { ++prepared; }
    void onCompleted(int32_t) override { ++completed; }
    void onInterrupted(int32_t) override {}
    void onFirstVideo(int32_t, int32_t) override {}
    void onFirstAudio(int32_t, int32_t) override {}
    void onBufferStart(int32_t) override {}
    void onBufferEnd(int32_t, int32_t) override {}
    void onError(int32_t, int32_t, const char*) override { ++errors; }
    void onMediaSignal(int32_t, uint32_t, int32_t, int32_t, int32_t) override {}
    void onSignalSeekCompleted(int32_t, uint32_t, uint64_t) override {}
};

class Frames : public yalo::VideoRenderEvent {
public:
    std::atomic<int> count{0};
    void onVideoFrame(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*) override {
        ++count;
    }
};

}  // namespace

int main() {
    Events events;
    Frames frames;
    PlayerSdkConfig config;
    if (SetupPlayerSdk(&config, "consumer", &events) != 0) return 1;
    const int id = YP_DistributePlayer();
    if (id < 0) return 2;
    YP_SetExtVideoObserver(id, &frames, 0);
    if (YP_Prepare(id, 0, "scripted:duration=300&width=64&height=48&fps=20&audio=0", nullptr, nullptr) != 0) return 3;
    // One deadline covers both waits, so time spent preparing is taken from the time left for
    // playing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // An error ends the wait too, so a failed open leads to exit code 4 at once, not after 20 s.
    while (events.prepared == 0 && events.errors == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (events.prepared == 0) return 4;
    YP_Play(id);
    while (events.completed == 0 && events.errors == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked before the release, while the id still names a player; 64 is the width given in the
    // URL.
    const bool ok = events.completed > 0 && frames.count > 0 && YP_GetVideoWidth(id) == 64;
    YP_Release(id);
    CleanupPlayerSdk();
    std::printf("played %d pictures\n", frames.count.load());
    return ok ? 0 : 5;
}

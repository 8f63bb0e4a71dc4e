// Uses the player core through its public header and shared library only: play a
// short synthetic clip to its end, read a level, destroy the player.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "yalo_player_interface.h"

using namespace yalo_player_interface;

namespace {

// Starts a player on a 200 ms scripted clip, polls until the completion event arrives, destroys
// the player and checks what came back. Frame and event callbacks share two atomic counters with
// main, since they may run on the player's own threads. Each failing stage has its own exit code:
// 1 for creation, 2 for start, 3 for wrong results.
std::atomic<int> g_frames{0};
void onFrame(unsigned char*, int, int) { ++g_frames; }

class Events : public IYALOPlayerEvent {
public:
    std::atomic<int> completed{0};
    void OnPlayerStart(void*, unsigned int) override {}
    void OnPlayerConnected(void*, int) override {}
    void OnPlayerConnectFailed(void*, int, int) override {}
    void OnPlayerDisconnect(void*, int) override {}
    void OnPlayerMaxDulationTime(void*, int) override {}
    void OnPlayerDulation(void*, int) override {}
    void OnPlayerPause(void*) override {}
    void OnPlayerResume(void*) override {}
    void OnPlayerStop(void*, int) override {}
    void OnPlayerVolumn(void*, int) override {}
    void OnError(void*, int) override {}
    void OnWarning(void*, int) override {}
    void OnBuffering(void*) override {}
    void OnCompleted(void*, int) override { ++completed; }
    void OnAudioUnfluency(void*, const char*) override {}
    void OnVideoUnfluency(void*, const char*) override {}
    void OnStreamUnixTime(void*, unsigned int) override {}
    void OnReservedEvent(void*, int) override {}
    void OnMicConnected(void*, const char*, const char*, int) override {}
    void OnMicDisConnected(void*, const char*, const char*) override {}
    void OnMicFailed(void*, int, const char*) override {}
    void OnMicTrace(void*, int, const char*) override {}
    void OnUpdateSdpSuccess(void*) override {}
    // Null keeps the URL that was passed to Start.
    const char* OnCheckUrl(const char*) override { return nullptr; }
};

}  // namespace

int main() {
    Events events;
    IYALOPlayerInterface* player = YALOPlayerInterfaceCreate(nullptr);
    if (!player || !YALOPlayerTestControl(player)) return 1;
    if (player->Start("scripted:duration=200&audio=0", 0, onFrame, nullptr, 0, 0, -1, &events, nullptr, "", nullptr,
                      "", "") != 0)
        return 2;
    // Waits at most 500 * 10 ms, about 5 s, so a clip that never completes ends in exit code 3 and
    // not in a hang.
    for (int i = 0; i < 500 && !events.completed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    YALOPlayerInterfaceDestory(player);
    // Two little-endian 16-bit samples, 0x4000 and 0xc000, that is 16384 and -16384: half of full
    // scale, so the level must be above 0. The length argument counts bytes, not samples.
    const unsigned char pcm[4] = {0, 0x40, 0, 0xc0};
    // The 200 ms clip gives 5 frames, one every 40 ms.
    if (!events.completed || g_frames != 5 || pcm_db_count(pcm, 4) <= 0) {
        std::fprintf(stderr, "completed %d frames %d\n", events.completed.load(), g_frames.load());
        return 3;
    }
    return 0;
}

// Completions and events from three engine threads while the page creates and destroys
// instances. A delivery into a destroyed instance would touch freed memory: the
// sanitizer build reports it, and ThreadSanitizer watches the shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "live_room_fixture.h"

namespace live_room_test {
namespace {

using namespace std::chrono_literals;

TEST_F(LiveRoom, CompletionsFromThreeThreadsWhileInstancesComeAndGo) {
    load(true);
    PP_Instance keeper = create();
    EXPECT_EQ(initSdk(keeper)["errNo"], 0);
    yalo::RoomConfig config;
    ASSERT_TRUE(med::lastRoomConfig(&config));

    med::script("initSdk", med::Answer::kHold);
    med::script("releaseSdk", med::Answer::kHold);
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    std::vector<std::thread> engine;
    for (int t = 0; t < 3; ++t)
        engine.emplace_back([&, t] {
            while (!stop) {
                med::Completion done;
                const char* op = t == 0 ? "initSdk" : "releaseSdk";
                if (med::takeHeld(op, &done) || med::takeHeld(t == 0 ? "releaseSdk" : "initSdk", &done)) {
                    done(0, "success", "");
                    if (t == 2) done(0, "success", "");  // called twice: reaches the page once
                    ++fired;
                }
                config.eventHandler->onRoomStateChange(1);
                config.soundEventHandler->onSoundLevel(0, 1.f);
                config.livePlayerCallback->onPlayStateChange("s", 1);
                std::this_thread::sleep_for(1ms);
            }
        });

    std::deque<PP_Instance> live;
    auto until = std::chrono::steady_clock::now() + 3s;
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
        PP_Instance id = create();
        live.push_back(id);
        send(id, ++round % 2 ? "initSDK" : "releaseSDK", json::object(), "cb");
        send(id, "publishAudio");
        if (live.size() > 3) {
            PP_Instance old = live.front();
            live.pop_front();
            ASSERT_TRUE(host.DestroyInstance(old));
        }
    }
    stop = true;
    for (auto& t : engine) t.join();
    EXPECT_GT(fired.load(), 0);
    med::reset();
    for (PP_Instance id : live) ASSERT_TRUE(host.DestroyInstance(id));
    ASSERT_TRUE(host.DestroyInstance(keeper));
    // Every live instance answered each of its publishAudio requests exactly once.
    for (PP_Instance id : live) EXPECT_EQ(all(id, "publishAudio_cb").size(), 1u);
    EXPECT_EQ(host.PostsAfterDestroy(), 0u) << "a post reached the host for a destroyed instance";
    // The host counts such a post (the check above can fail).
    void* lib = dlopen(YPPZEGO_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto postTo = reinterpret_cast<void (*)(int, const char*)>(dlsym(lib, "yppzego_test_post_to"));
    dlclose(lib);
    ASSERT_NE(postTo, nullptr);
    postTo(int(keeper), "late");
    EXPECT_EQ(host.PostsAfterDestroy(), 1u);
}

}  // namespace
}  // namespace live_room_test

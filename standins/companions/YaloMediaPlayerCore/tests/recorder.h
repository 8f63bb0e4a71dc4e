// Records what the playback core reports, for the core's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "YaloMediaPlayerCore.h"

namespace core_test {

using Clock = std::chrono::steady_clock;

// Collects what the core reports so that a test can wait for an event and then study copies. The
// callbacks of Recorder append an Event or a Frame with its arrival time under one mutex, and
// add() wakes the threads held in waitFor(). CoreSession hands the Recorder to the core and cleans
// the core up in its destructor, so the Recorder must be declared before the session.
struct Event {
    int player = -1;
    std::string name;
    // The meaning of a and b depends on the event: error code in a; pack and lateness for
    // "signal"; pack and time stamp for "seekCompleted"; cost in a for the first picture, first
    // sound and end of buffering.
    int64_t a = 0;
    int64_t b = 0;
    std::string text;
    Clock::time_point at;
};

class Recorder : public yalo::EventCallback, public yalo::VideoRenderEvent {
public:
    void onPrepared(int32_t id) override { add(id, "prepared"); }
    void onCompleted(int32_t id) override { add(id, "completed"); }
    void onInterrupted(int32_t id) override { add(id, "interrupted"); }
    void onFirstVideo(int32_t id, int32_t cost) override { add(id, "firstVideo", cost); }
    void onFirstAudio(int32_t id, int32_t cost) override { add(id, "firstAudio", cost); }
    void onBufferStart(int32_t id) override { add(id, "bufferStart"); }
    void onBufferEnd(int32_t id, int32_t cost) override { add(id, "bufferEnd", cost); }
    void onError(int32_t id, int32_t code, const char* message) override { add(id, "error", code, 0, message); }
    void onMediaSignal(int32_t id, uint32_t pack, int32_t pos, int32_t ts, int32_t) override {
        // Position minus time stamp: 1012 for a pack at 1000 gives 12, and an early report is
        // negative.
        add(id, "signal", pack, pos - ts);
    }
    void onSignalSeekCompleted(int32_t id, uint32_t pack, uint64_t ts) override {
        add(id, "seekCompleted", pack, static_cast<int64_t>(ts));
    }
    void onVideoFrame(int32_t id, int32_t format, int32_t w, int32_t h, int32_t stride, int32_t, int32_t pts,
                      int32_t size, const uint8_t* data) override {
        std::lock_guard<std::mutex> l(mu_);
        Frame f{id, format, w, h, stride, pts, size, data != nullptr, Clock::now()};
        // Only the first pixel is kept, not the pointer. The alpha byte is widened first, as 255
        // << 24 does not fit an int.
        if (data && size >= 4) f.firstPixel = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
        // Wakes nobody, as waitFor() counts events and not frames.
        frames_.push_back(f);
    }

    struct Frame {
        int player, format, width, height, stride, pts, size;
        bool hasData;
        Clock::time_point at;
        uint32_t firstPixel = 0;
    };

    // Counts from the start of the recording, so an event that has already come satisfies it at
    // once; for a repeated event pass a higher count. Returns false on timeout.
    bool waitFor(int player, const std::string& name, std::chrono::milliseconds timeout, size_t count = 1) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, timeout, [&] { return countLocked(player, name) >= count; });
    }
    std::vector<Event> events(int player) {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.player == player) out.push_back(e);
        return out;
    }
    std::vector<std::string> names(int player, bool withSignals = false) {
        std::vector<std::string> out;
        // events() takes the lock itself, so it must not be held here: the mutex is not recursive.
        for (const auto& e : events(player))
            if (withSignals || (e.name != "signal" && e.name != "seekCompleted")) out.push_back(e.name);
        return out;
    }
    // The result points into the caller's list and lives no longer than it does; null when the
    // name is absent.
    const Event* find(const std::vector<Event>& list, const std::string& name) {
        for (const auto& e : list)
            if (e.name == name) return &e;
        return nullptr;
    }
    std::vector<Frame> frames(int player) {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<Frame> out;
        for (const auto& f : frames_)
            if (f.player == player) out.push_back(f);
        return out;
    }

private:
    void add(int id, const std::string& name, int64_t a = 0, int64_t b = 0, const std::string& text = "") {
        std::lock_guard<std::mutex> l(mu_);
        events_.push_back(Event{id, name, a, b, text, Clock::now()});
        cv_.notify_all();
    }
    // The caller must hold mu_, as waitFor() does while its condition runs.
    size_t countLocked(int player, const std::string& name) {
        size_t n = 0;
        for (const auto& e : events_)
            if (e.player == player && e.name == name) ++n;
        return n;
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<Frame> frames_;
};

// Sets the core up for one test and cleans it up after.
struct CoreSession {
    // Keeps the set-up's return value in result for the test to check.
    explicit CoreSession(Recorder* r, int maxPlayers = 4) {
        PlayerSdkConfig config;
        config.maxPlayers = maxPlayers;
        result = SetupPlayerSdk(&config, "core-test", r);
    }
    ~CoreSession() { CleanupPlayerSdk(); }
    int result = -1;
};

}  // namespace core_test

// Shared pieces of the engine tests: the record of result callbacks ("code
// text", in arrival order), the player's play states and the local room record.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloMediaEngineTypes.h"
#include "dot_report.h"

namespace engine_test {

class Results {
public:
    yalo::ResultCallback callback() {
        return [this](int code, std::string text) { add(std::to_string(code) + " " + text); };
    }
    // The next result, or "none" after ms.
    std::string next(int ms = 8000) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !items_.empty(); })) return "none";
        std::string r = items_.front();
        items_.erase(items_.begin());
        return r;
    }
    // What arrived within settleMs more, taken.
    std::vector<std::string> rest(int settleMs = 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(items_);
        return out;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }
    void add(const std::string& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

// Runs fn on the engine's work thread and returns once it has run (the
// values the work thread owns are read there).
// Polls `f` until it holds or `ms` milliseconds have passed; its last value.
template <class F>
bool waitUntil(F f, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

template <class Engine>
void onWork(Engine* engine, const std::function<void()>& fn) {
    // Shared: a step that runs after the wait gave up still finds its promise.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    engine->post([fn, done] {
        fn();
        done->set_value();
    });
    if (ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    // The work thread is stuck: every thread's stack, then stop here rather
    // than at the test's time limit with nothing to read.
    fprintf(stderr, "the engine's work thread did not run a posted step within 60 s; threads:\n");
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string gdb = "gdb -batch -p " + std::to_string(getpid()) + " -ex 'thread apply all bt 30' 1>&2 2>/dev/null";
    if (system(gdb.c_str()) != 0) fprintf(stderr, "(gdb could not attach)\n");
    abort();
}
// The play states the room's player hears, as "uid state".
class PlayStates : public yalo::LivePlayerCallback {
public:
    void onVideoSizeChanged(const char*, int, int) override {}
    void onVideoDataStatus(const char*, bool) override {}
    void onPlayStateChange(const char* uid, int state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back(std::string(uid) + " " + std::to_string(state));
    }
    bool has(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& x : states_)
            if (x == s) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> states_;
};

// Report events as lines of text, in arrival order. By default a line is
// "type result text" and " mic<action>" when the record has a microphone
// action; `format` may make other lines, or none (an empty line is dropped).
class Reports : public IDotReporter {
public:
    using Format = std::function<std::string(DotType, int result, const DotStruct&, const std::string& text)>;
    explicit Reports(Format format = nullptr) : format_(std::move(format)) {}
    void sendDot(DotType type, uint64_t, uint64_t, int result, const DotStruct& payload,
                 const std::string& text) override {
        std::string line = format_ ? format_(type, result, payload, text)
                                   : std::to_string(type) + " " + std::to_string(result) + " " + text +
                                         (payload.micAction ? " mic" + std::to_string(payload.micAction) : "");
        if (line.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(items_);
        return out;
    }

private:
    Format format_;
    std::mutex mutex_;
    std::vector<std::string> items_;
};

// A room record whose services are all the local double at base, without
// backups, recording or start-up timing.
inline yalo::RoomConfig localRoom(const std::string& base, yalo::RoomMode mode, bool useYaloRtc = false) {
    yalo::RoomConfig c;
    c.apiServer = base;
    c.msgHttpServer = base;
    c.dotHttpServer = base;
    c.uploadLogServer = base;
    c.backupApiServers.clear();
    c.roomMode = mode;
    c.useYaloRtc = useYaloRtc;
    c.tag = "blue";
    c.bRecord = false;
    c.bSkipTimeRecord = true;
    return c;
}

}  // namespace engine_test

// Test support of the player wrapper and the signal reader: lesson files written from a
// list of records, a listener and a module stand-in over the playback core.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "YaloMediaPlayerCore.h"
#include "sysutil.h"
#include "ycommon/ylog.h"
#include "yppplayer.h"
#include "ypphelper.h"
#include "lesson_fixture.h"
#include "ytesting/temp_dir.h"

namespace playback_test {

using nlohmann::json;

// Sets the foundation up with a root folder (the allowed folder by default) and a log file;
// `settings` are further ppapi.json members.
class Foundation {
public:
    explicit Foundation(const std::string& root, const std::string& allowedJson = "",
                        json settings = json::object())
        : root_(root) {
        std::string config = root + "/ppapi.json";
        if (!allowedJson.empty()) settings["yppapi-allowed-paths"] = json::parse(allowedJson);
        SysUtil::WriteFileAll(SysUtil::Utf8ToWide(config), settings.dump());
        // One log folder for the whole program: the plug-in log is opened once per process.
        static ytesting::TempDir logs("playback-logs");
        logDir_ = logs.path();
        std::string line = "shell --yppapi-config-file=" + config + " --yppapi-root-path=" + root +
                           "/ --yppapi-log-path=" + logDir_ + "/";
        YPPHelper::SetCommandLineSource([line] { return line; });
        YPPHelper::LoadConfig("yppplayback_test");
        YPPHelper::SetCommandLineSource(nullptr);
        YPPHelper::InitLog();
    }
    // Everything the plug-in log holds so far.
    std::string Log() const {
        std::string all;
        for (const auto& name : ytesting::listDir(logDir_)) all += ytesting::readFile(logDir_ + "/" + name);
        return all;
    }

private:
    std::string root_;
    std::string logDir_;
};

class Listener : public YPPPlayerListener {
public:
    explicit Listener(int id) : id_(id) {}
    int32_t GetListenerId() const override { return id_; }
    pp::Instance* GetLogInstance() override { return nullptr; }
    void onCallback(const std::string& result) override {
        std::lock_guard<std::mutex> l(mu_);
        results_.push_back(json::parse(result));
        cv_.notify_all();
    }
    std::vector<json> Take() {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<json> out;
        out.swap(results_);
        return out;
    }
    json TakeOne() {
        auto all = Take();
        EXPECT_EQ(all.size(), 1u) << json(all).dump();
        return all.empty() ? json() : all.front();
    }

private:
    int id_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> results_;
};

// The module stand-in: lists the listeners and routes core events to the players.
class Host : public YPPPlayerHost, public yalo::EventCallback, public yalo::VideoRenderEvent {
public:
    Host() { YPPPlayer::SetHost(this); }
    ~Host() override {
        YPPPlayer::shutdownSdk();
        YPPPlayer::SetHost(nullptr);
    }
    yalo::EventCallback* GetEventCallback() override { return this; }
    yalo::VideoRenderEvent* GetVideoRenderEvent() override { return this; }
    std::vector<YPPPlayerListener*> GetListeners() override {
        std::lock_guard<std::mutex> l(mu_);
        return listeners;
    }
    void Add(YPPPlayerListener* l) {
        std::lock_guard<std::mutex> lock(mu_);
        listeners.push_back(l);
    }
    void Track(YPPPlayer* p) {
        std::lock_guard<std::mutex> l(mu_);
        players[p->GetPlayerId()] = p;
    }

    void onPrepared(int32_t id) override {
        {
            std::lock_guard<std::mutex> l(mu_);
            if (players.count(id)) players[id]->setOpened();
        }
        add(id, "prepared", 0);
    }
    void onCompleted(int32_t id) override { add(id, "completed", 0); }
    void onInterrupted(int32_t id) override { add(id, "interrupted", 0); }
    void onFirstVideo(int32_t id, int32_t) override { add(id, "firstVideo", 0); }
    void onFirstAudio(int32_t id, int32_t) override { add(id, "firstAudio", 0); }
    void onBufferStart(int32_t id) override { add(id, "bufferStart", 0); }
    void onBufferEnd(int32_t id, int32_t) override { add(id, "bufferEnd", 0); }
    void onError(int32_t id, int32_t code, const char*) override { add(id, "error", code); }
    void onMediaSignal(int32_t id, uint32_t pack, int32_t, int32_t, int32_t) override {
        std::string record;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (players.count(id)) record = players[id]->getSignalForPackId(pack);
        }
        std::lock_guard<std::mutex> l(mu_);
        signalRecords.push_back(record);
        events.push_back({id, "signal", pack});
        cv_.notify_all();
    }
    void onSignalSeekCompleted(int32_t id, uint32_t pack, uint64_t) override { add(id, "seekCompleted", pack); }
    void onVideoFrame(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*) override {}

    struct Event {
        int player;
        std::string name;
        int64_t value;
    };
    bool WaitFor(int player, const std::string& name, int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, timeout, [&] {
            int n = 0;
            for (const auto& e : events)
                if (e.player == player && e.name == name) ++n;
            return n >= count;
        });
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> l(mu_);
        return events;
    }
    std::vector<std::string> SignalRecords() {
        std::lock_guard<std::mutex> l(mu_);
        return signalRecords;
    }

    std::vector<YPPPlayerListener*> listeners;

private:
    void add(int id, const char* name, int64_t value) {
        std::lock_guard<std::mutex> l(mu_);
        events.push_back({id, name, value});
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, YPPPlayer*> players;
    std::vector<Event> events;
    std::vector<std::string> signalRecords;
};

// A request as the dispatcher hands it on.
inline std::string Request(const std::string& method, json params = json::object(), int instance = 1,
                           const std::string& callback = "cb") {
    params["userData"] = {{"method", method}, {"callback", callback}};
    params["instance"] = instance;
    return params.dump();
}

}  // namespace playback_test

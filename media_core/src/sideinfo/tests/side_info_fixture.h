// A message store on the service double, the engine's identity and room
// configuration pointing at it, a hand-driven clock and a recording room
// event handler, for the side-information tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "engine_room_config.h"
#include "sdk_globals.h"
#include "side_info_packet.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"

namespace sitest {

constexpr const char* kToken = "Tk9SecretTokenValue";

// Polls on real time, independent of the manual clock. The last call after the deadline catches a
// condition that came true during the final sleep. The predicate runs on the calling thread and
// must do its own locking.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Monotonic and elapsed time move only when the test says so.
struct ManualClock {
    // Atomic because the threads under test read it while the test advances it.
    std::atomic<uint32_t> now{100000};
    void advance(uint32_t ms) { now += ms; }
    // The functions keep a pointer to this object, so it must outlive whatever is given the clock.
    // All three times move together; the wall time starts at 1700000100000.
    yalo::sideinfo::SideInfoClock clock() {
        yalo::sideinfo::SideInfoClock c;
        c.monotonicMs = [this] { return now.load(); };
        c.elapsedMs = [this] { return now.load(); };
        c.wallMs = [this] { return uint64_t(1700000000000ull) + now.load(); };
        return c;
    }
};

// Records what the engine reports and lets a test react through onInfo and onWarn. The hooks are
// copied under the lock and run after it is released, so a hook can read the recorder or cause
// another event without blocking on its mutex.
class Recorder : public yalo::RoomEventHandler {
public:
    struct Info {
        std::string user;
        std::string data;
        int id;
    };
    void onWarning(int code, const char* text) override {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            warnings.emplace_back(code, text ? text : "");
            hook = onWarn;
        }
        if (hook) hook(code);
    }
    void onMediaInfo(const char* user, const char* data, int length, int id) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Uses the given length rather than a terminator, so zero bytes inside a message
            // survive.
            infos.push_back(Info{user ? user : "", std::string(data, length), id});
            hook = onInfo;
        }
        if (hook) hook();
    }
    std::vector<Info> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return infos;
    }
    std::vector<int> ids() {
        std::vector<int> out;
        for (const Info& i : received()) out.push_back(i.id);
        return out;
    }
    int warningCount(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto& w : warnings) n += w.first == code;
        return n;
    }
    std::mutex mutex;
    std::vector<Info> infos;
    std::vector<std::pair<int, std::string>> warnings;
    std::function<void()> onInfo;
    std::function<void(int)> onWarn;
};

// Sets up process-wide state, so a derived SetUp calls this one before creating its object, and a
// derived TearDown stops that object before calling this one.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        service = std::make_unique<ytesting::ServiceDouble>(o);
        store = std::make_unique<ytesting::StreamingServiceDouble>(*service);
        service->start();
        // The configuration is shared by all tests in the process. Setting the fields again here
        // undoes what an earlier test changed, such as the room mode.
        yalo::RoomConfig& config = yalo::engineRoomConfig();
        config.msgHttpServer = service->baseUrl();
        config.backupApiServers.clear();
        config.tag = "blue";
        config.eventHandler = &recorder;
        config.roomMode = yalo::RTC;
        config.bSkipTimeRecord = true;
        config.bNewMediaSideType = false;
        sdkUserId = 77;
        sdkRoomText = "room9";
        sdkAppId = "app3";
        sdkToken = kToken;
    }
    void TearDown() override {
        // The recorder dies with the fixture, while the global configuration lives on and would
        // keep a dangling pointer.
        yalo::engineRoomConfig().eventHandler = nullptr;
        service->stop();
        // Applies to each test built on this fixture: the token travels in request addresses but
        // must not reach a log line.
        for (const std::string& line : logs.lines()) EXPECT_EQ(std::string::npos, line.find(kToken)) << line;
    }

    LogCapture logs;
    Recorder recorder;
    ManualClock clock;
    std::unique_ptr<ytesting::ServiceDouble> service;
    std::unique_ptr<ytesting::StreamingServiceDouble> store;
};

}  // namespace sitest

// Test support of the live player plug-in: the plug-in loaded in the headless host with
// its configuration, log and registry in a temporary home, page requests as dictionaries,
// replies and events, the plug-in log, and a stream server that never answers (a player
// started on it waits until it is stopped, so events come only from the test control).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "YaloAudioDevice.h"
#include "platform_os/registry.h"
#include "yalo_player_interface.h"
#include "ycommon/ypath.h"
#include "ypepper/host.h"
#include "ytesting/temp_dir.h"

namespace living_test {

using nlohmann::json;

// Removed at exit, after the plug-in is unloaded.
inline const ytesting::TempDir& Home() {
    static ytesting::TempDir home("living-plugin");
    static bool set = [] {
        setenv("XDG_DATA_HOME", home.subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.subdir("config").c_str(), 1);
        // A head channel of this run only (test programs may run side by side).
        std::string channel = "YALOVazoziZoziza_Channel_HeadSteam_test" + std::to_string(::getpid());
        setenv("YALO_HEAD_CHANNEL_NAME", channel.c_str(), 1);
        return true;
    }();
    (void)set;
    return home;
}
// The folder snapshots may be written to.
inline std::string Allowed() { return Home().subdir("allowed"); }
inline std::string LogDir() { return Home().subdir("log"); }

// A listening TCP socket on 127.0.0.1 that accepts nothing and says nothing.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no silent server";
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }
    // A stream URL on it with a signed query (never to be logged).
    std::string url(const std::string& host = "localhost") const {
        return "tcp://" + host + ":" + std::to_string(port_) + "/live/class1?sign=SECRETSIGN42&t=1";
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

inline void SetSetting(const std::string& name, const std::string& value) {
    auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, "SOFTWARE\\Brisa\\Learner\\Settings", true);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->setString(name, value));
}
inline void ClearSetting(const std::string& name) {
    auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, "SOFTWARE\\Brisa\\Learner\\Settings", true);
    if (key) key->deleteValue(name);
}

inline std::string ReadAllLogs() {
    std::string all;
    for (const auto& name : ytesting::listDir(LogDir())) all += ytesting::readFile(LogDir() + "/" + name);
    return all;
}

class LivingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Home();
        std::string config = Yalo::Common::Path::GetAppDataPath() + "Brisa/Learner/config/";
        std::string cmd = "mkdir -p '" + config + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        json ppapi = {{"yppapi-allowed-paths", {Allowed()}}, {"yppapi-log-path", LogDir() + "/"}};
        FILE* f = std::fopen((config + "ppapi.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(ppapi.dump().c_str(), f);
        std::fclose(f);
    }
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }
    void SetUp() override {
        ClearSetting("liveRestartplay");
        ClearSetting("apphost");
    }
    void TearDown() override { host.Shutdown(); }

    void load() {
        host.SetGraphics3DEnabled(false);
        std::string error;
        ASSERT_TRUE(host.Load(YLIVINGPLAYER_PLUGIN, &error)) << error;
    }
    PP_Instance create(int width = 960, int height = 540) {
        PP_Instance id = host.CreateInstance();
        EXPECT_NE(id, 0);
        if (width && height) host.ChangeView(id, 0, 0, width, height);
        return id;
    }
    void send(PP_Instance id, const std::string& method, json params = json::object(), const json& cb = json()) {
        json m = {{"method", method}, {"module", "living"}, {"parameters", params},
                  {"callback", cb.is_null() ? json(method + "_cb") : cb}};
        std::string error;
        ASSERT_TRUE(host.PostJson(id, m.dump(), &error)) << error;
    }
    template <typename Match>
    json waitFor(PP_Instance id, Match match, std::chrono::milliseconds wait = std::chrono::seconds(10),
                 std::string* raw = nullptr) {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto all = host.Messages();
            for (size_t i = 0; i < all.size(); ++i) {
                if (read_.count(i) || all[i].instance != id) continue;
                json j = json::parse(all[i].text, nullptr, false);
                if (j.is_discarded() || !match(j)) continue;
                read_.insert(i);
                if (raw) *raw = all[i].text;
                return j;
            }
            if (std::chrono::steady_clock::now() > until) return json();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    json reply(PP_Instance id, const std::string& callback, std::string* raw = nullptr) {
        json j = waitFor(
            id, [&](const json& m) { return m.value("callback", "") == callback; }, std::chrono::seconds(10), raw);
        return j.is_null() ? j : j["parameters"];
    }
    json call(PP_Instance id, const std::string& method, json params = json::object()) {
        send(id, method, params);
        return reply(id, method + "_cb");
    }
    // The next event message of the given type.
    json event(PP_Instance id, const std::string& type, std::chrono::milliseconds wait = std::chrono::seconds(10),
               std::string* raw = nullptr) {
        return waitFor(
            id,
            [&](const json& m) {
                return m.value("callback", "") == "event" && m["parameters"].value("type", "") == type;
            },
            wait, raw);
    }
    // Every message of the instance so far, in order (callback and type).
    std::vector<std::string> sequence(PP_Instance id) {
        std::vector<std::string> out;
        for (const auto& m : host.Messages()) {
            if (m.instance != id) continue;
            json j = json::parse(m.text, nullptr, false);
            if (j.is_discarded()) continue;
            std::string cb = j.value("callback", "");
            if (cb == "event") {
                std::string type = j["parameters"].value("type", "");
                if (type == "dotData") type += ":" + std::to_string(j["parameters"]["data"].value("action", 0));
                out.push_back(type);
            } else {
                out.push_back(cb);
            }
        }
        return out;
    }
    // Starts the instance's player on the silent server; the player core's control.
    yalo_player_interface::IYALOPlayerTestControl* startSilent(PP_Instance id, const SilentServer& server,
                                                               json extra = json::object()) {
        extra["url"] = server.url();
        json r = call(id, "start_player", extra);
        EXPECT_EQ(r.value("code", 1), 0) << r;
        return yalo_player_interface::YALOPlayerTestControl(yalo_player_interface::YALOPlayerTestLatest());
    }

    ypp::Host host;
    std::set<size_t> read_;
};

}  // namespace living_test

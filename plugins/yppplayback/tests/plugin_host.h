// Test support of the playback plug-in: the plug-in loaded in the headless host with its
// configuration in a temporary home, page requests, and waiting for replies and events.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "YaloAudioDevice.h"
#include "ycommon/ypath.h"
#include "ypepper/host.h"
#include "ytesting/temp_dir.h"

namespace playback_test {

using nlohmann::json;

// A home for the plug-in's configuration and logs; lessons go below allowed().
inline const ytesting::TempDir& Home() {
    static ytesting::TempDir* home = [] {
        auto* dir = new ytesting::TempDir("playback-plugin");
        setenv("XDG_DATA_HOME", dir->subdir("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir->subdir("config").c_str(), 1);
        return dir;
    }();
    return *home;
}
inline const ytesting::TempDir& Allowed() {
    static ytesting::TempDir* dir = new ytesting::TempDir("playback-lessons");
    return *dir;
}

class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Home();
        std::string config = Yalo::Common::Path::GetAppDataPath() + "Brisa/Learner/config/";
        std::string cmd = "mkdir -p '" + config + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        json ppapi = {{"yppapi-allowed-paths", {Allowed().path()}}};
        FILE* f = std::fopen((config + "ppapi.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(ppapi.dump().c_str(), f);
        std::fclose(f);
    }
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }
    void TearDown() override { host.Shutdown(); }

    void load(bool with3d = true) {
        host.SetGraphics3DEnabled(with3d);
        std::string error;
        ASSERT_TRUE(host.Load(YPPPLAYBACK_PLUGIN, &error)) << error;
    }
    PP_Instance create(int width = 0, int height = 0) {
        PP_Instance id = host.CreateInstance();
        EXPECT_NE(id, 0);
        if (width && height) host.ChangeView(id, 0, 0, width, height);
        return id;
    }
    void send(PP_Instance id, const std::string& method, json params = json::object(), const std::string& cb = "") {
        json m = {{"method", method}, {"callback", cb.empty() ? method + "_cb" : cb}, {"parameters", params}};
        ASSERT_TRUE(host.PostText(id, m.dump()));
    }
    // The next unread message of the instance for which match holds; null after the wait.
    template <typename Match>
    json waitFor(PP_Instance id, Match match, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto all = host.Messages();
            for (size_t i = 0; i < all.size(); ++i) {
                if (read_.count(i) || all[i].instance != id) continue;
                json j = json::parse(all[i].text, nullptr, false);
                if (j.is_discarded() || !match(j)) continue;
                read_.insert(i);
                return j;
            }
            if (std::chrono::steady_clock::now() > until) return json();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    json reply(PP_Instance id, const std::string& callback, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        json j = waitFor(id, [&](const json& m) { return m.value("callback", "") == callback; }, wait);
        return j.is_null() ? j : j["parameters"];
    }
    // A method answered at once.
    json call(PP_Instance id, const std::string& method, json params = json::object()) {
        send(id, method, params);
        return reply(id, method + "_cb");
    }
    // Every message of the instance whose callback is name, read or not.
    std::vector<json> all(PP_Instance id, const std::string& name) {
        std::vector<json> out;
        for (const auto& m : host.Messages()) {
            json j = json::parse(m.text, nullptr, false);
            if (m.instance == id && !j.is_discarded() && j.value("callback", "") == name) out.push_back(j["parameters"]);
        }
        return out;
    }
    // init (players for several instances) then open of media; the player id.
    int openMedia(PP_Instance id, const std::string& video, json extra = json::object()) {
        json r = call(id, "init", {{"playerConfig", {{"maxPlayers", 8}}}});
        EXPECT_EQ(r.value("errNo", 1), 0) << r;
        extra["video"] = video;
        send(id, "open", extra);
        r = reply(id, "open_cb");
        EXPECT_EQ(r.value("errNo", 1), 0) << r;
        return r.value("playerId", -1);
    }
    bool snapshot(PP_Instance id, int* w, int* h, std::vector<uint8_t>* rgba) {
        host.Sync();
        return host.Snapshot(id, w, h, rgba);
    }

    ypp::Host host;
    std::set<size_t> read_;
};

}  // namespace playback_test

// Test support of the browser plug-ins: a plug-in loaded in the headless host with its
// configuration in a temporary home, page requests, and waiting for replies and events.
// Header only; the test links ypp_host_lib, GoogleTest and nlohmann_json.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ypepper/host.h"

namespace ytesting {

// Writes ppapi.json (the plug-ins' configuration) under the local application-data folder.
inline void WritePpapiJson(const nlohmann::json& ppapi) {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base = data && *data ? std::string(data) : std::string(std::getenv("HOME")) + "/.local/share";
    std::string config = base + "/Brisa/Learner/config/";
    std::string cmd = "mkdir -p '" + config + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE* f = std::fopen((config + "ppapi.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(ppapi.dump().c_str(), f);
    std::fclose(f);
}

class PluginHostTest : public ::testing::Test {
protected:
    using json = nlohmann::json;

    void TearDown() override { host.Shutdown(); }

    void loadPlugin(const std::string& path, bool with3d = true) {
        host.SetGraphics3DEnabled(with3d);
        std::string error;
        ASSERT_TRUE(host.Load(path, &error)) << error;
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
    bool snapshot(PP_Instance id, int* w, int* h, std::vector<uint8_t>* rgba) {
        host.Sync();
        return host.Snapshot(id, w, h, rgba);
    }

    ypp::Host host;
    std::set<size_t> read_;
};

}  // namespace ytesting

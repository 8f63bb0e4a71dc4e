// Test support of the playback plug-in: the shared plug-in host fixture with the
// playback plug-in's configuration (lessons go below Allowed()) and media opening.
#pragma once

#include <string>

#include "YaloAudioDevice.h"
#include "ycommon/ypath.h"
#include "ytesting/plugin_host.h"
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

class PluginTest : public ytesting::PluginHostTest {
protected:
    static void SetUpTestSuite() {
        Home();
        ytesting::WritePpapiJson({{"yppapi-allowed-paths", {Allowed().path()}}});
    }
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }

    void load(bool with3d = true) { loadPlugin(YPPPLAYBACK_PLUGIN, with3d); }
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
};

}  // namespace playback_test

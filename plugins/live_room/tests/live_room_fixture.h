// Test support of the live-room plug-in: the shared plug-in host fixture over the media
// engine double, the test build's entry points and the plug-in's log.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "media_engine_double/control.h"
#include "ytesting/plugin_host.h"

namespace live_room_test {

using nlohmann::json;
namespace med = media_engine_double;

// The plug-ins' data root of this test program (its log goes to root + "log/").
inline std::string Root() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return std::string(data ? data : "/tmp") + "/yppzego-root/";
}

class LiveRoom : public ytesting::PluginHostTest {
protected:
    static void SetUpTestSuite() {
        // An empty log path: the module takes root + "log/".
        ytesting::WritePpapiJson({{"yppapi-roo-path", Root()}, {"yppapi-log-path", ""}});
        RemoveEarlierLogs();
    }
    void SetUp() override { med::reset(); }
    void TearDown() override {
        med::reset();  // held completions go while the plug-in's code is still loaded
        host.Shutdown();
        med::reset();
    }

    void load(bool testBuild = false) {
        loadPlugin(testBuild ? YPPZEGO_TEST_PLUGIN : YPPZEGO_PLUGIN, false);
        if (!testBuild) return;
        void* lib = dlopen(YPPZEGO_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        flags = reinterpret_cast<int (*)()>(dlsym(lib, "yppzego_test_flags"));
        soundInstance = reinterpret_cast<int (*)()>(dlsym(lib, "yppzego_test_sound_instance"));
        setSoundInstance = reinterpret_cast<void (*)(int)>(dlsym(lib, "yppzego_test_set_sound_instance"));
        event = reinterpret_cast<bool (*)(int, const char*, int, const char*, double)>(dlsym(lib, "yppzego_test_event"));
        createAgain = reinterpret_cast<bool (*)(int)>(dlsym(lib, "yppzego_test_create_again"));
        setCallTime = reinterpret_cast<void (*)(int)>(dlsym(lib, "yppzego_test_set_call_time"));
        streamIdOf = reinterpret_cast<bool (*)(int, char*, int)>(dlsym(lib, "yppzego_test_stream_id"));
        blockingRelease = reinterpret_cast<void (*)()>(dlsym(lib, "yppzego_test_blocking_release"));
        soundSink = reinterpret_cast<void (*)(const char*, int)>(dlsym(lib, "yppzego_test_sound_sink"));
        dlclose(lib);
        ASSERT_TRUE(blockingRelease && soundSink);
        ASSERT_TRUE(flags && soundInstance && setSoundInstance && event && createAgain && setCallTime && streamIdOf);
    }

    // Starts the engine from the instance and waits for its answer.
    json initSdk(PP_Instance id, json params = json::object()) {
        send(id, "initSDK", params);
        return reply(id, "initSDK_cb");
    }
    // Everything posted to the instance so far, as texts.
    std::vector<std::string> texts(PP_Instance id) {
        std::vector<std::string> out;
        for (const auto& m : host.Messages())
            if (m.instance == id) out.push_back(m.text);
        return out;
    }
    // A round trip through "test": everything the instance posted before it is there.
    void roundTrip(PP_Instance id) {
        send(id, "test", json::object(), "sync");
        ASSERT_FALSE(reply(id, "sync").is_null());
    }

    // The plug-in log of this process.
    static std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        for (const auto& file : LogFiles()) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }
    // This process's log files in the order they were written: the rotated
    // ones as they were closed (the current file's name with "_<HHMMSS>" and,
    // within one second, "_1", "_2"...), then the current one, so that the
    // lines only ever grow at the end while the log rotates.
    static std::vector<std::string> LogFiles() {
        std::string folder = Root() + "log/";
        std::string prefix = LogPrefix();
        struct File {
            std::string name;
            timespec written;
            bool current;
        };
        std::vector<File> files;
        DIR* d = opendir(folder.c_str());
        if (!d) return {};
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            struct stat st;
            if (name.rfind(prefix, 0) != 0 || stat((folder + name).c_str(), &st) != 0) continue;
            // "<prefix><Y_m_d>.log": the current file; rotated ones carry more after the date.
            const bool current = name.size() == prefix.size() + 14;
            files.push_back({name, st.st_mtim, current});
        }
        closedir(d);
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
            if (a.current != b.current) return b.current;
            if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
            if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
            if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();  // "_9" before "_10"
            return a.name < b.name;
        });
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(folder + f.name);
        return paths;
    }
    static std::string LogPrefix() { return "yppzego_" + std::to_string(getpid()) + "_"; }
    // Files an earlier program of the same process id left: never this program's
    // lines. Once, before this program's first log line.
    static void RemoveEarlierLogs() {
        static bool done = false;
        if (done) return;
        done = true;
        std::string folder = Root() + "log/";
        DIR* d = opendir(folder.c_str());
        if (!d) return;
        std::vector<std::string> old;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind(LogPrefix(), 0) == 0) old.push_back(folder + name);
        }
        closedir(d);
        for (const auto& f : old) unlink(f.c_str());
    }
    static size_t LogCount(const std::string& part) {
        size_t n = 0;
        for (const auto& l : LogLines()) n += l.find(part) != std::string::npos;
        return n;
    }

    int (*flags)() = nullptr;
    int (*soundInstance)() = nullptr;
    void (*setSoundInstance)(int) = nullptr;
    bool (*event)(int, const char*, int, const char*, double) = nullptr;
    bool (*createAgain)(int) = nullptr;
    void (*setCallTime)(int) = nullptr;
    bool (*streamIdOf)(int, char*, int) = nullptr;
    void (*blockingRelease)() = nullptr;
    void (*soundSink)(const char*, int) = nullptr;

    std::string streamId(PP_Instance id) {
        char text[256] = {};
        EXPECT_TRUE(streamIdOf(id, text, sizeof text));
        return text;
    }
};

}  // namespace live_room_test

// The demo program started by hand: without a run folder it prints its usage;
// with one, every file it leaves is in that folder and named in its index.txt,
// whatever HOME, TMPDIR and the cache and application-data variables say.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "live_class_acts.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string demoProgram() {
    const char* bin = std::getenv("YALO_BIN_DIR");
    return std::string(bin ? bin : ".") + "/yalo_demo";
}

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(dir, e); it != fs::recursive_directory_iterator(); it.increment(e))
        if (!e) out.push_back(it->path().string());
    return out;
}

// The entries of an index.txt: the lines that do not start with blanks, after
// the header (which ends at the first empty line).
std::vector<demo::OutputFile> indexEntries(const std::string& index) {
    std::ifstream in(index);
    std::vector<demo::OutputFile> out;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = !line.empty();
            continue;
        }
        if (!line.empty() && line[0] != ' ') out.push_back({line, ""});
    }
    return out;
}

TEST(YaloDemoProgram, withoutRunFolderPrintsItsUsage) {
    ytesting::ChildProcess demo;
    demo.start(demoProgram(), {});
    const auto end = demo.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(end) << demo.describe();
    EXPECT_EQ(*end, 2);
    EXPECT_EQ(demo.output().rfind("usage: yalo_demo <run folder>", 0), 0u) << demo.output();
}

// An act that is not there: the acts are listed and no run folder is made.
TEST(YaloDemoProgram, anUnknownActListsTheActsAndMakesNoRunFolder) {
    ytesting::TempDir dir("demo-no-act");
    const std::string run = dir.file("run");
    ytesting::ChildProcess demo;
    demo.start(demoProgram(), {run, "--act", "rtc", "--act", "foo"});
    const auto end = demo.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(end) << demo.describe();
    EXPECT_EQ(*end, 2);
    EXPECT_EQ(demo.output().rfind("yalo_demo: no act foo; the acts: common, engine, rtc, rtmp\nusage: yalo_demo", 0), 0u)
        << demo.output();
    EXPECT_FALSE(fs::exists(run));
}

// The id of the page host (a ypp_host child of `parent`) whose application
// data is below `data`; 0 when there is none.
pid_t pageHost(pid_t parent, const std::string& data) {
    std::error_code e;
    for (const auto& entry : fs::directory_iterator("/proc", e)) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (text.find("(ypp_host)") == std::string::npos || close == std::string::npos ||
            std::atoi(text.c_str() + close + 4) != parent)
            continue;
        std::ifstream env(entry.path() / "environ");
        std::string vars((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (vars.find(std::string("XDG_DATA_HOME=") + data + '\0') != std::string::npos) return pid;
    }
    return 0;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The teacher's page process killed while it sends side information: the
// demo says at once which page process went away and by which signal, the
// act fails with it and the run ends within seconds. The run folder is named
// once and the steps' table printed once (summary.txt keeps it).
TEST(YaloDemoProgram, aPageProcessKilledDuringAnActIsNamedWithItsSignal) {
    ytesting::TempDir dir("demo-killed");
    const std::string run = dir.file("run");
    ytesting::ProcessOptions o;
    o.outputFile = dir.file("output.txt");
    ytesting::ChildProcess demo;
    demo.start(demoProgram(), {run, "--act", "rtc", "--short"}, o);
    auto waitForText = [&](const std::string& text, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (demo.output().find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return demo.output().find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitForText("teacher starts sendSignal every second", std::chrono::seconds(60))) << demo.describe();
    const pid_t teacher = pageHost(demo.pid(), fs::canonical(run).string() + "/act1-rtc/teacher/data");
    ASSERT_GT(teacher, 0) << demo.describe();
    ASSERT_EQ(kill(teacher, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    const std::string named = "the teacher's page process (ypp_host, pid " + std::to_string(teacher) +
                              ") ended by signal 9 (SIGKILL)";
    EXPECT_TRUE(waitForText("demo: " + named + "\n", std::chrono::seconds(2))) << demo.output();
    EXPECT_TRUE(waitForText("\" failed: " + named + "\n", std::chrono::seconds(3))) << demo.output();
    // The act ends without waiting out its steps' time-outs: the student's
    // host quits, the outputs are checked (slower in a sanitizer build).
    const auto end = demo.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(end) << demo.describe();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 20.0);
    EXPECT_EQ(*end, 1);
    const std::string out = demo.output();
    EXPECT_EQ(count(out, "outputs in"), 1u) << out;
    EXPECT_EQ(count(out, "teacher openCamera"), 1u) << out;
    EXPECT_EQ(count(ytesting::readFile(run + "/summary.txt"), "step teacher openCamera"), 1u);
}

// The common act and the media engine's room (nginx-rtmp, two engine
// processes, ports picked across processes): nothing outside the run folder,
// whatever HOME, TMPDIR and the cache and application-data variables name.
TEST(YaloDemoProgram, actsLeaveEveryFileInTheRunFolderAndIndex) {
    ytesting::TempDir dir("demo-by-hand");
    const std::string home = dir.subdir("home"), tmp = dir.subdir("tmp"), cache = dir.subdir("cache"),
                      run = dir.file("run");
    ytesting::ProcessOptions o;
    // As a person starts it: HOME set, no application-data folders named.
    o.env = {"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache,
             "MESA_SHADER_CACHE_DIR=", "MESA_GLSL_CACHE_DIR="};
    o.outputFile = dir.file("output.txt");
    ytesting::ChildProcess demo;
    demo.start(demoProgram(), {run, "--act", "common", "--act", "engine", "--short"}, o);
    const auto end = demo.waitForExit(std::chrono::seconds(100));
    ASSERT_TRUE(end) << demo.describe();
    EXPECT_EQ(*end, 0) << demo.describe();

    EXPECT_EQ(filesBelow(home), std::vector<std::string>()) << "written into HOME";
    EXPECT_EQ(filesBelow(tmp), std::vector<std::string>()) << "left in TMPDIR";
    EXPECT_EQ(filesBelow(cache), std::vector<std::string>()) << "left in XDG_CACHE_HOME";
    // The ports the peers took were claimed in the run's own temporary folder.
    EXPECT_TRUE(fs::exists(run + "/tmp/ytesting-ports.lock"));
    ASSERT_TRUE(fs::exists(run + "/index.txt"));
    EXPECT_TRUE(fs::exists(run + "/home/local/Brisa/Learner/config/demo.json"));
    EXPECT_TRUE(fs::exists(run + "/engine/server-recording.flv"));
    EXPECT_EQ(demo::filesNotListed(run, indexEntries(run + "/index.txt")), std::vector<std::string>());
}

}  // namespace

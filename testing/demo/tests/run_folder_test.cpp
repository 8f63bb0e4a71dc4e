// The demo program started by hand: without a run folder it prints its usage;
// with one, every file it leaves is in that folder and named in its index.txt,
// whatever HOME, TMPDIR and the cache and application-data variables say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

// The probe program against the streaming engine double: the double scripts
// both plays (events and flat pictures of a given brightness) and records the
// probe's calls; the verdict is read back through the engine's own reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform_os/inifile.h"
#include "probe_support.h"

namespace {

using Record = std::vector<std::string>;

// One JSON array of strings a line, as the double writes them.
std::vector<Record> readRecords(const std::string& path) {
  std::vector<Record> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Record r;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '"') continue;
      std::string s;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        s += line[i];
      }
      r.push_back(s);
    }
    out.push_back(r);
  }
  return out;
}

std::vector<Record> only(const std::vector<Record>& all, const std::string& name) {
  std::vector<Record> out;
  for (const auto& r : all)
    if (!r.empty() && r[0] == name) out.push_back(r);
  return out;
}

// A record's field that holds a JSON object (configuration, options).
nlohmann::json object(const Record& r, size_t field) {
  return field < r.size() ? nlohmann::json::parse(r[field], nullptr, false) : nlohmann::json();
}

// The pull streams as the engine received them: name, protocol, clip, start
// timeout, host, hardware decoding, detection.
std::vector<Record> pulls(const std::vector<Record>& all) {
  std::vector<Record> out;
  for (const auto& r : only(all, "pullStream")) {
    const nlohmann::json o = object(r, 3);
    auto flag = [&](const char* key) { return o.value(key, false) ? "1" : "0"; };
    out.push_back({r[2], o.value("protocol", ""), o.value("cdn_url", ""), flag("use_start_timeout"), flag("is_host"),
                   flag("hw_decode"), flag("hw_decode_detect")});
  }
  return out;
}

// Report records as (code, type, first, second) texts.
std::vector<Record> reports(const std::vector<Record>& all) {
  std::vector<Record> out;
  for (auto r : only(all, "reportHwSupport")) out.push_back(Record(r.begin() + 1, r.end()));
  return out;
}

class ProbeWithDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(probetest::binDir().empty()) << "run through ctest";
    unlink(probetest::configPath().c_str());
    record_ = dir_.file("record.jsonl");
    // The double plays nothing from them, but the probe wants its clips there.
    for (const char* clip : {"h264.mp4", "h265.mp4"}) std::ofstream(dir_.file(clip)) << "clip";
  }

  struct Run {
    platform_os::CapturedRun result;
    std::vector<Record> records;
  };

  // Runs the probe with the double in place of the engine.
  Run run(const std::vector<std::string>& args, const std::string& script, std::map<std::string, std::string> env = {}) {
    unlink(record_.c_str());
    env["LD_LIBRARY_PATH"] = probetest::binDir() + "/engine_double";
    env["YMS_ENGINE_DOUBLE_RECORD"] = record_;
    env["YMS_ENGINE_DOUBLE_PULL"] = script;
    if (!env.count("YALO_HWDECPROBE_GPU")) env["YALO_HWDECPROBE_GPU"] = "Test GPU";
    if (!env.count("YALO_HWDECPROBE_DEADLINE_MS")) env["YALO_HWDECPROBE_DEADLINE_MS"] = "15000";
    ytesting::ScopedEnv scoped(env);
    Run r;
    r.result = platform_os::runCaptured(probetest::binDir() + "/hwdecprobe", args, 30000);
    r.records = readRecords(record_);
    return r;
  }

  static int exitOf(const Run& r) {
    return r.result.status == platform_os::CapturedRun::Ok ? r.result.exitCode : -1000;
  }

  ytesting::TempDir dir_{"hwdecprobe"};
  std::string record_;
};

// Both plays: connect, pictures, end.
std::string plays(const std::string& hw, const std::string& sw) {
  return "1-1-1:connected;" + hw + ";1-1-1:completed;1-1-2:connected;" + sw + ";1-1-2:completed";
}

constexpr const char* kUsage =
    "usage: hwdecprobe <clip folder> <h264|h265> <user id> <log id> [--verbose]\n"
    "  further arguments are ignored; --verbose counts only after the four\n";

// Fewer than four arguments: the usage on standard error, exit -1, nothing
// written, no crash reporting.
TEST_F(ProbeWithDouble, TooFewArgumentsPrintTheUsageAndChangeNothing) {
  ASSERT_TRUE(platform_os::iniWriteString(probetest::configPath(), "hw", "h264", "1"));
  const std::string before = ytesting::readFile(probetest::configPath());
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--help"}, {dir_.path(), "h264"}, {dir_.path(), "h264", "42"}, {dir_.path(), "h264", "--verbose"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = run(args, plays("1-1-1:frames,5,100", "1-1-2:frames,5,100"));
    EXPECT_EQ(exitOf(r), 255) << r.result.output;
    EXPECT_EQ(r.result.output, "hwdecprobe: " + std::to_string(args.size()) + " arguments, 4 wanted\n" + kUsage);
    EXPECT_EQ(ytesting::readFile(probetest::configPath()), before);
    EXPECT_TRUE(r.records.empty());
  }
}

// The first four arguments are taken as they stand, whatever they look like;
// what follows them is ignored but a --verbose there. So a clip folder named
// "--verbose" is still a clip folder, and a fifth argument changes nothing.
TEST_F(ProbeWithDouble, FurtherArgumentsAreIgnoredAndTheFirstFourTakenAsTheyStand) {
  const std::string script = plays("1-1-1:frames,3,100", "1-1-2:frames,3,100");
  struct Case {
    std::vector<std::string> args;
    bool verbose;
  } cases[] = {
      {{dir_.path(), "h264", "42", "log-1", "more"}, false},
      {{dir_.path(), "h264", "42", "log-1", "more", "--verbose"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args, script);
    EXPECT_EQ(exitOf(r), 0) << r.result.output;
    EXPECT_EQ(probetest::verdict("h264"), "1");
    EXPECT_EQ(pulls(r.records).size(), 2u);
    EXPECT_EQ(r.result.output.find("crash reporting") != std::string::npos, c.verbose) << r.result.output;
  }
  // A folder named like the switch, holding the clips.
  ytesting::TempDir parent{"hwdecprobe-verbose"};
  const std::string folder = parent.file("--verbose");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::ofstream(folder + "/h265.mp4") << "clip";
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(parent.path());
  auto r = run({"--verbose", "h265", "42", "log-1"}, script);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(exitOf(r), 0) << r.result.output;
  EXPECT_EQ(r.result.output.find("crash reporting"), std::string::npos) << r.result.output;
  const auto streams = pulls(r.records);
  ASSERT_EQ(streams.size(), 2u) << r.result.output;
  EXPECT_EQ(streams[0][2], "--verbose/h265.mp4");
  EXPECT_EQ(probetest::verdict("h265"), "1");
}

// What the probe refuses before it plays anything: an unknown codec text at
// once (plays that never end would hold it until its deadline), a clip
// folder that is not there or holds no clip of the codec with a line naming
// it, each with exit code 1.
TEST_F(ProbeWithDouble, UnknownCodecAndMissingFolderAreRefusedAtOnce) {
  ASSERT_TRUE(platform_os::iniWriteString(probetest::configPath(), "hw", "h264", "1"));
  const std::string neverEnd = "1-1-1:connected;1-1-2:connected";
  const std::map<std::string, std::string> longDeadline = {{"YALO_HWDECPROBE_DEADLINE_MS", "15000"}};
  auto start = std::chrono::steady_clock::now();
  auto r = run({dir_.path(), "H264", "42", "log-1"}, neverEnd, longDeadline);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(exitOf(r), 1) << r.result.output;
  EXPECT_NE(r.result.output.find("unknown codec \"H264\""), std::string::npos) << r.result.output;
  EXPECT_EQ(probetest::verdict("h264"), "1");
  EXPECT_EQ(probetest::verdict("h265"), "");
  EXPECT_TRUE(pulls(r.records).empty());
  EXPECT_TRUE(reports(r.records).empty());

  const std::string missing = dir_.file("no such clips");
  start = std::chrono::steady_clock::now();
  r = run({missing, "h264", "42", "log-1"}, neverEnd, longDeadline);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(exitOf(r), 1) << r.result.output;
  EXPECT_NE(r.result.output.find("no clip folder " + missing + "\n"), std::string::npos) << r.result.output;
  EXPECT_EQ(probetest::verdict("h264"), "0");
  EXPECT_TRUE(pulls(r.records).empty());

  // A folder without the codec's clip: the same, naming the clip.
  ASSERT_TRUE(platform_os::iniWriteString(probetest::configPath(), "hw", "h265", "1"));
  unlink(dir_.file("h265.mp4").c_str());
  start = std::chrono::steady_clock::now();
  r = run({dir_.path(), "h265", "42", "log-1"}, neverEnd, longDeadline);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(exitOf(r), 1) << r.result.output;
  EXPECT_EQ(r.result.output, "hwdecprobe: no clip " + dir_.path() + "/h265.mp4\n");
  EXPECT_EQ(probetest::verdict("h265"), "0");
  EXPECT_TRUE(pulls(r.records).empty());
  EXPECT_TRUE(reports(r.records).empty());
}

TEST_F(ProbeWithDouble, IdenticalPlaysPassAndTheFileHoldsZeroMeanwhile) {
  struct Case {
    const char* codec;
    const char* finalCode;
  } cases[] = {{"h264", "2"}, {"h265", "3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    ASSERT_TRUE(platform_os::iniWriteString(probetest::configPath(), "hw", c.codec, "1"));
    // The hardware play holds its end back while the test looks at the file.
    const std::string script = plays("1-1-1:frames,40,100;1-1-1:sleep,1500", "1-1-2:frames,40,100");
    std::string during;
    unlink(record_.c_str());  // the watcher must not see the last run's record
    std::thread watcher([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        if (only(readRecords(record_), "preview.start").size() == 2) {
          during = probetest::verdict(c.codec);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto r = run({dir_.path(), c.codec, "42", "log-1"}, script);
    watcher.join();
    EXPECT_EQ(exitOf(r), 0) << r.result.output;
    EXPECT_EQ(during, "0");
    EXPECT_EQ(probetest::verdict(c.codec), "1");
    const auto reps = reports(r.records);
    ASSERT_EQ(reps.size(), 2u) << r.result.output;
    EXPECT_EQ(reps[0][0], "0");
    EXPECT_EQ(reps[0][1], c.codec);
    // Hardware play time, then software play time less the second the
    // completion handler waits.
    EXPECT_GE(std::stoi(reps[0][2]), 1400);
    EXPECT_GE(std::stoi(reps[0][3]), -1000);
    EXPECT_LT(std::stoi(reps[0][3]), 1000);
    EXPECT_EQ(reps[1], (Record{c.finalCode, c.codec, "0", "0"}));
    EXPECT_NE(r.result.output.find("40 matches, 0 mismatches"), std::string::npos) << r.result.output;

    const auto streams = pulls(r.records);
    ASSERT_EQ(streams.size(), 2u);
    const std::string clip = dir_.path() + "/" + c.codec + ".mp4";
    EXPECT_EQ(streams[0], (Record{"1-1-1", "player", clip, "0", "1", "1", "1"}));
    EXPECT_EQ(streams[1], (Record{"1-1-2", "player", clip, "0", "1", "0", "1"}));
    const auto init = only(r.records, "initEngine");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(Record(init[0].begin(), init[0].begin() + 3), (Record{"initEngine", "", ""}));
    const nlohmann::json config = object(init[0], 3);
    EXPECT_EQ(config.value("uid", 0), 42);
    EXPECT_EQ(config.value("role_tag", ""), "host");
    EXPECT_EQ(config.value("app_tag", ""), "hwdecprobe");
    EXPECT_EQ(config.value("device", ""), "log-1");
    EXPECT_EQ(config.value("gpu0", ""), "Test GPU");
    EXPECT_EQ(config.value("app_version", ""), "9.4.0");
    // Everything made is let go, in order (streams by the name they were made with).
    std::map<std::string, std::string> names;
    for (const auto& rec : only(r.records, "pullStream")) names[rec[1]] = rec[2];
    std::vector<std::string> tail;
    for (const auto& rec : r.records)
      if (rec[0] == "stopPreview" || rec[0] == "releasePullStream" || rec[0] == "releaseEngine" ||
          rec[0] == "destroyYmsEngine" || rec[0] == "manager.release" || rec[0] == "releaseSdk")
        tail.push_back(rec[0] + (rec.size() > 1 && rec[0] == "releasePullStream" ? ":" + names[rec[1]] : ""));
    EXPECT_EQ(tail, (std::vector<std::string>{"stopPreview", "releasePullStream:1-1-1", "stopPreview",
                                              "releasePullStream:1-1-2", "releaseEngine", "destroyYmsEngine",
                                              "manager.release", "releaseSdk"}));
  }
}

TEST_F(ProbeWithDouble, NinetyMatchesOfAHundredAreNotEnough) {
  struct Case {
    const char* codec;
    const char* finalCode;
  } cases[] = {{"h264", "4"}, {"h265", "5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    auto r = run({dir_.path(), c.codec, "42", "log-1"},
                 plays("1-1-1:frames,90,100;1-1-1:frames,10,200", "1-1-2:frames,100,100"));
    EXPECT_EQ(exitOf(r), 0) << r.result.output;
    EXPECT_EQ(probetest::verdict(c.codec), "0");
    EXPECT_EQ(reports(r.records), (std::vector<Record>{{"-1", c.codec, "0", "0"}, {c.finalCode, c.codec, "0", "0"}}));
    EXPECT_NE(r.result.output.find("90 matches, 10 mismatches"), std::string::npos) << r.result.output;
  }
}

TEST_F(ProbeWithDouble, StreamErrorsReportAtOnceAndFail) {
  struct Case {
    const char* step;
    const char* code;
  } cases[] = {{"connFailed", "-4"}, {"failed,-9999", "-2"}, {"disconnect", "-3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The software play goes on after the hardware one failed.
    const std::string script = std::string("1-1-1:") + c.step +
                               ";1-1-2:connected;1-1-2:frames,20,100;1-1-2:sleep,300;1-1-2:completed";
    auto r = run({dir_.path(), "h264", "42", "log-1"}, script);
    EXPECT_EQ(exitOf(r), 0) << r.result.output;
    EXPECT_EQ(probetest::verdict("h264"), "0");
    EXPECT_EQ(reports(r.records), (std::vector<Record>{{c.code, "h264", "0", "0"}, {"4", "h264", "0", "0"}}));
  }
}

TEST_F(ProbeWithDouble, PlaysThatNeverEndStopAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run({dir_.path(), "h265", "42", "log-1"}, "1-1-1:connected;1-1-1:frames,5,100;1-1-2:frames,5,100",
               {{"YALO_HWDECPROBE_DEADLINE_MS", "1500"}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(exitOf(r), 0) << r.result.output;
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(probetest::verdict("h265"), "0");
  EXPECT_EQ(reports(r.records), (std::vector<Record>{{"5", "h265", "0", "0"}}));
  EXPECT_NE(r.result.output.find("timed out"), std::string::npos) << r.result.output;
}

// The crash-report address is printed with --verbose only.
TEST_F(ProbeWithDouble, NoGpuNameAndTheCrashUrlEscaped) {
  auto quiet = run({dir_.path(), "h264", "42", "log-1"}, plays("1-1-1:frames,3,100", "1-1-2:frames,3,100"));
  EXPECT_EQ(exitOf(quiet), 0) << quiet.result.output;
  EXPECT_EQ(quiet.result.output.find("crash reporting"), std::string::npos) << quiet.result.output;
  auto r = run({dir_.path(), "h264", "4 2&x=1", "log-1", "--verbose"}, plays("1-1-1:frames,3,100", "1-1-2:frames,3,100"),
               {{"YALO_HWDECPROBE_GPU", ""}, {"YALO_HWDECPROBE_CRASH_URL", "https://crash.example.test/uploader/v1/crash"}});
  EXPECT_EQ(exitOf(r), 0) << r.result.output;
  const auto init = only(r.records, "initEngine");
  ASSERT_EQ(init.size(), 1u);
  const nlohmann::json config = object(init[0], 3);
  EXPECT_EQ(config.value("gpu0", ""), "win_null");
  EXPECT_EQ(config.value("uid", 0), 4) << "the user id read as a number";
  EXPECT_NE(r.result.output.find("crash reporting to https://crash.example.test/uploader/v1/crash?type=crash"
                                 "&uid=4%202%26x%3D1&version=1.0.0&source=hwdecprobe&logId=4%202%26x%3D1"
                                 "&trueuid=4%202%26x%3D1: 0"),
            std::string::npos)
      << r.result.output;
}

TEST_F(ProbeWithDouble, SourceManagerOrEngineFailureOpensNoStream) {
  // The source manager fails: no engine, so nothing can be reported.
  auto r = run({dir_.path(), "h264", "42", "log-1"}, plays("1-1-1:frames,3,100", "1-1-2:frames,3,100"),
               {{"YMS_ENGINE_DOUBLE_MANAGER", "init=-9990:failed"}});
  EXPECT_EQ(exitOf(r), 0) << r.result.output;
  EXPECT_EQ(probetest::verdict("h264"), "0");
  EXPECT_TRUE(only(r.records, "createYmsEngine").empty());
  EXPECT_TRUE(reports(r.records).empty());
  EXPECT_EQ(only(r.records, "releaseSdk").size(), 1u);
  // The engine fails to start: no stream is opened, the final report goes.
  r = run({dir_.path(), "h265", "42", "log-1"}, plays("1-1-1:frames,3,100", "1-1-2:frames,3,100"),
          {{"YMS_ENGINE_DOUBLE_INIT", "-9991"}});
  EXPECT_EQ(exitOf(r), 0) << r.result.output;
  EXPECT_EQ(probetest::verdict("h265"), "0");
  EXPECT_TRUE(only(r.records, "pullStream").empty());
  EXPECT_EQ(reports(r.records), (std::vector<Record>{{"5", "h265", "0", "0"}}));
}

}  // namespace

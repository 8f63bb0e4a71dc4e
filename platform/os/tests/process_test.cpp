#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform_os/process.h"

using namespace platform_os;

namespace {

bool contains(const std::vector<int64_t>& v, int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(Process, ExitCodesWaitAndMissingPrograms) {
  EXPECT_EQ(3, runProcess("/bin/sh", {"-c", "exit 3"}));
  EXPECT_EQ(0, runProcess("true", {}));
  EXPECT_EQ(-1, runProcess("no-such-program-here", {}));
  EXPECT_EQ(-1, spawnProcess("/no/such/program", {}));

  int64_t pid = spawnProcess("sleep", {"5"});
  ASSERT_GT(pid, 0);
  int code = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitProcess(pid, 30, &code)) << "still running";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(processAlive(pid));
  EXPECT_TRUE(killProcess(pid));
  EXPECT_TRUE(waitProcess(pid, 5000, &code));
  EXPECT_EQ(128 + SIGKILL, code);
  EXPECT_FALSE(processAlive(pid));
}

TEST(Process, FindByNameArgumentsAndKill) {
  // A shell under a name of our own, with a blank and mixed case.
  std::string dir = "/tmp/proctest." + std::to_string(getpid());
  std::string exe = dir + "/Yalo Probe";
  ASSERT_EQ(0, runProcess("/bin/mkdir", {"-p", dir}));
  ASSERT_EQ(0, runProcess("/bin/cp", {"/bin/sh", exe}));
  int64_t pid = spawnProcess(exe, {"-c", "while :; do sleep 0.05; done", "two words"});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 200 && processName(pid) != "Yalo Probe"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ("Yalo Probe", processName(pid));
  EXPECT_TRUE(contains(findProcessesByName("Yalo Probe", NameMatch::Exact), pid));
  EXPECT_FALSE(contains(findProcessesByName("yalo probe", NameMatch::Exact), pid));
  EXPECT_TRUE(contains(findProcessesByName("yalo probe", NameMatch::ExactIgnoreCase), pid));
  EXPECT_TRUE(contains(findProcessesByName("lo Pr", NameMatch::Contains), pid));
  EXPECT_FALSE(contains(findProcessesByName("lo pr", NameMatch::Contains), pid));
  EXPECT_FALSE(contains(findProcessesByName("Yalo", NameMatch::Exact), pid));

  std::vector<std::string> argv;
  ASSERT_TRUE(processArguments(pid, argv));
  EXPECT_EQ((std::vector<std::string>{exe, "-c", "while :; do sleep 0.05; done", "two words"}), argv);
  std::string line;
  ASSERT_TRUE(processCommandLine(pid, line));
  EXPECT_EQ("\"" + exe + "\" -c \"while :; do sleep 0.05; done\" \"two words\"", line);

  EXPECT_TRUE(killProcess(pid, SIGTERM));
  int code = 0;
  EXPECT_TRUE(waitProcess(pid, 5000, &code));
  EXPECT_EQ(128 + SIGTERM, code);
  line = "untouched";
  EXPECT_FALSE(processCommandLine(pid, line));
  EXPECT_EQ("untouched", line);
  runProcess("/bin/rm", {"-rf", dir});
}

TEST(Process, SelfAndGuards) {
  EXPECT_EQ(static_cast<int64_t>(getpid()), currentPid());
  EXPECT_TRUE(processAlive(currentPid()));
  std::string exe = currentExePath();
  EXPECT_EQ("platform_os_process_test", exe.substr(exe.find_last_of('/') + 1));
  EXPECT_EQ("platform_os_process_test", processName(currentPid()));
  // Never group-wide or everything-wide.
  EXPECT_FALSE(killProcess(0, 0));
  EXPECT_FALSE(killProcess(-1, 0));
  EXPECT_FALSE(processAlive(0));
  EXPECT_FALSE(processAlive(-5));
  EXPECT_FALSE(processAlive(0x7ffffff0));
}

TEST(Process, DetachedStartLeavesNoChild) {
  EXPECT_TRUE(startDetached("/bin/sh", {"-c", "exit 0"}));
  EXPECT_FALSE(startDetached("no-such-program-here", {}));
  EXPECT_FALSE(startDetached("/etc/hostname", {})) << "not executable";
  int code;
  EXPECT_FALSE(waitProcess(1, 0, &code)) << "not our child";
}

TEST(Process, CommandLineQuoting) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{"a", "b"}, "a b"},
      {{"a b"}, "\"a b\""},
      {{""}, "\"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir\\", "x"}, "C:\\dir\\ x"},
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, joinCommandLine(c.argv));
}

}  // namespace

TEST(Process, CapturedRunReadsToTheEndAndEndsWithinItsTimeout) {
  using platform_os::CapturedRun;
  // Output and exit code; standard error joins standard output.
  auto ok = platform_os::runCaptured("/bin/sh", {"-c", "echo out; echo err 1>&2; exit 3"}, 5000);
  ASSERT_EQ(CapturedRun::Ok, ok.status) << ok.error;
  EXPECT_EQ(3, ok.exitCode);
  EXPECT_NE(std::string::npos, ok.output.find("out"));
  EXPECT_NE(std::string::npos, ok.output.find("err"));

  // More output than a pipe holds: read while it runs, kept up to the cap.
  auto big = platform_os::runCaptured("/bin/sh", {"-c", "head -c 1000000 /dev/zero; exit 0"}, 10000, 1000);
  ASSERT_EQ(CapturedRun::Ok, big.status);
  EXPECT_EQ(1000u, big.output.size());

  auto missing = platform_os::runCaptured("/nonexistent/probe", {}, 1000);
  EXPECT_EQ(CapturedRun::StartFailed, missing.status);

  // A hanging child, and one that floods without end, are killed at the time-out.
  for (const char* script : {"sleep 30", "yes"}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = platform_os::runCaptured("/bin/sh", {"-c", script}, 300);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(CapturedRun::TimedOut, r.status) << script;
    EXPECT_LT(took, std::chrono::seconds(5)) << script;
    EXPECT_LE(r.output.size(), 64u * 1024u);
  }
}

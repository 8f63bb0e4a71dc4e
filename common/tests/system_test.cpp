#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "platform_os/process.h"
#include "ycommon/ysystem.h"

using namespace Yalo::Common;

namespace {

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Time, TimeStampsAndUnits) {
  int64_t s = Time::CurrentTimeStamp("s");
  int64_t ms = Time::CurrentTimeStamp("ms");
  int64_t us = Time::CurrentTimeStamp("us");
  EXPECT_GT(s, 1600000000);
  EXPECT_LE(ms / 1000 - s, 1);
  EXPECT_LE(us / 1000 - ms, 1000);
  for (const char* unit : {"S", "sec", "", "MS", "ns"}) EXPECT_EQ(0, Time::CurrentTimeStamp(unit)) << unit;
}

TEST(Time, LocalFormatting) {
  struct Case {
    const char* tz;
    int64_t secs;
    const char* format;
    const char* want;
  } cases[] = {
      {"UTC0", 0, "%Y-%m-%d", "1970-01-01"},
      {"CST-8", 0, "%Y-%m-%d %H:%M:%S", "1970-01-01 08:00:00"},
      {"EST5", 0, "%Y-%m-%d", "1969-12-31"},
      {"CST-8", 1700000000, "%Y/%m/%d %H.%M.%S.%i x", "2023/11/15 06.13.20.000 x"},
      {"America/New_York", 1688212800, "%H:%M", "08:00"},  // summer time applies
      {"America/New_York", 1704110400, "%H:%M", "07:00"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(c.want, Time::FormateTime(c.format, c.secs)) << c.tz << " " << c.secs;
  }
  std::string now = Time::CurrentDateTime("%Y-%m-%d %H:%M:%S.%i");
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << now;
}

TEST(Process, ExecuteStartExistKill) {
  EXPECT_EQ(3, Process::Execute("/bin/sh", {"-c", "exit 3"}));
  EXPECT_EQ(0, Process::Execute("\\bin\\true", {})) << "Windows-style separators are accepted";
  EXPECT_EQ(-1, Process::Execute("no-such-program-anywhere", {}));
  EXPECT_TRUE(Process::Start("/bin/sh", {"-c", "exit 0"}));
  EXPECT_FALSE(Process::Start("no-such-program-anywhere", {}));

  EXPECT_EQ(static_cast<int64_t>(getpid()), Process::CurrentPid());
  EXPECT_TRUE(Process::Exist(Process::CurrentPid()));
  EXPECT_FALSE(Process::Exist(0));
  EXPECT_FALSE(Process::Exist(-1));
  EXPECT_FALSE(Process::Exist(0x7ffffff0));

  int64_t pid = platform_os::spawnProcess("sleep", {"30"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Process::Exist(pid));
  Process::Kill(pid);
  int code = 0;
  ASSERT_TRUE(platform_os::waitProcess(pid, 5000, &code));
  EXPECT_EQ(128 + SIGKILL, code);
  EXPECT_FALSE(Process::Exist(pid));
  Process::Kill(pid);  // gone: swallowed

  // Id 0 must never reach the whole process group: try it in a group of its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    Process::Kill(0);
    Process::Kill(-1);
    _exit(7);
  }
  int st = 0;
  ASSERT_EQ(child, waitpid(child, &st, 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7);
}

TEST(Process, JsonString2Args) {
  struct Case {
    const char* json;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["a", "", " ", 2, {}])", {"a", " ", "2"}},
      {R"([" --x=1\t", "y\n"])", {"--x=1", "y"}},
      {R"({"a": "b"})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Process::JsonString2Args(c.json)) << c.json;
}

TEST(Sys, CpuFiguresArePerProcess) {
  pid_t busy = fork();
  ASSERT_GE(busy, 0);
  if (busy == 0) {
    volatile uint64_t x = 0;
    for (;;) x = x + 1;
  }
  pid_t idle = fork();
  ASSERT_GE(idle, 0);
  if (idle == 0) {
    for (;;) pause();
  }
  // Measured at the same time: with one sample shared by every id, each
  // call would compare one process's time against the other's.
  auto t0 = std::chrono::steady_clock::now();
  auto busyUse = std::async(std::launch::async, [&] { return Sys::GetProcessCpuUsage(busy); });
  auto idleUse = std::async(std::launch::async, [&] { return Sys::GetProcessCpuUsage(idle); });
  auto total = std::async(std::launch::async, [] { return Sys::GetTotalCpuUsage(); });
  auto missing = std::async(std::launch::async, [] { return Sys::GetProcessCpuUsage(0x7ffffff0); });
  int32_t b = busyUse.get(), i = idleUse.get(), t = total.get();
  auto took = std::chrono::steady_clock::now() - t0;
  kill(busy, SIGKILL);
  kill(idle, SIGKILL);
  waitpid(busy, nullptr, 0);
  waitpid(idle, nullptr, 0);

  const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(b, 1) << "one spinning thread is up to 100/cores percent";
  EXPECT_LE(b, 100 / cores + 5);
  EXPECT_EQ(0, i);
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 100);
  EXPECT_GE(took, std::chrono::milliseconds(2900)) << "the idle one takes all three attempts";
  EXPECT_EQ(-1, missing.get());
}

TEST(Sys, MemoryFigures) {
  EXPECT_GT(Sys::GetProcessMemUsage(-1), 1024.0 * 1024.0);
  EXPECT_EQ(Sys::GetProcessMemUsage(-1) > 0, Sys::GetProcessMemUsage(getpid()) > 0);
  EXPECT_EQ(0.0, Sys::GetProcessMemUsage(0x7ffffff0));
  int32_t load = Sys::GetTotalMemUsage();
  EXPECT_GT(load, 0);
  EXPECT_LE(load, 100);
}

std::string digitsOf(const std::string& id) { return id.substr(0, 6); }

TEST(Crypto, UniqueIdsDifferAcrossProcesses) {
  std::string id = Crypto::UniqueId();
  ASSERT_TRUE(std::regex_match(id, std::regex(R"([1-9]\d{5}\d{13})"))) << id;
  int64_t ms = std::stoll(id.substr(6));
  EXPECT_LE(std::llabs(ms - Time::CurrentTimeStamp("ms")), 1000);

  // Two children (forked after this process drew) and this process each
  // draw five: the sequences must differ.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  for (int k = 0; k < 2; ++k) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string seq;
      for (int i = 0; i < 5; ++i) seq += digitsOf(Crypto::UniqueId());
      ssize_t w = write(fds[1], seq.data(), seq.size());
      _exit(w == 30 ? 0 : 1);
    }
  }
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  while (wait(nullptr) > 0) {
  }
  ASSERT_EQ(60u, got.size());
  std::string mine;
  for (int i = 0; i < 5; ++i) mine += digitsOf(Crypto::UniqueId());
  std::set<std::string> seqs{got.substr(0, 30), got.substr(30), mine};
  EXPECT_EQ(3u, seqs.size()) << got << " " << mine;
}

}  // namespace

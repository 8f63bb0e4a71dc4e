#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform_os/process.h"
#include "sysutil.h"

namespace {

using SysUtil::WString;

// A copy of sleep under a name of our own, so the test finds only its own children.
class ChildProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ysysutil_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    name_ = "yppsleep" + std::to_string(getpid());
    std::ifstream src("/bin/sleep", std::ios::binary);
    std::ofstream dst(dir_ + "/" + name_, std::ios::binary);
    dst << src.rdbuf();
    dst.close();
    chmod((dir_ + "/" + name_).c_str(), 0755);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    SysUtil::DeleteDirectoryTree(SysUtil::Utf8ToWide(dir_), true);
  }
  pid_t Start(const char* seconds) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string prog = dir_ + "/" + name_;
      execl(prog.c_str(), prog.c_str(), seconds, static_cast<char*>(nullptr));
      _exit(127);
    }
    children_.push_back(pid);
    // Wait until the child runs the copied program.
    for (int i = 0; i < 2500 && platform_os::processName(pid) != name_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pid;
  }
  bool Ended(pid_t pid) {
    for (int i = 0; i < 2500; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        children_.erase(std::find(children_.begin(), children_.end(), pid));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::string dir_, name_;
  std::vector<pid_t> children_;
};

TEST_F(ChildProcesses, FindReadAndStopByName) {
  pid_t a = Start("30");
  pid_t b = Start("30");
  WString name = SysUtil::Utf8ToWide(name_);

  std::vector<uint32_t> ids{7};
  ASSERT_TRUE(SysUtil::FindOtherProcessesByName(SysUtil::Utf8ToWide("YPPSLEEP" + std::to_string(getpid())), &ids));
  EXPECT_EQ(ids.size(), 3u);  // the ids found are appended
  SysUtil::ProcessHandle handle = 0;
  uint32_t first = SysUtil::FindProcessByName(name, &handle);
  EXPECT_TRUE(first == uint32_t(a) || first == uint32_t(b));
  EXPECT_EQ(handle, SysUtil::ProcessHandle(first));
  EXPECT_EQ(SysUtil::FindProcessByName(SysUtil::Utf8ToWide("YPPSLEEP" + std::to_string(getpid()))), 0u);

  WString line = u"unchanged";
  ASSERT_TRUE(SysUtil::GetProcessCommandLine(a, line));
  EXPECT_NE(SysUtil::WideToUtf8(line).find(name_ + " 30"), std::string::npos);
  WString kept = u"kept";
  EXPECT_FALSE(SysUtil::GetProcessCommandLine(0x7FFFFFF0u, kept));
  EXPECT_EQ(kept, u"kept");


  // A waiter sees the process end. The stop comes late enough for the waiter's
  // scan of every process to finish first even on a loaded machine (the scan
  // reads /proc for each of them).
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    SysUtil::TerminateProcesses({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(SysUtil::WaitForProcessByName(name));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  stopper.join();
  EXPECT_TRUE(Ended(a));
  EXPECT_TRUE(Ended(b));

  // Killing by a part of the name stops the process.
  pid_t c = Start("30");
  SysUtil::KillProcessesByName("sleep" + std::to_string(getpid()));
  EXPECT_TRUE(Ended(c));

  // Never the caller: a copy of this program under a name of its own kills by a text
  // that its own name contains, and lives on.
  std::string copy = dir_ + "/yppself" + std::to_string(getpid()) + "_test";
  {
    std::ifstream src("/proc/self/exe", std::ios::binary);
    std::ofstream dst(copy, std::ios::binary);
    dst << src.rdbuf();
  }
  chmod(copy.c_str(), 0755);
  std::string cmd = "YSYSUTIL_KILL_TEXT=yppself" + std::to_string(getpid()) + " " + copy +
                    " --gtest_filter=ChildProcesses.KillByOwnNameHelper >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(SysUtil::WaitForProcessByName(u"no-such-program-anywhere"));
}

// Runs only inside the copy made above.
TEST_F(ChildProcesses, KillByOwnNameHelper) {
  const char* text = std::getenv("YSYSUTIL_KILL_TEXT");
  if (!text) return;
  // Its own name finds no other process, and killing by it spares the caller.
  std::vector<uint32_t> self;
  EXPECT_FALSE(SysUtil::FindOtherProcessesByName(SysUtil::Utf8ToWide(std::string(text) + "_test"), &self));
  SysUtil::KillProcessesByName(text);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(platform_os::processAlive(getpid()));
}

TEST_F(ChildProcesses, ShellExecuteWaitResults) {
  struct Case {
    const char16_t* file;
    const char16_t* params;
    uint32_t wait;
    bool result;
  } cases[] = {
      {u"/bin/true", nullptr, 5000, true},
      {u"false", nullptr, 5000, false},
      {u"/bin/sh", u"-c \"exit 3\"", 5000, false},
      {u"/no/such/program", nullptr, 5000, false},
      {u"/no/such/program", nullptr, 0, false},
      {u"/bin/true", nullptr, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SysUtil::ShellExecuteWait(c.file, c.params, nullptr, c.wait), c.result) << SysUtil::WideToUtf8(c.file);
  // Still running after the wait counts as success.
  WString prog = SysUtil::Utf8ToWide(dir_ + "/" + name_);
  EXPECT_TRUE(SysUtil::ShellExecuteWait(prog.c_str(), u"0.5", nullptr, 20));
  // The working folder is honoured.
  WString dir = SysUtil::Utf8ToWide(dir_);
  EXPECT_TRUE(SysUtil::ShellExecuteWait(u"/bin/sh", u"-c \"pwd > here.txt\"", dir.c_str(), 5000));
  std::string here;
  ASSERT_TRUE(SysUtil::ReadFileAll(dir + u"/here.txt", here));
  EXPECT_EQ(here, dir_ + "\n");
  SysUtil::KillProcessesByName(name_);
}

TEST(SysUtilNetwork, AdapterTableFromAnInjectedList) {
  using A = SysUtil::AdapterInfo;
  struct Case {
    std::vector<A> adapters;
    const char* type;
    const char* mac;
  } cases[] = {
      {{}, "Other", ""},
      {{A{"eth0", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, 2, 6, true}, A{"wlan0", {1, 2, 3, 4, 5, 6}, 3, 71, true}},
       "Ethernet&Wifi", "0A-1B-2C-3D-4E-5F"},
      {{A{"ppp0", {}, 4, 23, true}, A{"eth1", {0xAB, 0, 0, 0, 0, 1}, 5, 6, false}}, "Ethernet", "AB-00-00-00-00-01"},
      {{A{"odd0", {0xFF}, 6, 200, true}}, "Wifi", "FF"},
      {{A{"wlan1", {1, 2, 3, 4, 5, 6}, 7, 71, false}}, "Other", "01-02-03-04-05-06"},
  };
  for (const auto& c : cases) {
    SysUtil::SetAdapterSource([&c](std::vector<A>& out) {
      out = c.adapters;
      return true;
    });
    EXPECT_EQ(SysUtil::GetNetworkType(), c.type);
    EXPECT_EQ(SysUtil::GetMacAddress(), c.mac);
    for (const auto& a : c.adapters) EXPECT_EQ(SysUtil::IsInterfaceConnected(a.index), a.connected);
    EXPECT_FALSE(SysUtil::IsInterfaceConnected(99));
  }
  SysUtil::SetAdapterSource([](std::vector<A>&) { return false; });
  EXPECT_EQ(SysUtil::GetNetworkType(), "Other");
  EXPECT_EQ(SysUtil::GetMacAddress(), "");
  SysUtil::SetAdapterSource(nullptr);
  // The machine's own list has no loopback adapter.
  EXPECT_FALSE(SysUtil::IsInterfaceConnected(1) && SysUtil::GetNetworkType() == "Other");
}

TEST(SysUtilNetwork, ResolutionStaysOnThisMachine) {
  EXPECT_EQ(SysUtil::ResolveHostIPv4("localhost"), "127.0.0.1");
  EXPECT_EQ(SysUtil::ResolveHostIPv4("127.0.0.9"), "127.0.0.9");
  EXPECT_EQ(SysUtil::ResolveHostIPv4(""), "");
  SysUtil::SetReachabilityTargets({"", "localhost"});
  EXPECT_TRUE(SysUtil::ProbeReachability());
  SysUtil::SetReachabilityTargets({""});
  EXPECT_FALSE(SysUtil::ProbeReachability());
  SysUtil::SetReachabilityTargets({});
}

TEST(SysUtilSystem, SummaryAndMemoryFromInjectedFigures) {
  SysUtil::SystemFigures fig;
  fig.cpuName = "Test CPU @ 3.00GHz";
  fig.cpuCount = 8;
  fig.cpuType = 8664;
  fig.cpuLevel = 6;
  fig.cpuRevision = 0x9E0A;
  fig.memoryLoad = 42;
  fig.totalPhys = 17179869184ull;
  fig.availPhys = 8589934592ull;
  fig.totalVirtual = 34359738368ull;
  fig.availVirtual = 30000000000ull;
  fig.osProductName = "Debian GNU/Linux 12 (bookworm)";
  fig.osVersion = "6.1.0-18-amd64";
  fig.monitor = SysUtil::RECT{0, 0, 1920, 1080};
  fig.workArea = SysUtil::RECT{0, 0, 1920, 1040};
  SysUtil::SetSystemFiguresSource([&fig](SysUtil::SystemFigures& f) {
    f = fig;
    return true;
  });
  EXPECT_EQ(SysUtil::GetSystemInfoSummary(),
            "CPU Name:Test CPU @ 3.00GHz, CPU Num:8,CPU Type:8664, CPU Level:6,CPU Revision:40458,"
            "Memory Usage Rate:42,Physical Memory:17179869184,Available Physical Memory:8589934592,"
            "Total Virtual Memory:34359738368,Available Virtual Memory:30000000000, "
            "systemVersion:Debian GNU/Linux 12 (bookworm)");
  EXPECT_FLOAT_EQ(SysUtil::GetTotalPhysicalMemoryGiB(), 16.0f);
  EXPECT_FLOAT_EQ(SysUtil::GetAvailablePhysicalMemoryGiB(), 8.0f);
  EXPECT_EQ(SysUtil::GetMemoryLoadText(), "42");
  std::string version, name;
  SysUtil::GetOsVersion(version, name);
  EXPECT_EQ(version, "6.1.0");
  EXPECT_EQ(name, fig.osProductName);
  SysUtil::RECT r;
  EXPECT_TRUE(SysUtil::GetMonitorRect(r, true, 0));
  EXPECT_EQ(SysUtil::RectHeight(r), 1040);
  EXPECT_EQ(SysUtil::RectWidth(r), 1920);

  // Registry texts are cut to 129 characters.
  fig.cpuName = std::string(200, 'c');
  EXPECT_EQ(SysUtil::GetCpuName().size(), 129u);

  SysUtil::SetSystemFiguresSource([](SysUtil::SystemFigures&) { return false; });
  SysUtil::GetOsVersion(version, name);
  EXPECT_EQ(version, "0");
  EXPECT_EQ(name, "Unknown");
  SysUtil::SetSystemFiguresSource(nullptr);

  // The machine's own figures are there and sane.
  EXPECT_GT(SysUtil::GetTotalPhysicalMemoryGiB(), 0.0f);
  EXPECT_NE(SysUtil::GetSystemInfoSummary().find("CPU Type:8664"), std::string::npos);
  SysUtil::SetCpuSampleInterval(20);
  int busy = std::atoi(SysUtil::GetSystemCpuUsageText().c_str());
  EXPECT_GE(busy, 0);
  EXPECT_LE(busy, 100);
  EXPECT_EQ(SysUtil::GetUsageText().rfind("CPU Usage: ", 0), 0u);
  SysUtil::SetCpuSampleInterval(1000);
  EXPECT_EQ(SysUtil::FileTimeDiff(SysUtil::FILETIME{0, 1}, SysUtil::FILETIME{5, 1}), 5);
  EXPECT_EQ(SysUtil::FileTimeDiff(SysUtil::FILETIME{5, 0}, SysUtil::FILETIME{0, 0}), -5);
}

TEST(SysUtilSystem, ProcessCpuShare) {
  SysUtil::GetProcessCpuUsage();  // first sample
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  double share = SysUtil::GetProcessCpuUsage();
  EXPECT_GT(share, 0.0);
  EXPECT_LE(share, 100.0 + 1e-9);
}

}  // namespace

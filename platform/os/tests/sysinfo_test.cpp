#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform_os/sysinfo.h"
#include "platform_os/uuid.h"

using namespace platform_os;

namespace {

TEST(SysInfo, ProcessCpuTimeFollowsWork) {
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
  uint64_t b0 = 0, i0 = 0, b1 = 0, i1 = 0;
  ASSERT_TRUE(readProcessCpuTime(busy, b0));
  ASSERT_TRUE(readProcessCpuTime(idle, i0));
  uint64_t t0 = monotonic100ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(readProcessCpuTime(busy, b1));
  ASSERT_TRUE(readProcessCpuTime(idle, i1));
  uint64_t elapsed = monotonic100ns() - t0;
  kill(busy, SIGKILL);
  kill(idle, SIGKILL);
  waitpid(busy, nullptr, 0);
  waitpid(idle, nullptr, 0);
  EXPECT_GT(b1 - b0, elapsed / 10) << "a spinning child uses a good part of a core";
  EXPECT_LT(i1 - i0, elapsed / 20);
  uint64_t self = 0;
  EXPECT_TRUE(readProcessCpuTime(-1, self));
  EXPECT_FALSE(readProcessCpuTime(0x7ffffff0, self));
}

TEST(SysInfo, BusyPercentArithmetic) {
  struct Case {
    SystemCpuTimes a, b;
    int want;
  } cases[] = {
      {{100, 200}, {150, 300}, 50},
      {{100, 200}, {100, 300}, 100},
      {{100, 200}, {200, 300}, 0},
      {{100, 200}, {100, 200}, 0},
      {{100, 200}, {167, 300}, 33},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, cpuBusyPercent(c.a, c.b));
  SystemCpuTimes now;
  ASSERT_TRUE(readSystemCpuTimes(now));
  EXPECT_GT(now.total, now.idle);
  EXPECT_GE(cpuCount(), 1);
  int load = systemCpuLoad(50);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);
}

TEST(SysInfo, MemoryFigures) {
  MemoryStatus m;
  ASSERT_TRUE(readMemoryStatus(m));
  EXPECT_GT(m.totalPhys, m.availPhys);
  EXPECT_GE(m.loadPercent, 0);
  EXPECT_LE(m.loadPercent, 100);
  EXPECT_EQ(m.totalPhys + m.totalSwap, m.totalVirtual);

  uint64_t before = processPrivateBytes(-1);
  ASSERT_GT(before, 0u);
  const size_t size = 64u << 20;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, p);
  std::memset(p, 1, size);
  uint64_t after = processPrivateBytes(getpid());
  munmap(p, size);
  EXPECT_GE(after, before + size / 2);
  EXPECT_EQ(0u, processPrivateBytes(0x7ffffff0));
}

TEST(SysInfo, Descriptions) {
  EXPECT_FALSE(osName().empty());
  EXPECT_FALSE(osVersion().empty());
  EXPECT_NE(std::string::npos, osDescription().find(osVersion()));
  EXPECT_FALSE(cpuName().empty());
}

TEST(Uuid, FormatAndDifferentAcrossProcesses) {
  std::string u = newUuid();
  ASSERT_EQ(36u, u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ('-', u[i]);
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(u[i])) && !std::isupper(static_cast<unsigned char>(u[i])));
  }
  EXPECT_EQ('4', u[14]);
  EXPECT_NE(std::string::npos, std::string("89ab").find(u[19]));

  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string c = newUuid();
    uint64_t seed = randomSeed();
    ssize_t w = write(fds[1], c.data(), c.size());
    w += write(fds[1], &seed, sizeof seed);
    _exit(w > 0 ? 0 : 1);
  }
  close(fds[1]);
  char buf[36 + 8];
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof buf)) {
    ssize_t n = read(fds[0], buf + got, sizeof buf - static_cast<size_t>(got));
    if (n <= 0) break;
    got += n;
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(static_cast<ssize_t>(sizeof buf), got);
  std::string childUuid(buf, 36);
  uint64_t childSeed;
  std::memcpy(&childSeed, buf + 36, 8);
  std::set<std::string> mine;
  for (int i = 0; i < 100; ++i) mine.insert(newUuid());
  EXPECT_EQ(100u, mine.size());
  EXPECT_EQ(0u, mine.count(childUuid));
  EXPECT_NE(childSeed, randomSeed());
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ycommon/yevent.h"

using namespace Yalo::Common;
using Clock = std::chrono::steady_clock;

namespace {

std::string uniqueName(const char* what) {
  return std::string("ycommon.") + what + "." + std::to_string(getpid()) + "." +
         std::to_string(Clock::now().time_since_epoch().count());
}

int exitCodeOf(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(YEvent, AutoResetAndWaits) {
  YEvent ev;
  auto t0 = Clock::now();
  EXPECT_FALSE(ev.wait(0));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(900));
  ev.set();
  EXPECT_TRUE(ev.wait(0));
  EXPECT_FALSE(ev.wait(0)) << "automatic reset";
  EXPECT_FALSE(ev.tryWait(0));
  ev.set();
  EXPECT_TRUE(ev.tryWait(5));

  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ev.set();
  });
  EXPECT_TRUE(ev.wait(-1));
  t.join();
}

TEST(YNamedEvent, SetInOneProcessReleasesWaitInAnother) {
  const std::string name = uniqueName("ev");
  YNamedEvent ev(name);
  YNamedEvent back(name + ".back");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    YNamedEvent e(name), b(name + ".back");
    bool ok = e.wait();
    b.set();
    _exit(ok ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ev.set();
  EXPECT_TRUE(back.wait());
  EXPECT_EQ(0, exitCodeOf(child));

  YNamedEvent bad(std::string("bad\xff"));
  bad.set();
  EXPECT_FALSE(bad.wait()) << "an event that could not be made answers false";
}

TEST(YNamedMutex, HeldByAnotherProcessRefusesTryLockAtOnce) {
  const std::string name = uniqueName("mx");
  YNamedMutex mx(name);
  YNamedEvent held(name + ".held"), release(name + ".release");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    YNamedMutex m(name);
    YNamedEvent h(name + ".held"), r(name + ".release");
    {
      YNamedMutex::ScopedLock lock(m);
      if (!m.tryLock()) _exit(2);  // counted, per thread
      m.unlock();
      h.set();
      r.wait();
    }
    _exit(0);
  }
  ASSERT_TRUE(held.wait());
  auto t0 = Clock::now();
  EXPECT_FALSE(mx.tryLock());
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));
  release.set();
  EXPECT_EQ(0, exitCodeOf(child));
  EXPECT_TRUE(mx.tryLock());
  mx.unlock();
  {
    YNamedMutex::ScopedLock lock(mx);
  }
  EXPECT_TRUE(mx.tryLock());
  mx.unlock();

  YNamedMutex bad(std::string("bad\xff"));
  bad.lock();
  EXPECT_FALSE(bad.tryLock());
  bad.unlock();
}

}  // namespace

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform_os/named_sync.h"

using namespace platform_os;
using Clock = std::chrono::steady_clock;

namespace {

std::string uniqueName(const char* what) {
  return std::string("Local\\test/") + what + "." + std::to_string(getpid()) + "." +
         std::to_string(Clock::now().time_since_epoch().count());
}

int waitChild(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

TEST(NamedEvent, AutoResetReleasesOneWaiterAcrossProcesses) {
  const std::string name = uniqueName("ev");
  NamedEvent ev(name);
  ASSERT_TRUE(ev.valid()) << ev.error();
  EXPECT_TRUE(ev.created());
  // One readiness event per child: two sets of one auto-reset event before
  // anyone waits would count once.
  NamedEvent ready0(name + ".ready0"), ready1(name + ".ready1");
  ASSERT_TRUE(ready0.valid() && ready1.valid());

  // Two children wait; one set releases exactly one of them.
  pid_t kids[2];
  for (int i = 0; i < 2; ++i) {
    kids[i] = fork();
    ASSERT_GE(kids[i], 0);
    if (kids[i] == 0) {
      NamedEvent e(name);
      NamedEvent r(name + ".ready" + std::to_string(i));
      if (e.created()) _exit(3);
      r.set();
      _exit(e.wait(1500) ? 0 : 1);
    }
  }
  EXPECT_TRUE(ready0.wait(2000));
  EXPECT_TRUE(ready1.wait(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ev.set());
  int released = 0, timedOut = 0;
  for (pid_t k : kids) {
    int rc = waitChild(k);
    if (rc == 0) ++released;
    if (rc == 1) ++timedOut;
  }
  EXPECT_EQ(1, released);
  EXPECT_EQ(1, timedOut);
  EXPECT_FALSE(ev.wait(0)) << "the release reset the event";
}

TEST(NamedEvent, TimeoutManualResetAndReopen) {
  const std::string name = uniqueName("ev2");
  {
    NamedEvent ev(name);
    auto t0 = Clock::now();
    EXPECT_FALSE(ev.wait(30));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(25));
    ev.set();
    EXPECT_TRUE(ev.wait(0));
    EXPECT_FALSE(ev.wait(0));
  }
  // The last close removed the object: a new one starts unsignalled.
  NamedEvent manual(name, true, true);
  EXPECT_TRUE(manual.created());
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0)) << "manual reset stays signalled";
  manual.reset();
  EXPECT_FALSE(manual.wait(0));

  NamedEvent other(name + ".x");
  std::thread t([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); other.set(); });
  EXPECT_TRUE(other.wait(-1));
  t.join();
}

TEST(NamedEvent, ObjectsOfEndedProcessesDoNotLinger) {
  const std::string name = uniqueName("ev3");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends without closing: the kernel object would go with the process.
    new NamedEvent(name, true, true);
    _exit(0);
  }
  EXPECT_EQ(0, waitChild(child));
  NamedEvent ev(name);
  EXPECT_TRUE(ev.created());
  EXPECT_FALSE(ev.wait(0)) << "starts unsignalled, not with the dead process's state";
  {
    NamedEvent second(name);
    EXPECT_FALSE(second.created());
  }
  EXPECT_FALSE(NamedEvent(name).created()) << "still held by ev";

  // A forked child that drops its inherited copy leaves the object to us.
  pid_t child2 = fork();
  ASSERT_GE(child2, 0);
  if (child2 == 0) {
    ev.~NamedEvent();  // as a child ending normally would
    _exit(0);
  }
  EXPECT_EQ(0, waitChild(child2));
  EXPECT_FALSE(NamedEvent(name).created()) << "still there";
}

TEST(NamedMutex, ExclusionRecursionAndAbandonmentAcrossProcesses) {
  const std::string name = uniqueName("mx");
  NamedMutex mx(name);
  ASSERT_TRUE(mx.valid()) << mx.error();
  NamedEvent locked(name + ".locked");
  NamedEvent release(name + ".release");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedMutex m(name);
    NamedEvent l(name + ".locked"), r(name + ".release");
    if (m.lock() != NamedMutex::LockResult::Acquired) _exit(1);
    if (m.lock(0) != NamedMutex::LockResult::Acquired) _exit(2);  // recursive
    l.set();
    r.wait(5000);
    m.unlock();
    _exit(0);  // ends still owning one count: abandoned
  }
  ASSERT_TRUE(locked.wait(5000));
  auto t0 = Clock::now();
  EXPECT_EQ(NamedMutex::LockResult::Timeout, mx.lock(0));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100)) << "a try returns at once";
  EXPECT_EQ(NamedMutex::LockResult::Timeout, mx.lock(20));
  release.set();
  EXPECT_EQ(0, waitChild(child));
  EXPECT_EQ(NamedMutex::LockResult::Abandoned, mx.lock(2000));
  EXPECT_TRUE(mx.unlock());
  EXPECT_EQ(NamedMutex::LockResult::Acquired, mx.lock(0)) << "abandoned counts once";
  EXPECT_TRUE(mx.unlock());
  EXPECT_FALSE(mx.unlock()) << "not owned";
}

TEST(NamedSharedMemory, SharedAcrossProcessesAndSizeChecked) {
  const std::string name = uniqueName("shm");
  NamedSharedMemory a(name, 4096);
  ASSERT_TRUE(a.valid()) << a.error();
  EXPECT_TRUE(a.created());
  EXPECT_EQ(0, static_cast<char*>(a.data())[100]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedSharedMemory b(name, 4096);
    if (!b.valid() || b.created()) _exit(1);
    std::strcpy(static_cast<char*>(b.data()), "from child");
    _exit(0);
  }
  EXPECT_EQ(0, waitChild(child));
  EXPECT_STREQ("from child", static_cast<char*>(a.data()));
  NamedSharedMemory wrong(name, 8192);
  EXPECT_FALSE(wrong.valid());
  NamedEvent sameNameOtherKind(name);
  EXPECT_TRUE(sameNameOtherKind.valid()) << "kinds live apart";
}

TEST(SharedObjectName, EscapesSeparatorsAndBoundsLength) {
  EXPECT_EQ("/yalo." + std::to_string(geteuid()) + ".event.Global%5Ca%2Fb", sharedObjectName("event", "Global\\a/b"));
  std::string longName(400, 'n');
  std::string s = sharedObjectName("mutex", longName);
  EXPECT_LT(s.size(), 255u);
  EXPECT_NE(s, sharedObjectName("mutex", longName + "x"));
}

// Two users' objects of one name are distinct, and a name another user took
// first is refused instead of shared. Needs root to switch to a second user.
TEST(NamedObjects, PerUserAndNeverSharedWithAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a second user";
  const std::string name = "peruser." + std::to_string(getpid());
  const uid_t other = 65534;
  // The other user's lock file of the named objects, when this run makes it.
  const std::string otherLock = "/dev/shm/yalo." + std::to_string(other) + ".objects.lock";
  const bool lockExisted = access(otherLock.c_str(), F_OK) == 0;
  int toParent[2], toChild[2];
  ASSERT_EQ(0, pipe(toParent));
  ASSERT_EQ(0, pipe(toChild));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) _exit(2);
    int result = 0;
    {
      // In a scope: the objects are closed (and gone) before the child exits.
      NamedSharedMemory mine(name, 64);
      NamedEvent ev(name, true, true);
      if (!mine.valid() || !mine.created() || !ev.valid()) _exit(3);
      std::strcpy(static_cast<char*>(mine.data()), "other user");
      // Squat on the names root's objects would have.
      std::string squat = "/yalo.0.shm." + name + ".squat";
      int fd = shm_open(squat.c_str(), O_RDWR | O_CREAT, 0666);
      if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(4);
      close(fd);
      char c = 'r';
      if (write(toParent[1], &c, 1) != 1) _exit(5);
      if (read(toChild[0], &c, 1) != 1) _exit(6);
      shm_unlink(squat.c_str());
      result = std::strcmp(static_cast<char*>(mine.data()), "other user") == 0 ? 0 : 7;
    }
    for (const char* kind : {"shm", "event", "mutex"}) shm_unlink(sharedObjectName(kind, name).c_str());
    _exit(result);
  }
  char c = 0;
  ASSERT_EQ(1, read(toParent[0], &c, 1));
  {
    NamedSharedMemory ours(name, 64);
    ASSERT_TRUE(ours.valid()) << ours.error();
    EXPECT_TRUE(ours.created()) << "a fresh object of our own, not the other user's";
    EXPECT_EQ(0, static_cast<char*>(ours.data())[0]);
    std::strcpy(static_cast<char*>(ours.data()), "root");
    NamedEvent ev(name, true, false);
    ASSERT_TRUE(ev.valid()) << ev.error();
    EXPECT_TRUE(ev.created());
    NamedSharedMemory squatted(name + ".squat", 64);
    EXPECT_FALSE(squatted.valid());
    EXPECT_NE(std::string::npos, squatted.error().find("another user")) << squatted.error();
    struct stat st;
    std::string path = "/dev/shm" + sharedObjectName("shm", name);
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }
  c = 'g';
  ASSERT_EQ(1, write(toChild[1], &c, 1));
  EXPECT_EQ(0, waitChild(child));
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
  // Nothing of the other user's is left behind.
  std::vector<std::string> left;
  if (DIR* dir = opendir("/dev/shm")) {
    const std::string prefix = "yalo." + std::to_string(other) + ".";
    while (dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      if (n.rfind(prefix, 0) == 0 && n.size() > name.size() && n.compare(n.size() - name.size(), name.size(), name) == 0)
        left.push_back(n);
    }
    closedir(dir);
  }
  for (const std::string& n : left) shm_unlink(("/" + n).c_str());
  if (!lockExisted) unlink(otherLock.c_str());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace

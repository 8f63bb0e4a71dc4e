#include "platform_os/process.h"

#include <dirent.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace platform_os {

namespace {

bool validPid(int64_t pid) { return pid > 0 && pid <= INT_MAX; }

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string baseName(const std::string& p) {
  auto pos = p.find_last_of('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The program resolved against PATH as execvp would; empty when not found.
std::string resolveProgram(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + program;
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return {};
}

std::vector<char*> makeArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

int64_t currentPid() { return static_cast<int64_t>(::getpid()); }

std::string currentExePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

int64_t spawnProcess(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  std::string resolved = resolveProgram(program);
  if (resolved.empty()) {
    if (error) *error = std::strerror(ENOENT);
    return -1;
  }
  auto argv = makeArgv(program, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  return pid;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::string resolved = resolveProgram(program);
  if (resolved.empty()) return false;
  auto argv = makeArgv(program, args);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t mid = ::fork();
  if (mid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (mid == 0) {
    // Intermediate child: start the program in a grandchild and leave at
    // once, so the program is adopted and reaped by init.
    ::close(fds[0]);
    pid_t g = ::fork();
    if (g == 0) {
      ::setsid();
      ::execve(resolved.c_str(), argv.data(), environ);
      int e = errno;
      ssize_t w = ::write(fds[1], &e, sizeof e);
      (void)w;
      ::_exit(127);
    }
    if (g < 0) {
      int e = errno;
      ssize_t w = ::write(fds[1], &e, sizeof e);
      (void)w;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  return n == 0;
}

bool waitProcess(int64_t pid, int timeoutMs, int* exitCode) {
  if (!validPid(pid)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int status = 0;
  int sleepMs = 1;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == static_cast<pid_t>(pid)) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    if (sleepMs < 20) sleepMs *= 2;
  }
  int code = -1;
  if (WIFEXITED(status))
    code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    code = 128 + WTERMSIG(status);
  if (exitCode) *exitCode = code;
  return true;
}

int runProcess(const std::string& program, const std::vector<std::string>& args) {
  int64_t pid = spawnProcess(program, args);
  if (pid < 0) return -1;
  int code = -1;
  if (!waitProcess(pid, -1, &code)) return -1;
  return code;
}

CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                        size_t maxOutput) {
  CapturedRun run;
  std::string resolved = resolveProgram(program);
  if (resolved.empty() || ::access(resolved.c_str(), X_OK) != 0) {
    run.status = CapturedRun::StartFailed;
    run.error = std::strerror(ENOENT);
    return run;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  auto argv = makeArgv(program, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run.status = CapturedRun::StartFailed;
    run.error = std::strerror(rc);
    return run;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  auto remainingMs = [&]() -> int {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    int left = remainingMs();
    if (left == 0) {
      timedOut = true;
      break;
    }
    int n = ::poll(&p, 1, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      timedOut = true;  // cannot watch the child any more: end it
      break;
    }
    if (n == 0) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;  // every writer closed the pipe
    size_t room = run.output.size() < maxOutput ? maxOutput - run.output.size() : 0;
    run.output.append(buf, std::min(room, static_cast<size_t>(got)));
  }
  ::close(fds[0]);

  int code = -1;
  if (!timedOut && waitProcess(pid, remainingMs(), &code)) {
    run.status = CapturedRun::Ok;
    run.exitCode = code;
    return run;
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = CapturedRun::TimedOut;
  run.error = "timed out";
  return run;
}

bool processAlive(int64_t pid) {
  if (!validPid(pid)) return false;
  std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto rp = stat.rfind(')');
  if (rp == std::string::npos || rp + 2 >= stat.size()) return false;
  char state = stat[rp + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool killProcess(int64_t pid, int signal) {
  if (!validPid(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

std::vector<int64_t> listProcesses() {
  std::vector<int64_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    long v = std::strtol(n, &end, 10);
    if (end && *end == '\0' && v > 0) out.push_back(v);
  }
  ::closedir(d);
  return out;
}

std::string processName(int64_t pid) {
  if (!validPid(pid)) return {};
  const std::string base = "/proc/" + std::to_string(pid);
  char buf[PATH_MAX];
  ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    return baseName(exe);
  }
  std::vector<std::string> argv;
  if (processArguments(pid, argv) && !argv.empty() && !argv[0].empty()) return baseName(argv[0]);
  std::string comm = readWhole(base + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

std::vector<int64_t> findProcessesByName(const std::string& name, NameMatch match) {
  std::vector<int64_t> out;
  if (name.empty()) return out;
  const std::string lname = lower(name);
  for (int64_t pid : listProcesses()) {
    if (!processAlive(pid)) continue;
    std::string pname = processName(pid);
    if (pname.empty()) continue;
    bool hit = false;
    switch (match) {
      case NameMatch::Exact:
        hit = pname == name;
        break;
      case NameMatch::ExactIgnoreCase:
        hit = lower(pname) == lname;
        break;
      case NameMatch::Contains:
        hit = pname.find(name) != std::string::npos;
        break;
    }
    if (hit) out.push_back(pid);
  }
  return out;
}

bool processArguments(int64_t pid, std::vector<std::string>& argv) {
  if (!validPid(pid)) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string raw = ss.str();
  if (raw.empty()) return false;  // kernel threads and zombies have none
  std::vector<std::string> out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  argv.swap(out);
  return true;
}

std::string joinCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      out += a;
      continue;
    }
    // Windows convention: backslashes double only before a quote.
    out += '"';
    size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++slashes;
      } else if (c == '"') {
        out.append(slashes + 1, '\\');
        out += '"';
        slashes = 0;
        continue;
      } else {
        slashes = 0;
      }
      if (c != '"') out += c;
    }
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

bool processCommandLine(int64_t pid, std::string& commandLine) {
  std::vector<std::string> argv;
  if (!processArguments(pid, argv)) return false;
  commandLine = joinCommandLine(argv);
  return true;
}

}  // namespace platform_os

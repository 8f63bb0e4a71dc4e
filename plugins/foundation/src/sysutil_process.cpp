// Processes and shell execution.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform_os/process.h"
#include "sysutil.h"
#include "sysutil_internal.h"

namespace SysUtil {
namespace {

// Splits a command-line text the way programs read their arguments: blanks separate,
// double quotes group, \" is a quote.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool in_quotes = false, have = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      have = true;
      ++i;
    } else if (c == '"') {
      in_quotes = !in_quotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

// The program file to execute: a path as given, or a name found in PATH.
std::string ResolveProgram(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + file;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::string();
}

// Starts the program; with detach it is handed to the system so nobody has to wait for it.
// Returns the child's id (0 when detached), or -1 when it could not be executed.
pid_t Launch(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
             bool detach) {
  std::vector<const char*> argv;
  argv.push_back(program.c_str());
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const char* dir = folder.empty() ? nullptr : folder.c_str();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    close(fds[0]);
    if (detach) {
      setsid();
      pid_t grandchild = fork();
      if (grandchild != 0) _exit(grandchild < 0 ? 127 : 0);
    }
    int err = 0;
    if (dir && chdir(dir) != 0) {
      err = errno;
    } else {
      execv(argv[0], const_cast<char* const*>(argv.data()));
      err = errno;
    }
    ssize_t ignored = write(fds[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(fds[1]);
  if (detach) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  int err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  if (n > 0) {
    if (!detach) waitpid(pid, nullptr, 0);
    return -1;
  }
  return detach ? 0 : pid;
}

}  // namespace

bool GetProcessCommandLine(uint32_t processId, WString& out) {
  std::string line;
  if (processId == 0 || !platform_os::processCommandLine(processId, line)) return false;
  WString wide;
  if (!internal::Utf8ToUtf16(line, wide)) wide = Utf8ToWide(line);
  out = wide;
  return true;
}

bool FindOtherProcessesByName(const WString& name, std::vector<uint32_t>* ids) {
  if (name.empty() || !ids) return false;
  int64_t self = platform_os::currentPid();
  for (int64_t pid : platform_os::findProcessesByName(WideToUtf8(name), platform_os::NameMatch::ExactIgnoreCase))
    if (pid != self) ids->push_back(static_cast<uint32_t>(pid));
  return !ids->empty();
}

uint32_t FindProcessByName(const WString& name, ProcessHandle* handle) {
  if (name.empty()) return 0;
  auto pids = platform_os::findProcessesByName(WideToUtf8(name), platform_os::NameMatch::Exact);
  if (pids.empty()) return 0;
  if (handle) *handle = platform_os::processAlive(pids.front()) ? pids.front() : 0;
  return static_cast<uint32_t>(pids.front());
}

void TerminateProcesses(std::vector<uint32_t> ids) {
  for (uint32_t id : ids)
    if (id > 0) platform_os::killProcess(id, SIGKILL);
}

void KillProcessesByName(const std::string& text) {
  int64_t self = platform_os::currentPid();
  for (int64_t pid : platform_os::findProcessesByName(internal::AnsiToNative(text), platform_os::NameMatch::Contains))
    if (pid != self) platform_os::killProcess(pid, SIGKILL);
}

bool WaitForProcessByName(const WString& text) {
  int64_t self = platform_os::currentPid();
  for (int64_t pid : platform_os::findProcessesByName(WideToUtf8(text), platform_os::NameMatch::Contains)) {
    // Waiting for itself would never end.
    if (pid == self || !platform_os::processAlive(pid)) continue;
    while (platform_os::processAlive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }
  return false;
}

bool ShellExecuteWait(const char16_t* file, const char16_t* parameters, const char16_t* folder, uint32_t waitMs) {
  if (!file || !*file) return false;
  std::string program = ResolveProgram(internal::NativePath(WString(file)));
  if (program.empty()) return false;
  std::vector<std::string> args = parameters ? SplitCommandLine(WideToUtf8(parameters)) : std::vector<std::string>();
  std::string dir = folder ? internal::NativePath(WString(folder)) : std::string();

  if (waitMs == 0) return Launch(program, args, dir, true) == 0;

  pid_t pid = Launch(program, args, dir, false);
  if (pid <= 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int code = 259;  // still running
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0) {
      code = 0;  // the exit code cannot be read
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      // Still running: someone must still collect it when it ends.
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return code == 0 || code == 259;
}

}  // namespace SysUtil

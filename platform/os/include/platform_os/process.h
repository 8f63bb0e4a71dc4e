#pragma once

// Processes: spawn, wait, exit codes, find by executable name, command lines,
// kill, and the calling process's own id and executable.

#include <cstdint>
#include <string>
#include <vector>

namespace platform_os {

int64_t currentPid();
// Absolute path of the running executable; empty when it cannot be read.
std::string currentExePath();

// Starts program with args (argv[1..]). A program without "/" is searched in
// PATH. Returns the child's pid, or -1 (errno-style reason in *error).
// The caller must reap the child with waitProcess.
int64_t spawnProcess(const std::string& program, const std::vector<std::string>& args,
                     std::string* error = nullptr);
// Starts program without keeping it as a child (nobody needs to wait for it).
// true when the program could be executed.
bool startDetached(const std::string& program, const std::vector<std::string>& args);
// Waits for a child of this process; timeoutMs < 0 waits without limit.
// true when it ended (and is reaped): *exitCode gets its exit status, or
// 128 + signal when a signal ended it. false on time-out or failure.
bool waitProcess(int64_t pid, int timeoutMs, int* exitCode);
// spawnProcess + waitProcess without limit; -1 when it cannot be started or
// waited for.
int runProcess(const std::string& program, const std::vector<std::string>& args);

// The outcome of runCaptured.
struct CapturedRun {
  enum Status { Ok, StartFailed, TimedOut, Failed };
  Status status = Failed;
  int exitCode = -1;    // with Ok: exit status, or 128 + signal
  std::string output;   // standard output and error, at most maxOutput bytes
  std::string error;    // with StartFailed or Failed: why
};
// Runs program (a path, or a name searched in PATH) with args, standard
// output and error on one pipe that is read to its end while the program
// runs, so a talkative child never blocks. At most maxOutput bytes are kept;
// the rest is read and dropped. A program still running (or still holding the
// pipe open) after timeoutMs is killed with its process group and reaped, and
// the result is TimedOut. The child runs in a process group of its own.
CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                        size_t maxOutput = 64 * 1024);

// true when a process of that id exists and has not ended (zombies count as ended).
bool processAlive(int64_t pid);
// Sends the signal (SIGKILL by default). Ids <= 0 are refused, never group-wide.
bool killProcess(int64_t pid, int signal = 9);

std::vector<int64_t> listProcesses();
// The executable's file name (no folder): from /proc/<pid>/exe when readable,
// else the first argument of the command line, else the kernel's short name.
std::string processName(int64_t pid);

enum class NameMatch { Exact, ExactIgnoreCase, Contains };
std::vector<int64_t> findProcessesByName(const std::string& name, NameMatch match);

// The process's arguments (argv) from /proc/<pid>/cmdline; false when the
// process does not exist or cannot be read.
bool processArguments(int64_t pid, std::vector<std::string>& argv);
// The arguments joined into one command line, each quoted when it holds blanks
// or quotes (Windows command-line convention).
bool processCommandLine(int64_t pid, std::string& commandLine);
std::string joinCommandLine(const std::vector<std::string>& argv);

}  // namespace platform_os

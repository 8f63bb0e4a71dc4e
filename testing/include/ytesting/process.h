#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ytesting {

class TempDir;

// Full path of an executable found on $PATH (or the name itself when it holds
// a '/' and is executable); empty when there is none.
std::string findProgram(const std::string& name);

// As findProgram, but throws std::runtime_error naming the program (and the
// Debian package that provides it, when given) if it is not installed.
std::string requireProgram(const std::string& name, const std::string& package = {});

// True once a file exists at path (another process made it), false after
// the timeout.
bool waitForFile(const std::string& path, std::chrono::milliseconds timeout);

// This process's peak resident set size in bytes (VmHWM), 0 when unknown.
// resetPeakResident() brings the peak back to the present resident set, so
// that a test can measure the peak of one step; false when the kernel
// refuses.
size_t peakResidentBytes();
bool resetPeakResident();

struct ProcessOptions {
    std::vector<std::string> env;  // "NAME=value" entries added to, or replacing, the inherited environment
    std::string outputFile;        // stdout and stderr both go here; empty: a file in a private temp folder
    std::string workDir;           // empty: the current folder
};

// A child program run for a test (an outside peer such as nginx or coturn).
// It runs in its own process group; stop() (and the destructor) send SIGTERM
// to the group, then SIGKILL after a grace period, and always reap the child.
// The child and everything in its group (what it started in turn) are killed
// when the process that started it ends, also when that process is killed (a
// time-out of the test runner): no peer outlives its test.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Throws std::runtime_error when the program is missing or cannot start.
    void start(const std::string& program, const std::vector<std::string>& args,
               const ProcessOptions& options = {});

    // False when the timeout passes, the child exits first or the connect
    // error is one that waiting does not mend; that error (errno) in *error.
    bool waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout, int* error = nullptr);
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    bool running();
    // The exit status once the child has ended by itself within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Ends the child (if still running) and returns its status: the exit code,
    // or 128 + signal number when a signal ended it; -1 if it never started.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    pid_t pid() const { return pid_; }
    const std::string& outputPath() const { return outputPath_; }
    std::string output() const;
    std::string commandLine() const;
    // Command line, state and the end of the output, for failure messages.
    std::string describe(size_t tailBytes = 4000);

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outputPath_;
    std::vector<std::string> argv_;
    std::unique_ptr<TempDir> ownDir_;
};

}  // namespace ytesting

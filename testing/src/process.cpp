#include "ytesting/process.h"

#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ytesting {
namespace {

bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return static_cast<size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    return 0;
}

bool resetPeakResident() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isExecutable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // Daemons such as nginx live in sbin, which a plain user's PATH may lack.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (isExecutable(candidate)) return candidate;
    }
    return {};
}

std::string requireProgram(const std::string& name, const std::string& package) {
    std::string found = findProgram(name);
    if (found.empty()) {
        std::string msg = "required program '" + name + "' is not installed (not found on PATH)";
        if (!package.empty()) msg += "; install the Debian package '" + package + "'";
        throw std::runtime_error(msg);
    }
    return found;
}

bool waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (access(path.c_str(), F_OK) == 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() { stop(std::chrono::seconds(2)); }

void ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    if (pid_ > 0 && !status_) throw std::runtime_error("ChildProcess::start: already running");
    const std::string exe = requireProgram(program);

    argv_.assign(1, program);
    argv_.insert(argv_.end(), args.begin(), args.end());
    status_.reset();
    pid_ = -1;

    if (options.outputFile.empty()) {
        if (!ownDir_) ownDir_ = std::make_unique<TempDir>("ytesting-proc");
        outputPath_ = ownDir_->file("output.log");
    } else {
        outputPath_ = options.outputFile;
    }

    // Environment: inherited, with the given entries added or replaced.
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string kv = *e;
        env[kv.substr(0, kv.find('='))] = kv;
    }
    for (const auto& kv : options.env) env[kv.substr(0, kv.find('='))] = kv;
    std::vector<std::string> envStrings;
    for (auto& [k, v] : env) envStrings.push_back(v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& s : argv_) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + commandLine() + ": " + std::strerror(rc));
    pid_ = pid;
}

bool ChildProcess::reap(bool block) {
    if (pid_ <= 0 || status_) return true;
    int raw = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
        if (r == pid_) {
            status_ = decodeStatus(raw);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        status_ = -1;  // not our child any more (reaped elsewhere)
        return true;
    }
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    if (!status_) {
        // The leader is left a zombie until the end so that its pid (the
        // group id) cannot be reused before the whole group is gone.
        auto exited = [this](bool block) {
            siginfo_t info{};
            for (;;) {
                const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                                       WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
                if (r == 0) return info.si_pid == pid_;
                if (errno != EINTR) return true;
            }
        };
        if (!exited(false)) {
            ::kill(-pid_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + grace;
            while (!exited(false) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!exited(false)) {
                ::kill(-pid_, SIGKILL);
                exited(true);
            }
        }
        ::kill(-pid_, SIGKILL);  // leftover members of the group
        reap(true);
    }
    return status_ ? *status_ : -1;
}

bool ChildProcess::waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!running()) return false;
        if (ytesting::waitForTcpPort(port, std::chrono::milliseconds(0))) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const bool alive = running();
        if (output().find(text) != std::string::npos) return true;
        if (!alive || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ChildProcess::output() const { return outputPath_.empty() ? std::string() : readFile(outputPath_); }

std::string ChildProcess::commandLine() const {
    std::string s;
    for (const auto& a : argv_) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

std::string ChildProcess::describe(size_t tailBytes) {
    std::ostringstream ss;
    ss << "[" << commandLine() << "] ";
    if (pid_ <= 0) {
        ss << "never started";
    } else if (running()) {
        ss << "running as pid " << pid_;
    } else {
        ss << "exited with status " << *status_;
    }
    std::string out = output();
    if (out.size() > tailBytes) out = "..." + out.substr(out.size() - tailBytes);
    ss << "; output (" << outputPath_ << "):\n" << out;
    return ss.str();
}

}  // namespace ytesting

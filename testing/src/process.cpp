#include "ytesting/process.h"

#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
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

// Children are forked on one thread that lives as long as the process: a
// child asks to be killed when its parent ends, and the kernel takes the end
// of the thread that forked it for that end, so forking on a short-lived
// caller's thread would take the child down with that thread.
class SpawnThread {
public:
    SpawnThread() {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [this] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        }).detach();
    }
    void run(const std::function<void()>& job) {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back([&] {
                job();
                done.set_value();
            });
        }
        wake_.notify_one();
        finished.wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

// The process's spawn thread; a forked child (a death test, a writer process)
// has none of its parent's threads and starts its own.
SpawnThread& spawnThread() {
    static std::mutex mutex;
    static SpawnThread* thread = nullptr;  // never ends, never destroyed
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (!thread || owner != ::getpid()) {
        thread = new SpawnThread;
        owner = ::getpid();
    }
    return *thread;
}

// The process groups of this process's children, killed when this process
// ends, however it ends: the kernel kills a child whose parent dies (see
// forkExec), but not what that child started in turn. A small process of its
// own (a fork of this one, which is not its parent: a test that waits for any
// child of its own never meets it) reads the groups from a socket of which only
// this process holds the other end; when that end closes, this process has
// ended, and it kills every group still on its list.
class GroupReaper {
public:
    // The reaper of this process is started at the first watch (in a forked
    // child: that child's own; the handler below has closed the parent's end
    // there).
    static void watch(pid_t group) { reaper(true)->send(group); }
    static void forget(pid_t group) {
        if (GroupReaper* r = reaper(false)) r->send(-group);
    }

private:
    static constexpr int kMaxGroups = 4096;

    static GroupReaper* reaper(bool start) {
        static std::mutex mutex;
        static GroupReaper* self = nullptr;  // lives as long as the process
        std::lock_guard<std::mutex> lock(mutex);
        if (!self) {
            self = new GroupReaper;
            ::pthread_atfork(nullptr, nullptr, [] {
                const int fd = self->fd_.exchange(-1);
                if (fd >= 0) ::close(fd);
            });
        }
        if (self->owner_ != ::getpid()) {
            if (!start) return nullptr;
            self->owner_ = ::getpid();
            self->start();
        }
        return self;
    }

    void send(int32_t value) {
        const int fd = fd_.load();
        if (fd < 0) return;
        while (::send(fd, &value, sizeof value, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }

    void start() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        const pid_t middle = ::fork();
        if (middle == 0) {
            // Only async-signal-safe calls from here on. The handler of fork
            // has closed this process's copy of the other end.
            if (::fork() != 0) ::_exit(0);
            run(ends[1]);
        }
        ::close(ends[1]);
        if (middle < 0) {
            ::close(ends[0]);
            return;
        }
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
        fd_.store(ends[0]);
    }

    [[noreturn]] static void run(int in) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) ::sigaction(sig, &ignore, nullptr);
        // It holds none of the starter's files (a listening socket kept open
        // here would keep accepting for a server the test has closed).
        if (in != 3 && ::dup2(in, 3) < 0) ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0)
            for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
            for (int fd = 4; fd < 65536; ++fd) ::close(fd);
        pid_t groups[kMaxGroups];
        int count = 0;
        int32_t value = 0;
        size_t have = 0;
        for (;;) {
            const ssize_t n = ::read(3, reinterpret_cast<char*>(&value) + have, sizeof value - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<size_t>(n);
            if (have < sizeof value) continue;
            have = 0;
            if (value > 0 && count < kMaxGroups) {
                groups[count++] = value;
            } else if (value < 0) {
                for (int i = 0; i < count; ++i)
                    if (groups[i] == -value) {
                        groups[i] = groups[--count];
                        break;
                    }
            }
        }
        for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
        ::_exit(0);
    }

    std::atomic<int> fd_{-1};
    pid_t owner_ = 0;
};

// Starts the program in a process group of its own, with standard input from
// /dev/null and its output in outputPath; the child is killed when this
// process ends, however it ends (a peer never outlives its test). The child
// joins the network namespace netns names (the caller's thread's: a test that
// runs in a namespace of its own runs its tools there, not on the host). The
// pid, or -1 with *error set when the program could not be started.
pid_t forkExec(const std::string& exe, char* const* argv, char* const* envp, const std::string& outputPath,
               const std::string& workDir, int netns, int* error) {
    int report[2];  // the child's exec failure, as its errno; closed by a successful exec
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::close(report[0]);
        auto fail = [&](int e) {
            while (::write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        };
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
        struct stat wanted {}, own {};
        if (netns >= 0 && ::fstat(netns, &wanted) == 0 && ::stat("/proc/self/ns/net", &own) == 0 &&
            wanted.st_ino != own.st_ino && ::setns(netns, CLONE_NEWNET) != 0)
            fail(errno);
        ::setpgid(0, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        sigset_t empty;
        sigemptyset(&empty);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) fail(errno);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) fail(errno);
        if (in > 2) ::close(in);
        if (out > 2) ::close(out);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) fail(errno);
        ::execve(exe.c_str(), argv, envp);
        fail(errno);
    }
    ::close(report[1]);
    if (pid < 0) {
        *error = errno;
        ::close(report[0]);
        return -1;
    }
    int childError = 0;
    ssize_t n;
    while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        *error = childError;
        return -1;
    }
    return pid;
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

    const std::string workDir = options.workDir;
    pid_t pid = -1;
    int error = 0;
    // The spawn thread may sit in another network namespace than this thread.
    const int netns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    spawnThread().run([&] { pid = forkExec(exe, argv.data(), envp.data(), outputPath_, workDir, netns, &error); });
    if (netns >= 0) ::close(netns);
    if (pid < 0) throw std::runtime_error("cannot start " + commandLine() + ": " + std::strerror(error));
    pid_ = pid;
    GroupReaper::watch(pid);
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
        GroupReaper::forget(pid_);
        reap(true);
    } else {
        GroupReaper::forget(pid_);
    }
    return status_ ? *status_ : -1;
}

bool ChildProcess::waitForTcpPort(uint16_t port, std::chrono::milliseconds timeout, int* error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int last = 0;
    for (;;) {
        if (error) *error = last;
        if (!running()) return false;
        if (ytesting::waitForTcpPort(port, std::chrono::milliseconds(0), "127.0.0.1", &last)) return true;
        if (error) *error = last;
        if (!connectErrorPasses(last) || std::chrono::steady_clock::now() >= deadline) return false;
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

// A live stream pulled by N subscribers, each its own process, for the growth
// benchmarks: the local peers program (ytesting_live_peers) serves the
// stream, yms_stream_peer publishes it, and N subscriber processes pull it
// side by side (the engine's, the standalone RTC library's through
// yrtc_stream_peer, ffmpeg). A round's time is the CPU a subscriber used a
// second in its own steady window (its threads' run time), averaged over the
// N: 10 ms is 1 % of a core. Each subscriber's window opens 2 s after its own
// first picture (ffmpeg waits for the stream's next key picture, one every
// 4 s, and then decodes what it buffered in one burst; the engine's start-up
// falls elsewhere) and lasts kWindowSeconds, four key-picture periods, so
// neither side's start-up nor where a key picture fell moves the figure. The
// Node.js subscriber's start-up lasts longer: its frames are fresh memory
// until the JavaScript engine first collects, about 3.5 s in (at 640x480,
// every 32 MB of picture buffers), and that first collection is its dearest.
// The window holds several of those collection cycles, so it weighs that
// start-up once against the steady cycles after it, not as the larger part.
// Their whole lives (what the kernel counted once they were reaped) are a
// counter, and so is each one's resident set as its window closes. The
// engine's subscribers and ffmpeg's are measured the same way.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_clocks.h"
#include "peer_window.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

extern char** environ;

namespace growth {

// A subscriber's steady window: from its first picture + kWindowDelaySeconds,
// kWindowSeconds long. A subscriber pulls for kPullSeconds, room for a first
// picture up to 6 s late.
constexpr int kWindowDelaySeconds = 2;
constexpr int kWindowSeconds = 16;
constexpr int kPullSeconds = 24;

// The text a subscriber's output holds once it has its first picture: the
// peers' "first" line (peer_window.h), or a progress report of ffmpeg
// (-progress pipe:1) that counts one picture or more.
inline bool hasFirstPicture(const std::string& out) {
    if (out.find("first\n") != std::string::npos) return true;
    static const std::regex progress("(^|\n)frame=0*[1-9]");
    return std::regex_search(out, progress);
}

// The pictures ffmpeg has put out so far: the last "frame=" of its progress
// reports (-1: none yet).
inline long long progressPictures(const std::string& out) {
    size_t at = out.rfind("\nframe=");
    if (at == std::string::npos) {
        if (out.compare(0, 6, "frame=") != 0) return -1;
        at = 0;
    } else {
        ++at;
    }
    return std::strtoll(out.c_str() + at + 6, nullptr, 10);
}

inline std::string binDir() {
    const char* dir = std::getenv("YALO_BIN_DIR");
    if (dir) return dir;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return ".";
    self[n] = 0;
    std::string path(self);
    return path.substr(0, path.rfind('/'));
}

// CPU seconds a running process has used so far: the run time of each of its
// live threads (nanoseconds, /proc/<pid>/task/*/schedstat); 0 once it is gone.
inline double processCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    unsigned long long ns = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long run = 0;
        if (std::fscanf(f, "%llu", &run) == 1) ns += run;
        std::fclose(f);
    }
    closedir(dir);
    return static_cast<double>(ns) / 1e9;
}

// The peers program, kept alive through its standard input; its first line
// holds the addresses.
class Peers {
public:
    Peers(const std::string& protocol, const std::string& stream, const std::string& dataHome) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = binDir() + "/ytesting_live_peers";
        std::vector<std::string> args = {program, "--protocol", protocol, "--stream", stream, "--data-home", dataHome};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        FILE* f = fdopen(out[0], "r");
        char line[4096];
        if (f && std::fgets(line, sizeof(line), f)) first_ = line;
        // The rest of its output (the requests it saw) is not needed.
        if (f) reader_ = std::thread([f] {
                char rest[4096];
                while (std::fgets(rest, sizeof(rest), f)) {
                }
                std::fclose(f);
            });
    }
    ~Peers() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable()) reader_.join();
    }
    // CPU seconds the program has used so far (its media nodes' relaying).
    double cpuSeconds() const { return processCpuSeconds(pid_); }
    // A field of the first line ("service", "rtmp", ...).
    std::string field(const std::string& name) const {
        std::smatch m;
        if (!std::regex_search(first_, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return std::string();
        return m[1];
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string first_;
    std::thread reader_;
};

struct Subscriber {
    std::unique_ptr<ytesting::ChildProcess> process;
    long long pictures = -1, soundMs = -1;
    double windowS = 0, ownCpuS = 0;
    // The steady window: when it opened (-1: not yet), the CPU then, and
    // the CPU a second over it once it closed (-1: not yet), its length;
    // ffmpeg's pictures put out at its two edges (-1: no progress report).
    double openedAtS = -1, cpuAtOpenS = 0, steadyCorePct = -1, steadyS = 0;
    long long picturesAtOpen = -1, picturesAtClose = -1;
    long maxRssKb = 0;
    long rssAtCloseKb = 0;  // its resident set as the window closed
};

// A running process's resident set now, in kB (/proc/<pid>/status; 0 once it is gone).
inline long residentKb(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof(line), f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

struct Round {
    std::string failure;
    double cpuPerSubscriberS = 0;  // what the kernel counted for the subscribers' whole lives, over N
    double steadyCorePct = 0;      // their CPU while all pulled (start-up and release left out), over N, % of a core
    double seconds = 0;            // how long each subscriber pulled
    double publisherCpuS = -1;     // the publisher's own CPU over its whole run
    double nodesCpuPerSubscriberS = 0;  // the peers program's media nodes while the subscribers ran, over N
    double picturesMinPct = 0, picturesMeanPct = 0, soundMinPct = 0;
    double maxRssMb = 0;  // the largest subscriber's, from its own report (engine subscribers)
    // The subscribers' resident sets as their windows closed, every kind
    // alike: the mean and the largest of the N, MB.
    double rssMeanMb = 0, rssLargestMb = 0;
    // What the stream added to the largest subscriber's resident set and its
    // anonymous part (while pulling, over before the pull started).
    double addedRssMb = 0, addedAnonMb = 0;
};

// One round: `subscriber(i, service, stream, peers, seconds)` gives the
// program and the arguments of subscriber i (`peers.field` has the RTMP URL
// and the RTC library's lookup); subscribers that print the "peer" line of
// yms_stream_peer are counted by it, ffmpeg by its progress reports, others
// by CPU only.
template <typename SubscriberCommand>
Round run(const std::string& protocol, int n, int seconds, SubscriberCommand subscriber) {
    Round r;
    static int round = 0;
    const std::string stream = "growth" + std::to_string(getpid()) + "x" + std::to_string(++round);
    ytesting::TempDir dir("stream_growth");
    const std::string home = dir.subdir("home");
    Peers peers(protocol, stream, home);
    const std::string service = peers.field("service");
    if (service.empty()) {
        r.failure = "the peers program did not start";
        return r;
    }
    ytesting::ProcessOptions env;
    env.env = {"XDG_DATA_HOME=" + home, "XDG_CONFIG_HOME=" + home};
    ytesting::ChildProcess publisher;
    publisher.start(binDir() + "/yms_stream_peer",
                    {"push", service, stream, protocol, std::to_string(seconds + 7)}, env);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // connected and sending
    std::vector<Subscriber> subs(static_cast<size_t>(n));
    const double before = bench_clocks::childrenCpuSeconds();
    const double nodesBefore = peers.cpuSeconds();
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> command = subscriber(i, service, stream, peers, seconds);
        const std::string program = command.front();
        command.erase(command.begin());
        subs[static_cast<size_t>(i)].process = std::make_unique<ytesting::ChildProcess>();
        subs[static_cast<size_t>(i)].process->start(program, command, env);
    }
    // Each subscriber's steady window, opened and closed on a 50 ms poll.
    const auto started = std::chrono::steady_clock::now();
    const auto sinceStart = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::vector<double> firstAtS(subs.size(), -1);
    size_t closed = 0;
    while (closed < subs.size() && r.failure.empty() && sinceStart() < seconds + 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (size_t i = 0; i < subs.size(); ++i) {
            Subscriber& s = subs[i];
            if (firstAtS[i] < 0) {
                if (hasFirstPicture(s.process->output())) firstAtS[i] = sinceStart();
                continue;
            }
            if (s.openedAtS < 0 && sinceStart() >= firstAtS[i] + kWindowDelaySeconds) {
                s.cpuAtOpenS = processCpuSeconds(s.process->pid());
                s.openedAtS = sinceStart();
                s.picturesAtOpen = progressPictures(s.process->output());
            } else if (s.openedAtS >= 0 && s.steadyCorePct < 0 && sinceStart() >= s.openedAtS + kWindowSeconds) {
                if (!s.process->running()) {
                    r.failure = "a subscriber ended before its steady window closed: " + s.process->describe(600);
                    break;
                }
                const double spent = processCpuSeconds(s.process->pid()) - s.cpuAtOpenS;
                s.rssAtCloseKb = residentKb(s.process->pid());
                s.steadyS = sinceStart() - s.openedAtS;
                s.steadyCorePct = 100.0 * spent / s.steadyS;
                s.picturesAtClose = progressPictures(s.process->output());
                ++closed;
            }
        }
    }
    if (closed < subs.size() && r.failure.empty())
        r.failure = "a subscriber's steady window did not close before its pull ended";
    for (auto& s : subs) {
        r.steadyCorePct += s.steadyCorePct / n;
        r.rssMeanMb += s.rssAtCloseKb / 1024.0 / n;
        r.rssLargestMb = std::max(r.rssLargestMb, s.rssAtCloseKb / 1024.0);
    }
    for (auto& s : subs) {
        if (!s.process->waitForExit(std::chrono::seconds(seconds + 30))) {
            r.failure = "a subscriber did not end: " + s.process->describe(600);
            s.process->stop();
        }
    }
    const double spent = bench_clocks::childrenCpuSeconds() - before;
    r.nodesCpuPerSubscriberS = (peers.cpuSeconds() - nodesBefore) / n;
    publisher.waitForExit(std::chrono::seconds(30));
    publisher.stop();
    r.cpuPerSubscriberS = spent / n;
    r.seconds = seconds;
    {
        std::smatch m;
        const std::string out = publisher.output();
        if (std::regex_search(out, m, std::regex("peer \\d+ [0-9.]+ \\d+ ([0-9.]+) \\d+")))
            r.publisherCpuS = std::stod(m[1]);
    }
    double minPictures = 1e9, sumPictures = 0, minSound = 1e9;
    bool reported = false;
    for (auto& s : subs) {
        std::smatch m;
        const std::string out = s.process->output();
        // The four memory figures at the end are the engine subscriber's own.
        static const std::regex line(
            "peer (\\d+) ([0-9.]+) (\\d+) ([0-9.]+) (\\d+) \\d+ (\\d+)(?: (\\d+) (\\d+) (\\d+) (\\d+))?");
        if (!std::regex_search(out, m, line)) {
            // ffmpeg: the pictures it put out over its CPU window, against
            // the publisher's 20 a second of it (its reports come every
            // 0.1 s, so each edge may be off by two pictures).
            if (s.picturesAtOpen < 0 || s.picturesAtClose < s.picturesAtOpen || s.steadyS <= 0) continue;
            reported = true;
            const double pct = 100.0 * static_cast<double>(s.picturesAtClose - s.picturesAtOpen) /
                               (s.steadyS * 1000.0 / PeerWindow::kFrameMs);
            minPictures = std::min(minPictures, pct);
            sumPictures += pct;
            continue;
        }
        reported = true;
        const double window = std::stod(m[2]);
        // Pictures against those the window's timestamps span (peer_window.h).
        const double due = std::stod(m[6]);
        const double pct = due > 0 ? 100.0 * std::stod(m[1]) / due : 0;
        const double sound = window > 0 ? 100.0 * std::stod(m[3]) / (1000.0 * window) : 0;
        minPictures = std::min(minPictures, pct);
        minSound = std::min(minSound, sound);
        sumPictures += pct;
        r.maxRssMb = std::max(r.maxRssMb, std::stod(m[5]) / 1024.0);
        if (m[7].matched) {
            r.addedRssMb = std::max(r.addedRssMb, (std::stod(m[9]) - std::stod(m[7])) / 1024.0);
            r.addedAnonMb = std::max(r.addedAnonMb, (std::stod(m[10]) - std::stod(m[8])) / 1024.0);
        }
    }
    if (reported) {
        r.picturesMinPct = minPictures;
        r.picturesMeanPct = sumPictures / n;
        if (minSound < 1e9) r.soundMinPct = minSound;
    }
    return r;
}

inline void report(benchmark::State& state, const Round& r) {
    if (!r.failure.empty()) {
        state.SkipWithError(r.failure.c_str());
        return;
    }
    // The time of a round is the CPU each subscriber cost while all of them
    // pulled, per second: ms of CPU a second (10 ms: 1 % of a core).
    state.SetIterationTime(r.steadyCorePct / 100.0);
    state.counters["subscribers"] = static_cast<double>(state.range(0));
    state.counters["core_pct_per_subscriber"] = r.steadyCorePct;
    state.counters["whole_run_cpu_s_per_subscriber"] = r.cpuPerSubscriberS;
    state.counters["nodes_cpu_s_per_subscriber"] = r.nodesCpuPerSubscriberS;
    if (r.publisherCpuS >= 0) state.counters["publisher_cpu_s"] = r.publisherCpuS;
    if (r.rssMeanMb > 0) {
        state.counters["rss_mb"] = r.rssMeanMb;
        state.counters["rss_largest_mb"] = r.rssLargestMb;
    }
    if (r.picturesMeanPct > 0) {
        state.counters["pictures_min_pct"] = r.picturesMinPct;
        state.counters["pictures_mean_pct"] = r.picturesMeanPct;
        // Sound that reaches the consumer (the RTMP pull plays its sound
        // to the speaker sink only).
        if (r.soundMinPct > 0) state.counters["sound_min_pct"] = r.soundMinPct;
        if (r.maxRssMb > 0) state.counters["max_rss_mb"] = r.maxRssMb;
        if (r.addedRssMb > 0) {
            state.counters["added_rss_mb"] = r.addedRssMb;
            state.counters["added_anon_mb"] = r.addedAnonMb;
        }
    }
}

}  // namespace growth

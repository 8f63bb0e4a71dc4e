/*
 * Checks the helpers the other tests stand on: temporary folders, free ports, program lookup and
 * above all child processes. Most ChildProcess cases start a small shell script, wait for a word
 * it prints, then stop it and compare the status, which is 128 plus the signal number for a killed
 * child. One case runs this same test program a second time: a static initializer sees an
 * environment variable and turns that run into the parent to be killed.
 */
#include "ytesting/net.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; the list is copied for the second run of this
// program.
extern char** environ;

using namespace std::chrono_literals;

namespace {

TEST(TempDir, HoldsFilesAndIsRemovedWithEverythingInIt) {
    std::string path;
    {
        ytesting::TempDir dir("ytesting-selftest");
        path = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        // The length 3 is given because a string built from the bare literal would end at the zero
        // byte. The write also has to create the folders a and b.
        const std::string f = dir.write("a/b/c.txt", std::string("x\0y", 3));
        EXPECT_EQ(ytesting::readFile(f), std::string("x\0y", 3));
        EXPECT_TRUE(std::filesystem::is_directory(dir.subdir("d/e")));
        EXPECT_EQ(dir.file("z"), path + "/z");
        dir.write(".hidden", "");
        // The list is sorted, includes hidden names and does not go into subfolders. There is no
        // "z", since file() only makes a path.
        EXPECT_EQ(ytesting::listDir(path), (std::vector<std::string>{".hidden", "a", "d"}));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // A missing folder reads as an empty list and a missing file as an empty string; neither
    // throws.
    EXPECT_TRUE(ytesting::listDir(path).empty());
    EXPECT_EQ(ytesting::readFile(path + "/a/b/c.txt"), "");
}

TEST(FreePorts, CanBeBoundAgain) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const uint16_t port = type == SOCK_STREAM ? ytesting::freeTcpPort() : ytesting::freeUdpPort();
        ASSERT_NE(port, 0);
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // The bind would fail if the helper still held the port it returned.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ::close(fd);
    }
    EXPECT_FALSE(ytesting::waitForTcpPort(ytesting::freeTcpPort(), 0ms));
}

TEST(FindProgram, FindsInstalledAndNamesTheMissingOne) {
    EXPECT_FALSE(ytesting::findProgram("sh").empty());
    EXPECT_EQ(ytesting::findProgram("/bin/sh"), "/bin/sh");
    EXPECT_EQ(ytesting::findProgram("ytesting-no-such-program"), "");
    try {
        ytesting::requireProgram("ytesting-no-such-program", "some-package");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'ytesting-no-such-program'"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("some-package"), std::string::npos);
    }
    ytesting::ChildProcess p;
    EXPECT_THROW(p.start("ytesting-no-such-program", {}), std::runtime_error);
    // After the failed start there is no child, and stop says so with -1.
    EXPECT_EQ(p.stop(), -1);
}

TEST(ChildProcess, PassesEnvCapturesOutputAndStopsWithSigterm) {
    // Declared before the process, so the folder is destroyed after it: the log and the working
    // folder outlast the object that uses them.
    ytesting::TempDir dir;
    ytesting::ChildProcess p;
    ytesting::ProcessOptions opts;
    opts.env = {"YTESTING_VALUE=hello there"};
    opts.outputFile = dir.file("out.log");
    opts.workDir = dir.path();
    // "ready" is printed last, so once it is seen the other lines are in the file too. exec puts
    // sleep in the shell's place, so the signal meets a program with the default action for
    // SIGTERM.
    p.start("sh", {"-c", "echo \"v=$YTESTING_VALUE\"; pwd; echo err >&2; echo ready; exec sleep 30"}, opts);
    ASSERT_TRUE(p.waitForOutput("ready", 5s)) << p.describe();
    EXPECT_TRUE(p.running());
    const std::string out = ytesting::readFile(dir.file("out.log"));
    EXPECT_NE(out.find("v=hello there"), std::string::npos);
    // canonical resolves links in the temporary folder's path, as the path printed by pwd may have
    // them resolved.
    EXPECT_NE(out.find(std::filesystem::canonical(dir.path()).string()), std::string::npos);
    EXPECT_NE(out.find("err"), std::string::npos);
    EXPECT_EQ(p.stop(), 128 + SIGTERM);
    EXPECT_FALSE(p.running());
}

// True once the process is gone (dead, maybe not yet reaped by init) within timeout.
bool endsWithin(const std::string& pid, std::chrono::milliseconds timeout) {
    // An empty stat means that the process is gone. Otherwise the state letter stands 2 after the
    // last ')', and Z is a zombie.
    auto dead = [&] {
        const std::string stat = ytesting::readFile("/proc/" + pid + "/stat");
        const size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!dead() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Looks once more, so that an end right at the deadline still counts; with a timeout of 0 the
    // answer is simply the present state.
    return dead();
}

TEST(ChildProcess, KillsWhatIgnoresSigtermAndItsChildren) {
    ytesting::ChildProcess p;
    // A signal ignored by the shell stays ignored in the programs it starts, so the background
    // sleep does not react to SIGTERM either.
    p.start("sh", {"-c", "trap '' TERM; sleep 30 & echo \"bg=$!\"; echo ready; while :; do sleep 0.05; done"});
    ASSERT_TRUE(p.waitForOutput("ready", 5s)) << p.describe();
    const std::string out = p.output();
    // From "bg=123\nready" this takes what lies between "bg=" and the end of the line: 6 - 0 - 3 =
    // 3 characters, "123".
    const std::string bgPid = out.substr(out.find("bg=") + 3, out.find('\n', out.find("bg=")) - out.find("bg=") - 3);
    const auto t0 = std::chrono::steady_clock::now();
    // SIGTERM is ignored for the 200 ms allowed, so the end must come from SIGKILL: 128 + 9 = 137.
    EXPECT_EQ(p.stop(200ms), 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    // The background sleep of the group is gone too.
    EXPECT_TRUE(endsWithin(bgPid, 2s)) << "background child " << bgPid << " survived";
}

// The starting program of ChildProcess.ItsChildrenEndWhenTheProcessThatStartedItIsKilled:
// this test program again, run with YTESTING_STARTER_FD set (a fresh process: a
// fork of a program with threads may not start threads of its own under every
// sanitizer). Before the test runner starts, it starts a shell peer that starts
// a child of its own, reports the child's pid on that descriptor and waits to be
// killed.
[[noreturn]] void RunStarter(int fd) {
    ytesting::ChildProcess p;
    p.start("sh", {"-c", "sleep 30 & echo \"bg=$!\"; echo ready; wait"});
    // "none" tells the reader that the shell never got ready; an empty report means that this
    // program never got as far as writing.
    std::string line = "none\n";
    if (p.waitForOutput("ready", 5s)) {
        const std::string out = p.output();
        const size_t at = out.find("bg=") + 3;
        line = out.substr(at, out.find('\n', at) - at) + "\n";
    }
    (void)!write(fd, line.data(), line.size());
    // Never returns, so p is never destroyed and no clean-up of its own can end the peer: only the
    // kill does. The loop is there because pause returns after a handled signal.
    for (;;) pause();
}

// An initializer at namespace scope runs before main, so a run with the variable set never reaches
// the test runner.
[[maybe_unused]] const bool kStarter = [] {
    if (const char* fd = std::getenv("YTESTING_STARTER_FD")) RunStarter(std::atoi(fd));
    return false;
}();

// The program that started a peer killed outright (a test runner's time-out):
// what the peer started in turn goes too, not only the peer.
TEST(ChildProcess, ItsChildrenEndWhenTheProcessThatStartedItIsKilled) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Put before the copied entries, so that getenv meets this one first. The descriptor keeps its
    // number across execve, as pipe does not mark it close-on-exec.
    std::vector<std::string> envStrings{"YTESTING_STARTER_FD=" + std::to_string(report[1])};
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> env;
    // Pointers are taken only once envStrings is complete, because its growth moves the strings.
    for (auto& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=-*";  // runs no case should the starter not take over
    char* argv[] = {self.data(), filter.data(), nullptr};
    // The arguments and the environment are built before the fork: in a program with threads the
    // child should not allocate memory before it calls execve.
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(report[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execve(self.c_str(), argv, env.data());
        _exit(127);
    }
    // Leaves the starter's side as the writer, so the read below ends if the starter dies without
    // a report.
    close(report[1]);
    std::string bgPid;
    char c;
    while (read(report[0], &c, 1) == 1 && c != '\n') bgPid += c;
    close(report[0]);
    ASSERT_EQ(kill(starter, SIGKILL), 0);
    ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
    ASSERT_NE(bgPid, "none");
    ASSERT_FALSE(bgPid.empty()) << "the starting program did not report";
    EXPECT_TRUE(endsWithin(bgPid, 2s)) << "the peer's child " << bgPid << " outlived the program that started the peer";
    if (!endsWithin(bgPid, 0ms)) kill(std::atoi(bgPid.c_str()), SIGKILL);
}

TEST(ChildProcess, EarlyExitEndsTheWaitsAtOnce) {
    ytesting::ChildProcess p;
    p.start("sh", {"-c", "echo bye; exit 3"});
    const auto t0 = std::chrono::steady_clock::now();
    // The two waits could last 20 s together; they must stay under 5 s because the child has
    // already gone.
    EXPECT_FALSE(p.waitForTcpPort(ytesting::freeTcpPort(), 10s));
    EXPECT_FALSE(p.waitForOutput("never printed", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(p.waitForExit(1s), 3);
    // The status is kept after the child is reaped, so stop repeats 3 instead of reporting a
    // signal.
    EXPECT_EQ(p.stop(), 3);
    EXPECT_NE(p.describe().find("exited with status 3"), std::string::npos);
    EXPECT_NE(p.describe().find("bye"), std::string::npos);
}

}  // namespace

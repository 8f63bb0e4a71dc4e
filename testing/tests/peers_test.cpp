/*
 * Runs real nginx-rtmp and coturn servers and checks them from outside, with ffmpeg, ffprobe,
 * HTTP, STUN and /proc. Two tests start the separate peers program from the folder in
 * YALO_BIN_DIR, one to kill it and look for surviving nginx processes, one to run it without a
 * working loopback. The others hold the server object themselves: start it, use its ports and
 * URLs, then check what clients and log files show.
 */
#include "ytesting/peers.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ytesting/netns.h"
#include "ytesting/tools.h"

using namespace std::chrono_literals;

namespace {

// The body is read to its end before the status is taken, because receiveResponse is what fills
// resp. A failed connection leaves as a Poco exception, with *status untouched.
std::string httpGet(uint16_t port, const std::string& path, int* status) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(req);
    Poco::Net::HTTPResponse resp;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(resp), body);
    *status = resp.getStatus();
    return body;
}

// "<comm>" and the state letter of a process, from /proc/<pid>/stat; empty when it is gone.
std::pair<std::string, char> processState(pid_t pid, pid_t* parent = nullptr) {
    // For a process that is gone the file does not open, the text stays empty and the search for
    // parentheses below ends in the empty result.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may itself hold spaces and parentheses, hence the first '(' and the last ')'. In
    // "42 (a) b) S 7 ..." the name is "a) b", the state S stands 2 after the last ')' and the
    // parent 7 stands 4 after it.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) return {};
    if (parent) *parent = std::atoi(text.c_str() + close + 4);
    return {text.substr(open + 1, close - open - 1), text[close + 2]};
}

// Walks /proc and keeps the processes with this name and this direct parent; grandchildren are not
// found. The list is empty if /proc cannot be opened.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& comm) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        pid_t ppid = 0;
        // Entries that are not numbers give 0 and are passed over. processState has to stand
        // before the ppid comparison, since it fills ppid; for a process that has just gone, the
        // name does not match.
        if (pid > 0 && processState(pid, &ppid).first == comm && ppid == parent) out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
}

// The peers program killed outright (as a test runner's time-out kills): the
// nginx it started goes with it.
TEST(NginxRtmp, EndsWhenTheProgramThatStartedItIsKilled) {
    const char* bin = std::getenv("YALO_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string program = std::string(bin) + "/ytesting_live_peers";
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t peers = fork();
    ASSERT_GE(peers, 0);
    if (peers == 0) {
        // The program gets the pipes as standard input and output. The test keeps the write end of
        // the input open until after the kill, so the program sees no end of input before that.
        dup2(input[0], 0);
        dup2(output[1], 1);
        close(input[1]);
        close(output[0]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves without running the test program's exit
        // handlers in the forked copy.
        _exit(127);
    }
    close(input[0]);
    // With this write end still open here, the read below would never see end of file if the
    // program died before it printed a line.
    close(output[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(output[0], &c, 1) == 1) line += c;
    ASSERT_NE(line.find("\"rtmp\""), std::string::npos) << "the peers program did not start: " << line;
    // Taken before the kill: once their parent is dead these processes get another parent, and the
    // search by parent would miss them.
    const std::vector<pid_t> nginx = childrenNamed(peers, "nginx");
    ASSERT_FALSE(nginx.empty());

    ASSERT_EQ(kill(peers, SIGKILL), 0);
    ASSERT_EQ(waitpid(peers, nullptr, 0), peers);
    close(input[1]);
    close(output[0]);
    // One deadline for all the nginx processes together, not 5 s for each.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (pid_t pid : nginx) {
        auto alive = [pid] {
            // The name is checked as well as the pid, in case the number has passed to another
            // process. A zombie counts as ended, because reaping it is up to its new parent.
            auto state = processState(pid);
            return state.first == "nginx" && state.second != 'Z' && state.second != 'X';
        };
        while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive()) << "nginx " << pid << " outlived the program that started it";
        // Cleans up after a failure, so that no nginx is left running on the machine.
        if (alive()) kill(pid, SIGKILL);
    }
}

// The peers program where the loopback interface is down (a namespace of
// its own): nginx starts, but nothing reaches it. The program ends at once
// naming the connect error, and does not put it on nginx.
TEST(NginxRtmp, PeersProgramWithLoopbackDownNamesTheConnectError) {
    const char* bin = std::getenv("YALO_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ytesting::ToolResult r;
    double seconds = 0;
    try {
        ytesting::runInNetworkNamespace([&] {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq req{};
            std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
            // The present flags are read first, so that only IFF_UP is cleared and the rest are
            // written back as they were.
            bool down = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &req) == 0;
            req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_UP);
            down = down && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
            if (fd >= 0) close(fd);
            // The catch below turns a runtime_error into a skip, so a machine that does not allow
            // this setup does not fail the test.
            if (!down) throw std::runtime_error("cannot take loopback down");
            const auto start = std::chrono::steady_clock::now();
            r = ytesting::runTool(std::string(bin) + "/ytesting_live_peers", {}, 15s);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no network namespace: " << e.what();
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_LT(seconds, 5.0) << r.output;
    EXPECT_NE(r.output.find("nginx-rtmp is running but a connection to 127.0.0.1:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" fails: Connection timed out (is the loopback interface up?)"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("did not start"), std::string::npos) << r.output;
}

TEST(NginxRtmp, AcceptsAPublishThatFfprobeReadsBack) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ASSERT_NE(nginx.rtmpPort(), 0);

    std::string out;
    // -re reads the source at its own frame rate, so the 2 s clip is published over about 2 s, as
    // a live source would be.
    const int status = ytesting::runFfmpeg({"-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2",
                                            "-c:v", "libx264", "-f", "flv", nginx.rtmpUrl("test")},
                                           &out);
    ASSERT_EQ(status, 0) << out << "\nnginx: " << nginx.process().describe();

    const std::string file = nginx.recordingOf("test");
    ASSERT_TRUE(std::filesystem::exists(file)) << nginx.process().describe();
    // The same recording is probed twice, once from disk and once through nginx's HTTP port, which
    // shows that both ways lead to it.
    for (const std::string& input : {file, nginx.httpUrl("/rec/test.flv")}) {
        SCOPED_TRACE(input);
        const std::string probe = ytesting::ffprobe(input);
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
    }

    int code = 0;
    const std::string stat = httpGet(nginx.httpPort(), "/stat", &code);
    EXPECT_EQ(code, 200);
    EXPECT_NE(stat.find("<nginx_rtmp_version>"), std::string::npos);

    nginx.stop();
    EXPECT_FALSE(nginx.process().running());
    // The session's line went to the access log in nginx's own folder, not
    // the system's log folder.
    const std::string log = ytesting::readFile(nginx.prefix() + "/logs/access.log");
    EXPECT_NE(log.find("PUBLISH \"live\" \"test\""), std::string::npos) << log;
}

TEST(NginxRtmp, ShowsALivePublisherAndDropsItOnRequest) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::ChildProcess publisher;
    // With -re and -t 30 the publisher would run for about 30 s, so an exit within the 10 s
    // allowed below comes from the drop and not from the clip's end.
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                    {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-t",
                     "30", "-c:v", "libx264", "-preset", "ultrafast", "-f", "flv", nginx.rtmpUrl("cam")});
    ASSERT_TRUE(nginx.waitForPublisher("cam", 10s)) << publisher.describe() << "\n" << nginx.stat();
    EXPECT_FALSE(nginx.waitForPublisher("other", 0ms));
    EXPECT_EQ(nginx.dropPublisher("cam"), 1);
    // The publisher sees its connection go and gives up long before its 30 s.
    const auto status = publisher.waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << publisher.describe();
    // A non-zero status shows that ffmpeg ended on an error, not by finishing.
    EXPECT_NE(*status, 0);
}

TEST(CoturnStun, AnswersABindingWithTheXorMappedAddress) {
    ytesting::CoturnStun stun;
    stun.start();
    uint16_t localPort = 0;
    const auto mapped = ytesting::stunBinding("127.0.0.1", stun.port(), 2s, &localPort);
    ASSERT_TRUE(mapped.has_value()) << stun.process().describe();
    EXPECT_EQ(mapped->ip, "127.0.0.1");
    EXPECT_EQ(mapped->port, localPort);

    stun.stop();
    const auto t0 = std::chrono::steady_clock::now();
    // With the server stopped the query must come back empty, and in bounded time: 200 ms are
    // asked for, under 2 s accepted.
    EXPECT_FALSE(ytesting::stunBinding("127.0.0.1", stun.port(), 200ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace

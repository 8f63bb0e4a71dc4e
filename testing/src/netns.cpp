/*
 * Runs a test body inside a fresh network namespace and shapes its traffic by starting nft, tc and
 * ip as child programs. A namespace belongs to the thread that made it, and a child process
 * inherits that of the thread that forks it, so the helpers are to be called from within the body
 * given to runInNetworkNamespace. Called elsewhere, they would act on the network of the calling
 * thread.
 */
#include "ytesting/netns.h"

#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <thread>

#include "ytesting/process.h"
#include "ytesting/tools.h"

namespace ytesting {

namespace {

void loopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("no socket in the namespace: ") + strerror(errno));
    ifreq req{};
    strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    // A new namespace starts with its loopback down. The flags are read first so that IFF_UP joins
    // those already set; if the read failed, nothing is written.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    // Saved before close, which may set errno itself.
    const int err = errno;
    close(fd);
    if (!ok) throw std::runtime_error(std::string("cannot bring loopback up: ") + strerror(err));
}

void run(const std::string& program, const std::string& package, const std::vector<std::string>& args) {
    ToolResult r = runTool(requireProgram(program, package), args, std::chrono::seconds(10));
    if (r.status != 0) {
        std::string line = program;
        for (const std::string& a : args) line += " " + a;
        throw std::runtime_error(line + " failed: " + r.output);
    }
}

}  // namespace

// The caller's thread stays in its own namespace. An exception leaving a thread's function would
// end the process, so it is carried over and thrown again after the join.
void runInNetworkNamespace(const std::function<void()>& body) {
    std::exception_ptr error;
    // unshare(CLONE_NEWNET) moves only the calling thread.
    std::thread worker([&]() {
        try {
            if (unshare(CLONE_NEWNET) != 0)
                throw std::runtime_error(std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno) +
                                         " (the tests need CAP_SYS_ADMIN or user namespaces)");
            loopbackUp();
            body();
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error) std::rethrow_exception(error);
}

// The generator draws 0 to 99, so 30 percent drops the draws 0 to 29. Adding the table and chain
// again is harmless, but each call appends a rule: two calls with 50 on one port let about a
// quarter through.
void nftDropUdp(uint16_t port, int percent) {
    const std::string table = "ytesting";
    run("nft", "nftables", {"add", "table", "inet", table});
    run("nft", "nftables",
        {"add", "chain", "inet", table, "input", "{ type filter hook input priority 0 ; policy accept ; }"});
    run("nft", "nftables",
        {"add", "rule", "inet", table, "input", "udp", "dport", std::to_string(port), "numgen", "random", "mod", "100",
         "<", std::to_string(percent), "drop"});
}

// Replace works with or without an earlier cap. Both directions of a loopback connection leave
// through lo, so they share the rate.
void tcRateCap(int kbit, int burstBytes, int latencyMs) {
    run("tc", "iproute2",
        {"qdisc", "replace", "dev", "lo", "root", "tbf", "rate", std::to_string(kbit) + "kbit", "burst",
         std::to_string(burstBytes), "latency", std::to_string(latencyMs) + "ms"});
}

// Throws when no queue discipline was set, as tc then refuses the deletion.
void tcClearRateCap() { run("tc", "iproute2", {"qdisc", "del", "dev", "lo", "root"}); }

// Tries the real thing, since the kernel module may be absent. The add also fails, giving false,
// while a rate cap is in place on lo.
bool netemAvailable() {
    const std::string tc = requireProgram("tc", "iproute2");
    ToolResult r = runTool(tc, {"qdisc", "add", "dev", "lo", "root", "netem", "delay", "1ms"}, std::chrono::seconds(10));
    if (r.status != 0) return false;
    runTool(tc, {"qdisc", "del", "dev", "lo", "root"}, std::chrono::seconds(10));
    return true;
}

std::string addTestInterface() {
    const std::string ip = requireProgram("ip", "iproute2");
    const auto ok = [&](const std::vector<std::string>& args) {
        return runTool(ip, args, std::chrono::seconds(10)).status == 0;
    };
    if (ok({"link", "add", "ytest0", "type", "veth", "peer", "name", "ytest1"})) {
        run("ip", "iproute2", {"addr", "add", "10.77.0.1/24", "dev", "ytest0"});
        // The peer is raised too: a veth end has a carrier only while both are up.
        run("ip", "iproute2", {"link", "set", "ytest1", "up"});
        run("ip", "iproute2", {"link", "set", "ytest0", "up"});
        return "10.77.0.1";
    }
    run("ip", "iproute2", {"addr", "add", "127.0.0.2/32", "dev", "lo"});
    return "127.0.0.2";
}

}  // namespace ytesting

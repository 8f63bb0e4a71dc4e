// Network monitor over fixture /sys and /proc trees, and the ping tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>
#include <thread>

#include "NetworkMonitor.h"
#include "PingTest.h"
#include "log_capture.h"
#include "media_utils.h"
#include "rtc_base/fakeclock.h"
#include "rtc_base/time_utils.h"
#include "ytesting/netns.h"
#include "ytesting/tools.h"

namespace {

// Lays out a throwaway tree shaped like /sys and /proc and hands its two roots to a
// NetworkMonitor. Files can be rewritten while the monitor lives; the destructor deletes the tree,
// so no monitor may be asked anything after the fixture has gone.
struct NetFixture {
    std::string root;
    NetFixture() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/netmonXXXXXX";
        root = mkdtemp(tmpl);
        std::system(("mkdir -p " + root + "/sys/class/net " + root + "/proc/net").c_str());
        // Leaves a route table holding just the heading, so until a test calls routes() itself no
        // adapter counts as connected.
        routes("");
    }
    ~NetFixture() { std::system(("rm -rf " + root).c_str()); }
    // A wireless adapter differs from a wired one by a subdirectory named wireless. Each temporary
    // stream closes at the end of its statement, so the contents are on disk before a monitor
    // looks.
    void adapter(const std::string& name, bool wireless, const std::string& state = "up") {
        std::string d = root + "/sys/class/net/" + name;
        mkdir(d.c_str(), 0755);
        std::ofstream(d + "/type") << "1\n";
        std::ofstream(d + "/operstate") << state << "\n";
        if (wireless) mkdir((d + "/wireless").c_str(), 0755);
    }
    // Replaces the whole table with one default route (destination and mask both zero) per name in
    // a comma-separated list without spaces. Opening the stream truncates the file, so earlier
    // routes vanish.
    void routes(const std::string& ifaces) {
        std::ofstream out(root + "/proc/net/route");
        out << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        size_t pos = 0;
        while (pos < ifaces.size()) {
            size_t comma = ifaces.find(',', pos);
            // For "wlan0,eth0" the first pass finds the comma at 5, takes five characters and
            // moves pos to 6. The second finds none, takes the rest and sets pos to the size,
            // which ends the loop.
            std::string name = ifaces.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            out << name << "\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
            pos = comma == std::string::npos ? ifaces.size() : comma + 1;
        }
    }
    // link is the raw figure and not a percentage: 56 is read as 80 %, which fits a full scale of
    // 70. The file is rewritten on each call, so it describes one interface at a time.
    void wirelessQuality(const std::string& name, int link) {
        std::ofstream(root + "/proc/net/wireless") << "Inter-| sta-|   Quality        |\n face | tus | link level noise |\n"
                                                   << " " << name << ": 0000   " << link << ".  -54.  -256  0 0 0 0 0 0\n";
    }
    platform_os::NetRoots roots() const { return platform_os::NetRoots{root + "/sys", root + "/proc"}; }
};

}  // namespace

// wlan0 is created first and routed first, yet eth0 must head the list, so the order comes from
// the adapter type. eth1 and eth2 each miss one of the two conditions for being listed.
TEST(NetworkMonitorTest, WiredBeforeWirelessAndOnlyInternetConnections) {
    NetFixture f;
    f.adapter("wlan0", true);
    f.adapter("eth0", false);
    f.adapter("eth1", false);          // up, but no default route
    f.adapter("eth2", false, "down");  // route, but down
    f.routes("wlan0,eth0,eth2");
    f.wirelessQuality("wlan0", 56);  // 80 %
    NetworkMonitor monitor(f.roots());
    auto list = monitor.getConnections();
    // Fatal on purpose: the checks below index list[0] and list[1].
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1, list[0].type);
    EXPECT_EQ(Utils::utf8ToWideString(platform_os::adapterGuid("eth0")), list[0].adapterId);
    EXPECT_EQ(2, list[1].type);
    EXPECT_EQ(2, monitor.getWifiSignalLevel(list[1].adapterId));  // quality 80 -> -60 dBm -> 2
    // A wired adapter has no signal level and an unknown id has no type; both queries answer 0
    // instead of failing.
    EXPECT_EQ(0, monitor.getWifiSignalLevel(list[0].adapterId));
    EXPECT_EQ(0, monitor.getAdapterType(L"{00000000-0000-0000-0000-000000000000}"));
    // Two connections exist, but the text describes just the first one, so WiFi is left out while
    // Ethernet is connected.
    EXPECT_EQ("====== Notify ======\n* Type : Ethernet\n\n", monitor.networkStateText());

    // The same monitor has to notice the new route table, so its answers cannot come from a list
    // kept since construction. The quality file is unchanged: the level query gave 2 for it, while
    // this text shows 3.
    f.routes("wlan0");
    EXPECT_EQ("====== Notify ======\n* Type : WiFi\n* Signal : 3\n\n", monitor.networkStateText());
    f.routes("");
    EXPECT_TRUE(monitor.getConnections().empty());
    EXPECT_EQ("====== Notify ======\n* Type : NetworkError\n\n", monitor.networkStateText());
}

namespace {

// A sink that keeps what it was told.
class RecordingSink : public NetWorkEvent {
public:
    explicit RecordingSink(std::function<void()> callback) : NetWorkEvent(std::move(callback)) {}
    // Records the event before passing it on. The inner block frees the mutex first, so nothing
    // the base class runs, the callback included, executes with m held.
    long NetworkConnectionConnectivityChanged(const std::wstring& id, int connectivity) override {
        {
            std::lock_guard<std::mutex> l(m);
            events.emplace_back(id, connectivity);
        }
        // The callback went to the base class, so without this call the test's counter would stay
        // at zero.
        return NetWorkEvent::NetworkConnectionConnectivityChanged(id, connectivity);
    }
    // Searches the whole history and not just the latest event, so a state that was passed through
    // quickly still counts.
    bool saw(const std::wstring& id, int connectivity) {
        std::lock_guard<std::mutex> l(m);
        return std::find(events.begin(), events.end(), std::make_pair(id, connectivity)) != events.end();
    }
    // Guards events, which grows as notifications arrive while the test thread polls saw().
    std::mutex m;
    std::vector<std::pair<std::wstring, int>> events;
};

}  // namespace

// Link and address changes in a network namespace of the test's own reach the
// advised sink with the adapter's id and its connectivity: a new interface
// with an address, its default route, the link going down; nothing after
// unadvise.
TEST(NetworkMonitorTest, ConnectionEventsFollowLinkAndAddressChanges) {
    ytesting::runInNetworkNamespace([] {
        std::atomic<int> calls{0};
        // Allocated with new because references decide its lifetime, not scope. The test holds one
        // of its own until the Release() at the end.
        auto* sink = new RecordingSink([&] { ++calls; });
        NetworkMonitor monitor;
        // Has to come before the interface is added, so that its arrival is reported as a change.
        ASSERT_TRUE(monitor.advise(sink));
        const std::string address = ytesting::addTestInterface();
        // The returned address tells which interface is in use. With lo instead of ytest0 the
        // route and link-down steps are skipped; the subnet event and the unadvise check still
        // run.
        const bool veth = address == "10.77.0.1";
        const std::wstring id = Utils::utf8ToWideString(platform_os::adapterGuid(veth ? "ytest0" : "lo"));
        // Polls for up to 500 x 10 ms, about five seconds, then looks once more so that an event
        // landing in the last sleep is not missed.
        const auto waitFor = [&](int connectivity) {
            for (int i = 0; i < 500 && !sink->saw(id, connectivity); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return sink->saw(id, connectivity);
        };
        EXPECT_TRUE(waitFor(kConnectivityIpv4Subnet));
        EXPECT_GT(calls.load(), 0);
        if (veth) {
            ASSERT_EQ(ytesting::runTool("ip", {"route", "add", "default", "via", "10.77.0.2", "dev", "ytest0"}).status, 0);
            // A route change alone raises no link event: the next one carries it.
            ASSERT_EQ(ytesting::runTool("ip", {"addr", "add", "10.77.0.3/24", "dev", "ytest0"}).status, 0);
            EXPECT_TRUE(waitFor(kConnectivityIpv4Internet));
            ASSERT_EQ(ytesting::runTool("ip", {"link", "set", "ytest0", "down"}).status, 0);
            EXPECT_TRUE(waitFor(kConnectivityDisconnected));
        }
        monitor.unadvise();  // lets go of its reference; ours keeps the sink
        // Read after unadvise(), so events delivered earlier are already in the number that must
        // not grow.
        const int after = calls.load();
        ytesting::runTool("ip", {"addr", "add", "127.0.0.9/32", "dev", "lo"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(calls.load(), after) << "no event after unadvise";
        // Zero means the monitor kept no reference. The sink must not be touched after this.
        EXPECT_EQ(sink->Release(), 0u);
    });
}

// This machine has no wireless interface: the level query says so and
// answers 0; the notification handler ignores everything but a quality change.
TEST(NetworkMonitorTest, NoWifiInterfaceAndTheWlanNotificationHandler) {
    NetworkMonitor monitor;
    bool wifi = false;
    // The check below is skipped on a machine that does have a wireless adapter.
    for (const auto& a : platform_os::listNetAdapters()) wifi |= a.type == platform_os::kAdapterWifi;
    if (!wifi) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, monitor.getWifiSignalLevel(L"{00000000-0000-0000-0000-000000000000}"));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("no WiFi interface"), std::string::npos);
    }
    testing::internal::CaptureStdout();
    // Each of these two differs from the accepted notification further down in one of the first
    // two fields, which shows that both must match.
    NetworkMonitor::wlanNotificationCallback({0x10, 7, 50, L"{x}"});
    NetworkMonitor::wlanNotificationCallback({0x08, 8, 50, L"{x}"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    NetworkMonitor::wlanNotificationCallback({0x10, 8, 64, L"{x}"});
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 is a prefix test: what follows the heading depends on the machine's
    // own network. The spelling "Qality" is part of the expected output.
    EXPECT_EQ(out.rfind("WiFi OnNotification Qality : 64\nWiFi signal quality now : 0\n====== Notify ======", 0), 0u)
        << out;
}

TEST(NetworkMonitorTest, SignalLevels) {
    // Rows are quality, dBm and level. The dBm figures fit quality / 2 - 100 in whole numbers: 80
    // gives -60, while 79 gives 39 - 100 = -61. That single step also crosses the border between
    // levels 2 and 1.
    int table[][3] = {{100, -50, 3}, {80, -60, 2}, {79, -61, 1}, {59, -71, 0}, {0, -100, 0}};
    for (auto& row : table) {
        EXPECT_EQ(row[1], NetworkMonitor::rssiFromQuality(row[0])) << row[0];
        EXPECT_EQ(row[2], NetworkMonitor::levelFromRssi(row[1])) << row[0];
    }
}

namespace {

// Gives up silently after about ten seconds, so the caller's next expectation has to catch a
// condition that never came true.
void waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(PingTestTest, LoopbackAnswersTenTimes) {
    LogCapture log;
    {
        PingTest ping;
        ping.start("127.0.0.1", true, false);
        waitUntil([&] { return !ping.running(); });
    }
    // This test sends real echoes, so it stops here with a hint when the system refuses the
    // socket.
    ASSERT_EQ(1, log.count("win ping.IsValid()1")) << "ICMP sockets are needed (raw socket or ping_group_range)";
    EXPECT_EQ(10, log.count("ping index:"));
    // The average is left open because real round trips vary.
    EXPECT_EQ(1, log.count("finish ping test,internal:1,total:10,success:10,avg:"));
}

TEST(PingTestTest, UnansweredEchoesAndInvalidTargets) {
    LogCapture log;
    PingOptions o;
    o.timeoutMs = 20;
    std::atomic<int> echoes{0};
    std::atomic<int> toTarget{0};
    // Replaces the network. The returned number is the result printed in the "ping failed" line.
    // It runs off the test's thread, hence the atomic counters.
    o.echo = [&](const rtc::IPAddress& a, uint32_t timeoutMs) {
        // Adds 1 only for the right address, so toTarget equals echoes only if no ping went
        // elsewhere.
        toTarget += a.ToString() == "127.0.0.2";
        EXPECT_EQ(20u, timeoutMs);
        ++echoes;
        return 3;  // timed out
    };
    PingTest ping(o);
    ping.start("127.0.0.2", false, false);
    waitUntil([&] { return !ping.running(); });
    EXPECT_EQ(10, echoes.load());
    EXPECT_EQ(10, toTarget.load());
    EXPECT_EQ(10, log.count("ping failed,result:3,internal:0"));
    // With no successes the average is reported as 0.
    EXPECT_EQ(1, log.count("finish ping test,internal:0,total:10,success:0,avg:0"));
    // A name without isDomain is not looked up.
    ping.start("localhost", false, false);
    // The same object is started again once its earlier run has ended. The log keeps growing over
    // all three runs, so the counts below are totals.
    waitUntil([&] { return !ping.running(); });
    EXPECT_EQ(1, log.count("addr it invalid"));
    EXPECT_EQ(0, log.count("start resolve domain:"));
    // With isDomain it is.
    ping.start("localhost", false, true);
    waitUntil([&] { return !ping.running(); });
    EXPECT_EQ(1, log.count("srs_dns_resolve ip:127.0.0.1"));
}

TEST(PingTestTest, StartWhileRunningIsSkippedAndStopEndsIt) {
    LogCapture log;
    PingOptions o;
    std::atomic<bool> release{false};
    // Holds the first run inside its echo, so the second start is certain to find it running.
    o.echo = [&](const rtc::IPAddress&, uint32_t) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 4;
    };
    PingTest ping(o);
    ping.start("127.0.0.1", false, false);
    ping.start("127.0.0.3", true, false);
    EXPECT_EQ(1, log.count("ping thread is running,skip it "));
    // Must precede stop(), after which nothing may be running: an echo still waiting here could
    // not finish.
    release = true;
    ping.stop();
    EXPECT_FALSE(ping.running());
    EXPECT_EQ(1, log.count("stop ping test thread"));
    EXPECT_EQ(0, log.count("127.0.0.3"));
}

TEST(NetSpeedCheckerTest, LastAndAverageDelay) {
    rtc::FakeClock clock;
    clock.SetTimeNanos(1000000000);
    // This clock is process-wide. The inner block destroys the checker before the previous clock
    // is restored, so its thread never sees the swap.
    rtc::ClockInterface* previous = rtc::SetClockForTesting(&clock);
    PingOptions o;
    o.pauseMs = 0;
    std::atomic<int> n{0};
    const int delays[] = {20, 40, 30};
    o.echo = [&](const rtc::IPAddress&, uint32_t) {
        int i = n++;
        // Three replies move the fake clock by 20, 40 and 30 ms, so the last delay is 30 and the
        // average 90 / 3 = 30. The bound also keeps i inside delays.
        if (i < 3) {
            clock.AdvanceTimeMillis(delays[i]);
            return 4;
        }
        // A real sleep: with pauseMs at 0 the checker would otherwise spin through failures.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 3;  // failures change nothing
    };
    {
        NetSpeedChecker checker(o);
        // Starting from -1 shows that getResult writes zeros itself when nothing has been
        // measured.
        int last = -1, avg = -1;
        checker.getResult(&last, &avg);
        EXPECT_EQ(0, last);
        EXPECT_EQ(0, avg);
        checker.stopTest();  // not started: nothing
        checker.startTest("127.0.0.1", false);
        // n rises on entry to the echo, so 6 means five earlier echoes have returned: the three
        // replies and two failures.
        waitUntil([&] { return n.load() > 5; });
        checker.getResult(&last, &avg);
        EXPECT_EQ(30, last);
        EXPECT_EQ(30, avg);
        checker.stopTest();
    }
    rtc::SetClockForTesting(previous);
}

TEST(NetSpeedCheckerTest, InvalidAddressRefusesStartsUntilStopped) {
    LogCapture log;
    PingOptions o;
    o.pauseMs = 5;
    o.echo = [](const rtc::IPAddress&, uint32_t) { return 4; };
    NetSpeedChecker checker(o);
    checker.startTest("not-an-address", false);
    // Waits until the bad address has been rejected, so the next start meets a checker that has
    // given up but was not stopped.
    waitUntil([&] { return log.count("NetSpeedChecker::Run addr it invalid") == 1; });
    checker.startTest("127.0.0.1", false);
    EXPECT_EQ(1, log.count("NetSpeedChecker::startTest ping thread is running,skip it "));
    // A rejected address leaves the checker occupied; stopTest() is what lets the same object
    // start again.
    checker.stopTest();
    checker.startTest("127.0.0.1", false);
    waitUntil([&] { return log.count("ping index:") > 0; });
    EXPECT_GT(log.count("ping index:"), 0);
}

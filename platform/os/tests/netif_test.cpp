#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform_os/netif.h"

using namespace platform_os;

namespace {

struct Fixture {
    std::string root;
    Fixture() {
        char tmpl[] = "/tmp/netifXXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/sys").c_str(), 0755);
        mkdir((root + "/sys/class").c_str(), 0755);
        mkdir((root + "/sys/class/net").c_str(), 0755);
        mkdir((root + "/proc").c_str(), 0755);
        mkdir((root + "/proc/net").c_str(), 0755);
    }
    ~Fixture() { std::system(("rm -rf " + root).c_str()); }
    void adapter(const std::string& name, int type, const std::string& state, bool wireless) {
        std::string d = root + "/sys/class/net/" + name;
        mkdir(d.c_str(), 0755);
        std::ofstream(d + "/type") << type << "\n";
        std::ofstream(d + "/operstate") << state << "\n";
        if (wireless) mkdir((d + "/wireless").c_str(), 0755);
    }
    void routes(const std::string& body) {
        std::ofstream(root + "/proc/net/route")
            << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" << body;
    }
    NetRoots roots() const { return NetRoots{root + "/sys", root + "/proc"}; }
};

}  // namespace

TEST(NetIf, ListsTypesStatesAndDefaultRoutes) {
    Fixture f;
    f.adapter("lo", 772, "unknown", false);
    f.adapter("eth0", 1, "up", false);
    f.adapter("wlan0", 1, "up", true);
    f.adapter("eth1", 1, "down", false);
    f.routes("eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
             "eth1\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    auto list = listNetAdapters(f.roots());
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ("eth0", list[0].name);
    EXPECT_EQ(kAdapterEthernet, list[0].type);
    EXPECT_TRUE(list[0].up);
    EXPECT_TRUE(list[0].defaultRoute);
    EXPECT_EQ("eth1", list[1].name);
    EXPECT_FALSE(list[1].up);
    EXPECT_FALSE(list[1].defaultRoute);  // a subnet route is not a default route
    EXPECT_EQ(kAdapterLoopback, list[2].type);
    EXPECT_EQ(kAdapterWifi, list[3].type);
    EXPECT_TRUE(list[3].defaultRoute);
    EXPECT_TRUE(std::regex_match(list[0].guid, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
        << list[0].guid;
    EXPECT_EQ(adapterGuid("eth0"), list[0].guid);
    EXPECT_NE(adapterGuid("eth0"), adapterGuid("eth1"));
}

TEST(NetIf, MissingTreesAndWirelessQuality) {
    Fixture f;
    EXPECT_TRUE(listNetAdapters(NetRoots{f.root + "/nosys", f.root + "/noproc"}).empty());
    std::ofstream(f.root + "/proc/net/wireless")
        << "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
        << " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
        << " wlan0: 0000   56.  -54.  -256        0      0      0      0      0        0\n";
    EXPECT_EQ(80, wifiQualityPercent("wlan0", f.roots()));
    EXPECT_EQ(-1, wifiQualityPercent("wlan1", f.roots()));
}

#pragma once

// Network adapters of the machine, read from /sys/class/net and
// /proc/net/route (both roots replaceable, for tests with fixture trees).

#include <string>
#include <vector>

namespace platform_os {

struct NetRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
};

// Adapter types as the IP Helper numbers them.
enum AdapterType { kAdapterOther = 1, kAdapterEthernet = 6, kAdapterLoopback = 24, kAdapterWifi = 71 };

struct NetAdapter {
    std::string name;       // interface name ("eth0")
    std::string guid;       // stable id in the braced registry form, from the name
    int type = kAdapterOther;
    bool up = false;        // operstate "up" (or "unknown" with carrier)
    bool defaultRoute = false;  // carries a default route
};

// Every interface under <sys>/class/net, sorted by name.
std::vector<NetAdapter> listNetAdapters(const NetRoots& roots = NetRoots());

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" derived from the interface name
// (the same name always gives the same text).
std::string adapterGuid(const std::string& interfaceName);

// Link quality of a wireless interface in percent (0..100) from
// <proc>/net/wireless; -1 when the interface is not listed there.
int wifiQualityPercent(const std::string& interfaceName, const NetRoots& roots = NetRoots());

}  // namespace platform_os

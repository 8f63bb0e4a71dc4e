#pragma once

// Network adapters of the machine, read from /sys/class/net and
// /proc/net/route (both roots replaceable, for tests with fixture trees).

#include <functional>
#include <string>
#include <thread>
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

// One interface as the calling thread's network namespace sees it now (the
// kernel's interface flags and the thread's own routing table).
struct LinkState {
    bool exists = false;
    bool up = false;            // administratively up with its carrier
    bool defaultRoute = false;  // carries a default route
};
LinkState linkState(const std::string& interfaceName);

// Link and address changes of the interfaces of the calling thread's network
// namespace, from rtnetlink: the callback hears the interface's name each
// time a link appears, changes or goes, or an address is added or removed.
// It runs on the watcher's own thread; stop() (also the destructor) joins it
// and must not be called from inside the callback.
class NetLinkWatcher {
public:
    using Callback = std::function<void(const std::string& interfaceName)>;
    NetLinkWatcher() = default;
    ~NetLinkWatcher();
    NetLinkWatcher(const NetLinkWatcher&) = delete;
    NetLinkWatcher& operator=(const NetLinkWatcher&) = delete;

    // False when the rtnetlink socket cannot be opened or it already runs.
    bool start(Callback callback);
    void stop();

private:
    void run();
    int socket_ = -1;
    int wake_ = -1;  // an eventfd that ends the thread's wait
    Callback callback_;
    std::thread thread_;
};

}  // namespace platform_os

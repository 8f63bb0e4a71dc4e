/*
 * Reports network adapters and their state from sysfs, procfs and an interface ioctl, and watches
 * the kernel for changes. The listing functions are stateless: they read the files afresh on each
 * call and fall back to empty or default results when something cannot be read. The watcher owns a
 * netlink socket, an eventfd and a thread; start() sets them up, run() turns kernel messages into
 * interface names for the callback, and stop() wakes and joins the thread before closing the
 * descriptors.
 */
#include "platform_os/netif.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace platform_os {

namespace {

// A file that cannot be opened gives an empty string, which callers treat as an unknown value.
std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Interfaces with a default route (destination 0, mask 0) in /proc/net/route.
std::set<std::string> defaultRouteInterfaces(const NetRoots& roots) {
    std::set<std::string> names;
    std::ifstream in(roots.proc + "/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // A row with fewer than eight columns is skipped; the columns after the mask are not
        // needed.
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (dest == "00000000" && mask == "00000000" && (f & 0x1)) names.insert(iface);
    }
    return names;
}

}  // namespace

// The result depends on the name alone, so an adapter keeps its identifier across calls and
// restarts, and a renamed one gets another.
std::string adapterGuid(const std::string& interfaceName) {
    // Two FNV-1a passes with different offsets give 128 stable bits.
    uint64_t a = 1469598103934665603ULL, b = 1099511628211ULL * 7919ULL;
    for (unsigned char c : interfaceName) {
        a = (a ^ c) * 1099511628211ULL;
        b = (b ^ c) * 1099511628211ULL + 0x9E3779B97F4A7C15ULL;
    }
    char text[40];
    // The high 64 bits come from a (8, 4 and 4 digits) and the low 64 from b (4, then 4 and 8
    // digits). With braces and dashes that is 38 characters, which fits the buffer with its
    // terminator.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%04X%08X}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned>((b >> 32) & 0xFFFF),
                  static_cast<unsigned>(b & 0xFFFFFFFF));
    return text;
}

std::vector<NetAdapter> listNetAdapters(const NetRoots& roots) {
    std::vector<NetAdapter> out;
    std::string base = roots.sys + "/class/net";
    DIR* dir = opendir(base.c_str());
    if (!dir) return out;
    // Read once before the loop, so that all adapters are judged by the same routing table.
    std::set<std::string> routed = defaultRouteInterfaces(roots);
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = base + "/" + name;
        NetAdapter a;
        a.name = name;
        a.guid = adapterGuid(name);
        int arp = std::atoi(readFirstLine(path + "/type").c_str());
        // Wireless is tested before the type number because Wi-Fi interfaces normally report type
        // 1 too and would pass as Ethernet. A missing type file reads as 0 and ends up as
        // kAdapterOther.
        if (isDir(path + "/wireless") || isDir(path + "/phy80211")) {
            a.type = kAdapterWifi;
        } else if (arp == 1) {
            a.type = kAdapterEthernet;
        } else if (arp == 772) {
            a.type = kAdapterLoopback;
        } else {
            a.type = kAdapterOther;
        }
        std::string state = readFirstLine(path + "/operstate");
        // Some drivers never report an operational state and stay at "unknown"; the carrier file
        // decides for those.
        a.up = state == "up" || (state == "unknown" && readFirstLine(path + "/carrier") == "1");
        a.defaultRoute = routed.count(name) > 0;
        out.push_back(a);
    }
    closedir(dir);
    // readdir gives no particular order; sorting by name keeps the list steady between calls.
    std::sort(out.begin(), out.end(), [](const NetAdapter& x, const NetAdapter& y) { return x.name < y.name; });
    return out;
}

int wifiQualityPercent(const std::string& interfaceName, const NetRoots& roots) {
    // Inter-| sta-|   Quality        |   Discarded packets ...
    //  face | tus | link level noise |  nwid  crypt ...
    //  wlan0: 0000   56.  -54.  -256 ...
    std::ifstream in(roots.proc + "/net/wireless");
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are padded on the left to line up the columns, so the spaces go before the
        // comparison.
        name.erase(0, name.find_first_not_of(' '));
        if (name != interfaceName) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string status, link;
        if (!(fields >> status >> link)) return -1;
        double q = std::atof(link.c_str());
        // A link value of 70 counts as full quality. The sample row's 56 gives 80.5, cut to 80;
        // values above 70 are capped at 100 below. A result of -1 means no reading, as opposed to
        // a quality of 0.
        int percent = static_cast<int>(q * 100.0 / 70.0 + 0.5);
        return std::max(0, std::min(100, percent));
    }
    return -1;
}

LinkState linkState(const std::string& interfaceName) {
    LinkState state;
    // The name must leave room for a terminator in ifr_name. The request is zeroed, so copying the
    // characters alone ends the string.
    if (interfaceName.empty() || interfaceName.size() >= IF_NAMESIZE) return state;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return state;
    ifreq req{};
    std::memcpy(req.ifr_name, interfaceName.c_str(), interfaceName.size());
    const bool known = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    ::close(fd);
    if (!known) return state;
    state.exists = true;
    // IFF_UP only says that the interface was switched on; IFF_RUNNING adds that it is
    // operational, so an unplugged cable normally counts as down.
    state.up = (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
    // The thread's own table: /proc/net follows the process's first thread.
    std::ifstream routes("/proc/thread-self/net/route");
    std::string line;
    std::getline(routes, line);  // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination;
        if ((fields >> iface >> destination) && iface == interfaceName && destination == "00000000") {
            state.defaultRoute = true;
            break;
        }
    }
    return state;
}

// ---- rtnetlink watcher ----

NetLinkWatcher::~NetLinkWatcher() { stop(); }

bool NetLinkWatcher::start(Callback callback) {
    // An open socket marks a running watcher, so a second start() is refused until stop() has run.
    if (socket_ >= 0 || !callback) return false;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Binding subscribes to the groups, so changes are queued from here on, even before the thread
    // first polls.
    if (wake < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        if (wake >= 0) ::close(wake);
        return false;
    }
    socket_ = fd;
    wake_ = wake;
    callback_ = std::move(callback);
    // The thread reads the descriptors and the callback without a lock, so they must be set before
    // it starts.
    thread_ = std::thread([this] { run(); });
    return true;
}

void NetLinkWatcher::stop() {
    if (socket_ < 0) return;
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // The eventfd cannot be full here; the thread also wakes on its own.
    }
    // Joining comes before closing: otherwise the thread could poll a descriptor number that has
    // been reused. The callback runs on that thread and so must not call stop() itself.
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
    ::close(wake_);
    // Back to -1, which makes a second stop() do nothing and lets start() be called again.
    socket_ = wake_ = -1;
    callback_ = nullptr;
}

namespace {

// The interface named by one rtnetlink message, or "" for none.
std::string interfaceOf(const nlmsghdr* h) {
    if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
        // The fixed part must be complete before it is read; the length left after it bounds the
        // attribute walk.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return "";
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        int left = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
        for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == IFLA_IFNAME && RTA_PAYLOAD(a) > 0) {
                const char* name = static_cast<const char*>(RTA_DATA(a));
                // The name's length is limited by the attribute's payload, so a missing terminator
                // does not lead past it.
                return std::string(name, strnlen(name, RTA_PAYLOAD(a)));
            }
        }
        // Without a name attribute the index is looked up, which fails once the interface is gone.
        char name[IF_NAMESIZE] = {};
        return if_indextoname(unsigned(info->ifi_index), name) ? name : "";
    }
    if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return "";
        const auto* addr = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        char name[IF_NAMESIZE] = {};
        // The index comes first because the address label can be an alias such as "eth0:1". The
        // label serves only when the index no longer resolves.
        if (if_indextoname(addr->ifa_index, name)) return name;
        int left = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
        for (const rtattr* a = IFA_RTA(addr); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == IFA_LABEL && RTA_PAYLOAD(a) > 0) {
                const char* label = static_cast<const char*>(RTA_DATA(a));
                return std::string(label, strnlen(label, RTA_PAYLOAD(a)));
            }
        }
    }
    return "";
}

}  // namespace

void NetLinkWatcher::run() {
    // Aligned because the message headers are read in place.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake-up is checked before the socket, so stop() is not held up by waiting messages.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) continue;  // ENOBUFS after an overflow: later changes still come
        int left = int(n);
        // One datagram can carry several messages; NLMSG_NEXT steps to the next and lowers left by
        // the aligned length. The callback may therefore run several times per read, also with the
        // same name.
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) continue;
            const std::string name = interfaceOf(h);
            if (!name.empty()) callback_(name);
        }
    }
}

}  // namespace platform_os

#include "platform_os/netif.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace platform_os {

namespace {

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
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (dest == "00000000" && mask == "00000000" && (f & 0x1)) names.insert(iface);
    }
    return names;
}

}  // namespace

std::string adapterGuid(const std::string& interfaceName) {
    // Two FNV-1a passes with different offsets give 128 stable bits.
    uint64_t a = 1469598103934665603ULL, b = 1099511628211ULL * 7919ULL;
    for (unsigned char c : interfaceName) {
        a = (a ^ c) * 1099511628211ULL;
        b = (b ^ c) * 1099511628211ULL + 0x9E3779B97F4A7C15ULL;
    }
    char text[40];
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
    std::set<std::string> routed = defaultRouteInterfaces(roots);
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = base + "/" + name;
        NetAdapter a;
        a.name = name;
        a.guid = adapterGuid(name);
        int arp = std::atoi(readFirstLine(path + "/type").c_str());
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
        a.up = state == "up" || (state == "unknown" && readFirstLine(path + "/carrier") == "1");
        a.defaultRoute = routed.count(name) > 0;
        out.push_back(a);
    }
    closedir(dir);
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
        name.erase(0, name.find_first_not_of(' '));
        if (name != interfaceName) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string status, link;
        if (!(fields >> status >> link)) return -1;
        double q = std::atof(link.c_str());
        int percent = static_cast<int>(q * 100.0 / 70.0 + 0.5);
        return std::max(0, std::min(100, percent));
    }
    return -1;
}

}  // namespace platform_os

// Network adapters and reachability.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "sysutil.h"

namespace SysUtil {
namespace {

std::mutex g_mutex;
AdapterSource g_adapters;
std::vector<std::string> g_targets;

// Large public sites expected to resolve from anywhere; a setting, not a constant.
const std::vector<std::string> kDefaultTargets = {"www.baidu.com", "www.qq.com", "www.microsoft.com",
                                                  "www.apple.com"};

std::string SysNet(const std::string& name, const std::string& file) {
  std::ifstream in("/sys/class/net/" + name + "/" + file);
  std::string value;
  std::getline(in, value);
  return value;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The machine's adapters, loopback left out, in the order the system lists them.
bool MachineAdapters(std::vector<AdapterInfo>& out) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    AdapterInfo info;
    info.name = a->ifa_name;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    info.index = static_cast<uint32_t>(ll->sll_ifindex);
    bool nonzero = false;
    for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
      info.address.push_back(ll->sll_addr[i]);
      nonzero = nonzero || ll->sll_addr[i] != 0;
    }
    if (!nonzero) info.address.clear();
    int arp = std::atoi(SysNet(info.name, "type").c_str());
    if (IsDir("/sys/class/net/" + info.name + "/wireless")) info.type = 71;
    else if (arp == 1) info.type = 6;    // Ethernet
    else if (arp == 512) info.type = 23;  // PPP
    else if (arp == 772) info.type = 24;  // loopback
    else info.type = 1;
    info.connected = SysNet(info.name, "operstate") == "up";
    out.push_back(info);
  }
  freeifaddrs(list);
  return true;
}

std::vector<AdapterInfo> Adapters() {
  AdapterSource source;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    source = g_adapters;
  }
  std::vector<AdapterInfo> list;
  if (!(source ? source(list) : MachineAdapters(list))) list.clear();
  return list;
}

std::string TypeName(uint32_t type) {
  switch (type) {
    case 1: return "Other";
    case 6: return "Ethernet";
    case 9: return "Token Ring";
    case 15: return "FDDI";
    case 23: return "PPP";
    case 24: return "Lookback";
    case 28: return "Slip";
    case 71: return "Wifi";
    default: return "Unknown type " + std::to_string(type) + "\n";
  }
}

}  // namespace

void SetAdapterSource(AdapterSource source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_adapters = std::move(source);
}

void SetReachabilityTargets(const std::vector<std::string>& hosts) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_targets = hosts;
}

std::string GetMacAddress() {
  for (const AdapterInfo& a : Adapters()) {
    if (a.address.empty()) continue;
    std::string out;
    char byte[4];
    for (size_t i = 0; i < a.address.size(); ++i) {
      std::snprintf(byte, sizeof byte, "%.2X", a.address[i]);
      out += byte;
      if (i + 1 < a.address.size()) out += "-";
    }
    return out;
  }
  return std::string();
}

bool IsInterfaceConnected(uint32_t interfaceIndex) {
  for (const AdapterInfo& a : Adapters())
    if (a.index == interfaceIndex) return a.connected;
  return false;
}

std::string GetNetworkType() {
  bool wired = false, wireless = false;
  const std::string wired_names = std::string("Ethernet") + "PPP" + "FDDI";
  for (const AdapterInfo& a : Adapters()) {
    if (!a.connected) continue;
    std::string name = TypeName(a.type);
    if (wired_names.find(name) != std::string::npos) wired = true;
    else wireless = true;
  }
  if (wired && wireless) return "Ethernet&Wifi";
  if (wired) return "Ethernet";
  if (wireless) return "Wifi";
  return "Other";
}

bool ProbeReachability() {
  std::vector<std::string> targets;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    targets = g_targets.empty() ? kDefaultTargets : g_targets;
  }
  for (const std::string& host : targets) {
    if (host.empty()) continue;
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
      freeaddrinfo(res);
      return true;
    }
  }
  return false;
}

std::string ResolveHostIPv4(const std::string& host) {
  if (host.empty()) return std::string();
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  char text[INET_ADDRSTRLEN] = {0};
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  return text;
}

}  // namespace SysUtil

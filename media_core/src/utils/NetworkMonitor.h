// Which network connections of the machine reach the Internet, over Ethernet
// or WiFi, and the signal level of a connected WiFi interface.
//
// A connection reaches the Internet here when its interface is up and carries
// a default route. Adapters are named by a stable braced GUID text derived
// from the interface name.
#pragma once

#include <string>
#include <vector>

#include "platform_os/netif.h"

struct NetworkConnectionInfo {
    std::wstring adapterId;
    int type = 0;  // 0 unknown, 1 Ethernet, 2 WiFi
};

class NetworkMonitor {
public:
    NetworkMonitor();
    // Reads the given /sys and /proc roots instead of the machine's.
    explicit NetworkMonitor(const platform_os::NetRoots& roots);

    // Connections that reach the Internet: Ethernet first, then WiFi, then
    // the others.
    std::vector<NetworkConnectionInfo> getConnections();
    int getAdapterType(const std::wstring& adapterId);
    int getWifiSignalLevel(const std::wstring& adapterId);
    void onWifiSignalChanged(const std::wstring& adapterId);
    // Prints networkStateText() to standard output.
    void printNetworkState();
    // "====== Notify ======\n* Type : <NetworkError|Ethernet|WiFi>\n[* Signal : n\n]\n"
    std::string networkStateText();

    static NetworkMonitor* getInstance();
    // WiFi quality (0..100) to RSSI in dBm, and RSSI to a level 0..3.
    static int rssiFromQuality(int quality);
    static int levelFromRssi(int rssi);

private:
    const platform_os::NetAdapter* findAdapter(const std::vector<platform_os::NetAdapter>& list,
                                               const std::wstring& adapterId);
    platform_os::NetRoots roots_;
};

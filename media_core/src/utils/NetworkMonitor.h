// Which network connections of the machine reach the Internet, over Ethernet
// or WiFi, and the signal level of a connected WiFi interface.
//
// A connection reaches the Internet here when its interface is up and carries
// a default route. Adapters are named by a stable braced GUID text derived
// from the interface name.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_os/netif.h"

struct NetworkConnectionInfo {
    std::wstring adapterId;
    int type = 0;  // 0 unknown, 1 Ethernet, 2 WiFi
};

// Connectivity of a connection, as the network list numbers it.
enum NetworkConnectivity : int {
    kConnectivityDisconnected = 0,
    kConnectivityIpv4NoTraffic = 0x1,
    kConnectivityIpv4Subnet = 0x10,
    kConnectivityIpv4Internet = 0x40,
};

// The connection-event sink: told of each change of a connection's
// connectivity. Reference counted; the last Release frees it. The operations
// are in the order of the platform's event interface.
class NetWorkEvent {
public:
    explicit NetWorkEvent(std::function<void()> callback);
    unsigned long AddRef();
    unsigned long Release();
    // Writes "<connection> | NUL_CONNECTIVITY : <n>" and a line end to the
    // wide standard output, then calls the callback (when set); answers 0.
    virtual long NetworkConnectionConnectivityChanged(const std::wstring& connectionId, int connectivity);
    // Nothing; answers 0.
    virtual long NetworkConnectionPropertyChanged(const std::wstring& connectionId, int flags);

protected:
    virtual ~NetWorkEvent();

private:
    std::atomic<unsigned long> refs_{1};
    std::function<void()> callback_;
};

// A WLAN notification as the wireless service hands it over.
struct WlanNotification {
    int source = 0;            // 0x10: the media-specific module
    int code = 0;              // 8: the signal quality changed
    int quality = 0;           // 0..100
    std::wstring interfaceId;  // the braced adapter id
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

    // Connection events: while a sink is advised, each link or address
    // change of an interface (from rtnetlink) reaches the sink with that
    // adapter's id and its connectivity now. One sink at a time (a new one
    // replaces the old); false when the events cannot be watched.
    bool advise(NetWorkEvent* sink);
    void unadvise();
    ~NetworkMonitor();
    // The connectivity of one adapter now: disconnected while it is down,
    // internet with a default route, subnet otherwise.
    int connectivityOf(const std::string& interfaceName);

    // The WLAN notification handler: a signal-quality change of the
    // media-specific module prints the quality and runs onWifiSignalChanged
    // of the process-wide monitor; other notifications are ignored.
    static void wlanNotificationCallback(const WlanNotification& notification);

    static NetworkMonitor* getInstance();
    // WiFi quality (0..100) to RSSI in dBm, and RSSI to a level 0..3.
    static int rssiFromQuality(int quality);
    static int levelFromRssi(int rssi);

private:
    const platform_os::NetAdapter* findAdapter(const std::vector<platform_os::NetAdapter>& list,
                                               const std::wstring& adapterId);
    platform_os::NetRoots roots_;
    std::mutex adviseMutex_;
    std::unique_ptr<platform_os::NetLinkWatcher> watcher_;
    NetWorkEvent* sink_ = nullptr;
};

#include "NetworkMonitor.h"

#include <algorithm>
#include <iostream>

#include "media_utils.h"
#include "rtc_base/logging.h"

NetworkMonitor::NetworkMonitor() = default;

NetworkMonitor::NetworkMonitor(const platform_os::NetRoots& roots) : roots_(roots) {}

// ---- the connection-event sink ----

NetWorkEvent::NetWorkEvent(std::function<void()> callback) : callback_(std::move(callback)) {}
NetWorkEvent::~NetWorkEvent() = default;

unsigned long NetWorkEvent::AddRef() { return ++refs_; }

unsigned long NetWorkEvent::Release() {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
}

long NetWorkEvent::NetworkConnectionConnectivityChanged(const std::wstring& connectionId, int connectivity) {
    std::wcout << connectionId << L" | NUL_CONNECTIVITY : " << connectivity << std::endl;
    if (callback_) callback_();
    return 0;
}

long NetWorkEvent::NetworkConnectionPropertyChanged(const std::wstring&, int) { return 0; }

// ---- connection events ----

NetworkMonitor::~NetworkMonitor() { unadvise(); }

int NetworkMonitor::connectivityOf(const std::string& interfaceName) {
    const platform_os::LinkState state = platform_os::linkState(interfaceName);
    if (!state.exists || !state.up) return kConnectivityDisconnected;  // down or gone
    return state.defaultRoute ? kConnectivityIpv4Internet : kConnectivityIpv4Subnet;
}

bool NetworkMonitor::advise(NetWorkEvent* sink) {
    if (!sink) return false;
    unadvise();
    std::lock_guard<std::mutex> lock(adviseMutex_);
    sink->AddRef();
    auto watcher = std::make_unique<platform_os::NetLinkWatcher>();
    // The sink is held until unadvise has joined the watcher's thread.
    const bool started = watcher->start([this, sink](const std::string& name) {
        sink->NetworkConnectionConnectivityChanged(Utils::utf8ToWideString(platform_os::adapterGuid(name)),
                                                   connectivityOf(name));
    });
    if (!started) {
        RTC_LOG(LS_ERROR) << "NetworkMonitor::advise: link events cannot be watched";
        sink->Release();
        return false;
    }
    watcher_ = std::move(watcher);
    sink_ = sink;
    return true;
}

void NetworkMonitor::unadvise() {
    std::unique_ptr<platform_os::NetLinkWatcher> watcher;
    NetWorkEvent* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(adviseMutex_);
        watcher.swap(watcher_);
        std::swap(sink, sink_);
    }
    watcher.reset();  // joins its thread: no call into the sink after this
    if (sink) sink->Release();
}

void NetworkMonitor::wlanNotificationCallback(const WlanNotification& n) {
    if (n.source != 0x10 || n.code != 8) return;
    std::cout << "WiFi OnNotification Qality : " << n.quality << std::endl;
    getInstance()->onWifiSignalChanged(n.interfaceId);
}

NetworkMonitor* NetworkMonitor::getInstance() {
    static NetworkMonitor* instance = new NetworkMonitor();  // lives until the process ends
    return instance;
}

const platform_os::NetAdapter* NetworkMonitor::findAdapter(const std::vector<platform_os::NetAdapter>& list,
                                                           const std::wstring& adapterId) {
    std::string id = Utils::wideToUtf8String(adapterId);
    if (id.empty()) return nullptr;
    for (const auto& a : list) {
        if (a.guid == id) return &a;
    }
    return nullptr;
}

std::vector<NetworkConnectionInfo> NetworkMonitor::getConnections() {
    std::vector<NetworkConnectionInfo> out;
    for (const auto& a : platform_os::listNetAdapters(roots_)) {
        if (!a.up || !a.defaultRoute) continue;
        NetworkConnectionInfo info;
        info.adapterId = Utils::utf8ToWideString(a.guid);
        out.push_back(info);
    }
    for (auto& info : out) info.type = getAdapterType(info.adapterId);
    std::stable_partition(out.begin(), out.end(), [](const NetworkConnectionInfo& c) { return c.type != 0; });
    std::stable_partition(out.begin(), out.end(), [](const NetworkConnectionInfo& c) { return c.type == 1; });
    for (const auto& info : out) {
        RTC_LOG(LS_INFO) << "connect network guid : " << Utils::utf8ToAnsiString(Utils::wideToUtf8String(info.adapterId))
                         << " | type : " << info.type;
    }
    return out;
}

int NetworkMonitor::getAdapterType(const std::wstring& adapterId) {
    auto list = platform_os::listNetAdapters(roots_);
    const platform_os::NetAdapter* a = findAdapter(list, adapterId);
    if (!a) return 0;
    if (a->type == platform_os::kAdapterEthernet) return 1;
    if (a->type == platform_os::kAdapterWifi) return 2;
    return 0;
}

int NetworkMonitor::rssiFromQuality(int quality) {
    if (quality <= 0) return -100;
    if (quality >= 100) return -50;
    return quality / 2 - 100;
}

int NetworkMonitor::levelFromRssi(int rssi) {
    if (rssi < -70) return 0;
    if (rssi < -60) return 1;
    if (rssi < -50) return 2;
    return 3;
}

int NetworkMonitor::getWifiSignalLevel(const std::wstring& adapterId) {
    auto list = platform_os::listNetAdapters(roots_);
    if (std::none_of(list.begin(), list.end(), [](const platform_os::NetAdapter& a) {
            return a.type == platform_os::kAdapterWifi;
        })) {
        std::cerr << "WlanEnumInterfaces: no WiFi interface" << std::endl;
        return 0;
    }
    const platform_os::NetAdapter* a = findAdapter(list, adapterId);
    if (!a || a->type != platform_os::kAdapterWifi || !a->up) return 0;
    int quality = platform_os::wifiQualityPercent(a->name, roots_);
    if (quality < 0) return 0;
    int rssi = rssiFromQuality(quality);
    std::cout << "Signal Quality:\t " << quality << " (RSSI: " << rssi << " dBm)" << std::endl;
    return levelFromRssi(rssi);
}

void NetworkMonitor::onWifiSignalChanged(const std::wstring& adapterId) {
    std::cout << "WiFi signal quality now : " << getWifiSignalLevel(adapterId) << std::endl;
    printNetworkState();
}

std::string NetworkMonitor::networkStateText() {
    auto connections = getConnections();
    int type = connections.empty() ? 0 : connections.front().type;
    std::string text = "====== Notify ======\n* Type : ";
    text += type == 1 ? "Ethernet" : type == 2 ? "WiFi" : "NetworkError";
    text += "\n";
    if (type == 2) text += "* Signal : " + std::to_string(getWifiSignalLevel(connections.front().adapterId) + 1) + "\n";
    text += "\n";
    return text;
}

void NetworkMonitor::printNetworkState() { std::cout << networkStateText() << std::flush; }

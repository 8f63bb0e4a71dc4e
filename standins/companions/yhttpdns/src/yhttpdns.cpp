// The local cloud adapter: system-resolver answers for stream URLs.
#include "yhttpdns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>

namespace yhttpdns {
namespace {

// Guards the settings and the creation of the adapter; the adapter's own fields have a separate
// mutex. No code here holds both at once, so there is no lock order to keep.
std::mutex g_mutex;

Settings FromEnvironment() {
    Settings s;
    const char* off = std::getenv("YHTTPDNS_NO_ADAPTER");
    // Only the exact text "1" switches the adapter off; an unset variable, "0" or "true" leaves it
    // on.
    s.adapterEnabled = !(off && std::string(off) == "1");
    if (const char* id = std::getenv("YHTTPDNS_ACCOUNT_ID")) s.accountId = id;
    if (const char* key = std::getenv("YHTTPDNS_SECRET_KEY")) s.secretKey = key;
    return s;
}

// The caller must hold g_mutex for as long as it uses the reference. The environment is read once,
// on the first call, so later changes to it have no effect. The object is never deleted and so
// stays usable during static destruction.
Settings& settingsLocked() {
    static Settings* s = new Settings(FromEnvironment());
    return *s;
}

// Where the host of scheme://[user@]host[:port][/...] starts and how long it is; false
// for a URL without "//", an empty host or a bracketed (IPv6) host.
bool findHost(const std::string& url, size_t* start, size_t* length) {
    size_t slashes = url.find("//");
    if (slashes == std::string::npos) return false;
    size_t begin = slashes + 2;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end);
    if (at != std::string::npos && at >= begin) begin = at + 1;
    if (begin < url.size() && url[begin] == '[') return false;
    // Searched from after the user info, so the colon in "user:pw@host" is not taken for the
    // port's.
    size_t colon = url.find(':', begin);
    size_t hostEnd = (colon != std::string::npos && colon < end) ? colon : end;
    if (hostEnd <= begin) return false;
    *start = begin;
    *length = hostEnd - begin;
    return true;
}

// Blocks the calling thread while the system resolver works. An empty string means no address was
// found.
std::string firstIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return "";
    char text[INET_ADDRSTRLEN] = {0};
    std::string out;
    for (addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
            out = text;
            break;
        }
    }
    freeaddrinfo(result);
    return out;
}

class LocalAdapter : public ICloudAdapter {
public:
    void SetLogCallback(LogCallback callback) override {
        std::lock_guard<std::mutex> l(mutex_);
        log_ = std::move(callback);
    }
    // Reads the settings under g_mutex and releases it before taking mutex_. The log learns only
    // whether an account id is set, not its text.
    void Start() override {
        bool withAccount;
        {
            std::lock_guard<std::mutex> l(g_mutex);
            withAccount = !settingsLocked().accountId.empty();
        }
        {
            std::lock_guard<std::mutex> l(mutex_);
            started_ = true;
        }
        log(kLogInfo, std::string("httpdns adapter started, ") + (withAccount ? "with" : "without") + " an account");
    }
    void Stop() override {
        {
            std::lock_guard<std::mutex> l(mutex_);
            started_ = false;
        }
        log(kLogInfo, "httpdns adapter stopped");
    }
    bool IsStarted() const override {
        std::lock_guard<std::mutex> l(mutex_);
        return started_;
    }
    // Does not depend on started_: it answers before Start and after Stop too. Everything around
    // the host, port and user info included, is copied through unchanged.
    std::string CheckUrl(const std::string& url) override {
        size_t start = 0, length = 0;
        if (!findHost(url, &start, &length)) return url;
        std::string host = url.substr(start, length);
        in_addr probe{};
        if (inet_pton(AF_INET, host.c_str(), &probe) == 1) return url;
        std::string address = firstIPv4(host);
        if (address.empty()) {
            log(kLogWarn, "httpdns cannot resolve " + host);
            return url;
        }
        return url.substr(0, start) + address + url.substr(start + length);
    }

private:
    // The callback is copied under the lock and called after its release, so it may itself call
    // the adapter, SetLogCallback included, without deadlocking on mutex_.
    void log(LogLevel level, const std::string& text) {
        LogCallback cb;
        {
            std::lock_guard<std::mutex> l(mutex_);
            cb = log_;
        }
        if (cb) cb(level, text);
    }
    mutable std::mutex mutex_;
    LogCallback log_;
    bool started_ = false;
};

}  // namespace

Settings GetSettings() {
    std::lock_guard<std::mutex> l(g_mutex);
    return settingsLocked();
}

void SetSettings(const Settings& settings) {
    std::lock_guard<std::mutex> l(g_mutex);
    settingsLocked() = settings;
}

std::shared_ptr<ICloudAdapter> GetCloudAdapter() {
    std::lock_guard<std::mutex> l(g_mutex);
    // Checked on each call, ahead of the static: switching off and on again yields the same
    // adapter, with its callback and started state kept, and holders of an earlier pointer keep
    // theirs.
    if (!settingsLocked().adapterEnabled) return nullptr;
    // Lives until the process ends; it owns no thread.
    static auto* adapter = new std::shared_ptr<ICloudAdapter>(std::make_shared<LocalAdapter>());
    return *adapter;
}

}  // namespace yhttpdns

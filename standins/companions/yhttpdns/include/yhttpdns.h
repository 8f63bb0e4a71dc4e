// The HTTP-DNS library: a cloud adapter that answers which address a stream URL's host
// should be reached at. Ours resolves locally with the system resolver.
#pragma once

#include <functional>
#include <memory>
#include <string>

#if defined(YHTTPDNS_BUILD)
#define YHTTPDNS_API __attribute__((visibility("default")))
#else
#define YHTTPDNS_API
#endif

namespace yhttpdns {

// Levels of the adapter's log lines: 0 information, 1 warning, 2 error.
enum LogLevel : int { kLogInfo = 0, kLogWarn = 1, kLogError = 2 };
using LogCallback = std::function<void(LogLevel level, const std::string& text)>;

class ICloudAdapter {
public:
    virtual ~ICloudAdapter() = default;
    // Where the adapter's log lines go (an empty callback drops them).
    virtual void SetLogCallback(LogCallback callback) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() const = 0;
    // The URL with its host replaced by the host's first IPv4 address; the URL unchanged
    // when it has no host, the host is already an address or cannot be resolved.
    virtual std::string CheckUrl(const std::string& url) = 0;
};

// The settings of the cloud service. The account id and key are never logged.
struct Settings {
    bool adapterEnabled = true;  // false: GetCloudAdapter yields none
    std::string accountId;
    std::string secretKey;
};

// Settings start from the environment: YHTTPDNS_NO_ADAPTER=1, YHTTPDNS_ACCOUNT_ID,
// YHTTPDNS_SECRET_KEY.
YHTTPDNS_API Settings GetSettings();
YHTTPDNS_API void SetSettings(const Settings& settings);

// The process-wide adapter, made on first use; null while the settings disable it.
YHTTPDNS_API std::shared_ptr<ICloudAdapter> GetCloudAdapter();

}  // namespace yhttpdns

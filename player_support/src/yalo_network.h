// The network test: on a thread of its own, plays an RTMP URL for a given time
// and reports the received byte rate at a given spacing, then a result code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "rtc_base/thread.h"
#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

constexpr int kNetworkCreateFailed = -64734;
constexpr int kNetworkHandshakeFailed = -64733;
constexpr int kNetworkConnectAppFailed = -64732;
constexpr int kNetworkPlayFailed = -64731;
constexpr int kNetworkReadFailed = -64730;

class YALONetwork final : public IYALONetworkInterface, public rtc::Thread {
public:
    struct Options {
        int timeoutMs = 5000;              // receive and send time-out of the RTMP client
        std::function<int64_t()> clockMs;  // null: a monotonic millisecond clock
    };
    YALONetwork();
    explicit YALONetwork(Options options);
    ~YALONetwork() override;

    int networkTesting(const char* url, int durationMs, int spacingMs, IYALONetworkEvent* sink, int context) override;
    int networkTerminate() override;

    void Run() override;
    void Stop() override;

private:
    const int timeoutMs_;
    std::function<int64_t()> clockMs_;
    std::atomic<bool> running_{false};
    std::string url_;
    int duration_ = 0;
    int spacing_ = 0;
    IYALONetworkEvent* sink_ = nullptr;
    int context_ = 0;
};

// A URL as the log shows it: scheme, host and path, without user, query or
// fragment (stream URLs carry signed tokens in their query).
std::string urlForLog(const std::string& url);

}  // namespace yalo_player

// Plain records the media engine keeps or passes around, and the task that
// carries a subscribe or unsubscribe job into the engine's task pool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media_shared/include/PubConfig.h"
#include "YaloThreadPool.h"

namespace yalo {

// The server configuration as the engine uses it is SspConfig (media_utils.h).

// One entry of the engine's per-user subscribe bookkeeping.
struct SubscribeStatus {
    explicit SubscribeStatus(const std::string& userId);
    // An entry without a user; retryKind and retryWindowMs stay unset.
    SubscribeStatus();

    std::string uid;
    void* canvas = nullptr;  // render target, set by the subscribe
    int32_t streamMode = 0;
    int32_t streamRole = 0;  // 0: the remote stream is the host's
    bool useRtc = true;      // cleared once the user is played over the vendor route
    int32_t retryNum = 0;
    int32_t retryKind;
    int32_t retryTimes = 0;
    int32_t retryLimit = 0;
    bool retry = true;       // false ends the retries
    uint32_t startTime;      // logger time in ms at the start of the subscribe
    int32_t retryWindowMs;
    bool audioMuted = false;
    bool videoMuted = false;
    int32_t retrySleepMs = 50;
};

// The AV engine's initialisation record, filled by the engine's start-up.
struct AvEngineInitParams {
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t captureMode = 2;
    int32_t flags = 0;
    int32_t audioMode = 3;
    int32_t reserved = 0;
    float silenceVol = 0.015f;
    float silenceMaxVol = 0.9f;
    int32_t newApm = 0;
};

// A fresh legacy publish record with the engine's defaults. The two service
// addresses are settings (config.ini keys "httpBaseUrl" and "wsBaseUrl").
PubConfig defaultPubConfig();
std::string legacyHttpBaseUrl();
std::string legacyWsBaseUrl();

// A subscribe or unsubscribe job for YaloThreadPool; the pool deletes it
// after it has run.
class YaloSubScribeTask : public IYaloThreadPoolTask {
public:
    explicit YaloSubScribeTask(std::function<void()> job) : job_(std::move(job)) {}
    void Run() override {
        if (job_) job_();
    }

private:
    std::function<void()> job_;
};

}  // namespace yalo

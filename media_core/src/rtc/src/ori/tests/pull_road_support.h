// A subscriber's road against the signalling double: the callbacks of its
// subscribe results, the discovery answers and the requests the service
// saw.
#pragma once

#include <atomic>
#include <string>

#include "push_support.h"

namespace pushtest {

class PullRoadEnv : public PushEnv {
public:
    // Arms the callback of id's next subscribe result.
    void arm(const std::string& id) {
        yrtc::AppData::postCallback(id, [this](int c, std::string m, std::string u) { results.push({c, m, u}); });
    }
    void discovery(const std::string& dataJson, int errNo = 0) {
        service->on("/s3/yrtc/edges", ytesting::Reply::json("{\"errNo\":" + std::to_string(errNo) +
                                                            ",\"errMsg\":\"Country:CN\",\"data\":" + dataJson + "}"));
    }
    // Discovery that names this environment's host the first time and, the
    // second time, again only when |secondHost| (else no server); each ask
    // counted in |discoveries|.
    void discoveryOnceOrTwice(std::atomic<int>& discoveries, bool secondHost);
    int requestsTo(const std::string& path) const {
        int n = 0;
        for (const auto& r : service->requests()) n += r.path == path;
        return n;
    }

    ResultQueue results;
};

// A discovery answer naming |cip| with its supplier.
inline std::string Cip(const std::string& cip, const std::string& ssp = "yrtc") {
    return "[{\"cip\":\"" + cip + "\",\"mode\":\"live\",\"ssp\":\"" + ssp + "\"}]";
}

inline void PullRoadEnv::discoveryOnceOrTwice(std::atomic<int>& discoveries, bool secondHost) {
    const std::string h = host();
    service->on("/s3/yrtc/edges", [&discoveries, secondHost, h](const ytesting::RecordedRequest&) {
        const bool first = discoveries.fetch_add(1) == 0;
        return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"\",\"data\":" + Cip(first || secondHost ? h : "") +
                                     "}");
    });
}

}  // namespace pushtest

#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace st_standin {

// Process-wide record of the calls, read by the test controls.
struct CallRecord {
    std::mutex lock;
    std::string log;
    std::atomic<int> failDetect{0};
    std::atomic<int> detectCalls{0};
    std::atomic<int> beautifyCalls{0};
    std::atomic<int> sseOnly{0};
    std::atomic<int> liveHandles{0};
};

CallRecord& calls();
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace st_standin

#pragma once

#include <atomic>
#include <mutex>
#include <new>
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

// A new handle of type T, counted among the live ones.
template <typename T>
int newHandle(void** handle, const char* call) {
    if (!handle) return -1;  // ST_E_INVALIDARG
    logCall("%s", call);
    T* object = new (std::nothrow) T;
    if (!object) return -3;  // ST_E_OUTOFMEMORY
    ++calls().liveHandles;
    *handle = object;
    return 0;
}

template <typename T>
void deleteHandle(void* handle, const char* call) {
    logCall("%s", call);
    if (!handle) return;
    delete static_cast<T*>(handle);
    --calls().liveHandles;
}

}  // namespace st_standin

/*
 * Keeps the RTMP stack's shared configuration, listeners and quality callbacks in one
 * mutex-guarded object. Each getter and setter locks only for its own copy or assignment, so a
 * caller invokes what it got without holding the lock.
 */
#include "rtmp_globals.h"

#include <mutex>

namespace yrtmp {
namespace stack {
namespace {

struct State {
    std::mutex mu;
    std::shared_ptr<RoomConfig> config;
    SideInfoListener sideInfo;
    StreamResultCallback disconnect;
    QualityCallback publishQuality;
    int publishIntervalMs = 5000;
    QualityCallback playQuality;
    int playIntervalMs = 5000;
};

State& state() {
    // Never deleted, so calls made late in process exit still find a valid mutex.
    static State* s = new State();  // lives as long as the process
    return *s;
}

}  // namespace

std::shared_ptr<RoomConfig> config() {
    std::lock_guard<std::mutex> l(state().mu);
    // The pointer is copied, not the RoomConfig: a reader keeps its object alive after setConfig
    // installs another. Null until the first set.
    return state().config;
}
void setConfig(std::shared_ptr<RoomConfig> config) {
    std::lock_guard<std::mutex> l(state().mu);
    state().config = std::move(config);
}
SideInfoListener sideInfoListener() {
    std::lock_guard<std::mutex> l(state().mu);
    return state().sideInfo;
}
void setSideInfoListener(SideInfoListener listener) {
    // Declared before the lock, so the replaced listener is destroyed after the mutex is released;
    // its destructor may call back into these functions without deadlock.
    SideInfoListener old;
    std::lock_guard<std::mutex> l(state().mu);
    old.swap(state().sideInfo);
    state().sideInfo = std::move(listener);
}
StreamResultCallback disconnectListener() {
    std::lock_guard<std::mutex> l(state().mu);
    return state().disconnect;
}
void setDisconnectListener(StreamResultCallback listener) {
    std::lock_guard<std::mutex> l(state().mu);
    state().disconnect = std::move(listener);
}
QualityCallback publishQuality(int* intervalMs) {
    std::lock_guard<std::mutex> l(state().mu);
    // Read under the same lock as the callback, so the two belong together.
    if (intervalMs) *intervalMs = state().publishIntervalMs;
    return state().publishQuality;
}
void setPublishQuality(QualityCallback callback, int intervalMs) {
    std::lock_guard<std::mutex> l(state().mu);
    state().publishQuality = std::move(callback);
    state().publishIntervalMs = intervalMs;
}
QualityCallback playQuality(int* intervalMs) {
    std::lock_guard<std::mutex> l(state().mu);
    if (intervalMs) *intervalMs = state().playIntervalMs;
    return state().playQuality;
}
void setPlayQuality(QualityCallback callback, int intervalMs) {
    std::lock_guard<std::mutex> l(state().mu);
    state().playQuality = std::move(callback);
    state().playIntervalMs = intervalMs;
}

}  // namespace stack
}  // namespace yrtmp

/*
 * Carries results from the network threads to callbacks that run one after another on a single
 * event thread. A subscriber's callback is stored under its stream id, and a later result looks it
 * up there; both steps are posted to that thread, so the map needs no lock. Disconnects go the
 * same way but reach the stack's one disconnect listener. A post made before start has run is
 * dropped.
 */
#include "AppData.h"

#include <atomic>
#include <map>
#include <mutex>

#include "rtc_base/asyncinvoker.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtmp_globals.h"

namespace yrtmp {
namespace {

struct EventThread {
    std::unique_ptr<rtc::Thread> thread;
    rtc::AsyncInvoker invoker;
};

// Stored with release order after the thread has started, so whoever loads a non-null pointer also
// sees a running thread behind it.
std::atomic<EventThread*> g_events{nullptr};
std::mutex g_startMu;

// Read and written on the event thread only.
std::map<std::string, StreamResultCallback>& callbacks() {
    static auto* m = new std::map<std::string, StreamResultCallback>();
    return *m;
}

template <class F>
void post(F&& f) {
    EventThread* e = g_events.load(std::memory_order_acquire);
    if (!e) return;
    e->invoker.AsyncInvoke<void>(RTC_FROM_HERE, e->thread.get(), std::forward<F>(f));
}

}  // namespace

void AppData::start() {
    std::lock_guard<std::mutex> l(g_startMu);
    if (g_events.load()) return;
    // Lives until the process ends, as the stack object does.
    auto* e = new EventThread();
    e->thread = rtc::Thread::Create();
    e->thread->Start();
    g_events.store(e, std::memory_order_release);
}

void AppData::setSubscribeCallback(std::string streamId, StreamResultCallback callback) {
    post([streamId, callback]() { callbacks()[streamId] = callback; });
}

void AppData::onSubscribeResult(int code, std::string msg, std::string streamId) {
    RTC_LOG(LS_INFO) << "onSubscribeResult";
    post([code, msg, streamId]() {
        auto it = callbacks().find(streamId);
        // After the first result the entry stays in the map with an empty function, so a second
        // result for the same id ends here.
        if (it == callbacks().end() || !it->second) return;
        StreamResultCallback cb;
        cb.swap(it->second);  // called at most once
        cb(code, msg, streamId);
        RTC_LOG(LS_INFO) << "AppData::subscribeCallback,uId:" << streamId << ",code:" << code << ",msg:" << msg;
    });
}

void AppData::onStreamDisconnect(int code, std::string msg, std::string streamId) {
    RTC_LOG(LS_INFO) << "onStreamDisconnect:" << streamId;
    post([code, msg, streamId]() {
        StreamResultCallback listener = stack::disconnectListener();
        if (listener) listener(code, msg, streamId);
    });
}

}  // namespace yrtmp

// The test build of the live-room plug-in: the plug-in's own code plus a few entry points
// through which a test reads the module's state and drives instance events as the
// module's deliveries do.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "yppzego.h"
#include "yppzego_module.h"
#include "frame_copy.h"
#include "ytime.h"
#include "yppzego_render.h"

#include <condition_variable>
#include <functional>

#define YPPZEGO_TEST_API extern "C" __attribute__((visibility("default")))

namespace {
YPPZegoModule* Module() { return dynamic_cast<YPPZegoModule*>(pp::Module::Get()); }
}  // namespace

// Bits: 1 engine initialised, 2 start or release in flight, 4 blocking release waiting.
YPPZEGO_TEST_API int yppzego_test_flags() {
    YPPZegoModule* m = Module();
    if (!m) return -1;
    return (m->isSdkInited() ? 1 : 0) | (m->isSdkBusy() ? 2 : 0) | (m->isReleasing() ? 4 : 0);
}

YPPZEGO_TEST_API int yppzego_test_sound_instance() { return Module() ? Module()->currentSoundInstance() : -1; }

YPPZEGO_TEST_API void yppzego_test_set_sound_instance(int id) {
    if (Module()) Module()->setSoundInstance(id);
}

// One event operation of an instance, under the registry lock as a delivery makes it;
// false when the instance is gone.
YPPZEGO_TEST_API bool yppzego_test_event(int id, const char* op, int code, const char* text, double level) {
    YPPZegoModule* m = Module();
    if (!m) return false;
    std::lock_guard<std::recursive_mutex> lock(m->getInstanceLock());
    YPPZego* i = m->findInstance(id);
    if (!i) return false;
    std::string name = op;
    std::string message = text ? text : "";
    if (name == "onError") i->onError(code, message);
    else if (name == "onWarning") i->onWarning(code, message);
    else if (name == "onKickOut") i->onKickOut(code, text);
    else if (name == "onRoomStateChange") i->onRoomStateChange(code);
    else if (name == "onPlayStateChange") i->onPlayStateChange(message, code);
    else if (name == "onSoundError") i->onSoundError(code, message);
    else if (name == "onAudioPlayEnd") i->onAudioPlayEnd();
    else if (name == "onMicSoundLevel") i->onMicSoundLevel(static_cast<float>(level));
    else if (name == "onSpkSoundLevel") i->onSpkSoundLevel(static_cast<float>(level));
    else if (name == "onMediaInfo") i->onMediaInfo(code, message);
    else return false;
    return true;
}

// The instance's current stream id into out (size bytes with the terminator).
YPPZEGO_TEST_API bool yppzego_test_stream_id(int id, char* out, int size) {
    YPPZegoModule* m = Module();
    if (!m || size <= 0) return false;
    std::lock_guard<std::recursive_mutex> lock(m->getInstanceLock());
    YPPZego* i = m->findInstance(id);
    if (!i) return false;
    std::string s = i->currentStreamId();
    std::strncpy(out, s.c_str(), static_cast<size_t>(size - 1));
    out[size - 1] = 0;
    return true;
}

// CreateInstance once more with a registered id, on the main thread: true when it gives
// back the registered instance.
YPPZEGO_TEST_API bool yppzego_test_create_again(int id) {
    YPPZegoModule* m = Module();
    if (!m) return false;
    YPPZego* before = m->findInstance(id);
    return before && m->CreateInstance(id) == before;
}

// Every page method now takes ms milliseconds by the dispatcher's clock (-1: the real clock).
YPPZEGO_TEST_API void yppzego_test_set_call_time(int ms) {
    if (ms < 0) {
        YPPDispatch::SetClock(nullptr);
        return;
    }
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    // The dispatcher reads the clock once before and once after each handler, so each
    // reading is ms later than the one before.
    YPPDispatch::SetClock([ticks, ms] { return ticks->fetch_add(1) * ms; });
}

// The module's blocking release, from the calling thread (as the module's destruction
// makes it on the main thread).
YPPZEGO_TEST_API void yppzego_test_blocking_release() {
    if (YPPZegoModule* m = Module()) m->releaseSDK();
}

// A page method run as the dispatcher runs it for the registered instance via, from the
// calling thread, with parameters that may name an instance that is not registered; false
// when the method or via is unknown.
YPPZEGO_TEST_API bool yppzego_test_module_method(int via, const char* method, const char* parameters) {
    YPPZegoModule* m = Module();
    if (!m || !method) return false;
    YPPMethodHandler handler = YPPZegoModule::lookupMethod(method);
    pp::Instance* instance = m->findInstance(via);
    if (!handler || !instance) return false;
    handler(instance, parameters ? parameters : "");
    return true;
}

// The engine's sound events as its sinks receive them.
YPPZEGO_TEST_API void yppzego_test_sound_sink(const char* op, int code) {
    YPPZegoModule* m = Module();
    if (!m) return;
    std::string name = op;
    if (name == "onAudioPlayEnd") m->onAudioPlayEnd();
    else if (name == "onSoundError") m->onSoundError(code, "sound error");
}

// Buffers of the frame pool held for a tag; -1 for the count of all buffers handed out.
YPPZEGO_TEST_API long yppzego_test_pool_count(const char* tag) {
    if (!tag) return static_cast<long>(FrameBufferPool::Instance().outstanding());
    return FrameBufferPool::Instance().tagCount(tag);
}

namespace {
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool closed = false;
    bool inside = false;
};
Gate& VideoGate() {
    static Gate* g = new Gate();
    return *g;
}
void WaitAtGate(void*, int32_t) {
    Gate& g = VideoGate();
    std::unique_lock<std::mutex> lock(g.lock);
    g.inside = true;
    g.cv.notify_all();
    g.cv.wait(lock, [&] { return !g.closed; });
    g.inside = false;
}
}  // namespace

// Holds the module's video worker (true: returns once the worker waits) or lets it go.
YPPZEGO_TEST_API bool yppzego_test_hold_video_thread(bool hold) {
    YPPZegoModule* m = Module();
    if (!m) return false;
    Gate& g = VideoGate();
    if (!hold) {
        std::lock_guard<std::mutex> lock(g.lock);
        g.closed = false;
        g.cv.notify_all();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(g.lock);
        g.closed = true;
    }
    m->getVideoThread().post(PP_MakeCompletionCallback(&WaitAtGate, nullptr));
    std::unique_lock<std::mutex> lock(g.lock);
    return g.cv.wait_for(lock, std::chrono::seconds(5), [&] { return g.inside; });
}

// The plug-in's timer clock: us microseconds from now on (-1: the system clock).
namespace {
std::atomic<int64_t> g_clockUs{0};
}
YPPZEGO_TEST_API void yppzego_test_set_clock(long long us) {
    if (us < 0) {
        YTime::SetClock(nullptr);
        return;
    }
    g_clockUs = us;
    YTime::SetClock([] { return g_clockUs.load(); });
}

// Runs fn(arg) on the calling thread while it holds the module's sdkLock, as a page
// handler does.
YPPZEGO_TEST_API void yppzego_test_with_sdk_lock(void (*fn)(void*), void* arg) {
    YPPZegoModule* m = Module();
    if (!m) return;
    std::lock_guard<std::recursive_mutex> lock(m->getSdkLock());
    fn(arg);
}

// Side-information texts the instance dropped; -1 without the instance.
YPPZEGO_TEST_API long yppzego_test_media_info_dropped(int id) {
    YPPZegoModule* m = Module();
    if (!m) return -1;
    std::lock_guard<std::recursive_mutex> lock(m->getInstanceLock());
    YPPZego* i = m->findInstance(id);
    return i ? static_cast<long>(i->droppedMediaInfoCount()) : -1;
}

// The sampler uniform's name of the instance's renderer (main thread).
YPPZEGO_TEST_API bool yppzego_test_sampler_name(int id, char* out, int size) {
    YPPZegoModule* m = Module();
    if (!m || size <= 0) return false;
    YPPZego* i = m->findInstance(id);
    if (!i || !i->renderer()) return false;
    std::strncpy(out, i->renderer()->samplerName().c_str(), static_cast<size_t>(size - 1));
    out[size - 1] = 0;
    return true;
}

// Posts a text to the page of an instance id as any plug-in code would, whether the
// instance still exists or not.
YPPZEGO_TEST_API void yppzego_test_post_to(int id, const char* text) {
    pp::Instance poster(id);
    poster.PostMessage(pp::Var(text ? text : ""));
}

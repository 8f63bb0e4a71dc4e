#include "yms_core/yms_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "hub_thread.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_log.h"

namespace yms_core {

// What the hub threads know of one consumer. `live` has the bit of every
// entry the consumer is registered with (set and cleared under that entry's
// live-set mutex), so a task's thread tests it with one atomic load. Queued
// tasks hold the guard, so it outlives the consumer as long as they need it.
struct YmsConsumerGuard {
  std::atomic<unsigned> live{0};
  std::atomic<int> waiting{0};  // destructors waiting on cv; a task's end wakes only them
  std::mutex mutex;
  std::condition_variable cv;
};

struct YmsThreadEntry {
  std::string name;
  unsigned bit = 0;  // this entry's bit in YmsConsumerGuard::live
  std::unique_ptr<HubThread> thread;
  // The consumer whose task the thread runs now (null between tasks).
  // Destruction of that consumer on another thread waits until it changes.
  std::atomic<YmsConsumerGuard*> running{nullptr};
  mutable std::mutex liveMutex;
  std::map<uint64_t, std::shared_ptr<YmsConsumerGuard>> live;  // consumer identity -> guard
};

namespace {

std::atomic<uint64_t> g_nextConsumerId{1};
std::mutex g_hubMutex;
std::atomic<YmsThread*> g_hub{nullptr};

YmsThreadEntry* makeEntry(const char* name, unsigned bit) {
  auto* e = new YmsThreadEntry;
  e->name = name;
  e->bit = bit;
  e->thread = createHubThread(name);
  return e;
}

// A posted task of a consumer on the entry `context`: run only while the
// consumer is registered there.
void runIfAlive(void* context, YmsConsumerGuard* g, std::function<void()>& task) {
  auto* entry = static_cast<YmsThreadEntry*>(context);
  if (!g || !(g->live.load(std::memory_order_relaxed) & entry->bit)) return;
  // Mark the task running before the test that counts; a destructor clears
  // the bit before it looks at the mark (both sequentially consistent).
  YmsConsumerGuard* outer = entry->running.exchange(g);
  if (g->live.load() & entry->bit) {
    task();
    // The functor and what it holds go before the owner may finish destruction.
    task = nullptr;
  }
  entry->running.exchange(outer);
  if (g->waiting.load()) {
    std::lock_guard<std::mutex> lock(g->mutex);
    g->cv.notify_all();
  }
}

void postGuarded(YmsThreadEntry* entry, std::shared_ptr<YmsConsumerGuard> guard, std::function<void()>&& task,
                 int delayMs) {
  if (!entry || !task) return;
  if (!entry->thread) {
    YMS_CORE_LOG(kCoreLogWarning, "postTask: hub entry without thread, task dropped");
    return;
  }
  entry->thread->postWith(&runIfAlive, entry, std::move(guard), std::move(task), delayMs);
}

char* addressText(const void* p, char* buf, size_t n) {
  snprintf(buf, n, "%p", p);
  return buf;
}

}  // namespace

void YmsThread::AttachThread(YmsThreadConsumer* consumer) {
  if (!consumer) return;
  for (YmsThreadEntry* e : {work, block, callback, network}) {
    if (!e) continue;
    std::lock_guard<std::mutex> lock(e->liveMutex);
    if (e->live.emplace(consumer->consumerId(), consumer->consumerGuard()).second)
      consumer->consumerGuard()->live.fetch_or(e->bit);
  }
}

void YmsThread::DetachThread(YmsThreadConsumer* consumer) {
  if (!consumer) return;
  char buf[32];
  YMS_CORE_LOG(kCoreLogInfo, std::string("DetachThread:") + addressText(consumer, buf, sizeof buf));
  for (YmsThreadEntry* e : {callback, block, work, network}) {
    if (!e) continue;
    std::lock_guard<std::mutex> lock(e->liveMutex);
    if (e->live.erase(consumer->consumerId())) consumer->consumerGuard()->live.fetch_and(~e->bit);
  }
}

bool YmsThread::isConsumerAlive(YmsThreadEntry* entry, const YmsThreadConsumer* consumer) const {
  if (!entry || !consumer) return false;
  return (consumer->consumerGuard()->live.load() & entry->bit) != 0;
}

void YmsThread::postTask(YmsThreadEntry* entry, const YmsThreadConsumer* consumer, std::function<void()> task,
                         int delayMs) {
  if (!consumer) return;
  postGuarded(entry, consumer->consumerGuard(), std::move(task), delayMs);
}

void YmsThread::postTaskById(YmsThreadEntry* entry, uint64_t id, std::function<void()> task, int delayMs) {
  if (!entry) return;
  // A consumer not registered now never is again (identities are not
  // reused): its task goes out with no guard and is dropped on the thread.
  std::shared_ptr<YmsConsumerGuard> g;
  {
    std::lock_guard<std::mutex> lock(entry->liveMutex);
    auto it = entry->live.find(id);
    if (it != entry->live.end()) g = it->second;
  }
  postGuarded(entry, std::move(g), std::move(task), delayMs);
}

bool YmsThread::invokeTask(YmsThreadEntry* entry, const std::function<void()>& task) {
  if (!entry || !entry->thread) {
    task();
    return true;
  }
  return entry->thread->invoke(task);
}

bool YmsThread::hasThread(const YmsThreadEntry* entry) const { return entry && entry->thread; }

bool YmsThread::isCurrent(const YmsThreadEntry* entry) const {
  return entry && entry->thread && entry->thread->isCurrent();
}

YmsThreadConsumer::YmsThreadConsumer()
    : _consumerId(g_nextConsumerId.fetch_add(1)), _guard(std::make_shared<YmsConsumerGuard>()) {
  if (YmsThread* hub = GetYmsThread()) hub->AttachThread(this);
}

YmsThreadConsumer::~YmsThreadConsumer() { detachFromHub(); }

void YmsThreadConsumer::detachFromHub() {
  if (_detached) return;
  _detached = true;
  if (YmsThread* hub = GetYmsThread()) {
    hub->DetachThread(this);
  } else {
    char buf[32];
    YMS_CORE_LOG(kCoreLogInfo, std::string("DetachThread:") + addressText(this, buf, sizeof buf));
  }
  // Wait for tasks of this object running on other hub threads; a task of
  // its own that destroys the object from inside is not waited for.
  YmsThread* hub = GetYmsThread();
  if (!hub) return;
  YmsConsumerGuard* g = _guard.get();
  auto othersDone = [hub, g] {
    for (YmsThreadEntry* e : {hub->work, hub->block, hub->callback, hub->network})
      if (e && e->running.load() == g && !(e->thread && e->thread->isCurrent())) return false;
    return true;
  };
  if (othersDone()) return;
  std::unique_lock<std::mutex> lock(g->mutex);
  g->waiting.fetch_add(1);
  g->cv.wait(lock, othersDone);
  g->waiting.fetch_sub(1);
}

YmsThread* GetYmsThread() { return g_hub.load(std::memory_order_acquire); }

void YmsThreadInitWith(unsigned mask) {
  std::lock_guard<std::mutex> lock(g_hubMutex);
  if (g_hub.load()) return;
  auto* hub = new YmsThread;
  if (mask & 1u) hub->work = makeEntry("yms_work", 1u);
  if (mask & 2u) hub->block = makeEntry("yms_block", 2u);
  if (mask & 4u) hub->callback = makeEntry("yms_callback", 4u);
  if (mask & 8u) hub->network = makeEntry("yms_network", 8u);
  hub->_http = createHttpClient();
  hub->_http->start();
  g_hub.store(hub, std::memory_order_release);
}

void YmsThreadInit() { YmsThreadInitWith(0xF); }

void YmsThreadRelease() {
  std::lock_guard<std::mutex> lock(g_hubMutex);
  YmsThread* hub = g_hub.load();
  if (!hub) return;
  // HTTP first: its completions post to the network thread.
  hub->_http->stop();
  for (YmsThreadEntry* e : {hub->work, hub->block, hub->callback, hub->network})
    if (e && e->thread) e->thread->stop();
  g_hub.store(nullptr, std::memory_order_release);
  destroyHttpClient(hub->_http);
  for (YmsThreadEntry* e : {hub->work, hub->block, hub->callback, hub->network}) {
    if (!e) continue;
    // Consumers that outlive this hub are registered with none of the next.
    for (auto& kv : e->live) kv.second->live.fetch_and(~e->bit);
    delete e;
  }
  delete hub;
}

}  // namespace yms_core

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

// Threads currently running a task of the consumer. Destruction of the
// consumer waits until none is left but its own.
struct YmsConsumerGuard {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::thread::id> running;
  int waiting = 0;  // destructors waiting on cv; a task's end wakes only them
};

struct YmsThreadEntry {
  std::string name;
  std::unique_ptr<HubThread> thread;
  mutable std::mutex liveMutex;
  std::map<uint64_t, std::shared_ptr<YmsConsumerGuard>> live;  // consumer identity -> guard
};

namespace {

std::atomic<uint64_t> g_nextConsumerId{1};
std::mutex g_hubMutex;
std::atomic<YmsThread*> g_hub{nullptr};

YmsThreadEntry* makeEntry(const char* name) {
  auto* e = new YmsThreadEntry;
  e->name = name;
  e->thread = createHubThread(name);
  return e;
}

// Marks the consumer's task as running when it is registered with the entry.
std::shared_ptr<YmsConsumerGuard> enterIfAlive(YmsThreadEntry* entry, uint64_t id) {
  std::lock_guard<std::mutex> lock(entry->liveMutex);
  auto it = entry->live.find(id);
  if (it == entry->live.end()) return nullptr;
  std::shared_ptr<YmsConsumerGuard> g = it->second;
  std::lock_guard<std::mutex> glock(g->mutex);
  g->running.push_back(std::this_thread::get_id());
  return g;
}

void leave(const std::shared_ptr<YmsConsumerGuard>& g) {
  std::lock_guard<std::mutex> lock(g->mutex);
  auto it = std::find(g->running.begin(), g->running.end(), std::this_thread::get_id());
  if (it != g->running.end()) g->running.erase(it);
  if (g->waiting) g->cv.notify_all();
}

// A posted task of consumer `id` on the entry `context`: run only while the
// consumer is registered there.
void runIfAlive(void* context, uint64_t id, std::function<void()>& task) {
  std::shared_ptr<YmsConsumerGuard> g = enterIfAlive(static_cast<YmsThreadEntry*>(context), id);
  if (!g) return;
  task();
  // The functor and what it holds go before the owner may finish destruction.
  task = nullptr;
  leave(g);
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
    e->live.emplace(consumer->consumerId(), consumer->consumerGuard());
  }
}

void YmsThread::DetachThread(YmsThreadConsumer* consumer) {
  if (!consumer) return;
  char buf[32];
  YMS_CORE_LOG(kCoreLogInfo, std::string("DetachThread:") + addressText(consumer, buf, sizeof buf));
  for (YmsThreadEntry* e : {callback, block, work, network}) {
    if (!e) continue;
    std::lock_guard<std::mutex> lock(e->liveMutex);
    e->live.erase(consumer->consumerId());
  }
}

bool YmsThread::isConsumerAlive(YmsThreadEntry* entry, const YmsThreadConsumer* consumer) const {
  if (!entry || !consumer) return false;
  std::lock_guard<std::mutex> lock(entry->liveMutex);
  return entry->live.count(consumer->consumerId()) != 0;
}

void YmsThread::postTask(YmsThreadEntry* entry, const YmsThreadConsumer* consumer, std::function<void()> task,
                         int delayMs) {
  if (!consumer) return;
  postTaskById(entry, consumer->consumerId(), std::move(task), delayMs);
}

void YmsThread::postTaskById(YmsThreadEntry* entry, uint64_t id, std::function<void()> task, int delayMs) {
  if (!entry || !task) return;
  if (!entry->thread) {
    YMS_CORE_LOG(kCoreLogWarning, "postTask: hub entry without thread, task dropped");
    return;
  }
  entry->thread->postWith(&runIfAlive, entry, id, std::move(task), delayMs);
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
  // Wait for tasks of this object running on other threads; a task of its
  // own that destroys the object from inside is not waited for.
  std::unique_lock<std::mutex> lock(_guard->mutex);
  ++_guard->waiting;
  _guard->cv.wait(lock, [this] {
    for (const auto& t : _guard->running)
      if (t != std::this_thread::get_id()) return false;
    return true;
  });
  --_guard->waiting;
}

YmsThread* GetYmsThread() { return g_hub.load(std::memory_order_acquire); }

void YmsThreadInitWith(unsigned mask) {
  std::lock_guard<std::mutex> lock(g_hubMutex);
  if (g_hub.load()) return;
  auto* hub = new YmsThread;
  if (mask & 1u) hub->work = makeEntry("yms_work");
  if (mask & 2u) hub->block = makeEntry("yms_block");
  if (mask & 4u) hub->callback = makeEntry("yms_callback");
  if (mask & 8u) hub->network = makeEntry("yms_network");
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
  for (YmsThreadEntry* e : {hub->work, hub->block, hub->callback, hub->network}) delete e;
  delete hub;
}

}  // namespace yms_core

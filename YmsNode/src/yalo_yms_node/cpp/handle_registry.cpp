/*
 * Keeps one process-wide table of native addresses with their kind and pending flag, together with
 * the SDK's running flag and generation. Each access takes the same mutex, so a lookup sees a
 * whole entry. A handle goes from registered to claimed at most once per registration, and
 * unregistering removes it in either state.
 */
#include "handle_registry.h"

#include <map>
#include <mutex>

namespace node_yms {

namespace {
struct Entry {
  HandleKind kind;
  bool pending;
};
struct Registry {
  std::mutex lock;
  std::map<uint64_t, Entry> handles;
  bool sdkRunning = false;
  // Lets a caller that remembered the value tell that the SDK has started or stopped since, even
  // if it is running again.
  uint64_t generation = 0;
};
// Lives until the process ends: wrappers finalised at teardown still unregister.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
uint64_t key(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }
}  // namespace

double handleNumber(const void* address) { return static_cast<double>(key(address)); }

void registerHandle(const void* address, HandleKind kind, bool pending) {
  if (!address) return;
  std::lock_guard<std::mutex> l(registry().lock);
  // Registering an address again replaces its entry, so memory reused for another kind of object
  // takes the new kind and pending flag.
  registry().handles[key(address)] = Entry{kind, pending};
}

void unregisterHandle(const void* address) {
  if (!address) return;
  std::lock_guard<std::mutex> l(registry().lock);
  registry().handles.erase(key(address));
}

bool handleIs(uint64_t address, HandleKind kind) {
  if (!address) return false;
  std::lock_guard<std::mutex> l(registry().lock);
  auto it = registry().handles.find(address);
  return it != registry().handles.end() && it->second.kind == kind;
}

bool claimHandle(uint64_t address, HandleKind kind) {
  std::lock_guard<std::mutex> l(registry().lock);
  auto it = registry().handles.find(address);
  if (it == registry().handles.end() || it->second.kind != kind || !it->second.pending) return false;
  // Test and change happen under one lock: of two claims on the same handle, the first gets true
  // and the second false.
  it->second.pending = false;
  return true;
}

int handleCount() {
  std::lock_guard<std::mutex> l(registry().lock);
  return static_cast<int>(registry().handles.size());
}

void noteSdkStarted() {
  std::lock_guard<std::mutex> l(registry().lock);
  registry().sdkRunning = true;
  ++registry().generation;
}

void noteSdkReleased() {
  std::lock_guard<std::mutex> l(registry().lock);
  // A repeated release leaves the generation alone: start, release, release gives 1, 2, 2.
  if (!registry().sdkRunning) return;
  registry().sdkRunning = false;
  ++registry().generation;
}

bool sdkRunning() {
  std::lock_guard<std::mutex> l(registry().lock);
  return registry().sdkRunning;
}

uint64_t sdkGeneration() {
  std::lock_guard<std::mutex> l(registry().lock);
  return registry().generation;
}

}  // namespace node_yms

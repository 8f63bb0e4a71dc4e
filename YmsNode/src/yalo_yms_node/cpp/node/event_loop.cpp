#include "node/event_loop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace node_webrtc {

namespace {
// Loops per environment; touched on JavaScript threads only, but a worker's
// environment lives on its own thread, so the map itself is guarded.
std::mutex& registryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<napi_env, std::vector<Holdable*>>& registry() {
  static auto* loops = new std::map<napi_env, std::vector<Holdable*>>;
  return *loops;
}
// The environments whose loops are let go of (released SDK, not started again).
std::set<napi_env>& letGo() {
  static auto* envs = new std::set<napi_env>;
  return *envs;
}

void closeLoopsOf(void* arg) {
  napi_env env = static_cast<napi_env>(arg);
  std::vector<Holdable*> loops;
  {
    std::lock_guard<std::mutex> lock(registryLock());
    letGo().erase(env);
    auto it = registry().find(env);
    if (it == registry().end()) return;
    loops = it->second;
  }
  for (TeardownClosable* loop : loops) loop->closeForTeardown();
}
}  // namespace

bool registerLoop(napi_env env, Holdable* loop) {
  std::lock_guard<std::mutex> lock(registryLock());
  registry()[env].push_back(loop);
  return letGo().count(env) == 0;
}

void holdLoops(napi_env env, bool held) {
  std::vector<Holdable*> loops;
  {
    std::lock_guard<std::mutex> lock(registryLock());
    if (held) letGo().erase(env);
    else letGo().insert(env);
    auto it = registry().find(env);
    if (it != registry().end()) loops = it->second;
  }
  // On env's own thread: no loop of env is made or destroyed meanwhile.
  for (Holdable* loop : loops) loop->setHeld(held);
}

void unregisterLoop(napi_env env, Holdable* loop) {
  std::lock_guard<std::mutex> lock(registryLock());
  auto it = registry().find(env);
  if (it == registry().end()) return;
  auto& loops = it->second;
  loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
  if (loops.empty()) registry().erase(it);
}

void installTeardownHook(napi_env env) {
  // Added after Node-API's own hook, so it runs before the wrappers are finalised.
  NAPI_THROW_IF_FAILED_VOID(env, napi_add_env_cleanup_hook(env, closeLoopsOf, env));
}

}  // namespace node_webrtc

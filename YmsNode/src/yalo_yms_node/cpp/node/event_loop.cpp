#include "node/event_loop.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace node_webrtc {

namespace {
// The loops of one environment and what holds them: the SDK not released,
// and at least one native object alive that can raise an event.
struct EnvLoops {
  std::vector<Holdable*> loops;
  bool sdkReleased = false;
  int sources = 0;
  bool held() const { return !sdkReleased && sources > 0; }
};

// Touched on JavaScript threads only, but a worker's environment lives on its
// own thread, so the map itself is guarded.
std::mutex& registryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<napi_env, EnvLoops>& registry() {
  static auto* envs = new std::map<napi_env, EnvLoops>;
  return *envs;
}

// Applies a change of env's state to its loops; on env's own thread, so no
// loop of env is made or destroyed meanwhile.
template <typename Change>
void changeHold(napi_env env, bool create, Change change) {
  std::vector<Holdable*> loops;
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(registryLock());
    auto it = registry().find(env);
    if (it == registry().end()) {
      // An environment torn down already is never made again.
      if (!create) return;
      it = registry().emplace(env, EnvLoops()).first;
    }
    EnvLoops& state = it->second;
    const bool before = state.held();
    change(state);
    held = state.held();
    if (held == before) return;
    loops = state.loops;
  }
  for (Holdable* loop : loops) loop->setHeld(held);
}

void closeLoopsOf(void* arg) {
  napi_env env = static_cast<napi_env>(arg);
  std::vector<Holdable*> loops;
  {
    std::lock_guard<std::mutex> lock(registryLock());
    auto it = registry().find(env);
    if (it == registry().end()) return;
    loops = it->second.loops;
    registry().erase(it);
  }
  for (TeardownClosable* loop : loops) loop->closeForTeardown();
}
}  // namespace

bool registerLoop(napi_env env, Holdable* loop) {
  std::lock_guard<std::mutex> lock(registryLock());
  EnvLoops& state = registry()[env];
  state.loops.push_back(loop);
  return state.held();
}

void holdLoops(napi_env env, bool held) {
  changeHold(env, true, [held](EnvLoops& state) { state.sdkReleased = !held; });
}

void addEventSource(napi_env env) {
  changeHold(env, true, [](EnvLoops& state) { ++state.sources; });
}

void removeEventSource(napi_env env) {
  changeHold(env, false, [](EnvLoops& state) {
    if (state.sources > 0) --state.sources;
  });
}

void unregisterLoop(napi_env env, Holdable* loop) {
  std::lock_guard<std::mutex> lock(registryLock());
  auto it = registry().find(env);
  if (it == registry().end()) return;
  auto& loops = it->second.loops;
  loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
}

void installTeardownHook(napi_env env) {
  // Added after Node-API's own hook, so it runs before the wrappers are finalised.
  NAPI_THROW_IF_FAILED_VOID(env, napi_add_env_cleanup_hook(env, closeLoopsOf, env));
}

}  // namespace node_webrtc

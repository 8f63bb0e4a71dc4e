// The network core library: nothing is held for the process, so ending it only counts.
#include "ynetworkcore.h"

#include <atomic>

namespace ynetworkcore {
namespace {
std::atomic<int> g_uninitialized{0};
}

void Uninitialize() { g_uninitialized.fetch_add(1); }
int UninitializeCount() { return g_uninitialized.load(); }

}  // namespace ynetworkcore

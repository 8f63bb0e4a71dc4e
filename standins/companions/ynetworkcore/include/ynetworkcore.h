// The network core library. The players only end it: Uninitialize releases what the
// library holds for the process; it may be called any number of times.
#pragma once

#if defined(YNETWORKCORE_BUILD)
#define YNETWORKCORE_API __attribute__((visibility("default")))
#else
#define YNETWORKCORE_API
#endif

namespace ynetworkcore {

YNETWORKCORE_API void Uninitialize();
// How many times Uninitialize ran in this process.
YNETWORKCORE_API int UninitializeCount();

}  // namespace ynetworkcore

#include "probe_settings.h"

#include "media_shared/gpu/gpu_adapter.h"

#include <cstdlib>
#include <cstring>

namespace hwdecprobe {

ProbeSettings ProbeSettings::fromEnvironment() {
  ProbeSettings s;
  if (const char* v = std::getenv("YALO_HWDECPROBE_DEADLINE_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end && !*end && ms > 0 && ms <= 3600000) s.deadlineMs = static_cast<int>(ms);
  }
  if (const char* v = std::getenv("YALO_HWDECPROBE_GPU")) {
    s.gpuOverride = true;
    s.gpuName = v;
  }
  if (const char* v = std::getenv("YALO_HWDECPROBE_CRASH_URL")) {
    if (*v) s.crashUrlBase = v;
  }
  return s;
}

std::vector<std::string> getAdapterNames() { return yalo_gpu::graphicsAdapterNames(); }

}  // namespace hwdecprobe

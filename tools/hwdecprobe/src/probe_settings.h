#pragma once

// Settings of the decoder probe, read from the environment once at start.

#include <string>
#include <vector>

namespace hwdecprobe {

struct ProbeSettings {
  // The whole run's time limit; when it passes the streams count as failed
  // and the verdict is "0". YALO_HWDECPROBE_DEADLINE_MS, default 60000.
  int deadlineMs = 60000;
  // The GPU name sent to the service; when set (even empty) it replaces the
  // one found on the machine. YALO_HWDECPROBE_GPU.
  bool gpuOverride = false;
  std::string gpuName;
  // The crash-upload endpoint. YALO_HWDECPROBE_CRASH_URL.
  std::string crashUrlBase = "https://log.yms.invalid/uploader/v1/crash";

  static ProbeSettings fromEnvironment();
};

// The GPU names of the machine, in order: the renderer string of an EGL
// context (surfaceless when the platform offers it). Empty when none.
std::vector<std::string> getAdapterNames();

}  // namespace hwdecprobe

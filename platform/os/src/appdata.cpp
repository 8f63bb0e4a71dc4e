#include "platform_os/appdata.h"

#include <cstdlib>
#include <string>

namespace platform_os {

static std::string fromEnv(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + fallback;
}

std::string localAppDataDir() { return fromEnv("XDG_DATA_HOME", "/.local/share"); }
std::string roamingAppDataDir() { return fromEnv("XDG_CONFIG_HOME", "/.config"); }

}  // namespace platform_os

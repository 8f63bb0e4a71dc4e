#pragma once

// Running the probe program in tests: settings through the environment, its
// verdict read back through the streaming engine's own reader.

#include <cstdlib>
#include <string>

#include "platform_os/appdata.h"
#include "platform_os/process.h"
#include "ytesting/scoped_env.h"
#include "ytesting/temp_dir.h"
#include "yms_core/yms_utils.h"

namespace probetest {

inline std::string binDir() {
  const char* dir = std::getenv("YALO_BIN_DIR");
  return dir ? dir : "";
}

inline std::string configPath() { return platform_os::localAppDataDir() + "/YALOLiveStreamStu/config.ini"; }

// The verdict as the engine reads it; "" when the key is missing.
inline std::string verdict(const char* codec) {
  std::wstring key(codec, codec + std::char_traits<char>::length(codec));
  wchar_t buf[16] = {0};
  const int n = yms_core::GetDetectIniConfig(key.c_str(), buf, 16);
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(buf[i]);
  return out;
}

}  // namespace probetest

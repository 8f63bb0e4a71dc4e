#pragma once

#include <string>

namespace platform_os {

// The per-user local application-data folder ($XDG_DATA_HOME, default ~/.local/share).
std::string localAppDataDir();
// The per-user roaming application-data folder ($XDG_CONFIG_HOME, default ~/.config).
std::string roamingAppDataDir();

}  // namespace platform_os

// Settings files: section "sdk" of the data-folder and product config.ini.
#include <cstdlib>

#include "media_utils.h"
#include "platform_os/appdata.h"
#include "platform_os/inifile.h"

namespace {
const char kSection[] = "sdk";
const int kValueChars = 256;  // what the readers' buffers hold, terminator included
}  // namespace

std::string Utils::configPath(bool useDataFolder) {
    std::string base = platform_os::localAppDataDir();
    return base + (useDataFolder ? "/YALOLiveStream/config.ini" : "/Yalomind/Learner/config.ini");
}

int Utils::readConfig(const char* key, char* buffer, int size, bool useDataFolder) {
    if (!key || !buffer || size <= 0) return 0;
    return static_cast<int>(
        platform_os::iniReadToBuffer(configPath(useDataFolder), kSection, key, "", buffer, static_cast<size_t>(size)));
}

int Utils::readSdkConfig(const char* key, char* buffer, int size) { return readConfig(key, buffer, size, true); }

bool Utils::writeConfig(const char* key, const char* value, bool useDataFolder) {
    if (!key || !value) return false;
    return platform_os::iniWriteString(configPath(useDataFolder), kSection, key, value);
}

std::string Utils::readConfigString(const char* key, bool useDataFolder) {
    if (!key) return std::string();
    return platform_os::cutToChars(platform_os::iniReadString(configPath(useDataFolder), kSection, key, ""),
                                   kValueChars - 1);
}

bool Utils::readConfigSwitch(const char* key, bool& value, bool useDataFolder) {
    std::string text = readConfigString(key, useDataFolder);
    if (text.empty()) return false;
    value = text == "true";
    return true;
}

int Utils::readConfigInt(const char* key, bool useDataFolder) {
    return std::atoi(readConfigString(key, useDataFolder).c_str());
}

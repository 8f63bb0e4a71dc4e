// The live player's settings, read afresh from the registry store on every call.
#include "player_settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform_os/registry.h"

const char* const PlayerSettings::kRegistryKey = "SOFTWARE\\Brisa\\Learner\\Settings";

PlayerSettings* PlayerSettings::instance() {
    static std::mutex mutex;
    static PlayerSettings* settings = nullptr;
    std::lock_guard<std::mutex> l(mutex);
    if (!settings) {
        // Holds no resource; it lives as long as the process.
        static PlayerSettings made;
        settings = &made;
    }
    return settings;
}

int PlayerSettings::readRegistryInt(const std::string& name) const {
    auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, kRegistryKey);
    if (!key) return 0;
    platform_os::RegValue value;
    if (!key->getValue(name, value)) return 0;
    if (value.type == platform_os::RegType::Dword) return static_cast<int>(value.dword);
    const std::string& text = value.text;
    if (text.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return 0;
    return static_cast<int>(n);
}

std::string PlayerSettings::readRegistryString(const std::string& name, const std::string& def) const {
    auto key = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, kRegistryKey);
    std::string out;
    if (!key || !key->getString(name, out)) return def;
    return out;
}

std::string PlayerSettings::appHost() const { return readRegistryString("apphost"); }

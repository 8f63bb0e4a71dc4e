// The live player's settings: values under the player's registry key.
#pragma once

#include <mutex>
#include <string>

class PlayerSettings {
public:
    // The process-wide settings object, made on first use.
    static PlayerSettings* instance();

    // The named value under the settings key as a decimal integer; 0 when it is absent
    // or no number.
    int readRegistryInt(const std::string& name) const;
    // The named text value; def when it is absent.
    std::string readRegistryString(const std::string& name, const std::string& def = "") const;
    // The web address handed to the player with link-mic ("apphost"; empty by default).
    std::string appHost() const;

    static const char* const kRegistryKey;

private:
    PlayerSettings() = default;
};

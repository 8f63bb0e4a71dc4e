#pragma once

// Initialisation files ("key=value" lines under "[section]" headers), read and
// written the way the Windows profile functions do: section and key names
// match without regard to case, values lose surrounding blanks and one pair of
// surrounding quotes, and a missing file, section or key reads as the default.

#include <chrono>
#include <cstddef>
#include <string>

namespace platform_os {

// The value of key in section, or def when the file, section or key is missing.
std::string iniReadString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& def = std::string());

// Copies the value (or def) into buf as GetPrivateProfileString does: at most
// capacity - 1 characters (UTF-8 code points, never a split one), always
// terminated. Returns the number of characters copied; 0 for a null buffer or
// a capacity of 0.
size_t iniReadToBuffer(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def, char* buf, size_t capacity);

// Cuts text to its first maxChars characters (UTF-8 code points).
std::string cutToChars(const std::string& text, size_t maxChars);

// Sets key = value in section, creating the file (with its folders) and the
// section when missing, keeping every other line (and the byte-order marks the
// file begins with). Writers in several processes take turns on an advisory
// lock of a file of this user's own in the file's folder (kIniLockFileName,
// mode 0600) and each writes through a temporary file of its own, so no write
// is lost to another: true only once the value is in the file. False when the
// file cannot be written, and when the lock is not taken within the lock wait
// (or belongs to another user), with one line on standard error. An empty
// section or key name fails.
bool iniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

// The lock file of the ini files of one folder.
constexpr const char kIniLockFileName[] = ".ini.lock";
// How long a write waits for the lock before it fails.
constexpr std::chrono::milliseconds kIniLockWaitDefault{5000};
// Sets the lock wait of every later write (tests make it short); returns the
// one it replaces.
std::chrono::milliseconds setIniLockWait(std::chrono::milliseconds wait);

}  // namespace platform_os

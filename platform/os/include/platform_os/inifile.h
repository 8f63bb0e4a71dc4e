#pragma once

// Initialisation files ("key=value" lines under "[section]" headers), read and
// written the way the Windows profile functions do: section and key names
// match without regard to case, values lose surrounding blanks and one pair of
// surrounding quotes, and a missing file, section or key reads as the default.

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
// lock of the file's folder and each writes through a temporary file of its
// own, so no write is lost to another: true only once the value is in the
// file. False when the file cannot be written. An empty section or key name
// fails.
bool iniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

}  // namespace platform_os

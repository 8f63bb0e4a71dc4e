#pragma once

// A file-backed stand-in for the Windows registry: one JSON file per hive under
// the roaming application-data folder, keys addressed by "\\"-separated paths
// and matched ignoring ASCII case (as the registry does), string and DWORD
// values. Every operation reads the file afresh under a file lock, and every
// change is written to a temporary file that is renamed over the hive, so
// several processes can share a hive safely.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform_os {

enum class RegHive { CurrentUser, LocalMachine };
enum class RegType { String, Dword };

struct RegValue {
  RegType type = RegType::String;
  std::string text;      // String values (UTF-8)
  uint32_t dword = 0;    // Dword values
};

// The file that holds a hive: <roaming>/registry/HKEY_CURRENT_USER.json or
// <roaming>/registry/HKEY_LOCAL_MACHINE.json.
std::string registryHiveFile(RegHive hive);
// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE".
const char* registryHiveName(RegHive hive);

class RegKey {
 public:
  // Opens the key; with create, the key and its missing parents are made.
  // Empty when the key does not exist (and create is false) or the store
  // cannot be read or written. The empty path is the hive's root key.
  static std::optional<RegKey> open(RegHive hive, const std::string& path, bool create = false);

  RegHive hive() const { return hive_; }
  // The normalised path ("A\\B\\C", no leading or trailing separator).
  const std::string& path() const { return path_; }

  // false when the key or the value is missing.
  bool getValue(const std::string& name, RegValue& out) const;
  // false unless the value exists and is of that type.
  bool getString(const std::string& name, std::string& out) const;
  bool getDword(const std::string& name, uint32_t& out) const;

  // false when the key has been deleted meanwhile or the store cannot be written.
  bool setString(const std::string& name, const std::string& value);
  bool setDword(const std::string& name, uint32_t value);
  bool setValue(const std::string& name, const RegValue& value);
  // false when the value (or the key) does not exist.
  bool deleteValue(const std::string& name);

  std::vector<std::string> subKeys() const;
  std::vector<std::string> valueNames() const;
  bool exists() const;

 private:
  RegKey(RegHive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  RegHive hive_;
  std::string path_;
};

bool regKeyExists(RegHive hive, const std::string& path);
// Deletes the key. Without recursive, a key that still has sub-keys is kept
// and the call fails (as RegDeleteKey); the root key cannot be deleted.
bool regDeleteKey(RegHive hive, const std::string& path, bool recursive = false);

}  // namespace platform_os

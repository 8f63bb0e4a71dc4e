#pragma once

// YConfig: a named, mutex-guarded store of one root YVar, addressed by a path
// of up to five keys (the first empty key ends the path), loaded from and
// saved to one-line JSON files.

#include <string>

#include "ycommon/yexport.h"
#include "ycommon/yvar.h"

namespace Yalo {
namespace Common {

class YCOMMON_API YConfig {
 public:
  YConfig();
  ~YConfig();
  YConfig(const YConfig&) = delete;
  YConfig& operator=(const YConfig&) = delete;

  // The process-wide store of that name (case-sensitive), created on first use.
  static YConfig& Get(const std::string& name);

  // A copy of the value at the path; empty when the path leads nowhere.
  YVar get(const std::string& k1 = std::string(), const std::string& k2 = std::string(),
           const std::string& k3 = std::string(), const std::string& k4 = std::string(),
           const std::string& k5 = std::string());

  // Sets the value at the path; missing levels become objects, a level that
  // is not an object makes the whole set do nothing. No key: replaces the root.
  void set(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& k4,
           const std::string& k5, const YVar& value);
  void set(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& k4,
           const YVar& value);
  void set(const std::string& k1, const std::string& k2, const std::string& k3, const YVar& value);
  void set(const std::string& k1, const std::string& k2, const YVar& value);
  void set(const std::string& k1, const YVar& value);
  void set(const YVar& value);

  // Replaces the root with the file's JSON object or array. A missing,
  // unreadable or malformed file leaves the store as it was and gives false.
  bool load(const std::string& path);
  // Writes the root's JSON text (zero bytes for a root that is neither object
  // nor array) through a temporary file renamed over the target, so a failed
  // save never leaves a half-written file. Creates the folder when missing.
  bool save(const std::string& path);

 private:
  void setImpl(const YVar& value, const std::string& k1, const std::string& k2, const std::string& k3,
               const std::string& k4, const std::string& k5);

  struct Impl;
  Impl* d_;
};

}  // namespace Common
}  // namespace Yalo

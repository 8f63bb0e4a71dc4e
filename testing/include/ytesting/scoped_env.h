#pragma once

// Environment variables set for what a test runs next (programs it starts,
// settings read on use) and restored, or removed again, at the end.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ytesting {

class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& kv : vars) {
      const char* old = std::getenv(kv.first.c_str());
      saved_.push_back({kv.first, old ? old : "", old != nullptr});
      setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
  }
  ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(std::map<std::string, std::string>{{name, value}}) {}
  ~ScopedEnv() {
    for (const auto& s : saved_) {
      if (s.had) setenv(s.name.c_str(), s.value.c_str(), 1);
      else unsetenv(s.name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
};

}  // namespace ytesting

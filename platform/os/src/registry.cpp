#include "platform_os/registry.h"

#include "platform_os/appdata.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform_os/appdata.h"

namespace platform_os {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* kKeys = "keys";
const char* kValues = "values";

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member of obj whose name matches ignoring case, or nullptr.
json* findMember(json& obj, const std::string& name, std::string* realName = nullptr) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (iequals(it.key(), name)) {
      if (realName) *realName = it.key();
      return &it.value();
    }
  }
  return nullptr;
}

json emptyNode() { return json{{kKeys, json::object()}, {kValues, json::object()}}; }

void fixNode(json& node) {
  if (!node.is_object()) node = emptyNode();
  if (!node.contains(kKeys) || !node[kKeys].is_object()) node[kKeys] = json::object();
  if (!node.contains(kValues) || !node[kValues].is_object()) node[kValues] = json::object();
}

// Walks to the node of the path; creates missing keys when create is set.
json* walk(json& root, const std::vector<std::string>& parts, bool create) {
  json* node = &root;
  fixNode(*node);
  for (const auto& p : parts) {
    json* child = findMember((*node)[kKeys], p);
    if (!child) {
      if (!create) return nullptr;
      (*node)[kKeys][p] = emptyNode();
      child = &(*node)[kKeys][p];
    }
    fixNode(*child);
    node = child;
  }
  return node;
}

class HiveFile {
 public:
  explicit HiveFile(RegHive hive) : path_(registryHiveFile(hive)) {}
  ~HiveFile() {
    if (lockFd_ >= 0) {
      ::flock(lockFd_, LOCK_UN);
      ::close(lockFd_);
    }
  }

  bool lock(bool exclusive) {
    makePrivateDirs(fs::path(path_).parent_path().string());
    lockFd_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return false;
    int rc;
    do {
      rc = ::flock(lockFd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  json read() {
    json root;
    std::ifstream in(path_, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      root = json::parse(ss.str(), nullptr, false);
      if (root.is_discarded() || !root.is_object()) {
        // Keep a damaged hive aside rather than silently overwriting it.
        std::error_code ec;
        fs::copy_file(path_, path_ + ".bad", fs::copy_options::overwrite_existing, ec);
        root = json::object();
      }
    } else {
      root = json::object();
    }
    if (!root.contains("root")) root["root"] = emptyNode();
    fixNode(root["root"]);
    return root;
  }

  bool write(const json& root) {
    std::string tmp = path_ + ".tmp." + std::to_string(::getpid()) + "." +
                      std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    std::string text = root.dump(1, '\t', false, json::error_handler_t::replace);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
      }
      off += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  int lockFd_ = -1;
};

// Runs fn on the hive's root node; writes the hive back when fn returns true
// and write is set.
bool withHive(RegHive hive, bool write, const std::function<bool(json& root)>& fn) {
  try {
    HiveFile file(hive);
    if (!file.lock(write)) return false;
    json doc = file.read();
    if (!fn(doc["root"])) return false;
    if (write) {
      doc["hive"] = registryHiveName(hive);
      return file.write(doc);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool valueFromJson(const json& v, RegValue& out) {
  if (!v.is_object()) return false;
  std::string type = v.value("type", "");
  if (type == "REG_DWORD") {
    const json& d = v.contains("data") ? v["data"] : json();
    if (!d.is_number_integer() && !d.is_number_unsigned()) return false;
    out.type = RegType::Dword;
    out.dword = static_cast<uint32_t>(d.get<uint64_t>());
    out.text.clear();
    return true;
  }
  if (type == "REG_SZ") {
    const json& d = v.contains("data") ? v["data"] : json();
    if (!d.is_string()) return false;
    out.type = RegType::String;
    out.text = d.get<std::string>();
    out.dword = 0;
    return true;
  }
  return false;
}

json valueToJson(const RegValue& v) {
  if (v.type == RegType::Dword) return json{{"type", "REG_DWORD"}, {"data", v.dword}};
  return json{{"type", "REG_SZ"}, {"data", v.text}};
}

}  // namespace

const char* registryHiveName(RegHive hive) {
  return hive == RegHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string registryHiveFile(RegHive hive) {
  return roamingAppDataDir() + "/registry/" + registryHiveName(hive) + ".json";
}

std::optional<RegKey> RegKey::open(RegHive hive, const std::string& path, bool create) {
  auto parts = splitPath(path);
  std::vector<std::string> realParts;
  auto lookup = [&](bool make) {
    return withHive(hive, make, [&](json& root) {
      realParts.clear();
      json* node = &root;
      fixNode(*node);
      for (const auto& p : parts) {
        std::string real;
        json* child = findMember((*node)[kKeys], p, &real);
        if (!child) {
          if (!make) return false;
          (*node)[kKeys][p] = emptyNode();
          child = &(*node)[kKeys][p];
          real = p;
        }
        fixNode(*child);
        realParts.push_back(real);
        node = child;
      }
      return true;
    });
  };
  // Read-only first; the hive is rewritten only when a key must be made.
  if (!lookup(false) && !(create && lookup(true))) return std::nullopt;
  return RegKey(hive, joinPath(realParts));
}

bool RegKey::getValue(const std::string& name, RegValue& out) const {
  auto parts = splitPath(path_);
  return withHive(hive_, false, [&](json& root) {
    json* node = walk(root, parts, false);
    if (!node) return false;
    json* v = findMember((*node)[kValues], name);
    return v && valueFromJson(*v, out);
  });
}

bool RegKey::getString(const std::string& name, std::string& out) const {
  RegValue v;
  if (!getValue(name, v) || v.type != RegType::String) return false;
  out = v.text;
  return true;
}

bool RegKey::getDword(const std::string& name, uint32_t& out) const {
  RegValue v;
  if (!getValue(name, v) || v.type != RegType::Dword) return false;
  out = v.dword;
  return true;
}

bool RegKey::setValue(const std::string& name, const RegValue& value) {
  auto parts = splitPath(path_);
  return withHive(hive_, true, [&](json& root) {
    json* node = walk(root, parts, false);
    if (!node) return false;
    std::string real;
    if (findMember((*node)[kValues], name, &real)) {
      (*node)[kValues][real] = valueToJson(value);
    } else {
      (*node)[kValues][name] = valueToJson(value);
    }
    return true;
  });
}

bool RegKey::setString(const std::string& name, const std::string& value) {
  RegValue v;
  v.type = RegType::String;
  v.text = value;
  return setValue(name, v);
}

bool RegKey::setDword(const std::string& name, uint32_t value) {
  RegValue v;
  v.type = RegType::Dword;
  v.dword = value;
  return setValue(name, v);
}

bool RegKey::deleteValue(const std::string& name) {
  auto parts = splitPath(path_);
  return withHive(hive_, true, [&](json& root) {
    json* node = walk(root, parts, false);
    if (!node) return false;
    std::string real;
    if (!findMember((*node)[kValues], name, &real)) return false;
    (*node)[kValues].erase(real);
    return true;
  });
}

std::vector<std::string> RegKey::subKeys() const {
  std::vector<std::string> out;
  auto parts = splitPath(path_);
  withHive(hive_, false, [&](json& root) {
    json* node = walk(root, parts, false);
    if (!node) return false;
    for (auto it = (*node)[kKeys].begin(); it != (*node)[kKeys].end(); ++it) out.push_back(it.key());
    return true;
  });
  return out;
}

std::vector<std::string> RegKey::valueNames() const {
  std::vector<std::string> out;
  auto parts = splitPath(path_);
  withHive(hive_, false, [&](json& root) {
    json* node = walk(root, parts, false);
    if (!node) return false;
    for (auto it = (*node)[kValues].begin(); it != (*node)[kValues].end(); ++it) out.push_back(it.key());
    return true;
  });
  return out;
}

bool RegKey::exists() const { return regKeyExists(hive_, path_); }

bool regKeyExists(RegHive hive, const std::string& path) {
  auto parts = splitPath(path);
  return withHive(hive, false, [&](json& root) { return walk(root, parts, false) != nullptr; });
}

bool regDeleteKey(RegHive hive, const std::string& path, bool recursive) {
  auto parts = splitPath(path);
  if (parts.empty()) return false;
  std::string last = parts.back();
  parts.pop_back();
  return withHive(hive, true, [&](json& root) {
    json* parent = walk(root, parts, false);
    if (!parent) return false;
    std::string real;
    json* node = findMember((*parent)[kKeys], last, &real);
    if (!node) return false;
    fixNode(*node);
    if (!recursive && !(*node)[kKeys].empty()) return false;
    (*parent)[kKeys].erase(real);
    return true;
  });
}

}  // namespace platform_os

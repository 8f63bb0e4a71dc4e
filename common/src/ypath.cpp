#include "ycommon/ypath.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform_os/appdata.h"

namespace Yalo {
namespace Common {
namespace Path {

namespace {

std::string slashes(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string currentDir() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return std::string();
  return cwd;
}

// Absolute, '/' only, "." and ".." resolved, no trailing '/' (root is "/").
std::string absoluteForm(const std::string& path, bool& hadTrailing) {
  std::string s = slashes(path);
  hadTrailing = !s.empty() && s.back() == '/';
  if (s.empty()) return std::string();
  if (s[0] != '/') {
    std::string cwd = currentDir();
    if (cwd.empty()) return std::string();
    s = cwd + "/" + s;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) {
    out.push_back('/');
    out.append(p);
  }
  return out;
}

void ensureSlash(std::string& s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
}

std::string fileNameOf(const std::string& path) {
  std::string n = FormatPath(path, false);
  if (n.empty() || n.back() == '/') return std::string();
  return n.substr(n.rfind('/') + 1);
}

}  // namespace

std::string FormatPath(const std::string& path, bool addSlash) {
  try {
    bool hadTrailing = false;
    std::string s = absoluteForm(path, hadTrailing);
    if (s.empty()) return std::string();
    struct stat st;
    if (::stat(s.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) ensureSlash(s);
    } else if (addSlash || hadTrailing) {
      ensureSlash(s);
    }
    return s;
  } catch (...) {
    return std::string();
  }
}

bool CreatePath(const std::string& path) {
  try {
    std::string p = FormatPath(path, false);
    if (p.empty()) return false;
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return true;
    // The library's folders hold settings, logs and reports: this user's only.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return platform_os::makePrivateDirs(p) || std::filesystem::is_directory(p, ec);
  } catch (...) {
    return false;
  }
}

bool Exist(const std::string& path) {
  try {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(slashes(path), ec) && !ec;
  } catch (...) {
    return false;
  }
}

bool Delete(const std::string& path) {
  try {
    if (path.empty()) return true;
    std::string p = slashes(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (ec) return false;
    return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
  } catch (...) {
    return false;
  }
}

bool Copy(const std::string& source, const std::string& destination) {
  try {
    if (source.empty()) return false;
    std::string dst = FormatPath(destination, true);
    if (dst.empty()) return false;
    Poco::File(slashes(source)).copyTo(dst);
    return true;
  } catch (...) {
    return false;
  }
}

bool Move(const std::string& source, const std::string& destination) {
  try {
    if (!Copy(source, destination)) return false;
    std::error_code ec;
    std::filesystem::remove_all(slashes(source), ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

bool Rename(const std::string& source, const std::string& destination) {
  try {
    if (source.empty() || destination.empty()) return false;
    std::string src = slashes(source);
    struct stat st;
    if (::stat(src.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return std::rename(src.c_str(), slashes(destination).c_str()) == 0;
  } catch (...) {
    return false;
  }
}

std::string GetFileName(const std::string& path) {
  try {
    return fileNameOf(path);
  } catch (...) {
    return std::string();
  }
}

std::string GetBaseName(const std::string& path) {
  try {
    std::string n = fileNameOf(path);
    size_t dot = n.find('.');
    return dot == std::string::npos ? n : n.substr(0, dot);
  } catch (...) {
    return std::string();
  }
}

std::string GetCompleteBaseName(const std::string& path) {
  try {
    std::string n = fileNameOf(path);
    size_t dot = n.rfind('.');
    return dot == std::string::npos ? n : n.substr(0, dot);
  } catch (...) {
    return std::string();
  }
}

std::string GetSuffix(const std::string& path) {
  try {
    std::string n = fileNameOf(path);
    size_t dot = n.rfind('.');
    return dot == std::string::npos ? std::string() : n.substr(dot + 1);
  } catch (...) {
    return std::string();
  }
}

std::string GetCompleteSuffix(const std::string& path) {
  try {
    std::string n = fileNameOf(path);
    size_t dot = n.find('.');
    return dot == std::string::npos ? std::string() : n.substr(dot + 1);
  } catch (...) {
    return std::string();
  }
}

std::string GetParentPath(const std::string& path) {
  try {
    std::string n = FormatPath(path, false);
    if (n.empty()) return std::string();
    if (n.back() == '/') n.pop_back();
    size_t slash = n.rfind('/');
    if (slash == std::string::npos) return std::string();
    return n.substr(0, slash + 1);
  } catch (...) {
    return std::string();
  }
}

std::string GetAppDataPath() {
  try {
    std::string dir = platform_os::localAppDataDir();
    if (dir.empty()) return std::string();
    return FormatPath(dir, true);
  } catch (...) {
    return std::string();
  }
}

std::string GetAppTempPath() {
  try {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    return FormatPath(dir, true);
  } catch (...) {
    return std::string();
  }
}

std::string GetModuleFile(void* module) {
  try {
    std::string file;
    if (!module) {
      std::error_code ec;
      file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
      if (ec) return std::string();
    } else {
      Dl_info info{};
      if (dladdr(module, &info) != 0 && info.dli_fname && *info.dli_fname) {
        file = info.dli_fname;
      } else {
        struct link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return std::string();
        file = map->l_name;
        if (file.empty()) return GetModuleFile(nullptr);
      }
    }
    return FormatPath(file, false);
  } catch (...) {
    return std::string();
  }
}

}  // namespace Path
}  // namespace Common
}  // namespace Yalo

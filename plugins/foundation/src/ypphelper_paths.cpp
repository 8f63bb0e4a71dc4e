// The folders that page-supplied paths must lie in.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "ycommon/yconfig.h"
#include "ycommon/yvar.h"
#include "ypphelper.h"

namespace YPPHelper {
namespace {

void SplitComponents(const std::string& path, std::deque<std::string>* out, bool front) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (front) out->insert(out->begin(), parts.begin(), parts.end());
  else out->insert(out->end(), parts.begin(), parts.end());
}

void DropLast(std::string* resolved) {
  size_t slash = resolved->rfind('/');
  resolved->erase(slash == std::string::npos || slash == 0 ? 1 : slash);
  if (resolved->empty()) *resolved = "/";
}

}  // namespace

std::string ResolvePath(const std::string& input) {
  if (input.empty() || input.find('\0') != std::string::npos) return std::string();
  std::string path = input;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    path = std::string(cwd) + "/" + path;
  }
  std::deque<std::string> todo;
  SplitComponents(path, &todo, false);
  std::string resolved = "/";
  int links = 0;
  bool existing = true;  // every component so far exists, so links may still follow
  while (!todo.empty()) {
    std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      DropLast(&resolved);
      continue;
    }
    std::string next = resolved == "/" ? "/" + part : resolved + "/" + part;
    struct stat st;
    if (existing && lstat(next.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        if (++links > 40) return std::string();
        char target[PATH_MAX];
        ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0) return std::string();
        std::string link(target, static_cast<size_t>(n));
        if (!link.empty() && link[0] == '/') resolved = "/";
        SplitComponents(link, &todo, true);
        continue;
      }
    } else {
      existing = false;
    }
    resolved = next;
  }
  return resolved;
}

std::vector<std::string> AllowedFolders() {
  std::vector<std::string> out;
  Yalo::Common::YVar list = Yalo::Common::YConfig::Get("global").get("allowed-paths");
  if (!list.isArray()) return out;
  for (int i = 0; i < list.size(); ++i) {
    Yalo::Common::YVar item = list.value(i);
    if (!item.isString()) continue;
    std::string folder = ResolvePath(item.toString());
    if (!folder.empty()) out.push_back(folder);
  }
  return out;
}

bool IsPathAllowed(const std::string& path) {
  std::string resolved = ResolvePath(path);
  if (resolved.empty()) return false;
  for (const std::string& folder : AllowedFolders()) {
    if (folder == "/") return true;
    if (resolved == folder) return true;
    if (resolved.size() > folder.size() && resolved.compare(0, folder.size(), folder) == 0 &&
        resolved[folder.size()] == '/')
      return true;
  }
  return false;
}

}  // namespace YPPHelper

// Paths, folders and files.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform_os/appdata.h"
#include "sysutil.h"
#include "sysutil_internal.h"

namespace SysUtil {
namespace internal {

std::string NativePath(const std::string& utf8) {
  std::string p = utf8;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string LocalAppData() {
  std::string dir = platform_os::localAppDataDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace internal

namespace {

using internal::NativePath;

const int kAnchor = 0;  // an object of this library, to find the library by address

std::string FolderOf(const std::string& file) {
  size_t slash = file.find_last_of('/');
  std::string dir = slash == std::string::npos ? file : file.substr(0, slash);
  return dir + "/";
}

std::string ModuleFile(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string ExeFile() {
  char buf[PATH_MAX + 1] = {0};
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Makes every folder of an absolute path, one piece after the other.
bool MakeTree(const std::string& input) {
  std::string path = NativePath(input);
  // Only absolute local paths: relative, network ("//host/...") and drive-letter paths
  // are refused without creating anything.
  if (path.size() < 1 || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return false;
  std::string built;
  std::string rest = path.substr(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string piece = slash == std::string::npos ? rest : rest.substr(0, slash);
    built += "/" + piece;
    if (!Exists(built) && mkdir(built.c_str(), 0755) != 0 && !Exists(built)) return false;
    if (slash == std::string::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

bool DeleteTree(const std::string& dir, bool removeSelf) {
  if (dir.empty()) return false;
  std::string base = dir.back() == '/' ? dir : dir + "/";
  DIR* d = opendir(base.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = base + name;
    struct stat st;
    // Links are removed as links, never followed.
    if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      DeleteTree(full, true);
    else
      unlink(full.c_str());
  }
  closedir(d);
  if (removeSelf) rmdir(base.c_str());
  return true;
}

bool FreeBytes(const WString& path, uint64_t* bytes) {
  std::string p = path.empty() ? internal::LocalAppData() : NativePath(path);
  // Measure the nearest folder that exists.
  while (!p.empty() && !Exists(p)) {
    if (p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    p = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  }
  if (p.empty()) return false;
  struct statvfs st;
  if (statvfs(p.c_str(), &st) != 0) return false;
  *bytes = uint64_t(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace

// ---- Folders --------------------------------------------------------------------------------
WString GetModuleDirectory() { return Utf8ToWide(FolderOf(ModuleFile(&kAnchor))); }

std::string GetModuleDirectoryA(void* module) {
  return internal::NativeToAnsi(FolderOf(ModuleFile(module ? module : &kAnchor)));
}

WString GetExeDirectory() { return Utf8ToWide(FolderOf(ExeFile())); }

std::string GetExeDirectoryUtf8() { return FolderOf(ExeFile()); }

WString GetExeDirectoryPrefix() {
  std::string exe = ExeFile();
  size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? WString() : Utf8ToWide(exe.substr(0, slash + 1));
}

void* GetCurrentModule() {
  Dl_info info;
  if (dladdr(&kAnchor, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string GetSpecialFolderPathA() { return internal::NativeToAnsi(internal::LocalAppData()); }

WString GetSpecialFolderPathW() { return Utf8ToWide(internal::LocalAppData()); }

WString GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  char resolved[PATH_MAX];
  if (!realpath(dir.c_str(), resolved)) return WString();
  dir = resolved;
  if (dir.back() != '/') dir += '/';
  return Utf8ToWide(dir);
}

WString GetProductTempDirectory() {
  WString dir = GetSpecialFolderPathW() + u"Brisa/Temp/";
  MakeDirectoryTreeW(dir);
  return dir;
}

// ---- Folder trees ----------------------------------------------------------------------------
bool MakeDirectoryTreeA(const std::string& path) { return MakeTree(internal::AnsiToNative(path)); }

bool MakeDirectoryTreeW(const WString& path) { return MakeTree(WideToUtf8(path)); }

int MakeParentDirectories(const std::string& input) {
  if (input.size() > 260) return -1;
  std::string path = internal::AnsiToNative(input);
  std::string prefix;
  for (char c : path) {
    prefix += c;
    if (c != '\\' && c != '/') continue;
    std::string folder = NativePath(prefix);
    if (!Exists(folder) && mkdir(folder.c_str(), 0755) != 0 && !Exists(folder)) return -1;
  }
  return 0;
}

bool DeleteDirectoryTree(const WString& path, bool removeSelf) {
  if (path.empty()) return false;
  return DeleteTree(NativePath(path), removeSelf);
}

// ---- Files -------------------------------------------------------------------------------------
bool FileExists(const WString& path) { return !path.empty() && Exists(NativePath(path)); }

bool ReadFileAll(const WString& path, std::string& out) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(NativePath(path).c_str(), "rb"), &std::fclose);
  if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return false;
  off_t length = ftello(f.get());
  if (length <= 0) return false;
  std::rewind(f.get());
  std::string data(static_cast<size_t>(length), '\0');
  if (std::fread(&data[0], 1, data.size(), f.get()) != data.size()) return false;
  out.swap(data);
  return true;
}

bool WriteFileAll(const WString& path, const std::string& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(NativePath(path).c_str(), "w+b"), &std::fclose);
  if (!f) return false;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  return true;
}

bool AppendFile(const WString& path, const std::string& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(NativePath(path).c_str(), "ab"), &std::fclose);
  if (!f) return false;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  return true;
}

bool IsFileEmpty(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(NativePath(internal::AnsiToNative(path)).c_str(), "r+b"),
                                          &std::fclose);
  return f && std::fgetc(f.get()) == EOF;
}

int ReadFileLine(const WString& path, int lineNumber, std::string& out) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in.is_open()) return -2;
  if (lineNumber == 0) return -1;
  std::string line;
  if (lineNumber > 0) {
    for (int i = 0; i < lineNumber; ++i) {
      if (in.eof()) return -1;
      std::getline(in, line);
    }
    out = line;
    return 0;
  }
  // Counted from the end: -1 is the last line; a final line feed ends the last line.
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (end <= 0) return -1;
  char last = 0;
  in.seekg(end - 1);
  in.get(last);
  std::streamoff pos = last == '\n' ? end - 1 : end;
  int counter = 0;
  std::vector<char> chunk(1024);
  while (pos > 0) {
    std::streamoff take = std::min<std::streamoff>(pos, static_cast<std::streamoff>(chunk.size()));
    pos -= take;
    in.clear();
    in.seekg(pos);
    in.read(chunk.data(), take);
    if (in.gcount() != take) return -1;
    for (std::streamoff i = take - 1; i >= 0; --i) {
      if (chunk[static_cast<size_t>(i)] != '\n') continue;
      if (--counter == lineNumber) {
        in.clear();
        in.seekg(pos + i + 1);
        std::getline(in, line);
        out = line;
        return 0;
      }
    }
  }
  if (counter - 1 == lineNumber) {
    in.clear();
    in.seekg(0);
    std::getline(in, line);
    out = line;
    return 0;
  }
  return -1;
}

uint32_t GetFreeDiskSpaceGiB(const WString& path) {
  uint64_t bytes = 0;
  if (!FreeBytes(path, &bytes)) return 0;
  return static_cast<uint32_t>(bytes >> 30);
}

bool IsDiskSpaceLow(const WString& path) {
  uint64_t bytes = 0;
  return FreeBytes(path, &bytes) && bytes < 1048576;
}

}  // namespace SysUtil

#include "launcher.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_command_line.h"
#include "sysutil.h"
#include "ystartshell.h"

namespace brisahost {

const char* const kAppTitle = "Brisahost";
const char* const kInstallBrokenText = "安装文件缺失或损坏，请到官网重新下载安装";

namespace {

std::string slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// A dependency (or the file itself) that cannot be found: the one error that
// earns a second attempt.
bool moduleNotFound(const char* error) {
  return error && std::strstr(error, "cannot open shared object file") != nullptr;
}

// Where the error box would appear: the standard error, and the hook file a
// test names.
void showError(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kAppTitle, text.c_str());
  const char* hook = std::getenv("BRISAHOST_ERROR_HOOK");
  if (!hook || !*hook) return;
  if (FILE* f = std::fopen(hook, "a")) {
    std::fprintf(f, "%s\n%s\n", kAppTitle, text.c_str());
    std::fclose(f);
  }
}

std::string joinArguments(int from, int argc, char** argv) {
  std::string text;
  for (int i = from; i < argc; ++i) {
    if (i > from) text += ' ';
    text += argv[i];
  }
  return text;
}

int commandLinePath(const std::string& commandLine, const std::string& exeFolder) {
  const HostArguments args = parseHostCommandLine(SysUtil::Utf8ToWide(commandLine));
  const HostText cmdLine = hostValue(args, u"CmdLine");
  LoadedEntry entry = loadEntry(hostValue(args, u"Path"), hostValue(args, u"Entry"), exeFolder);
  if (!entry.function) return -1;
  void* instance = dlopen(nullptr, RTLD_NOW);
  const int result = entry.function(instance, nullptr, cmdLine.c_str(), kShowDefault);
  if (instance) dlclose(instance);
  // The library stays loaded until the process ends.
  return result;
}

int clientStartPath(const std::string& exeFolder) {
  const std::string shell = exeFolder + "/core/libystartshell.so";
  std::u16string relative;
  if (void* lib = dlopen(shell.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto fn = reinterpret_cast<YStartShellGetMetadataFn>(dlsym(lib, "getMetadata"));
    const YStartShellMetadata* record = fn ? fn() : nullptr;
    if (record) {
      size_t n = 0;
      while (n < kYStartShellPathChars && record->clientPath[n] != 0) ++n;
      relative.assign(record->clientPath, n);
    }
    dlclose(lib);
  }
  if (relative.empty()) return -1;
  std::string path;
  if (!safeRelativePath(SysUtil::WideToUtf8(relative), path)) {
    std::fprintf(stderr, "%s: refused client path outside the installation: %s\n", kAppTitle,
                 SysUtil::WideToUtf8(relative).c_str());
    return -1;
  }
  const std::u16string folder = SysUtil::Utf8ToWide(exeFolder + "/");
  const std::u16string program = folder + SysUtil::Utf8ToWide(path);
  if (!SysUtil::ShellExecuteWait(program.c_str(), u"", folder.c_str(), 0)) showError(kInstallBrokenText);
  return 0;
}

}  // namespace

std::string canonicalPath(const std::string& path) {
  if (path.empty()) return std::string();
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::string();
  return buf;
}

bool insideFolder(const std::string& canonicalFile, const std::string& canonicalFolder) {
  if (canonicalFile.empty() || canonicalFolder.empty()) return false;
  if (canonicalFolder == "/") return canonicalFile.size() > 1 && canonicalFile[0] == '/';
  return canonicalFile.size() > canonicalFolder.size() + 1 &&
         canonicalFile.compare(0, canonicalFolder.size(), canonicalFolder) == 0 &&
         canonicalFile[canonicalFolder.size()] == '/';
}

LoadedEntry loadEntry(const std::u16string& libraryPath, const std::u16string& functionName,
                      const std::string& allowedFolder) {
  LoadedEntry out;
  const std::string asked = slashes(SysUtil::WideToUtf8(libraryPath));
  if (asked.empty()) return out;
  const std::string file = canonicalPath(asked);
  if (file.empty()) return out;  // not found: nothing to say
  if (!insideFolder(file, canonicalPath(allowedFolder))) {
    std::fprintf(stderr, "%s: refused library outside the installation: %s\n", kAppTitle, asked.c_str());
    return out;
  }
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* error = dlerror();
    if (!moduleNotFound(error)) return out;
    std::fprintf(stderr, "%s: %s; trying once more\n", kAppTitle, error);
    lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return out;
  }
  void* fn = dlsym(lib, SysUtil::WideToUtf8(functionName).c_str());
  if (!fn || functionName.empty()) {
    dlclose(lib);
    return out;
  }
  out.library = lib;
  out.function = reinterpret_cast<HostEntryFunction>(fn);
  return out;
}

bool safeRelativePath(const std::string& path, std::string& normalized) {
  const std::string p = slashes(path);
  if (p.empty() || p[0] == '/') return false;
  if (p.size() >= 2 && p[1] == ':') return false;  // a drive
  std::vector<std::string> pieces;
  SysUtil::Split(p, pieces, "/");
  for (const std::string& piece : pieces)
    if (piece == "..") return false;
  normalized = p;
  return true;
}

int hostMain(int argc, char** argv) {
  std::string exeFolder = SysUtil::GetExeDirectoryUtf8();
  while (exeFolder.size() > 1 && exeFolder.back() == '/') exeFolder.pop_back();
  if (exeFolder.empty() || exeFolder == "/") return -1;  // no installation folder to trust
  if (joinArguments(1, argc, argv).empty()) return clientStartPath(exeFolder);
  return commandLinePath(joinArguments(0, argc, argv), exeFolder);
}

}  // namespace brisahost

#include "launcher.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "elf_needed.h"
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

// Why a run ends with -1 without a word: said on the standard error only
// when BRISAHOST_VERBOSE is "1".
void explain(const char* format, ...) {
  const char* verbose = std::getenv("BRISAHOST_VERBOSE");
  if (!verbose || std::strcmp(verbose, "1") != 0) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "%s: %s\n", kAppTitle, text);
}

// The path the kernel holds for an open descriptor: what was really opened,
// whatever links or renames led there.
std::string descriptorPath(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

// True when the symbol's address lies in the library itself, not in one it
// depends on (dlsym searches those too).
bool definedBy(void* lib, void* symbol) {
  struct link_map* own = nullptr;
  if (dlinfo(lib, RTLD_DI_LINKMAP, &own) != 0 || !own) return false;
  Dl_info info;
  struct link_map* where = nullptr;
  if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) || !where) return false;
  return where == own;
}

void closeLoaded(std::vector<void*>& handles, std::vector<int>& descriptors) {
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) dlclose(*it);
  for (int fd : descriptors) close(fd);
  handles.clear();
  descriptors.clear();
}

// Loads an installed library from the descriptor it was checked through
// (/proc/self/fd/N), so a link or folder swapped after the check cannot put
// another file in its place. The dependencies it names that lie beside it in
// the installation are loaded the same way first, so neither
// LD_LIBRARY_PATH nor its own run path (whose $ORIGIN is /proc/self/fd then)
// decides where they come from; the rest are found as usual. The descriptors
// stay open while their libraries are loaded: their names stay unique.
class InstalledLoader {
 public:
  explicit InstalledLoader(std::string folder) : folder_(std::move(folder)) {}
  ~InstalledLoader() { unload(); }

  void* load(const std::string& path) {
    refused_ = false;
    error_.clear();
    seen_.clear();
    return loadFile(path, 0);
  }
  void unload() { closeLoaded(handles_, descriptors_); }
  std::vector<void*> release(std::vector<int>* descriptors) {
    *descriptors = std::move(descriptors_);
    descriptors_.clear();
    std::vector<void*> handles = std::move(handles_);
    handles_.clear();
    return handles;
  }
  bool refused() const { return refused_; }
  bool missingDependency() const { return moduleNotFound(error_.c_str()); }
  const std::string& error() const { return error_; }

 private:
  static constexpr int kMaxDepth = 16;

  void* loadFile(const std::string& path, int depth) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = path + ": " + std::strerror(errno);
      return nullptr;
    }
    struct stat st;
    const std::string real = descriptorPath(fd);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !insideFolder(real, folder_)) {
      close(fd);
      refused_ = true;
      return nullptr;
    }
    descriptors_.push_back(fd);
    if (depth < kMaxDepth && seen_.insert({st.st_dev, st.st_ino}).second)
      loadNeighbours(fd, static_cast<size_t>(st.st_size), real.substr(0, real.rfind('/')), depth);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (void* same = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      // Loaded already: the same file (fine), or another one loaded earlier
      // under this descriptor's number, which the name would give instead.
      struct link_map* map = nullptr;
      const bool alias = dlinfo(same, RTLD_DI_LINKMAP, &map) != 0 || !map || name == map->l_name;
      dlclose(same);
      if (alias) {
        error_ = name + " names another library already loaded";
        return nullptr;
      }
    }
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      error_ = path + ": " + (e ? e : "not loadable");
      return nullptr;
    }
    handles_.push_back(lib);
    return lib;
  }

  void loadNeighbours(int fd, size_t size, const std::string& folder, int depth) {
    if (size == 0) return;
    void* image = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (image == MAP_FAILED) return;
    std::vector<std::string> needed;
    neededLibraries(static_cast<const uint8_t*>(image), size, needed);
    munmap(image, size);
    for (const std::string& name : needed) {
      if (name.empty() || name.find('/') != std::string::npos) continue;
      const std::string beside = folder + "/" + name;
      if (access(beside.c_str(), F_OK) != 0) continue;
      // One that does not load is left to the loader's own search, which
      // then says what is wrong.
      const bool refusedBefore = refused_;
      loadFile(beside, depth + 1);
      refused_ = refusedBefore;
    }
  }

  const std::string folder_;
  std::vector<void*> handles_;
  std::vector<int> descriptors_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  bool refused_ = false;
  std::string error_;
};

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
  if (!entry.function) return -1;  // explained when verbose
  void* instance = dlopen(nullptr, RTLD_NOW);
  const int result = entry.function(instance, nullptr, cmdLine.c_str(), kShowDefault);
  if (instance) dlclose(instance);
  // The library stays loaded until the process ends.
  return result;
}

int clientStartPath(const std::string& exeFolder) {
  const std::string shell = exeFolder + "/core/libystartshell.so";
  std::u16string relative;
  // Loaded as an entry library is: the file checked is the file loaded.
  LoadedEntry lib = loadEntry(SysUtil::Utf8ToWide(shell), u"getMetadata", exeFolder);
  const bool haveShell = lib.function != nullptr;
  if (haveShell) {
    auto fn = reinterpret_cast<YStartShellGetMetadataFn>(reinterpret_cast<void*>(lib.function));
    const YStartShellMetadata* record = fn();
    if (record) {
      size_t n = 0;
      while (n < kYStartShellPathChars && record->clientPath[n] != 0) ++n;
      relative.assign(record->clientPath, n);
    } else {
      explain("%s: getMetadata gave no record", shell.c_str());
    }
    unloadEntry(lib);
  }
  if (relative.empty()) {
    if (haveShell) explain("%s names no client program", shell.c_str());
    return -1;
  }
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
  if (asked.empty()) {
    explain("no library named (Path)");
    return out;
  }
  const std::string file = canonicalPath(asked);
  if (file.empty()) {
    explain("no library at %s", asked.c_str());
    return out;
  }
  const std::string folder = canonicalPath(allowedFolder);
  if (!insideFolder(file, folder)) {
    std::fprintf(stderr, "%s: refused library outside the installation: %s\n", kAppTitle, asked.c_str());
    return out;
  }
  InstalledLoader loader(folder);
  void* lib = loader.load(file);
  if (!lib && loader.missingDependency()) {
    std::fprintf(stderr, "%s: %s; trying once more\n", kAppTitle, loader.error().c_str());
    loader.unload();
    lib = loader.load(file);
  }
  if (!lib) {
    if (loader.refused())
      std::fprintf(stderr, "%s: refused library outside the installation: %s\n", kAppTitle, asked.c_str());
    else
      explain("%s", loader.error().c_str());
    loader.unload();
    return out;
  }
  const std::string name = SysUtil::WideToUtf8(functionName);
  void* fn = name.empty() ? nullptr : dlsym(lib, name.c_str());
  if (!fn || !definedBy(lib, fn)) {
    explain("%s does not define the entry \"%s\"", file.c_str(), name.c_str());
    loader.unload();
    return out;
  }
  out.library = lib;
  out.function = reinterpret_cast<HostEntryFunction>(fn);
  out.handles = loader.release(&out.descriptors);
  return out;
}

void unloadEntry(LoadedEntry& entry) {
  closeLoaded(entry.handles, entry.descriptors);
  entry = LoadedEntry();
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

const char* const kUsage =
    "usage: Brisahost '**Path=<library>**Entry=<function>**CmdLine=<text>'\n"
    "       Brisahost            (starts the installed client)\n"
    "BRISAHOST_VERBOSE=1 says why a run ends with -1.\n";

int hostMain(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string exeFolder = SysUtil::GetExeDirectoryUtf8();
  while (exeFolder.size() > 1 && exeFolder.back() == '/') exeFolder.pop_back();
  if (exeFolder.empty() || exeFolder == "/") {
    explain("no installation folder to trust (%s)", exeFolder.c_str());
    return -1;
  }
  if (joinArguments(1, argc, argv).empty()) return clientStartPath(exeFolder);
  return commandLinePath(joinArguments(0, argc, argv), exeFolder);
}

}  // namespace brisahost

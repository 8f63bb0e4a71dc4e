#include "ycommon/ylog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform_os/appdata.h"
#include "platform_os/text.h"
#include <map>
#include <memory>
#include <mutex>

#include "ycommon/ycodec.h"
#include "ycommon/ypath.h"
#include "ycommon/ystring.h"
#include "platform_os/log_files.h"

namespace Yalo {
namespace Common {

struct YLog::Impl {
  std::mutex mutex;
  std::string directory;
  std::string name;
  int fd = -1;
  std::string path;
  uint32_t maxSize = 0;
  uint64_t folderLimit = platform_os::kDefaultLogFolderBytes;
  int threshold = DEBUG;
  bool opened = false;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<YLog>> logs;
};

// Never destroyed: logging stays safe from code that runs during process exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

struct LocalNow {
  std::tm tm{};
  int millis = 0;
};

LocalNow localNow() {
  LocalNow now;
  auto tp = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  now.millis = static_cast<int>(ms % 1000);
  if (now.millis < 0) {
    now.millis += 1000;
    --secs;
  }
  localtime_r(&secs, &now.tm);
  return now;
}

std::string formatTm(const char* fmt, const std::tm& tm) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

int openAppend(const std::string& path) {
  return platform_os::openPrivateFile(path, O_WRONLY | O_CREAT | O_APPEND);
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves the file to target without replacing anything there; false when the
// target exists or the move fails.
bool renameNoReplace(const std::string& from, const std::string& target) {
#ifdef SYS_renameat2
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), 1 /* RENAME_NOREPLACE */);
  if (r == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  if (Path::Exist(target)) return false;
  return std::rename(from.c_str(), target.c_str()) == 0;
}

// Keeps the log's files (this session's rotated ones and every earlier
// session's) within the folder limit, leaving room for the current file to
// grow to its rotation size.
void pruneFolder(const std::string& directory, const std::string& name, const std::string& current,
                 uint32_t maxSize, uint64_t folderLimit) {
  if (folderLimit == 0) return;
  uint64_t target = folderLimit;
  if (maxSize != 0) target = folderLimit > maxSize ? folderLimit - maxSize : 1;
  platform_os::pruneLogFiles(directory, name + "_", ".log", target, current);
}

}  // namespace

YLog::YLog() : d_(new Impl) {}

YLog::~YLog() {
  if (d_->fd >= 0) ::close(d_->fd);
  delete d_;
}

YLog& YLog::Get(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::shared_ptr<YLog>& slot = r.logs[name];
  if (!slot) slot.reset(new YLog);
  return *slot;
}

bool YLog::Init(const std::string& name, const std::string& directory, int level, uint32_t maxSize) {
  std::lock_guard<std::mutex> lock(d_->mutex);
  if (d_->opened || directory.empty()) return false;
  // File names must be UTF-8; anything else is the caller's conversion error.
  Codec::utf82ws(name);
  Codec::utf82ws(directory);
  try {
    std::string dir = Path::FormatPath(directory, true);
    if (dir.empty()) return false;
    d_->name = name;
    d_->directory = dir;
    d_->threshold = level;
    d_->maxSize = maxSize;
    if (!Path::CreatePath(dir)) return false;
    if (d_->fd >= 0) {
      ::close(d_->fd);
      d_->fd = -1;
    }
    d_->path = dir + name + "_" + std::to_string(static_cast<unsigned long>(::getpid())) + "_" +
               formatTm("%Y_%m_%d", localNow().tm) + ".log";
    d_->fd = openAppend(d_->path);
    if (d_->fd < 0) return false;
    d_->opened = true;
    pruneFolder(d_->directory, d_->name, d_->path, d_->maxSize, d_->folderLimit);
    return true;
  } catch (...) {
    return false;
  }
}

void YLog::SetFolderLimit(uint64_t maxTotalBytes) {
  std::lock_guard<std::mutex> lock(d_->mutex);
  d_->folderLimit = maxTotalBytes;
}

void YLog::Write(int level, const std::string& text) {
  try {
    // Whoever wrote the line, its URLs and credentials go out masked.
    const std::string line = platform_os::maskUrlsInText(text);
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (!d_->opened || d_->fd < 0 || level < d_->threshold) return;
    std::string data;
    data.reserve(line.size() + 2);
    data.append(line);
    data.append("\r\n");
    writeAll(d_->fd, data);
    if (level == FATAL) {
      // No desktop here to show a box on: the line goes to stderr, then the
      // process ends at once (the lock stays held, other writers wait).
      std::string shown = "Fatal Log: " + line + "\n";
      ::fsync(d_->fd);
      std::fflush(nullptr);
      writeAll(STDERR_FILENO, shown);
      ::_exit(1);
    }
    if (d_->maxSize == 0) return;
    struct stat st;
    if (::fstat(d_->fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < d_->maxSize) return;

    // Rotate: the current file becomes <stem>_<%H%M%S>.log; a second rotation
    // within the same second gets _1, _2, ... instead of replacing the first.
    ::close(d_->fd);
    d_->fd = -1;
    std::string parent = Path::GetParentPath(d_->path);
    std::string fileName = d_->path.substr(d_->path.rfind('/') + 1);
    size_t dot = fileName.rfind('.');
    std::string stem = parent + (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + "_" +
                       formatTm("%H%M%S", localNow().tm);
    for (int n = 0; n < 1000; ++n) {
      std::string target = stem + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".log";
      if (renameNoReplace(d_->path, target)) break;
      if (!Path::Exist(target)) break;  // the move failed for another reason
    }
    d_->fd = openAppend(d_->path);
    pruneFolder(d_->directory, d_->name, d_->path, d_->maxSize, d_->folderLimit);
  } catch (...) {
  }
}

std::string YLog::FormatLog(int level, const std::string& source, const std::string& function, int line,
                            const std::string& message) {
  try {
    LocalNow now = localNow();
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%s.%03d", formatTm("%Y-%m-%d %H:%M:%S", now.tm).c_str(), now.millis);
    char tid[32];
    std::snprintf(tid, sizeof tid, "%06lld", static_cast<long long>(::syscall(SYS_gettid)));
    size_t sep = source.find_last_of("/\\");
    std::string sourceName = sep == std::string::npos ? source : source.substr(sep + 1);

    std::string out;
    out.reserve(64 + function.size() + message.size() + sourceName.size());
    out.append(stamp);
    out.push_back(' ');
    out.append(Level2String(level));
    out.push_back('[');
    out.append(tid);
    out.append("] ");
    out.append(function);
    out.push_back(':');
    out.append(std::to_string(line));
    out.push_back(' ');
    out.append(message);
    if (!sourceName.empty()) {
      out.append(", source:");
      out.append(sourceName);
    }
    return out;
  } catch (...) {
    return std::string();
  }
}

std::string YLog::Level2String(int level) {
  switch (level) {
    case DEBUG: return "DEBUG";
    case INFO: return " INFO";
    case WARN: return " WARN";
    case ERROR: return "ERROR";
    case FATAL: return "FATAL";
    default: return std::string();
  }
}

YLOG_LEVEL YLog::String2Level(const std::string& text) {
  try {
    std::string t = String::Toupper(String::Trim(text));
    if (t == "DEBUG") return DEBUG;
    if (t == "INFO") return INFO;
    if (t == "WARN") return WARN;
    if (t == "ERROR") return ERROR;
    if (t == "FATAL") return FATAL;
  } catch (...) {
  }
  return INFO;
}

}  // namespace Common
}  // namespace Yalo

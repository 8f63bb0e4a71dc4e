/*
 * Finds the per-user base folders and creates folders and files meant for the effective user
 * alone. Folder lookups prefer an absolute environment variable, then the home folder, and return
 * an empty string when neither exists. The stream opener and the whole-file writer both go through
 * openPrivateFile, which checks the opened descriptor instead of the path, so what was checked is
 * what gets used.
 */
#include "platform_os/appdata.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform_os {

namespace {

std::string absoluteEnv(const char* var) {
  const char* v = std::getenv(var);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

// The fallback starts with a slash and is appended as it is: home "/home/u" and "/.config" give
// "/home/u/.config". An empty home stays empty, since adding the fallback would name a folder at
// the file system's root.
std::string fromEnv(const char* var, const char* fallback) {
  std::string dir = absoluteEnv(var);
  if (!dir.empty()) return dir;
  const std::string home = homeDir();
  return home.empty() ? std::string() : home + fallback;
}

}  // namespace

std::string homeDir() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *found = nullptr;
  // ERANGE means the buffer was too small for the entry, so it doubles until the entry fits or the
  // size reaches 1 MiB.
  while (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
  static std::once_flag once;
  std::call_once(once, [] {
    std::fprintf(stderr,
                 "no home folder: HOME is not set and the password database has no entry for user %u; settings, "
                 "logs and reports are neither read nor written\n",
                 static_cast<unsigned>(::geteuid()));
  });
  return std::string();
}

std::string localAppDataDir() { return fromEnv("XDG_DATA_HOME", "/.local/share"); }
std::string roamingAppDataDir() { return fromEnv("XDG_CONFIG_HOME", "/.config"); }

bool makePrivateDirs(const std::string& dir, bool ownFolder) {
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  // The search starts one past the last slash, so the leading one is skipped: "/a/b" makes "/a"
  // here and "/a/b" after the loop.
  for (size_t pos = 0; (pos = dir.find('/', pos + 1)) != std::string::npos;) {
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ownFolder ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  int error = 0;
  if (ownFolder) {
    struct stat st;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) error = EPERM;
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) error = errno;
  }
  ::close(fd);
  // Set after close, which may change errno itself.
  errno = error;
  return error == 0;
}

bool isOwnPlainFile(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

int openPrivateFile(const std::string& path, int flags) {
  // O_NONBLOCK: a FIFO planted in its place must not hang the open.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The creation mode applies only to a new file, so an existing one with other permission bits is
  // brought to 0600 here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::FILE* openPrivateStream(const std::string& path, const char* mode) {
  std::string m;
  // Dropping 'b' makes "wb" equal "w". Read modes and a null mode match nothing below and end in
  // EINVAL.
  for (const char* c = mode; c && *c; ++c)
    if (*c != 'b') m += *c;
  int flags;
  if (m == "w") flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (m == "w+") flags = O_RDWR | O_CREAT | O_TRUNC;
  else if (m == "a") flags = O_WRONLY | O_CREAT | O_APPEND;
  else if (m == "a+") flags = O_RDWR | O_CREAT | O_APPEND;
  else {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = openPrivateFile(path, flags);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, m.c_str());
  if (!f) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}

bool writePrivateFile(const std::string& path, const std::string& data) {
  const int fd = openPrivateFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < data.size();) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, or the loop might never end.
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // The descriptor is closed even after a failed write, and a close error counts because some file
  // systems report a write error only then.
  return ::close(fd) == 0 && ok;
}

}  // namespace platform_os

#include "ycommon/yfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform_os/appdata.h"
#include "ycommon/ypath.h"

namespace Yalo {
namespace Common {
namespace File {

namespace {
constexpr size_t kBlock = 8192;

std::string slashes(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}
}  // namespace

std::string ReadAll(const std::string& path) {
  try {
    if (path.empty()) return std::string();
    int fd = ::open(slashes(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string out;
    char buf[kBlock];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::string();
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  } catch (...) {
    return std::string();
  }
}

bool Write(const std::string& path, const std::string& text, bool overwrite) {
  try {
    if (path.empty()) return false;
    std::string p = slashes(path);
    std::string parent = Path::GetParentPath(p);
    if (parent.empty() || !Path::CreatePath(parent)) return false;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND);
    int fd = platform_os::openPrivateFile(p, flags);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      size_t chunk = text.size() - done < kBlock ? text.size() - done : kBlock;
      ssize_t n = ::write(fd, text.data() + done, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace File
}  // namespace Common
}  // namespace Yalo

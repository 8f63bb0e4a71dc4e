/*
 * Trims a folder's log files to a byte budget by deleting the oldest first. The overload taking a
 * prefix and suffix only builds a name test; the general one adds up the matching files, sorts the
 * candidates by modification time and unlinks until the sum fits.
 */
#include "platform_os/log_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace platform_os {

int pruneLogFiles(const std::string& folder, const std::string& prefix, const std::string& suffix,
                  uint64_t maxTotal, const std::string& keep) {
  return pruneLogFiles(
      folder,
      [&](const std::string& name) {
        // The length test keeps prefix and suffix from overlapping: with "ab" and "bc" the name
        // "abc" is refused. It also keeps the subtraction below from wrapping.
        return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      },
      maxTotal, keep);
}

int pruneLogFiles(const std::string& folder, const std::function<bool(const std::string& name)>& isLogFile,
                  uint64_t maxTotal, const std::string& keep) {
  if (maxTotal == 0 || folder.empty()) return 0;
  const std::string dir = folder.back() == '/' ? folder : folder + "/";
  struct File {
    std::string path;
    timespec written;
    uint64_t size;
  };
  std::vector<File> files;
  uint64_t total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  struct stat kept {};
  const bool haveKept = !keep.empty() && ::stat(keep.c_str(), &kept) == 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!isLogFile(name)) continue;
    struct stat st;
    const std::string path = dir + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<uint64_t>(st.st_size);
    // The kept file counts towards the total but is never a candidate, so the folder can stay
    // above maxTotal. Device and inode match it however its path is spelled.
    if (haveKept && st.st_dev == kept.st_dev && st.st_ino == kept.st_ino) continue;
    files.push_back({path, st.st_mtim, static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(d);
  if (total <= maxTotal) return 0;
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
    return a.path < b.path;
  });
  int removed = 0;
  for (const File& f : files) {
    if (total <= maxTotal) break;
    // A file that cannot be removed stays in the total, so newer ones go instead. Sizes 40, 30, 50
    // with a limit of 60: 120, 80, 50, two removed.
    if (::unlink(f.path.c_str()) != 0) continue;
    total -= f.size;
    ++removed;
  }
  return removed;
}

}  // namespace platform_os

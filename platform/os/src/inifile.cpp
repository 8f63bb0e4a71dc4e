#include "platform_os/inifile.h"

#include "platform_os/appdata.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace platform_os {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The lines of the file; marks: the byte-order marks it begins with (some
// editors and tools put one in front of a file that already has one), which
// are no part of the first line and go back in front of it on a rewrite.
bool readLines(const std::string& path, std::vector<std::string>& lines, std::string* marks = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            size_t n = 0;
            while (line.compare(n, 3, kByteOrderMark) == 0) n += 3;
            if (marks) marks->assign(line, 0, n);
            line.erase(0, n);
        }
        first = false;
        lines.push_back(line);
    }
    return true;
}

// "[name]" -> name; false for other lines.
bool sectionName(const std::string& line, std::string& name) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// "key=value" -> key, value; false for lines without '='.
bool keyValue(const std::string& line, std::string& key, std::string& value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::atomic<long long> lockWaitMs{kIniLockWaitDefault.count()};

// Holds an advisory lock for one read-modify-write, so that writers in other
// processes (and threads) take turns. The lock is taken on a file of its own in
// the ini file's folder (the ini file itself is replaced by every write, so a
// lock on it would not be shared), which only this user may open: a lock file
// of another user, or anything but a plain file of ours under that name, is
// refused. The wait is bounded; a writer that does not get the lock in time
// fails with one line on standard error.
class FolderLock {
 public:
    explicit FolderLock(const std::string& path) {
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "" : path.substr(0, slash);
        const std::string lockPath = folder + "/" + kIniLockFileName;
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            refuse(lockPath, std::strerror(errno));
            return;
        }
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            refuse(lockPath, "not a file of this user");
            return;
        }
        if ((st.st_mode & 077) != 0 && ::fchmod(fd_, 0600) != 0) {
            refuse(lockPath, std::strerror(errno));
            return;
        }
        // flock has no time limit of its own: try, and wait a little longer
        // after each try (a write holds the lock for a few milliseconds).
        const auto wait = std::chrono::milliseconds(lockWaitMs.load());
        const auto deadline = std::chrono::steady_clock::now() + wait;
        auto pause = std::chrono::microseconds(100);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                refuse(lockPath, std::strerror(errno));
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                std::fprintf(stderr, "ini: %s stayed locked by another writer for %lld ms; %s not written\n",
                             lockPath.c_str(), static_cast<long long>(wait.count()), path.c_str());
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::microseconds(5000));
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    }
    bool held() const { return fd_ >= 0; }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

 private:
    void refuse(const std::string& lockPath, const char* why) {
        std::fprintf(stderr, "ini: cannot lock %s (%s)\n", lockPath.c_str(), why);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

// The folders of a settings file: missing ones made 0700.
bool makeFolders(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 || makePrivateDirs(path.substr(0, slash));
}

}  // namespace

std::chrono::milliseconds setIniLockWait(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(lockWaitMs.exchange(wait.count()));
}

std::string cutToChars(const std::string& text, size_t maxChars) {
    size_t chars = 0, i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (chars == maxChars) break;
        if (i + len > text.size()) len = text.size() - i;
        i += len;
        ++chars;
    }
    return text.substr(0, i);
}

std::string iniReadString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& def) {
    std::vector<std::string> lines;
    if (!readLines(path, lines)) return def;
    bool inSection = false;
    for (const auto& line : lines) {
        std::string name;
        if (sectionName(line, name)) {
            inSection = sameName(name, section);
            continue;
        }
        if (!inSection) continue;
        std::string k, v;
        if (!keyValue(line, k, v) || !sameName(k, key)) continue;
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    }
    return def;
}

size_t iniReadToBuffer(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def, char* buf, size_t capacity) {
    if (!buf || capacity == 0) return 0;
    std::string value = cutToChars(iniReadString(path, section, key, def), capacity - 1);
    // Several bytes per character: never overrun the caller's byte count.
    if (value.size() > capacity - 1) value = value.substr(0, capacity - 1);
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    size_t chars = 0;
    for (unsigned char c : value) chars += (c & 0xC0) != 0x80;
    return chars;
}

bool iniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    if (section.empty() || key.empty()) return false;
    if (!makeFolders(path)) return false;
    FolderLock lock(path);
    if (!lock.held()) return false;
    std::vector<std::string> lines;
    std::string marks;
    readLines(path, lines, &marks);
    bool inSection = false, sectionSeen = false, written = false;
    size_t insertAt = lines.size();
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        std::string name;
        if (sectionName(lines[i], name)) {
            if (inSection) {
                insertAt = i;
                break;
            }
            inSection = sameName(name, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        std::string k, v;
        if (keyValue(lines[i], k, v)) {
            if (sameName(k, key)) {
                lines[i] = k + "=" + value;
                written = true;
            }
        }
        if (!trim(lines[i]).empty()) insertAt = i + 1;
    }
    if (!written) {
        if (!sectionSeen) {
            lines.push_back("[" + section + "]");
            insertAt = lines.size();
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
    }
    std::string text = marks;
    for (const auto& l : lines) text += l + "\r\n";
    // A temporary name of this writer's own, moved over the file in one step:
    // a reader sees the old file or the new one, never a part of either.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) return false;
    // Settings may hold keys: this user's only, whatever the umask.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace platform_os

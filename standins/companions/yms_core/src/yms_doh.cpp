/*
 * Resolves a host to an IPv4 address by exchanging DNS wire-format messages with an HTTPS server,
 * and keeps the answers in a small text file. A lookup tries the file first, then builds a query,
 * sends it, parses the reply and stores the result. The file is the only cache: it is read again
 * for each lookup, and one mutex guards reading and rewriting it within the process. Lookups fail
 * until dohInit has run and again after dohRelease.
 */
#include "yms_doh.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "platform_os/appdata.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_utils.h"

namespace yms_core {

namespace {

constexpr char kDefaultDohUrl[] = "https://doh.invalid/dns-query";
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr size_t kMaxCacheBytes = 1u << 20;

std::atomic<bool> g_running{false};
std::atomic<uint16_t> g_nextId{1};

// Allocated once and never freed, so threads still resolving while static objects are destroyed
// find a live mutex.
std::mutex& cacheMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::string dohUrlSetting() {
  wchar_t buf[1024] = {0};
  int n = GetIniConfig(L"doh_url", buf, 1024);
  return n > 0 ? wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n))) : std::string(kDefaultDohUrl);
}

std::string cachePath() { return wstring_to_utf8(FileUtils::file_path); }

struct CacheEntry {
  std::string address;
  int64_t expiresMs = 0;
};

// Lines of "host address expiry-ms"; malformed lines are skipped. A cache
// that is not a plain file of this user's (a link, a FIFO, another user's
// file) is ignored: its answers would send requests where that user wants.
std::map<std::string, CacheEntry> readCache(const std::string& path) {
  std::map<std::string, CacheEntry> out;
  if (path.empty()) return out;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO without a writer from
  // hanging the lookup before the ownership check below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A cache that does not exist yet is the normal first run, so it is not logged.
    if (errno != ENOENT) YMS_CORE_LOG(kCoreLogWarning, "doh cache " + path + " ignored: " + strerror(errno));
    return out;
  }
  if (!platform_os::isOwnPlainFile(fd)) {
    ::close(fd);
    YMS_CORE_LOG(kCoreLogWarning, "doh cache " + path + " ignored: not a plain file of this user");
    return out;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; text.size() < kMaxCacheBytes && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string host;
    CacheEntry e;
    // When a host appears twice the later line wins.
    if (fields >> host >> e.address >> e.expiresMs) out[host] = e;
  }
  return out;
}

// Written under a name of its own, 0600, and moved over the cache in one
// step: the rename replaces a link planted there, never what it points to.
void writeCache(const std::string& path, const std::map<std::string, CacheEntry>& entries) {
  if (path.empty()) return;
  std::string text;
  for (const auto& kv : entries)
    text += kv.first + ' ' + kv.second.address + ' ' + std::to_string(kv.second.expiresMs) + '\n';
  // The temporary file sits in the cache's own directory, so the rename stays within one file
  // system and remains atomic.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(&tmp[0]);
  if (fd < 0) {
    YMS_CORE_LOG(kCoreLogWarning, "doh cache " + path + " not written: " + strerror(errno));
    return;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t at = 0; ok && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failure; otherwise the loop would never advance.
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // close comes first in the expression so that it runs even after a failed write; its own error
  // also discards the file.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

// Big-endian: bytes 0x01 0x2C give 300. The uint8_t casts stop a negative char from spreading its
// sign bits. The caller must have checked that at + 1 is inside the buffer.
uint16_t read16(const std::string& b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

// Moves *at past a (possibly compressed) name; false when it runs off the end.
bool skipName(const std::string& b, size_t* at) {
  size_t p = *at;
  // Pointers are stepped over, not followed, so a reply cannot send this in circles.
  for (int labels = 0; labels < 128; ++labels) {
    if (p >= b.size()) return false;
    uint8_t len = static_cast<uint8_t>(b[p]);
    if (len == 0) {
      *at = p + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {  // a pointer ends the name here
      if (p + 2 > b.size()) return false;
      *at = p + 2;
      return true;
    }
    if (len & 0xC0) return false;
    p += 1 + len;
  }
  return false;
}

}  // namespace

std::string dohBuildQuery(const std::string& host, uint16_t id) {
  std::string q;
  auto put16 = [&q](uint16_t v) {
    q.push_back(static_cast<char>(v >> 8));
    q.push_back(static_cast<char>(v & 0xFF));
  };
  put16(id);
  put16(0x0100);  // recursion desired
  put16(1);       // one question
  put16(0);
  put16(0);
  put16(0);
  size_t start = 0;
  // Each label goes out behind its length: "a.bc" becomes 1 'a' 2 'b' 'c', then the closing zero.
  // Empty labels, as after a trailing dot, add nothing, since a zero length would end the name
  // early.
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    size_t len = dot - start;
    if (len > 0 && len < 64) {
      q.push_back(static_cast<char>(len));
      q.append(host, start, len);
    }
    start = dot + 1;
  }
  q.push_back('\0');
  put16(kTypeA);
  put16(kClassIn);
  return q;
}

bool dohParseAnswer(const std::string& b, uint16_t id, std::string* address, uint32_t* ttlSec) {
  if (b.size() < 12) return false;
  if (read16(b, 0) != id) return false;
  uint16_t flags = read16(b, 2);
  // Flags 0x8180 pass; 0x8183 fails on its non-zero response code.
  if (!(flags & 0x8000) || (flags & 0x0200) || (flags & 0x000F) != 0) return false;  // answer, whole, no error
  uint16_t questions = read16(b, 4);
  uint16_t answers = read16(b, 6);
  size_t at = 12;
  for (uint16_t i = 0; i < questions; ++i) {
    if (!skipName(b, &at) || at + 4 > b.size()) return false;
    at += 4;
  }
  for (uint16_t i = 0; i < answers; ++i) {
    // Ten fixed bytes follow the name: type, class, a four-byte time to live and the data length.
    if (!skipName(b, &at) || at + 10 > b.size()) return false;
    uint16_t type = read16(b, at);
    uint16_t cls = read16(b, at + 2);
    uint32_t ttl = (static_cast<uint32_t>(read16(b, at + 4)) << 16) | read16(b, at + 6);
    uint16_t rdlen = read16(b, at + 8);
    at += 10;
    if (at + rdlen > b.size()) return false;
    if (type == kTypeA && cls == kClassIn && rdlen == 4) {
      char text[INET_ADDRSTRLEN] = {0};
      if (!inet_ntop(AF_INET, b.data() + at, text, sizeof(text))) return false;
      *address = text;
      *ttlSec = ttl;
      return true;
    }
    // Other records, such as a CNAME ahead of the address, are stepped over by their length.
    at += rdlen;
  }
  return false;
}

bool dohResolve(const std::string& host, std::string* address) {
  if (!g_running) return false;
  const std::string path = cachePath();
  const int64_t now = getTimestampMs();
  {
    // The lock ends with this block, so a slow server does not hold up other lookups; two threads
    // may therefore query the same host at once.
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto cache = readCache(path);
    auto it = cache.find(host);
    if (it != cache.end() && it->second.expiresMs > now) {
      *address = it->second.address;
      YMS_CORE_LOG(kCoreLogInfo, "doh cache hit host[" + host + "] address[" + *address + "]");
      return true;
    }
  }
  uint16_t id = g_nextId.fetch_add(1);
  std::string reply;
  const std::string url = dohUrlSetting();
  if (!dohExchange(url, dohBuildQuery(host, id), &reply)) {
    YMS_CORE_LOG(kCoreLogWarning, "doh query failed host[" + host + "] server[" + url + "]");
    return false;
  }
  uint32_t ttl = 0;
  if (!dohParseAnswer(reply, id, address, &ttl)) {
    YMS_CORE_LOG(kCoreLogWarning, "doh answer unusable host[" + host + "]");
    return false;
  }
  YMS_CORE_LOG(kCoreLogInfo, "doh resolved host[" + host + "] address[" + *address + "] ttl[" +
                                 std::to_string(ttl) + "]");
  std::lock_guard<std::mutex> lock(cacheMutex());
  // Read afresh, because another thread may have stored entries during the exchange and writing
  // the earlier copy would drop them.
  auto cache = readCache(path);
  // Widened before multiplying, as a large ttl in milliseconds overflows 32 bits. A ttl of 300
  // expires 300000 ms from now.
  cache[host] = CacheEntry{*address, getTimestampMs() + static_cast<int64_t>(ttl) * 1000};
  writeCache(path, cache);
  return true;
}

void dohInit() {
  YMS_CORE_LOG(kCoreLogInfo, "dohInit");
  g_running = true;
}

void dohRelease() {
  YMS_CORE_LOG(kCoreLogInfo, "dohRelease");
  // Only new lookups are refused; one already past its check runs to the end and may still write
  // the cache.
  g_running = false;
}

}  // namespace yms_core

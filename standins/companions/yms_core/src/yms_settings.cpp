/*
 * Reads and writes the program's INI settings, supplies the wall clock corrected by an NTP offset,
 * and keeps the core's configured server. A calibration exchanges one packet with the time server
 * and stores the difference as an offset, which getTimestampMs() adds to the system clock. It can
 * run on the caller's thread, or on a thread of its own for a request filed under a key, with the
 * result going to a callback. Settings, server name, requests and core configuration each have
 * their own mutex, while the offset is atomic.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform_os/appdata.h"
#include "platform_os/inifile.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_utils.h"
#include "test_clock_internal.h"

namespace yms_core {

namespace {

// Allocated on first use and never freed, so threads still running while the process exits do not
// meet a destroyed mutex.
std::mutex& iniMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Settings go through the platform layer's INI code (the one reader and
// writer of the tree).
int readKey(const std::string& section, const wchar_t* key, wchar_t* buf, int size) {
  // Returns the characters written without the closing zero, cutting what does not fit: "hello"
  // into a buffer of 4 gives "hel" and 3. A missing key gives 0 and an empty string.
  if (!key || !buf || size <= 0) return 0;
  buf[0] = 0;
  std::string value;
  {
    std::lock_guard<std::mutex> lock(iniMutex());
    value = platform_os::iniReadString(ymsConfigIniPath(), section, wstring_to_utf8(key), "");
  }
  std::wstring w = utf8_to_wstring(value);
  int n = static_cast<int>(std::min<size_t>(w.size(), static_cast<size_t>(size - 1)));
  for (int i = 0; i < n; ++i) buf[i] = w[i];
  buf[n] = 0;
  return n;
}

// NTP state.
std::atomic<int64_t> g_ntpOffset{0};
std::atomic<int> g_ntpSyncSeconds{0};
std::mutex& ntpMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::string& ntpServer() {
  static std::string* s = new std::string;
  return *s;
}

// The clock without the offset. Calibration measures against this one; with getTimestampMs() an
// earlier offset would distort the new one.
int64_t systemMs() { return testClockActive() ? testClockWallMs() : realWallMs(); }

}  // namespace


std::string ymsConfigIniPath() { return platform_os::localAppDataDir() + "/YALOLiveStreamStu/config.ini"; }

int GetIniConfig(const wchar_t* key, wchar_t* buf, int size) { return readKey("config", key, buf, size); }
int GetDetectIniConfig(const wchar_t* key, wchar_t* buf, int size) { return readKey("hw", key, buf, size); }
int YmsCoreGetIniConfig(const wchar_t* key, wchar_t* buf, int size) { return readKey("config", key, buf, size); }

// Shares the mutex with readKey(), so a read through this file does not meet a write halfway.
bool YmsCoreSetIniConfig(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(iniMutex());
  return platform_os::iniWriteString(ymsConfigIniPath(), section, key, value);
}

// The offset is 0 until a calibration succeeds. A new one shifts the clock at once, forwards or
// backwards.
int64_t getTimestampMs() { return systemMs() + g_ntpOffset.load(); }

// UTC, not local time; either pointer may be null. A time of 1234567 ms gives second 1234 and 567
// ms.
void currentTmTime(std::tm* out, int* ms) {
  int64_t now = getTimestampMs();
  time_t sec = static_cast<time_t>(now / 1000);
  if (out) gmtime_r(&sec, out);
  if (ms) *ms = static_cast<int>(now % 1000);
}

int64_t get_ntp_offset_yalo() { return g_ntpOffset.load(); }

void set_ntp_server_ip_yalo(const std::string& ip) {
  std::lock_guard<std::mutex> lock(ntpMutex());
  ntpServer() = ip;
}

void set_ntp_syn_yalo(int seconds) { g_ntpSyncSeconds = seconds; }
int get_ntp_syn_yalo() { return g_ntpSyncSeconds.load(); }

namespace {
std::string currentNtpServer() {
  std::lock_guard<std::mutex> lock(ntpMutex());
  return ntpServer();
}
bool calibrateAgainst(const std::string& server);
}  // namespace

// Blocks the caller while the name is resolved and then for up to a second; InitNtpSync() does the
// same work in the background.
bool ntp_time_calibration_yalo() { return calibrateAgainst(currentNtpServer()); }

namespace {
bool calibrateAgainst(const std::string& server) {
  if (server.empty()) return false;
  std::string host = server, port = "123";
  size_t colon = server.rfind(':');
  // Accepts "host" or "host:port", split at the last colon; without one the standard NTP port 123
  // is used.
  if (colon != std::string::npos) {
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    freeaddrinfo(res);
    return false;
  }
  uint8_t pkt[48] = {0};
  pkt[0] = 0x23;  // LI 0, version 4, client
  constexpr uint64_t kNtpEpochOffset = 2208988800ull;
  int64_t t1 = systemMs();
  // NTP counts seconds from 1900 and Unix from 1970; the constant is the difference. The transmit
  // time sits at byte 40 of the 48-byte packet.
  uint32_t sec = htonl(static_cast<uint32_t>(t1 / 1000 + kNtpEpochOffset));
  memcpy(pkt + 40, &sec, 4);
  bool ok = sendto(fd, pkt, sizeof pkt, 0, res->ai_addr, res->ai_addrlen) == static_cast<ssize_t>(sizeof pkt);
  freeaddrinfo(res);
  uint8_t in[48];
  if (ok) {
    pollfd p{fd, POLLIN, 0};
    ok = poll(&p, 1, 1000) == 1 && recv(fd, in, sizeof in, 0) == static_cast<ssize_t>(sizeof in);
  }
  int64_t t4 = systemMs();
  close(fd);
  if (!ok) return false;
  // Seconds and a 32-bit binary fraction become Unix milliseconds: a fraction of 0x80000000 is
  // 500. The fraction is widened before multiplying, since the product does not fit 32 bits.
  auto ntpMs = [&](const uint8_t* b) {
    uint32_t s, f;
    memcpy(&s, b, 4);
    memcpy(&f, b + 4, 4);
    s = ntohl(s);
    f = ntohl(f);
    return (static_cast<int64_t>(s) - static_cast<int64_t>(kNtpEpochOffset)) * 1000 +
           static_cast<int64_t>((static_cast<uint64_t>(f) * 1000) >> 32);
  };
  int64_t t2 = ntpMs(in + 32), t3 = ntpMs(in + 40);
  // Averaging both directions cancels the travel time if it is equal each way. With t1 1000, t2
  // 1510, t3 1512 and t4 1022 the result is (510 + 490) / 2 = 500. A failed try returns earlier
  // and keeps the old offset.
  g_ntpOffset = ((t2 - t1) + (t3 - t4)) / 2;
  YMS_CORE_LOG(kCoreLogInfo, "ntp calibrated, offset ms " + std::to_string(g_ntpOffset.load()));
  return true;
}
}  // namespace

int64_t NtpSync::getNTPTime() { return getTimestampMs(); }

namespace {

// One calibration asked for under a key. Its result is handed over only while
// nobody has released the key; a release waits for a hand-over under way.
struct NtpRequest {
  NtpSync::ResultCallback cb;
  bool cancelled = false;
  bool delivering = false;
  std::thread::id deliverer;
};

// One mutex guards the map and the flags of each request. The requests are shared, so a
// calibration thread can still read its own after the key is gone.
struct NtpRequests {
  std::mutex mutex;
  std::condition_variable done;
  std::map<std::string, std::shared_ptr<NtpRequest>> byKey;
};

NtpRequests& ntpRequests() {
  static NtpRequests* r = new NtpRequests;
  return *r;
}

// The caller holds the lock, and the wait lets go of it meanwhile. On return the cancelled request
// will not call back any more, except that a release from inside its callback returns while that
// is still running.
void cancelNtpRequest(NtpRequests& r, std::unique_lock<std::mutex>& lock, const std::string& key) {
  auto it = r.byKey.find(key);
  if (it == r.byKey.end()) return;
  std::shared_ptr<NtpRequest> req = it->second;
  r.byKey.erase(it);
  req->cancelled = true;
  if (req->deliverer == std::this_thread::get_id()) return;  // released from its own callback
  r.done.wait(lock, [&] { return !req->delivering; });
}

}  // namespace

void NtpSync::InitNtpSync(const std::string& config, const ResultCallback& cb, const std::string& key) {
  if (!config.empty()) set_ntp_server_ip_yalo(config);
  auto req = std::make_shared<NtpRequest>();
  req->cb = cb;
  NtpRequests& r = ntpRequests();
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    cancelNtpRequest(r, lock, key);  // a newer request under the same key replaces the older
    r.byKey[key] = req;
  }
  // The calibration waits for the server (up to a second): never on the caller's
  // thread. It asks the server known now, whatever is configured meanwhile.
  std::thread([req, key, server = currentNtpServer()] {
    const bool ok = calibrateAgainst(server);
    NtpRequests& r = ntpRequests();
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      // A cancelled request makes no callback, yet the offset it measured stays in force.
      if (req->cancelled) return;
      req->delivering = true;
      req->deliverer = std::this_thread::get_id();
    }
    // Called without the mutex, so the callback may itself release the key or file a new request.
    if (req->cb) req->cb(ok, ok ? 0 : -1, ok ? "success" : "ntp sync failed");
    std::lock_guard<std::mutex> lock(r.mutex);
    req->delivering = false;
    req->deliverer = std::thread::id();
    auto it = r.byKey.find(key);
    // The callback may have put a newer request under the same key; only this one's own entry is
    // removed.
    if (it != r.byKey.end() && it->second == req) r.byKey.erase(it);
    r.done.notify_all();
  }).detach();
}

// An unknown key does nothing. As this can wait for a running callback, the caller must not hold a
// lock which that callback needs.
void NtpSync::ReleaseNtpSync(const std::string& key) {
  NtpRequests& r = ntpRequests();
  std::unique_lock<std::mutex> lock(r.mutex);
  cancelNtpRequest(r, lock, key);
}

namespace {
std::mutex& cfgMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::string& cfgServer() {
  static std::string* s = new std::string;
  return *s;
}
}  // namespace

// Only the server is kept; uid and appId go no further than the log line, where a non-empty appId
// shows as ***.
void setConfig(const std::string& server, const std::string& uid, const std::string& appId) {
  std::lock_guard<std::mutex> lock(cfgMutex());
  cfgServer() = server;
  YMS_CORE_LOG(kCoreLogInfo, "core config server[" + server + "] uid[" + uid + "] appId[" + (appId.empty() ? "" : "***") + "]");
}

std::string coreConfigServer() {
  std::lock_guard<std::mutex> lock(cfgMutex());
  return cfgServer();
}

}  // namespace yms_core

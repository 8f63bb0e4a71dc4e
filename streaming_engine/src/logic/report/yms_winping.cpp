/*
 * Times echo requests to the hosts of the added URLs on one background thread. add() starts the
 * thread, remove() stops and joins it when no target is left, and collect() takes the results
 * gathered so far. _mutex guards targets and results, _threadMutex the thread's creation and end,
 * and _waitMutex with _wake lets a pause be cut short.
 */
#include "report/yms_winping.h"

#include <cstdlib>

#include "rtc_base/ipaddress.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/winping.h"
#include "rtc_logging.h"
#include "yms_core/yms_media_info.h"

namespace yms {

HostPing::HostPing() = default;

HostPing::~HostPing() { remove(std::string()); }

// Both values are atomic and read at each pause, so a running thread picks them up from its next
// pause on.
void HostPing::setIntervalsForTesting(int pauseMs, int idleMs) {
  _pauseMs = pauseMs;
  _idleMs = idleMs;
}

void HostPing::add(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_targets.count(url)) return;
    _targets[url] = std::string();
    // remove() leaves this entry in place, so results gathered earlier can still be matched to
    // their URL. A URL added again after removal gets a new number.
    _indexes[url] = _nextIndex++;
  }
  std::lock_guard<std::mutex> lock(_threadMutex);
  if (!_thread) {
    {
      std::lock_guard<std::mutex> l(_mutex);
      _startTime = rtc::TimeUTCMillis();
    }
    // Must come before the thread is created, because run() returns as soon as it sees false.
    _running = true;
    _thread = new std::thread([this] { run(); });
  }
}

void HostPing::remove(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (url.empty()) {
      _targets.clear();
    } else {
      _targets.erase(url);
    }
    if (!_targets.empty()) return;
  }
  std::lock_guard<std::mutex> lock(_threadMutex);
  if (!_thread) return;
  {
    // Changing the flag under _waitMutex keeps pause() from testing it, missing the notify and
    // then sleeping out its full time.
    std::lock_guard<std::mutex> l(_waitMutex);
    _running = false;
  }
  _wake.notify_all();
  // Waits for a lookup or echo in progress to finish. _mutex is released by now; run() locks it
  // too, so holding it here would deadlock.
  if (_thread->joinable()) _thread->join();
  delete _thread;
  _thread = nullptr;
}

void HostPing::collect(int64_t* startTime, std::map<std::string, int32_t>* indexes,
                       std::vector<std::string>* results) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (startTime) *startTime = _startTime;
  if (indexes) *indexes = _indexes;
  if (results) *results = _results;
  // Cleared even when results is null, so each result is handed out at most once.
  _results.clear();
}

std::string HostPing::hostOf(const std::string& url) {
  std::string rest = url;
  size_t p = url.find("://");
  if (p != std::string::npos && p > 0) rest = url.substr(p + 3);
  size_t slash = rest.find('/');
  std::string host = (slash != std::string::npos && slash > 0) ? rest.substr(0, slash) : rest;
  size_t colon = host.find(':');
  if (colon != std::string::npos && colon > 0) host = host.substr(0, colon);
  size_t q = host.find('?');
  if (q != std::string::npos) host = host.substr(0, q);
  return host;
}

bool HostPing::isIpv4(const std::string& host) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Rejects "1..2.3" and a trailing dot, and keeps atoi below to three digits so it cannot
    // overflow.
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    if (std::atoi(part.c_str()) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool HostPing::pause(int ms) {
  std::unique_lock<std::mutex> lock(_waitMutex);
  _wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !_running.load(); });
  return _running;
}

void HostPing::run() {
  while (_running) {
    std::map<std::string, std::string> targets;
    std::map<std::string, int32_t> indexes;
    int64_t startTime;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      // The round works on copies so that add(), remove() and collect() need not wait for lookups
      // and echoes. A target added meanwhile joins in the next round.
      targets = _targets;
      indexes = _indexes;
      startTime = _startTime;
    }
    if (targets.empty()) {
      pause(_idleMs);
      continue;
    }
    bool pinged = false;
    for (auto& t : targets) {
      if (!_running) return;
      const std::string& url = t.first;
      int32_t index = indexes[url];
      std::string address = t.second;
      // Empty means not resolved yet. A found address is kept for later rounds; a failed lookup is
      // tried again in the next one.
      if (address.empty()) {
        std::string host = hostOf(url);
        address = isIpv4(host) ? host : yms_core::srs_dns_resolve(host);
        if (address.empty()) continue;
        std::lock_guard<std::mutex> lock(_mutex);
        // find() is used because operator[] would put back a target removed during the lookup.
        auto it = _targets.find(url);
        if (it != _targets.end()) it->second = address;
      }
      rtc::IPAddress ip;
      if (!rtc::IPFromString(address, &ip)) {
        // An address that does not parse is skipped; the others keep being pinged.
        RTC_LOG(LS_WARNING) << "ping url = [" << url << "] , ip = " << address << " , not an address, skipped";
        continue;
      }
      pinged = true;
      rtc::WinPing ping;
      int64_t t0 = rtc::TimeUTCMillis();
      rtc::WinPing::PingResult r = ping.Ping(ip, 32, 1000, 1, false);
      int64_t time = rtc::TimeUTCMillis() - t0;
      if (r != rtc::WinPing::PING_SUCCESS) {
        time = -1;
        RTC_LOG(LS_INFO) << "ping url = [" << url << "] , ip = " << address << " , failed , time = " << time;
      } else {
        RTC_LOG(LS_INFO) << "ping url = [" << url << "] , ip = " << address << " , success , time = " << time;
      }
      {
        // A target removed while its ping was out reports nothing.
        std::lock_guard<std::mutex> lock(_mutex);
        // Target 2, pinged 5,000 ms after the start and answered in 37 ms, gives "2:5000:37"; a
        // failed echo gives "2:5000:-1".
        if (_targets.count(url))
          _results.push_back(std::to_string(index) + ":" + std::to_string(t0 - startTime) + ":" +
                             std::to_string(time));
      }
      if (!pause(_pauseMs)) return;
    }
    // No target resolved (offline, say): wait before resolving them all again.
    if (!pinged) pause(_idleMs);
  }
}

}  // namespace yms

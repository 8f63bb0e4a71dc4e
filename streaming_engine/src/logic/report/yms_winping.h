#pragma once

// Background ICMP echo of the service hosts: one echo request at a time,
// results kept as "index:offset-ms:rtt-ms" texts (-1 for a failed echo).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yms {

class HostPing {
 public:
  HostPing();
  ~HostPing();
  HostPing(const HostPing&) = delete;
  HostPing& operator=(const HostPing&) = delete;

  void add(const std::string& url);
  // Empty url: all targets.
  void remove(const std::string& url);
  void collect(int64_t* startTime, std::map<std::string, int32_t>* indexes, std::vector<std::string>* results);

  // Pause after each echo and poll period while there are no targets.
  void setIntervalsForTesting(int pauseMs, int idleMs);

  // Host of a URL (scheme, path, port and query dropped).
  static std::string hostOf(const std::string& url);
  // True for a dotted IPv4 address text with four numbers 0 to 255.
  static bool isIpv4(const std::string& host);

 private:
  void run();
  // Waits up to ms; false when the thread is to stop.
  bool pause(int ms);

  std::mutex _mutex;
  std::map<std::string, std::string> _targets;
  std::map<std::string, int32_t> _indexes;
  int32_t _nextIndex = 0;
  std::vector<std::string> _results;
  int64_t _startTime = 0;
  std::atomic<bool> _running{false};
  std::thread* _thread = nullptr;
  std::mutex _threadMutex;
  std::mutex _waitMutex;
  std::condition_variable _wake;
  std::atomic<int> _pauseMs{2000};
  std::atomic<int> _idleMs{100};
};

}  // namespace yms

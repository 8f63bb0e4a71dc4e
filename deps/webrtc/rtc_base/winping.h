#ifndef RTC_BASE_WINPING_H_
#define RTC_BASE_WINPING_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/constructormagic.h"
#include "rtc_base/ipaddress.h"

namespace rtc {

// One ICMP echo per Ping call (IPv4), over a Linux datagram ICMP socket,
// or a raw ICMP socket when datagram ICMP sockets are not allowed
// (/proc/sys/net/ipv4/ping_group_range). The time-to-live is the caller's;
// a time-exceeded answer from a router on the way counts as a reply.
class WinPing {
 public:
  enum PingResult {
    PING_FAIL,
    PING_INVALID_PARAMS,
    PING_TOO_LARGE,
    PING_TIMEOUT,
    PING_SUCCESS
  };

  static const uint32_t kMaxDataSize = 65500;

  WinPing();
  ~WinPing();

  // False when no ICMP socket could be opened.
  bool IsValid() const { return fd_ >= 0; }
  // Whether the socket is a raw one (needs CAP_NET_RAW).
  bool IsRaw() const { return raw_; }
  // errno of the failed socket creation (0 when valid).
  int OpenError() const { return open_error_; }

  // Sends one echo request with |data_size| payload bytes and waits up to
  // |timeout_millis| for its reply.
  PingResult Ping(IPAddress ip, uint32_t data_size, uint32_t timeout_millis,
                  uint8_t ttl, bool allow_fragments);

  // Classifies one received ICMP message (starting at its ICMP header) for
  // the request (id, seq): PING_SUCCESS for its echo reply or a
  // time-exceeded message quoting it, PING_FAIL for another error message
  // quoting it (unreachable), PING_TIMEOUT for anything else (keep waiting).
  // |check_id| is false for datagram sockets, whose id the kernel sets.
  static PingResult ClassifyReply(const uint8_t* icmp, size_t len, uint16_t id,
                                  uint16_t seq, bool check_id);

 private:
  int fd_;
  bool raw_;
  int open_error_;
  uint16_t id_;
  uint16_t seq_;

  RTC_DISALLOW_COPY_AND_ASSIGN(WinPing);
};

}  // namespace rtc

#endif  // RTC_BASE_WINPING_H_

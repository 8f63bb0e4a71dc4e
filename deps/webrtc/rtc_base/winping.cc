#include "rtc_base/winping.h"

#include <errno.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

const uint8_t kEchoReply = 0;
const uint8_t kUnreachable = 3;
const uint8_t kEchoRequest = 8;
const uint8_t kTimeExceeded = 11;
const uint8_t kParameterProblem = 12;

uint16_t Checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (len & 1) sum += data[len - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

WinPing::WinPing() : fd_(-1), raw_(false), open_error_(0), id_(0), seq_(0) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd_ >= 0) {
    // Errors quoting our requests (time exceeded) come on the error queue.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
  } else {
    int dgram_error = errno;
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ >= 0) {
      raw_ = true;
    } else {
      open_error_ = errno ? errno : dgram_error;
      RTC_LOG(LS_ERROR) << "WinPing: no ICMP socket (datagram errno "
                        << dgram_error << ", raw errno " << errno << ")";
    }
  }
  id_ = static_cast<uint16_t>(CreateRandomId());
}

WinPing::~WinPing() {
  if (fd_ >= 0) ::close(fd_);
}

WinPing::PingResult WinPing::ClassifyReply(const uint8_t* icmp, size_t len,
                                           uint16_t id, uint16_t seq,
                                           bool check_id) {
  if (len < 8) return PING_TIMEOUT;
  const uint8_t type = icmp[0];
  if (type == kEchoReply) {
    if ((!check_id || Get16(icmp + 4) == id) && Get16(icmp + 6) == seq)
      return PING_SUCCESS;
    return PING_TIMEOUT;
  }
  if (type == kTimeExceeded || type == kUnreachable || type == kParameterProblem) {
    // The error quotes the offending IP header and the first 8 bytes of our
    // request.
    const uint8_t* inner = icmp + 8;
    size_t inner_len = len - 8;
    if (inner_len < 20) return PING_TIMEOUT;
    size_t ihl = static_cast<size_t>(inner[0] & 0x0F) * 4;
    if (ihl < 20 || inner_len < ihl + 8) return PING_TIMEOUT;
    if (inner[9] != IPPROTO_ICMP) return PING_TIMEOUT;
    const uint8_t* req = inner + ihl;
    if (req[0] != kEchoRequest) return PING_TIMEOUT;
    if ((check_id && Get16(req + 4) != id) || Get16(req + 6) != seq)
      return PING_TIMEOUT;
    return type == kTimeExceeded ? PING_SUCCESS : PING_FAIL;
  }
  return PING_TIMEOUT;
}

WinPing::PingResult WinPing::Ping(IPAddress ip, uint32_t data_size,
                                  uint32_t timeout_millis, uint8_t ttl,
                                  bool allow_fragments) {
  if (!IsValid()) return PING_FAIL;
  if (ip.family() != AF_INET || data_size == 0 || timeout_millis == 0 || ttl == 0)
    return PING_INVALID_PARAMS;
  if (data_size > kMaxDataSize) return PING_TOO_LARGE;

  int ttl_value = ttl;
  if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl_value, sizeof(ttl_value)) != 0)
    return PING_FAIL;
  int pmtu = allow_fragments ? IP_PMTUDISC_DONT : IP_PMTUDISC_DO;
  ::setsockopt(fd_, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof(pmtu));

  // Drop what an earlier request left behind.
  std::vector<uint8_t> buf(65536 + 512);
  while (::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
  }
  while (::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_ERRQUEUE) > 0) {
  }

  const uint16_t seq = ++seq_;
  std::vector<uint8_t> packet(8 + data_size);
  packet[0] = kEchoRequest;
  packet[1] = 0;
  packet[4] = static_cast<uint8_t>(id_ >> 8);
  packet[5] = static_cast<uint8_t>(id_);
  packet[6] = static_cast<uint8_t>(seq >> 8);
  packet[7] = static_cast<uint8_t>(seq);
  for (uint32_t i = 0; i < data_size; ++i)
    packet[8 + i] = static_cast<uint8_t>('a' + i % 23);
  uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum);

  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr = ip.ipv4_address();
  if (::sendto(fd_, packet.data(), packet.size(), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
    if (errno == EMSGSIZE) return PING_TOO_LARGE;
    if (errno == EINVAL) return PING_INVALID_PARAMS;
    return PING_FAIL;
  }

  const int64_t deadline = SystemTimeMillis() + timeout_millis;
  while (true) {
    int64_t remaining = deadline - SystemTimeMillis();
    if (remaining <= 0) return PING_TIMEOUT;
    struct pollfd pfd = {};
    pfd.fd = fd_;
    pfd.events = POLLIN;
    int n = ::poll(&pfd, 1, static_cast<int>(remaining));
    if (n < 0) {
      if (errno == EINTR) continue;
      return PING_FAIL;
    }
    if (n == 0) return PING_TIMEOUT;

    if (pfd.revents & POLLERR) {
      // Datagram socket: an ICMP error about our request.
      char control[512];
      struct iovec iov = {buf.data(), buf.size()};
      struct msghdr msg = {};
      sockaddr_in from = {};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof(from);
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      ssize_t len = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (len >= 8 && Get16(buf.data() + 6) == seq) {
        for (struct cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
          if (cm->cmsg_level != IPPROTO_IP || cm->cmsg_type != IP_RECVERR) continue;
          const struct sock_extended_err* ee =
              reinterpret_cast<const struct sock_extended_err*>(CMSG_DATA(cm));
          if (ee->ee_origin == SO_EE_ORIGIN_ICMP) {
            return ee->ee_type == kTimeExceeded ? PING_SUCCESS : PING_FAIL;
          }
          if (ee->ee_origin == SO_EE_ORIGIN_LOCAL && ee->ee_errno == EMSGSIZE)
            return PING_TOO_LARGE;
        }
      }
      continue;
    }
    if (pfd.revents & POLLIN) {
      ssize_t len = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (len <= 0) continue;
      const uint8_t* icmp = buf.data();
      size_t icmp_len = static_cast<size_t>(len);
      if (raw_) {
        // Raw sockets deliver the IP header too.
        size_t ihl = static_cast<size_t>(icmp[0] & 0x0F) * 4;
        if (icmp_len < ihl) continue;
        icmp += ihl;
        icmp_len -= ihl;
      }
      PingResult r = ClassifyReply(icmp, icmp_len, id_, seq, raw_);
      if (r != PING_TIMEOUT) return r;
    }
  }
}

}  // namespace rtc

#ifndef RTC_BASE_IPADDRESS_H_
#define RTC_BASE_IPADDRESS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <ostream>
#include <string>

struct addrinfo;

namespace rtc {

// An IPv4 or IPv6 address (AF_UNSPEC when nil).
class IPAddress {
 public:
  IPAddress() : family_(AF_UNSPEC) { ::memset(&u_, 0, sizeof(u_)); }
  explicit IPAddress(const in_addr& ip4) : family_(AF_INET) {
    ::memset(&u_, 0, sizeof(u_));
    u_.ip4 = ip4;
  }
  explicit IPAddress(const in6_addr& ip6) : family_(AF_INET6) { u_.ip6 = ip6; }
  // From an IPv4 address in host byte order.
  explicit IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET) {
    ::memset(&u_, 0, sizeof(u_));
    u_.ip4.s_addr = htonl(ip_in_host_byte_order);
  }
  IPAddress(const IPAddress& other) = default;
  IPAddress& operator=(const IPAddress& other) = default;
  virtual ~IPAddress() {}

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  bool operator<(const IPAddress& other) const;
  bool operator>(const IPAddress& other) const { return other < *this; }

  int family() const { return family_; }
  in_addr ipv4_address() const { return u_.ip4; }
  in6_addr ipv6_address() const { return u_.ip6; }

  // Bytes of the address (4 or 16; 0 when nil).
  size_t Size() const;
  std::string ToString() const;
  // The address with the last part hidden (for logs).
  std::string ToSensitiveString() const;
  // An IPv4-mapped IPv6 address becomes IPv4.
  IPAddress Normalized() const;
  // IPv4 becomes IPv4-mapped IPv6.
  IPAddress AsIPv6Address() const;
  // Host byte order; 0 for non-IPv4.
  uint32_t v4AddressAsHostOrderInteger() const;
  bool IsNil() const { return family_ == AF_UNSPEC; }

 private:
  static uint32_t NetworkToHost(uint32_t n);
  int family_;
  union {
    in_addr ip4;
    in6_addr ip6;
  } u_;
};

// Parses dotted IPv4 or IPv6 text; false (and a nil address) when invalid.
bool IPFromString(const std::string& str, IPAddress* out);
bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out);
bool IPIsAny(const IPAddress& ip);
bool IPIsLoopback(const IPAddress& ip);
bool IPIsPrivate(const IPAddress& ip);
bool IPIsUnspec(const IPAddress& ip);
bool IPIsLinkLocal(const IPAddress& ip);
size_t HashIP(const IPAddress& ip);
// The any-address of a family (0.0.0.0 or ::).
IPAddress GetAnyIP(int family);
IPAddress GetLoopbackIP(int family);

inline std::ostream& operator<<(std::ostream& os, const IPAddress& ip) {
  return os << ip.ToString();
}

}  // namespace rtc

#endif  // RTC_BASE_IPADDRESS_H_

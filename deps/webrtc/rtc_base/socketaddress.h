#ifndef RTC_BASE_SOCKETADDRESS_H_
#define RTC_BASE_SOCKETADDRESS_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <ostream>
#include <string>

#include "rtc_base/ipaddress.h"

namespace rtc {

// An IP address (or a host name not yet resolved) and a port.
class SocketAddress {
 public:
  SocketAddress();
  // A host name or an IP literal; a literal sets the IP at once.
  SocketAddress(const std::string& hostname, int port);
  // IPv4 in host byte order.
  SocketAddress(uint32_t ip_as_host_order_integer, int port);
  SocketAddress(const IPAddress& ip, int port);
  SocketAddress(const SocketAddress& addr) = default;
  SocketAddress& operator=(const SocketAddress& addr) = default;

  void Clear();
  // Neither a host name nor an IP.
  bool IsNil() const;
  // An IP with a non-zero port, or a host name.
  bool IsComplete() const;

  void SetIP(uint32_t ip_as_host_order_integer);
  void SetIP(const IPAddress& ip);
  // An IP literal sets the IP; anything else is kept as a host name.
  void SetIP(const std::string& hostname);
  // Sets the IP while keeping the host name.
  void SetResolvedIP(uint32_t ip_as_host_order_integer);
  void SetResolvedIP(const IPAddress& ip);
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  uint32_t ip() const;  // IPv4 in host byte order
  int family() const { return ip_.family(); }
  const IPAddress& ipaddr() const { return ip_; }
  uint16_t port() const { return port_; }

  // The host name or IP text ("[...]" around IPv6).
  std::string HostAsURIString() const;
  std::string HostAsSensitiveURIString() const;
  std::string PortAsString() const;
  // "host:port".
  std::string ToString() const;
  std::string ToSensitiveString() const;
  // Parses "host:port" or "[v6]:port".
  bool FromString(const std::string& str);

  bool IsAnyIP() const;
  bool IsLoopbackIP() const;
  bool IsPrivateIP() const;
  // A host name without an IP.
  bool IsUnresolvedIP() const;

  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  bool operator<(const SocketAddress& addr) const;
  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const;
  size_t Hash() const;

  void ToSockAddr(sockaddr_in* saddr) const;
  bool FromSockAddr(const sockaddr_in& saddr);
  // Fills a sockaddr_storage; returns its used length (0 when nil).
  size_t ToSockAddrStorage(sockaddr_storage* saddr) const;
  size_t ToDualStackSockAddrStorage(sockaddr_storage* saddr) const;

 private:
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_;
  int scope_id_;
  bool literal_;  // the host name is the IP's text
};

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr,
                                      SocketAddress* out);
SocketAddress EmptySocketAddressWithFamily(int family);

inline std::ostream& operator<<(std::ostream& os, const SocketAddress& addr) {
  return os << addr.ToString();
}

}  // namespace rtc

#endif  // RTC_BASE_SOCKETADDRESS_H_

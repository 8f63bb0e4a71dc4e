/*
 * Keeps a host name, an IP and a port together and converts them to and from text and the socket
 * API's structures. The setters decide which parts survive: SetIP replaces both name and IP, while
 * SetResolvedIP fills in the IP under an existing name. Comparison, ordering and text output then
 * choose between name and IP by what is set. Ports and IPv4 integers are held in host byte order
 * and swapped only at the sockaddr boundary.
 */
#include "rtc_base/socketaddress.h"

#include <stdlib.h>

#include <sstream>

namespace rtc {

SocketAddress::SocketAddress() { Clear(); }

SocketAddress::SocketAddress(const std::string& hostname, int port) {
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip_as_host_order_integer, int port) {
  SetIP(IPAddress(ip_as_host_order_integer));
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) {
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  literal_ = false;
  ip_ = IPAddress();
  port_ = 0;
  scope_id_ = 0;
}

bool SocketAddress::IsNil() const {
  return hostname_.empty() && IPIsUnspec(ip_) && 0 == port_;
}

// Looks only at IP and port, so a name that is not resolved yet is incomplete even with a port.
bool SocketAddress::IsComplete() const {
  return (!IPIsAny(ip_) && !IPIsUnspec(ip_)) && (0 != port_);
}

void SocketAddress::SetIP(uint32_t ip_as_host_order_integer) {
  hostname_.clear();
  literal_ = false;
  ip_ = IPAddress(ip_as_host_order_integer);
  scope_id_ = 0;
}

void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  literal_ = false;
  ip_ = ip;
  scope_id_ = 0;
}

// The text is kept in either case, and literal_ records whether it was an IP. Clearing ip_ on
// failure keeps an earlier address from staying attached to the new name.
void SocketAddress::SetIP(const std::string& hostname) {
  hostname_ = hostname;
  literal_ = IPFromString(hostname, &ip_);
  if (!literal_) ip_ = IPAddress();
  scope_id_ = 0;
}

// Leaves hostname_ and literal_ alone, so the address still prints as its name but no longer
// counts as unresolved.
void SocketAddress::SetResolvedIP(uint32_t ip_as_host_order_integer) {
  ip_ = IPAddress(ip_as_host_order_integer);
  scope_id_ = 0;
}

void SocketAddress::SetResolvedIP(const IPAddress& ip) {
  ip_ = ip;
  scope_id_ = 0;
}

// The cast keeps the low 16 bits, so 65536 becomes 0; callers check the range first, as FromString
// does.
void SocketAddress::SetPort(int port) { port_ = static_cast<uint16_t>(port); }

uint32_t SocketAddress::ip() const { return ip_.v4AddressAsHostOrderInteger(); }

// A literal is printed from ip_ rather than from the text that was passed in. The brackets keep
// the colons of an IPv6 address apart from the one before the port.
std::string SocketAddress::HostAsURIString() const {
  if (!literal_ && !hostname_.empty()) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToString() + "]";
  return ip_.ToString();
}

// Only IP text goes through ToSensitiveString; a host name is returned in full.
std::string SocketAddress::HostAsSensitiveURIString() const {
  if (!literal_ && !hostname_.empty()) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToSensitiveString() + "]";
  return ip_.ToSensitiveString();
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const {
  return HostAsURIString() + ":" + PortAsString();
}

std::string SocketAddress::ToSensitiveString() const {
  return HostAsSensitiveURIString() + ":" + PortAsString();
}

// The object changes only after host and port have both been accepted, so a failed parse leaves it
// as it was.
bool SocketAddress::FromString(const std::string& str) {
  if (str.empty()) return false;
  std::string host;
  std::string port_text;
  // For "[::1]:80" the bracket is at 4 and the colon at 5, giving "::1" and "80".
  if (str[0] == '[') {
    std::string::size_type closebracket = str.rfind(']');
    if (closebracket == std::string::npos) return false;
    std::string::size_type colon = str.find(':', closebracket);
    if (colon == std::string::npos || colon <= closebracket) return false;
    host = str.substr(1, closebracket - 1);
    port_text = str.substr(colon + 1);
  } else {
    // Splitting at the first colon means IPv6 needs brackets: "::1:80" leaves ":1:80" as the port
    // text, which is rejected below.
    std::string::size_type pos = str.find(':');
    if (pos == std::string::npos) return false;
    host = str.substr(0, pos);
    port_text = str.substr(pos + 1);
  }
  char* end = nullptr;
  long port = ::strtol(port_text.c_str(), &end, 10);
  // Checking *end refuses trailing characters such as "80x", and a number too large for long is
  // clamped by strtol and fails the range test.
  if (port_text.empty() || *end != '\0' || port < 0 || port > 65535) return false;
  SetIP(host);
  SetPort(static_cast<int>(port));
  return true;
}

bool SocketAddress::IsAnyIP() const { return IPIsAny(ip_); }

bool SocketAddress::IsLoopbackIP() const {
  return IPIsLoopback(ip_) ||
         (IPIsAny(ip_) && 0 == ::strcmp(hostname_.c_str(), "localhost"));
}

bool SocketAddress::IsPrivateIP() const { return IPIsPrivate(ip_); }

bool SocketAddress::IsUnresolvedIP() const {
  return IPIsUnspec(ip_) && !literal_ && !hostname_.empty();
}

bool SocketAddress::operator==(const SocketAddress& addr) const {
  return EqualIPs(addr) && EqualPorts(addr);
}

bool SocketAddress::operator<(const SocketAddress& addr) const {
  // Names count only when the IPs are equal and identify no host, the same rule as in EqualIPs, so
  // ordered containers agree with operator==.
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  // Unresolved addresses compare by host name.
  if ((IPIsAny(addr.ip_) || IPIsUnspec(addr.ip_)) && hostname_ != addr.hostname_)
    return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  return (ip_ == addr.ip_) &&
         ((!IPIsAny(ip_) && !IPIsUnspec(ip_)) || (hostname_ == addr.hostname_));
}

bool SocketAddress::EqualPorts(const SocketAddress& addr) const {
  return (port_ == addr.port_);
}

// The name is left out, so unresolved names with the same port share a hash and are told apart by
// operator==. Port 80 (0x50) contributes 0x500050.
size_t SocketAddress::Hash() const {
  size_t h = 0;
  h ^= HashIP(ip_);
  h ^= port_ | (port_ << 16);
  return h;
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  ::memset(saddr, 0, sizeof(*saddr));
  // sockaddr_in holds IPv4 only, so other families give a zeroed structure marked AF_UNSPEC.
  if (ip_.family() != AF_INET) {
    saddr->sin_family = AF_UNSPEC;
    return;
  }
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  if (IPIsAny(ip_)) {
    saddr->sin_addr.s_addr = INADDR_ANY;
  } else {
    saddr->sin_addr = ip_.ipv4_address();
  }
}

bool SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  if (saddr.sin_family != AF_INET) return false;
  SetIP(ntohl(saddr.sin_addr.s_addr));
  SetPort(ntohs(saddr.sin_port));
  literal_ = false;
  return true;
}

// Returns the length to pass along with the address in socket calls, or 0 for a family that is
// neither IPv4 nor IPv6.
static size_t ToSockAddrStorageHelper(sockaddr_storage* addr, IPAddress ip,
                                      uint16_t port, int scope_id) {
  ::memset(addr, 0, sizeof(sockaddr_storage));
  addr->ss_family = static_cast<unsigned short>(ip.family());
  if (addr->ss_family == AF_INET6) {
    sockaddr_in6* saddr = reinterpret_cast<sockaddr_in6*>(addr);
    saddr->sin6_addr = ip.ipv6_address();
    saddr->sin6_port = htons(port);
    saddr->sin6_scope_id = scope_id;
    return sizeof(sockaddr_in6);
  } else if (addr->ss_family == AF_INET) {
    sockaddr_in* saddr = reinterpret_cast<sockaddr_in*>(addr);
    saddr->sin_addr = ip.ipv4_address();
    saddr->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  return 0;
}

// IPv4 addresses are converted to IPv6 form first, so that an IPv6 socket can use them.
size_t SocketAddress::ToDualStackSockAddrStorage(sockaddr_storage* addr) const {
  return ToSockAddrStorageHelper(addr, ip_.AsIPv6Address(), port_, scope_id_);
}

size_t SocketAddress::ToSockAddrStorage(sockaddr_storage* addr) const {
  return ToSockAddrStorageHelper(addr, ip_, port_, scope_id_);
}

// On a null out or another family it returns false and writes nothing.
bool SocketAddressFromSockAddrStorage(const sockaddr_storage& addr,
                                      SocketAddress* out) {
  if (!out) return false;
  if (addr.ss_family == AF_INET) {
    const sockaddr_in* saddr = reinterpret_cast<const sockaddr_in*>(&addr);
    *out = SocketAddress(IPAddress(saddr->sin_addr), ntohs(saddr->sin_port));
    return true;
  } else if (addr.ss_family == AF_INET6) {
    const sockaddr_in6* saddr = reinterpret_cast<const sockaddr_in6*>(&addr);
    *out = SocketAddress(IPAddress(saddr->sin6_addr), ntohs(saddr->sin6_port));
    return true;
  }
  return false;
}

// Gives the wildcard address with port 0, or a nil address for other families.
SocketAddress EmptySocketAddressWithFamily(int family) {
  if (family == AF_INET) return SocketAddress(IPAddress(INADDR_ANY), 0);
  if (family == AF_INET6) return SocketAddress(IPAddress(in6addr_any), 0);
  return SocketAddress();
}

}  // namespace rtc

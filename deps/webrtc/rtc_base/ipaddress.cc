/*
 * Compares, prints, parses and classifies IPv4 and IPv6 addresses. family_ tells which member of
 * the union u_ is valid, so the code tests it before reading either one. Addresses are held in
 * network byte order; numeric range tests on IPv4 first convert to host order, while IPv6 is
 * examined byte by byte. An IPv4 address and its mapped IPv6 form are different values until
 * Normalized or AsIPv6Address brings them to one family.
 */
#include "rtc_base/ipaddress.h"

#include <netdb.h>

#include <functional>

namespace rtc {
namespace {
const in6_addr kV4MappedPrefix = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}};

bool IsV4Mapped(const in6_addr& addr) {
  // Only the first 12 bytes are compared; the last 4 carry the IPv4 address.
  return ::memcmp(&addr, &kV4MappedPrefix, 12) == 0;
}
}  // namespace

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_) return false;
  if (family_ == AF_INET)
    return ::memcmp(&u_.ip4, &other.u_.ip4, sizeof(u_.ip4)) == 0;
  if (family_ == AF_INET6)
    return ::memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) == 0;
  return family_ == AF_UNSPEC;
}

bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_) {
    // Families sort as unspecified, then IPv4, then IPv6, which keeps the order consistent for
    // mixed addresses in a sorted container.
    if (family_ == AF_UNSPEC) return true;
    if (family_ == AF_INET && other.family_ == AF_INET6) return true;
    return false;
  }
  switch (family_) {
    case AF_INET:
      return NetworkToHost(u_.ip4.s_addr) < NetworkToHost(other.u_.ip4.s_addr);
    case AF_INET6:
      // The bytes are stored most significant first, so memcmp already gives numeric order.
      return ::memcmp(&u_.ip6, &other.u_.ip6, 16) < 0;
  }
  return false;
}

uint32_t IPAddress::NetworkToHost(uint32_t n) { return ntohl(n); }

size_t IPAddress::Size() const {
  switch (family_) {
    case AF_INET:
      return sizeof(in_addr);
    case AF_INET6:
      return sizeof(in6_addr);
  }
  return 0;
}

std::string IPAddress::ToString() const {
  if (family_ != AF_INET && family_ != AF_INET6) return std::string();
  // The IPv6 length, terminator included, is also enough for IPv4 text.
  char buf[INET6_ADDRSTRLEN] = {0};
  const void* src = (family_ == AF_INET) ? static_cast<const void*>(&u_.ip4)
                                         : static_cast<const void*>(&u_.ip6);
  if (!::inet_ntop(family_, src, buf, sizeof(buf))) return std::string();
  return std::string(buf);
}

std::string IPAddress::ToSensitiveString() const {
  if (family_ == AF_INET) {
    std::string address = ToString();
    size_t find_pos = address.rfind('.');
    if (find_pos == std::string::npos) return std::string();
    address.resize(find_pos);
    address += ".x";
    return address;
  }
  if (family_ == AF_INET6) {
    // The first three groups.
    std::string result = ToString();
    size_t pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
      pos = result.find(':', pos + (i ? 1 : 0));
    }
    if (pos != std::string::npos) result = result.substr(0, pos) + ":x:x:x:x:x";
    return result;
  }
  return std::string();
}

IPAddress IPAddress::Normalized() const {
  if (family_ != AF_INET6) return *this;
  if (!IsV4Mapped(u_.ip6)) return *this;
  in_addr addr;
  ::memcpy(&addr.s_addr, &u_.ip6.s6_addr[12], sizeof(addr.s_addr));
  return IPAddress(addr);
}

IPAddress IPAddress::AsIPv6Address() const {
  if (family_ != AF_INET) return *this;
  in6_addr v6addr = kV4MappedPrefix;
  ::memcpy(&v6addr.s6_addr[12], &u_.ip4.s_addr, sizeof(u_.ip4.s_addr));
  return IPAddress(v6addr);
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const {
  if (family_ == AF_INET) return ntohl(u_.ip4.s_addr);
  return 0;
}

bool IPFromString(const std::string& str, IPAddress* out) {
  if (!out) return false;
  in_addr addr;
  // IPv4 is tried first, and inet_pton accepts only full dotted form there, so "127.1" fails. If
  // both attempts fail, the output is reset to a default address.
  if (::inet_pton(AF_INET, str.c_str(), &addr) == 1) {
    *out = IPAddress(addr);
    return true;
  }
  in6_addr addr6;
  if (::inet_pton(AF_INET6, str.c_str(), &addr6) == 1) {
    *out = IPAddress(addr6);
    return true;
  }
  *out = IPAddress();
  return false;
}

// Reads only the given entry and does not follow the list. Port and scope id are ignored, and the
// output is left as it was on failure.
bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out) {
  if (!info || !info->ai_addr) return false;
  if (info->ai_addr->sa_family == AF_INET) {
    const sockaddr_in* addr = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
    *out = IPAddress(addr->sin_addr);
    return true;
  }
  if (info->ai_addr->sa_family == AF_INET6) {
    const sockaddr_in6* addr =
        reinterpret_cast<const sockaddr_in6*>(info->ai_addr);
    *out = IPAddress(addr->sin6_addr);
    return true;
  }
  return false;
}

bool IPIsAny(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return ip == IPAddress(INADDR_ANY);
    case AF_INET6:
      return ip == IPAddress(in6addr_any) || ip == IPAddress(kV4MappedPrefix);
  }
  return false;
}

bool IPIsLoopback(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return (ip.v4AddressAsHostOrderInteger() >> 24) == 127;
    case AF_INET6:
      return ip == IPAddress(in6addr_loopback);
  }
  return false;
}

bool IPIsPrivate(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET: {
      uint32_t v = ip.v4AddressAsHostOrderInteger();
      return (v >> 24) == 10 || (v >> 20) == ((172 << 4) | 1) ||
             (v >> 16) == ((192 << 8) | 168) || (v >> 16) == ((169 << 8) | 254) ||
             (v >> 24) == 127;
    }
    case AF_INET6: {
      in6_addr a = ip.ipv6_address();
      // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match: the unique local
      // range fc00::/7.
      return IPIsLinkLocal(ip) || IPIsLoopback(ip) || (a.s6_addr[0] & 0xFE) == 0xFC;
    }
  }
  return false;
}

bool IPIsUnspec(const IPAddress& ip) { return ip.family() == AF_UNSPEC; }

bool IPIsLinkLocal(const IPAddress& ip) {
  if (ip.family() == AF_INET) {
    return (ip.v4AddressAsHostOrderInteger() >> 16) == ((169 << 8) | 254);
  }
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    // Tests the 10-bit prefix fe80::/10, so a second byte from 0x80 to 0xBF matches.
    return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;
  }
  return false;
}

// Uses the same bytes that operator== compares, so equal addresses hash alike. IPv6 is folded by
// XOR of its four words, and other families give 0.
size_t HashIP(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return ip.ipv4_address().s_addr;
    case AF_INET6: {
      in6_addr v6addr = ip.ipv6_address();
      uint32_t v6_as_ints[4];
      ::memcpy(v6_as_ints, &v6addr.s6_addr, sizeof(v6_as_ints));
      return v6_as_ints[0] ^ v6_as_ints[1] ^ v6_as_ints[2] ^ v6_as_ints[3];
    }
  }
  return 0;
}

// A family other than IPv4 or IPv6 yields a default-constructed address, as in GetLoopbackIP.
IPAddress GetAnyIP(int family) {
  if (family == AF_INET) return IPAddress(INADDR_ANY);
  if (family == AF_INET6) return IPAddress(in6addr_any);
  return IPAddress();
}

IPAddress GetLoopbackIP(int family) {
  if (family == AF_INET) return IPAddress(INADDR_LOOPBACK);
  if (family == AF_INET6) return IPAddress(in6addr_loopback);
  return IPAddress();
}

}  // namespace rtc

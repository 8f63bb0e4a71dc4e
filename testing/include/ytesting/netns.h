#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ytesting {

// Runs |body| on a thread of its own inside a fresh network namespace with
// its loopback up; threads and processes the body starts share it, and the
// host's namespace is never touched. Throws std::runtime_error (with the
// reason) when the namespace cannot be made; exceptions of the body are
// rethrown.
void runInNetworkNamespace(const std::function<void()>& body);

// Inside such a namespace: drops UDP datagrams to |port| on the input hook
// with probability |percent|/100 (nftables random numbers; a drop on output
// would make the sender's send fail with EPERM instead).
void nftDropUdp(uint16_t port, int percent);
// Caps loopback with a token bucket (tc tbf) at |kbit| kbit/s.
void tcRateCap(int kbit, int burstBytes = 16000, int latencyMs = 100);
// Lifts a cap set by tcRateCap (loopback back to its default queue).
void tcClearRateCap();
// Inside such a namespace: true when the kernel offers netem (many built without it refuse it with
// "Specified qdisc kind is unknown"); delay and jitter then come from the
// RTC media server's impairment stage instead.
bool netemAvailable();
// Inside such a namespace: adds an interface besides loopback for programs
// that gather no loopback address (a veth pair, or where the kernel has no
// veth a second loopback address) and returns its IPv4 address.
std::string addTestInterface();

}  // namespace ytesting

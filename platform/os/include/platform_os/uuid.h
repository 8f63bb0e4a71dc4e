#pragma once

// Random bytes from the system's source and UUID text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform_os {

// Fills buf from getrandom()/dev/urandom; false when the source fails.
bool randomBytes(void* buf, std::size_t len);
// A random 64-bit value from the system source (falls back to clock and pid
// mixing only when the source fails).
uint64_t randomSeed();
// A version-4 UUID as lower-case text "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string newUuid();

}  // namespace platform_os

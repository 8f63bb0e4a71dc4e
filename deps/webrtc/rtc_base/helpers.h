#ifndef RTC_BASE_HELPERS_H_
#define RTC_BASE_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace rtc {

// Random values from the operating system's secure generator (getrandom).

// Nothing to seed; kept for callers. Always true.
bool InitRandom(int seed);
bool InitRandom(const char* seed, size_t len);

// |length| characters of the Base64 alphabet; empty on failure.
std::string CreateRandomString(size_t length);
bool CreateRandomString(size_t length, std::string* str);
// Each character is table[random byte % table size]; the table size must
// divide 256 (false otherwise, and on generator failure).
bool CreateRandomString(size_t length, const std::string& table,
                        std::string* str);
// Only [0-9].
bool CreateRandomDigits(size_t length, std::string* str);

// Random UUID of RFC 4122 version 4, lower-case text.
std::string CreateRandomUuid();

uint32_t CreateRandomId();
uint64_t CreateRandomId64();
uint32_t CreateRandomNonZeroId();
// In [0, 1).
double CreateRandomDouble();

// Fills |buf| with |len| secure random bytes; false on failure.
bool CreateRandomBytes(void* buf, size_t len);

}  // namespace rtc

#endif  // RTC_BASE_HELPERS_H_

/*
 * Builds random strings, digits, UUIDs, ids and doubles, with CreateRandomBytes as the single
 * source of randomness. The string and digit functions turn bytes into characters in ways that
 * keep each table position equally likely. No state is kept between calls, so there is nothing to
 * seed.
 */
#include "rtc_base/helpers.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace rtc {
namespace {
const char kBase64[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
    'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
    'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
    'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
const char kDecimal[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

bool CreateRandomStringFromTable(size_t len, std::string* str,
                                 const char* table, size_t table_size) {
  str->clear();
  // With a size that divides 256, each index comes from the same number of byte values: 64 entries
  // get 4 each. A table of 10 is refused because its first 6 entries would come up more often.
  if (table_size == 0 || 256 % table_size != 0) return false;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[len ? len : 1]);
  if (!CreateRandomBytes(bytes.get(), len)) return false;
  str->reserve(len);
  for (size_t i = 0; i < len; ++i) str->push_back(table[bytes[i] % table_size]);
  return true;
}
}  // namespace

bool CreateRandomBytes(void* buf, size_t len) {
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    // getrandom may deliver fewer bytes than asked, so the loop continues from done. A call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool InitRandom(int /*seed*/) { return true; }
bool InitRandom(const char* /*seed*/, size_t /*len*/) { return true; }

std::string CreateRandomString(size_t len) {
  std::string str;
  // The result can be ignored here because the string is still empty if the generator fails.
  CreateRandomString(len, &str);
  return str;
}

bool CreateRandomString(size_t len, std::string* str) {
  return CreateRandomStringFromTable(len, str, kBase64, 64);
}

bool CreateRandomString(size_t len, const std::string& table, std::string* str) {
  return CreateRandomStringFromTable(len, str, table.c_str(), table.size());
}

bool CreateRandomDigits(size_t len, std::string* str) {
  // 10 does not divide 256: draw bytes below 250 only, so digits are even.
  str->clear();
  str->reserve(len);
  while (str->size() < len) {
    uint8_t b;
    if (!CreateRandomBytes(&b, 1)) return false;
    // Each digit comes from 25 of the 250 accepted values; 237 gives 7. Bytes from 250 to 255 are
    // drawn again, so the loop may take more than len draws.
    if (b < 250) str->push_back(kDecimal[b % 10]);
  }
  return true;
}

std::string CreateRandomUuid() {
  uint8_t b[16];
  if (!CreateRandomBytes(b, sizeof(b))) return std::string();
  // Replaces the high four bits with 4, so 0xAB becomes 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Sets the top two bits to 10, so this group starts with 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  // 32 hex digits, 4 dashes and the terminating zero.
  char buf[37];
  std::snprintf(buf, sizeof(buf),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
                b[11], b[12], b[13], b[14], b[15]);
  return std::string(buf);
}

uint32_t CreateRandomId() {
  uint32_t id = 0;
  CreateRandomBytes(&id, sizeof(id));
  return id;
}

uint64_t CreateRandomId64() {
  uint64_t id = 0;
  CreateRandomBytes(&id, sizeof(id));
  return id;
}

uint32_t CreateRandomNonZeroId() {
  uint32_t id;
  // Zero is drawn again, not replaced by a fixed value, so the other ids stay equally likely.
  do {
    id = CreateRandomId();
  } while (id == 0);
  return id;
}

double CreateRandomDouble() {
  // Adding 1.0 makes the divisor 2^32 in double arithmetic. The largest id therefore stays just
  // below 1, and 0x80000000 gives 0.5.
  return CreateRandomId() / (std::numeric_limits<uint32_t>::max() + 1.0);
}

}  // namespace rtc

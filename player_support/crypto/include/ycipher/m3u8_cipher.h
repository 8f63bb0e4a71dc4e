#pragma once

// The playlist cipher: a 32-character key derived from a file name through
// MD5, RC4 over the bytes, and standard Base64 (with "=" padding) for the
// enciphered text. The RC4 and Base64 primitives are shared with the player's
// buffer cipher.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ycipher {

// Lowercase hexadecimal MD5 digest (32 characters).
std::string md5Hex(const std::string& bytes);

// RC4 in place: key schedule over 256 state bytes with the key used
// cyclically, then the key stream combined by exclusive or. An empty key
// leaves the data as it is.
void rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t len);

// Standard alphabet, "=" padding; the result has 4 * ceil(n / 3) characters.
std::string base64Encode(const uint8_t* data, size_t len);
// Characters outside the alphabet (line breaks, blanks) are skipped; decoding
// stops at the first "=".
std::string base64Decode(const char* text, size_t len);

// The 32-byte key: characters 17 to 32 of MD5(name) followed by characters 1
// to 16 of MD5(reversed name), both in lowercase hexadecimal.
int m3u8CipherKey(const char* fileName, char key[32]);

// Result codes of the two routines below (values <= 5 are failures; a
// successful call returns the text length, which m3u8Encrypt/m3u8Decrypt
// report apart from the codes).
enum M3u8Result {
  kM3u8NoData = 1,
  kM3u8BadLength = 2,
  kM3u8DecodeFailed = 3,
  kM3u8NoFileName = 4,
  kM3u8KeyFailed = 5,
};

// Enciphers data under the key of fileName into Base64 text. false with *code
// set (and the failure's message printed on standard output) on failure.
bool m3u8Encrypt(const char* fileName, const uint8_t* data, int len, std::string& out, int* code = nullptr);
// Deciphers Base64 text; the result ends at its first zero byte.
bool m3u8Decrypt(const char* fileName, const char* text, int len, std::string& out, int* code = nullptr);

// Routine forms: the result code, or the length of the produced text, which
// is copied to out when outSize is large enough.
int m3u8EncryptData(const char* fileName, const uint8_t* data, int len, char* out, int outSize);
int m3u8DecryptData(const char* fileName, const char* text, int len, char* out, int outSize);

}  // namespace ycipher

#include "ycipher/m3u8_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rtc_base/base64.h"

namespace ycipher {

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digestLen, EVP_md5(), nullptr)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digestLen * 2);
  for (unsigned int i = 0; i < digestLen; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

void rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t len) {
  if (!key || keyLen == 0) return;
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLen]) & 255;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  for (size_t n = 0; n < len; ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 255];
  }
}

std::string base64Encode(const uint8_t* data, size_t len) {
  std::string out;
  rtc::Base64::EncodeFromArray(data, len, &out);
  return out;
}

std::string base64Decode(const char* text, size_t len) {
  std::string out;
  // Lax: characters outside the alphabet are skipped, decoding ends at "=".
  rtc::Base64::DecodeFromArray(text, len, rtc::Base64::DO_LAX, &out, nullptr);
  return out;
}

int m3u8CipherKey(const char* fileName, char key[32]) {
  std::string name(fileName ? fileName : "");
  std::string reversed(name.rbegin(), name.rend());
  std::string d1 = md5Hex(name);
  std::string d2 = md5Hex(reversed);
  if (d1.size() != 32 || d2.size() != 32) return kM3u8KeyFailed;
  memcpy(key, d1.data() + 16, 16);
  memcpy(key + 16, d2.data(), 16);
  return 0;
}

namespace {
bool fail(int* code, int value, const char* message) {
  printf("%s\n", message);
  fflush(stdout);
  if (code) *code = value;
  return false;
}
}  // namespace

bool m3u8Encrypt(const char* fileName, const uint8_t* data, int len, std::string& out, int* code) {
  out.clear();
  if (!fileName) return fail(code, kM3u8NoFileName, "YALOCrypto filename is null");
  if (!data) return fail(code, kM3u8NoData, "YALOCrypto Data is null");
  if (len < 1) return fail(code, kM3u8BadLength, "YALOCrypto len is not invalid");
  char key[32];
  if (m3u8CipherKey(fileName, key) != 0) return fail(code, kM3u8KeyFailed, "YALOCrypto get key failed");
  std::vector<uint8_t> work(data, data + len);
  rc4(reinterpret_cast<const uint8_t*>(key), sizeof key, work.data(), work.size());
  out = base64Encode(work.data(), work.size());
  if (code) *code = 0;
  return true;
}

bool m3u8Decrypt(const char* fileName, const char* text, int len, std::string& out, int* code) {
  out.clear();
  if (!fileName) return fail(code, kM3u8NoFileName, "YALOCrypto filename is null");
  if (!text) return fail(code, kM3u8NoData, "YALOCrypto encryptData is null");
  if (len < 1) return fail(code, kM3u8BadLength, "YALOCrypto encLen is null");
  std::string bytes = base64Decode(text, static_cast<size_t>(len));
  if (bytes.empty()) return fail(code, kM3u8DecodeFailed, "YALOCrypto b64_decode_string failed");
  char key[32];
  if (m3u8CipherKey(fileName, key) != 0) return fail(code, kM3u8KeyFailed, "YALOCrypto get key failed");
  rc4(reinterpret_cast<const uint8_t*>(key), sizeof key, reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
  out.assign(bytes.c_str());  // ends at the first zero byte
  if (code) *code = 0;
  return true;
}

int m3u8EncryptData(const char* fileName, const uint8_t* data, int len, char* out, int outSize) {
  std::string text;
  int code = 0;
  if (!m3u8Encrypt(fileName, data, len, text, &code)) return code;
  if (out && outSize >= static_cast<int>(text.size())) memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

int m3u8DecryptData(const char* fileName, const char* text, int len, char* out, int outSize) {
  std::string plain;
  int code = 0;
  if (!m3u8Decrypt(fileName, text, len, plain, &code)) return code;
  if (out && outSize >= static_cast<int>(plain.size())) memcpy(out, plain.data(), plain.size());
  return static_cast<int>(plain.size());
}

}  // namespace ycipher

#include "ycipher/m3u8_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(M3u8Cipher, PrimitivesMatchPublishedVectors) {
  // RC4 test vectors from the cipher's original publication.
  struct { const char* key; const char* plain; const char* cipherHex; } rc4Cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
  };
  for (const auto& c : rc4Cases) {
    std::string data = c.plain;
    ycipher::rc4(reinterpret_cast<const uint8_t*>(c.key), strlen(c.key), reinterpret_cast<uint8_t*>(&data[0]),
                 data.size());
    EXPECT_EQ(hex(data), c.cipherHex) << c.key;
  }
  // RFC 4648 section 10.
  struct { const char* plain; const char* b64; } b64Cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : b64Cases) {
    EXPECT_EQ(ycipher::base64Encode(reinterpret_cast<const uint8_t*>(c.plain), strlen(c.plain)), c.b64);
    EXPECT_EQ(ycipher::base64Decode(c.b64, strlen(c.b64)), c.plain);
  }
  EXPECT_EQ(ycipher::base64Decode("Zm9v\r\nYm Fy", 11), "foobar");
  // RFC 1321 appendix.
  EXPECT_EQ(ycipher::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ycipher::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(M3u8Cipher, KeyTakesSecondHalfOfNameDigestAndFirstHalfOfReversedDigest) {
  char key[32];
  ASSERT_EQ(ycipher::m3u8CipherKey("abc", key), 0);
  // md5("abc") = 900150983cd24fb0 d6963f7d28e17f72, md5("cba") = 3944b025c9ca7eec 3154b44666ae04a0
  EXPECT_EQ(std::string(key, 32), "d6963f7d28e17f72" + ycipher::md5Hex("cba").substr(0, 16));
}

TEST(M3u8Cipher, EveryLengthRoundTripsIncludingOneTwoAndFourBytes) {
  std::mt19937 rng(7);
  for (int len = 1; len <= 64; ++len) {
    std::string plain;
    for (int i = 0; i < len; ++i) plain += static_cast<char>(1 + rng() % 255);
    std::string cipher, back;
    ASSERT_TRUE(ycipher::m3u8Encrypt("lesson.m3u8", reinterpret_cast<const uint8_t*>(plain.data()), len, cipher))
        << len;
    EXPECT_EQ(cipher.size(), static_cast<size_t>((len + 2) / 3 * 4));
    ASSERT_TRUE(ycipher::m3u8Decrypt("lesson.m3u8", cipher.data(), static_cast<int>(cipher.size()), back)) << len;
    EXPECT_EQ(back, plain) << len;
    // The routine form reports the length and copies into a buffer of that size.
    std::vector<char> out(cipher.size());
    EXPECT_EQ(ycipher::m3u8EncryptData("lesson.m3u8", reinterpret_cast<const uint8_t*>(plain.data()), len,
                                       out.data(), static_cast<int>(out.size())),
              static_cast<int>(cipher.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), cipher);
  }
}

TEST(M3u8Cipher, FailuresGiveTheirCodesAndAnotherNameGivesOtherBytes) {
  std::string out;
  int code = 0;
  const uint8_t data[] = {'x'};
  struct { bool encrypt; const char* name; const void* data; int len; int code; } cases[] = {
      {true, nullptr, data, 1, ycipher::kM3u8NoFileName}, {true, "a", nullptr, 1, ycipher::kM3u8NoData},
      {true, "a", data, 0, ycipher::kM3u8BadLength},     {false, nullptr, "QQ==", 4, ycipher::kM3u8NoFileName},
      {false, "a", nullptr, 4, ycipher::kM3u8NoData},    {false, "a", "QQ==", 0, ycipher::kM3u8BadLength},
      {false, "a", " \n==", 4, ycipher::kM3u8DecodeFailed},
  };
  for (const auto& c : cases) {
    bool ok = c.encrypt ? ycipher::m3u8Encrypt(c.name, static_cast<const uint8_t*>(c.data), c.len, out, &code)
                        : ycipher::m3u8Decrypt(c.name, static_cast<const char*>(c.data), c.len, out, &code);
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(out.empty());
  }
  const std::string plain = "#EXTM3U\n#EXT-X-VERSION:3\n";
  std::string cipher, other;
  ASSERT_TRUE(ycipher::m3u8Encrypt("a.m3u8", reinterpret_cast<const uint8_t*>(plain.data()),
                                   static_cast<int>(plain.size()), cipher));
  ASSERT_TRUE(ycipher::m3u8Decrypt("b.m3u8", cipher.data(), static_cast<int>(cipher.size()), other));
  EXPECT_NE(other, plain);
  // An empty name is a name like any other.
  ASSERT_TRUE(ycipher::m3u8Encrypt("", reinterpret_cast<const uint8_t*>(plain.data()),
                                   static_cast<int>(plain.size()), cipher));
  ASSERT_TRUE(ycipher::m3u8Decrypt("", cipher.data(), static_cast<int>(cipher.size()), other));
  EXPECT_EQ(other, plain);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform_os/registry.h"
#include "sysutil.h"

namespace {

TEST(SysUtilIds, Md5MatchesRfc1321) {
  struct Case {
    const char* in;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    std::string in = c.in;
    EXPECT_EQ(SysUtil::Md5Hex(in.data(), in.size()), c.digest) << c.in;
    // Fed in uneven pieces, the digest is the same; asking twice gives the same text.
    SysUtil::Md5 md5;
    for (size_t i = 0; i < in.size(); i += 7) md5.Update(in.substr(i, 7));
    EXPECT_EQ(md5.HexDigest(), c.digest);
    EXPECT_EQ(md5.HexDigest(), c.digest);
  }
  EXPECT_EQ(SysUtil::Md5Hex(nullptr, 3), "");

  char path[] = "/tmp/ysysutil_md5_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string big(5000, 'x');
  ASSERT_EQ(write(fd, big.data(), big.size()), ssize_t(big.size()));
  close(fd);
  std::ifstream stream(path, std::ios::binary);
  EXPECT_EQ(SysUtil::Md5HexOfStream(stream), SysUtil::Md5Hex(big.data(), big.size()));
  EXPECT_FALSE(stream.is_open());
  std::remove(path);
  std::ifstream missing("/nonexistent/file");
  EXPECT_EQ(SysUtil::Md5HexOfStream(missing), "");
}

TEST(SysUtilIds, Base64RoundTrips) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& c : cases) {
    std::string enc;
    ASSERT_EQ(SysUtil::Base64Encode(c.in, enc), 0);
    EXPECT_EQ(enc, c.out);
    std::string dec;
    ASSERT_EQ(SysUtil::Base64Decode(enc, dec), 0);
    EXPECT_EQ(dec, c.in);
  }
  std::string untouched = "keep";
  EXPECT_EQ(SysUtil::Base64Encode("", untouched), 1);
  EXPECT_EQ(untouched, "keep");
  EXPECT_EQ(SysUtil::Base64Decode("Q", untouched), 1);
  EXPECT_EQ(untouched, "keep");

  // Every byte value, with line breaks anywhere and after the fill.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string enc;
  ASSERT_EQ(SysUtil::Base64Encode(all, enc), 0);
  std::string broken;
  for (size_t i = 0; i < enc.size(); ++i) broken += enc.substr(i, 1) + (i % 19 == 0 ? "\r\n" : "");
  broken += "\n";
  std::string dec;
  ASSERT_EQ(SysUtil::Base64Decode(broken, dec), 0);
  EXPECT_EQ(dec, all);

  char small[8];
  EXPECT_EQ(SysUtil::Base64EncodeBuffer(reinterpret_cast<const unsigned char*>("abcd"), 4, small, sizeof small), -1);
  EXPECT_EQ(SysUtil::Base64EncodeBuffer(reinterpret_cast<const unsigned char*>("abc"), 3, small, 6), 4);
  EXPECT_STREQ(small, "YWJj");
  unsigned char bytes[4];
  EXPECT_EQ(SysUtil::Base64DecodeBuffer("YWJj", bytes, 4), -1);
  EXPECT_EQ(SysUtil::Base64DecodeBuffer("YWJj", bytes, 5), 3);

  EXPECT_FALSE(SysUtil::IsNotBase64Char('='));
  EXPECT_FALSE(SysUtil::IsNotBase64Char('+'));
  EXPECT_TRUE(SysUtil::IsNotBase64Char(' '));
  EXPECT_TRUE(SysUtil::IsNotBase64Char(static_cast<char>(200)));
}

TEST(SysUtilIds, ScrambleIsPositionFreeAndReversible) {
  const uint8_t key = 0x5A;
  std::vector<uint8_t> buf;
  for (int i = 0; i < 256; ++i) buf.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> copy = buf;
  ASSERT_TRUE(SysUtil::ScrambleBytes(copy.data(), static_cast<int>(copy.size()), &key));
  EXPECT_NE(copy, buf);
  uint8_t single = 0x37;
  SysUtil::ScrambleBytes(&single, 1, &key);
  EXPECT_EQ(single, copy[0x37]);
  EXPECT_EQ(copy[0x00], 0xA5);  // 0x00 ^ 0x5A = 0x5A, halves swapped
  ASSERT_TRUE(SysUtil::UnscrambleBytes(copy.data(), static_cast<int>(copy.size()), &key));
  EXPECT_EQ(copy, buf);
  EXPECT_TRUE(SysUtil::ScrambleBytes(copy.data(), 0, &key));
  EXPECT_EQ(copy, buf);
}

TEST(SysUtilIds, GuidTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string g = SysUtil::WideToUtf8(SysUtil::CreateGuidString());
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (int pos : {9, 14, 19, 24}) EXPECT_EQ(g[pos], '-');
    for (int pos = 15; pos < 19; ++pos) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(g[pos])));
    EXPECT_EQ(g[15], '4');
    seen.insert(g);
    std::string hex = SysUtil::CreateGuidHex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
    for (int pos = 12; pos < 16; ++pos) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(hex[pos])));
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SysUtilClock, Conversions) {
  SysUtil::SYSTEMTIME t;
  t.wYear = 1970;
  t.wMonth = 1;
  t.wDay = 1;
  EXPECT_EQ(SysUtil::SystemTimeToUnixMs(t), 0u);
  t.wSecond = 1;
  t.wMilliseconds = 250;
  EXPECT_EQ(SysUtil::SystemTimeToUnixMs(t), 1250u);
  SysUtil::SYSTEMTIME leap{2024, 2, 4, 29, 12, 30, 15, 7};
  EXPECT_EQ(SysUtil::SystemTimeToUnixMs(leap), 1709209815007ull);
  uint64_t now = SysUtil::NowUnixMs();
  uint64_t zero = SysUtil::SystemTimeToUnixMs(SysUtil::SYSTEMTIME{});
  EXPECT_LE(now, zero);
  EXPECT_LT(zero - now, 2000u);
  EXPECT_EQ(SysUtil::FormatLocalTime("%Y%m%d_%H%M%S").size(), 15u);
  EXPECT_EQ(SysUtil::FormatLocalTime(std::string(70, 'x')), "");
}

TEST(SysUtilRegistry, ReadsStringsAndCreatesMissingKeys) {
  const std::string key = "Software\\Yalo\\SysUtilTest";
  platform_os::regDeleteKey(platform_os::RegHive::CurrentUser, key, true);  // left by an earlier run
  EXPECT_EQ(SysUtil::RegReadString(SysUtil::RegRoot::CurrentUser, u"Software\\Yalo\\SysUtilTest", u"Name"), u"");
  EXPECT_TRUE(platform_os::regKeyExists(platform_os::RegHive::CurrentUser, key));  // made by reading
  auto k = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, key);
  ASSERT_TRUE(k.has_value());
  ASSERT_TRUE(k->setString("Name", "\xE8\xAF\xBE\xE5\xA0\x82 ok"));
  ASSERT_TRUE(k->setString("Exact", std::string(129, 'e')));
  ASSERT_TRUE(k->setString("TooLong", std::string(130, 'l')));
  ASSERT_TRUE(k->setDword("AppliedDPI", 7));
  EXPECT_EQ(SysUtil::RegReadString(SysUtil::RegRoot::CurrentUser, u"software\\yalo\\sysutiltest", u"Name"),
            u"\u8BFE\u5802 ok");
  EXPECT_EQ(SysUtil::RegReadString(SysUtil::RegRoot::CurrentUser, u"Software\\Yalo\\SysUtilTest", u"Exact").size(),
            129u);
  EXPECT_EQ(SysUtil::RegReadString(SysUtil::RegRoot::CurrentUser, u"Software\\Yalo\\SysUtilTest", u"TooLong"), u"");

  // The display scale comes from the same store.
  auto metrics = platform_os::RegKey::open(platform_os::RegHive::CurrentUser, "Control Panel\\Desktop\\WindowMetrics", true);
  ASSERT_TRUE(metrics.has_value());
  struct Case {
    uint32_t dpi;
    float scale;
  } cases[] = {{96, 1}, {144, 1}, {192, 2}, {288, 2}, {384, 4}, {1000, 4}};
  for (const auto& c : cases) {
    ASSERT_TRUE(metrics->setDword("AppliedDPI", c.dpi));
    EXPECT_EQ(SysUtil::GetDpiScale(), c.scale) << c.dpi;
  }
  ASSERT_TRUE(metrics->deleteValue("AppliedDPI"));
  EXPECT_EQ(SysUtil::GetDpiScale(), 1.0f);
}

}  // namespace

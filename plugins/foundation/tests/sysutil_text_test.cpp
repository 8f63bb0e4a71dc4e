/*
 * Checks SysUtil's text helpers: UTF-8, UTF-16 and code page 936 conversion, splitting, URL
 * coding, and hex and number text. Expected values are mostly written out as bytes, and the code
 * page result is also compared with the system's iconv command, so that test needs iconv on the
 * path and a writable /tmp. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "sysutil.h"

namespace {

// The same bytes through the system's iconv, as an outside reference.
std::string IconvUtf8ToCp936(const std::string& utf8) {
  char path[] = "/tmp/ysysutil_iconv_XXXXXX";
  int fd = mkstemp(path);
  // The marker text differs from the expected conversion, so a failure here fails the caller's
  // comparison.
  if (fd < 0) return "<mkstemp>";
  FILE* f = fdopen(fd, "wb");
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  // Closing flushes the buffered bytes; it must come before iconv opens the file by its name.
  std::fclose(f);
  std::string cmd = std::string("iconv -f UTF-8 -t CP936 ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  std::remove(path);
  return out;
}

TEST(SysUtilText, Cp936RoundTripMatchesIconv) {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 Yalo \xE8\xAF\xBE\xE5\xA0\x82 123";  // 中文 Yalo 课堂 123
  std::string ansi = SysUtil::Utf8ToAnsi(utf8);
  ASSERT_FALSE(ansi.empty());
  EXPECT_EQ(ansi, IconvUtf8ToCp936(utf8));
  EXPECT_EQ(ansi.substr(0, 4), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(SysUtil::AnsiToUtf8(ansi), utf8);
  EXPECT_EQ(SysUtil::WideToUtf8(SysUtil::AnsiToWide(ansi)), utf8);
  EXPECT_EQ(SysUtil::Utf8ToLocaleAnsi(utf8), ansi);
  EXPECT_EQ(SysUtil::LocaleAnsiToUtf8(ansi), utf8);
  EXPECT_TRUE(SysUtil::AnsiToWide("").empty());
  // A character code page 936 lacks becomes the default character.
  EXPECT_EQ(SysUtil::Utf8ToAnsi("a\xF0\x9F\x98\x80" "b"), "a?b");
}

TEST(SysUtilText, WideConversions) {
  const std::string smile = "x\xF0\x9F\x98\x80";  // beyond U+FFFF: a surrogate pair
  SysUtil::WString wide = SysUtil::Utf8ToWide(smile);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[1], 0xD83D);
  EXPECT_EQ(SysUtil::WideToUtf8(wide), smile);  // the pair joins into one character
  EXPECT_EQ(SysUtil::Utf8ToWideStd(smile), wide);
  EXPECT_THROW(SysUtil::Utf8ToWideStd("bad \xC3"), std::range_error);
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_EQ(SysUtil::Utf8ToWide("a\xFF" "b"), (SysUtil::WString{u'a', 0xFFFD, u'b'}));
}

TEST(SysUtilText, SplitAppendsPieces) {
  std::vector<std::string> out{"kept"};
  // The empty piece between two commas is kept, the one after the last comma is not.
  SysUtil::Split("a,,b,", out, ",");
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "a", "", "b"}));
  out.clear();
  SysUtil::Split("", out, ",");
  EXPECT_TRUE(out.empty());
  std::vector<SysUtil::WString> wout;
  SysUtil::SplitW(u"one--two----three", wout, u"--");
  EXPECT_EQ(wout, (std::vector<SysUtil::WString>{u"one", u"two", u"", u"three"}));
}

TEST(SysUtilText, UrlCoding) {
  EXPECT_EQ(SysUtil::UrlEncode("a b~/"), "a+b~%2F");
  // Byte 228 is negative where char is signed; it must still give two hex digits.
  EXPECT_EQ(SysUtil::UrlEncode(std::string(1, char(228))), "%E4");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b%2Fc", "a b/c"}, {"%4a", "J"},  {"abc%4", ""}, {"abc%", ""},
      {"%zz", ""},          {"%4g", ""},   {"%G1", ""},   {"100%25", "100%"},
  };
  // One malformed escape empties the whole result, not just its own piece.
  for (const auto& c : cases) EXPECT_EQ(SysUtil::UrlDecode(c.in), c.out) << c.in;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(SysUtil::UrlDecode(SysUtil::UrlEncode(all)), all);
}

TEST(SysUtilText, HexAndNumbers) {
  // Characters that are no hex digit give values above 15, so a caller has to check the range.
  EXPECT_EQ(SysUtil::HexDigitValue('g'), 16);
  EXPECT_EQ(SysUtil::HexDigitValue('#'), 48);
  EXPECT_EQ(SysUtil::HexDigitValue('F'), 15);
  EXPECT_EQ(SysUtil::HexDigitChar(16), 'G');
  EXPECT_EQ(SysUtil::HexDigitChar(9), '9');
  EXPECT_EQ(SysUtil::ParseUInt32("  42abc"), 42u);
  EXPECT_EQ(SysUtil::ParseUInt32("abc"), 0u);
  EXPECT_EQ(SysUtil::ParseUInt64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(SysUtil::IntToString(-17), "-17");
  EXPECT_EQ(SysUtil::UInt64ToString(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(SysUtil::AbsInt(-5), 5);
  // The positive counterpart does not fit in 32 bits, so the value comes back unchanged.
  EXPECT_EQ(SysUtil::AbsInt(INT32_MIN), INT32_MIN);
}

}  // namespace

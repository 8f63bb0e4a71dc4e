/*
 * Checks the codec functions between UTF-8, UTF-16, wide strings and code page 936, partly against
 * the system's iconv program as an independent reference. The tests share one sample text and pass
 * it through a conversion and back. Malformed UTF-8 input must throw, while a character with no
 * counterpart in the target gives an empty result or a replacement character, depending on the
 * direction.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "ycommon/ycodec.h"
#include "ycommon/yfile.h"
#include "ycommon/ypath.h"

namespace Codec = Yalo::Common::Codec;

namespace {

const std::string kChinese =
    "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95\xef\xbc\x8c\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c"
    " ABC 123 \xe5\xad\xa6\xe7\x94\x9f\xe4\xb8\x8a\xe8\xaf\xbe";  // 中文测试，你好世界 ABC 123 学生上课

// Runs the iconv program over the bytes of a file.
bool iconvProgram(const std::string& from, const std::string& to, const std::string& input, std::string& out) {
  const std::string file = Yalo::Common::Path::GetAppDataPath() + "ycodec_test/in.txt";
  if (!Yalo::Common::File::Write(file, input, true)) return false;
  // The single quotes keep a path with spaces as one word for the shell.
  std::string cmd = "iconv -f " + from + " -t " + to + " < '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the exit status of the command, so output from an iconv run that stopped at an
  // unconvertible byte is not taken as a reference.
  return pclose(p) == 0;
}

}  // namespace

TEST(Codec, Cp936RoundTripAgainstIconvProgram) {
  ASSERT_EQ(std::system("iconv --version >/dev/null 2>&1"), 0) << "the iconv program is needed for this test";
  std::string expected;
  ASSERT_TRUE(iconvProgram("UTF-8", "CP936", kChinese, expected));
  const std::string ansi = Codec::utf82ansi(kChinese);
  EXPECT_EQ(ansi, expected);
  EXPECT_EQ(ansi.substr(0, 4), "\xd6\xd0\xce\xc4");  // 中文
  EXPECT_EQ(Codec::ansi2utf8(ansi), kChinese);

  std::string back;
  ASSERT_TRUE(iconvProgram("CP936", "UTF-8", ansi, back));
  EXPECT_EQ(back, kChinese);

  const std::wstring wide = Codec::s2ws(ansi);
  EXPECT_EQ(wide, Codec::utf82ws(kChinese));
  EXPECT_EQ(wide[0], L'\u4e2d');
  EXPECT_EQ(Codec::ws2s(wide), ansi);
}

TEST(Codec, Cp936EdgeCases) {
  EXPECT_EQ(Codec::utf82ansi(""), "");
  EXPECT_EQ(Codec::ansi2utf8(""), "");
  // The explicit length 5 is needed, since a std::string built from the bare literal would itself
  // end at the NUL and the test would prove nothing.
  EXPECT_EQ(Codec::ansi2utf8(std::string("ab\0cd", 5)), "ab");  // up to the first NUL
  EXPECT_EQ(Codec::s2ws(std::string("\xd6\xd0\0x", 4)), L"\u4e2d");
  EXPECT_EQ(Codec::ansi2utf8("\xd6"), "");    // truncated double-byte character
  EXPECT_EQ(Codec::s2ws("\xff\xff"), L"");    // no such character
  EXPECT_EQ(Codec::utf82ansi("\xf0\x9f\x98\x80"), "");  // U+1F600 has no code page 936 form
  EXPECT_EQ(Codec::ws2s(L"\U0001F600"), "");
  EXPECT_THROW(Codec::utf82ansi("bad \xff"), std::range_error);
}

TEST(Codec, Utf8Decoding) {
  struct Case {
    const char* name;
    std::string in;
  } bad[] = {
      {"lone continuation", "\x80"},
      {"continuation in text", "ab\xbf"},
      {"missing continuation", "\xe4\xb8x"},
      {"truncated at end", "\xe4\xb8"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"overlong", "\xc0\x80"},
      {"surrogate", "\xed\xa0\x80"},
      {"invalid lead", "\xf8\x88\x80\x80\x80"},
  };
  for (const Case& c : bad) {
    // A plain try block is used because the message is checked as well as the type.
    try {
      Codec::utf82ws(c.in);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion") << c.name;
    }
    EXPECT_THROW(Codec::utf82u16(c.in), std::range_error) << c.name;
  }
  EXPECT_EQ(Codec::utf82ws("a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), L"a\u00e9\u4e2d\U0001F600");
  // Unlike the code page functions, this direction keeps an embedded NUL.
  EXPECT_EQ(Codec::utf82ws(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Codec, Utf8Encoding) {
  EXPECT_EQ(Codec::ws2utf8(L"\u4e2d"), "\xe4\xb8\xad");
  EXPECT_EQ(Codec::ws2utf8(L"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
  // A UTF-16 surrogate pair held in two wide characters is joined.
  std::wstring pair;
  // 0xD83D and 0xDE00 join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  pair.push_back(static_cast<wchar_t>(0xD83D));
  pair.push_back(static_cast<wchar_t>(0xDE00));
  EXPECT_EQ(Codec::ws2utf8(pair), "\xf0\x9f\x98\x80");
  std::wstring bad;
  // A lone low surrogate and a value above 0x10FFFF each become U+FFFD, the bytes EF BF BD.
  bad.push_back(static_cast<wchar_t>(0xDC00));
  bad.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(Codec::ws2utf8(bad), "\xef\xbf\xbd\xef\xbf\xbd");

  const std::string mixed = "x\xe4\xb8\xad\xf0\x9f\x98\x80";
  const std::u16string units = Codec::utf82u16(mixed);
  EXPECT_EQ(units, (std::u16string{u'x', 0x4E2D, 0xD83D, 0xDE00}));
  EXPECT_EQ(Codec::u162utf8(units), mixed);
  // The expected literal is split because 'a' is a hex digit and would be read as part of the
  // escape \xbd.
  EXPECT_EQ(Codec::u162utf8(std::u16string{0xD800, u'a'}), "\xef\xbf\xbd" "a");
  EXPECT_EQ(Codec::ws2utf8(Codec::utf82ws(kChinese)), kChinese);
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform_os/codepage.h"

using namespace platform_os;

namespace {

// Runs the system's iconv program on the bytes; fails the test when it is missing.
std::string iconvProgram(const char* from, const char* to, const std::string& in) {
  std::string file = "/tmp/cp936test." + std::to_string(getpid());
  std::ofstream(file, std::ios::binary) << in;
  std::string cmd = std::string("iconv -f ") + from + " -t " + to + " " + file;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_EQ(0, rc) << "the iconv program is needed: " << cmd;
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  unlink(file.c_str());
  return out;
}

TEST(Codepage, Cp936MatchesTheIconvProgram) {
  const std::string texts[] = {
      "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95",  // 中文测试
      "\xe5\xad\xa6\xe7\x94\x9f: Li Lei, \xe7\x9b\xb4\xe6\x92\xad\xe8\xaf\xbe\xe5\xa0\x82 2024",
      "plain ascii",
      "",
  };
  for (const auto& t : texts) {
    std::string ansi;
    ASSERT_TRUE(utf8ToCp936(t, ansi)) << t;
    EXPECT_EQ(iconvProgram("UTF-8", "CP936", t), ansi) << t;
    std::string back;
    ASSERT_TRUE(cp936ToUtf8(ansi, back));
    EXPECT_EQ(t, back);
  }
  std::string gbk;
  ASSERT_TRUE(utf8ToCp936("\xe4\xb8\xad", gbk));
  EXPECT_EQ("\xd6\xd0", gbk);
}

TEST(Codepage, InvalidInputFailsAndLeavesOutputEmpty) {
  std::string out = "stale";
  EXPECT_FALSE(utf8ToCp936("\x80", out));
  EXPECT_TRUE(out.empty());
  out = "stale";
  EXPECT_FALSE(utf8ToCp936("\xf0\x9f\x98\x80", out)) << "an emoji has no code in 936";
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(cp936ToUtf8("\xd6", out)) << "truncated double byte";
}

TEST(Codepage, Utf16Conversions) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xe4\xb8\xad", u"\u4e2d"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xc3\xa9z", u"a\u00e9z"},
  };
  for (const auto& c : cases) {
    std::u16string w;
    ASSERT_TRUE(utf8ToUtf16(c.utf8, w)) << c.utf8;
    EXPECT_EQ(c.utf16, w);
    std::string n;
    ASSERT_TRUE(utf16ToUtf8(c.utf16, n));
    EXPECT_EQ(c.utf8, n);
  }
  const char* bad[] = {"\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8"};
  for (const char* b : bad) {
    std::u16string w;
    EXPECT_FALSE(utf8ToUtf16(b, w)) << b;
    EXPECT_FALSE(isValidUtf8(b));
  }
  std::string n;
  EXPECT_FALSE(utf16ToUtf8(std::u16string(1, char16_t(0xD800)), n)) << "lone surrogate";
}

TEST(Codepage, DecodeOneCodePointStrictOrFormOnly) {
  struct Case {
    std::string bytes;
    bool strictOk;
    bool formOk;
    uint32_t value;  // when the form is sound
    size_t length;
  } cases[] = {
      {"A", true, true, 0x41, 1},
      {"\xe4\xb8\xad", true, true, 0x4E2D, 3},
      {"\xf0\x9f\x98\x80", true, true, 0x1F600, 4},
      {"\xc0\xaf", false, true, 0x2F, 2},               // overlong '/'
      {"\xed\xa0\x80", false, true, 0xD800, 3},        // surrogate
      {"\xf4\x90\x80\x80", false, true, 0x110000, 4},  // above Unicode
      {"\x80", false, false, 0, 0},
      {"\xe4\xb8", false, false, 0, 0},
      {"\xe4\x41\xad", false, false, 0, 0},
      {"\xf8\x88\x80\x80\x80", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    for (Utf8Decoding rules : {Utf8Decoding::Strict, Utf8Decoding::FormOnly}) {
      const bool ok = rules == Utf8Decoding::Strict ? c.strictOk : c.formOk;
      const std::string text = "x" + c.bytes;
      size_t i = 1;
      uint32_t cp = 0;
      ASSERT_EQ(ok, decodeUtf8(text, i, cp, rules)) << c.bytes;
      EXPECT_EQ(ok ? 1 + c.length : 1u, i) << c.bytes;
      if (ok) {
        EXPECT_EQ(c.value, cp) << c.bytes;
      }
    }
  }
  std::string out;
  for (uint32_t cp : {0x24u, 0xA2u, 0x20ACu, 0x10348u}) appendUtf8(out, cp);
  EXPECT_EQ("\x24\xc2\xa2\xe2\x82\xac\xf0\x90\x8d\x88", out);
}

}  // namespace

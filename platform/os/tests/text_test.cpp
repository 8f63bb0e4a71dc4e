#include <gtest/gtest.h>

#include "platform_os/text.h"

using platform_os::appendJsonQuoted;
using platform_os::percentEncode;

namespace {

TEST(Text, PercentEncodeKeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ("a%20b%26c%3Dd%2F%E4%B8%AD~._-%25", percentEncode("a b&c=d/\xe4\xb8\xad~._-%"));
  EXPECT_EQ("AZaz09", percentEncode("AZaz09"));
  EXPECT_EQ("%00%7F%FF", percentEncode(std::string("\0\x7f\xff", 3)));
  EXPECT_EQ("", percentEncode(""));
}

TEST(Text, PercentEncodeKeepSetAndFormSpaces) {
  EXPECT_EQ("a+b~%2F", percentEncode("a b~/", "-._~", true));
  EXPECT_EQ("a/b%2Bc", percentEncode("a/b+c", "/"));
  EXPECT_EQ("%2D%00", percentEncode(std::string("-\0", 2), "")) << "a NUL is never in the keep set";
}

TEST(Text, JsonQuotedEscapesQuotesBackslashesAndControls) {
  std::string out = "x=";
  appendJsonQuoted(out, std::string("a\"b\\c\b\f\n\r\t\x01\x1f\0 \x7f\xe4\xb8\xad/", 19));
  EXPECT_EQ("x=\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000 \x7f\xe4\xb8\xad/\"", out);
}

}  // namespace

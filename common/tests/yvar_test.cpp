/*
 * Pins YVar's JSON printing, parsing, conversions and structure edits with tables of literal
 * inputs and results, then checks the same calls against independent judges. edgeTexts() and the
 * fuzz seeds go through YVarReference::differences(), which reads each text with Poco as well as
 * with YVar. TreeMaker's random trees are printed, read back by YVar, and sent through a file to
 * python3, whose output YVar reads again. A std::vector<int> serves as the model for a long run of
 * array edits. Text is mostly what gets compared, so the fixed spacing and sorted keys of
 * toJsonString() matter to nearly every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ycommon/yfile.h"
#include "ycommon/ypath.h"
#include "ycommon/yvar.h"
#include "yvar_poco_reference.h"

using Yalo::Common::YVar;

namespace {

YVar parse(const std::string& s) { return YVar::fromJsonString(s); }

}  // namespace

// ---------------------------------------------------------------------------
// Printing

TEST(YVarJson, PrintsFixedShapes) {
  // A null YVar becomes an object on its first keyed assignment and an array on its first append.
  // "b" is set before "a" here, yet "a" prints first, because keys come out sorted and not in
  // insertion order.
  YVar obj;
  obj["b"] = 1;
  YVar arr;
  arr.append(true);
  obj["a"] = arr;
  EXPECT_EQ(obj.toJsonString(), "{ \"a\" : [ true ], \"b\" : 1 }");

  // Each input is parsed and printed again, so the expected text is the normal form and not an
  // echo. Keys sort by byte ("B" before "a" before "z"), an escaped slash comes back plain, and an
  // empty container keeps two spaces inside. Doubles switch to exponents between 1e14 and 1e15,
  // and between 1e-15 and 1e-16; -0.0 prints as 0.
  struct Case {
    const char* input;
    const char* printed;
  } cases[] = {
      {"{}", "{  }"},
      {"[]", "[  ]"},
      {"[null, false, -7, {}, []]", "[ null, false, -7, {  }, [  ] ]"},
      {"{\"z\":{\"y\":[1,{\"x\":null}]},\"B\":\"t\",\"a\":0}",
       "{ \"B\" : \"t\", \"a\" : 0, \"z\" : { \"y\" : [ 1, { \"x\" : null } ] } }"},
      {"[\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\"]", "[ \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\" ]"},
      {"[\"\\u4e2d\\u6587\", \"\xe4\xb8\xad\"]", "[ \"\xe4\xb8\xad\xe6\x96\x87\", \"\xe4\xb8\xad\" ]"},
      {"[\"\\u0001\\u001f\\u007f\"]", "[ \"\\u0001\\u001f\x7f\" ]"},
      {"[2147483647, 2147483648, -9223372036854775808, 18446744073709551615]",
       "[ 2147483647, 2147483648, -9223372036854775808, 18446744073709551615 ]"},
      {"[0.5, -3.25, 1e14, 1e15, 1e-15, 1e-16, 123456.789, 1.5e300, -2.5e-300, 0.1, 100.0, -0.0]",
       "[ 0.5, -3.25, 100000000000000, 1e+15, 0.000000000000001, 1e-16, 123456.789, 1.5e+300, -2.5e-300, 0.1, "
       "100, 0 ]"},
  };
  for (const Case& c : cases) {
    YVar v = parse(c.input);
    // A failed parse would print as "", so this stops with the input that was refused instead of a
    // puzzling text mismatch.
    ASSERT_FALSE(v.isNull()) << c.input;
    EXPECT_EQ(v.toJsonString(), c.printed) << c.input;
  }
}

TEST(YVarJson, PrintsKindsBuiltInCode) {
  YVar v;
  // A char prints as a one-character string, although ConversionsTable expects 65 from the same
  // value's toInt() and "65" from its toString(). The unsigned char below prints as a number.
  v.append(YVar('A'));
  // Must print as 0.1: a float simply widened to double would show the digits of its rounding
  // error, about 0.10000000149.
  v.append(YVar(0.1f));
  v.append(YVar(static_cast<unsigned char>(200)));
  v.append(YVar(static_cast<short>(-5)));
  v.append(YVar(std::numeric_limits<unsigned long long>::max()));
  v.append(YVar(L"\u4e2d"));
  v.append(YVar());
  v.append(YVar(std::numeric_limits<double>::quiet_NaN()));
  v.append(YVar(std::numeric_limits<double>::infinity()));
  // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string would
  // end after "a".
  v.append(YVar(std::string("a\0b", 3)));
  // Non-finite numbers have no JSON text and print as null.
  EXPECT_EQ(v.toJsonString(),
            std::string("[ \"A\", 0.1, 200, -5, 18446744073709551615, \"\xe4\xb8\xad\", null, null, null, \"a\\u0000b\" ]"));
  // Only objects and arrays have a JSON text. The last value below is a string that happens to
  // hold "{}", not an object, so it gives "" too.
  EXPECT_EQ(YVar().toJsonString(), "");
  EXPECT_EQ(YVar(5).toJsonString(), "");
  EXPECT_EQ(YVar("{}").toJsonString(), "");
}

// ---------------------------------------------------------------------------
// Parsing

TEST(YVarJson, ParseFailuresGiveEmpty) {
  // Covers empty and unclosed texts, bare scalars at the top level, bad syntax, trailing
  // characters, and broken or cut UTF-8. The last two integers lie one step outside the range:
  // 2^64 and -2^63 - 1.
  const char* bad[] = {
      "",          "   ",       "[1, 2",       "42",          "\"text\"",        "true",     "null",
      "{\"a\":1.}", "{\"a\":}", "{a:1}",       "[1,]x",       "{\"a\":1} {",      "[\xff]",   "[\"\xc3\"]",
      "[\"\xe4\xb8\"]", "[18446744073709551616]", "[-9223372036854775809]",
  };
  for (const char* text : bad) {
    YVar v = parse(text);
    EXPECT_TRUE(v.isNull()) << "accepted: " << text << " as " << v.toJsonString();
  }
}

TEST(YVarJson, ParsedNumberKinds) {
  YVar v = parse("  {\"i\": 7, \"big\": 4294967296, \"u\": 18446744073709551615, \"d\": 2.5, \"e\": 1E2, "
                 "\"t\": true, \"n\": null}");
  ASSERT_TRUE(v.isObject());
  EXPECT_TRUE(v.value("i").isInt());
  EXPECT_EQ(v.value("i").toInt(), 7);
  EXPECT_TRUE(v.value("big").isInt());
  EXPECT_EQ(v.value("big").toLongLong(), 4294967296LL);
  // The value is still an integer, as isInt() shows above; a conversion whose target type cannot
  // hold it gives 0, and the caller gets no other sign.
  EXPECT_EQ(v.value("big").toInt(), 0);  // out of the 32-bit range
  EXPECT_EQ(v.value("u").toULongLong(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(v.value("u").toLongLong(), 0);
  EXPECT_EQ(v.value("u").toString(), "");
  EXPECT_FALSE(v.value("d").isInt());
  EXPECT_DOUBLE_EQ(v.value("d").toDouble(), 2.5);
  // An exponent makes the number a double even when its value is whole, yet it prints as 100
  // below, just like an integer.
  EXPECT_DOUBLE_EQ(v.value("e").toDouble(), 100.0);
  EXPECT_TRUE(v.value("t").isBool());
  // A null member stays in the object as a key; it is not dropped.
  EXPECT_TRUE(v.contains("n"));
  EXPECT_TRUE(v.value("n").isNull());
  EXPECT_EQ(v.toJsonString(),
            "{ \"big\" : 4294967296, \"d\" : 2.5, \"e\" : 100, \"i\" : 7, \"n\" : null, \"t\" : true, "
            "\"u\" : 18446744073709551615 }");
}

TEST(YVarJson, DuplicateKeysKeepTheLast) {
  EXPECT_EQ(parse("{\"a\":1,\"a\":2}").toJsonString(), "{ \"a\" : 2 }");
}

namespace {

// Repeats open n times, then middle, then close n times: nested("[", "]", 2, "1") gives "[[1]]".
// An empty close leaves every level open, which makes a text that must be refused.
std::string nested(const std::string& open, const std::string& close, int n, const std::string& middle) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += middle;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

// Texts at the edges of the grammar, for the comparison with the Poco reading.
std::vector<std::string> edgeTexts() {
  std::vector<std::string> texts;
  // 127 to 129 straddle the limit of 128 levels that NestingIsBounded checks. The shapes count
  // differently: the object form wraps an extra "[]", so n = 127 already makes 128 levels, while
  // the mixed form opens two levels per repeat and therefore uses n / 2. With n = 1 the mixed form
  // has no repeats and leaves a bare "1".
  for (int n : {1, 127, 128, 129, 1000, 100000}) {
    texts.push_back(nested("[", "]", n, ""));
    texts.push_back(nested("{\"a\":", "}", n, "[]"));
    texts.push_back(nested("[{\"k\":", "}]", n / 2, "1"));
    texts.push_back(nested("[", "", n, ""));
  }
  // Mixes valid and invalid spellings, since both readers must also agree on what to refuse. The
  // integers sit around 2^31, 2^53, 2^63 and 2^64, and the exponents around the largest and
  // smallest doubles.
  const char* numbers[] = {
      "0", "-0", "00", "01", "-01", "1.5", "1.", ".5", "-", "+1", "1e5", "1E+5", "1e-5", "1e", "1e+", "1.0", "-0.0",
      "0e0", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296", "9007199254740993",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "18446744073709551620", "99999999999999999999",
      "1e308", "1e309", "-1e309", "1e-400", "-1e-400", "5e-324", "2e-324", "3e-324", "1.7976931348623157e308",
      "1.7976931348623158e308", "1.7976931348623159e308", "0.30000000000000004", "123456789012345678901234567890.5",
      "1e0000000000000000000000000000001", "1e-99999999999999999999", "1e99999999999999999999", "Infinity", "NaN",
      "0x10", "1_000", "- 1", "1 .5", "1.e5", "-.5", "0.5E-3", "2.4703282292062327e-324", "2.4703282292062328e-324"};
  // In the array the number ends at "]", in the object at "," and at "}", so each character that
  // may follow a number is tried.
  for (const char* n : numbers) {
    texts.push_back(std::string("[") + n + "]");
    texts.push_back(std::string("{\"n\":") + n + ",\"m\":" + n + "}");
  }
  // Doubled backslashes reach the reader as JSON escapes, such as whole, lone or swapped surrogate
  // halves. Single ones are resolved by the C++ compiler and put raw control characters or raw
  // UTF-8 bytes, valid or not, into the text.
  const char* strings[] = {
      "\\u0041", "\\uD83D\\uDE00", "\\ud83d\\ude00", "\\uD83D", "\\uDE00", "\\uD83Dx", "\\uD83D\\u0041",
      "\\uDBFF\\uDFFF", "\\uD800\\uD800", "\\uDC00\\uD800", "\\u00e9", "\\u12", "\\u12G4", "\\x", "\\'", "\\0",
      "\\U0041", "\\/", "\\\\", "\\\"", "\\uD83D\\", "\\uD83D\\u", "\\uD83D\\uDE0", "\\u0000", "a\\u0000b", "\t",
      "\n", "\x01", "\x1f", "\x7f", "\xc0\x80", "\xc2\x80", "\xdf\xbf", "\xe0\x80\x80", "\xe0\xa0\x80",
      "\xed\x9f\xbf", "\xed\xa0\x80", "\xef\xbf\xbf", "\xf0\x8f\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xfe", "\x80", "\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\xc3\x28"};
  // Each piece is tried both as a value and as a key, because keys need the same escape and UTF-8
  // checks as values.
  for (const char* s : strings) {
    texts.push_back(std::string("[\"") + s + "\"]");
    texts.push_back(std::string("{\"") + s + "\":1}");
  }
  const char* shapes[] = {
      "", " ", "[", "]", "{", "}", "[1,]", "[,1]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{1:2}",
      "{\"a\"}", "[1]]", "[}", "{\"a\":[}]}", "[]x", " \t\n\r[]\r\n\t ", "\f[]", "\v[]", "[]\f", "\xef\xbb\xbf[]",
      "[] []", "[]{}", "/* c */ []", "[tru]", "[truex]", "[nul]", "[null1]", "[True]", "[\"a\"\"b\"]", "42",
      "\"x\"", "true", "null", "{\"a\":{\"b\":1},\"a\":[2]}", "{\"a\":1,\"b\":2,\"a\":3}",
      "{\"b\":1,\"a\":2,\"B\":3,\"\":4,\"aa\":5,\"a\\u0000\":6}", "\t{\t\"a\"\t:\t[\t1\t,\t2\t]\t}\t",
      "[1]\x01", "[1]\x7f", "[1]\xff", "[1]\xff junk", "[\"x\"]\xff\xfe{", "[\xff]", "[1,\xff]"};
  for (const char* s : shapes) texts.push_back(s);
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes inside the text; as plain const char* entries in the tables
  // above, these would be cut at the first one.
  for (const std::string& s : {"[\"a\0b\"]"s, "[1]\0"s, "\0[]"s, "[\0]"s, "{\"\0\":1}"s}) texts.push_back(s);
  return texts;
}

}  // namespace

TEST(YVarJson, ReadsAsThePocoReaderDid) {
  std::vector<std::string> texts = edgeTexts();
  const std::filesystem::path corpus = YCOMMON_FUZZ_CORPUS;
  size_t seeds = 0;
  // directory_iterator throws when the directory is missing, so a wrong corpus path fails the
  // test. A directory that exists but is empty is caught by the seeds check below.
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    texts.push_back(Yalo::Common::File::ReadAll(entry.path().string()));
    ++seeds;
  }
  ASSERT_GT(seeds, 0u) << "no fuzz seeds in " << corpus;
  for (const std::string& text : texts) {
    // differences() returns an empty string when the readings agree, and otherwise both readings.
    // The message shows only the first 200 bytes of the input, since a nested text can exceed
    // 600,000.
    const std::string difference = YVarReference::differences(text);
    EXPECT_EQ(difference, "") << text.substr(0, 200);
  }
}

TEST(YVarJson, ReadsWhatThePocoReaderGotWrong) {
  struct Case {
    std::string input;
    const char* printed;  // "" for no value
  } cases[] = {
      // Exact negative integers (they went through a double).
      {"[-9007199254740993, -9223372036854775807]", "[ -9007199254740993, -9223372036854775807 ]"},
      // Integers just above 2^64-1 fail like any other out of range (they wrapped round).
      {"[18446744073709551617]", ""},
      {"{\"a\":18446744073709551619}", ""},
      // Keys keep their NULs (they were cut at the first one).
      {"{\"a\\u0000b\":1,\"a\\u0000c\":2,\"a\":3}", "{ \"a\" : 3, \"a\\u0000b\" : 1, \"a\\u0000c\" : 2 }"},
      // A 0xFF byte is not the end of the text.
      {"[1]\xff", ""},
      {"{\"a\":1}\xff{\"b\":", ""},
  };
  for (const Case& c : cases) {
    YVar v = parse(c.input);
    EXPECT_EQ(v.toJsonString(), c.printed) << c.input;
    EXPECT_EQ(v.isNull(), *c.printed == '\0') << c.input;
  }
}

TEST(YVarJson, NestingIsBounded) {
  // 128 levels are the most that parse. The innermost array is empty and prints as "[  ]", which
  // leaves 127 outer levels that each add "[ " and " ]".
  EXPECT_EQ(parse(nested("[", "]", 128, "")).toJsonString(), nested("[ ", " ]", 127, "[  ]"));
  EXPECT_TRUE(parse(nested("[", "]", 129, "")).isNull());
  // The "{}" in the middle counts as a level, so 128 wrappers around it make 129, one too many.
  EXPECT_TRUE(parse(nested("{\"a\":", "}", 128, "{}")).isNull());
  // Deep texts fail without using up the stack.
  EXPECT_TRUE(parse(nested("[", "]", 1000000, "")).isNull());
  // Each repeat opens two levels, so this is a million deep like the line above, but alternates
  // objects and arrays.
  EXPECT_TRUE(parse(nested("{\"a\":[", "]}", 500000, "")).isNull());
}

// ---------------------------------------------------------------------------
// Kinds and conversions

TEST(YVar, TypeTests) {
  // The kinds are not exclusive: a bool also passes isInt(), so code that wants real integers must
  // test !isBool() as well, as numberKinds() does. A double or float passes none of these tests,
  // and numberKinds() recognises it by that.
  struct Case {
    YVar v;
    bool null, isBool, isInt, isString, isObject, isArray;
  } cases[] = {
      {YVar(), true, false, false, false, false, false},
      {YVar(true), false, true, true, false, false, false},
      {YVar('c'), false, false, true, false, false, false},
      {YVar(3u), false, false, true, false, false, false},
      {YVar(-3LL), false, false, true, false, false, false},
      {YVar(1.5), false, false, false, false, false, false},
      {YVar(1.5f), false, false, false, false, false, false},
      {YVar("s"), false, false, false, true, false, false},
      {parse("{}"), false, false, false, false, true, false},
      {parse("[]"), false, false, false, false, false, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.isNull(), c.null) << row;
    EXPECT_EQ(!c.v, c.null) << row;
    EXPECT_EQ(static_cast<bool>(c.v), !c.null) << row;
    EXPECT_EQ(c.v.isBool(), c.isBool) << row;
    EXPECT_EQ(c.v.isInt(), c.isInt) << row;
    EXPECT_EQ(c.v.isString(), c.isString) << row;
    EXPECT_EQ(c.v.isObject(), c.isObject) << row;
    EXPECT_EQ(c.v.isArray(), c.isArray) << row;
    ++row;
  }
  // The bool operator asks whether there is a value at all, not whether it is true. false, 0 and
  // "" are all values; toBool() is the call that looks at the content.
  EXPECT_TRUE(static_cast<bool>(YVar(false)));
  EXPECT_TRUE(static_cast<bool>(YVar(0)));
  EXPECT_TRUE(static_cast<bool>(YVar("")));
}

TEST(YVar, ConversionsTable) {
  const uint64_t u64max = std::numeric_limits<uint64_t>::max();
  // A number outside the target's range gives 0, neither clamped nor wrapped: -5 has toUInt() 0.
  // Doubles are cut toward zero (-2.7 gives -2) and print with six decimals. In strings a comma
  // between digits is skipped ("1,234" gives 1234), but "2.5" is no integer and gives 0 from the
  // integer calls. For strings toBool() tests only for being non-empty, so "false" gives true.
  struct Case {
    const char* what;
    YVar v;
    bool b;
    int32_t i;
    uint32_t u;
    int64_t ll;
    uint64_t ull;
    double d;
    std::string s;
  } cases[] = {
      {"true", YVar(true), true, 1, 1, 1, 1, 1.0, "1"},
      {"false", YVar(false), false, 0, 0, 0, 0, 0.0, "0"},
      {"char A", YVar('A'), true, 65, 65, 65, 65, 65.0, "65"},
      {"int -5", YVar(-5), true, -5, 0, -5, 0, -5.0, "-5"},
      {"uint 4000000000", YVar(4000000000u), false, 0, 4000000000u, 4000000000LL, 4000000000ULL, 4e9, "4000000000"},
      {"int64 5000000000", YVar(5000000000LL), false, 0, 0, 5000000000LL, 5000000000ULL, 5e9, "5000000000"},
      {"uint64 max", YVar(static_cast<unsigned long long>(u64max)), false, 0, 0, 0, u64max, 18446744073709551615.0, ""},
      {"double 2.5", YVar(2.5), true, 2, 2, 2, 2, 2.5, "2.500000"},
      {"double -2.7", YVar(-2.7), true, -2, 0, -2, 0, -2.7, "-2.700000"},
      {"double 0.0000005", YVar(0.0000005), false, 0, 0, 0, 0, 0.0000005, "0.000000"},
      {"double 1e10", YVar(1e10), true, 0, 0, 10000000000LL, 10000000000ULL, 1e10, "10000000000.000000"},
      {"double 1e20", YVar(1e20), true, 0, 0, 0, 0, 1e20,
       "100000000000000000000.000000"},
      {"float 3.5", YVar(3.5f), true, 3, 3, 3, 3, 3.5, "3.500000"},
      {"string abc", YVar("abc"), true, 0, 0, 0, 0, 0.0, "abc"},
      {"string 1,234", YVar("1,234"), true, 1234, 1234, 1234, 1234, 1234.0, "1,234"},
      {"string -17", YVar("-17"), true, -17, 0, -17, 0, -17.0, "-17"},
      {"string 2.5", YVar("2.5"), true, 0, 0, 0, 0, 2.5, "2.5"},
      {"string false", YVar("false"), true, 0, 0, 0, 0, 0.0, "false"},
      {"empty string", YVar(""), false, 0, 0, 0, 0, 0.0, ""},
      {"empty", YVar(), false, 0, 0, 0, 0, 0.0, ""},
      {"object", parse("{\"a\":1}"), false, 0, 0, 0, 0, 0.0, ""},
      {"array", parse("[1]"), false, 0, 0, 0, 0, 0.0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.toBool(), c.b) << c.what;
    EXPECT_EQ(c.v.toInt(), c.i) << c.what;
    EXPECT_EQ(c.v.toUInt(), c.u) << c.what;
    EXPECT_EQ(c.v.toLongLong(), c.ll) << c.what;
    EXPECT_EQ(c.v.toULongLong(), c.ull) << c.what;
    EXPECT_DOUBLE_EQ(c.v.toDouble(), c.d) << c.what;
    EXPECT_EQ(c.v.toString(), c.s) << c.what;
  }
  EXPECT_TRUE(YVar(std::nan("")).toBool());
  EXPECT_EQ(YVar(std::nan("")).toInt(), 0);
  EXPECT_FLOAT_EQ(YVar(2.5).toFloat(), 2.5f);
  // Too large for a float, this gives 0 and not infinity, for a number as well as for a string
  // holding one.
  EXPECT_FLOAT_EQ(YVar(1e300).toFloat(), 0.0f);
  EXPECT_FLOAT_EQ(YVar("1e300").toFloat(), 0.0f);
  EXPECT_FLOAT_EQ(YVar(7).toFloat(), 7.0f);
  EXPECT_FLOAT_EQ(YVar("0.25").toFloat(), 0.25f);
  // 1e300 has 301 digits before the point; the point and six decimals add the other 7.
  EXPECT_EQ(YVar(1e300).toString().size(), 301u + 7u);
}

// ---------------------------------------------------------------------------
// Structure operations and modifiers

TEST(YVar, KeyedModifierAssignment) {
  YVar v;
  v["a"] = 1;
  EXPECT_EQ(v.toJsonString(), "{ \"a\" : 1 }");
  v["a"] = 2;
  EXPECT_EQ(v.toJsonString(), "{ \"a\" : 2 }");
  // An empty key, or an index on an object, makes the assignment do nothing; it neither throws nor
  // changes the kind of v.
  v[""] = 3;
  v[0] = 4;
  EXPECT_EQ(v.toJsonString(), "{ \"a\" : 2 }");
  // Only a null value turns into an object on keyed assignment. A YVar that already holds a number
  // keeps it.
  YVar n(5);
  n["a"] = 1;
  EXPECT_EQ(n.toInt(), 5);
  EXPECT_FALSE(n.isObject());
}

TEST(YVar, IndexedModifierInserts) {
  YVar v;
  // Index 0 is the only one that turns a null value into an array; index 1 leaves it null.
  v[1] = "x";
  EXPECT_TRUE(v.isNull());
  v[0] = "x";
  EXPECT_EQ(v.toJsonString(), "[ \"x\" ]");
  v.append("y");
  // Assigning by index inserts before that element and does not replace it: ["x", "y"] becomes
  // ["x", "z", "y"]. Replacing takes a remove first.
  v[1] = "z";
  EXPECT_EQ(v.toJsonString(), "[ \"x\", \"z\", \"y\" ]");
  // Any index past the end appends, so 5 on three elements lands at position 3 with no gap filled
  // in. Negative indexes are ignored.
  v[5] = "w";
  v[-2] = "never";
  v[-1] = "never";
  EXPECT_EQ(v.toJsonString(), "[ \"x\", \"z\", \"y\", \"w\" ]");
  v["k"] = 1;
  EXPECT_EQ(v.size(), 4);
}

TEST(YVar, ModifierReadsAndRebinding) {
  YVar v = parse("{\"a\":{\"b\":[10,20]}}");
  EXPECT_EQ(YVar(v["a"]).toJsonString(), "{ \"b\" : [ 10, 20 ] }");
  // Reading through operator[] has no side effect: a key that is missing gives null and is not
  // created, unlike with std::map.
  EXPECT_TRUE(YVar(v["missing"]).isNull());
  EXPECT_TRUE(YVar(v[""]).isNull());
  EXPECT_TRUE(YVar(v[0]).isNull());
  YVar arr = v.value("a").value("b");
  EXPECT_EQ(YVar(arr[1]).toInt(), 20);
  EXPECT_TRUE(YVar(arr[2]).isNull());
  EXPECT_TRUE(YVar(arr[-1]).isNull());
  YVar fromMod;
  // Assigning a modifier to a YVar reads the element it points at; only an assignment to a
  // modifier writes.
  fromMod = arr[0];
  EXPECT_EQ(fromMod.toInt(), 10);

  // Modifier-to-modifier assignment rebinds, it does not copy a value.
  YVar target;
  // auto keeps the modifier itself. Declared as YVar, m would hold the value read from target, and
  // the assignments below would not reach arr.
  auto m = target["x"];
  m = arr[0];
  // Neither making the modifier nor rebinding it wrote anything, so target did not even become an
  // object.
  EXPECT_TRUE(target.isNull());
  m = YVar(99);  // now inserts into arr before element 0
  EXPECT_EQ(arr.toJsonString(), "[ 99, 10, 20 ]");
}

TEST(YVar, StructureOperations) {
  YVar o = parse("{\"b\":1,\"a\":2}");
  EXPECT_EQ(o.keys().toJsonString(), "[ \"a\", \"b\" ]");
  EXPECT_TRUE(o.contains("a"));
  EXPECT_FALSE(o.contains("c"));
  // length() measures strings and arrays; an object, a null or a number gives -1, which a caller
  // must not take for a count.
  EXPECT_EQ(o.length(), -1);
  EXPECT_EQ(o.take("a").toInt(), 2);
  EXPECT_EQ(o.toJsonString(), "{ \"b\" : 1 }");
  EXPECT_TRUE(o.take("zz").isNull());
  EXPECT_TRUE(o.take(0).isNull());
  // Positional edits on an object do nothing, as the unchanged text below shows.
  o.append(1);
  o.prepend(1);
  o.insert(0, YVar(1));
  o.remove(0);
  EXPECT_EQ(o.toJsonString(), "{ \"b\" : 1 }");
  o.remove("b");
  EXPECT_EQ(o.toJsonString(), "{  }");
  EXPECT_EQ(o.toArray().toJsonString(), "[  ]");
  EXPECT_EQ(o.keys().toJsonString(), "[  ]");

  YVar a;
  EXPECT_TRUE(a.takeLast().isNull());
  a.prepend(2);
  a.prepend(1);
  a.append(3);
  a.insert(1, YVar("m"));
  // An index past the end appends and a negative one is ignored, the same rule as for assignment
  // by index. Before this call the array is [1, "m", 2, 3].
  a.insert(99, YVar("end"));
  a.insert(-1, YVar("never"));
  EXPECT_EQ(a.toJsonString(), "[ 1, \"m\", 2, 3, \"end\" ]");
  EXPECT_EQ(a.length(), 5);
  EXPECT_EQ(a.size(), 5);
  EXPECT_EQ(a.take(1).toString(), "m");
  EXPECT_EQ(a.takeFirst().toInt(), 1);
  EXPECT_EQ(a.takeLast().toString(), "end");
  // The three takes above left [2, 3], so index 7 is out of range and changes nothing; remove(0)
  // then leaves [3].
  a.remove(7);
  a.remove(0);
  EXPECT_EQ(a.toJsonString(), "[ 3 ]");
  a.insert("k", YVar(1));
  EXPECT_FALSE(a.contains("k"));
  // The second argument comes back when the element does not exist, and also when the access does
  // not fit the kind, such as a key on an array.
  EXPECT_EQ(a.value(0, YVar(-1)).toInt(), 3);
  EXPECT_EQ(a.value(1, YVar(-1)).toInt(), -1);
  EXPECT_EQ(a.value("k", YVar("d")).toString(), "d");
  EXPECT_EQ(a.toArray().toJsonString(), "[ 3 ]");
  EXPECT_TRUE(a.takeFirst().isInt());
  // Taking from an empty array gives null and leaves it an empty array. Only clear() turns it back
  // into a null value.
  EXPECT_TRUE(a.takeLast().isNull());
  EXPECT_EQ(a.toJsonString(), "[  ]");
  a.clear();
  EXPECT_TRUE(a.isNull());

  EXPECT_EQ(YVar("abc").length(), 3);
  EXPECT_EQ(YVar().length(), -1);
  EXPECT_EQ(YVar(12).size(), -1);
  // toArray() on anything but an array gives an empty array, not null and not an array wrapping
  // the value.
  EXPECT_EQ(YVar(12).toArray().toJsonString(), "[  ]");
  YVar s("x");
  s.append(1);
  s.insert("a", YVar(1));
  EXPECT_EQ(s.toString(), "x");
  s.clear();
  EXPECT_TRUE(s.isNull());

  YVar e;
  e.insert("k", YVar());
  EXPECT_EQ(e.toJsonString(), "{ \"k\" : null }");
}

TEST(YVar, CopiesAreIndependent) {
  YVar original = parse("{\"a\":{\"b\":[1,{\"c\":\"d\"}]},\"e\":1}");
  const std::string before = original.toJsonString();

  YVar copy(original);
  YVar assigned;
  assigned = original;
  YVar inner = original.value("a");
  YVar arr = original.value("a").value("b").toArray();
  // The loop goes over pointers so that the edits reach copy and assigned themselves.
  for (YVar* v : {&copy, &assigned}) {
    YVar a = v->value("a");
    YVar b = a.value("b");
    YVar c = b.value(1);
    // value() returned copies, so each change must be stored back one level up: c into b, b into
    // a, a into *v. On the way b goes from [1, {"c":"d"}] to [{"c":"changed"}, {"c":"d"}].
    c["c"] = "changed";
    b.remove(0);
    b.insert(0, c);
    a["b"] = b;
    (*v)["a"] = a;
    (*v)["e"] = 2;
  }
  // These two came out of original by value() and toArray(); changing them must not show in it
  // either.
  inner["b"] = 0;
  arr.clear();
  EXPECT_EQ(original.toJsonString(), before);
  EXPECT_NE(copy.toJsonString(), before);
  EXPECT_EQ(copy.toJsonString(), assigned.toJsonString());

  // Inserting a value into itself copies it first.
  YVar self = parse("{\"x\":1}");
  self.insert("me", self);
  EXPECT_EQ(self.toJsonString(), "{ \"me\" : { \"x\" : 1 }, \"x\" : 1 }");
  self = self;
  EXPECT_EQ(self.toJsonString(), "{ \"me\" : { \"x\" : 1 }, \"x\" : 1 }");
  // The right side points into the tree that the assignment replaces, so the member has to be read
  // before the old tree is given up.
  self = self["me"];
  EXPECT_EQ(self.toJsonString(), "{ \"x\" : 1 }");
}

// ---------------------------------------------------------------------------
// Random trees against an independent JSON reader.

namespace {

// Builds random trees from a seeded generator. Every draw comes from the one rng_, so adding,
// removing or reordering a draw changes all that follows for the same seed.
class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : rng_(seed) {}

  YVar container(int depth) {
    // Starts from a parsed empty container because no child may follow: a null YVar left unfilled
    // would print as "" and not as JSON.
    YVar v = pick(2) == 0 ? YVar::fromJsonString("{}") : YVar::fromJsonString("[]");
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      // depth shrinks with each nested container and at 0 only scalars are made. container(4)
      // therefore nests at most five levels, far below the parser's limit.
      YVar child = depth > 0 && pick(3) == 0 ? container(depth - 1) : scalar();
      if (v.isObject())
        v.insert(text(), child);
      else
        v.append(child);
    }
    return v;
  }

 private:
  // Gives 0 to n - 1, both included, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  YVar scalar() {
    switch (pick(9)) {
      case 0: return YVar();
      case 1: return YVar(pick(2) == 0);
      case 2: return YVar(std::uniform_int_distribution<int>(std::numeric_limits<int>::min())(rng_));
      // With no bounds given, the distribution runs from 0 to the type's maximum, so negative
      // integers come only from the int case above.
      case 3: return YVar(static_cast<long long>(std::uniform_int_distribution<int64_t>()(rng_)));
      case 4: return YVar(static_cast<unsigned long long>(std::uniform_int_distribution<uint64_t>()(rng_)));
      case 5: {
        double m = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
        return YVar(m * std::pow(10.0, pick(80) - 40));
      }
      case 6: return YVar(static_cast<float>(std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng_)));
      // Takes both 7 and 8 from pick(9), which makes strings twice as likely as any other kind.
      default: return YVar(text());
    }
  }

  std::string text() {
    // Multi-byte characters are whole pieces, so any sequence of pieces is valid UTF-8. The
    // quotes, backslashes and control characters are there to force escaping in both keys and
    // values.
    static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\b", "\t", "\n", "\f", "\r", "\x01",
                                   "\x1f", "\x7f", "\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80",
                                   "key", "{", "]", ":", ","};
    std::string s;
    int n = pick(8);
    for (int i = 0; i < n; ++i) s += pieces[pick(static_cast<int>(sizeof pieces / sizeof *pieces))];
    return s;
  }

  std::mt19937 rng_;
};

// Reads one JSON text a line and prints each back as python's json module
// sees it, one a line.
std::string runPython(const std::string& jsonFile) {
  // The script and the file name each stand between single quotes for the shell, so neither may
  // contain one. The input is decoded as UTF-8 explicitly, whatever the locale, and 2>&1 brings a
  // Python traceback into the returned text.
  std::string cmd =
      "python3 -c 'import json,sys\n"
      "for line in sys.stdin.buffer.read().decode(\"utf-8\").split(\"\\n\"):\n"
      "    print(json.dumps(json.loads(line), ensure_ascii=False))' < '" +
      jsonFile + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose() waits for the command and returns its wait status, not the bare exit code: exit code
  // 1 normally shows as 256.
  int rc = pclose(p);
  if (rc != 0) return "python3 failed (" + std::to_string(rc) + "): " + out;
  return out;
}

}  // namespace

TEST(YVarJson, RandomTreesReadBackByPythonAndByYVar) {
  ASSERT_EQ(std::system("python3 -c 'import json' >/dev/null 2>&1"), 0) << "python3 is needed for this test";
  const std::string dir = Yalo::Common::Path::GetAppDataPath() + "yvar_test/";
  ASSERT_TRUE(Yalo::Common::Path::CreatePath(dir));
  const int kTrees = 60;
  std::vector<std::string> printed;
  std::string lines;
  for (int seed = 1; seed <= kTrees; ++seed) {
    TreeMaker maker(static_cast<unsigned>(seed));
    YVar tree = maker.container(4);
    printed.push_back(tree.toJsonString());
    // The file holds one tree a line, which works only while newlines inside strings print as an
    // escape.
    ASSERT_EQ(printed.back().find('\n'), std::string::npos);
    // The newline goes between trees and not after the last one; a final newline would give Python
    // an empty last line, which json.loads() refuses.
    lines += (seed > 1 ? "\n" : "") + printed.back();

    YVar again = YVar::fromJsonString(printed.back());
    ASSERT_FALSE(again.isNull()) << printed.back();
    // Compares text and not kinds, because a double such as 100.0 prints as 100 and comes back as
    // an integer.
    EXPECT_EQ(again.toJsonString(), printed.back()) << "seed " << seed;
  }

  const std::string file = dir + "trees.json";
  ASSERT_TRUE(Yalo::Common::File::Write(file, lines, true));
  const std::string fromPython = runPython(file);
  std::vector<std::string> back;
  size_t pos = 0;
  while (pos < fromPython.size()) {
    size_t nl = fromPython.find('\n', pos);
    // Accepts a last line without a newline. When the output does end in one, pos reaches the size
    // and no empty entry is added.
    if (nl == std::string::npos) nl = fromPython.size();
    back.push_back(fromPython.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // Must stop here on a mismatch, since the loop below indexes back by the size of printed. It
  // also shows the error text that runPython() returns in place of the trees.
  ASSERT_EQ(back.size(), printed.size()) << fromPython;
  for (size_t i = 0; i < printed.size(); ++i) {
    // Python spaces its output and writes numbers its own way, for example 1000000000000000.0 for
    // 1e+15, so its line is read and printed by YVar again before the comparison.
    YVar viaPython = YVar::fromJsonString(back[i]);
    ASSERT_FALSE(viaPython.isNull()) << "tree " << i << "\n" << printed[i] << "\n" << back[i];
    EXPECT_EQ(viaPython.toJsonString(), printed[i]) << "tree " << i;
  }
}

TEST(YVar, LargeArraysAgainstAModel) {
  // Growth and shifting move elements around; the model says where each must be.
  YVar arr = YVar::fromJsonString("[]");
  std::vector<int> model;
  // A fixed seed makes a failing run repeat with the same steps.
  std::mt19937 rng(7);
  for (int i = 0; i < 600; ++i) {
    int op = std::uniform_int_distribution<int>(0, 9)(rng);
    // Reaches up to two places past the end, so that insert() also meets indexes it must treat as
    // an append; the model gets the same effect by capping the index with std::min.
    int at = std::uniform_int_distribution<int>(0, static_cast<int>(model.size()) + 2)(rng);
    if (op < 4) {
      YVar element;
      element["n"] = i;  // objects, so a lost or shared holder would show
      arr.insert(at, element);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(static_cast<size_t>(at), model.size())), i);
    } else if (op < 6) {
      arr.append(YVar::fromJsonString("{\"n\":" + std::to_string(i) + "}"));
      model.push_back(i);
    } else if (op < 7) {
      arr.prepend(YVar::fromJsonString("{\"n\":" + std::to_string(i) + "}"));
      model.insert(model.begin(), i);
    } else if (op < 9 && !model.empty()) {
      // Brings the index into range; the branch condition has already ruled out an empty model,
      // which would mean a division by zero.
      size_t k = static_cast<size_t>(at) % model.size();
      EXPECT_EQ(arr.take(static_cast<int>(k)).value("n").toInt(), model[k]);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (!model.empty()) {
      arr.remove(static_cast<int>(model.size()) - 1);
      model.pop_back();
    }
    // Checked after every step, so a lost or extra element is reported at the operation that
    // caused it and k below stays valid for both sides.
    ASSERT_EQ(arr.size(), static_cast<int32_t>(model.size()));
  }
  for (size_t k = 0; k < model.size(); ++k) EXPECT_EQ(arr.value(static_cast<int>(k)).value("n").toInt(), model[k]);
}

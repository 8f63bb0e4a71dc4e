// The lenient request-value readings.
#include <gtest/gtest.h>

#include "ypp_request_value.h"

namespace {

using YPPRequest::Value;

// Pins down how loosely typed request values read as text, integers, floating point and booleans,
// and when a key counts as present. Field wraps a JSON literal as member "v" and reads it back, so
// the table's values come out of the real parser. Unusable values are expected to read as empty, 0
// or false.
Value Field(const std::string& json) { return YPPRequest::Get(YPPHelper::ParseJson("{\"v\":" + json + "}"), "v"); }

TEST(RequestValueTest, Presence) {
    Value obj = YPPHelper::ParseJson(R"({"a":null,"b":0,"c":""})");
    EXPECT_TRUE(YPPRequest::Has(obj, "a")) << "present whatever its value";
    EXPECT_TRUE(YPPRequest::Has(obj, "b"));
    EXPECT_FALSE(YPPRequest::Has(obj, "d"));
    // Has looks for object keys; an array index does not count, though element 0 exists.
    EXPECT_FALSE(YPPRequest::Has(YPPHelper::ParseJson("[1]"), "0"));
    EXPECT_FALSE(YPPRequest::Has(Value(std::string("{\"a\":1}")), "a")) << "text is no object";
}

TEST(RequestValueTest, Readings) {
    struct Case {
        const char* json;
        const char* text;
        int32_t i32;
        int64_t i64;
        double f;
        bool b;
    };
    // Numeric text must be a number as a whole, with commas only between digits: "1,234.5" is
    // 1234.5 as a double but 0 as an integer, while the number -7.9 is cut to -7. Out of range
    // gives 0, not a wrapped or clamped value: 3000000000 is 0 in 32 bits and intact in 64. Text
    // is true unless empty, even "false"; the number 0.0000001 is false.
    const Case cases[] = {
        {"\"abc\"", "abc", 0, 0, 0, true},
        {"\"false\"", "false", 0, 0, 0, true},
        {"\"\"", "", 0, 0, 0, false},
        {"\"  -1,234\"", "  -1,234", -1234, -1234, -1234, true},
        {"\"1,234.5\"", "1,234.5", 0, 0, 1234.5, true},
        {"\"+42\"", "+42", 42, 42, 42, true},
        {"\",5\"", ",5", 0, 0, 0, true},
        {"\"5,\"", "5,", 0, 0, 0, true},
        {"\"12abc\"", "12abc", 0, 0, 0, true},
        {"\"3000000000\"", "3000000000", 0, 3000000000LL, 3e9, true},
        {"\"99999999999999999999\"", "99999999999999999999", 0, 0, 1e20, true},
        {"7", "7", 7, 7, 7, true},
        {"0", "0", 0, 0, 0, false},
        {"-7.9", "-7.9", -7, -7, -7.9, true},
        {"2.5e1", "25", 25, 25, 25, true},
        {"0.0000001", "0.0000001", 0, 0, 1e-7, false},
        {"2147483648", "2147483648", 0, 2147483648LL, 2147483648.0, true},
        {"4294967296", "4294967296", 0, 4294967296LL, 4294967296.0, true},
        {"18446744073709551615", "18446744073709551615", 0, 0, 18446744073709551615.0, true},
        {"1e300", "1e+300", 0, 0, 1e300, true},
        {"true", "1", 1, 1, 1, true},
        {"false", "", 0, 0, 0, false},
        {"null", "", 0, 0, 0, false},
        {"{\"x\":1}", "", 0, 0, 0, false},
        {"[1]", "", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        // Names the row's JSON in a failure message.
        SCOPED_TRACE(c.json);
        Value v = Field(c.json);
        EXPECT_EQ(YPPRequest::Text(v), c.text);
        EXPECT_EQ(YPPRequest::Int(v), c.i32);
        EXPECT_EQ(YPPRequest::Int64(v), c.i64);
        EXPECT_DOUBLE_EQ(YPPRequest::Float(v), c.f);
        EXPECT_EQ(YPPRequest::Bool(v), c.b);
    }
    // Missing keys read as nothing.
    Value obj = YPPHelper::ParseJson("{}");
    EXPECT_EQ(YPPRequest::Text(obj, "x"), "");
    EXPECT_EQ(YPPRequest::Int(obj, "x"), 0);
    EXPECT_FALSE(YPPRequest::Bool(obj, "x"));
}

}  // namespace

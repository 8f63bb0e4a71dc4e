// The buffer cipher: every length round-trips, the text matches an independent
// implementation, sizes can be asked for, failures give their codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "yalo_crypto.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using yalo_player::YALOCrypto;

// Checks YALOCrypto's buffer calls through two helpers that use them the way a caller does: ask
// for the length with no buffer, then fill one of exactly that size. Round trips alone would miss
// an error made the same way in both directions, so the texts are also compared with those of a
// separate Python script. The remaining tests fix the length rules, the handling of short buffers,
// the effect of the name on the result and the error codes.
std::string encrypt(YALOCrypto& c, const char* name, const std::string& plain) {
    const int n = c.encryptBuffer(name, plain.data(), static_cast<int>(plain.size()), nullptr, 0);
    if (n <= 0) return "error " + std::to_string(n);
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(c.encryptBuffer(name, plain.data(), static_cast<int>(plain.size()), &out[0], n), n);
    return out;
}

std::string decrypt(YALOCrypto& c, const char* name, const std::string& text) {
    const int n = c.decryptBuffer(name, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    // Only negative values are errors here, while the encrypting helper also treats 0 as one. The
    // code becomes part of the returned text, so a failed comparison shows it.
    if (n < 0) return "error " + std::to_string(n);
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(c.decryptBuffer(name, text.c_str(), static_cast<int>(text.size()), &out[0], n), n);
    return out;
}

// Only the newline is escaped. That is enough because the characters the test draws from include
// no quote, backslash or other control character; adding one there needs an escape here.
std::string jsonText(const std::string& s) {
    std::string out;
    for (char ch : s) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return out;
}

TEST(BufferCipher, EveryLengthRoundTripsAndMatchesAnIndependentImplementation) {
    YALOCrypto c;
    // A fixed seed gives the same texts on each run, so a failing length can be reproduced.
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, std::string>> cases;
    for (int len = 1; len <= 64; ++len) {
        std::string plain;
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 #:.,-_/\n";
        // The minus one leaves out the array's terminating zero, which would end the plain text
        // early.
        for (int i = 0; i < len; ++i) plain += kChars[rng() % (sizeof kChars - 1)];
        cases.emplace_back("lesson-" + std::to_string(len) + ".txt", plain);
    }
    std::string json = "[";
    std::vector<std::string> ours;
    for (const auto& [name, plain] : cases) {
        const std::string text = encrypt(c, name.c_str(), plain);
        // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
        // The integer division must come first.
        EXPECT_EQ(text.size(), (plain.size() + 2) / 3 * 4) << plain.size();  // 1, 2 and 4 bytes included
        EXPECT_EQ(decrypt(c, name.c_str(), text), plain) << plain.size();
        ours.push_back(text);
        json += std::string(json.size() > 1 ? "," : "") + "[\"" + name + "\",\"" + jsonText(plain) + "\"]";
    }
    json += "]";
    ytesting::TempDir dir("yalo-crypto");
    const std::string input = dir.write("cases.json", json);
    // The independent implementation that the add-on's playlist cipher test also uses.
    const char* source = getenv("YALO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string reference = std::string(source) + "/player_support/crypto/tests/cipher_reference.py";
    // The shell is needed for the input redirection. The script and the input file arrive as $0
    // and $1, so paths with spaces stay whole.
    const ytesting::ToolResult r =
        ytesting::runTool("/bin/sh", {"-c", "/usr/bin/python3 \"$0\" < \"$1\"", reference, input});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string expected = "[";
    // The output is compared as plain text, so the comma with a space and the final newline must
    // match how the script prints its list.
    for (const auto& t : ours) expected += std::string(expected.size() > 1 ? ", " : "") + "\"" + t + "\"";
    expected += "]\n";
    EXPECT_EQ(r.output, expected);
}

TEST(BufferCipher, SizesAndOutputRules) {
    YALOCrypto c;
    EXPECT_EQ(c.encryptBuffer("n", "abc", 3, nullptr, 0), 4);
    EXPECT_EQ(c.encryptBuffer("n", "abcde", 5, nullptr, 0), 8);
    EXPECT_EQ(c.encryptBuffer("n", "abcd", 4, nullptr, 0), 8);
    // A buffer one byte short is left as it is; the length is still returned.
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(c.encryptBuffer("n", "abcde", 5, out, 7), 8);
    EXPECT_EQ(std::string(out, 8), "########");
    const std::string text = encrypt(c, "n", "hello");
    // Four bytes are too few for "hello": the needed length 5 comes back and the buffer keeps its
    // marks.
    EXPECT_EQ(c.decryptBuffer("n", text.c_str(), static_cast<int>(text.size()), out, 4), 5);
    EXPECT_EQ(std::string(out, 8), "########");
    EXPECT_EQ(c.decryptBuffer("n", text.c_str(), static_cast<int>(text.size()), out, 5), 5);
    EXPECT_EQ(std::string(out, 8), "hello###");  // exactly the text, no terminating zero
}

TEST(BufferCipher, PlainTextEndsAtItsFirstZeroAndNamesMatter) {
    YALOCrypto c;
    // The explicit length keeps all five bytes; built from the literal alone, the string would
    // already stop at "ab".
    const std::string withZero("ab\0cd", 5);
    const std::string text = encrypt(c, "a.txt", withZero);
    EXPECT_EQ(decrypt(c, "a.txt", text), "ab");
    const std::string plain = "the lesson text";
    const std::string t1 = encrypt(c, "abc", plain);
    EXPECT_NE(encrypt(c, "cba", plain), t1);  // same letters, other order: other key
    // A third order of the same letters, so decrypting under a wrong name must not give the text
    // back either.
    EXPECT_NE(decrypt(c, "bca", t1), plain);
    EXPECT_EQ(decrypt(c, "abc", t1), plain);
}

TEST(BufferCipher, FailuresGiveTheirCodes) {
    YALOCrypto c;
    char out[16];
    // Each row breaks one argument: -65331 is a null name, -65334 null data, -65333 a length of
    // zero or less and -65332 text that cannot be decoded. In the last row twelve characters with
    // one pad make 8 bytes, more than the 2 + 1 allowed.
    struct { bool enc; const char* name; const char* data; int len; int code; } cases[] = {
        {true, nullptr, "x", 1, -65331}, {true, "n", nullptr, 1, -65334}, {true, "n", "x", 0, -65333},
        {true, "n", "x", -3, -65333},    {false, nullptr, "QQ==", 4, -65331}, {false, "n", nullptr, 4, -65334},
        {false, "n", "QQ==", 0, -65333}, {false, "n", "!!!!", 4, -65332},   {false, "n", "", 1, -65332},
        // Text longer than its stated length decodes to more than length + 1 bytes.
        {false, "n", "QUJDREVGR0g=", 2, -65332},
    };
    for (const auto& k : cases) {
        const int r = k.enc ? c.encryptBuffer(k.name, k.data, k.len, out, sizeof out)
                            : c.decryptBuffer(k.name, k.data, k.len, out, sizeof out);
        // Null data is replaced by a word, since a null character pointer must not be streamed.
        EXPECT_EQ(r, k.code) << (k.enc ? "encrypt " : "decrypt ") << (k.data ? k.data : "null") << " " << k.len;
    }
}

}  // namespace

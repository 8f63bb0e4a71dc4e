/*
 * Checks three things with GoogleTest: the text for each engine error code, the exact layout and
 * filtering of log lines, and the line cipher's output. The logging tests register a Capture sink,
 * log through the variadic entry point or the RTC_LOG macro, then compare the stored strings. Log
 * settings are shared static state, so the LogLineTest fixture resets them around each test. The
 * cipher tests first hold the DES helper against OpenSSL, then check LineCipher through a separate
 * decipher routine, length rules and fixed vectors.
 */
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "line_cipher.h"
#include "ytesting/des_reference.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

TEST(EngineErrors, EveryCodeHasItsText) {
  // Gaps inside the range, such as -9983, and values just outside it, -10001 and -9965, must fall
  // back to the unknown text. The last entry is the smallest int, written as a subtraction because
  // 2147483648 does not fit an int literal.
  const std::pair<int, const char*> table[] = {
      {0, "success"}, {-10000, "sdk not init"}, {-9999, "stream already exist"},
      {-9998, "stream resource not found"}, {-9997, "stream not push"}, {-9996, "stream start failed"},
      {-9995, "stream stop failed"}, {-9994, "stream conn failed"}, {-9993, "unknown error"},
      {-9992, "engine already init"}, {-9991, "engine not init"}, {-9990, "device source empty"},
      {-9989, "device start failed"}, {-9988, "internal link failed"}, {-9987, "stream already preview"},
      {-9986, "stream is not preview"}, {-9985, "param error"}, {-9984, "preview param error"},
      {-9983, "unknown error"}, {-9982, "unknown error"}, {-9981, "chain setup error"},
      {-9980, "chain start error"}, {-9979, "origins request error"}, {-9978, "edges request error"},
      {-9977, "protocol not support"}, {-9976, "privider not support"}, {-9975, "http client create error"},
      {-9974, "http init error"}, {-9973, "build error"}, {-9972, "memory failed"}, {-9971, "unknown error"},
      {-9970, "speaker start failed"}, {-9969, "unknown error"}, {-9968, "camera work stoped"},
      {-9967, "capture queue too big warning"}, {-9966, "unknown error"}, {-10001, "unknown error"},
      {-9965, "unknown error"}, {1, "unknown error"}, {2147483647, "unknown error"},
      {-2147483647 - 1, "unknown error"},
  };
  for (const auto& row : table) EXPECT_STREQ(yms::engineErrorToString(row.first), row.second) << row.first;
  // EXPECT_EQ on two char pointers compares addresses, not characters, so both unknown codes must
  // return the same stored string.
  EXPECT_EQ(yms::engineErrorToString(5), yms::engineErrorToString(6)) << "one static text";
}

// Keeps a copy of each delivered line in arrival order, so tests can check both the count and the
// text.
class Capture : public rtc::LogSink {
 public:
  void OnLogLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

using rtc::webrtc_logging_impl::LogArgType;

class LogLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::ResetForTesting();
    rtc::LogMessage::LogToStderr(false);
  }
  void TearDown() override { rtc::LogMessage::ResetForTesting(); }
};

TEST_F(LogLineTest, GoldenLinesWithoutTimestamps) {
  Capture sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  // The tags say how to read the arguments that follow, so order and types must match.
  // kLogMetadata takes two arguments, the file and the packed line and severity; kStringView also
  // takes two, a pointer and a length.
  const LogArgType fmt[] = {LogArgType::kLogMetadata, LogArgType::kInt, LogArgType::kCharP, LogArgType::kUInt,
                            LogArgType::kDouble, LogArgType::kCharP, LogArgType::kStdString, LogArgType::kVoidP,
                            LogArgType::kLongLong, LogArgType::kStringView, LogArgType::kEnd};
  std::string s = "str";
  // The line number sits above three severity bits, so 42u << 3 gives 336 before the severity is
  // added. The std::string goes in by address, and length 4 cuts "viewTAIL" to "view".
  rtc::webrtc_logging_impl::Log(fmt, "C:\\src/a\\b/engine.cc", (42u << 3) | rtc::LS_INFO, -5, "x", 7u, 0.25,
                                static_cast<const char*>(nullptr), &s, reinterpret_cast<const void*>(0xabcdef),
                                -9000000000LL, "viewTAIL", static_cast<size_t>(4));
  ASSERT_EQ(sink.lines.size(), 1u);
  // Only the part after the last slash or backslash of the path remains, values are joined without
  // separators, a null char pointer prints as (null), and the pointer is hex without 0x.
  EXPECT_EQ(sink.lines[0], "(engine.cc:42): -5x70.25(null)strabcdef-9000000000view\n");

  const LogArgType err[] = {LogArgType::kLogMetadataErr, LogArgType::kCharP, LogArgType::kEnd};
  // kLogMetadataErr takes two more integers after the metadata. Only the second, 2, shows in the
  // line, as eight hex digits and as its strerror text.
  rtc::webrtc_logging_impl::Log(err, "noslash.cc", (7u << 3) | rtc::LS_ERROR, 1, 2, "open");
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[1], "(noslash.cc:7): open : [0x00000002] " + std::string(strerror(2)) + "\n");

  const LogArgType early[] = {LogArgType::kLogMetadata, LogArgType::kInt, static_cast<LogArgType>(20),
                              LogArgType::kInt, LogArgType::kEnd};
  rtc::webrtc_logging_impl::Log(early, "f.cc", (1u << 3) | rtc::LS_WARNING, 1, 2);
  EXPECT_EQ(sink.lines.back(), "(f.cc:1): 1\n") << "an unknown code ends the list";

  const LogArgType bad[] = {LogArgType::kInt, LogArgType::kEnd};
  size_t before = sink.lines.size();
  rtc::webrtc_logging_impl::Log(bad, 3);
  EXPECT_EQ(sink.lines.size(), before) << "no metadata, no line";
  rtc::LogMessage::RemoveLogToStream(&sink);
}

TEST_F(LogLineTest, TimestampTagsAndThresholds) {
  Capture sink;
  rtc::LogMessage::LogTimestamps(true);
  rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  // IsNoop only tells whether a message might be wanted. The verbose message below passes this
  // check yet is still dropped by the sink's LS_INFO threshold, which leaves three lines.
  EXPECT_FALSE(rtc::LogMessage::IsNoop(rtc::LS_VERBOSE)) << "a sink is registered";
  RTC_LOG(LS_INFO) << "info " << 3;
  RTC_LOG(LS_ERROR) << "bad";
  RTC_LOG(LS_WARNING) << "warn";
  RTC_LOG(LS_VERBOSE) << "quiet";
  ASSERT_EQ(sink.lines.size(), 3u);
  // Info lines carry no severity tag, while errors and warnings put theirs before the thread id.
  // The patterns contain this source file's name, so renaming it breaks them.
  std::regex info(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\] \[TID:\d+\]\(log_test\.cpp:\d+\): info 3\n$)");
  std::regex error(R"(^\[[^\]]+\] \[LS_ERROR\]\[TID:\d+\]\(log_test\.cpp:\d+\): bad\n$)");
  std::regex warn(R"(^\[[^\]]+\] \[LS_WARNING\]\[TID:\d+\]\(log_test\.cpp:\d+\): warn\n$)");
  EXPECT_TRUE(std::regex_match(sink.lines[0], info)) << sink.lines[0];
  EXPECT_TRUE(std::regex_match(sink.lines[1], error)) << sink.lines[1];
  EXPECT_TRUE(std::regex_match(sink.lines[2], warn)) << sink.lines[2];
  Capture other;
  rtc::LogMessage::RemoveLogToStream(&other);  // not registered: nothing changes
  EXPECT_EQ(rtc::LogMessage::GetMinLogSeverity(), rtc::LS_INFO);
  rtc::LogMessage::RemoveLogToStream(&sink);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  // With the sink gone and debug output at LS_NONE, nothing is left to receive even an error.
  EXPECT_TRUE(rtc::LogMessage::IsNoop(rtc::LS_ERROR));
}

// ---- cipher -----------------------------------------------------------------
const uint8_t kKey[8] = {'Y', 'm', 's', '#', 'L', 'o', 'g', '8'};

TEST(LineCipherTest, TestRoutineAgreesWithOpenSsl) {
  ytesting::TestDes des{false, false, true, {}};
  const uint8_t keys[2][8] = {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}, {'Y', 'm', 's', '#', 'L', 'o', 'g', '8'}};
  for (const auto& key : keys) {
    des.setKey(key);
    DES_cblock k;
    memcpy(k, key, 8);
    DES_key_schedule ks;
    // The unchecked variant skips the parity test, which the second key would fail: 'Y' is 0x59,
    // with four set bits where DES expects an odd number.
    DES_set_key_unchecked(&k, &ks);
    for (const char* text : {"\x01\x23\x45\x67\x89\xAB\xCD\xEF", "log line", "\xff\xff\xff\xff\0\0\0\0"}) {
      DES_cblock in, expect;
      memcpy(in, text, 8);
      DES_ecb_encrypt(&in, &expect, &ks, DES_ENCRYPT);
      uint8_t got[8], back[8];
      des.run(reinterpret_cast<const uint8_t*>(text), got, false);
      EXPECT_EQ(0, memcmp(got, expect, 8));
      des.run(got, back, true);
      EXPECT_EQ(0, memcmp(back, text, 8));
    }
  }
}

TEST(LineCipherTest, MatchesAnIndependentDecipherAndKeepsLengthRules) {
  yms::LineCipher c;
  c.setKey(kKey);
  for (std::string text : {std::string("12345678"), std::string("[2025-01-01 00:00:00 000] line\n"),
                           std::string(1000, 'a') + "\n", std::string("\x01\xff\x80 binary", 10)}) {
    std::string line = c.encode(text);
    std::string back = ytesting::referenceDecipherLine(line, kKey);
    // The cipher fills the last block with zero bytes: 31 bytes gain one, 10 gain six, and 8 gain
    // none because of the outer % 8. The length is not stored, so the padding stays in the
    // deciphered text.
    std::string expect = text + std::string((8 - text.size() % 8) % 8, '\0');
    EXPECT_EQ(back, expect) << text;
  }
  EXPECT_EQ(c.encode(""), "");
  // Sizes follow from padding to 8 and then base64: 8 bytes give 12 characters with one '=', 9
  // become 16 and give 24 with two, and 24 give 32 with none.
  std::string e8 = c.encode("abcdefgh"), e9 = c.encode("abcdefghi"), e24 = c.encode(std::string(24, 'z'));
  EXPECT_EQ(e8.size(), 12u);
  EXPECT_EQ(e8.back(), '=');
  EXPECT_NE(e8[10], '=');
  EXPECT_EQ(e9.size(), 24u);
  EXPECT_EQ(e9.substr(22), "==");
  EXPECT_EQ(e24.size(), 32u);
  EXPECT_EQ(e24.find('='), std::string::npos);
  // Equal blocks give equal output (electronic code book).
  std::string two = c.encode("SAMEBLK!SAMEBLK!");
  // Sixteen cipher bytes decode to 18 because EVP_DecodeBlock counts the padding as zero bytes, so
  // 24 leaves room.
  std::vector<unsigned char> raw(24);
  EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(two.data()), static_cast<int>(two.size()));
  EXPECT_EQ(0, memcmp(raw.data(), raw.data() + 8, 8));
}

TEST(LineCipherTest, FixedVectorsMirrorRoundsAndDifferenceFromStandardDes) {
  yms::LineCipher c;
  c.setKey(kKey);
  EXPECT_EQ(c.encode("abcdefgh"), "o9OvQVGeyt0=");
  EXPECT_EQ(c.encode("hello"), "uOjEIwPcabQ=");
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, copy[8];
  memcpy(copy, block, 8);
  // Both block calls work in place, hence the saved copy to compare with.
  c.encryptBlock(block);
  EXPECT_NE(0, memcmp(block, copy, 8));
  c.decryptBlock(block);
  EXPECT_EQ(0, memcmp(block, copy, 8));
  // Standard DES with the same key gives other bytes.
  DES_cblock k, in, out;
  memcpy(k, kKey, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  memcpy(in, "abcdefgh", 8);
  DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
  // Both sides use the same base64 form and a full 8-byte block, so a difference can only come
  // from the block cipher itself.
  EXPECT_NE(c.encode("abcdefgh"), yms::LineCipher::base64(out, 8));
}

}  // namespace

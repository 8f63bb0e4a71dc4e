// The detection configuration: defaults, the 27-token file, and files that
// are not a whole configuration.
#include "ConfigureLoader.h"
#include "DetectionRules.h"
#include "ai_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace yaloaisdk {
namespace {

using aitest::defaultDetectionTokens;
using aitest::detectionText;

// Neither status nor configPath is compared, because callers arrive with status 0, 2 or 3 and with
// different paths. A passing call therefore says nothing about whether the file was read; each
// test checks InitStatus on its own.
void expectDefaults(const ConfigureLoader& c) {
  EXPECT_EQ("0.1.1.1", c.version);
  EXPECT_FLOAT_EQ(1.0f, c.handInterval);
  EXPECT_FLOAT_EQ(30.0f, c.distanceInterval);
  EXPECT_FLOAT_EQ(30.0f, c.attentionInterval);
  EXPECT_EQ(4, c.maxHandNum);
  EXPECT_EQ(3, c.maxDistanceFaceNum);
  EXPECT_EQ(3, c.maxAttentionFaceNum);
  EXPECT_FLOAT_EQ(0.5f, c.uploadRate);
  EXPECT_FLOAT_EQ(2.0f, c.blurThreshold);
  EXPECT_EQ(10, c.blurRowStep);
  EXPECT_EQ(10, c.blurColStep);
  EXPECT_FLOAT_EQ(100.0f, c.angle0Limit);
  EXPECT_FLOAT_EQ(20.0f, c.angle2Limit);
  EXPECT_EQ(2, c.attentionQueueLength);
  EXPECT_EQ(1, c.handQueueLength);
  EXPECT_FLOAT_EQ(1.0f, c.handMinVotes);
  // Classes 0 to 8 share 0.7, while class 9 gets 1.1, which no score up to 1 can exceed.
  std::vector<float> thresholds(9, 0.7f);
  thresholds.push_back(1.1f);
  EXPECT_EQ(thresholds, c.gestureThresholds);
  EXPECT_FLOAT_EQ(0.6f, c.iouThreshold);
  EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5}), c.numberGestures);
  EXPECT_EQ((std::set<int>{6, 7, 8}), c.specialGestures);
  // A failed ASSERT leaves only this helper, and the calling test goes on. It has to stand before
  // the at() calls, which throw on a missing key.
  ASSERT_EQ(10u, c.gestureNames.size());
  EXPECT_EQ("tiny_heart", c.gestureNames.at(8));
  EXPECT_EQ("hand", c.gestureNames.at(9));
}

// Floats are compared exactly, which works because both sides come from the same text or from a
// copy. Path and status count too, so loaders of two different paths are unequal even when both
// fell back to the defaults.
bool sameValues(const ConfigureLoader& a, const ConfigureLoader& b) {
  return a.version == b.version && a.handInterval == b.handInterval && a.distanceInterval == b.distanceInterval &&
         a.attentionInterval == b.attentionInterval && a.maxHandNum == b.maxHandNum &&
         a.maxDistanceFaceNum == b.maxDistanceFaceNum && a.maxAttentionFaceNum == b.maxAttentionFaceNum &&
         a.uploadRate == b.uploadRate && a.blurThreshold == b.blurThreshold && a.blurRowStep == b.blurRowStep &&
         a.blurColStep == b.blurColStep && a.configPath == b.configPath &&
         a.faceScore1Threshold == b.faceScore1Threshold && a.faceScore0Threshold == b.faceScore0Threshold &&
         a.angle0Limit == b.angle0Limit && a.angle1Limit == b.angle1Limit && a.angle2Limit == b.angle2Limit &&
         a.faceAreaThreshold == b.faceAreaThreshold && a.attentionQueueLength == b.attentionQueueLength &&
         a.noFaceMinVotes == b.noFaceMinVotes && a.attentionMinVotes == b.attentionMinVotes &&
         a.handQueueLength == b.handQueueLength && a.handMinVotes == b.handMinVotes &&
         a.gestureThresholds == b.gestureThresholds && a.iouThreshold == b.iouThreshold &&
         a.numberGestures == b.numberGestures && a.specialGestures == b.specialGestures &&
         a.gestureNames == b.gestureNames && a.status == b.status;
}

TEST(ConfigureLoader, MissingFileKeepsTheDefaults) {
  aitest::TempDir dir;
  ConfigureLoader c(dir.dir() + "absent.txt");
  // Code 2 means the file did not open, code 3 that it opened but did not read. The path asked for
  // is kept even after the failure.
  EXPECT_EQ(2, c.InitStatus());
  EXPECT_EQ("0.1.1.1", c.getVersion());
  EXPECT_EQ(dir.dir() + "absent.txt", c.configPath);
  expectDefaults(c);
  // A folder is not a configuration file either.
  EXPECT_EQ(2, ConfigureLoader(dir.dir()).InitStatus());
}

TEST(ConfigureLoader, ReadsEveryTokenInFileOrder) {
  aitest::TempDir dir;
  // Neighbours that are equal in the default file differ here, such as 20 and 40, 0.3 and 0.4, or
  // 3 and 4, so two fields read in swapped order show up.
  const std::vector<std::string> tokens = {
      "2.3.4.5", "1.5", "20", "40", "6", "2", "5", "0.25", "0.3", "0.4", "90", "25", "15", "3", "4", "0.35",
      "3", "1", "2", "7.5", "2", "2", "0.8,0.9,1e-1,", "0.45", "1,2", "7,8,9", "a,,c"};
  // detectionText ends tokens 2, 5, 8 and so on with a newline and the others with a space and a
  // tab, so the reader has to split on any mix of whitespace.
  const std::string path = dir.write("detect.txt", detectionText(tokens));
  ConfigureLoader c(path);
  ASSERT_EQ(0, c.InitStatus());
  EXPECT_EQ("2.3.4.5", c.getVersion());
  EXPECT_FLOAT_EQ(1.5f, c.handInterval);
  EXPECT_FLOAT_EQ(20.0f, c.distanceInterval);
  EXPECT_FLOAT_EQ(40.0f, c.attentionInterval);
  EXPECT_EQ(6, c.maxHandNum);
  EXPECT_EQ(2, c.maxDistanceFaceNum);
  EXPECT_EQ(5, c.maxAttentionFaceNum);
  EXPECT_FLOAT_EQ(0.25f, c.uploadRate);
  // The score0 threshold comes first in the file.
  EXPECT_FLOAT_EQ(0.3f, c.faceScore0Threshold);
  EXPECT_FLOAT_EQ(0.4f, c.faceScore1Threshold);
  EXPECT_FLOAT_EQ(90.0f, c.angle0Limit);
  EXPECT_FLOAT_EQ(25.0f, c.angle1Limit);
  EXPECT_FLOAT_EQ(15.0f, c.angle2Limit);
  EXPECT_EQ(3, c.blurRowStep);
  EXPECT_EQ(4, c.blurColStep);
  EXPECT_FLOAT_EQ(0.35f, c.faceAreaThreshold);
  EXPECT_EQ(3, c.attentionQueueLength);
  EXPECT_EQ(1, c.noFaceMinVotes);
  EXPECT_EQ(2, c.attentionMinVotes);
  // The blur threshold is read after the vote settings.
  EXPECT_FLOAT_EQ(7.5f, c.blurThreshold);
  EXPECT_EQ(2, c.handQueueLength);
  EXPECT_FLOAT_EQ(2.0f, c.handMinVotes);
  // A trailing comma adds nothing; empty names are names.
  EXPECT_EQ((std::vector<float>{0.8f, 0.9f, 0.1f}), c.gestureThresholds);
  EXPECT_FLOAT_EQ(0.45f, c.iouThreshold);
  EXPECT_EQ((std::set<int>{1, 2}), c.numberGestures);
  EXPECT_EQ((std::set<int>{7, 8, 9}), c.specialGestures);
  // Keys are positions in the list: the empty piece takes key 1, so "c" stays at 2 instead of
  // moving up.
  EXPECT_EQ((std::map<int, std::string>{{0, "a"}, {1, ""}, {2, "c"}}), c.gestureNames);

  // The default file reads back as the defaults.
  ConfigureLoader d(dir.write("defaults.txt", detectionText(defaultDetectionTokens())));
  // Without this check a failed read would pass as well, since it leaves the same defaults behind.
  EXPECT_EQ(0, d.InitStatus());
  expectDefaults(d);
}

TEST(ConfigureLoader, TextThatIsNotAWholeConfigurationRestoresTheDefaults) {
  struct Case {
    const char* what;
    size_t token;  // index of the token to replace, or SIZE_MAX to cut the file
    std::string text;
    size_t keep;   // tokens kept when cutting
  };
  // One bad piece rejects the whole file. 1e99 is a well-formed number but lies beyond the float
  // maximum of about 3.4e38. An empty piece is an error between commas, though a trailing comma is
  // accepted. Keeping 22 tokens drops everything from the threshold list on; keeping 26 drops only
  // the gesture names.
  const std::vector<Case> cases = {
      {"threshold piece not a number", 22, "0.7,x,0.7,0.7,0.7,0.7,0.7,0.7,0.7,1.1", SIZE_MAX},
      {"empty threshold piece between commas", 22, "0.7,,0.7", SIZE_MAX},
      {"threshold out of range", 22, "0.7,1e99", SIZE_MAX},
      {"gesture set piece not a number", 24, "0,one,2", SIZE_MAX},
      {"number token that does not read", 1, "fast", SIZE_MAX},
      {"int token that does not read", 13, "ten", SIZE_MAX},
      {"file ends after token 22", SIZE_MAX, "", 22},
      {"file ends after token 26", SIZE_MAX, "", 26},
      {"empty file", SIZE_MAX, "", 0},
  };
  aitest::TempDir dir;
  for (const Case& k : cases) {
    std::vector<std::string> tokens = defaultDetectionTokens();
    tokens[0] = "9.9.9.9";
    tokens[4] = "7";  // maxHandNum, before any fault
    size_t keep = SIZE_MAX;
    if (k.token == SIZE_MAX)
      keep = k.keep;
    else
      tokens[k.token] = k.text;
    // Each case overwrites the same file. The stream inside write is closed before the path is
    // returned, so the loader sees the full text.
    ConfigureLoader c(dir.write("bad.txt", detectionText(tokens, keep)));
    SCOPED_TRACE(k.what);
    EXPECT_EQ(3, c.InitStatus());
    expectDefaults(c);
  }
}

TEST(ConfigureLoader, PathThatIsNotUtf8IsAReadError) {
  aitest::TempDir dir;
  // The bytes ff and fe never occur in UTF-8. The content is a valid configuration, so only the
  // name can cause the error.
  const std::string path = dir.write("bad\xff\xfe.txt", detectionText(defaultDetectionTokens()));
  // If the file system refused such a name, the loader would be tested on an absent file instead.
  ASSERT_TRUE(std::filesystem::exists(path));
  ConfigureLoader c(path);
  EXPECT_EQ(3, c.InitStatus());
  expectDefaults(c);
}

TEST(ConfigureLoader, WindowsAndStepsBelowOneAreClamped) {
  aitest::TempDir dir;
  std::vector<std::string> tokens = defaultDetectionTokens();
  tokens[13] = "0";   // blurRowStep
  tokens[14] = "-3";  // blurColStep
  tokens[16] = "0";   // attentionQueueLength
  tokens[20] = "-1";  // handQueueLength
  ConfigureLoader c(dir.write("zero.txt", detectionText(tokens)));
  // Values that are too low are adjusted and the file still counts as read, unlike a token that is
  // no number.
  ASSERT_EQ(0, c.InitStatus());
  EXPECT_EQ(1, c.blurRowStep);
  EXPECT_EQ(1, c.blurColStep);
  EXPECT_EQ(1, c.attentionQueueLength);
  EXPECT_EQ(1, c.handQueueLength);
}

TEST(ConfigureLoader, ThreeGestureNamesLeaveHigherClassesUnnamed) {
  aitest::TempDir dir;
  std::vector<std::string> tokens = defaultDetectionTokens();
  tokens[26] = "one,two,three";
  ConfigureLoader c(dir.write("names.txt", detectionText(tokens)));
  ASSERT_EQ(0, c.InitStatus());
  EXPECT_EQ(3u, c.gestureNames.size());
  HandPredict hand(c);
  // The fifth value of a candidate is its class, so class 2 takes the third name.
  EXPECT_EQ("three", hand.finalResult({{0, 0, 10, 10, 2, 0.9f}}));
  EXPECT_EQ("", hand.finalResult({{0, 0, 10, 10, 3, 0.9f}}));
  // Both candidates, special class 6 and number class 4, lack a name, so the answer is empty
  // whichever one wins.
  EXPECT_EQ("", hand.finalResult({{0, 0, 10, 10, 6, 0.9f}, {20, 0, 40, 10, 4, 0.9f}}));
}

TEST(ConfigureLoader, LoadersOfOnePathAndCopiesHoldEqualValues) {
  aitest::TempDir dir;
  std::vector<std::string> tokens = defaultDetectionTokens();
  tokens[0] = "3.1.4.1";
  tokens[22] = "0.6,0.65";
  const std::string path = dir.write("same.txt", detectionText(tokens));
  ConfigureLoader a(path), b(path);
  EXPECT_TRUE(sameValues(a, b));
  ConfigureLoader copy(a);
  EXPECT_TRUE(sameValues(a, copy));
  // The target starts with status 2, another path and ten thresholds, so the assignment has to
  // replace all of these, shrinking the list to two entries.
  ConfigureLoader assigned(dir.dir() + "absent");
  // Shows that the two differ beforehand, which gives the last comparison its meaning.
  EXPECT_FALSE(sameValues(a, assigned));
  assigned = b;
  EXPECT_TRUE(sameValues(a, assigned));
}

}  // namespace
}  // namespace yaloaisdk

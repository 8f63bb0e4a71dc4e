// The blur check, the gesture vote, the attention vote and the distance
// check.
#include "ConfigureLoader.h"
#include "DetectionRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace yaloaisdk {
namespace {

ConfigureLoader defaults() { return ConfigureLoader("/nonexistent/detect.txt"); }

// A sharp frame: a one-pixel checkerboard of 0 and 200 in every channel.
std::vector<uint8_t> sharpImage(int h, int w, int channels = 3) {
  std::vector<uint8_t> img(static_cast<size_t>(h) * w * channels);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < channels; ++k) img[(static_cast<size_t>(r) * w + c) * channels + k] = (r + c) % 2 ? 200 : 0;
  return img;
}

std::vector<uint8_t> greyImage(int h, int w) { return std::vector<uint8_t>(static_cast<size_t>(h) * w * 3, 128); }

// x1, y1, x2, y2, angle0, angle1, angle2, score0, score1.
std::vector<float> face(float x1, float y1, float x2, float y2, float angle0, float score0, float score1) {
  return {x1, y1, x2, y2, angle0, 0, 0, score0, score1};
}

TEST(BlurCheck, UniformAndTooSmallFramesAreBlurredSharpOnesAreNot) {
  const ConfigureLoader c = defaults();
  const auto grey = greyImage(64, 64);
  EXPECT_TRUE(isBlurImage(grey.data(), 64, 64, 3, c));
  const auto sharp = sharpImage(64, 64);
  EXPECT_FALSE(isBlurImage(sharp.data(), 64, 64, 3, c));
  // Two rows or two columns give no sample, whatever the content.
  const auto twoRows = sharpImage(2, 64);
  EXPECT_TRUE(isBlurImage(twoRows.data(), 2, 64, 3, c));
  const auto twoCols = sharpImage(64, 2);
  EXPECT_TRUE(isBlurImage(twoCols.data(), 64, 2, 3, c));
  EXPECT_TRUE(isBlurImage(nullptr, 64, 64, 3, c));
  // Sampling reads single bytes: a one-channel frame works the same way.
  const auto gray1 = sharpImage(32, 32, 1);
  EXPECT_FALSE(isBlurImage(gray1.data(), 32, 32, 1, c));
}

TEST(BlurCheck, GreyFrameGivesNoGestureEmptiesTheAttentionQueueAndIsNotTooClose) {
  const ConfigureLoader c = defaults();
  const auto grey = greyImage(64, 64);
  const auto sharp = sharpImage(64, 64);
  HandPredict hand(c);
  EXPECT_EQ("", hand.getResult(grey.data(), 64, 64, 3, {0.1f, 0.1f, 0.9f, 0.9f}, {0}, {0.95f}, 1));
  EXPECT_EQ("one", hand.getResult(sharp.data(), 64, 64, 3, {0.1f, 0.1f, 0.9f, 0.9f}, {0}, {0.95f}, 1));

  AttentionDetail attention(c);
  const std::vector<float> big = face(0, 0, 1, 1, 0, 0.9f, 0.9f);
  EXPECT_EQ(1, attention.getAttention(sharp.data(), 64, 64, 3, big, 1, 9));
  EXPECT_EQ(1u, attention.queue().size());
  EXPECT_EQ(2, attention.getAttention(grey.data(), 64, 64, 3, big, 1, 9));
  EXPECT_TRUE(attention.queue().empty());

  EXPECT_TRUE(distanceDetail(sharp.data(), 64, 64, 3, big, 1, 9, c));
  EXPECT_FALSE(distanceDetail(grey.data(), 64, 64, 3, big, 1, 9, c));
}

TEST(GestureDecision, FinalResultPrefersSpecialGesturesThenTheWidestNumber) {
  HandPredict hand(defaults());
  // "two" (class 1) wide, "ok" (class 6) narrow: the special gesture wins.
  EXPECT_EQ("ok", hand.finalResult({{0, 0, 100, 10, 1, 0.9f}, {0, 0, 5, 10, 6, 0.9f}}));
  EXPECT_EQ("ok", hand.finalResult({{0, 0, 5, 10, 6, 0.9f}, {0, 0, 100, 10, 1, 0.9f}}));
  // Two numbers: the wider box wins; equal widths keep the first.
  EXPECT_EQ("three", hand.finalResult({{0, 0, 10, 10, 0, 0.9f}, {50, 0, 80, 10, 2, 0.9f}}));
  EXPECT_EQ("one", hand.finalResult({{0, 0, 30, 10, 0, 0.9f}, {50, 0, 80, 10, 2, 0.9f}}));
  EXPECT_EQ("", hand.finalResult({}));
  // A lone candidate is named whatever its set; beside others class 9 is in
  // neither set and ignored.
  EXPECT_EQ("hand", hand.finalResult({{0, 0, 10, 10, 9, 0.9f}}));
  EXPECT_EQ("five", hand.finalResult({{0, 0, 90, 10, 9, 0.9f}, {0, 0, 10, 10, 4, 0.9f}}));
  EXPECT_EQ("", hand.finalResult({{0, 0, 90, 10, 9, 0.9f}, {0, 0, 10, 10, 9, 0.9f}}));
}

TEST(GestureDecision, ThresholdsPerClassAndTheClassNineCase) {
  ConfigureLoader c = defaults();
  const auto img = sharpImage(100, 100);
  HandPredict strict(c);
  // The default 1.1 for class 9 lets no "hand" through.
  EXPECT_EQ("", strict.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {9}, {0.99f}, 1));
  // Scores must be strictly above the class's threshold.
  EXPECT_EQ("", strict.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {0}, {0.7f}, 1));
  c.gestureThresholds[9] = 0.5f;
  HandPredict loose(c);
  EXPECT_EQ("hand", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {9}, {0.8f}, 1));
  EXPECT_EQ("one", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.9f, 0.6f, 0.0f, 0.9f, 0.1f},
                                     {9, 0}, {0.8f, 0.8f}, 2));
  // A class without a threshold entry, and forged values, are skipped.
  EXPECT_EQ("", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {12}, {0.99f}, 1));
  EXPECT_EQ("", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {std::nanf("")}, {0.99f}, 1));
  EXPECT_EQ("", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {-1}, {0.99f}, 1));
  // A count beyond the arrays reads only what is there.
  EXPECT_EQ("one", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f, 0.5f, 0.5f}, {0}, {0.9f}, 1e9f));
  EXPECT_EQ("", loose.postProcess(img.data(), 100, 100, 3, {0.1f, 0.1f}, {0}, {0.9f}, 1));
  // Boxes are clamped to the frame; one that ends empty is skipped.
  EXPECT_EQ("", loose.postProcess(img.data(), 100, 100, 3, {1.2f, 0.1f, 1.5f, 0.5f}, {0}, {0.9f}, 1));
}

TEST(GestureDecision, OverlapOfExactlyTheThresholdIsKeptAboveItDropped) {
  HandPredict hand(defaults());
  // Inclusive pixel corners: [0,5]x[0,9] inside [0,9]x[0,9] overlaps 60/100.
  EXPECT_FLOAT_EQ(0.6f, hand.computerIou({0, 0, 5, 9, 0, 1}, {0, 0, 9, 9, 1, 1}));
  EXPECT_FLOAT_EQ(0.0f, hand.computerIou({0, 0, 5, 9, 0, 1}, {20, 20, 29, 29, 1, 1}));
  EXPECT_FLOAT_EQ(10.0f, hand.compareVal({5, 0, 15, 9, 0, 1}));
  // In a 128-pixel frame the fractions below are exact: "one" narrow first,
  // "two" wider second.
  const auto img = sharpImage(128, 128);
  const float n9 = 9.0f / 128, n5 = 5.0f / 128, n6 = 6.0f / 128;
  EXPECT_EQ("two", hand.postProcess(img.data(), 128, 128, 3, {0, 0, n9, n5, 0, 0, n9, n9}, {0, 1}, {0.9f, 0.9f}, 2));
  EXPECT_EQ("one", hand.postProcess(img.data(), 128, 128, 3, {0, 0, n9, n6, 0, 0, n9, n9}, {0, 1}, {0.9f, 0.9f}, 2));
}

TEST(GestureDecision, VotesOverTheWindow) {
  ConfigureLoader c = defaults();
  c.handQueueLength = 3;
  c.handMinVotes = 2;
  HandPredict hand(c);
  const auto sharp = sharpImage(64, 64);
  const auto grey = greyImage(64, 64);
  const std::vector<float> box = {0.1f, 0.1f, 0.9f, 0.9f};
  EXPECT_EQ("", hand.getResult(sharp.data(), 64, 64, 3, box, {0}, {0.9f}, 1));
  EXPECT_EQ("", hand.getResult(grey.data(), 64, 64, 3, box, {0}, {0.9f}, 1));
  // "one", "", "one": two votes for "one".
  EXPECT_EQ("one", hand.getResult(sharp.data(), 64, 64, 3, box, {0}, {0.9f}, 1));
  EXPECT_EQ(2u, hand.queue().size());
  // The window slides: "", "one", "two" has one vote each.
  EXPECT_EQ("", hand.getResult(sharp.data(), 64, 64, 3, box, {1}, {0.9f}, 1));
  // "one", "two", "two".
  EXPECT_EQ("two", hand.getResult(sharp.data(), 64, 64, 3, box, {1}, {0.9f}, 1));
  // Ties go to the first label in byte order.
  c.handMinVotes = 1;
  HandPredict anyVote(c);
  anyVote.getResult(sharp.data(), 64, 64, 3, box, {2}, {0.9f}, 1);
  anyVote.getResult(sharp.data(), 64, 64, 3, box, {0}, {0.9f}, 1);
  EXPECT_EQ("one", anyVote.getResult(sharp.data(), 64, 64, 3, box, {2}, {0.9f}, 1));
  anyVote.clear();
  EXPECT_TRUE(anyVote.queue().empty());
}

TEST(AttentionDecision, FaceStatesAndAngles) {
  const ConfigureLoader c = defaults();
  EXPECT_EQ(0, faceState(0.5f, 0.9f, c));
  EXPECT_EQ(1, faceState(0.9f, 0.5f, c));
  EXPECT_EQ(2, faceState(0.9f, 0.51f, c));
  EXPECT_TRUE(isAngleValid(-99, 29, -19, c));
  EXPECT_FALSE(isAngleValid(100, 0, 0, c));
  EXPECT_FALSE(isAngleValid(0, -30, 0, c));
  EXPECT_FALSE(isAngleValid(0, 0, std::nanf(""), c));

  AttentionDetail a(c);
  const auto img = sharpImage(32, 32);
  // score1 above and score0 at its threshold: attentive, angles unread.
  EXPECT_EQ(1, a.attentionDetail(img.data(), 32, 32, 3, face(0, 0, 1, 1, 500, 0.5f, 0.9f), 1, 9));
  EXPECT_EQ(0, a.attentionDetail(img.data(), 32, 32, 3, face(0, 0, 1, 1, 500, 0.9f, 0.9f), 1, 9));
  EXPECT_EQ(-1, a.attentionDetail(img.data(), 32, 32, 3, face(0, 0, 1, 1, 0, 0.9f, 0.1f), 1, 9));
  // One attentive face among inattentive ones makes the frame attentive;
  // faces past maxAttentionFaceNum (3) are not read.
  std::vector<float> four;
  for (int i = 0; i < 3; ++i) {
    const auto f = face(0, 0, 1, 1, 500, 0.9f, 0.9f);
    four.insert(four.end(), f.begin(), f.end());
  }
  const auto good = face(0, 0, 1, 1, 0, 0.9f, 0.9f);
  four.insert(four.end(), good.begin(), good.end());
  EXPECT_EQ(0, a.attentionDetail(img.data(), 32, 32, 3, four, 4, 9));
  std::swap_ranges(four.begin(), four.begin() + 9, four.begin() + 27);
  EXPECT_EQ(1, a.attentionDetail(img.data(), 32, 32, 3, four, 4, 9));
  // A face count beyond the array reads only whole faces.
  EXPECT_EQ(-1, a.attentionDetail(img.data(), 32, 32, 3, std::vector<float>(5, 0.9f), 3, 9));
}

TEST(AttentionDecision, VotesOverWindowOfTwo) {
  const auto img = sharpImage(32, 32);
  const std::vector<float> attentive = face(0, 0, 1, 1, 0, 0.9f, 0.9f);
  const std::vector<float> inattentive = face(0, 0, 1, 1, 500, 0.9f, 0.9f);
  const std::vector<float> none;
  struct Case {
    const char* what;
    const std::vector<float>* first;
    const std::vector<float>* second;
    int answer;
  };
  const Case cases[] = {
      {"1 then -1: tie, -1 lacks votes, 1 lacks votes", &attentive, &none, 1},
      {"-1, -1", &none, &none, -1},
      {"0, 0", &inattentive, &inattentive, 0},
      {"1, 1", &attentive, &attentive, 1},
      {"0 then 1", &inattentive, &attentive, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    AttentionDetail a(defaults());
    auto count = [](const std::vector<float>* f) { return static_cast<int>(f->size() / 9); };
    // The window is not full after one frame: undecided.
    EXPECT_EQ(1, a.getAttention(img.data(), 32, 32, 3, *k.first, count(k.first), 9));
    EXPECT_EQ(k.answer, a.getAttention(img.data(), 32, 32, 3, *k.second, count(k.second), 9));
    EXPECT_EQ(2u, a.queue().size());
  }
  // A window of one answers each frame alone and keeps no queue.
  ConfigureLoader one = defaults();
  one.attentionQueueLength = 1;
  AttentionDetail single(one);
  EXPECT_EQ(-1, single.getAttention(img.data(), 32, 32, 3, none, 0, 9));
  EXPECT_TRUE(single.queue().empty());
  // The queue never holds more than its window.
  AttentionDetail a(defaults());
  for (int i = 0; i < 5; ++i) a.updateAttentionQueue(i % 2);
  EXPECT_EQ((std::deque<int>{1, 0}), a.queue());
  a.clear();
  EXPECT_TRUE(a.queue().empty());
}

TEST(VoteWindows, LengthsBelowOneActAsOne) {
  ConfigureLoader c = defaults();
  c.attentionQueueLength = 0;
  c.handQueueLength = 0;
  const auto img = sharpImage(32, 32);
  AttentionDetail attention(c);
  HandPredict hand(c);
  for (int i = 0; i < 4; ++i) {
    attention.updateAttentionQueue(i);
    EXPECT_EQ(1, attention.getAttention(img.data(), 32, 32, 3, face(0, 0, 1, 1, 0, 0.9f, 0.9f), 1, 9));
    EXPECT_EQ("one", hand.getResult(img.data(), 32, 32, 3, {0.1f, 0.1f, 0.9f, 0.9f}, {0}, {0.9f}, 1));
    EXPECT_LE(attention.queue().size(), 1u);
    EXPECT_TRUE(hand.queue().empty());
  }
}

TEST(DistanceDecision, LargeConfidentFrontalFaceIsTooClose) {
  const ConfigureLoader c = defaults();
  const auto img = sharpImage(32, 32);
  struct Case {
    const char* what;
    std::vector<float> faces;
    bool tooClose;
  };
  const std::vector<Case> cases = {
      {"large frontal", face(0.1f, 0.1f, 0.9f, 0.9f, 0, 0.9f, 0.9f), true},
      {"small", face(0.4f, 0.4f, 0.6f, 0.6f, 0, 0.9f, 0.9f), false},
      {"turned away", face(0.1f, 0.1f, 0.9f, 0.9f, 120, 0.9f, 0.9f), false},
      {"score0 low", face(0.1f, 0.1f, 0.9f, 0.9f, 0, 0.5f, 0.9f), false},
      {"corners beyond the frame are cut to it", face(-3, -3, 0.6f, 5, 0, 0.9f, 0.9f), true},
      {"corners all outside", face(-3, -3, -1, -1, 0, 0.9f, 0.9f), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.tooClose, distanceDetail(img.data(), 32, 32, 3, k.faces, 1, 9, c));
  }
  // Only the first maxDistanceFaceNum faces count.
  std::vector<float> many;
  for (int i = 0; i < 3; ++i) {
    const auto f = face(0.4f, 0.4f, 0.6f, 0.6f, 0, 0.9f, 0.9f);
    many.insert(many.end(), f.begin(), f.end());
  }
  const auto big = face(0, 0, 1, 1, 0, 0.9f, 0.9f);
  many.insert(many.end(), big.begin(), big.end());
  EXPECT_FALSE(distanceDetail(img.data(), 32, 32, 3, many, 4, 9, c));
}

}  // namespace
}  // namespace yaloaisdk

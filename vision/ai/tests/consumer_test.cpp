// The consumer program, built on the public headers and linked against the
// shared library, runs the library end to end with the test models.
#include <gtest/gtest.h>

#include "ai_test_support.h"
#include "ytesting/process.h"

TEST(YaloAISDKConsumer, LinksAgainstTheSharedLibraryAndRunsMissions) {
  const char* bin = std::getenv("YALO_BIN_DIR");
  // Building a std::string from a null pointer is undefined, so the test stops here when the
  // variable is unset.
  ASSERT_NE(nullptr, bin);
  aitest::TempDir work;
  ytesting::ChildProcess child;
  child.start(std::string(bin) + "/yaloaisdk_consumer", {aitest::testModels(), work.path.string()}, {});
  const auto code = child.waitForExit(std::chrono::seconds(40));
  // No value means the program had not ended within 40 seconds; it must be ruled out before code
  // is dereferenced.
  ASSERT_TRUE(code.has_value()) << child.describe();
  EXPECT_EQ(0, *code) << child.describe();
  const std::string out = child.output();
  EXPECT_NE(std::string::npos, out.find("before init: status -1 version 0.0.0.0")) << out;
  EXPECT_NE(std::string::npos, out.find("after init: status 0 version 1.0.0.7")) << out;
  EXPECT_NE(std::string::npos,
            out.find("hand: two upload true\nStatus: 0, Predict time: ")) << out;
  // The search starts after the run time, which varies. The image data begins with pixel 0 (20,
  // 21, 22), followed by bytes of pixel 1 (220).
  EXPECT_NE(std::string::npos,
            out.find("ms, Upload true, Image name : hand-frame.jpg, image data: 20_21_22_220_220_, hand tf result: "
                     "0.1_0.2_0.5_0.4_3_0.92;0.3_0.6_0.7_0.9_1_0.81;\n"))
      << out;
  // Frame 1 is the second one and fills the vote window of two.
  EXPECT_NE(std::string::npos, out.find("attention 1: 1 upload true\n")) << out;
  EXPECT_NE(std::string::npos, out.find("attention tf result: 0.4_0.3_0.6_0.6_5_-3_2_0.9_0.95_;0.05_0.05_0.15_0.2_1_1_1_0.6_0.5_;"))
      << out;
  EXPECT_NE(std::string::npos, out.find("attention classifier: 1\n")) << out;
  EXPECT_NE(std::string::npos, out.find("consumer ok")) << out;
}

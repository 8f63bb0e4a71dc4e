// A caller of the AI inference library built on its public headers and
// linked against the shared library: initialises it with a detection
// configuration and a model and mission file, runs a one-shot hand call and
// an attention mission on synthetic frames, prints the answers and the
// diagnostic lines.
//
//   yaloaisdk_consumer <model folder> <work folder>
#include "YaloAISDK.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using yaloaisdk::YaloAISDK;

namespace {

// A frame with fine detail everywhere, so no decision takes it for blurred.
std::vector<unsigned char> detailedFrame(int width, int height) {
  std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        frame[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<unsigned char>((x + y) % 2 ? 220 : 20 + c);
  return frame;
}

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <model folder> <work folder>\n", argv[0]);
    return 2;
  }
  const std::string models = std::string(argv[1]) + "/";
  const std::string config = std::string(argv[2]) + "/detect.txt";
  std::ofstream(config) << "1.0.0.7 1 30 30 4 3 3 1.0 0.5 0.5 100 30 20 10 10 0.5 2 2 2 2 1 1\n"
                           "0.7,0.7,0.7,0.7,0.7,0.7,0.7,0.7,0.7,1.1 0.6 0,1,2,3,4,5 6,7,8\n"
                           "one,two,three,four,five,six,ok,thumb,tiny_heart,hand\n";

  std::printf("before init: status %d version %s\n", YaloAISDK::getStatus(), YaloAISDK::getVersions().c_str());
  YaloAISDK::init(config, models + "models.json", models, "");
  std::printf("after init: status %d version %s\n", YaloAISDK::getStatus(), YaloAISDK::getVersions().c_str());
  expect(YaloAISDK::getStatus() == 0, "status 0 after init");

  const int width = 224, height = 224;
  const std::vector<unsigned char> frame = detailedFrame(width, height);

  // One-shot hand call.
  std::string information;
  bool upload = false;
  const std::string hand = YaloAISDK::getHand(frame.data(), width, height, 3, "hand-frame.jpg", information, upload);
  std::printf("hand: %s upload %s\n%s\n", hand.c_str(), upload ? "true" : "false", information.c_str());
  expect(hand == "two", "hand gesture");
  expect(information.find(", hand tf result: ") != std::string::npos, "hand diagnostic line");

  // Attention through the instance: two frames fill the vote window.
  YaloAISDK* sdk = YaloAISDK::getInstance();
  int attention = 0;
  for (int i = 0; i < 2; ++i) {
    sdk->predict(frame.data(), width, height, 3, {"face_detection_with_angle"});
    attention = sdk->getAttention_v1();
    const bool sampled = sdk->isUploadImage("attention-" + std::to_string(i) + ".jpg");
    std::printf("attention %d: %d upload %s\n%s\n", i, attention, sampled ? "true" : "false",
                sdk->getExtraInformation().c_str());
  }
  expect(attention == 1, "attentive face");

  const int code = YaloAISDK::getAttention(frame.data(), width, height, 3, "class.jpg", information, upload);
  std::printf("attention classifier: %d\n%s\n", code, information.c_str());
  expect(code == 1, "classifier code");

  YaloAISDK::release();
  std::printf("after release: status %d\n", YaloAISDK::getStatus());
  expect(YaloAISDK::getStatus() == -1, "status -1 after release");
  std::printf("%s\n", failures == 0 ? "consumer ok" : "consumer failed");
  return failures == 0 ? 0 : 1;
}

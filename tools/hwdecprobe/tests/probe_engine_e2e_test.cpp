// The probe program with the real streaming engine and no render node:
// ffmpeg-made clips played through the engine's player kind in both modes,
// the verdict read back by Python's configparser and by the engine's own
// reader, and the engine's hardware-support report items arriving at the
// streaming service double.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "platform_os/inifile.h"
#include "probe_support.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "yms_core/yms_json.h"

namespace {

using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

class ProbeWithEngine : public ::testing::Test {
 protected:
  // A 3 s reference clip of the codec (each case makes only its own).
  void makeClip(const std::string& codec) {
    const std::string source = "testsrc2=s=320x240:r=25:d=3";
    std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (codec == "h264") args.insert(args.end(), {"-c:v", "libx264"});
    else args.insert(args.end(), {"-c:v", "libx265", "-x265-params", "log-level=error"});
    args.push_back(clips_.file(codec + ".mp4"));
    ASSERT_EQ(ytesting::runFfmpeg(args), 0);
  }

  void SetUp() override {
    service_.start();
    unlink(probetest::configPath().c_str());
    // The engine's report queue posts to this host over HTTPS, trusting the
    // double's authority.
    ASSERT_TRUE(platform_os::iniWriteString(probetest::configPath(), "config", "report_host",
                                            "127.0.0.1:" + std::to_string(service_.httpsPort())));
    ASSERT_TRUE(platform_os::iniWriteString(probetest::configPath(), "config", "ca_file", service_.caPath()));
  }
  void TearDown() override { service_.stop(); }

  platform_os::CapturedRun probe(const std::string& codec, const std::string& deadlineMs) {
    ytesting::ScopedEnv env(std::map<std::string, std::string>{{"YALO_HWDECPROBE_DEADLINE_MS", deadlineMs},
                                                               {"YMS_HW_DECODE_DEVICE", clips_.file("renderD128")}});
    return platform_os::runCaptured(probetest::binDir() + "/hwdecprobe", {clips_.path(), codec, "42", "log-e2e"},
                                    40000);
  }

  static std::string configparser(const std::string& codec) {
    auto r = platform_os::runCaptured(
        "python3",
        {"-c", "import configparser, sys\nc = configparser.ConfigParser()\nc.read(sys.argv[1])\nprint(c['hw'][sys.argv[2]])",
         probetest::configPath(), codec},
        20000);
    return r.status == platform_os::CapturedRun::Ok && r.exitCode == 0 ? r.output : "error: " + r.output;
  }

  // The hardware-support items the service received, in order.
  std::vector<YmsJsonObject> hwItems() {
    std::vector<YmsJsonObject> out;
    for (const auto& q : service_.requests("/report/add")) {
      YmsJsonValue v;
      if (q.body.compare(0, 5, "data=") != 0 || !v.fromJson(q.body.substr(5))) continue;
      YmsJsonObject o = v.toObject();
      if (o.has("hw_support")) out.push_back(o);
    }
    return out;
  }

  bool waitForItems(size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hwItems().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return hwItems().size() >= n;
  }

  ytesting::TempDir clips_{"hwdecprobe-clips"};
  ytesting::ServiceDouble service_;
  ytesting::StreamingServiceDouble streaming_{service_};
};

// No render node (the fixture's device path names nothing): the hardware
// play fails to open its decoder instead of decoding in software, so the
// verdict is the no-hardware one.
TEST_F(ProbeWithEngine, H264WithoutARenderNodeGivesTheNoHardwareVerdict) {
  makeClip("h264");
  const auto start = std::chrono::steady_clock::now();
  auto r = probe("h264", "15000");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, platform_os::CapturedRun::Ok) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_LT(seconds, 20.0);
  EXPECT_NE(r.output.find("h264: 0 and "), std::string::npos) << "no hardware picture: " << r.output;
  EXPECT_NE(r.output.find("verdict 0"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("timed out"), std::string::npos) << r.output;
  EXPECT_EQ(configparser("h264"), "0\n");
  EXPECT_EQ(probetest::verdict("h264"), "0");

  // The hardware stream's failure (as the engine words it: failed,
  // disconnected or connection failed), then the final "does not work".
  ASSERT_TRUE(waitForItems(2)) << "items: " << hwItems().size();
  std::map<int, YmsJsonObject> byCode;
  for (auto& item : hwItems()) byCode[item["hw_support"].toInt()] = item;
  std::string codes;
  for (const auto& kv : byCode) codes += std::to_string(kv.first) + " ";
  EXPECT_TRUE(byCode.count(-2) || byCode.count(-3) || byCode.count(-4)) << codes;
  EXPECT_TRUE(byCode.count(4) && !byCode.count(0) && !byCode.count(2)) << codes;
  EXPECT_EQ(byCode[4]["hw_decode_type"].toString(), "h264");
  EXPECT_EQ(byCode[4]["userId"].toUInt64(), 42u);
}

TEST_F(ProbeWithEngine, H265VerdictIsWrittenAndReported) {
  makeClip("h265");
  const auto start = std::chrono::steady_clock::now();
  // The run ends at its deadline (see below): a short one keeps the case short.
  auto r = probe("h265", "7000");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, platform_os::CapturedRun::Ok) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_LT(seconds, 20.0);
  // No hardware play, and the engine's software decoder takes H.264 only:
  // the verdict is "0".
  const std::string expected = "0";
  EXPECT_EQ(configparser("h265"), expected + "\n");
  EXPECT_EQ(probetest::verdict("h265"), expected);
  ASSERT_TRUE(waitForItems(1));
  auto items = hwItems();
  EXPECT_EQ(items.back()["hw_support"].toInt(), expected == "1" ? 3 : 5);
  EXPECT_EQ(items.back()["hw_decode_type"].toString(), "h265");
}

}  // namespace

/*
 * Exercises the synthetic cameras from the text that describes them to the pictures they deliver.
 * Parsing and pattern tests call the helpers directly, while the device and capture tests put the
 * text in the environment and go through VideoCaptureFactory, so the variable has to be set before
 * the factory is called. Each painted picture carries its own number in marks along the top, and
 * reading that number back shows order, loss and damage. Captured pictures arrive on another
 * thread and are checked after capture has stopped.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_frame/i420_buffer.h"

namespace webrtc {
namespace {

using videocapturemodule::ParseSyntheticCameras;
using videocapturemodule::ReadSyntheticPictureNumber;

// Keeps the camera text in the environment for one scope. The destructor unsets the variable
// instead of restoring an earlier value, so instances must not be nested.
class ScopedCameras {
 public:
  explicit ScopedCameras(const char* text) {
    setenv("YALO_SYNTHETIC_CAMERAS", text, 1);
  }
  ~ScopedCameras() { unsetenv("YALO_SYNTHETIC_CAMERAS"); }
};

// Stores one entry per picture in three vectors under one lock, so index i in each of them
// describes the same picture.
class Recorder : public VideoCaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(const int32_t, const VideoFrame& frame) override {
    const auto& b = frame.video_frame_buffer();
    std::lock_guard<std::mutex> lock(mu);
    numbers.push_back(ReadSyntheticPictureNumber(b->DataY(), b->StrideY(),
                                                 b->width(), b->height()));
    sizes.emplace_back(b->width(), b->height());
    threads.push_back(std::this_thread::get_id());
  }
  void OnCaptureDelayChanged(const int32_t, const int32_t) override {}

  // Guards the three vectors, which the capture thread appends to and the test thread reads.
  std::mutex mu;
  std::vector<int64_t> numbers;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::thread::id> threads;
};

TEST(SyntheticCameraText, ParsesDevicesCapabilitiesAndFlags) {
  // Entries end at a newline or a semicolon. Of the five devices here two are dropped, which
  // leaves Front, Back and Empty as indexes 0 to 2.
  const auto specs = ParseSyntheticCameras(
      "Front|cam-front|640x480@30,1280x720@15:MJPEG\n"
      "# comment line\n"
      "Back|cam-back|?,320x240@10|unreadable,nostart;"
      "Broken|cam-broken|12x@3;"          // bad capability: entry dropped
      "NoId||640x480@30;"                 // no id: dropped
      "Empty|cam-empty|");
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].name, "Front");
  ASSERT_EQ(specs[0].capabilities.size(), 2u);
  EXPECT_EQ(specs[0].capabilities[1].width, 1280);
  EXPECT_EQ(specs[0].capabilities[1].maxFPS, 15);
  EXPECT_EQ(specs[0].capabilities[1].rawType, kVideoMJPEG);
  EXPECT_EQ(specs[0].capabilities[0].rawType, kVideoI420);
  EXPECT_TRUE(specs[1].unreadable);
  EXPECT_TRUE(specs[1].fail_start);
  // The "?" entry stays in the list with a negative rate, so the indexes of later capabilities do
  // not shift.
  EXPECT_LT(specs[1].capabilities[0].maxFPS, 0);
  // An empty capability list is valid, unlike a malformed capability, which drops the whole
  // device.
  EXPECT_TRUE(specs[2].capabilities.empty());
  EXPECT_TRUE(ParseSyntheticCameras("").empty());
}

TEST(SyntheticCameraDeviceInfo, ListsDevicesAndLooksUpByPrefix) {
  ScopedCameras cams("A|usb-cam-a|640x480@30,?;B|bad|320x240@5|unreadable");
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(
      VideoCaptureFactory::CreateDeviceInfo(0));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->NumberOfDevices(), 2u);
  char name[8], id[256];
  ASSERT_EQ(info->GetDeviceName(0, name, sizeof(name), id, sizeof(id)), 0);
  EXPECT_STREQ(id, "usb-cam-a");
  char small[4];
  ASSERT_EQ(info->GetDeviceName(0, small, sizeof(small), id, sizeof(id)), 0);
  EXPECT_STREQ(small, "A");
  // Index 1 is counted but marked unreadable, while index 2 is past the end; both give -1.
  EXPECT_EQ(info->GetDeviceName(1, name, sizeof(name), id, sizeof(id)), -1);
  EXPECT_EQ(info->GetDeviceName(2, name, sizeof(name), id, sizeof(id)), -1);

  EXPECT_EQ(info->NumberOfCapabilities("usb-cam"), 2);   // beginning matches
  EXPECT_EQ(info->NumberOfCapabilities("cam-a"), -1);    // inside does not
  VideoCaptureCapability cap;
  EXPECT_EQ(info->GetCapability("usb-cam-a", 0, cap), 0);
  EXPECT_EQ(cap.width, 640);
  // The "?" capability is included in the count of 2, yet fetching it fails just like index 2,
  // which does not exist. Callers that loop up to the count must check each result.
  EXPECT_EQ(info->GetCapability("usb-cam-a", 1, cap), -1);
  EXPECT_EQ(info->GetCapability("usb-cam-a", 2, cap), -1);

  EXPECT_TRUE(VideoCaptureFactory::Create(0, "usb-cam"));
  EXPECT_FALSE(VideoCaptureFactory::Create(0, "cam-a"));
  EXPECT_FALSE(VideoCaptureFactory::Create(0, nullptr));
}

TEST(SyntheticCameraCapture, DeliversNumberedPicturesAtTheRateOnItsThread) {
  ScopedCameras cams("A|cam-a|320x240@25;N|cam-n|320x240@25|nostart");
  rtc::scoped_refptr<VideoCaptureModule> module =
      VideoCaptureFactory::Create(0, "cam-a");
  ASSERT_TRUE(module);
  Recorder rec;
  module->RegisterCaptureDataCallback(rec);
  VideoCaptureCapability cap;
  cap.width = 320;
  cap.height = 240;
  cap.maxFPS = 25;
  cap.rawType = kVideoI420;
  ASSERT_EQ(module->StartCapture(cap), 0);
  EXPECT_TRUE(module->CaptureStarted());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(module->StopCapture(), 0);
  EXPECT_FALSE(module->CaptureStarted());
  // Deregistering before rec is inspected matters because the module holds a plain reference to
  // it.
  module->DeRegisterCaptureDataCallback();

  std::lock_guard<std::mutex> lock(rec.mu);
  const size_t n = rec.numbers.size();
  // 800 ms at 25 per second: 20 pictures, plus the one at the start.
  EXPECT_GE(n, 12u);
  // The bounds allow two pictures more than the expected 21 and nine fewer, so a slow scheduler
  // passes but a doubled rate, about 41 pictures, does not.
  EXPECT_LE(n, 23u);
  for (size_t i = 0; i < n; ++i) {
    // Numbers start at 0 and rise by one, so a lost, repeated or reordered picture shows up as a
    // mismatch with its index.
    EXPECT_EQ(rec.numbers[i], static_cast<int64_t>(i));
    EXPECT_EQ(rec.sizes[i], std::make_pair(320, 240));
    EXPECT_EQ(rec.threads[i], rec.threads[0]);
  }
  EXPECT_NE(rec.threads[0], std::this_thread::get_id());
  const size_t after_stop = n;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec.numbers.size(), after_stop);

  // A camera with the nostart flag can still be created; the failure appears only in StartCapture,
  // which leaves the module not started.
  rtc::scoped_refptr<VideoCaptureModule> failing =
      VideoCaptureFactory::Create(0, "cam-n");
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->StartCapture(cap), -1);
  EXPECT_FALSE(failing->CaptureStarted());
}

TEST(SyntheticCameraPattern, PictureNumberSurvivesTheRoundTrip) {
  // The odd size 1281x721 has chroma planes of 641x361, which covers the rounding up.
  for (auto size : {std::make_pair(64, 48), std::make_pair(640, 480),
                    std::make_pair(1281, 721)}) {
    rtc::scoped_refptr<I420Buffer> b = I420Buffer::Create(size.first, size.second);
    // 0x80000001 sets the highest and lowest of the 32 bits. The 64-bit result keeps it positive
    // and so distinct from the -1 that means no number.
    for (uint32_t number : {0u, 1u, 0x80000001u, 123456u}) {
      videocapturemodule::DrawSyntheticPattern(
          number, b->width(), b->height(), b->MutableDataY(), b->StrideY(),
          b->MutableDataU(), b->StrideU(), b->MutableDataV(), b->StrideV());
      EXPECT_EQ(ReadSyntheticPictureNumber(b->DataY(), b->StrideY(), b->width(),
                                           b->height()),
                static_cast<int64_t>(number));
    }
  }
  // Nothing is painted here, but Create zeroes the planes, so the reader sees defined input and
  // still has to report -1.
  rtc::scoped_refptr<I420Buffer> tiny = I420Buffer::Create(16, 16);
  EXPECT_EQ(ReadSyntheticPictureNumber(tiny->DataY(), tiny->StrideY(), 16, 16), -1);
}

TEST(SyntheticCameraPattern, PsnrIsAgainstThePictureTheMarksName) {
  rtc::scoped_refptr<I420Buffer> b = I420Buffer::Create(321, 241);
  videocapturemodule::DrawSyntheticPattern(
      77, b->width(), b->height(), b->MutableDataY(), b->StrideY(),
      b->MutableDataU(), b->StrideU(), b->MutableDataV(), b->StrideV());
  // Captures b by reference, so each call measures the planes as they are at that moment,
  // including the damage done between calls.
  auto psnr = [&](int64_t* number) {
    return videocapturemodule::SyntheticPicturePsnr(
        b->DataY(), b->StrideY(), b->DataU(), b->StrideU(), b->DataV(),
        b->StrideV(), b->width(), b->height(), number);
  };
  int64_t number = -1;
  // An undamaged picture has zero squared error, for which the PSNR formula has no finite value;
  // 99 is the result in that case.
  EXPECT_EQ(psnr(&number), 99);
  EXPECT_EQ(number, 77);
  // One chroma sample 100 levels off, the last of its plane.
  uint8_t* last = b->MutableDataV() + 120 * b->StrideV() + 160;
  *last = static_cast<uint8_t>(*last > 128 ? *last - 100 : *last + 100);
  // The sample moves down when above 128 and up otherwise, so it cannot wrap and the squared error
  // is exactly 100 * 100 = 10000. With 77361 luma and 38962 chroma samples, 116323 in all, the
  // expected value is about 58.79 dB.
  const double samples = 321.0 * 241 + 2.0 * 161 * 121;
  EXPECT_NEAR(psnr(&number), 10 * std::log10(255.0 * 255 * samples / 10000),
              0.01);
  // A mark that is neither black nor white.
  memset(b->MutableDataY() + 4 * b->StrideY(), 128, 8);
  // At width 321 the marks are 8 pixels wide, so the grey run covers row 4 of the first one. With
  // no readable number there is no reference picture to compare with: the result is 0, and number
  // changes from 77 to -1.
  EXPECT_EQ(psnr(&number), 0);
  EXPECT_EQ(number, -1);
}

// Below the marks, every picture is the one before moved 4 pixels to the
// left, in luma and chroma alike, through every wrap of the pattern: a
// camera picture that jumps is a scene cut, which an encoder at a class's
// bitrate smears for half a second.
TEST(SyntheticCameraPattern, EachPictureIsTheOneBeforeMoved) {
  for (auto size : {std::make_pair(640, 480), std::make_pair(320, 240),
                    std::make_pair(250, 142)}) {
    const int w = size.first, h = size.second, cw = (w + 1) / 2,
              ch = (h + 1) / 2;
    rtc::scoped_refptr<I420Buffer> before = I420Buffer::Create(w, h);
    rtc::scoped_refptr<I420Buffer> after = I420Buffer::Create(w, h);
    auto draw = [](uint32_t number, I420Buffer* b) {
      videocapturemodule::DrawSyntheticPattern(
          number, b->width(), b->height(), b->MutableDataY(), b->StrideY(),
          b->MutableDataU(), b->StrideU(), b->MutableDataV(), b->StrideV());
    };
    // Height of the band of marks, which is left out because the number changes with every
    // picture. It gives 16 rows for width 640, 8 for 320 and 7 for 250.
    const int marks = w >= 32 * 16 ? 16 : std::max(1, std::min(8, w / 32));
    // A whole period of the chroma bars (a move of the width) and past it.
    const uint32_t pictures = static_cast<uint32_t>(w / 4 + 2);
    draw(0, before.get());
    for (uint32_t n = 1; n < pictures; ++n) {
      draw(n, after.get());
      // Counts matching rows, so that one assertion covers the whole picture. The last 4 luma
      // columns are new in each picture and have no counterpart in the one before.
      int moved = 0;
      for (int r = marks; r < h; ++r)
        moved += memcmp(after->DataY() + r * after->StrideY(),
                        before->DataY() + r * before->StrideY() + 4,
                        static_cast<size_t>(w - 4)) == 0;
      // Chroma has half the resolution, so the move is 2 samples. Rounding up skips a row shared
      // with the marks: with 7 mark rows, chroma row 3 covers luma rows 6 and 7, so checking
      // starts at row 4.
      for (int r = (marks + 1) / 2; r < ch; ++r) {
        moved += memcmp(after->DataU() + r * after->StrideU(),
                        before->DataU() + r * before->StrideU() + 2,
                        static_cast<size_t>(cw - 2)) == 0;
        moved += memcmp(after->DataV() + r * after->StrideV(),
                        before->DataV() + r * before->StrideV() + 2,
                        static_cast<size_t>(cw - 2)) == 0;
      }
      // For 640x480 this is 464 luma rows plus 2 * 232 chroma rows, 928 in all.
      ASSERT_EQ(moved, (h - marks) + 2 * (ch - (marks + 1) / 2))
          << w << "x" << h << ", picture " << n;
      // The newer picture becomes the reference, and the older buffer is painted over in the next
      // round.
      std::swap(before, after);
    }
  }
}

}  // namespace
}  // namespace webrtc

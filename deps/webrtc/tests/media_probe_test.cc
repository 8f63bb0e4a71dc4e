// Two copies of a library that runs the package's audio processing beside
// the layer's process thread, resampler and RTP classes, loaded and run at
// once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <future>

namespace {

TEST(RtcMediaProbe, AudioProcessingBesideTheLayerInTwoLibraries) {
  int (*run[2])() = {nullptr, nullptr};
  void* handles[2] = {dlopen(MEDIA_PROBE_A_PATH, RTLD_NOW | RTLD_LOCAL), dlopen(MEDIA_PROBE_B_PATH, RTLD_NOW | RTLD_LOCAL)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(nullptr, handles[i]) << dlerror();
    run[i] = reinterpret_cast<int (*)()>(dlsym(handles[i], "media_probe_run"));
    ASSERT_NE(nullptr, run[i]);
    // Nothing of the layer or the package is visible from outside.
    EXPECT_EQ(nullptr, dlsym(handles[i], "_ZN6webrtc5Clock16GetRealTimeClockEv"));
    EXPECT_EQ(nullptr, dlsym(handles[i], "_ZN6webrtc16AudioProcessing6CreateEv"));
  }
  auto a = std::async(std::launch::async, run[0]);
  auto b = std::async(std::launch::async, run[1]);
  EXPECT_EQ(100, a.get());
  EXPECT_EQ(100, b.get());
}

}  // namespace

/*
 * Exercises the audio level meter, the resampler, the trace-to-log bridge and the event, lock and
 * histogram wrappers through their public calls. The audio tests feed synthetic signals whose
 * level or frequency is known beforehand and compare the measured result. The trace test registers
 * a sink with the process-wide log, so it has to remove that sink before the sink goes out of
 * scope. The wrapper test uses real threads and short real waits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_processing/rms_level.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/critical_section_wrapper.h"
#include "system_wrappers/include/event_wrapper.h"
#include "system_wrappers/include/metrics.h"
#include "system_wrappers/include/sleep.h"
#include "system_wrappers/include/trace.h"
#include "test/tone_frequency.h"

#include <memory>
#include <thread>

namespace webrtc {
namespace {

TEST(RmsLevelTest, SilenceAndFullScale) {
  RMSLevel level;
  std::vector<int16_t> silence(480, 0);
  level.Process(silence.data(), silence.size());
  // The level is in dB below full scale with the sign dropped, so 0 is the loudest result and 127
  // is the one for silence.
  EXPECT_EQ(127, level.RMS());
  level.ProcessMuted(480);
  EXPECT_EQ(127, level.RMS());

  std::vector<int16_t> square(480);
  // Flips sign every 24 samples; with each sample at full scale the mean square is full scale too,
  // hence 0 dB.
  for (size_t i = 0; i < square.size(); ++i)
    square[i] = (i / 24) % 2 ? -32768 : 32767;
  level.Process(square.data(), square.size());
  EXPECT_EQ(0, level.RMS());

  // Half amplitude is 6 dB down.
  for (int16_t& s : square)
    s = s > 0 ? 16384 : -16384;
  level.Process(square.data(), square.size());
  EXPECT_EQ(6, level.RMS());
  EXPECT_EQ(127, level.RMS());  // RMS() starts a new measurement
}

using test::MeasureFrequency;

TEST(PushResamplerTest, FortyEightToFortyFourOneKeepsFrequency) {
  struct Case {
    int channels;
    // Lengths count samples over all channels of a 10 ms block: 48000 / 100 = 480 in and 44100 /
    // 100 = 441 out per channel, doubled for stereo.
    size_t in_len, out_len;
  } cases[] = {{1, 480, 441}, {2, 960, 882}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    PushResampler<int16_t> resampler;
    ASSERT_EQ(0, resampler.InitializeIfNeeded(48000, 44100, c.channels));
    std::vector<int16_t> out_left, out_right;
    std::vector<int16_t> in(c.in_len), out(c.out_len);
    // Counts frames across blocks, not within one, so the sine keeps its phase at block borders; a
    // restart in each block would distort the measured frequency.
    size_t n = 0;
    for (int block = 0; block < 50; ++block) {
      for (size_t i = 0; i < c.in_len / c.channels; ++i, ++n) {
        const double t = static_cast<double>(n) / 48000;
        for (int ch = 0; ch < c.channels; ++ch) {
          // Each channel gets its own tone, so swapped or mixed channels show up as a wrong
          // frequency.
          const double f = ch == 0 ? 1000 : 3000;
          in[i * c.channels + ch] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * f * t));
        }
      }
      ASSERT_EQ(static_cast<int>(c.out_len), resampler.Resample(in.data(), in.size(), out.data(), out.size()));
      if (block < 2)
        continue;  // the resampler's delay
      // Splits the interleaved output by channel. The 48 blocks kept give 48 * 441 = 21168 samples
      // per channel, or 0.48 s of tone.
      for (size_t i = 0; i < c.out_len / c.channels; ++i) {
        out_left.push_back(out[i * c.channels]);
        if (c.channels == 2) {
          out_right.push_back(out[i * c.channels + 1]);
        }
      }
    }
    EXPECT_NEAR(1000.0, MeasureFrequency(out_left, 44100), 2.0);
    if (c.channels == 2) {
      EXPECT_NEAR(3000.0, MeasureFrequency(out_right, 44100), 6.0);
    }
    // Not 10 ms, or no room for 10 ms: refused.
    EXPECT_EQ(-1, resampler.Resample(in.data(), in.size() - c.channels, out.data(), out.size()));
    EXPECT_EQ(-1, resampler.Resample(in.data(), in.size(), out.data(), out.size() - c.channels));
  }
  PushResampler<int16_t> bad;
  // Three channels are refused at setup.
  EXPECT_EQ(-1, bad.InitializeIfNeeded(48000, 44100, 3));
}

// Gathers log lines under a mutex, since lines can be delivered on whichever thread logs. The
// severity starts at LS_NONE, so a warning that never arrives fails the later LS_WARNING check.
class CollectingSink : public rtc::LogSink {
 public:
  void OnLogLine(const std::string& line, rtc::LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(line);
    if (line.find("trace warning") != std::string::npos)
      warning_severity = severity;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const std::string& l : lines)
      s += l;
    return s;
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
  rtc::LoggingSeverity warning_severity = rtc::LS_NONE;
};

TEST(TraceTest, TraceLinesReachTheLog) {
  CollectingSink sink;
  // Registered before tracing starts and at LS_VERBOSE, so that a stream message would be seen
  // here if the trace filter let it through.
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
  StartTraceToLog();
  WEBRTC_TRACE(kTraceWarning, kTraceAudioProcessing, -1, "trace warning %d", 42);
  WEBRTC_TRACE(kTraceStream, kTraceAudioProcessing, -1, "filtered out %d", 7);
  StopTraceToLog();
  WEBRTC_TRACE(kTraceWarning, kTraceAudioProcessing, -1, "after stop %d", 1);
  rtc::LogMessage::RemoveLogToStream(&sink);
  const std::string all = sink.all();
  EXPECT_NE(std::string::npos, all.find("trace warning 42")) << all;
  EXPECT_EQ(rtc::LS_WARNING, sink.warning_severity);
  EXPECT_EQ(std::string::npos, all.find("AUDIO PROC")) << all;  // the package's prefix is dropped
  EXPECT_EQ(std::string::npos, all.find("filtered out")) << all;
  EXPECT_EQ(std::string::npos, all.find("after stop")) << all;
}

// The package's event and lock through the layer's declarations: the calls
// land in the right slots of its classes.
TEST(PackageWrappersTest, EventLockSleepAndHistograms) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  EXPECT_EQ(kEventTimeout, event->Wait(10));
  EXPECT_TRUE(event->Set());
  // The signal set before this wait is kept until a wait consumes it, which is why the next wait
  // times out.
  EXPECT_EQ(kEventSignaled, event->Wait(1000));
  EXPECT_EQ(kEventTimeout, event->Wait(0));  // auto-reset

  std::unique_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionScoped scoped(lock.get());
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Two threads add 10000 each; an increment made outside the lock could be lost and leave the sum
  // short.
  EXPECT_EQ(20000, counter);
  {
    CriticalSectionScoped outer(lock.get());
    CriticalSectionScoped inner(lock.get());  // recursive
  }

  std::thread setter([&] {
    SleepMs(5);
    event->Set();
  });
  // Works in either order: if the setter runs first, its signal is still pending when the wait
  // begins.
  EXPECT_EQ(kEventSignaled, event->Wait(WEBRTC_EVENT_INFINITE));
  setter.join();

  // The package's histograms record nothing; the calls are safe.
  RTC_HISTOGRAM_COUNTS_1000("WebRTC.Video.Test", 5);
  RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.TestPercent", 50);
}

}  // namespace
}  // namespace webrtc

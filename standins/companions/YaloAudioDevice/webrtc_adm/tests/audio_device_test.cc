// The audio device module over the synthetic microphone and speaker of the
// audio device library: block cadence and formats, device lists, errors
// through the observer, and no transport call after a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "modules/utility/include/process_thread.h"
#include "test/tone_frequency.h"
#include "ytesting/temp_dir.h"

namespace webrtc {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

class RecordingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, const size_t n, const size_t bytes_per_sample,
                                  const size_t channels, const uint32_t rate, const uint32_t, const int32_t,
                                  const uint32_t, const bool, uint32_t&) override {
    if (rec_stopped) ++late_calls;
    std::lock_guard<std::mutex> l(mu);
    rec_calls.push_back({NowMs(), n, bytes_per_sample, channels, rate});
    const int16_t* s = static_cast<const int16_t*>(samples);
    for (size_t i = 0; i < n; ++i) captured_left.push_back(s[i * channels]);
    return 0;
  }
  int32_t NeedMorePlayData(const size_t n, const size_t bytes_per_sample, const size_t channels,
                           const uint32_t rate, void* out, size_t& n_out, int64_t*, int64_t*) override {
    if (play_stopped) ++late_calls;
    std::lock_guard<std::mutex> l(mu);
    play_calls.push_back({NowMs(), n, bytes_per_sample, channels, rate});
    int16_t* o = static_cast<int16_t*>(out);
    for (size_t i = 0; i < n; ++i, ++phase) {
      const auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * phase / rate));
      for (size_t c = 0; c < channels; ++c) o[i * channels + c] = v;
    }
    n_out = n;
    return 0;
  }

  struct Call {
    int64_t at_ms;
    size_t samples, bytes_per_sample, channels;
    uint32_t rate;
  };
  std::mutex mu;
  std::vector<Call> rec_calls, play_calls;
  std::vector<int16_t> captured_left;
  size_t phase = 0;
  std::atomic<bool> rec_stopped{false}, play_stopped{false};
  std::atomic<int> late_calls{0};
};

class CountingObserver : public AudioDeviceObserver {
 public:
  void OnErrorIsReported(const ErrorCode error) override {
    std::lock_guard<std::mutex> l(mu);
    errors.push_back(error);
    threads.push_back(std::this_thread::get_id());
  }
  void OnWarningIsReported(const WarningCode) override {}
  std::vector<ErrorCode> Errors() {
    std::lock_guard<std::mutex> l(mu);
    return errors;
  }
  std::mutex mu;
  std::vector<ErrorCode> errors;
  std::vector<std::thread::id> threads;
};

class AudioDeviceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::SetAudioDeviceFaults({});
    lib = getYaloAudioDevice();
    adm = AudioDeviceModule::Create(0, AudioDeviceModule::kWindowsCoreAudio);
    ASSERT_TRUE(adm);
    ASSERT_EQ(0, adm->Init());
    ASSERT_TRUE(adm->Initialized());
    adm->RegisterAudioCallback(&transport);
    adm->RegisterEventObserver(&observer);
  }
  void TearDown() override {
    test::SetAudioDeviceFaults({});
    if (adm) adm->Terminate();
    adm = nullptr;
    lib->setCaptureWavFile(nullptr);
    lib->release();
  }
  IYaloAudioDevice* lib = nullptr;
  rtc::scoped_refptr<AudioDeviceModule> adm;
  RecordingTransport transport;
  CountingObserver observer;
};

TEST_F(AudioDeviceModuleTest, DevicesAreTheLibrarysAndTheDefaultIsItsFirst) {
  ytesting::TempDir dir("adm");
  // A WAV microphone gives the library a second microphone.
  const std::string wav = dir.file("mic.wav");
  ASSERT_TRUE(lib->setPlayoutWavFile(wav.c_str()));
  IYaloAudioRenderSink* sink = lib->newRenderAudioSink(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lib->deleteRenderAudioSink(sink);
  ASSERT_TRUE(lib->setPlayoutWavFile(nullptr));
  ASSERT_TRUE(lib->setCaptureWavFile(wav.c_str()));

  struct Kind {
    int kind;
    int16_t count;
  } kinds[] = {{kYaloMicrophone, adm->RecordingDevices()}, {kYaloSpeaker, adm->PlayoutDevices()}};
  EXPECT_EQ(2, kinds[0].count);
  for (const Kind& k : kinds) {
    ASSERT_EQ(lib->getDeviceCount(k.kind), k.count);
    for (int i = 0; i < k.count; ++i) {
      char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
      char lname[kAdmMaxDeviceNameSize], lid[kAdmMaxGuidSize];
      const int32_t r = k.kind == kYaloMicrophone ? adm->RecordingDeviceName(i, name, guid)
                                                  : adm->PlayoutDeviceName(i, name, guid);
      ASSERT_EQ(0, r);
      ASSERT_TRUE(lib->getDeviceNameAndId(k.kind, i, lname, sizeof(lname), lid, sizeof(lid)));
      EXPECT_STREQ(lname, name);
      EXPECT_STREQ(lid, guid);
    }
  }
  char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
  EXPECT_EQ(-1, adm->RecordingDeviceName(2, name, guid));
  EXPECT_EQ(-1, adm->SetRecordingDevice(2));

  // The library's current microphone after InitRecording.
  auto current = [&] {
    char n[kAdmMaxDeviceNameSize], id[kAdmMaxGuidSize];
    EXPECT_TRUE(lib->getDeviceNameAndId(kYaloMicrophone, -1, n, sizeof(n), id, sizeof(id)));
    return std::string(id);
  };
  ASSERT_EQ(0, adm->RecordingDeviceName(1, name, guid));
  ASSERT_EQ(0, adm->SetRecordingDevice(1));
  ASSERT_EQ(0, adm->InitRecording());
  EXPECT_EQ(guid, current());
  EXPECT_EQ(-1, adm->SetRecordingDevice(0));  // not while initialised
  ASSERT_EQ(0, adm->StopRecording());
  ASSERT_EQ(0, adm->SetRecordingDevice(AudioDeviceModule::kDefaultDevice));
  ASSERT_EQ(0, adm->InitRecording());
  ASSERT_EQ(0, adm->RecordingDeviceName(0, name, guid));
  EXPECT_EQ(guid, current());
}

TEST_F(AudioDeviceModuleTest, BlocksOfTenMsAtEachFormat) {
  struct Format {
    uint32_t rate;
    bool stereo;
  } formats[] = {{48000, true}, {32000, false}};
  ytesting::TempDir dir("adm");
  for (const Format& f : formats) {
    SCOPED_TRACE(f.rate);
    {
      std::lock_guard<std::mutex> l(transport.mu);
      transport.rec_calls.clear();
      transport.play_calls.clear();
      transport.captured_left.clear();
    }
    const std::string wav = dir.file("out" + std::to_string(f.rate) + ".wav");
    ASSERT_TRUE(lib->setPlayoutWavFile(wav.c_str()));
    ASSERT_EQ(0, adm->SetRecordingSampleRate(f.rate));
    ASSERT_EQ(0, adm->SetPlayoutSampleRate(f.rate));
    ASSERT_EQ(0, adm->SetStereoRecording(f.stereo));
    ASSERT_EQ(0, adm->SetStereoPlayout(f.stereo));
    ASSERT_EQ(0, adm->SetRecordingDevice(AudioDeviceModule::kDefaultDevice));
    ASSERT_EQ(0, adm->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice));
    ASSERT_EQ(0, adm->InitRecording());
    ASSERT_EQ(0, adm->InitPlayout());
    EXPECT_EQ(-1, adm->SetStereoPlayout(!f.stereo));  // fixed once initialised
    const auto t0 = Clock::now();  // from the first start to the last stop
    ASSERT_EQ(0, adm->StartRecording());
    ASSERT_EQ(0, adm->StartPlayout());
    EXPECT_TRUE(adm->Recording());
    EXPECT_TRUE(adm->Playing());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(0, adm->StopRecording());
    ASSERT_EQ(0, adm->StopPlayout());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_TRUE(lib->setPlayoutWavFile(nullptr));

    std::lock_guard<std::mutex> l(transport.mu);
    const size_t channels = f.stereo ? 2 : 1;
    for (const auto* calls : {&transport.rec_calls, &transport.play_calls}) {
      // One block per 10 ms of real time (a loaded machine may lag a little).
      EXPECT_GE(calls->size(), static_cast<size_t>(secs * 100 * 0.8));
      EXPECT_LE(calls->size(), static_cast<size_t>(secs * 100) + 3);
      for (const auto& c : *calls) {
        ASSERT_EQ(f.rate / 100, c.samples);
        ASSERT_EQ(channels, c.channels);
        ASSERT_EQ(2 * channels, c.bytes_per_sample);
        ASSERT_EQ(f.rate, c.rate);
      }
    }
    // The library's tone microphone (440 Hz) arrives at the module's rate.
    EXPECT_NEAR(440.0, test::MeasureFrequency(transport.captured_left, static_cast<int>(f.rate)), 3.0);
    // The played 1 kHz tone reached the speaker's 48 kHz stereo mix.
    const std::string data = ytesting::readFile(wav);
    ASSERT_GT(data.size(), 44u + 48000u);
    std::vector<int16_t> left;
    for (size_t i = 44 + 4800 * 4; i + 4 <= data.size() - 4800; i += 4)
      left.push_back(static_cast<int16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8)));
    EXPECT_NEAR(1000.0, test::MeasureFrequency(left, 48000), 5.0);
  }
}

TEST_F(AudioDeviceModuleTest, InjectedErrorsReachTheObserverOnce) {
  // Without a process thread on the audio thread, with one on that thread.
  for (bool with_thread : {false, true}) {
    SCOPED_TRACE(with_thread);
    std::unique_ptr<ProcessThread> process;
    if (with_thread) {
      process = ProcessThread::Create("AdmProcess");
      process->RegisterModule(adm.get());
      process->Start();
    }
    {
      std::lock_guard<std::mutex> l(observer.mu);
      observer.errors.clear();
      observer.threads.clear();
    }
    ASSERT_EQ(0, adm->InitRecording());
    ASSERT_EQ(0, adm->InitPlayout());
    ASSERT_EQ(0, adm->StartRecording());
    ASSERT_EQ(0, adm->StartPlayout());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::AudioDeviceFaults faults;
    faults.recording_error = true;
    faults.playout_error = true;
    test::SetAudioDeviceFaults(faults);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (observer.Errors().size() < 2 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t rec_before, play_before;
    {
      std::lock_guard<std::mutex> l(transport.mu);
      rec_before = transport.rec_calls.size();
      play_before = transport.play_calls.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto errors = observer.Errors();
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ((std::vector<AudioDeviceObserver::ErrorCode>{AudioDeviceObserver::kRecordingError,
                                                          AudioDeviceObserver::kPlayoutError}),
              errors);
    {
      std::lock_guard<std::mutex> l(transport.mu);
      EXPECT_EQ(rec_before, transport.rec_calls.size());  // the failed directions deliver nothing
      EXPECT_EQ(play_before, transport.play_calls.size());
    }
    test::SetAudioDeviceFaults({});
    ASSERT_EQ(0, adm->StopRecording());
    ASSERT_EQ(0, adm->StopPlayout());
    if (with_thread) {
      process->DeRegisterModule(adm.get());
      process->Stop();
    }
  }
}

TEST_F(AudioDeviceModuleTest, NoTransportCallAfterStopWithTwoThreadsStartingAndStopping) {
  auto recorder = std::thread([&] {
    for (int i = 0; i < 25; ++i) {
      transport.rec_stopped = false;
      ASSERT_EQ(0, adm->InitRecording());
      ASSERT_EQ(0, adm->StartRecording());
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 * 15));
      ASSERT_EQ(0, adm->StopRecording());
      transport.rec_stopped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
  });
  auto player = std::thread([&] {
    for (int i = 0; i < 25; ++i) {
      transport.play_stopped = false;
      ASSERT_EQ(0, adm->InitPlayout());
      ASSERT_EQ(0, adm->StartPlayout());
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 12));
      ASSERT_EQ(0, adm->StopPlayout());
      transport.play_stopped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
  });
  recorder.join();
  player.join();
  EXPECT_EQ(0, transport.late_calls.load());
  std::lock_guard<std::mutex> l(transport.mu);
  EXPECT_GT(transport.rec_calls.size(), 10u);
  EXPECT_GT(transport.play_calls.size(), 10u);
}

TEST(AudioDeviceModuleCreate, FaultsAndStateBeforeInit) {
  test::AudioDeviceFaults faults;
  faults.create = true;
  test::SetAudioDeviceFaults(faults);
  EXPECT_FALSE(AudioDeviceModule::Create(2, AudioDeviceModule::kPlatformDefaultAudio));
  test::SetAudioDeviceFaults({});
  auto adm = CreateAudioDeviceModule(2, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_TRUE(adm);
  EXPECT_FALSE(adm->Initialized());
  EXPECT_EQ(-1, adm->InitRecording());
  EXPECT_EQ(-1, adm->StartRecording());
  EXPECT_EQ(-1, adm->StartPlayout());
  EXPECT_EQ(-1, adm->SetRecordingSampleRate(12345));
  ASSERT_EQ(0, adm->Init());
  uint32_t max = 0;
  ASSERT_EQ(0, adm->MaxMicrophoneVolume(&max));
  ASSERT_EQ(0, adm->SetMicrophoneVolume(max * 8 / 10));
  EXPECT_EQ(80, getYaloAudioDevice()->getVolume(kYaloMicrophone));
  EXPECT_EQ(-1, adm->SetMicrophoneVolume(max + 1));
  ASSERT_EQ(0, adm->SetMicrophoneVolume(max));
}

}  // namespace
}  // namespace webrtc

// The audio device module over the process's audio device library.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

namespace test {
namespace {
// Allocated once and not deleted, so the mutex stays usable for threads still running while static
// objects are destroyed at exit.
std::mutex& FaultsMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
// Returns a bare reference, so the caller must hold FaultsMutex for as long as it uses it.
AudioDeviceFaults& Faults() {
  static AudioDeviceFaults* f = new AudioDeviceFaults();
  return *f;
}
}  // namespace

void SetAudioDeviceFaults(const AudioDeviceFaults& faults) {
  std::lock_guard<std::mutex> l(FaultsMutex());
  Faults() = faults;
}

// Returns a copy, so a caller can test a field after the lock is gone while another thread sets
// new faults.
AudioDeviceFaults GetAudioDeviceFaults() {
  std::lock_guard<std::mutex> l(FaultsMutex());
  return Faults();
}
}  // namespace test

namespace {

using SteadyClock = std::chrono::steady_clock;

// The library's playout mix format: every pull asks for one block of it.
constexpr int kMixRate = 48000;
constexpr int kMixChannels = 2;
constexpr int kMaxVolume = 255;
constexpr int64_t kProcessIntervalMs = 1000;

// Each accepted rate divides evenly by 100, so rate / 100 is an exact 10 ms frame count: 44100
// gives 441.
bool SupportedRate(uint32_t rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Three kinds of thread meet here: callers of the control methods, the library's playout thread in
// pull, and the capture thread in CaptureLoop. The two audio threads do not take api_mu_, which
// lets the stop methods wait for them while holding it.
class AudioDeviceModuleImpl : public AudioDeviceModule, public yalo::AudioPullDataCB {
 public:
  AudioDeviceModuleImpl(int32_t id, AudioLayer layer) : id_(id), layer_(layer) {}
  // Terminate joins the capture thread; destroying a std::thread that is still joinable would end
  // the process.
  ~AudioDeviceModuleImpl() override { Terminate(); }

  // Module
  int64_t TimeUntilNextProcess() override {
    // An overdue time is clamped to 0, which asks for Process at once.
    return std::max<int64_t>(0, next_process_ms_.load() - NowMs());
  }
  void Process() override {
    next_process_ms_ = NowMs() + kProcessIntervalMs;
    ReportPendingErrors();
  }
  void ProcessThreadAttached(ProcessThread* process_thread) override {
    // Waits for a ReportError that is using the previous thread pointer, so that pointer is out of
    // use there once this returns.
    std::lock_guard<std::mutex> l(process_mu_);
    process_thread_ = process_thread;
  }

  int32_t RegisterEventObserver(AudioDeviceObserver* observer) override {
    // observer_mu_ is held while the observer is called, so the old observer gets no call after
    // this returns. The observer must not register from inside its callback, as the mutex is not
    // recursive.
    std::lock_guard<std::mutex> l(observer_mu_);
    observer_ = observer;
    return 0;
  }
  int32_t RegisterAudioCallback(AudioTransport* transport) override {
    // Waits for a capture and a playout call in progress to end.
    std::lock_guard<std::mutex> rec(rec_cb_mu_);
    // The only place that holds both callback locks. A transport must not call this from its own
    // callback, because that thread already holds one of them.
    std::lock_guard<std::mutex> play(play_cb_mu_);
    transport_ = transport;
    return 0;
  }

  int32_t Init() override {
    std::lock_guard<std::mutex> l(api_mu_);
    if (initialized_) return 0;
    if (test::GetAudioDeviceFaults().init) {
      RTC_LOG(LS_ERROR) << "audio device module " << id_ << ": Init failed";
      return -1;
    }
    lib_ = getYaloAudioDevice();
    if (!lib_) return -1;
    initialized_ = true;
    initialized_calls_ = 0;
    RTC_LOG(LS_INFO) << "audio device module " << id_ << " (layer " << layer_ << ") on the "
                     << lib_->backendName() << " audio backend";
    return 0;
  }
  int32_t Terminate() override {
    // Both stop methods lock api_mu_ themselves, so they must run before it is taken here.
    StopRecording();
    StopPlayout();
    std::lock_guard<std::mutex> l(api_mu_);
    initialized_ = false;
    rec_initialized_ = false;
    play_initialized_ = false;
    return 0;
  }
  // With a limit of 2, the first two calls see counts 0 and 1 and return true, and the third sees
  // 2 and returns false. A negative limit turns counting off. The other methods read initialized_
  // directly, so they do not use up the count.
  bool Initialized() const override {
    if (!initialized_) return false;
    const int limit = test::GetAudioDeviceFaults().initialized_true_calls;
    if (limit >= 0 && initialized_calls_.fetch_add(1) >= limit) return false;
    return true;
  }

  int16_t PlayoutDevices() override { return DeviceCount(kYaloSpeaker); }
  int16_t RecordingDevices() override { return DeviceCount(kYaloMicrophone); }
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override {
    return DeviceName(kYaloSpeaker, index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override {
    return DeviceName(kYaloMicrophone, index, name, guid);
  }

  int32_t SetPlayoutDevice(uint16_t index) override { return SelectDevice(kYaloSpeaker, index); }
  // The device type is ignored: either value selects the library's default device.
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return SelectDevice(kYaloSpeaker, -1); }
  int32_t SetRecordingDevice(uint16_t index) override { return SelectDevice(kYaloMicrophone, index); }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return SelectDevice(kYaloMicrophone, -1); }

  int32_t PlayoutIsAvailable(bool* available) override {
    if (!available) return -1;
    *available = initialized_ && !test::GetAudioDeviceFaults().playout_unavailable &&
                 DeviceCount(kYaloSpeaker) > 0;
    return 0;
  }
  int32_t RecordingIsAvailable(bool* available) override {
    if (!available) return -1;
    *available = initialized_ && !test::GetAudioDeviceFaults().recording_unavailable &&
                 DeviceCount(kYaloMicrophone) > 0;
    return 0;
  }

  int32_t InitPlayout() override {
    std::lock_guard<std::mutex> l(api_mu_);
    if (!initialized_ || playing_) return -1;
    if (test::GetAudioDeviceFaults().init_playout) return -1;
    // SetPlayoutDevice only stores an id; the library is told of the choice here.
    if (!lib_->setDevice(kYaloSpeaker, play_device_.c_str())) {
      RTC_LOG(LS_ERROR) << "audio device module " << id_ << ": no speaker " << play_device_;
      return -1;
    }
    play_initialized_ = true;
    return 0;
  }
  bool PlayoutIsInitialized() const override { return play_initialized_; }
  int32_t InitRecording() override {
    std::lock_guard<std::mutex> l(api_mu_);
    if (!initialized_ || recording_) return -1;
    if (test::GetAudioDeviceFaults().init_recording) return -1;
    if (!lib_->setDevice(kYaloMicrophone, rec_device_.c_str())) {
      RTC_LOG(LS_ERROR) << "audio device module " << id_ << ": no microphone " << rec_device_;
      return -1;
    }
    rec_initialized_ = true;
    return 0;
  }
  bool RecordingIsInitialized() const override { return rec_initialized_; }

  int32_t StartPlayout() override {
    std::lock_guard<std::mutex> l(api_mu_);
    // StopPlayout clears play_initialized_, so a restart needs InitPlayout again first.
    if (!play_initialized_) return -1;
    if (playing_) return 0;
    play_error_reported_ = false;
    if (play_resampler_.InitializeIfNeeded(play_rate_, kMixRate, play_channels_) != 0) return -1;
    // The buffers must have their final size before the sink exists, because pull uses them
    // without api_mu_. For 44100 Hz mono they hold 441, 480 and 960 samples: one block as
    // delivered, after resampling, and as stereo.
    play_block_.assign(static_cast<size_t>(play_rate_ / 100 * play_channels_), 0);
    resampled_.assign(static_cast<size_t>(kMixRate / 100 * play_channels_), 0);
    mix_block_.assign(static_cast<size_t>(kMixRate / 100 * kMixChannels), 0);
    // Set before the sink is created, since pull may be called as soon as it exists and delivers
    // nothing while this is false.
    playing_ = true;
    sink_ = lib_->newRenderAudioSink(this);
    if (!sink_) {
      playing_ = false;
      return -1;
    }
    lib_->startPlayout();  // a playout halted by the library's stopPlayout
    return 0;
  }
  int32_t StopPlayout() override {
    std::lock_guard<std::mutex> l(api_mu_);
    // Cleared first so that a pull arriving during the teardown returns early.
    playing_ = false;
    if (sink_) {
      // Returns once a pull in progress has ended: none follows.
      lib_->deleteRenderAudioSink(sink_);
      sink_ = nullptr;
    }
    play_initialized_ = false;
    return 0;
  }
  bool Playing() const override { return playing_; }

  int32_t StartRecording() override {
    std::lock_guard<std::mutex> l(api_mu_);
    if (!rec_initialized_) return -1;
    // After a recording error the capture thread ends but recording_ stays true, so this returns 0
    // without a new thread. StopRecording and InitRecording have to come first.
    if (recording_) return 0;
    if (test::GetAudioDeviceFaults().start_recording) return -1;
    IYaloAudioRecordSource* source = lib_->newRecordAudioSource(rec_channels_, rec_rate_);
    if (!source) {
      RTC_LOG(LS_ERROR) << "audio device module " << id_ << ": no capture source";
      return -1;
    }
    // Must precede the thread, whose loop would otherwise end on its first test. The thread takes
    // over the source and deletes it when it leaves the loop.
    recording_ = true;
    rec_thread_ = std::thread([this, source] { CaptureLoop(source); });
    return 0;
  }
  int32_t StopRecording() override {
    std::lock_guard<std::mutex> l(api_mu_);
    // The flag ends the loop, which must happen before the join. Holding api_mu_ across the join
    // means a transport callback must not call StopRecording or another method that locks it.
    recording_ = false;
    if (rec_thread_.joinable()) rec_thread_.join();
    rec_initialized_ = false;
    return 0;
  }
  bool Recording() const override { return recording_; }

  int32_t SetAGC(bool enable) override {
    agc_ = enable;
    return 0;
  }
  bool AGC() const override { return agc_; }

  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    if (!available) return -1;
    *available = initialized_ && !test::GetAudioDeviceFaults().microphone_volume_unavailable;
    return 0;
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    if (!initialized_ || volume > kMaxVolume) return -1;
    // Maps 0..255 to the library's 0..100, rounding to nearest: 127 becomes 12827 / 255 = 50. The
    // range check above keeps the product small.
    return lib_->setVolume(kYaloMicrophone, static_cast<int>((volume * 100 + kMaxVolume / 2) / kMaxVolume)) ? 0
                                                                                                           : -1;
  }
  // The inverse mapping, also rounded. Percent steps are coarser than the 256 levels, so a value
  // may read back changed: 127 is stored as 50 and returns as 12800 / 100 = 128.
  int32_t MicrophoneVolume(uint32_t* volume) const override {
    if (!volume || !initialized_) return -1;
    *volume = static_cast<uint32_t>((lib_->getVolume(kYaloMicrophone) * kMaxVolume + 50) / 100);
    return 0;
  }
  int32_t MaxMicrophoneVolume(uint32_t* max_volume) const override {
    if (!max_volume || !initialized_) return -1;
    *max_volume = kMaxVolume;
    return 0;
  }

  int32_t SetStereoPlayout(bool enable) override {
    std::lock_guard<std::mutex> l(api_mu_);
    // The channel count is frozen from InitPlayout to StopPlayout, because the resampler and
    // buffers are sized from it and pull reads it without api_mu_.
    if (play_initialized_) return -1;
    play_channels_ = enable ? 2 : 1;
    return 0;
  }
  int32_t StereoPlayout(bool* enabled) const override {
    if (!enabled) return -1;
    *enabled = play_channels_ == 2;
    return 0;
  }
  int32_t SetStereoRecording(bool enable) override {
    std::lock_guard<std::mutex> l(api_mu_);
    if (rec_initialized_) return -1;
    rec_channels_ = enable ? 2 : 1;
    return 0;
  }
  int32_t StereoRecording(bool* enabled) const override {
    if (!enabled) return -1;
    *enabled = rec_channels_ == 2;
    return 0;
  }
  int32_t SetRecordingSampleRate(const uint32_t rate) override {
    std::lock_guard<std::mutex> l(api_mu_);
    // The rate is likewise frozen while recording is initialised; a refused rate leaves the
    // previous one in force.
    if (rec_initialized_ || !SupportedRate(rate)) return -1;
    rec_rate_ = static_cast<int>(rate);
    return 0;
  }
  int32_t SetPlayoutSampleRate(const uint32_t rate) override {
    std::lock_guard<std::mutex> l(api_mu_);
    if (play_initialized_ || !SupportedRate(rate)) return -1;
    play_rate_ = static_cast<int>(rate);
    return 0;
  }

  // The library's playout thread asks for one 10 ms block at 48000 Hz stereo.
  int pull(int16_t** out, int channels, int sample_rate, int) override {
    // A return of 0 means no audio for this pull; a block of any other format is refused the same
    // way.
    if (!playing_ || channels != kMixChannels || sample_rate != kMixRate) return 0;
    if (test::GetAudioDeviceFaults().playout_error) {
      // The exchange lets only the first failing pull after a start report the error.
      if (!play_error_reported_.exchange(true)) ReportError(AudioDeviceObserver::kPlayoutError);
      return 0;
    }
    // Once an error was reported, playout stays silent even if the fault is lifted, until
    // StartPlayout resets the flag.
    if (play_error_reported_) return 0;
    const size_t frames = static_cast<size_t>(play_rate_ / 100);
    size_t written = 0;
    {
      // Held for the transport call only, so RegisterAudioCallback does not have to wait for the
      // resampling below.
      std::lock_guard<std::mutex> l(play_cb_mu_);
      if (!transport_) return 0;
      int64_t elapsed_ms = -1, ntp_ms = -1;
      // The second argument is bytes per frame over all channels: 4 for stereo.
      transport_->NeedMorePlayData(frames, sizeof(int16_t) * play_channels_, play_channels_, play_rate_,
                                   play_block_.data(), written, &elapsed_ms, &ntp_ms);
    }
    // Without this, a transport that wrote nothing would have the previous block played again.
    if (written == 0) std::fill(play_block_.begin(), play_block_.end(), 0);
    const int16_t* block = play_block_.data();
    if (play_rate_ != kMixRate) {
      if (play_resampler_.Resample(play_block_.data(), play_block_.size(), resampled_.data(), resampled_.size()) <
          0)
        return 0;
      block = resampled_.data();
    }
    // Either source now holds 480 frames. In stereo that is 960 samples, the same size as
    // mix_block_, so a plain copy fits.
    if (play_channels_ == kMixChannels) {
      std::copy(block, block + mix_block_.size(), mix_block_.begin());
    } else {
      // Mono: each of the 480 samples goes to both left and right.
      for (size_t i = 0; i < mix_block_.size() / 2; ++i) mix_block_[2 * i] = mix_block_[2 * i + 1] = block[i];
    }
    *out = mix_block_.data();
    // The size is in bytes: 960 samples make 1920. The block remains owned by the module and is
    // overwritten by the next successful pull.
    return static_cast<int>(mix_block_.size() * sizeof(int16_t));
  }

 private:
  int16_t DeviceCount(int kind) {
    if (!initialized_) return -1;
    return static_cast<int16_t>(lib_->getDeviceCount(kind));
  }
  int32_t DeviceName(int kind, int index, char* name, char* guid) {
    if (!initialized_ || !name) return -1;
    char id[kAdmMaxGuidSize] = {};
    if (!lib_->getDeviceNameAndId(kind, index, name, kAdmMaxDeviceNameSize, id, kAdmMaxGuidSize)) return -1;
    // Copies the full kAdmMaxGuidSize bytes, so guid must have that much room; it may be null,
    // unlike name.
    if (guid) std::memcpy(guid, id, sizeof(id));
    return 0;
  }
  // index -1: the library's default device.
  int32_t SelectDevice(int kind, int index) {
    std::lock_guard<std::mutex> l(api_mu_);
    if (!initialized_) return -1;
    const bool mic = kind == kYaloMicrophone;
    // A device can only be changed before its direction is initialised, since the init methods are
    // what pass it to the library.
    if (mic ? rec_initialized_ : play_initialized_) return -1;
    std::string id;
    if (index >= 0) {
      char name[kAdmMaxDeviceNameSize] = {};
      char guid[kAdmMaxGuidSize] = {};
      if (index >= lib_->getDeviceCount(kind) ||
          !lib_->getDeviceNameAndId(kind, index, name, sizeof(name), guid, sizeof(guid)))
        return -1;
      // Keeps the id and not the index, so the choice does not depend on the device's later place
      // in the list.
      id = guid;
    }
    (mic ? rec_device_ : play_device_) = id;
    return 0;
  }

  void CaptureLoop(IYaloAudioRecordSource* source) {
    // Samples in 10 ms, channels interleaved: 960 for 48000 Hz stereo. The read buffer below takes
    // eight such blocks.
    const size_t block = static_cast<size_t>(rec_rate_ / 100 * rec_channels_);
    std::vector<int16_t> pending;
    std::vector<int16_t> buffer(block * 8);
    auto next = SteadyClock::now();
    while (recording_) {
      if (test::GetAudioDeviceFaults().recording_error) {
        ReportError(AudioDeviceObserver::kRecordingError);
        break;  // the device is gone until a new start
      }
      // Drains the source until it returns 0 or less; n counts samples, not frames or bytes.
      for (int n; (n = source->read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
      size_t used = 0;
      // Delivers whole blocks and keeps the rest for the next pass: of 2500 pending samples with a
      // block of 960, 1920 go out and 580 stay. The lock is taken per block so that a change of
      // transport can get in between.
      for (; pending.size() - used >= block && recording_; used += block) {
        std::lock_guard<std::mutex> l(rec_cb_mu_);
        // The loop step still advances used, so audio without a transport is dropped instead of
        // piling up.
        if (!transport_) continue;
        uint32_t new_level = 0;
        transport_->RecordedDataIsAvailable(pending.data() + used, block / rec_channels_,
                                            sizeof(int16_t) * rec_channels_, rec_channels_, rec_rate_, 0, 0, 0,
                                            false, new_level);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
      // Advances from the planned time, not from now, so late wake-ups do not add up to drift. A
      // lag of 60 ms is made up by passes that do not sleep; one of 150 ms is given up.
      next += std::chrono::milliseconds(10);
      const auto now = SteadyClock::now();
      if (next < now - std::chrono::milliseconds(100)) next = now;  // fell far behind: no burst
      std::this_thread::sleep_until(next);
    }
    // Runs on both ways out of the loop, so the source is gone by the time StopRecording has
    // joined.
    lib_->deleteRecordAudioSource(source);
  }

  // On the process thread when the module is attached to one, else here.
  void ReportError(AudioDeviceObserver::ErrorCode code) {
    RTC_LOG(LS_ERROR) << "audio device module " << id_
                      << (code == AudioDeviceObserver::kRecordingError ? ": recording error" : ": playout error");
    // The bit is set before the wake-up so that the Process call it triggers finds it.
    pending_errors_ |= 1u << code;
    // Held through the report. With no process thread attached, the observer runs on the audio
    // thread under this lock and must not call ProcessThreadAttached.
    std::lock_guard<std::mutex> l(process_mu_);
    if (process_thread_)
      process_thread_->WakeUp(this);
    else
      ReportPendingErrors();
  }
  void ReportPendingErrors() {
    // Takes and clears the bits in one step, so two threads cannot report the same one. Repeats of
    // a code before this point merge into one report, and errors found without an observer are
    // dropped.
    const unsigned errors = pending_errors_.exchange(0);
    if (!errors) return;
    std::lock_guard<std::mutex> l(observer_mu_);
    if (!observer_) return;
    for (auto code : {AudioDeviceObserver::kRecordingError, AudioDeviceObserver::kPlayoutError})
      if (errors & (1u << code)) observer_->OnErrorIsReported(code);
  }

  const int32_t id_;
  const AudioLayer layer_;
  // Set by Init and kept after Terminate, so methods test initialized_ before using it.
  IYaloAudioDevice* lib_ = nullptr;

  std::mutex api_mu_;  // serialises the control calls
  std::atomic<bool> initialized_{false};
  mutable std::atomic<int> initialized_calls_{0};
  // Atomic because the getters and audio threads read these flags without api_mu_.
  std::atomic<bool> rec_initialized_{false}, play_initialized_{false};
  std::atomic<bool> recording_{false}, playing_{false};
  std::atomic<bool> agc_{false};
  std::string rec_device_, play_device_;  // empty: the default device
  std::atomic<int> rec_rate_{kMixRate}, rec_channels_{2};
  std::atomic<int> play_rate_{kMixRate}, play_channels_{2};

  std::thread rec_thread_;
  IYaloAudioRenderSink* sink_ = nullptr;
  PushResampler<int16_t> play_resampler_;
  // Touched by pull without a lock; StartPlayout resizes them only while no sink exists.
  std::vector<int16_t> play_block_, resampled_, mix_block_;
  std::atomic<bool> play_error_reported_{false};

  std::mutex rec_cb_mu_, play_cb_mu_;  // held during a transport call of each direction
  AudioTransport* transport_ = nullptr;
  std::mutex observer_mu_;
  AudioDeviceObserver* observer_ = nullptr;

  std::mutex process_mu_;
  ProcessThread* process_thread_ = nullptr;
  std::atomic<int64_t> next_process_ms_{0};
  // One bit per error code, at position 1u << code.
  std::atomic<unsigned> pending_errors_{0};
};

}  // namespace

rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModule::Create(const int32_t id,
                                                                const AudioLayer audio_layer) {
  if (test::GetAudioDeviceFaults().create) return nullptr;
  switch (audio_layer) {
    case kPlatformDefaultAudio:
    case kWindowsWaveAudio:
    case kWindowsCoreAudio:
    case kLinuxAlsaAudio:
    case kLinuxPulseAudio:
    case kDummyAudio:
      // Every listed layer gets the same implementation; the layer is only kept for the log. The
      // object starts with no references, and the returned scoped_refptr takes the first.
      return new rtc::RefCountedObject<AudioDeviceModuleImpl>(id, audio_layer);
    default:
      RTC_LOG(LS_ERROR) << "audio layer " << audio_layer << " is not supported";
      return nullptr;
  }
}

// Returns null in the same cases as Create: an injected create fault or an unsupported layer.
rtc::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModule(const int32_t id,
                                                              const AudioDeviceModule::AudioLayer audio_layer) {
  return AudioDeviceModule::Create(id, audio_layer);
}

}  // namespace webrtc

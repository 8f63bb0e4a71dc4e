// A shared library that runs the package's audio processing beside the
// layer's process thread, resampler, level meter and RTP classes, as the
// audio path of a deliverable does. It exports only its entry point.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/event.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const int kRate = 48000;
const size_t kSamples = kRate / 100;  // 10 ms
const int kFrames = 100;

// Every 10 ms on the process thread: gain control and echo cancellation of
// one frame (with its far end), resampling to 44.1 kHz, the level into an
// RTP packet that is parsed back.
class AudioModule : public webrtc::Module {
 public:
  AudioModule() : apm_(webrtc::AudioProcessing::Create()), parser_(webrtc::RtpHeaderParser::Create()) {
    // The 16-bit interface wants one rate for both directions.
    initialized_ = apm_->Initialize(kRate, kRate, kRate, webrtc::AudioProcessing::kMono,
                                    webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono) == 0;
    apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm_->gain_control()->Enable(true);
    apm_->echo_cancellation()->Enable(true);
    resampler_.InitializeIfNeeded(kRate, 44100, 1);
    map_.Register<webrtc::AudioLevel>(1);
    parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
  }
  int64_t TimeUntilNextProcess() override { return done_.load() ? 1000 : 0; }
  void Process() override {
    if (done_.load())
      return;
    webrtc::AudioFrame far, near;
    for (webrtc::AudioFrame* f : {&far, &near}) {
      f->sample_rate_hz_ = kRate;
      f->num_channels_ = 1;
      f->samples_per_channel_ = kSamples;
    }
    for (size_t i = 0; i < kSamples; ++i) {
      const double t = static_cast<double>(frame_ * kSamples + i) / kRate;
      far.data_[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
      near.data_[i] = static_cast<int16_t>(far.data_[i] / 4 + 300 * std::sin(2 * M_PI * 1000 * t));
    }
    bool ok = initialized_ && apm_->ProcessReverseStream(&far) == 0;
    ok = ok && apm_->set_stream_delay_ms(10) == 0;
    ok = ok && apm_->ProcessStream(&near) == 0;

    int16_t out[441];
    ok = ok && resampler_.Resample(near.data_, kSamples, out, 441) == 441;
    level_.Process(near.data_, kSamples);

    webrtc::RtpPacketToSend packet(&map_);
    packet.SetPayloadType(111);
    packet.SetSequenceNumber(static_cast<uint16_t>(frame_));
    packet.SetTimestamp(static_cast<uint32_t>(frame_ * kSamples));
    packet.SetSsrc(1);
    packet.SetExtension<webrtc::AudioLevel>(true, static_cast<uint8_t>(level_.RMS()));
    packet.SetPayload(reinterpret_cast<const uint8_t*>(out), sizeof(out));
    webrtc::RTPHeader header;
    ok = ok && parser_->Parse(packet.data(), packet.size(), &header) && header.extension.hasAudioLevel &&
         header.sequenceNumber == frame_;
    if (ok)
      ++good_;
    if (++frame_ == kFrames) {
      done_ = true;
      finished_.Set();
    }
  }
  bool Wait() { return finished_.Wait(20000); }
  int good() const { return good_; }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::unique_ptr<webrtc::RtpHeaderParser> parser_;
  webrtc::PushResampler<int16_t> resampler_;
  webrtc::RMSLevel level_;
  webrtc::RtpHeaderExtensionMap map_;
  bool initialized_ = false;
  int frame_ = 0;
  int good_ = 0;
  std::atomic<bool> done_{false};
  rtc::Event finished_{false, false};
};

}  // namespace

// Runs 100 frames; returns how many went through every step, -1 on a time-out.
PROBE_EXPORT int media_probe_run() {
  AudioModule module;
  std::unique_ptr<webrtc::ProcessThread> thread = webrtc::ProcessThread::Create("PushStream");
  thread->RegisterModule(&module, RTC_FROM_HERE);
  thread->Start();
  const bool finished = module.Wait();
  thread->Stop();
  thread->DeRegisterModule(&module);
  return finished ? module.good() : -1;
}

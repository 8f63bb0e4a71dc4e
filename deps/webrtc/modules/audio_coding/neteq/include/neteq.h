#ifndef MODULES_AUDIO_CODING_NETEQ_INCLUDE_NETEQ_H_
#define MODULES_AUDIO_CODING_NETEQ_INCLUDE_NETEQ_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/audio_decoder_factory.h"
#include "modules/audio_coding/codecs/audio_format.h"
#include "rtc_base/scoped_refptr.h"

#include <webrtc/common_types.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace webrtc {

class Clock;

// Counters of what NetEq did since it was created.
struct NetEqStats {
  uint64_t packets_inserted = 0;
  uint64_t packets_discarded = 0;  // duplicates, late packets, buffer overflow
  uint64_t packets_decoded = 0;
  uint64_t fec_recovered = 0;      // lost packets restored from the next one's FEC
  uint64_t concealed_samples = 0;  // samples made up for missing audio
  uint64_t accelerate_samples = 0;  // samples removed by time compression
  uint64_t preemptive_samples = 0;  // samples added by time expansion
  uint64_t decode_errors = 0;
};

// The audio jitter buffer: packets go in as they arrive, 10 ms of audio
// comes out on every GetAudio, with loss concealment, FEC recovery and time
// stretching toward a delay target measured from the arrival jitter.
// InsertPacket and GetAudio may run on different threads.
class NetEq {
 public:
  enum BackgroundNoiseMode { kBgnOn, kBgnFade, kBgnOff };
  enum NetEqPlayoutMode { kPlayoutOn, kPlayoutOff, kPlayoutFax, kPlayoutStreaming };
  enum ReturnCodes { kOK = 0, kFail = -1 };

  struct Config {
    int sample_rate_hz = 16000;  // output rate
    bool enable_audio_classifier = false;
    bool enable_post_decode_vad = false;
    size_t max_packets_in_buffer = 50;
    int max_delay_ms = 2000;  // 0: no limit beyond what the buffer holds
    BackgroundNoiseMode background_noise_mode = kBgnOff;
    NetEqPlayoutMode playout_mode = kPlayoutOn;
    bool enable_fast_accelerate = false;
    bool enable_muted_state = false;
    // Arrival times of packets are read from this clock (the process clock
    // when null); tests give a simulated one.
    Clock* clock = nullptr;
  };

  static NetEq* Create(const Config& config, const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory);

  virtual ~NetEq() {}

  // One RTP payload as it arrived. |receive_timestamp| is kept for callers'
  // sake; arrival time is read from the configured clock. 0 or -1.
  virtual int InsertPacket(const RTPHeader& rtp_header, const uint8_t* payload, size_t payload_len,
                           uint32_t receive_timestamp) = 0;

  // Exactly 10 ms at the output rate into |audio_frame|. 0 or -1; |muted| is
  // always false here.
  virtual int GetAudio(AudioFrame* audio_frame, bool* muted) = 0;

  virtual bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;

  // Minimum and maximum of the delay target, 0..10000 ms; false when out of
  // range or when min would exceed max. Maximum 0 removes the limit.
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual int TargetDelayMs() const = 0;
  // Audio held now: unplayed decoded samples plus the buffered packets' span.
  virtual int CurrentDelayMs() const = 0;

  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;

  virtual void FlushBuffers() = 0;
  virtual NetEqStats GetStats() const = 0;

  // Packets inserted since the last call; sets the count back to 0.
  virtual uint32_t GetAndResetInsertedPacketCount() = 0;

 protected:
  NetEq() {}
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_INCLUDE_NETEQ_H_

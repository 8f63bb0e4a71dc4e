#ifndef MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_H_
#define MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

// One decoder instance of NetEq. NetEq calls Decode/DecodeRedundant with the
// capacity of its output buffer; the buffer is never written past it.
class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  // Returned by operations a decoder does not implement.
  static constexpr int kNotImplemented = -2;

  AudioDecoder() = default;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  virtual ~AudioDecoder() = default;

  // Decodes one payload into |decoded| (interleaved, at most
  // |max_decoded_bytes| bytes). Returns the samples written over all
  // channels, or -1 on error (nothing beyond the capacity is ever written).
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
             int16_t* decoded, SpeechType* speech_type);
  // The same for the payload's redundant (FEC) data.
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
                      int16_t* decoded, SpeechType* speech_type);

  virtual bool HasDecodePlc() const;
  // Concealment for |num_frames| lost frames; returns the samples written.
  virtual size_t DecodePlc(size_t num_frames, int16_t* decoded);
  virtual void Reset() = 0;
  virtual int IncomingPacket(const uint8_t* payload, size_t payload_len, uint16_t rtp_sequence_number,
                             uint32_t rtp_timestamp, uint32_t arrival_timestamp);
  virtual int ErrorCode();
  // Samples per channel of the payload, or kNotImplemented.
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const;
  virtual int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const;
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const;
  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;

 protected:
  static SpeechType ConvertSpeechType(int16_t type);

  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                             SpeechType* speech_type) = 0;
  virtual int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                      int16_t* decoded, SpeechType* speech_type);

  // The capacity-aware forms Decode and DecodeRedundant call (capacity in
  // samples over all channels). By default they check the packet duration
  // against the capacity and call the forms above; a decoder that cannot
  // tell its packet duration overrides them and bounds its own copy.
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                             size_t max_decoded_samples, SpeechType* speech_type);
  virtual int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                      int16_t* decoded, size_t max_decoded_samples, SpeechType* speech_type);
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_H_

/*
 * Bounds the output of the codecs derived from this class. Decode and DecodeRedundant turn a byte
 * capacity into samples, call the virtual form that takes a capacity, and turn a larger result
 * into -1. By default that form compares the payload's duration with the capacity before it calls
 * the overload without one. A codec therefore has to override either the duration query or the
 * capacity-aware form, or decoding returns -1.
 */
#include "modules/audio_coding/codecs/audio_decoder.h"

namespace webrtc {

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
                         int16_t* decoded, SpeechType* speech_type) {
  SpeechType type = kSpeech;
  // Rounds down, so 1921 bytes give room for 960 samples and a single byte gives none, which is
  // refused below.
  const size_t capacity = max_decoded_bytes / sizeof(int16_t);
  if (!decoded || capacity == 0) return -1;
  int n = DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, capacity, &type);
  // Written before the result is checked, so the caller gets a type even when decoding failed; it
  // stays kSpeech unless the codec changed it.
  if (speech_type) *speech_type = type;
  if (n > static_cast<int>(capacity)) return -1;
  return n;
}

int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                  size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  SpeechType type = kSpeech;
  const size_t capacity = max_decoded_bytes / sizeof(int16_t);
  if (!decoded || capacity == 0) return -1;
  int n = DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, capacity, &type);
  if (speech_type) *speech_type = type;
  if (n > static_cast<int>(capacity)) return -1;
  return n;
}

bool AudioDecoder::HasDecodePlc() const { return false; }

size_t AudioDecoder::DecodePlc(size_t, int16_t*) { return 0; }

int AudioDecoder::IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) { return 0; }

int AudioDecoder::ErrorCode() { return 0; }

int AudioDecoder::PacketDuration(const uint8_t*, size_t) const { return kNotImplemented; }

int AudioDecoder::PacketDurationRedundant(const uint8_t*, size_t) const { return kNotImplemented; }

bool AudioDecoder::PacketHasFec(const uint8_t*, size_t) const { return false; }

AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  return type == 2 ? kComfortNoise : kSpeech;
}

// Without an override, redundant data is decoded just like a primary payload.
int AudioDecoder::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                          int16_t* decoded, SpeechType* speech_type) {
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                                 size_t max_decoded_samples, SpeechType* speech_type) {
  // Without a known duration the copy cannot be bounded here: refuse.
  const int duration = PacketDuration(encoded, encoded_len);
  // The duration counts one channel: 960 samples in stereo need 1920, so a capacity of 960 is
  // refused. kNotImplemented is negative and stops at the first test, before the cast to size_t
  // would wrap it.
  if (duration <= 0 || static_cast<size_t>(duration) * Channels() > max_decoded_samples) return -1;
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                          int16_t* decoded, size_t max_decoded_samples, SpeechType* speech_type) {
  const int duration = PacketDurationRedundant(encoded, encoded_len);
  if (duration <= 0 || static_cast<size_t>(duration) * Channels() > max_decoded_samples) return -1;
  return DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

}  // namespace webrtc

#pragma once

// Opus packets to 16-bit PCM at 48000 Hz over libopus: the one decoding step
// of the Opus decoder element and of NetEq's Opus decoder.

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>

namespace yms_core {

class OpusPacketDecoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kMaxSamples = 5760;  // 120 ms per channel, the longest packet

  OpusPacketDecoder() = default;
  ~OpusPacketDecoder() { close(); }
  OpusPacketDecoder(const OpusPacketDecoder&) = delete;
  OpusPacketDecoder& operator=(const OpusPacketDecoder&) = delete;

  bool open(int channels) {
    close();
    int err = 0;
    _dec = opus_decoder_create(kSampleRate, channels, &err);
    _channels = _dec ? channels : 0;
    return _dec != nullptr;
  }
  void close() {
    if (_dec) opus_decoder_destroy(_dec);
    _dec = nullptr;
  }
  bool isOpen() const { return _dec != nullptr; }
  int channels() const { return _channels; }
  void reset() {
    if (_dec) opus_decoder_ctl(_dec, OPUS_RESET_STATE);
  }

  // Decodes one packet (`fec`: its redundant copy of the packet before) into
  // `pcm`, which holds `maxSamples` samples per channel; `data` null conceals
  // `maxSamples` samples. Returns samples per channel, or <= 0 on failure;
  // never writes beyond the room given.
  int decode(const uint8_t* data, size_t len, int16_t* pcm, int maxSamples, bool fec = false) {
    if (!_dec || !pcm || maxSamples <= 0) return -1;
    if (data && len == 0) return -1;
    if (data && !fec) {
      const int n = packetSamples(data, len);
      if (n <= 0 || n > maxSamples) return -1;
    }
    return opus_decode(_dec, data, static_cast<opus_int32>(data ? len : 0), pcm, maxSamples, fec ? 1 : 0);
  }

  // Samples per channel the packet holds, or < 0 when it is not Opus.
  static int packetSamples(const uint8_t* data, size_t len) {
    if (!data || len == 0) return -1;
    return opus_packet_get_nb_samples(data, static_cast<opus_int32>(len), kSampleRate);
  }
  // Whether a one-frame SILK or hybrid packet carries the frame before it
  // (the LBRR flag after the first channel's voice-activity flags).
  static bool hasFec(const uint8_t* data, size_t len) {
    if (!data || len < 2) return false;
    const int config = data[0] >> 3;
    if (config >= 16 || (data[0] & 0x3) != 0) return false;  // CELT only, or several frames
    const int n = packetSamples(data, len);
    const int silkFrames = n > 960 ? n / 960 : 1;
    return (data[1] & (0x80 >> silkFrames)) != 0;
  }

 private:
  OpusDecoder* _dec = nullptr;
  int _channels = 0;
};

}  // namespace yms_core

#pragma once

// Pieces the push elements share inside the core.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct SwrContext;

namespace yms_core {

class MediaFrame;

// 16-bit interleaved PCM from one rate and channel count to another.
class PcmConverter {
 public:
  PcmConverter() = default;
  ~PcmConverter();
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;
  // False for a frame without rate or channels, or when the converter cannot be made.
  bool convert(const MediaFrame& in, int outRate, int outChannels, std::vector<uint8_t>* out);

 private:
  SwrContext* _swr = nullptr;
  int _inRate = 0, _inCh = 0, _outRate = 0, _outCh = 0;
};

std::shared_ptr<MediaFrame> makePcmFrame(const uint8_t* data, size_t bytes, int rate, int channels, int64_t ts);

// NAL units of an Annex B stream (start codes of three or four bytes), without their start codes.
std::vector<std::pair<const uint8_t*, size_t>> splitNals(const uint8_t* p, size_t n);

// The sampling-frequency index of an ADTS head (-1 when the rate has none).
int adtsRateIndex(int rate);
// Seven-byte ADTS head (no CRC) for one raw AAC frame of `payload` bytes.
void writeAdtsHead(uint8_t out[7], int objectType, int rateIndex, int channels, size_t payload);

// NAL units of an encoder's Annex B output (start codes of three or four
// bytes): where each begins and its length.
std::vector<std::pair<const uint8_t*, size_t>> splitNals(const uint8_t* p, size_t n);

}  // namespace yms_core

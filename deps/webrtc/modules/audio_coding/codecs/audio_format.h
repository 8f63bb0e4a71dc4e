/*
 * Describes an audio format as a plain value that decoder factories list and take as input; two
 * formats match when name, clock rate, channel count and parameters all do.
 */
#ifndef MODULES_AUDIO_CODING_CODECS_AUDIO_FORMAT_H_
#define MODULES_AUDIO_CODING_CODECS_AUDIO_FORMAT_H_

#include <stddef.h>

#include <map>
#include <string>

namespace webrtc {

// An audio format as SDP names it: "opus/48000/2" with its fmtp parameters.
struct SdpAudioFormat {
  using Parameters = std::map<std::string, std::string>;

  SdpAudioFormat() = default;
  SdpAudioFormat(const std::string& name, int clockrate_hz, size_t num_channels)
      : name(name), clockrate_hz(clockrate_hz), num_channels(num_channels) {}
  SdpAudioFormat(const std::string& name, int clockrate_hz, size_t num_channels, const Parameters& param)
      : name(name), clockrate_hz(clockrate_hz), num_channels(num_channels), parameters(param) {}

  // The match is exact: names differing only in letter case, or one extra parameter, make two
  // formats unequal.
  bool operator==(const SdpAudioFormat& o) const {
    return name == o.name && clockrate_hz == o.clockrate_hz && num_channels == o.num_channels &&
           parameters == o.parameters;
  }
  bool operator!=(const SdpAudioFormat& o) const { return !(*this == o); }

  std::string name;
  int clockrate_hz = 0;
  // Zero, like the clock rate, until a constructor or the caller sets it.
  size_t num_channels = 0;
  Parameters parameters;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_CODECS_AUDIO_FORMAT_H_

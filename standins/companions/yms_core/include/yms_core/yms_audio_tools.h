#pragma once

// Stand-alone audio encoder and mixer, used without a chain, and the named
// targets they deliver to.
//
// YmsSimpleAudioEncoder(name): the name gives the codec ("aac" anywhere in it
// gives AAC, otherwise Opus). Encode(data, sampleRate, channels, length)
// takes `length` bytes of 16-bit interleaved PCM at that rate and channel
// count; every encoded packet goes to the audio target of the same name as a
// frame of type audio, format encoded, stamped in ms from the first block.
// False for bad arguments or when the codec fails. Stop drains the encoder
// into the target; a later Encode starts afresh.
//
// YmsAudioMixer(name): Mix(data, sampleRate, channels, length, timestamp,
// gain) adds `length` bytes of 16-bit interleaved PCM into the mix of the
// target of that name: blocks with the same time stamp (ms) are summed, with
// saturation, into one block, each scaled by `gain` percent (0 or less: 100).
// The mix target's frames are those blocks, in time stamp order. False for
// bad arguments or a block whose format differs from the mixed block's.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yms_core/yms_core_export.h"
#include "yms_core/yms_media.h"

namespace yms_core {

// What reaches one named target; tests and callers read it.
class YMS_CORE_API AudioTarget {
 public:
  std::vector<std::shared_ptr<MediaFrame>> frames() const;
  void clear();
  // Encoded packets are appended; mixed blocks are summed per time stamp.
  void append(std::shared_ptr<MediaFrame> frame);
  bool mix(const int16_t* samples, size_t count, int sampleRate, int channels, int64_t timestamp, int gainPercent);

 private:
  mutable std::mutex _mu;
  std::vector<std::shared_ptr<MediaFrame>> _frames;
};

// The target of a name, made at first use; it lives until releaseAudioTarget.
YMS_CORE_API std::shared_ptr<AudioTarget> audioTarget(const std::string& name);
YMS_CORE_API void releaseAudioTarget(const std::string& name);

class YMS_CORE_API YmsSimpleAudioEncoder {
 public:
  explicit YmsSimpleAudioEncoder(const char* name);
  virtual ~YmsSimpleAudioEncoder();
  YmsSimpleAudioEncoder(const YmsSimpleAudioEncoder&) = delete;
  YmsSimpleAudioEncoder& operator=(const YmsSimpleAudioEncoder&) = delete;
  virtual bool Encode(unsigned char* data, int sampleRate, int channels, int length);
  virtual bool Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

class YMS_CORE_API YmsAudioMixer {
 public:
  explicit YmsAudioMixer(const char* name);
  virtual ~YmsAudioMixer();
  YmsAudioMixer(const YmsAudioMixer&) = delete;
  YmsAudioMixer& operator=(const YmsAudioMixer&) = delete;
  virtual bool Mix(unsigned char* data, int sampleRate, int channels, int length, int64_t timestamp, int gain);

 private:
  std::shared_ptr<AudioTarget> _target;
};

}  // namespace yms_core

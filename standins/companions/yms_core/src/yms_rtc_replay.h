#pragma once

// The RTC receive source (kYRtcMediaSrc) fed datagrams by hand: its packet
// assembly and RTCP reading without a network or a thread, for the fuzz
// harness. The pictures it makes go down to nobody.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "yms_core/yms_core_export.h"

namespace yms_core {

class MediaObjBase;

class YMS_CORE_API RtcSourceReplay {
 public:
  RtcSourceReplay(uint32_t audioSsrc, uint32_t videoSsrc, uint32_t videoRtxSsrc);
  ~RtcSourceReplay();
  RtcSourceReplay(const RtcSourceReplay&) = delete;
  RtcSourceReplay& operator=(const RtcSourceReplay&) = delete;

  // One datagram from the proven node, received at `nowMs` (monotonic).
  void datagram(const uint8_t* d, size_t n, int64_t nowMs);
  // Pictures assembled so far.
  int64_t pictures() const;

 private:
  std::shared_ptr<MediaObjBase> _src;
};

}  // namespace yms_core

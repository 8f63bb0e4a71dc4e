// The header-extension ids this stack uses, as one map for the checks.
#pragma once

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {

inline RtpHeaderExtensionMap StackExtensions() {
  RtpHeaderExtensionMap map;
  map.Register<AudioLevel>(1);
  map.Register<TransmissionOffset>(2);
  map.Register<AbsoluteSendTime>(3);
  map.Register<VideoOrientation>(4);
  map.Register<TransportSequenceNumber>(5);
  return map;
}

}  // namespace webrtc

#ifndef MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

// The one-byte header extensions (RFC 5285) of this stack. Each has a value
// size and reads and writes its value.
class AudioLevel {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionAudioLevel;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char* kUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
  static bool Parse(const uint8_t* data, bool* voice_activity, uint8_t* audio_level);
  static bool Write(uint8_t* data, bool voice_activity, uint8_t audio_level);
};

class TransmissionOffset {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionTransmissionTimeOffset;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char* kUri = "urn:ietf:params:rtp-hdrext:toffset";
  static bool Parse(const uint8_t* data, int32_t* rtp_time);
  static bool Write(uint8_t* data, int32_t rtp_time);
};

class AbsoluteSendTime {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionAbsoluteSendTime;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char* kUri = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
  static bool Parse(const uint8_t* data, uint32_t* time_24bits);
  static bool Write(uint8_t* data, uint32_t time_24bits);
  // 6.18 fixed-point seconds of a millisecond time.
  static uint32_t MsTo24Bits(int64_t time_ms) {
    return static_cast<uint32_t>(((time_ms << 18) + 500) / 1000) & 0x00FFFFFF;
  }
};

class VideoOrientation {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionVideoRotation;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char* kUri = "urn:3gpp:video-orientation";
  static bool Parse(const uint8_t* data, uint8_t* value);
  static bool Write(uint8_t* data, uint8_t value);
};

class TransportSequenceNumber {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionTransportSequenceNumber;
  static constexpr uint8_t kValueSizeBytes = 2;
  static constexpr const char* kUri =
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
  static bool Parse(const uint8_t* data, uint16_t* value);
  static bool Write(uint8_t* data, uint16_t value);
};

// Stream ids of simulcast (RFC 8852): text of 1 to 16 bytes, so the value
// size is 0 ("variable"); read and written through RtpPacket's text
// overloads of GetExtension and SetExtension.
class RtpStreamId {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionRtpStreamId;
  static constexpr uint8_t kValueSizeBytes = 0;
  static constexpr const char* kUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
};

class RepairedRtpStreamId {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionRepairedRtpStreamId;
  static constexpr uint8_t kValueSizeBytes = 0;
  static constexpr const char* kUri = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
};

// Which extension uses which one-byte id (1..14).
class RtpHeaderExtensionMap {
 public:
  static constexpr uint8_t kInvalidId = 0;
  static constexpr uint8_t kMinId = 1;
  static constexpr uint8_t kMaxId = 14;

  RtpHeaderExtensionMap();

  template <typename Extension>
  bool Register(uint8_t id) {
    return Register(id, Extension::kId, Extension::kValueSizeBytes);
  }
  bool RegisterByType(uint8_t id, RTPExtensionType type);
  bool IsRegistered(RTPExtensionType type) const { return GetId(type) != kInvalidId; }
  // kRtpExtensionNone when the id is not registered.
  RTPExtensionType GetType(uint8_t id) const;
  // kInvalidId when the type is not registered.
  uint8_t GetId(RTPExtensionType type) const { return ids_[type]; }
  int32_t Deregister(RTPExtensionType type);
  // 0 for the variable-size extensions.
  static uint8_t ValueSize(RTPExtensionType type);
  static bool IsVariableSize(RTPExtensionType type);

 private:
  bool Register(uint8_t id, RTPExtensionType type, uint8_t value_size);
  RTPExtensionType types_[kMaxId + 1];
  uint8_t ids_[kRtpExtensionNumberOfExtensions];
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_

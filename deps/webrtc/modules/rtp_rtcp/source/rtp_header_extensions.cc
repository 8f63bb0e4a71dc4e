#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

#include "modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {

constexpr RTPExtensionType AudioLevel::kId;
constexpr uint8_t AudioLevel::kValueSizeBytes;
constexpr RTPExtensionType TransmissionOffset::kId;
constexpr uint8_t TransmissionOffset::kValueSizeBytes;
constexpr RTPExtensionType AbsoluteSendTime::kId;
constexpr uint8_t AbsoluteSendTime::kValueSizeBytes;
constexpr RTPExtensionType VideoOrientation::kId;
constexpr uint8_t VideoOrientation::kValueSizeBytes;
constexpr RTPExtensionType TransportSequenceNumber::kId;
constexpr uint8_t TransportSequenceNumber::kValueSizeBytes;
constexpr RTPExtensionType RtpStreamId::kId;
constexpr RTPExtensionType RepairedRtpStreamId::kId;

// Audio level: the voice-activity bit, then the level in -dBov (0..127).
bool AudioLevel::Parse(const uint8_t* data, bool* voice_activity, uint8_t* audio_level) {
  *audio_level = data[0] & 0x7f;
  *voice_activity = (data[0] & 0x80) != 0;
  return true;
}
bool AudioLevel::Write(uint8_t* data, bool voice_activity, uint8_t audio_level) {
  if (audio_level > 0x7f)
    return false;
  data[0] = (voice_activity ? 0x80 : 0x00) | audio_level;
  return true;
}

// Transmission time offset: a signed 24-bit RTP time.
bool TransmissionOffset::Parse(const uint8_t* data, int32_t* rtp_time) {
  *rtp_time = ByteReader<int32_t, 3>::ReadBigEndian(data);
  return true;
}
bool TransmissionOffset::Write(uint8_t* data, int32_t rtp_time) {
  if (rtp_time > 0x7fffff || rtp_time < -0x800000)
    return false;
  ByteWriter<int32_t, 3>::WriteBigEndian(data, rtp_time);
  return true;
}

bool AbsoluteSendTime::Parse(const uint8_t* data, uint32_t* time_24bits) {
  *time_24bits = ByteReader<uint32_t, 3>::ReadBigEndian(data);
  return true;
}
bool AbsoluteSendTime::Write(uint8_t* data, uint32_t time_24bits) {
  if (time_24bits > 0x00ffffff)
    return false;
  ByteWriter<uint32_t, 3>::WriteBigEndian(data, time_24bits);
  return true;
}

bool VideoOrientation::Parse(const uint8_t* data, uint8_t* value) {
  *value = data[0];
  return true;
}
bool VideoOrientation::Write(uint8_t* data, uint8_t value) {
  data[0] = value;
  return true;
}

bool TransportSequenceNumber::Parse(const uint8_t* data, uint16_t* value) {
  *value = ByteReader<uint16_t>::ReadBigEndian(data);
  return true;
}
bool TransportSequenceNumber::Write(uint8_t* data, uint16_t value) {
  ByteWriter<uint16_t>::WriteBigEndian(data, value);
  return true;
}

RtpHeaderExtensionMap::RtpHeaderExtensionMap() {
  for (auto& t : types_)
    t = kRtpExtensionNone;
  for (auto& id : ids_)
    id = kInvalidId;
}

uint8_t RtpHeaderExtensionMap::ValueSize(RTPExtensionType type) {
  switch (type) {
    case kRtpExtensionAudioLevel:
      return AudioLevel::kValueSizeBytes;
    case kRtpExtensionTransmissionTimeOffset:
      return TransmissionOffset::kValueSizeBytes;
    case kRtpExtensionAbsoluteSendTime:
      return AbsoluteSendTime::kValueSizeBytes;
    case kRtpExtensionVideoRotation:
      return VideoOrientation::kValueSizeBytes;
    case kRtpExtensionTransportSequenceNumber:
      return TransportSequenceNumber::kValueSizeBytes;
    default:
      return 0;
  }
}

bool RtpHeaderExtensionMap::IsVariableSize(RTPExtensionType type) {
  return type == kRtpExtensionRtpStreamId || type == kRtpExtensionRepairedRtpStreamId;
}

bool RtpHeaderExtensionMap::RegisterByType(uint8_t id, RTPExtensionType type) {
  return Register(id, type, ValueSize(type));
}

bool RtpHeaderExtensionMap::Register(uint8_t id, RTPExtensionType type, uint8_t value_size) {
  if (type <= kRtpExtensionNone || type >= kRtpExtensionNumberOfExtensions ||
      (value_size == 0 && !IsVariableSize(type)))
    return false;
  if (id < kMinId || id > kMaxId)
    return false;
  if (types_[id] == type && ids_[type] == id)
    return true;  // the same registration again
  if (types_[id] != kRtpExtensionNone || ids_[type] != kInvalidId)
    return false;  // id or type already taken
  types_[id] = type;
  ids_[type] = id;
  return true;
}

RTPExtensionType RtpHeaderExtensionMap::GetType(uint8_t id) const {
  if (id < kMinId || id > kMaxId)
    return kRtpExtensionNone;
  return types_[id];
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  if (type <= kRtpExtensionNone || type >= kRtpExtensionNumberOfExtensions)
    return 0;
  const uint8_t id = ids_[type];
  if (id != kInvalidId) {
    types_[id] = kRtpExtensionNone;
    ids_[type] = kInvalidId;
  }
  return 0;
}

}  // namespace webrtc

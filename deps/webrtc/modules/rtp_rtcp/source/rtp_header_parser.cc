#include "modules/rtp_rtcp/include/rtp_header_parser.h"

#include <mutex>

#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {
namespace {

class RtpHeaderParserImpl : public RtpHeaderParser {
 public:
  bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const override {
    RtpHeaderExtensionMap map;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      map = extensions_;
    }
    RtpPacket parsed(&map, length);
    if (IsRtcp(packet, length) || !parsed.Parse(packet, length))
      return false;
    *header = RTPHeader();
    header->markerBit = parsed.Marker();
    header->payloadType = parsed.PayloadType();
    header->sequenceNumber = parsed.SequenceNumber();
    header->timestamp = parsed.Timestamp();
    header->ssrc = parsed.Ssrc();
    const std::vector<uint32_t> csrcs = parsed.Csrcs();
    header->numCSRCs = static_cast<uint8_t>(csrcs.size());
    for (size_t i = 0; i < csrcs.size(); ++i)
      header->arrOfCSRCs[i] = csrcs[i];
    header->paddingLength = parsed.padding_size();
    header->headerLength = parsed.headers_size();

    RTPHeaderExtension& ext = header->extension;
    ext.hasTransmissionTimeOffset = parsed.GetExtension<TransmissionOffset>(&ext.transmissionTimeOffset);
    ext.hasAbsoluteSendTime = parsed.GetExtension<AbsoluteSendTime>(&ext.absoluteSendTime);
    ext.hasTransportSequenceNumber =
        parsed.GetExtension<TransportSequenceNumber>(&ext.transportSequenceNumber);
    ext.hasAudioLevel = parsed.GetExtension<AudioLevel>(&ext.voiceActivity, &ext.audioLevel);
    ext.hasVideoRotation = parsed.GetExtension<VideoOrientation>(&ext.videoRotation);
    return true;
  }

  bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return extensions_.RegisterByType(id, type);
  }

  bool DeregisterRtpHeaderExtension(RTPExtensionType type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return extensions_.Deregister(type) == 0;
  }

 private:
  mutable std::mutex mutex_;
  RtpHeaderExtensionMap extensions_;
};

}  // namespace

RtpHeaderParser* RtpHeaderParser::Create() { return new RtpHeaderParserImpl(); }

bool RtpHeaderParser::IsRtcp(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < 4)
    return false;
  if ((packet[0] >> 6) != 2)
    return false;
  const uint8_t payload_type = packet[1];
  return payload_type >= 192 && payload_type <= 223;
}

}  // namespace webrtc

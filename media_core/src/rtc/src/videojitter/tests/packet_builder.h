/*
 * Makes VCMPackets for tests from a few RTP fields and a payload. Make stores a copy of the
 * payload and points the packet at it, so the builder must outlive its packets; StapA prepares an
 * aggregated payload to pass to Make with stap_a set.
 */
#ifndef YALO_RTC_VIDEOJITTER_TESTS_PACKET_BUILDER_H_
#define YALO_RTC_VIDEOJITTER_TESTS_PACKET_BUILDER_H_

#include <stdint.h>

#include <deque>
#include <vector>

#include "videojitter/packet.h"

// Builds H.264 VCMPackets over payloads it keeps alive.
class PacketBuilder {
 public:
  webrtc::VCMPacket Make(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload, bool first, bool marker,
                         webrtc::FrameType type, bool stap_a = false) {
    payloads_.push_back(payload);
    webrtc::RTPHeader header;
    header.sequenceNumber = seq;
    header.timestamp = ts;
    header.markerBit = marker;
    header.payloadType = 96;
    webrtc::RTPVideoHeader video = webrtc::RTPVideoHeader();
    video.isFirstPacket = first;
    video.codec = webrtc::kRtpVideoH264;
    video.codecHeader.H264.packetization_type = stap_a ? webrtc::kH264StapA : webrtc::kH264SingleNalu;
    const std::vector<uint8_t>& kept = payloads_.back();
    // An empty payload becomes a null pointer with size 0.
    return webrtc::VCMPacket(kept.empty() ? nullptr : kept.data(), kept.size(), header, video, type);
  }

  // A STAP-A payload holding |units|.
  static std::vector<uint8_t> StapA(const std::vector<std::vector<uint8_t>>& units) {
    // NAL type 24 marks a STAP-A.
    std::vector<uint8_t> out{24};
    for (const auto& u : units) {
      // Each unit is preceded by its size as 16 bits, high byte first: 300 bytes give 1 and 44.
      out.push_back(static_cast<uint8_t>(u.size() >> 8));
      out.push_back(static_cast<uint8_t>(u.size() & 0xFF));
      out.insert(out.end(), u.begin(), u.end());
    }
    return out;
  }

 private:
  std::deque<std::vector<uint8_t>> payloads_;
};

#endif  // YALO_RTC_VIDEOJITTER_TESTS_PACKET_BUILDER_H_

#pragma once

// What a pull left on the RTC test media server's wire, read back with
// tshark from the server's capture.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "ytesting/rtc_media_server.h"
#include "ytesting/tools.h"

namespace yrtctest {

// Our Binding requests carry USERNAME, MESSAGE-INTEGRITY and FINGERPRINT,
// the node answers them, and its RTP towards us has exactly the offer's
// SSRCs and payload types.
inline void expectWireAsOffered(const ytesting::RtcMediaServer& server, const std::string& pcap) {
  const auto offer = server.offer();
  const std::string decode = "udp.port==" + std::to_string(server.port()) + ",rtp";
  auto requests = ytesting::tsharkFields(pcap, "stun.type == 0x0001",
                                         {"stun.att.username", "stun.att.hmac", "stun.att.crc32"});
  ASSERT_FALSE(requests.empty());
  for (auto& r : requests) {
    EXPECT_EQ(r[0].rfind(offer.ufrag + ":", 0), 0u) << r[0];
    EXPECT_FALSE(r[1].empty());
    EXPECT_FALSE(r[2].empty());
  }
  EXPECT_FALSE(ytesting::tsharkFields(pcap, "stun.type == 0x0101", {"stun.type"}).empty());
  auto rtp = ytesting::tsharkFields(pcap,
                                    "rtp.version == 2 && !(rtp.p_type >= 72 && rtp.p_type <= 79) && udp.srcport==" +
                                        std::to_string(server.port()),
                                    {"rtp.ssrc", "rtp.p_type"}, {"-d", decode});
  ASSERT_FALSE(rtp.empty());
  std::set<std::pair<uint32_t, int>> seen;
  for (auto& r : rtp) seen.insert({static_cast<uint32_t>(std::stoul(r[0], nullptr, 16)), std::stoi(r[1])});
  const std::set<std::pair<uint32_t, int>> allowed = {{offer.videoSsrc, offer.videoPayloadType},
                                                      {offer.audioSsrc, offer.audioPayloadType},
                                                      {offer.videoRtxSsrc, offer.videoRtxPayloadType}};
  for (auto& s : seen) EXPECT_TRUE(allowed.count(s)) << s.first << "/" << s.second;
  EXPECT_TRUE(seen.count({offer.videoSsrc, offer.videoPayloadType}));
  EXPECT_TRUE(seen.count({offer.audioSsrc, offer.audioPayloadType}));
}

// Our generic NACKs are on the wire, all for the offer's video.
inline void expectVideoNacks(const ytesting::RtcMediaServer& server, const std::string& pcap) {
  const std::string decode = "udp.port==" + std::to_string(server.port()) + ",rtcp";
  auto nacks = ytesting::tsharkFields(pcap, "rtcp.rtpfb.fmt == 1", {"rtcp.mediassrc"}, {"-d", decode});
  ASSERT_FALSE(nacks.empty());
  for (auto& n : nacks) EXPECT_EQ(std::stoul(n[0], nullptr, 16), server.offer().videoSsrc);
}

}  // namespace yrtctest

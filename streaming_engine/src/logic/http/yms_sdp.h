#pragma once

// What an RTC stream needs of a server offer, and the answers it sends back.

#include <cstdint>
#include <set>
#include <string>

namespace yms {

struct SdpInfo {
  std::string host;
  uint16_t port = 0;
  std::string ice_ufrag;
  std::string ice_pwd;
  uint8_t audio_pt = 0;
  uint32_t audio_ssrc = 0;
  uint32_t audio_ssrc_call = 0;
  uint8_t video_pt = 0;
  uint8_t video_rtx_pt = 0;
  uint32_t video_ssrc = 0;
  uint32_t video_rtx_ssrc = 0;
  int32_t audio_sample_rate = 48000;
  int32_t audio_channel = 1;
  std::string audio_codec;
  bool extmap5_seen = false;

  // Fills the record from an offer; false (record unchanged) for an empty text.
  bool parseOfferSdp(std::string sdp);
  // Answer of a receiving (send false) or sending (send true) stream.
  std::string fillAnswerSdp(bool send);
  // Answer of the multi-layer push stream: layers 0, 1, 2 are "u", "h", "s".
  std::string fillAnswerSdpSimulcast(std::set<int> layers);
  void printSdpInfo();
};

}  // namespace yms

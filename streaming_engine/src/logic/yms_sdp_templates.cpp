/*
 * Builds three SDP answer templates from shared text fragments and fills their placeholders. The
 * fragments are namespace-scope strings initialised in the order they stand here, so each must
 * stay above the answers that join it. For the same reason, static initialisers in other source
 * files cannot count on the answers being built yet. At run time a caller picks one template and
 * passes it with its values to fillSdpTemplate.
 */
#include "yms_sdp_templates.h"

#include <initializer_list>

namespace yms {

namespace {

// SDP ends each line with CR LF. The last line gets one too, so fragments can be joined with + and
// no separator.
std::string lines(std::initializer_list<const char*> ls) {
  std::string out;
  for (const char* l : ls) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// The label follows "WMS" directly, so callers pass it with its own leading space.
std::string header(const std::string& origin, const std::string& label) {
  return "v=0\r\no=- " + origin + " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video\r\n"
         "a=msid-semantic: WMS" + label + "\r\n";
}

const std::string kTransport = lines({"c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-ufrag:{$ice_ufrag}",
                                      "a=ice-pwd:{$ice_pwd}", "a=ice-options:trickle", "a=setup:active"});
const std::string kAudioCodec =
    lines({"a=rtcp-mux", "a=rtpmap:{$audio_pt} opus/{$audio_sample_rate}/{$audio_channel}",
           "a=rtcp-fb:{$audio_pt} transport-cc", "a=fmtp:{$audio_pt} minptime=10;useinbandfec=1"});
const std::string kVideoCodec = lines(
    {"a=rtcp-mux", "a=rtpmap:{$video_pt} H264/90000", "a=rtcp-fb:{$video_pt} goog-remb",
     "a=rtcp-fb:{$video_pt} transport-cc", "a=rtcp-fb:{$video_pt} ccm fir", "a=rtcp-fb:{$video_pt} nack",
     "a=rtcp-fb:{$video_pt} nack pli",
     "a=fmtp:{$video_pt} level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
     "a=rtpmap:{$video_rtx_pt} rtx/90000", "a=fmtp:{$video_rtx_pt} apt={$video_pt}"});
const std::string kCongestion =
    "a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0\r\n";
const std::string kAudioLine = "m=audio 9 RTP/AVPF {$audio_pt}\r\n";
const std::string kVideoLine = "m=video 9 RTP/AVPF {$video_pt} {$video_rtx_pt}\r\n";

// Four attributes for one SSRC, each on its own line that repeats the number. p may be a
// placeholder, which is then replaced in all four.
std::string ssrcGroup(const std::string& p, const std::string& cname, const std::string& msid,
                      const std::string& mslabel, const std::string& label) {
  return "a=ssrc:" + p + " cname:" + cname + "\r\na=ssrc:" + p + " msid:" + msid + "\r\na=ssrc:" + p +
         " mslabel:" + mslabel + "\r\na=ssrc:" + p + " label:" + label + "\r\n";
}

}  // namespace

// The receiving side names its one host candidate (both sections share the
// bundled transport), so the node knows where our checks come from.
const std::string kPullAnswerSdp = header("7337089602551734827", " ") + kAudioLine + kTransport +
                                   "a=mid:audio\r\na=recvonly\r\n" + kAudioCodec + kVideoLine + kTransport +
                                   "a=mid:video\r\n" + kCongestion + "a=recvonly\r\n" + kVideoCodec +
                                   "a=candidate:1 1 udp 2130706431 {$local_ip} {$local_port} typ host generation 0\r\n";

const std::string kPushAnswerSdp =
    header("7337089602551734827", " DFyQsucOofBN5ARfs5XTLzymxoYeHUQ69USh") + kAudioLine + kTransport +
    "a=mid:audio\r\na=sendonly\r\na=msid:abcdefg higklmn\r\n" + kAudioCodec +
    ssrcGroup("{$audio_ssrc}", "123456", "abcdefg higklmn", "abcdefg", "higklmn") +
    ssrcGroup("{$audio_ssrc_call}", "123457", "abcdefd higklmf", "abcdefd", "higklmf") + kVideoLine + kTransport +
    "a=mid:video\r\n" + kCongestion + "a=sendonly\r\na=msid:abcdefg higklmn\r\n" + kVideoCodec +
    "a=ssrc-group:FID {$video_ssrc} {$video_rtx_ssrc}\r\n" +
    ssrcGroup("{$video_ssrc}", "123456", "abcdefg higklmn", "abcdefg", "higklmn") +
    ssrcGroup("{$video_rtx_ssrc}", "123456", "abcdefg higklmn", "abcdefg", "higklmn");

// No SSRC is named for video here: the two stream-id header extensions let the receiver tell the
// layers and their retransmissions apart.
const std::string kMultiLayerPushAnswerSdp =
    header("4994284150333978040", " stream_label") + kAudioLine + kTransport +
    "a=mid:audio\r\na=sendonly\r\na=msid:audio msid\r\n" + kAudioCodec +
    "a=ssrc:{$audio_ssrc} cname:audio cmake\r\na=ssrc:{$audio_ssrc} msid:audio msid\r\n" + kVideoLine + kTransport +
    "a=mid:video\r\na=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
    "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n" +
    kCongestion + "a=sendonly\r\na=msid:video msid\r\n" + kVideoCodec;

// Works on a copy, one name after another in map order. With audio_pt = 111, "a=rtpmap:{$audio_pt}
// opus" becomes "a=rtpmap:111 opus"; a placeholder without a value stays in the text.
std::string fillSdpTemplate(const std::string& tmpl, const std::map<std::string, std::string>& values) {
  std::string out = tmpl;
  for (const auto& kv : values) {
    // The closing brace is part of the key, so audio_ssrc does not match inside
    // {$audio_ssrc_call}.
    const std::string key = "{$" + kv.first + "}";
    size_t pos = 0;
    while ((pos = out.find(key, pos)) != std::string::npos) {
      out.replace(pos, key.size(), kv.second);
      // Skips the inserted value; a value that contained its own placeholder would otherwise be
      // replaced without end.
      pos += kv.second.size();
    }
  }
  return out;
}

}  // namespace yms

/*
 * Picks connection, codec and ssrc details out of an offer line by line and writes them into
 * answer templates by replacing {$name} markers. Zero or an empty string means "not seen yet", and
 * for most fields the first match wins, so each offer needs a fresh record. The answers use
 * whatever parsing left in the record and percent-encode semicolons as their last step.
 */
#include "http/yms_sdp.h"

#include <cstdlib>
#include <vector>

#include "http/yms_http.h"
#include "rtc_logging.h"
#include "yms_sdp_templates.h"

namespace yms {

namespace {

// Keeps empty pieces, so "a::b" split at ":" gives "a", "" and "b", and text without the delimiter
// comes back as one piece. The delimiter must not be empty, or the loop would never advance.
std::vector<std::string> splitAll(const std::string& text, const std::string& delim) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(delim, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + delim.size();
  }
}

// Stops at the first character that is not a digit, so "96abc" gives 96 and text without leading
// digits gives 0.
int64_t leadingNumber(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

void replaceAll(std::string* text, const std::string& key, const std::string& value) {
  size_t pos = 0;
  while ((pos = text->find(key, pos)) != std::string::npos) {
    text->replace(pos, key.size(), value);
    // Skipping past the inserted value keeps a value that contains the key from being replaced
    // again without end.
    pos += value.size();
  }
}

// Second field of "a=...:value rest" split on ' ' then ':'; false when the line
// has not exactly two blank-separated fields.
bool payloadOf(const std::string& line, uint8_t* out) {
  // For "a=rtpmap:96 H264/90000" the first field is "a=rtpmap:96", and its part after the colon
  // gives 96.
  std::vector<std::string> f = splitAll(line, " ");
  if (f.size() != 2) return false;
  std::vector<std::string> k = splitAll(f[0], ":");
  if (k.size() < 2) return false;
  *out = static_cast<uint8_t>(leadingNumber(k[1]));
  return true;
}

}  // namespace

// Each line goes to the first branch whose text and "not seen yet" test both match, so the order
// of the branches matters. Lines of an unexpected shape are passed over and leave the defaults,
// and the result is still true.
bool SdpInfo::parseOfferSdp(std::string sdp) {
  if (sdp.empty()) return false;
  std::string delim = "\r\n";
  // LF is used only when the text has no CRLF at all; one CRLF anywhere makes CRLF the delimiter
  // for the whole text.
  if (sdp.find(delim) == std::string::npos) {
    delim = "\n";
    RTC_LOG(LS_INFO) << "sdp has no CRLF, splitting at LF";
  }
  std::vector<std::string> lines = splitAll(sdp, delim);
  RTC_LOG(LS_INFO) << "delimiter:" << (delim == "\n" ? "\\n" : "\\r\\n") << ",size:" << lines.size();
  for (const std::string& line : lines) {
    auto has = [&line](const char* p) { return line.find(p) != std::string::npos; };
    bool consumed = true;
    if (has("a=ice-ufrag:") && ice_ufrag.empty()) {
      std::vector<std::string> f = splitAll(line, ":");
      if (f.size() == 2) ice_ufrag = f[1];
    } else if (has("a=ice-pwd:") && ice_pwd.empty()) {
      std::vector<std::string> f = splitAll(line, ":");
      if (f.size() == 2) ice_pwd = f[1];
    } else if (has("m=audio") && audio_pt == 0) {
      std::vector<std::string> f = splitAll(line, " ");
      if (f.size() >= 4) {
        // The fourth field is the first payload type listed: "m=audio 9 UDP/TLS/RTP/SAVPF 111 0"
        // gives 111.
        audio_pt = static_cast<uint8_t>(leadingNumber(f[3]));
        RTC_LOG(LS_INFO) << f[0] << "," << f[3];
      }
    } else if (has("a=ssrc:") && (audio_ssrc == 0 || video_pt == 0)) {
      // Once an audio ssrc is known, this branch closes as soon as a video payload type has been
      // read, which keeps later video ssrcs out of the audio fields. Lines with 1111, 1111 and
      // 2222 before that give audio_ssrc 1111 and audio_ssrc_call 2222.
      std::vector<std::string> f = splitAll(line, " ");
      if (f.size() == 2) {
        std::vector<std::string> k = splitAll(f[0], ":");
        if (k.size() >= 2) {
          uint32_t ssrc = static_cast<uint32_t>(std::strtoull(k[1].c_str(), nullptr, 10));
          if (audio_ssrc == 0) {
            audio_ssrc = ssrc;
          } else if (ssrc != audio_ssrc) {
            audio_ssrc_call = ssrc;
          }
        }
      }
    } else if (has("H264/90000") && video_pt == 0) {
      // H264 and VP8 share video_pt, so whichever the offer lists first is used.
      payloadOf(line, &video_pt);
    } else if (has("VP8/90000") && video_pt == 0) {
      payloadOf(line, &video_pt);
    } else if (has("rtx/90000") && video_pt != 0 && video_rtx_pt == 0) {
      // Needs the video type first, so an rtx line ahead of the codec line is not taken.
      payloadOf(line, &video_rtx_pt);
    } else if (has("a=ssrc-group:FID") && video_ssrc == 0) {
      // "a=ssrc-group:FID 100 200" gives 100 as the video ssrc and 200 as its retransmission ssrc.
      std::vector<std::string> f = splitAll(line, " ");
      if (f.size() == 3) {
        video_ssrc = static_cast<uint32_t>(std::strtoull(f[1].c_str(), nullptr, 10));
        video_rtx_ssrc = static_cast<uint32_t>(std::strtoull(f[2].c_str(), nullptr, 10));
      }
    } else if (has("a=candidate:") && port == 0) {
      std::vector<std::string> f = splitAll(line, " ");
      if (f.size() >= 6) {
        // Fields five and six of a candidate line are its address and port. A port other than 0
        // closes the branch, so later candidates are ignored.
        host = f[4];
        port = static_cast<uint16_t>(leadingNumber(f[5]));
      }
    } else if (has("a=extmap:5") && !extmap5_seen) {
      extmap5_seen = true;
    } else {
      // The audio mapping can be matched only after the m=audio line has given the payload type.
      // "opus/48000/2" sets codec, rate and channels, while a mapping without a channel part keeps
      // the defaults 48000 and 1.
      consumed = false;
      if (audio_pt != 0 && has(("a=rtpmap:" + std::to_string(audio_pt)).c_str())) {
        std::vector<std::string> f = splitAll(line, " ");
        if (f.size() == 2) {
          std::vector<std::string> p = splitAll(f[1], "/");
          if (p.size() == 3) {
            audio_codec = p[0];
            audio_sample_rate = static_cast<int32_t>(leadingNumber(p[1]));
            audio_channel = static_cast<int32_t>(leadingNumber(p[2]));
          }
        }
      }
    }
    if (consumed) {
      RTC_LOG(LS_INFO) << redactSecrets(line);
    }
  }
  RTC_LOG(LS_INFO) << "sdp has parse complete";
  return true;
}

namespace {

// Payload types and ICE values are always filled in, even as 0 or empty. An unknown host, port or
// ssrc leaves its marker standing in the text, and so do the ssrc markers when send is false.
std::string fill(std::string text, const SdpInfo& s, bool send) {
  replaceAll(&text, "{$ice_ufrag}", s.ice_ufrag);
  replaceAll(&text, "{$ice_pwd}", s.ice_pwd);
  replaceAll(&text, "{$audio_pt}", std::to_string(s.audio_pt));
  replaceAll(&text, "{$video_pt}", std::to_string(s.video_pt));
  replaceAll(&text, "{$video_rtx_pt}", std::to_string(s.video_rtx_pt));
  if (!s.host.empty()) replaceAll(&text, "{$local_ip}", s.host);
  if (s.port != 0) replaceAll(&text, "{$local_port}", std::to_string(s.port));
  if (send) {
    if (s.audio_ssrc) replaceAll(&text, "{$audio_ssrc}", std::to_string(s.audio_ssrc));
    if (s.audio_ssrc_call) replaceAll(&text, "{$audio_ssrc_call}", std::to_string(s.audio_ssrc_call));
    if (s.video_ssrc) replaceAll(&text, "{$video_ssrc}", std::to_string(s.video_ssrc));
    if (s.video_rtx_ssrc) replaceAll(&text, "{$video_rtx_ssrc}", std::to_string(s.video_rtx_ssrc));
  }
  replaceAll(&text, "{$audio_sample_rate}", std::to_string(s.audio_sample_rate));
  replaceAll(&text, "{$audio_channel}", std::to_string(s.audio_channel));
  return text;
}

}  // namespace

std::string SdpInfo::fillAnswerSdp(bool send) {
  std::string text = fill(send ? kPushAnswerSdp : kPullAnswerSdp, *this, send);
  // Runs after the filling so that semicolons inside the inserted values are encoded too.
  replaceAll(&text, ";", "%3B");
  return text;
}

// Layers 0 and 2 add rid lines for "u" and "s" and the line "a=simulcast:send u;s", whose
// semicolon then becomes "%3B". Numbers outside 0 to 2 are ignored.
std::string SdpInfo::fillAnswerSdpSimulcast(std::set<int> layers) {
  std::string text = fill(kMultiLayerPushAnswerSdp, *this, true);
  static const char* kRids[] = {"u", "h", "s"};
  std::string list;
  for (int layer = 0; layer < 3; ++layer) {
    if (!layers.count(layer)) continue;
    text += std::string("a=rid:") + kRids[layer] + " send\r\n";
    if (!list.empty()) list += ";";
    list += kRids[layer];
  }
  text += "a=simulcast:send " + list + "\r\n";
  replaceAll(&text, ";", "%3B");
  return text;
}

void SdpInfo::printSdpInfo() {
  RTC_LOG(LS_INFO) << "host:" << host;
  RTC_LOG(LS_INFO) << "port:" << static_cast<unsigned>(port);
  RTC_LOG(LS_INFO) << "ice_ufrag:" << ice_ufrag;
  // Logs just the length, which keeps the password itself out of the log.
  RTC_LOG(LS_INFO) << "ice_pwd:" << ice_pwd.size();
  RTC_LOG(LS_INFO) << "audio payload type:" << static_cast<unsigned>(audio_pt);
  RTC_LOG(LS_INFO) << "audio ssrc:" << audio_ssrc;
  RTC_LOG(LS_INFO) << "video payload type:" << static_cast<unsigned>(video_pt);
  RTC_LOG(LS_INFO) << "video rtx payload type:" << static_cast<unsigned>(video_rtx_pt);
  RTC_LOG(LS_INFO) << "video ssrc:" << video_ssrc;
  RTC_LOG(LS_INFO) << "video rtx ssrc:" << video_rtx_ssrc;
}

}  // namespace yms

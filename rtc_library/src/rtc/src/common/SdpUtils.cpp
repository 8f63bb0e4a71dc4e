/*
 * Reads the few values the library needs from a server's SDP offer and writes them into fixed
 * answer texts. SdpInfo::parse cuts the offer into lines and collects ports, credentials, payload
 * types and SSRCs; fillTemplate later puts the fields in place of the placeholders. Both templates
 * come from one table of lines, the subscribe one by leaving out or changing entries. They are
 * built once and shared read-only, so each fill works on its own copy.
 */
#include "common/SdpUtils.h"

#include <stdlib.h>

#include "rtc_base/logging.h"

namespace yrtc {
namespace standalone {

namespace {

// The order of the entries matters: buildTemplate picks them by position, counted from 1.
// Inserting or removing one means adjusting its numbers 15, 21 to 24, 33 and 45 to 53. The last
// two literals join into a single entry, the candidate, number 54.
const char* const kPublishLines[] = {
    "v=0",
    "o=- 7337089602551734827 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE audio video",
    "a=msid-semantic: WMS DFyQsucOofBN5ARfs5XTLzymxoYeHUQ69USh",
    "m=audio 9 RTP/AVPF {$audio_pt}",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:{$ice_ufrag}",
    "a=ice-pwd:{$ice_pwd}",
    "a=ice-options:trickle",
    "a=setup:active",
    "a=mid:audio",
    "a=sendonly",
    "a=msid:abcdefg higklmn",
    "a=rtcp-mux",
    "a=rtpmap:{$audio_pt} opus/48000/2",
    "a=rtcp-fb:{$audio_pt} transport-cc",
    "a=fmtp:{$audio_pt} minptime=10;useinbandfec=1",
    "a=ssrc:{$audio_ssrc} cname:123456",
    "a=ssrc:{$audio_ssrc} msid:abcdefg higklmn",
    "a=ssrc:{$audio_ssrc} mslabel:abcdefg",
    "a=ssrc:{$audio_ssrc} label:higklmn",
    "m=video 9 RTP/AVPF {$video_pt} {$video_rtx_pt}",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:{$ice_ufrag}",
    "a=ice-pwd:{$ice_pwd}",
    "a=ice-options:trickle",
    "a=setup:active",
    "a=mid:video",
    "a=sendonly",
    "a=msid:abcdefg higklmn",
    "a=rtcp-mux",
    "a=rtpmap:{$video_pt} H264/90000",
    "a=rtcp-fb:{$video_pt} goog-remb",
    "a=rtcp-fb:{$video_pt} transport-cc",
    "a=rtcp-fb:{$video_pt} ccm fir",
    "a=rtcp-fb:{$video_pt} nack",
    "a=rtcp-fb:{$video_pt} nack pli",
    "a=fmtp:{$video_pt} level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "a=rtpmap:{$video_rtx_pt} rtx/90000",
    "a=fmtp:{$video_rtx_pt} apt={$video_pt}",
    "a=ssrc-group:FID {$video_ssrc} {$video_rtx_ssrc}",
    "a=ssrc:{$video_ssrc} cname:123456",
    "a=ssrc:{$video_ssrc} msid:abcdefg higklmn",
    "a=ssrc:{$video_ssrc} mslabel:abcdefg",
    "a=ssrc:{$video_ssrc} label:higklmn",
    "a=ssrc:{$video_rtx_ssrc} cname:123456",
    "a=ssrc:{$video_rtx_ssrc} msid:abcdefg higklmn",
    "a=ssrc:{$video_rtx_ssrc} mslabel:abcdefg",
    "a=ssrc:{$video_rtx_ssrc} label:higklmn",
    "a=candidate:4155826203 1 udp 2122260223 {$local_ip} {$local_port} typ host generation 0 ufrag {$ice_ufrag} "
    "network-id 1 network-cost 10",
};

// Built once when the library loads.
std::string buildTemplate(bool isPublish) {
    std::string out;
    int number = 0;
    for (const char* line : kPublishLines) {
        ++number;
        // The subscribe answer announces no media source, so the SSRC lines drop out: 21 to 24 for
        // audio, 45 to 53 for video with its FID group. Of 54 entries 41 remain, and no SSRC
        // placeholder is among them.
        if (!isPublish && ((number >= 21 && number <= 24) || (number >= 45 && number <= 53))) continue;
        std::string text = line;
        // Entries 15 and 33 are the a=sendonly lines of the audio and the video section.
        if (!isPublish && (number == 15 || number == 33)) text = "a=recvonly";
        out += text;
        out += "\r\n";
    }
    return out;
}

// The strings are never deleted, so references handed out stay valid while static destructors run.
const std::string& templateText(bool isPublish) {
    static const std::string* publish = new std::string(buildTemplate(true));
    static const std::string* subscribe = new std::string(buildTemplate(false));
    return isPublish ? *publish : *subscribe;
}

struct LoadTemplates {
    // Called for its side effect only. Asking for one template builds both, since both statics are
    // initialized on the way to the return.
    LoadTemplates() { templateText(true); }
} g_loadTemplates;

// The search goes on behind the inserted text, so a value that contains the placeholder itself is
// not replaced again and the loop ends. The text searched for must not be empty, as it would match
// at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Decimal digits from the start of the text; 0 when there are none.
unsigned long number(const std::string& text) {
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // With a 64-bit unsigned long an overlong number ends as 4294967296, whose low 32 bits are
        // 0. Cast to a field, it reads as unset instead of as some wrapped value.
        if (value > 0xFFFFFFFFul) value = 0xFFFFFFFFul + 1;  // saturates beyond 32 bits
    }
    return value;
}

// "a=x:NAME value": the number after the ':' of the first of two pieces.
bool secondOfFirst(const std::string& line, unsigned long& out) {
    // For "a=rtpmap:96 H264/90000" the pieces are "a=rtpmap:96" and "H264/90000", and the head
    // splits into "a=rtpmap" and "96", giving 96. A line with a further space, such as
    // "a=ssrc:1234 msid:a b", has three pieces and is refused.
    std::vector<std::string> pieces = SdpUtils::split(line, " ");
    if (pieces.size() != 2) return false;
    std::vector<std::string> head = SdpUtils::split(pieces[0], ":");
    if (head.size() < 2) return false;
    out = number(head[1]);
    return true;
}

}  // namespace

std::vector<std::string> SdpUtils::split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> out;
    // find would match an empty delimiter without moving forward, so the loop below would never
    // end.
    if (delimiter.empty()) {
        out.push_back(text);
        return out;
    }
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(delimiter, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        // Neighbouring delimiters give an empty piece: "a::b" cut at ":" becomes "a", "" and "b".
        out.push_back(text.substr(start, pos - start));
        start = pos + delimiter.size();
    }
}

const std::string& SdpUtils::publishTemplate() { return templateText(true); }
const std::string& SdpUtils::subscribeTemplate() { return templateText(false); }

SdpInfo::SdpInfo()
    : port(0),
      audioPayloadType(0),
      audioSsrc(0),
      videoPayloadType(0),
      videoRtxPayloadType(0),
      videoSsrc(0),
      videoRtxSsrc(0) {}

// A line goes to the first rule that matches, and a rule applies only while its field is unset
// (empty or 0). A malformed line therefore leaves the rule open for a later one, and a second call
// on the same record does not replace values already found. Use a fresh record for each offer.
bool SdpInfo::parse(const std::string& offer) {
    if (offer.empty()) return false;
    std::string delimiter = "\r\n";
    // Cutting at the full CR LF keeps the CR out of the last piece of a line, for example out of
    // the ICE password. Only an offer without CR LF is cut at bare line feeds.
    if (offer.find(delimiter) == std::string::npos) {
        RTC_LOG(LS_INFO) << "delimiter is \"/r/n\"";
        delimiter = "\n";
    }
    const std::vector<std::string> lines = SdpUtils::split(offer, delimiter);
    RTC_LOG(LS_INFO) << "delimiter:" << (delimiter == "\n" ? "\\n" : "\\r\\n") << ",size:" << lines.size();
    for (const std::string& line : lines) {
        auto has = [&line](const char* marker) { return line.find(marker) != std::string::npos; };
        if (has("a=ice-ufrag:") && iceUfrag.empty()) {
            RTC_LOG(LS_INFO) << line;
            std::vector<std::string> p = SdpUtils::split(line, ":");
            if (p.size() == 2) iceUfrag = p[1];
        } else if (has("a=ice-pwd:") && icePwd.empty()) {
            RTC_LOG(LS_INFO) << "a=ice-pwd:***";
            std::vector<std::string> p = SdpUtils::split(line, ":");
            if (p.size() == 2) icePwd = p[1];
        } else if (has("m=audio") && audioPayloadType == 0) {
            RTC_LOG(LS_INFO) << line;
            std::vector<std::string> p = SdpUtils::split(line, " ");
            // In "m=audio 9 RTP/AVPF 111 0" piece 3 is 111, the first payload type listed; further
            // ones are ignored.
            if (p.size() > 3) {
                RTC_LOG(LS_INFO) << p[0] << "," << p[3];
                audioPayloadType = static_cast<uint8_t>(number(p[3]));
            }
        } else if (has("a=ssrc:") && audioSsrc == 0) {
            RTC_LOG(LS_INFO) << line;
            unsigned long v = 0;
            if (secondOfFirst(line, v)) audioSsrc = static_cast<uint32_t>(v);
        } else if (has("H264/90000") && videoPayloadType == 0) {
            RTC_LOG(LS_INFO) << line;
            unsigned long v = 0;
            if (secondOfFirst(line, v)) videoPayloadType = static_cast<uint8_t>(v);
        } else if (has("rtx/90000") && videoRtxPayloadType == 0 && videoPayloadType != 0) {
            RTC_LOG(LS_INFO) << line;
            unsigned long v = 0;
            if (secondOfFirst(line, v)) videoRtxPayloadType = static_cast<uint8_t>(v);
        } else if (has("a=ssrc-group:FID") && videoSsrc == 0) {
            RTC_LOG(LS_INFO) << line;
            std::vector<std::string> p = SdpUtils::split(line, " ");
            // "a=ssrc-group:FID 1111 2222" gives 1111 for the video and 2222 for its
            // retransmissions.
            if (p.size() == 3) {
                videoSsrc = static_cast<uint32_t>(number(p[1]));
                videoRtxSsrc = static_cast<uint32_t>(number(p[2]));
            }
        } else if (has("a=candidate:") && port == 0) {
            RTC_LOG(LS_INFO) << line;
            std::vector<std::string> p = SdpUtils::split(line, " ");
            if (p.size() >= 6) {
                host = p[4];
                port = static_cast<uint16_t>(number(p[5]));
            }
        }
    }
    RTC_LOG(LS_INFO) << "sdp has parse complete";
    return true;
}

void SdpInfo::dump() const {
    RTC_LOG(LS_INFO) << "host:" << host;
    RTC_LOG(LS_INFO) << "port:" << port;
    RTC_LOG(LS_INFO) << "ice_ufrag:" << iceUfrag;
    RTC_LOG(LS_INFO) << "ice_pwd:" << (icePwd.empty() ? "" : "***");
    // A uint8_t would be streamed as a character, hence the cast to int.
    RTC_LOG(LS_INFO) << "audio payload type:" << static_cast<int>(audioPayloadType);
    RTC_LOG(LS_INFO) << "audio ssrc:" << audioSsrc;
    RTC_LOG(LS_INFO) << "video payload type:" << static_cast<int>(videoPayloadType);
    RTC_LOG(LS_INFO) << "video rtx payload type:" << static_cast<int>(videoRtxPayloadType);
    RTC_LOG(LS_INFO) << "video ssrc:" << videoSsrc;
    RTC_LOG(LS_INFO) << "video rtx ssrc:" << videoRtxSsrc;
}

// Writes whatever the fields hold at the time of the call; parse stores the offer's address and
// ICE credentials in these same fields. The closing brace is part of each placeholder, so
// "{$video_pt}" cannot match inside "{$video_rtx_pt}" and the order of the replacements is free.
std::string SdpInfo::fillTemplate(bool isPublish) const {
    std::string text = templateText(isPublish);
    replaceAll(text, "{$ice_ufrag}", iceUfrag);
    replaceAll(text, "{$ice_pwd}", icePwd);
    replaceAll(text, "{$audio_pt}", std::to_string(audioPayloadType));
    replaceAll(text, "{$video_pt}", std::to_string(videoPayloadType));
    replaceAll(text, "{$video_rtx_pt}", std::to_string(videoRtxPayloadType));
    // From here on an unset value leaves its placeholder in the text, while the payload types
    // above are written even when they are 0.
    if (!host.empty()) replaceAll(text, "{$local_ip}", host);
    if (port != 0) replaceAll(text, "{$local_port}", std::to_string(port));
    if (isPublish && audioSsrc != 0) replaceAll(text, "{$audio_ssrc}", std::to_string(audioSsrc));
    if (isPublish && videoSsrc != 0) replaceAll(text, "{$video_ssrc}", std::to_string(videoSsrc));
    if (isPublish && videoRtxSsrc != 0) replaceAll(text, "{$video_rtx_ssrc}", std::to_string(videoRtxSsrc));
    // Comes last so that filled-in values are covered too: "minptime=10;useinbandfec=1" becomes
    // "minptime=10%3Buseinbandfec=1".
    replaceAll(text, ";", "%3B");
    return text;
}

}  // namespace standalone
}  // namespace yrtc

/*
 * Scans an SDP text line by line into an SdpInfo, and builds SDP texts by replacing the {$name}
 * placeholders of fixed templates with the fields of such a struct. parse() writes only fields
 * that still hold their initial value, so the first usable match wins and a struct that is used
 * again needs clear() first. The link-mic credentials are shared between threads under one mutex;
 * the other functions work on their arguments and the constant templates.
 */
#include "common/SdpUtils.h"

#include <stdlib.h>

#include <mutex>

#include "common/LogMask.h"
#include "rtc_base/logging.h"

#include "common/sdp_templates.inc"

namespace {

std::mutex g_linkMicMutex;
std::string g_linkMicUfrag = "Kq7TzpR2wLm4VdXa";
std::string g_linkMicPwd = "t3MfQa8LpN2cRj5UxH7bKe4G";

// Replaces every occurrence, continuing behind each inserted value.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted value matters when that value contains the placeholder
        // itself: searching it again would never end.
        pos += to.size();
    }
}

// As the C library reads a decimal integer: leading white space, optional
// sign, digits up to the first non-digit; 0 when there are none.
long long readNumber(const std::string& s) { return strtoll(s.c_str(), nullptr, 10); }

void fillCommon(std::string& text, const SdpInfo& info) {
    replaceAll(text, "{$ice_ufrag}", info.ice_ufrag);
    replaceAll(text, "{$ice_pwd}", info.ice_pwd);
    replaceAll(text, "{$audio_pt}", std::to_string(info.audio_pt));
    replaceAll(text, "{$video_pt}", std::to_string(info.video_pt));
    replaceAll(text, "{$video_rtx_pt}", std::to_string(info.video_rtx_pt));
    // An empty host or a zero port leaves its placeholder in the text, whereas the payload types
    // above are written even when they are 0.
    if (!info.host.empty()) replaceAll(text, "{$local_ip}", info.host);
    if (info.port != 0) replaceAll(text, "{$local_port}", std::to_string(info.port));
}

// An SSRC of 0 counts as unknown, and its placeholder stays in the text.
void fillSsrcs(std::string& text, const SdpInfo& info) {
    if (info.audio_ssrc) replaceAll(text, "{$audio_ssrc}", std::to_string(info.audio_ssrc));
    if (info.video_ssrc) replaceAll(text, "{$video_ssrc}", std::to_string(info.video_ssrc));
    if (info.video_rtx_ssrc) replaceAll(text, "{$video_rtx_ssrc}", std::to_string(info.video_rtx_ssrc));
}

// Rules 5 to 7: "a=rtpmap:<pt> <codec>" with exactly two tokens.
bool rtpmapPayloadType(const std::string& line, uint8_t* pt) {
    // For example "a=rtpmap:107 H264/90000" gives two tokens, the first of which splits into
    // "a=rtpmap" and "107", so *pt becomes 107. On false *pt is untouched, and a later line can
    // still supply it.
    std::vector<std::string> tokens;
    SdpUtils::split(line, " ", tokens);
    if (tokens.size() != 2) return false;
    std::vector<std::string> fields;
    SdpUtils::split(tokens[0], ":", fields);
    if (fields.size() < 2) return false;
    *pt = static_cast<uint8_t>(readNumber(fields[1]));
    return true;
}

}  // namespace

void SdpInfo::clear() {
    host.clear();
    port = 0;
    ice_ufrag.clear();
    ice_pwd.clear();
    audio_pt = 0;
    audio_ssrc = 0;
    video_pt = 0;
    video_rtx_pt = 0;
    video_ssrc = 0;
    video_rtx_ssrc = 0;
}

// Appends to out without clearing it. Empty pieces are kept: "a::b" split at ":" gives "a", "" and
// "b", and a text that ends with the delimiter yields a last empty piece.
void SdpUtils::split(const std::string& text, const std::string& delimiter, std::vector<std::string>& out) {
    if (delimiter.empty()) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    while (true) {
        size_t hit = text.find(delimiter, start);
        if (hit == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, hit - start));
        start = hit + delimiter.size();
    }
}

bool SdpUtils::parse(SdpInfo& info, const std::string& sdp) {
    if (sdp.empty()) return false;
    std::string delimiter = "\r\n";
    // A single CRLF anywhere selects CRLF for the whole text; bare LF is used only when there is
    // none.
    if (sdp.find(delimiter) == std::string::npos) {
        RTC_LOG(LS_INFO) << "delimiter is \"/r/n\"";
        delimiter = "\n";
    }
    std::vector<std::string> lines;
    split(sdp, delimiter, lines);
    RTC_LOG(LS_INFO) << "delimiter:" << delimiter << ",size:" << lines.size();
    for (const std::string& line : lines) {
        auto logLine = [&line]() { RTC_LOG(LS_INFO) << yrtc::maskSecrets(line); };
        std::vector<std::string> t;
        // The tests form one chain, so a line feeds one branch at most. Once a field is set its
        // test fails, and further lines of that kind fall through to the tests below.
        if (line.find("a=ice-ufrag:") != std::string::npos && info.ice_ufrag.empty()) {
            logLine();
            split(line, ":", t);
            if (t.size() == 2) info.ice_ufrag = t[1];
        } else if (line.find("a=ice-pwd:") != std::string::npos && info.ice_pwd.empty()) {
            logLine();
            split(line, ":", t);
            if (t.size() == 2) info.ice_pwd = t[1];
        } else if (line.find("m=audio") != std::string::npos && info.audio_pt == 0) {
            logLine();
            split(line, " ", t);
            // In "m=audio 9 UDP/TLS/RTP/SAVPF 111 0" the token t[3] is the first payload type,
            // here 111.
            if (t.size() >= 4) {
                RTC_LOG(LS_INFO) << t[0] << "," << t[3];
                info.audio_pt = static_cast<uint8_t>(readNumber(t[3]));
            }
        } else if (line.find("a=ssrc:") != std::string::npos && info.audio_ssrc == 0) {
            logLine();
            // Media sections are not tracked: the first "a=ssrc:" line with exactly one space
            // supplies the audio SSRC, which relies on the audio section coming before the video
            // one.
            split(line, " ", t);
            if (t.size() == 2) {
                std::vector<std::string> p;
                split(t[0], ":", p);
                if (p.size() >= 2) info.audio_ssrc = static_cast<uint32_t>(readNumber(p[1]));
            }
        } else if (line.find("H264/90000") != std::string::npos && info.video_pt == 0) {
            // H264 and VP8 share video_pt, so the one listed first decides the payload type.
            logLine();
            rtpmapPayloadType(line, &info.video_pt);
        } else if (line.find("VP8/90000") != std::string::npos && info.video_pt == 0) {
            logLine();
            rtpmapPayloadType(line, &info.video_pt);
        } else if (line.find("rtx/90000") != std::string::npos && info.video_rtx_pt == 0 && info.video_pt != 0) {
            // Taken only once a video codec is known, so an rtx line ahead of it is passed over.
            logLine();
            rtpmapPayloadType(line, &info.video_rtx_pt);
        } else if (line.find("a=ssrc-group:FID") != std::string::npos && info.video_ssrc == 0) {
            logLine();
            // "a=ssrc-group:FID 1001 1002" names the media SSRC first and its retransmission SSRC
            // second, giving 1001 and 1002.
            split(line, " ", t);
            if (t.size() == 3) {
                info.video_ssrc = static_cast<uint32_t>(readNumber(t[1]));
                info.video_rtx_ssrc = static_cast<uint32_t>(readNumber(t[2]));
            }
        } else if (line.find("a=candidate:") != std::string::npos && info.port == 0) {
            logLine();
            // Token 4 is the address and token 5 the port, as in "a=candidate:1 1 udp 100 HOST
            // 8000 typ host". Later candidates are ignored once a non-zero port is stored.
            split(line, " ", t);
            if (t.size() >= 6) {
                info.host = t[4];
                info.port = static_cast<uint16_t>(readNumber(t[5]));
            }
        } else if (line.find("a=extmap:5") != std::string::npos && !info.has_extmap5) {
            logLine();
            info.has_extmap5 = true;
        }
    }
    RTC_LOG(LS_INFO) << "sdp has parse complete";
    // True means only that the text was not empty; fields that were not found keep their initial
    // values, so callers have to look at those they need.
    return true;
}

std::string SdpUtils::fillTemplate(const SdpInfo& info, bool isPublish, bool kamo) {
    std::string text = isPublish ? (kamo ? sdpPushKamoTemplate : sdpPushTemplate)
                                 : (kamo ? sdpPullKamoTemplate : sdpPullTemplate);
    fillCommon(text, info);
    if (isPublish) fillSsrcs(text, info);
    // Runs after the filling, so semicolons inside inserted values are escaped as well as the
    // template's own.
    replaceAll(text, ";", "%3B");
    return text;
}

std::string SdpUtils::fillOfferTemplate(const SdpInfo& info) {
    std::string text = sdpLinkMicTemplate;
    {
        // One lock spans both replacements, so the text never pairs the ufrag of one update with
        // the password of another.
        std::lock_guard<std::mutex> lock(g_linkMicMutex);
        replaceAll(text, "{$video_ufrag}", g_linkMicUfrag);
        replaceAll(text, "{$video_pwd}", g_linkMicPwd);
    }
    fillCommon(text, info);
    fillSsrcs(text, info);
    // Unlike fillTemplate(), this leaves semicolons as they are.
    return text;
}

void SdpUtils::dump(const SdpInfo& info) {
    RTC_LOG(LS_INFO) << "host:" << info.host;
    RTC_LOG(LS_INFO) << "port:" << info.port;
    RTC_LOG(LS_INFO) << "ice_ufrag:" << info.ice_ufrag;
    RTC_LOG(LS_INFO) << yrtc::maskSecrets("ice_pwd:" + info.ice_pwd);
    RTC_LOG(LS_INFO) << "audio payload type:" << static_cast<int>(info.audio_pt);
    RTC_LOG(LS_INFO) << "audio ssrc:" << info.audio_ssrc;
    RTC_LOG(LS_INFO) << "video payload type:" << static_cast<int>(info.video_pt);
    RTC_LOG(LS_INFO) << "video rtx payload type:" << static_cast<int>(info.video_rtx_pt);
    RTC_LOG(LS_INFO) << "video ssrc:" << info.video_ssrc;
    RTC_LOG(LS_INFO) << "video rtx ssrc:" << info.video_rtx_ssrc;
}

// Affects texts filled from now on; those already built keep the earlier pair.
void SdpUtils::setLinkMicVideoCredentials(const std::string& ufrag, const std::string& pwd) {
    std::lock_guard<std::mutex> lock(g_linkMicMutex);
    g_linkMicUfrag = ufrag;
    g_linkMicPwd = pwd;
}

std::string SdpUtils::linkMicVideoUfrag() {
    std::lock_guard<std::mutex> lock(g_linkMicMutex);
    return g_linkMicUfrag;
}

std::string SdpUtils::linkMicVideoPwd() {
    std::lock_guard<std::mutex> lock(g_linkMicMutex);
    return g_linkMicPwd;
}

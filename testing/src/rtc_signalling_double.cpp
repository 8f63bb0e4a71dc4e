/*
 * Plays the signalling side of a WebRTC service on top of a ServiceDouble, answering discovery,
 * push, pull and room requests with JSON that carries SDP. The constructor registers the handlers;
 * those that depend on settings read them under mutex_ at each request, so a setter takes effect
 * from the next request on. Push and pull look for a record of the named stream first and fall
 * back to the general media servers. The handlers hold a pointer to this object, so it must
 * outlive their use by the service.
 */
#include "ytesting/rtc_signalling_double.h"

#include <sstream>
#include <vector>

namespace ytesting {

namespace {

const char* const kAbsSendTime = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
const char* const kTransportCc = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The data is pasted in as it stands, so it must already be valid JSON with its strings escaped.
// Empty data leaves the field out altogether.
std::string okJson(const std::string& data = {}) {
    if (data.empty()) return "{\"errNo\":0,\"errMsg\":\"success\"}";
    return "{\"errNo\":0,\"errMsg\":\"success\",\"data\":" + data + "}";
}

}  // namespace

// SDP lines end in \r\n, which a JSON string may not hold raw. Bytes not listed here, UTF-8
// included, pass through unchanged.
std::string RtcSignallingDouble::jsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

RtcSignallingDouble::RtcSignallingDouble(ServiceDouble& service) : service_(service) {
    auto discovery = [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string cip = cip_.empty() ? "127.0.0.1:" + std::to_string(service_.port()) : cip_;
        std::ostringstream data;
        data << "[{\"cip\":\"" << jsonEscape(cip) << "\",\"mode\":\"live\",\"ssp\":\"yrtc\"";
        // A negative value leaves the field out of the reply, while 0 is sent as a real value.
        if (maxBuffer_ >= 0) data << ",\"maxBuffer\":" << maxBuffer_;
        if (minBuffer_ >= 0) data << ",\"minBuffer\":" << minBuffer_;
        data << "}]";
        // errMsg carries the location here instead of "success", which is why okJson is not used.
        return Reply::json("{\"errNo\":0,\"errMsg\":\"" + jsonEscape(location_) + "\",\"data\":" + data.str() + "}");
    };
    service_.on("/s3/yrtc/origins", discovery);
    service_.on("/s3/yrtc/edges", discovery);
    auto offerFor = [this](const RecordedRequest& r, bool push) {
        std::string sdp;
        {
            // The record points into streams_, so the SDP is built while the lock is held. The
            // lock must be gone before offerSdp below, which takes the same non-recursive mutex
            // through mediaServer() or playerMediaServer() and would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            if (const StreamRecord* record = recordOf(r.queryValue("streamName")))
                sdp = offerSdpOf(push ? record->publish : record->player, push);
        }
        // offerSdpOf never gives an empty text, so empty means that no record matched.
        if (sdp.empty()) sdp = offerSdp(push);
        return Reply::json(okJson("{\"type\":\"offer\",\"sdp\":\"" + jsonEscape(sdp) + "\"}"));
    };
    service_.on("/signaling/push", [offerFor](const RecordedRequest& r) { return offerFor(r, true); });
    service_.on("/signaling/pull", [offerFor](const RecordedRequest& r) { return offerFor(r, false); });
    service_.on("/signaling/sendanswer", [this](const RecordedRequest& r) {
        // The handler is copied under the lock and called after its release, so it may call the
        // setters of this object, and a record replaced meanwhile does not destroy it while it
        // runs.
        AnswerHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (const StreamRecord* record = recordOf(r.formValue("streamName"))) handler = record->onAnswer;
        }
        if (handler) handler(r.formValue("type"), sdpOfAnswerJson(r.formValue("sdp")));
        return Reply::json(okJson());
    });
    for (const char* path : {"/signaling/stoppush", "/signaling/stoppull",
                             "/signaling/updatestream", "/kamo/yalortc/cancelpublish", "/kamo/yalortc/sendanswer"})
        service_.on(path, Reply::json(okJson()));
    // Echoes the room asked for with an empty user list, so the client finds nobody else in it.
    service_.on("/kamo/yalortc/joinroom", [](const RecordedRequest& r) {
        return Reply::json(okJson("{\"roomId\":\"" + jsonEscape(r.queryValue("roomId")) + "\",\"users\":[]}"));
    });
    auto answer = [this](const RecordedRequest&) {
        return Reply::json(
            okJson("{\"sdp\":{\"type\":\"answer\",\"sdp\":\"" + jsonEscape(answerSdp()) + "\"}}"));
    };
    service_.on("/kamo/yalortc/publish", answer);
    // The link-mic service's offer, nested as the service nests it.
    service_.on("/kamo/yalortc/linkmic", [this](const RecordedRequest&) {
        return Reply::json(
            okJson("{\"sdp\":{\"type\":\"offer\",\"sdp\":\"" + jsonEscape(offerSdp(false)) + "\"}}"));
    });
    // The grey-release switch of the service: this user takes the new stack.
    service_.on("/s3/appgrey", Reply::json(okJson("{\"yrtc1.1\":true,\"newrtmpsdk\":false}")));
    // The service's answer to a subscribe offer sends media: the shape of a
    // player offer (SSRCs, candidate), nested as the service nests it.
    service_.on("/kamo/yalortc/subscribe", [this](const RecordedRequest&) {
        return Reply::json(
            okJson("{\"sdp\":{\"type\":\"answer\",\"sdp\":\"" + jsonEscape(offerSdp(false)) + "\"}}"));
    });
}

void RtcSignallingDouble::setMediaServer(const MediaServer& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = server;
}

RtcSignallingDouble::MediaServer RtcSignallingDouble::mediaServer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_;
}

void RtcSignallingDouble::setPlayerMediaServer(const MediaServer& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    playerServer_ = server;
    havePlayerServer_ = true;
}

// Until setPlayerMediaServer is called, players get the general server, including later changes to
// it.
RtcSignallingDouble::MediaServer RtcSignallingDouble::playerMediaServer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return havePlayerServer_ ? playerServer_ : server_;
}

// Replaces the whole record of the stream, its answer handler included; an empty handler means
// answers are only acknowledged.
void RtcSignallingDouble::setStreamMediaServers(const std::string& stream, const MediaServer& publish,
                                                const MediaServer& player, AnswerHandler onAnswer) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_[stream] = StreamRecord{publish, player, std::move(onAnswer)};
}

// Changes the player side only: an existing record keeps its publish server and handler. A new
// name gets a record whose other fields have their defaults.
void RtcSignallingDouble::setStreamPlayerMediaServer(const std::string& stream, const MediaServer& player) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_[stream].player = player;
}

// The caller must hold mutex_ and may use the pointer only as long as it does. If several records
// match, the first in the order of streams_ wins.
const RtcSignallingDouble::StreamRecord* RtcSignallingDouble::recordOf(const std::string& streamName) const {
    // "room_uid", or "room_uid_quality" for a pull: any part between
    // underscores names the stream.
    std::vector<std::string> parts;
    std::string part;
    // The added underscore closes the last part: "12_345_hd" gives "12", "345" and "hd", so a
    // record named "345" is found.
    for (char c : streamName + "_") {
        if (c != '_') {
            part += c;
            continue;
        }
        parts.push_back(part);
        part.clear();
    }
    for (const auto& kv : streams_) {
        // A record name that contains an underscore can match only here, since no part ever holds
        // one.
        if (streamName == kv.first) return &kv.second;
        for (const std::string& p : parts)
            if (p == kv.first) return &kv.second;
    }
    return nullptr;
}

// A scan for one field, not a JSON parser: it takes the first "sdp" key in the text and returns
// empty when there is none.
std::string RtcSignallingDouble::sdpOfAnswerJson(const std::string& json) {
    // {"type":"answer","sdp":"v=0\r\n..."}: the string after "sdp", unescaped.
    const std::string key = "\"sdp\"";
    size_t at = json.find(key);
    if (at == std::string::npos) return std::string();
    // If the colon is missing, the inner find gives npos, and a search from npos finds nothing, so
    // the one check below covers both cases.
    at = json.find('"', json.find(':', at + key.size()));
    if (at == std::string::npos) return std::string();
    std::string out;
    for (size_t i = at + 1; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') return out;
        if (c != '\\' || i + 1 >= json.size()) {
            out += c;
            continue;
        }
        const char e = json[++i];
        switch (e) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '/': out += '/'; break;
            case 'u':
                if (i + 4 < json.size()) {
                    out += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                }
                break;
            // Covers the escaped quote and backslash, which stand for themselves.
            default: out += e;
        }
    }
    // Reached only when the closing quote is missing: a cut-off text gives nothing rather than a
    // partial SDP.
    return std::string();
}

void RtcSignallingDouble::setCip(const std::string& cip) {
    std::lock_guard<std::mutex> lock(mutex_);
    cip_ = cip;
}

void RtcSignallingDouble::setLocation(const std::string& errMsg) {
    std::lock_guard<std::mutex> lock(mutex_);
    location_ = errMsg;
}

void RtcSignallingDouble::setDiscoveryBuffers(int maxBufferMs, int minBufferMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxBuffer_ = maxBufferMs;
    minBuffer_ = minBufferMs;
}

// Takes mutex_ to copy the server, so it must not be called with the mutex held; offerSdpOf takes
// no lock and can be.
std::string RtcSignallingDouble::offerSdp(bool forPublisher) const {
    return offerSdpOf(forPublisher ? mediaServer() : playerMediaServer(), forPublisher);
}

std::string RtcSignallingDouble::offerSdpOf(const MediaServer& s, bool forPublisher) {
    // The direction is the server's view: it receives from a publisher and sends to a player.
    const char* dir = forPublisher ? "recvonly" : "sendonly";
    const std::string apt = std::to_string(s.audioPayloadType), vpt = std::to_string(s.videoPayloadType),
                      rpt = std::to_string(s.videoRtxPayloadType);
    std::ostringstream o;
    o << "v=0\r\n"
      << "o=- 1495799811084970 1495799811084970 IN IP4 " << s.ip << "\r\n"
      << "s=Streaming Test\r\n"
      << "t=0 0\r\n"
      << "a=group:BUNDLE audio video\r\n"
      << "a=msid-semantic: WMS yalo\r\n"
      << "m=audio 9 UDP/TLS/RTP/SAVPF " << apt << "\r\n"
      << "c=IN IP4 0.0.0.0\r\n"
      << "a=rtcp:9 IN IP4 0.0.0.0\r\n"
      << "a=ice-ufrag:" << s.ufrag << "\r\n"
      << "a=ice-pwd:" << s.pwd << "\r\n"
      << "a=ice-options:trickle\r\n"
      << "a=mid:audio\r\n"
      << "a=" << dir << "\r\n"
      << "a=rtcp-mux\r\n"
      << "a=rtpmap:" << apt << " opus/48000/2\r\n"
      << "a=rtcp-fb:" << apt << " transport-cc\r\n"
      << "a=fmtp:" << apt << " minptime=10;useinbandfec=1\r\n";
    // SSRCs name the streams a side sends, so only the offer to a player has them. A call SSRC of
    // 0 means there is no second audio stream.
    if (!forPublisher) {
        o << "a=ssrc:" << s.audioSsrc << " cname:yalo\r\n"
          << "a=ssrc:" << s.audioSsrc << " msid:yalo audio\r\n";
        if (s.audioCallSsrc) o << "a=ssrc:" << s.audioCallSsrc << " cname:yalocall\r\n";
    }
    // Port 9 is a placeholder, as the real address comes in the candidate line at the end. The apt
    // parameter ties retransmission to its codec: payload types 96 and 97 give "a=fmtp:97 apt=96".
    o << "m=video 9 UDP/TLS/RTP/SAVPF " << vpt << " " << rpt << "\r\n"
      << "c=IN IP4 0.0.0.0\r\n"
      << "a=rtcp:9 IN IP4 0.0.0.0\r\n"
      << "a=ice-ufrag:" << s.ufrag << "\r\n"
      << "a=ice-pwd:" << s.pwd << "\r\n"
      << "a=mid:video\r\n"
      << "a=extmap:3 " << kAbsSendTime << "\r\n"
      << "a=extmap:5 " << kTransportCc << "\r\n"
      << "a=" << dir << "\r\n"
      << "a=rtcp-mux\r\n"
      << "a=rtpmap:" << vpt << " H264/90000\r\n"
      << "a=rtcp-fb:" << vpt << " nack\r\n"
      << "a=rtcp-fb:" << vpt << " nack pli\r\n"
      << "a=fmtp:" << vpt << " level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      << "a=rtpmap:" << rpt << " rtx/90000\r\n"
      << "a=fmtp:" << rpt << " apt=" << vpt << "\r\n";
    if (!forPublisher) {
        // The order in a FID group matters: the media SSRC comes first, then the one that
        // retransmits it.
        o << "a=ssrc-group:FID " << s.videoSsrc << " " << s.videoRtxSsrc << "\r\n"
          << "a=ssrc:" << s.videoSsrc << " cname:yalo\r\n"
          << "a=ssrc:" << s.videoRtxSsrc << " cname:yalo\r\n";
    }
    // This line falls in the video section; the BUNDLE group puts audio on the same transport, so
    // one candidate serves both.
    o << "a=candidate:1 1 udp 2130706431 " << s.ip << " " << s.port << " typ host generation 0\r\n";
    return o.str();
}

// Only the address, port and ICE credentials come from the media server. The payload types are
// fixed at 111, 96 and 97 and the video codec is VP8, whatever the server's own payload types are.
// It is recvonly because it answers a client that publishes.
std::string RtcSignallingDouble::answerSdp() const {
    MediaServer s = mediaServer();
    std::ostringstream o;
    o << "v=0\r\n"
      << "o=- 1495799811084971 1495799811084971 IN IP4 " << s.ip << "\r\n"
      << "s=-\r\n"
      << "t=0 0\r\n"
      << "a=group:BUNDLE audio video\r\n"
      << "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      << "c=IN IP4 0.0.0.0\r\n"
      << "a=ice-ufrag:" << s.ufrag << "\r\n"
      << "a=ice-pwd:" << s.pwd << "\r\n"
      << "a=mid:audio\r\n"
      << "a=recvonly\r\n"
      << "a=rtcp-mux\r\n"
      << "a=rtpmap:111 opus/48000/2\r\n"
      << "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
      << "c=IN IP4 0.0.0.0\r\n"
      << "a=mid:video\r\n"
      << "a=recvonly\r\n"
      << "a=rtcp-mux\r\n"
      << "a=rtpmap:96 VP8/90000\r\n"
      << "a=rtpmap:97 rtx/90000\r\n"
      << "a=fmtp:97 apt=96\r\n"
      << "a=candidate:1 1 udp 2130706431 " << s.ip << " " << s.port << " typ host generation 0\r\n";
    return o.str();
}

}  // namespace ytesting

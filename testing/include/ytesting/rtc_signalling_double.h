#pragma once

#include "ytesting/service_double.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ytesting {

// The RTC discovery and signalling services on a ServiceDouble: discovery
// ("/s3/yrtc/origins", "/s3/yrtc/edges"), the media server's signalling
// ("/signaling/push", "/signaling/pull", "/signaling/sendanswer",
// "/signaling/stoppush", "/signaling/stoppull", "/signaling/updatestream")
// and the Kamo service ("/kamo/yalortc/joinroom", "publish",
// "cancelpublish", "subscribe", "linkmic", "sendanswer"). Offers name the
// media server set with setMediaServer() as their ICE candidate and carry
// its ICE credentials. Faults and replaced routes go through the double.
class RtcSignallingDouble {
public:
    struct MediaServer {
        std::string ip = "127.0.0.1";
        uint16_t port = 40000;
        std::string ufrag = "SrvU";
        std::string pwd = "ServerIcePassword0123456";
        uint32_t audioSsrc = 11111;
        uint32_t audioCallSsrc = 0;  // link-mic call sound of a pull (none when 0)
        uint32_t videoSsrc = 22222;
        uint32_t videoRtxSsrc = 33333;
        int audioPayloadType = 111;
        int videoPayloadType = 102;
        int videoRtxPayloadType = 121;
    };

    // Registers the routes on `service` (which must outlive this object).
    explicit RtcSignallingDouble(ServiceDouble& service);

    void setMediaServer(const MediaServer& server);
    MediaServer mediaServer() const;
    // A second record for the offers players and subscribers get ("pull"
    // and "linkmic": another server that relays a publisher); until it is
    // set they name the one of setMediaServer().
    void setPlayerMediaServer(const MediaServer& server);
    MediaServer playerMediaServer() const;
    // ---- a room of several publishers: records per stream, chosen by the
    // "streamName" of the request (equal to `stream`, or holding it as a
    // part between underscores: the stack names streams room_uid, pulls
    // room_uid_quality). A push of the stream gets
    // `publish`, a pull or link-mic offer `player`; streams without a record
    // get the records above. Answers posted for the stream
    // ("/signaling/sendanswer") go to `onAnswer` ("push" or "pull", the SDP
    // taken out of the posted JSON) on the service's thread.
    using AnswerHandler = std::function<void(const std::string& type, const std::string& sdp)>;
    void setStreamMediaServers(const std::string& stream, const MediaServer& publish, const MediaServer& player,
                               AnswerHandler onAnswer = nullptr);
    // Replaces the player record of a stream set above (the relay knows the
    // publisher's SSRCs once its answer came).
    void setStreamPlayerMediaServer(const std::string& stream, const MediaServer& player);
    // The SDP inside a posted answer ({"type":..,"sdp":".."} JSON).
    static std::string sdpOfAnswerJson(const std::string& json);

    // The "cip" discovery names (default: the service double's own host:port,
    // so the signalling requests come back to it).
    void setCip(const std::string& cip);
    // Location text of successful discovery replies.
    void setLocation(const std::string& errMsg);
    // Audio buffer members of discovery replies; negative leaves them out.
    void setDiscoveryBuffers(int maxBufferMs, int minBufferMs);

    // A server offer (receive side for a publisher, send side for a player)
    // in the shape of the service's offers, CRLF line ends.
    std::string offerSdp(bool forPublisher) const;
    // The same offer for a given record.
    static std::string offerSdpOf(const MediaServer& server, bool forPublisher);
    // A server answer to a client offer (Kamo publish and link-mic).
    std::string answerSdp() const;

    static std::string jsonEscape(const std::string& text);

private:
    ServiceDouble& service_;
    mutable std::mutex mutex_;
    MediaServer server_;
    MediaServer playerServer_;
    bool havePlayerServer_ = false;
    struct StreamRecord {
        MediaServer publish;
        MediaServer player;
        AnswerHandler onAnswer;
    };
    // The record of a requested stream name; null when none matches.
    const StreamRecord* recordOf(const std::string& streamName) const;
    std::map<std::string, StreamRecord> streams_;
    std::string cip_;
    std::string location_ = "Country:CN##Province:Beijing##City:Beijing##Isp:Unicom";
    int maxBuffer_ = -1;
    int minBuffer_ = -1;
};

}  // namespace ytesting

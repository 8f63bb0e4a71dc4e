// The RTC test media server: an in-process stand-in for the service's media
// node on 127.0.0.1 (a free UDP port). It checks the client's path with ICE
// (it sends the first Binding request, as the service does), answers the
// client's checks, records every datagram (counters, pcap) and hands media to
// the test. Datagrams pass a seeded impairment stage in each direction.
// One or more per test; every RTC stream test builds on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <chrono>

#include "ytesting/rtc_signalling_double.h"
#include "ytesting/streaming_service_double.h"

namespace ytesting {

using Bytes = std::vector<uint8_t>;

// Loss, delay, reordering, duplication and a rate cap for one direction.
// Draws come from a generator seeded with `seed`: the same seed and the same
// datagrams give the same outcome.
struct Impairment {
    double lossRate = 0;        // independent drops
    double burstStartRate = 0;  // chance that a burst of `burstLength` drops starts
    int burstLength = 0;
    int delayMs = 0;
    int jitterMs = 0;           // uniform in [-jitterMs, +jitterMs] around delayMs (never negative)
    double reorderRate = 0;     // held back by reorderDelayMs more
    int reorderDelayMs = 20;
    double duplicateRate = 0;
    int rateKbps = 0;           // 0: no cap
    int queueMs = 200;          // with a cap, datagrams that would wait longer are dropped
    uint32_t seed = 1;
};

// The per-datagram decisions of an Impairment, apart from any socket so that
// tests can measure them.
class ImpairmentStage {
public:
    explicit ImpairmentStage(const Impairment& settings = Impairment());
    ~ImpairmentStage();
    // Release times (microseconds, same clock as `nowUs`) for one datagram of
    // `size` bytes: none when dropped, two when duplicated.
    std::vector<int64_t> schedule(size_t size, int64_t nowUs);
    const Impairment& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class RtcMediaServer {
public:
    // Scripted misbehaviour of the server's ICE side.
    struct IceScript {
        bool answerRequests = true;    // false: never answer the client's checks
        int silentAfterMs = -1;        // after this long from startChecks(), send nothing more
        bool omitPriority = false;     // our requests lack PRIORITY
        bool badIntegrity = false;     // our requests are keyed with a wrong password
        bool unsolicitedSuccess = false;  // a success response nobody asked for before each request
        bool fromSecondPort = false;   // our requests leave from a second socket
        int checkIntervalMs = 100;     // until the first answer
        int keepAliveMs = 1000;        // after it
    };
    enum Direction { kToServer = 0, kToClient = 1 };
    struct Stats {
        int requestsSent = 0;          // our Binding requests
        int checksSucceeded = 0;       // valid answers to them
        int requestsReceived = 0;      // the client's Binding requests
        int requestsAnswered = 0;
        int requestsRefused = 0;       // bad USERNAME or integrity
        int successReceived = 0;       // every success response seen
        int mediaReceived = 0;
        int sinkForwarded = 0;         // RTP handed to sink routes
        int sourceRelayed = 0;         // RTP relayed from the source port
        int rtcpReceived = 0;          // compound RTCP datagrams from the client
        int rtxSent = 0;               // retransmissions (RTX or resends)
        int senderReportsSent = 0;
        int dlrrSent = 0;
        int feedbackRelayed = 0;       // outside receiver's RTCP sent to the client
        std::map<uint32_t, int> datagramsBySsrc;  // RTP and RTCP by sender SSRC
        int receiverReportsSent = 0;
        int relayedToSubscriber = 0;   // publisher's datagrams handed to the subscriber's server
        int relayedToPublisher = 0;    // subscriber's feedback handed to the publisher's server
        int relayReceived = 0;         // datagrams another server's relay sent to this client
        int layerSwitches = 0;         // simulcast relay: layers taken up at a key frame
        int layerDropped = 0;          // simulcast relay: datagrams of layers not relayed
        int keyFrameRequests = 0;      // the client's PLI and FIR blocks
    };

    RtcMediaServer();
    ~RtcMediaServer();
    RtcMediaServer(const RtcMediaServer&) = delete;
    RtcMediaServer& operator=(const RtcMediaServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    uint16_t port() const;
    uint16_t secondPort() const;
    const std::string& ufrag() const;
    const std::string& pwd() const;

    // The client's credentials (from its answer). Without a port its address
    // is learned from the source of its first Binding request. Another
    // client (other credentials or address) starts unchecked: checks go at
    // the check pace until it answers one.
    void setClient(const std::string& ufrag, const std::string& pwd, const std::string& host = std::string(),
                   uint16_t port = 0);
    void setIceScript(const IceScript& script);
    // Starts sending Binding requests (USERNAME client:server, PRIORITY,
    // ICE-CONTROLLING) until one is answered, then one per keep-alive period.
    void startChecks();
    void stopChecks();
    bool waitConnected(std::chrono::milliseconds timeout);
    void setImpairment(Direction direction, const Impairment& impairment);
    // Records every datagram in both directions (what arrived before
    // impairment on the way in, what left after it on the way out).
    void startCapture(const std::string& pcapPath);
    // Ends the capture and completes the file (also done on destruction).
    void stopCapture();

    // Media (non-STUN datagrams from the client) go here, on the server's thread.
    void setMediaHandler(std::function<void(const uint8_t*, size_t)> handler);
    // Sends a datagram to the client (through the impairment stage).
    void sendToClient(const Bytes& datagram);
    // Keeps an RTP packet for retransmission without sending it: the path
    // loses exactly this one, and a NACK for it is answered (setRtx).
    void withhold(const Bytes& datagram);
    void sendFromSecondPort(const Bytes& datagram);
    // Straight to 127.0.0.1:port from the main socket (no impairment), for
    // hand-made exchanges before the client is known.
    void sendTo(uint16_t port, const Bytes& datagram);
    // Every received datagram is also kept (the latest 10000): the first one (in arrival order)
    // for which `pred` holds is taken and returned; empty after the timeout.
    Bytes waitDatagram(const std::function<bool(const Bytes&)>& pred, std::chrono::milliseconds timeout);
    // The next datagram of any kind.
    Bytes receive(std::chrono::milliseconds timeout);
    // A STUN message of the class (0 request, 2 success, ...).
    Bytes waitStun(int cls, std::chrono::milliseconds timeout);
    Stats stats() const;
    std::string clientAddress() const;  // "ip:port", empty while unknown

    // ---- sink: RTP from the client to local UDP ports (ffmpeg, ffprobe,
    // GStreamer), chosen by payload type, or by SSRC when payloadType < 0.
    struct SinkRoute {
        int payloadType = -1;
        uint32_t ssrc = 0;
        uint16_t port = 0;  // 127.0.0.1
    };
    void addSinkRoute(const SinkRoute& route);
    // One m-line of a receive SDP file.
    struct SdpMedia {
        std::string kind;      // "video" or "audio"
        uint16_t port = 0;
        int payloadType = 0;
        std::string rtpmap;    // "H264/90000", "opus/48000/2"
        std::string fmtp;      // optional
    };
    // Writes an SDP file describing the routes for readers of RTP; returns its path.
    // The sink's sending port: RTCP that an outside receiver sends here
    // (receiver reports, NACK) is relayed to the client.
    uint16_t sinkPort() const;
    static std::string writeSdp(const std::string& path, const std::vector<SdpMedia>& media);

    // ---- source: RTP that an outside sender (ffmpeg, GStreamer) sends to
    // sourcePort() is relayed to the client, its payload type and SSRC
    // rewritten by the mapping of its payload type.
    uint16_t sourcePort();
    void addSourceMapping(int inPayloadType, int outPayloadType, uint32_t outSsrc);
    // The client's RTCP is also relayed to 127.0.0.1:port (the outside
    // sender's RTCP port); 0 stops it.
    void setSourceRtcpReturn(uint16_t port);
    // RTP sent to the client for `mediaSsrc` is kept (the latest 1000
    // packets); generic NACKs from the client for it are answered with
    // RFC 4588 retransmissions on `rtxSsrc` and `rtxPayloadType`.
    void setRtx(uint32_t mediaSsrc, uint32_t rtxSsrc, int rtxPayloadType);
    // The same for `mediaSsrc`, but a NACKed packet is sent again as it was
    // (its own SSRC and sequence number), as first-generation audio
    // receivers take retransmissions.
    void setResend(uint32_t mediaSsrc);
    // NACKs for `mediaSsrc` are no longer answered (an outside sender
    // answers them itself).
    void clearRtx(uint32_t mediaSsrc);
    // RTP on `ssrc` towards the client is held `delayMs` longer than the
    // path's impairment says (0 ends it): one stream late against another.
    void setExtraDelay(uint32_t ssrc, int delayMs);
    // RTP on `ssrc` towards the client, and the RTP time of the sender
    // reports about it, carry timestamps moved by `offset` (mod 2^32; 0 ends
    // it): a stream whose timestamps wrap soon after it starts.
    void setTimestampOffset(uint32_t ssrc, uint32_t offset);
    // Sequence numbers the client asked for (generic NACK), in arrival order.
    std::vector<uint16_t> nackedSequenceNumbers() const;

    // Sender reports for every SSRC the source relays, every |intervalMs|
    // (0: none, the default); an XR with a receiver reference time from the
    // client is answered with a DLRR block regardless, once from each of the
    // offer's audio and video SSRCs (a relay's subscriber side: the relayed
    // ones), so that the client's receivers measure their round trip.
    void setSenderReportInterval(int intervalMs);

    // ---- signalling: what the offers name. The record starts from the
    // signalling double's defaults (SSRCs, payload types) with this
    // server's live address and ICE credentials.
    RtcSignallingDouble::MediaServer offer() const;
    // SSRCs and payload types of the offers (address and credentials stay
    // this server's).
    void setOffer(const RtcSignallingDouble::MediaServer& offer);
    // Hands the offer to the signalling double and retransmits the offer's
    // video on its RTX SSRC and payload type.
    void publishTo(RtcSignallingDouble& signalling);
    // The client's ICE credentials and host candidate from its SDP answer
    // (a candidate with port 0 or none at all: the address is learned from
    // its first Binding request). False without credentials.
    bool setClientFromAnswer(const std::string& sdp);

    // ---- the streaming service's node (ICE-lite: the server never opens the
    // exchange; it answers checks carrying the client's USERNAME, its own
    // password's MESSAGE-INTEGRITY and FINGERPRINT, and learns the client's
    // address from them). serveStreams binds the streaming service double's
    // "/signaling/pull" and "/signaling/push" to this server's offers and
    // keeps every posted answer (its credentials become the client's);
    // "/signaling/switch" selects the named layer of a simulcast relay.
    // Media for the pulls comes from sourcePort() with addSourceMapping.
    void serveStreams(StreamingServiceDouble& streaming);
    // Two nodes of one stream: pushes get this server's offer, pulls the
    // relaying node's; each node learns its client from the answer posted
    // for its direction ("type" push or pull).
    void servePushWithPullsFrom(StreamingServiceDouble& streaming, RtcMediaServer& relaying);
    // The same with a relaying node per subscriber: each pull's offer and
    // answer go to the node `relayingFor` gives for its request (the
    // subscriber told apart by subscriberOf), which must outlive `streaming`'s
    // use of it.
    using RelayingFor = std::function<RtcMediaServer&(const RecordedRequest&)>;
    void servePushWithPullsFrom(StreamingServiceDouble& streaming, RelayingFor relayingFor);
    // Who sent a signalling request: its user id and session id ("uid/sid"),
    // which a subscriber's pull request and its answer both carry.
    static std::string subscriberOf(const RecordedRequest& request);
    // The pull offer: host candidate at this server's port, its ICE ufrag
    // and password, Opus and H.264/RTX payload types, audio, call audio,
    // video and RTX SSRCs of offer(), CRLF line ends.
    std::string pullOfferSdp() const;
    // Faults on demand for serveStreams.
    enum class OfferFault { kNone, kRefused, kEmpty };
    void setOfferFault(OfferFault fault);
    void setRefuseAnswers(bool refuse);
    // The answers posted so far, oldest first.
    std::vector<std::string> answers() const;
    // The host candidate of the last accepted answer, "ip:port" (empty when
    // it named none); the address itself is still learned from a valid check.
    std::string answeredAddress() const;

    // ---- receiver reports from the server's own receive statistics: every
    // |intervalMs| (0: none, the default) one RR (sender SSRC 1) with a
    // report block for each SSRC the client sends RTP on (fraction and
    // cumulative loss, extended highest sequence number, jitter in the
    // clock rate of `setClockRate`, default 90000, and LSR/DLSR from the
    // client's latest sender report). Retransmissions on an RTX SSRC of
    // the offer count for their own SSRC.
    void setReceiverReportInterval(int intervalMs);
    void setClockRate(int payloadType, int hz);
    // The values of the latest report block sent for `ssrc` (false before one).
    struct ReportBlock {
        uint32_t ssrc = 0;
        uint8_t fractionLost = 0;
        int32_t cumulativeLost = 0;
        uint32_t extendedHighest = 0;
        uint32_t jitter = 0;
        uint32_t lastSr = 0;
        uint32_t delaySinceLastSr = 0;
    };
    bool lastReportBlock(uint32_t ssrc, ReportBlock* block) const;

    // ---- relay between a publishing client (this server's) and a
    // subscribing client (another server's).
    // The SSRCs the client announced in its SDP (a=ssrc lines by m-section;
    // an FID group gives video and its RTX), read by setClientFromAnswer;
    // zero where none was given.
    struct ClientSsrcs {
        uint32_t audio = 0;
        uint32_t video = 0;
        uint32_t videoRtx = 0;
    };
    ClientSsrcs clientSsrcs() const;
    void setClientSsrcs(const ClientSsrcs& ssrcs);
    // One simulcast layer of the publisher's video: its rid and SSRCs.
    struct Layer {
        std::string rid;
        uint32_t ssrc = 0;
        uint32_t rtxSsrc = 0;
    };
    struct RelayOptions {
        // The subscriber's RTCP (NACK, PLI, FIR, receiver reports) goes on
        // to the publisher unchanged.
        bool feedbackToPublisher = true;
        // The subscriber's generic NACKs are answered by its server from
        // the history of what it relayed (RFC 4588 RTX on the subscribe
        // offer's RTX SSRC and payload type) and not handed on.
        bool rtxFromHistory = false;
        // Simulcast: of the publisher's video layers only the one named by
        // `layer` (a rid) goes on, as one stream on the subscribe offer's
        // video and RTX SSRCs whose sequence numbers and timestamps run on
        // across switches; the other layers and their sender reports are
        // dropped, and the subscriber's NACK, PLI and FIR are mapped back to
        // the relayed layer. Empty: every SSRC goes on as it is.
        std::vector<Layer> layers;
        std::string layer;
    };
    // From now on RTP and sender reports from this server's client go to
    // `subscriber`'s client (through the subscriber's impairment stage),
    // and its client's feedback comes back to this client. The subscriber's
    // offer takes this server's payload types and the publisher's SSRCs
    // (clientSsrcs() where known). One publisher relays to any number of
    // subscribers at once, one relay each with its own options (a second
    // call for the same subscriber replaces its relay); a subscriber takes
    // one publisher (relaying to it from another server ends that relay).
    // Either server may be destroyed first.
    void relayTo(RtcMediaServer& subscriber, const RelayOptions& options);
    void relayTo(RtcMediaServer& subscriber) { relayTo(subscriber, RelayOptions{}); }
    // Ends every relay of this publisher, or the one to `subscriber`.
    void stopRelay();
    void stopRelay(RtcMediaServer& subscriber);
    // Switches a simulcast relay to the layer `rid`: on the subscriber's
    // server its own relay, on the publisher's every relay. A PLI asks the
    // publisher for its key frame (again every second while none came) and
    // the layer is taken up there; until then the earlier layer goes on.
    // False for a rid the relay does not know or without a simulcast relay.
    bool selectLayer(const std::string& rid);
    // The rid being relayed ("" before the first key frame); on the
    // publisher's server, that of its first relay.
    std::string relayedLayer() const;
    // The offer a subscriber of this server's client is given.
    RtcSignallingDouble::MediaServer subscribeOffer(const RtcMediaServer& subscriber) const;
    // Hands this server's offer to the signalling double for players and
    // subscribers only (pull and link-mic offers); publishers keep theirs.
    void publishPlayerOfferTo(RtcSignallingDouble& signalling);
    // A room of several publishers: stream `stream` is published to this
    // server and pulled from `relaying`. Registers the stream's records with
    // the signalling double (chosen by stream name, so that every published
    // stream of a room has its own pair) and takes the answers posted for
    // it: each client's becomes its server's client (checks start), and the
    // publisher's starts the relay with `options`, the pull offer then
    // naming the publisher's SSRCs. Both servers must outlive `signalling`'s
    // use of the stream.
    void serveRoomStream(RtcSignallingDouble& signalling, const std::string& stream, RtcMediaServer& relaying,
                         const RelayOptions& options);

    // ---- RTCP injected towards the client on command (sender SSRC 1).
    void sendNack(uint32_t mediaSsrc, const std::vector<uint16_t>& sequenceNumbers);
    void sendPli(uint32_t mediaSsrc);
    void sendFir(uint32_t mediaSsrc, uint8_t sequence);
    void sendRemb(uint32_t bitrateBps, const std::vector<uint32_t>& ssrcs);
    void sendBye(uint32_t ssrc);
    // Compound RTCP made by the test (XR and anything else).
    void sendRtcp(const Bytes& packet) { sendToClient(packet); }

    // Message builders for hand-made exchanges.
    static Bytes bindingRequest(const std::string& username, const std::string& key, bool priority = true,
                                uint8_t tidSeed = 7);
    static Bytes successResponse(const Bytes& request, const std::string& key);

private:
    struct AnsweredClient {
        std::string ufrag, pwd, host;
        uint16_t port = 0;
        ClientSsrcs ssrcs;
    };
    static bool parseAnswer(const std::string& sdp, AnsweredClient* out);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ytesting

#include "ytesting/rtc_media_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "media_shared/rtc/pullstream/ReceiveStatistics.h"
#include "system_wrappers/include/clock.h"
#include "media_shared/transport/StunMessage.h"
#include "ytesting/net.h"
#include "ytesting/pcap.h"

namespace ytesting {

namespace {

using Clock = std::chrono::steady_clock;

int64_t monoUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int64_t wallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int udpSocket(uint16_t* port) {
    const int fd = ytesting::bindLoopbackUdp(port);
    int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    return fd;
}

void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

std::string dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    return text;
}

// Sender SSRC of an RTP packet or of the first RTCP packet; false for neither.
bool senderSsrc(const uint8_t* d, size_t n, uint32_t* ssrc) {
    if (n < 8 || (d[0] >> 6) != 2) return false;
    const uint8_t pt = d[1];
    if (pt >= 200 && pt <= 207) {  // RTCP: SSRC right after the first header
        *ssrc = StunMessage::readU32(d, 4);
        return true;
    }
    if (n < 12) return false;
    *ssrc = StunMessage::readU32(d, 8);
    return true;
}

void set32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void set16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

// Offset of an RTP packet's payload (after CSRCs and the extension block).
size_t rtpPayloadAt(const Bytes& b) {
    size_t header = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && b.size() >= header + 4) header += 4 + 4 * ((b[header + 2] << 8) | b[header + 3]);
    return std::min(header, b.size());
}

// True when an H.264 RTP payload opens a key frame: an SPS or IDR slice,
// alone, inside a STAP-A, or as the first fragment of an FU-A.
bool opensKeyFrame(const uint8_t* p, size_t n) {
    if (!n) return false;
    const auto key = [](uint8_t nal) { return (nal & 0x1F) == 5 || (nal & 0x1F) == 7; };
    const int type = p[0] & 0x1F;
    if (type == 28) return n >= 2 && (p[1] & 0x80) && key(p[1]);
    if (type == 24) {
        for (size_t at = 1; at + 2 < n;) {
            const size_t len = static_cast<size_t>(p[at] << 8 | p[at + 1]);
            if (at + 2 + len > n || !len) return false;
            if (key(p[at + 2])) return true;
            at += 2 + len;
        }
        return false;
    }
    return key(p[0]);
}

}  // namespace

// ---------------------------------------------------------------- impairment

struct ImpairmentStage::Impl {
    Impairment s;
    std::mt19937_64 rng;
    int burstLeft = 0;
    int64_t linkFreeUs = 0;  // when the rate-capped link has sent what it holds
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
};

ImpairmentStage::ImpairmentStage(const Impairment& settings) : impl_(new Impl) {
    impl_->s = settings;
    impl_->rng.seed(settings.seed);
}

ImpairmentStage::~ImpairmentStage() = default;

const Impairment& ImpairmentStage::settings() const { return impl_->s; }

std::vector<int64_t> ImpairmentStage::schedule(size_t size, int64_t nowUs) {
    Impl& m = *impl_;
    const Impairment& s = m.s;
    // Every draw is made for every datagram, so one setting does not shift
    // the random sequence of another.
    const double lossDraw = m.uniform(), burstDraw = m.uniform(), jitterDraw = m.uniform();
    const double reorderDraw = m.uniform(), dupDraw = m.uniform(), dupJitterDraw = m.uniform();
    if (m.burstLeft > 0) {
        --m.burstLeft;
        return {};
    }
    if (s.burstLength > 0 && burstDraw < s.burstStartRate) {
        m.burstLeft = s.burstLength - 1;
        return {};
    }
    if (lossDraw < s.lossRate) return {};
    int64_t departUs = nowUs;
    if (s.rateKbps > 0) {
        const int64_t serialUs = static_cast<int64_t>(size) * 8 * 1000 / s.rateKbps;
        const int64_t start = std::max(nowUs, m.linkFreeUs);
        if (start - nowUs > static_cast<int64_t>(s.queueMs) * 1000) return {};
        m.linkFreeUs = start + serialUs;
        departUs = m.linkFreeUs;
    }
    auto delayed = [&](double draw) {
        int64_t d = static_cast<int64_t>(s.delayMs) * 1000;
        if (s.jitterMs > 0) d += static_cast<int64_t>((draw * 2 - 1) * s.jitterMs * 1000);
        return departUs + std::max<int64_t>(0, d);
    };
    std::vector<int64_t> out{delayed(jitterDraw)};
    if (reorderDraw < s.reorderRate) out[0] += static_cast<int64_t>(s.reorderDelayMs) * 1000;
    if (dupDraw < s.duplicateRate) out.push_back(delayed(dupJitterDraw));
    return out;
}

// ---------------------------------------------------------------- server

namespace {
// FINGERPRINT (RFC 5389 15.5): the last attribute, CRC-32 of what precedes it XOR 0x5354554e.
bool fingerprintOk(const Bytes& b) {
    if (b.size() < kStunHeaderSize + 8) return false;
    const size_t at = b.size() - 8;
    if (((b[at] << 8) | b[at + 1]) != kStunAttrFingerprint || ((b[at + 2] << 8) | b[at + 3]) != 4) return false;
    return StunMessage::readU32(b.data(), at + 4) == (StunMessage::crc32(b.data(), at) ^ 0x5354554eu);
}
}  // namespace

struct RtcMediaServer::Impl {
    // Simulcast relay of one link (under the publisher's server lock): one
    // layer goes on as one continuous stream.
    struct LayerRelay {
        std::vector<Layer> layers;
        int current = -1, pending = -1;  // indexes into layers
        uint32_t outSsrc = 0, outRtxSsrc = 0;
        uint16_t seqDelta = 0, rtxSeq = 0;
        uint32_t tsDelta = 0;
        bool haveOut = false;
        uint16_t lastSeq = 0;
        uint32_t lastTs = 0;
        int64_t lastUs = 0, nextPliUs = 0;
    };

    // One publisher's server and one subscriber's server; a publisher has
    // one link per subscriber. Each worker hands its datagrams over with the
    // link's lock held and its own server's lock released; a server leaving
    // clears its side under the link's lock.
    struct RelayLink {
        std::mutex mutex;
        Impl* publisher = nullptr;
        Impl* subscriber = nullptr;
        Impl* target = nullptr;  // the subscriber it was made for (never changes)
        RelayOptions options;
        // Publisher side, under the publisher's server lock: the layer
        // state and what waits to be handed to the subscriber.
        LayerRelay layer;
        std::vector<Bytes> down;
        std::atomic<bool> open{true};  // false once either side left
    };

    struct Pending {
        int64_t dueUs;
        uint64_t order;
        Direction direction;
        bool fromSecond;
        Bytes bytes;
        sockaddr_in from;
        bool operator>(const Pending& o) const { return dueUs != o.dueUs ? dueUs > o.dueUs : order > o.order; }
    };

    int fd = -1, fd2 = -1, sinkFd = -1, sourceFd = -1;
    uint16_t port = 0, port2 = 0, sinkPort = 0, sourcePortNo = 0;
    std::vector<SinkRoute> sinkRoutes;
    struct SourceMapping {
        int outPayloadType;
        uint32_t outSsrc;
    };
    std::map<int, SourceMapping> sourceMappings;
    struct Rtx {
        uint32_t rtxSsrc = 0;
        int payloadType = 0;
        bool resend = false;  // the kept packet as it was, no RTX wrapping
        uint16_t nextSeq = 0;
        std::map<uint16_t, Bytes> history;
        std::deque<uint16_t> order;
    };
    std::map<uint32_t, Rtx> rtx;
    std::map<uint32_t, int> extraDelayMs;  // by SSRC, towards the client
    std::map<uint32_t, uint32_t> tsOffset;  // by SSRC, towards the client
    std::vector<uint16_t> nacked;
    RtcSignallingDouble::MediaServer offer;
    // Streaming-service role (serveStreams).
    int offerFault = 0;
    bool refuseAnswers = false;
    std::vector<std::string> answers;
    std::string answeredAddress;  // the last answer's host candidate, "ip:port"
    struct Sent {
        uint32_t packets = 0, octets = 0, rtpTimestamp = 0;
    };
    std::map<uint32_t, Sent> relayed;  // by SSRC, for sender reports
    int srIntervalMs = 0;
    uint16_t rtcpReturnPort = 0;
    int64_t nextSrUs = 0;

    static uint64_t ntpNow() {
        const int64_t us = wallUs();
        const uint64_t seconds = static_cast<uint64_t>(us / 1000000) + 2208988800ULL;
        const uint64_t fraction = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
        return (seconds << 32) | fraction;
    }

    void tickSenderReports(int64_t now) {
        if (srIntervalMs <= 0 || now < nextSrUs || !haveClient || !client.sin_port) return;
        nextSrUs = now + srIntervalMs * 1000LL;
        const uint64_t ntp = ntpNow();
        for (const auto& r : relayed) {
            Bytes b = {0x80, 200, 0, 6};
            put32(b, r.first);
            put32(b, static_cast<uint32_t>(ntp >> 32));
            put32(b, static_cast<uint32_t>(ntp));
            put32(b, r.second.rtpTimestamp);
            put32(b, r.second.packets);
            put32(b, r.second.octets);
            queueOut(b, false);
            ++stats.senderReportsSent;
        }
    }

    // XR: each receiver reference time block (type 4) is answered with a
    // DLRR block (type 5) for the reporting SSRC.
    void answerRrtr(const uint8_t* p, size_t len) {
        if (len < 8) return;
        const uint32_t reporter = StunMessage::readU32(p, 4);
        for (size_t pos = 8; pos + 4 <= len;) {
            const uint8_t type = p[pos];
            const size_t blockLen = 4 + 4 * static_cast<size_t>((p[pos + 2] << 8) | p[pos + 3]);
            if (pos + blockLen > len) return;
            if (type == 4 && blockLen == 12) {
                const uint32_t lrr = (StunMessage::readU32(p, pos + 4) << 16) | (StunMessage::readU32(p, pos + 8) >> 16);
                // The subscriber hears the answer from each stream it
                // receives (sender SSRC: the offer's audio and video), as it
                // hears their sender reports: its receivers take reports
                // only from the stream they receive.
                for (uint32_t sender : {offer.audioSsrc, offer.videoSsrc}) {
                    Bytes b = {0x80, 207, 0, 5};
                    put32(b, sender);
                    b.insert(b.end(), {5, 0, 0, 3});
                    put32(b, reporter);
                    put32(b, lrr);
                    put32(b, 0x00000100);  // answered within 1/256 s
                    queueOut(b, false);
                    ++stats.dlrrSent;
                }
            }
            pos += blockLen;
        }
    }
    // Receive statistics and receiver reports.
    std::map<uint32_t, std::unique_ptr<yrtc::StreamStatistician>> receiveStats;
    std::map<int, int> clockRates;
    struct ClientSr {
        uint32_t middleNtp = 0;
        int64_t receivedUs = 0;
    };
    std::map<uint32_t, ClientSr> clientSrs;
    std::map<uint32_t, ReportBlock> lastBlocks;
    int rrIntervalMs = 0;
    int64_t nextRrUs = 0;

    void countReceived(const Bytes& b, uint32_t ssrc) {
        size_t header = 12 + 4 * (b[0] & 0x0F);
        if ((b[0] & 0x10) && b.size() >= header + 4) header += 4 + 4 * ((b[header + 2] << 8) | b[header + 3]);
        if (header > b.size()) return;
        webrtc::RTPHeader h;
        h.markerBit = (b[1] & 0x80) != 0;
        h.payloadType = b[1] & 0x7F;
        h.sequenceNumber = static_cast<uint16_t>((b[2] << 8) | b[3]);
        h.timestamp = StunMessage::readU32(b.data(), 4);
        h.ssrc = ssrc;
        h.headerLength = header;
        h.paddingLength = (b[0] & 0x20) && b.size() > header ? std::min<size_t>(b.back(), b.size() - header) : 0;
        auto rate = clockRates.find(h.payloadType);
        h.payload_type_frequency = rate != clockRates.end() ? rate->second : 90000;
        auto& stat = receiveStats[ssrc];
        if (!stat) stat.reset(new yrtc::StreamStatistician(ssrc, webrtc::Clock::GetRealTimeClock(), false));
        stat->IncomingPacket(h, b.size(), false);
    }

    void tickReceiverReports(int64_t now) {
        if (rrIntervalMs <= 0 || now < nextRrUs || !haveClient || !client.sin_port) return;
        nextRrUs = now + rrIntervalMs * 1000LL;
        Bytes b = {0x80, 201, 0, 0};
        put32(b, 1);
        int blocks = 0;
        for (auto& entry : receiveStats) {
            webrtc::RtcpStatistics st;
            if (blocks == 31 || !entry.second->GetActiveStatistics(&st)) continue;
            ReportBlock block;
            block.ssrc = entry.first;
            block.fractionLost = st.fraction_lost;
            block.cumulativeLost = static_cast<int32_t>(std::min<uint32_t>(st.cumulative_lost, 0x7FFFFF));
            block.extendedHighest = st.extended_max_sequence_number;
            block.jitter = st.jitter;
            auto sr = clientSrs.find(entry.first);
            if (sr != clientSrs.end()) {
                block.lastSr = sr->second.middleNtp;
                block.delaySinceLastSr = static_cast<uint32_t>((now - sr->second.receivedUs) * 65536 / 1000000);
            }
            put32(b, block.ssrc);
            put32(b, (static_cast<uint32_t>(block.fractionLost) << 24) |
                         (static_cast<uint32_t>(block.cumulativeLost) & 0xFFFFFF));
            put32(b, block.extendedHighest);
            put32(b, block.jitter);
            put32(b, block.lastSr);
            put32(b, block.delaySinceLastSr);
            lastBlocks[block.ssrc] = block;
            ++blocks;
        }
        if (!blocks) return;
        b[0] = static_cast<uint8_t>(0x80 | blocks);
        const size_t words = b.size() / 4 - 1;
        b[2] = static_cast<uint8_t>(words >> 8);
        b[3] = static_cast<uint8_t>(words);
        queueOut(b, false);
        ++stats.receiverReportsSent;
    }

    // Relay: this server's links as the publisher (one per subscriber) and
    // as a subscriber, and the feedback that waits to be handed over once
    // the server's lock is released.
    std::vector<std::shared_ptr<RelayLink>> asPublisher;
    std::shared_ptr<RelayLink> asSubscriber;
    RelayOptions subscriberOptions;  // of asSubscriber (read under this server's lock)
    std::vector<Bytes> toPublisher;
    RtcMediaServer::ClientSsrcs clientSsrcs;

    void askKeyFrame(LayerRelay& r, uint32_t ssrc, int64_t now) {
        Bytes b = {0x81, 206, 0, 2};
        put32(b, 1);
        put32(b, ssrc);
        queueOut(b, false);
        r.nextPliUs = now + 1000000;
    }

    bool switchLayer(LayerRelay& r, const std::string& rid) {
        for (size_t i = 0; i < r.layers.size(); ++i) {
            if (r.layers[i].rid != rid) continue;
            r.pending = static_cast<int>(i) == r.current ? -1 : static_cast<int>(i);
            if (r.pending >= 0) askKeyFrame(r, r.layers[i].ssrc, monoUs());
            return true;
        }
        return false;
    }

    void tickLayerRequests(int64_t now) {
        for (const auto& link : asPublisher) {
            LayerRelay& r = link->layer;
            if (r.pending >= 0 && now >= r.nextPliUs) askKeyFrame(r, r.layers[r.pending].ssrc, now);
        }
    }

    // Index of the layer whose media (or, with `rtx`, RTX) SSRC this is; -1 for none.
    static int layerOf(const LayerRelay& r, uint32_t ssrc, bool* rtx) {
        for (size_t i = 0; i < r.layers.size(); ++i) {
            if (r.layers[i].ssrc == ssrc || r.layers[i].rtxSsrc == ssrc) {
                *rtx = r.layers[i].ssrc != ssrc;
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Rewrites a publisher datagram for one subscriber; false to drop it.
    bool filterLayer(LayerRelay& r, Bytes& b) {
        if (r.layers.empty() || b.size() < 12) return true;
        const bool rtcp = b[1] >= 192 && b[1] <= 223;
        bool rtx = false;
        const int layer = layerOf(r, StunMessage::readU32(b.data(), rtcp ? 4 : 8), &rtx);
        if (layer < 0) return true;  // audio
        if (rtcp) {  // a sender report: the relayed layer's only
            if (layer != r.current || rtx || b.size() < 28) return false;
            set32(b.data() + 4, r.outSsrc);
            set32(b.data() + 16, StunMessage::readU32(b.data(), 16) + r.tsDelta);
            return true;
        }
        const uint16_t seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
        const uint32_t ts = StunMessage::readU32(b.data(), 4);
        const size_t at = rtpPayloadAt(b);
        if (!rtx && layer == r.pending && opensKeyFrame(b.data() + at, b.size() - at)) {
            // Taken up here: numbers and time run on from the last packet out.
            if (r.haveOut) {
                const int64_t ticks = std::max<int64_t>(1, (monoUs() - r.lastUs) * 90 / 1000);
                r.seqDelta = static_cast<uint16_t>(r.lastSeq + 1 - seq);
                r.tsDelta = r.lastTs + static_cast<uint32_t>(ticks) - ts;
            }
            r.current = layer;
            r.pending = -1;
            ++stats.layerSwitches;
        }
        if (layer != r.current) return false;
        if (rtx) {
            if (b.size() < at + 2) return false;
            set32(b.data() + 8, r.outRtxSsrc);
            set16(b.data() + 2, r.rtxSeq++);
            set32(b.data() + 4, ts + r.tsDelta);
            set16(b.data() + at, static_cast<uint16_t>(((b[at] << 8) | b[at + 1]) + r.seqDelta));
            return true;
        }
        const uint16_t outSeq = static_cast<uint16_t>(seq + r.seqDelta);
        const uint32_t outTs = ts + r.tsDelta;
        if (!r.haveOut || static_cast<int16_t>(outSeq - r.lastSeq) > 0) {
            r.lastSeq = outSeq;
            r.lastTs = outTs;
            r.lastUs = monoUs();
            r.haveOut = true;
        }
        set32(b.data() + 8, r.outSsrc);
        set16(b.data() + 2, outSeq);
        set32(b.data() + 4, outTs);
        return true;
    }

    // The subscriber's feedback about the relayed stream, mapped back to
    // the layer it came from (NACKed numbers included).
    static void mapFeedback(const LayerRelay& r, Bytes& b) {
        if (r.layers.empty() || r.current < 0) return;
        const uint32_t ssrc = r.layers[r.current].ssrc;
        for (size_t pos = 0; pos + 4 <= b.size();) {
            const size_t len = 4 + 4 * static_cast<size_t>((b[pos + 2] << 8) | b[pos + 3]);
            if ((b[pos] >> 6) != 2 || pos + len > b.size()) return;
            const int fmt = b[pos] & 0x1F, pt = b[pos + 1];
            if ((pt == 205 || (pt == 206 && fmt == 1)) && len >= 12 && StunMessage::readU32(b.data(), pos + 8) == r.outSsrc) {
                set32(b.data() + pos + 8, ssrc);
                if (pt == 205 && fmt == 1)
                    for (size_t f = pos + 12; f + 4 <= pos + len; f += 4)
                        set16(b.data() + f, static_cast<uint16_t>(((b[f] << 8) | b[f + 1]) - r.seqDelta));
            }
            if (pt == 206 && fmt == 4)
                for (size_t f = pos + 12; f + 8 <= pos + len; f += 8)
                    if (StunMessage::readU32(b.data(), f) == r.outSsrc) set32(b.data() + f, ssrc);
            pos += len;
        }
    }

    // Datagrams from the other server of a link, to this client: media
    // from the publisher's, or (with `feedbackOf`, the link it came over)
    // a subscriber's feedback.
    void acceptRelayed(std::vector<Bytes>& datagrams, const RelayLink* feedbackOf) {
        std::lock_guard<std::mutex> lock(mutex);
        for (Bytes& b : datagrams) {
            ++stats.relayReceived;
            if (feedbackOf) mapFeedback(feedbackOf->layer, b);
            queueOut(std::move(b), false);
        }
    }

    // Publisher side (lock held): RTP and compounds that open with a sender
    // report go to every subscriber.
    void relayFromPublisher(const Bytes& b) {
        if (asPublisher.empty()) return;
        const bool rtcp = b[1] >= 192 && b[1] <= 223;
        if (rtcp && b[1] != 200) return;
        for (const auto& link : asPublisher) {
            if (!link->open) continue;
            Bytes out = b;
            if (!filterLayer(link->layer, out)) {
                ++stats.layerDropped;
                continue;
            }
            link->down.push_back(std::move(out));
            ++stats.relayedToSubscriber;
        }
    }

    // Subscriber side (lock held): the client's compound RTCP goes on to the
    // publisher, less the generic NACKs when this server answers them.
    // True when this server answers NACKs from its own history.
    bool relayFromSubscriber(const Bytes& b) {
        if (!asSubscriber) return true;
        const RelayOptions& options = subscriberOptions;
        if (!options.feedbackToPublisher) return options.rtxFromHistory;
        Bytes out;
        for (size_t pos = 0; pos + 4 <= b.size();) {
            const size_t len = 4 + 4 * static_cast<size_t>((b[pos + 2] << 8) | b[pos + 3]);
            if ((b[pos] >> 6) != 2 || pos + len > b.size()) break;
            const bool nack = b[pos + 1] == 205 && (b[pos] & 0x1F) == 1;
            if (!(nack && options.rtxFromHistory))
                out.insert(out.end(), b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
            pos += len;
        }
        if (!out.empty()) {
            toPublisher.push_back(std::move(out));
            ++stats.relayedToPublisher;
        }
        return options.rtxFromHistory;
    }

    // Hands over what the relay collected (server lock NOT held).
    void flushRelay() {
        std::vector<std::pair<std::shared_ptr<RelayLink>, std::vector<Bytes>>> down;
        std::vector<Bytes> up;
        std::shared_ptr<RelayLink> sub;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A link whose subscriber left (or took another publisher) goes.
            asPublisher.erase(std::remove_if(asPublisher.begin(), asPublisher.end(),
                                             [](const std::shared_ptr<RelayLink>& l) { return !l->open; }),
                              asPublisher.end());
            for (const auto& link : asPublisher)
                if (!link->down.empty()) down.emplace_back(link, std::move(link->down)), link->down.clear();
            up.swap(toPublisher);
            sub = asSubscriber;
        }
        for (auto& d : down) {
            std::lock_guard<std::mutex> lock(d.first->mutex);
            if (d.first->subscriber) d.first->subscriber->acceptRelayed(d.second, nullptr);
        }
        if (sub && !up.empty()) {
            std::lock_guard<std::mutex> lock(sub->mutex);
            if (sub->publisher) sub->publisher->acceptRelayed(up, sub.get());
        }
    }

    // Ends a link from either side (its lock held).
    static void closeLink(RelayLink& link) {
        link.open = false;
        link.publisher = link.subscriber = nullptr;
    }

    // Ends this publisher's links to `subscriber` (every link when null);
    // server lock NOT held.
    void stopRelays(Impl* subscriber) {
        std::vector<std::shared_ptr<RelayLink>> links;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = asPublisher.begin(); it != asPublisher.end();) {
                if (!subscriber || (*it)->target == subscriber) {
                    links.push_back(*it);
                    it = asPublisher.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Link before server, as in every hand-over.
        for (const auto& link : links) {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (Impl* s = link->subscriber) {
                std::lock_guard<std::mutex> subscriberLock(s->mutex);
                if (s->asSubscriber == link) s->asSubscriber.reset();
            }
            closeLink(*link);
        }
    }

    // Leaves every link (worker stopped; server lock NOT held).
    void leaveRelays() {
        std::vector<std::shared_ptr<RelayLink>> links;
        {
            std::lock_guard<std::mutex> lock(mutex);
            links.swap(asPublisher);
            if (asSubscriber) links.push_back(std::move(asSubscriber));
            asSubscriber.reset();
        }
        for (const auto& link : links) {
            std::lock_guard<std::mutex> lock(link->mutex);
            closeLink(*link);
        }
    }

    std::string ufrag, pwd;
    std::thread worker;
    std::atomic<bool> running{true};

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::string clientUfrag, clientPwd;
    bool haveClient = false;
    sockaddr_in client{};
    IceScript script;
    bool checking = false;
    int64_t checksStartUs = 0, nextCheckUs = 0;
    bool connected = false;
    std::vector<std::string> pendingTids;
    std::unique_ptr<ImpairmentStage> impair[2];
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
    uint64_t order = 0;
    std::deque<Bytes> inbox;
    Stats stats;
    PcapWriter pcap;
    bool capturing = false;
    std::function<void(const uint8_t*, size_t)> mediaHandler;
    uint8_t tidCounter = 0;

    void capture(bool inbound, bool second, const uint8_t* d, size_t n) {
        if (!capturing || !haveClient) return;
        const std::string c = dotted(client);
        const uint16_t cp = ntohs(client.sin_port), sp = second ? port2 : port;
        if (inbound)
            pcap.writeUdp(c, cp, "127.0.0.1", sp, d, n, wallUs());
        else
            pcap.writeUdp("127.0.0.1", sp, c, cp, d, n, wallUs());
    }

    // Through the outgoing impairment stage (caller holds the lock).
    // RTP timestamps, and those of sender reports, moved for their SSRC.
    void moveTimestamps(Bytes& b) const {
        if (tsOffset.empty() || b.size() < 12 || (b[0] >> 6) != 2) return;
        const auto add = [](uint8_t* at, uint32_t offset) {
            const uint32_t v = StunMessage::readU32(at, 0) + offset;
            at[0] = static_cast<uint8_t>(v >> 24);
            at[1] = static_cast<uint8_t>(v >> 16);
            at[2] = static_cast<uint8_t>(v >> 8);
            at[3] = static_cast<uint8_t>(v);
        };
        if (!(b[1] >= 192 && b[1] <= 223)) {
            auto it = tsOffset.find(StunMessage::readU32(b.data(), 8));
            if (it != tsOffset.end()) add(b.data() + 4, it->second);
            return;
        }
        for (size_t at = 0; at + 4 <= b.size();) {  // each packet of a compound
            const size_t len = (static_cast<size_t>(b[at + 2]) << 8 | b[at + 3]) * 4 + 4;
            if (at + len > b.size()) break;
            if (b[at + 1] == 200 && len >= 28) {
                auto it = tsOffset.find(StunMessage::readU32(b.data(), at + 4));
                if (it != tsOffset.end()) add(b.data() + at + 16, it->second);
            }
            at += len;
        }
    }

    void queueOut(Bytes bytes, bool second) {
        moveTimestamps(bytes);
        // Kept for retransmission before the path's impairment: a packet the
        // path loses is the one a NACK asks for.
        remember(bytes);
        std::vector<int64_t> due{monoUs()};
        if (impair[kToClient]) due = impair[kToClient]->schedule(bytes.size(), due[0]);
        if (!extraDelayMs.empty() && bytes.size() >= 12 && (bytes[0] >> 6) == 2 &&
            !(bytes[1] >= 192 && bytes[1] <= 223)) {
            auto late = extraDelayMs.find(StunMessage::readU32(bytes.data(), 8));
            if (late != extraDelayMs.end())
                for (int64_t& t : due) t += late->second * 1000LL;
        }
        for (int64_t t : due) pending.push(Pending{t, order++, kToClient, second, bytes, client});
    }

    void remember(const Bytes& b) {
        if (b.size() < 12 || (b[0] >> 6) != 2 || (b[1] >= 192 && b[1] <= 223)) return;
        auto it = rtx.find(StunMessage::readU32(b.data(), 8));
        if (it == rtx.end()) return;
        const uint16_t seq = static_cast<uint16_t>((b[2] << 8) | b[3]);
        if (!it->second.history.count(seq)) it->second.order.push_back(seq);
        it->second.history[seq] = b;
        while (it->second.order.size() > 1000) {
            it->second.history.erase(it->second.order.front());
            it->second.order.pop_front();
        }
    }

    // RFC 4588: the original header with the RTX payload type, SSRC and
    // sequence number, then the original sequence number, then the payload.
    Bytes makeRtx(Rtx& r, const Bytes& original) {
        if (r.resend) return original;
        size_t header = 12 + 4 * (original[0] & 0x0F);
        if ((original[0] & 0x10) && original.size() >= header + 4)
            header += 4 + 4 * ((original[header + 2] << 8) | original[header + 3]);
        header = std::min(header, original.size());
        size_t end = original.size();
        if ((original[0] & 0x20) && end > header) end -= std::min<size_t>(original[end - 1], end - header);
        Bytes out(original.begin(), original.begin() + static_cast<long>(header));
        out[0] &= static_cast<uint8_t>(~0x20);  // no padding
        out[1] = static_cast<uint8_t>((original[1] & 0x80) | (r.payloadType & 0x7F));
        out[2] = static_cast<uint8_t>(r.nextSeq >> 8);
        out[3] = static_cast<uint8_t>(r.nextSeq);
        ++r.nextSeq;
        out[8] = static_cast<uint8_t>(r.rtxSsrc >> 24);
        out[9] = static_cast<uint8_t>(r.rtxSsrc >> 16);
        out[10] = static_cast<uint8_t>(r.rtxSsrc >> 8);
        out[11] = static_cast<uint8_t>(r.rtxSsrc);
        out.push_back(original[2]);
        out.push_back(original[3]);
        out.insert(out.end(), original.begin() + static_cast<long>(header), original.begin() + static_cast<long>(end));
        return out;
    }

    // Compound RTCP from the client: generic NACKs are answered.
    void handleRtcp(const Bytes& b) {
        ++stats.rtcpReceived;
        relayFromPublisher(b);
        const bool answerNacks = relayFromSubscriber(b);
        if (rtcpReturnPort) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(rtcpReturnPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(sinkFd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        size_t pos = 0;
        while (pos + 4 <= b.size()) {
            const size_t len = 4 + 4 * static_cast<size_t>((b[pos + 2] << 8) | b[pos + 3]);
            if ((b[pos] >> 6) != 2 || pos + len > b.size()) return;
            if (b[pos + 1] == 207) answerRrtr(b.data() + pos, len);
            if (b[pos + 1] == 206 && ((b[pos] & 0x1F) == 1 || (b[pos] & 0x1F) == 4)) ++stats.keyFrameRequests;
            if (b[pos + 1] == 200 && len >= 28) {
                ClientSr& sr = clientSrs[StunMessage::readU32(b.data(), pos + 4)];
                sr.middleNtp = (StunMessage::readU32(b.data(), pos + 8) << 16) |
                               (StunMessage::readU32(b.data(), pos + 12) >> 16);
                sr.receivedUs = monoUs();
            }
            if (b[pos + 1] == 205 && (b[pos] & 0x1F) == 1 && len >= 12) {
                const uint32_t media = StunMessage::readU32(b.data(), pos + 8);
                for (size_t f = pos + 12; f + 4 <= pos + len; f += 4) {
                    const uint16_t pid = static_cast<uint16_t>((b[f] << 8) | b[f + 1]);
                    const uint16_t blp = static_cast<uint16_t>((b[f + 2] << 8) | b[f + 3]);
                    for (int bit = -1; bit < 16; ++bit) {
                        if (bit >= 0 && !(blp & (1 << bit))) continue;
                        const uint16_t seq = static_cast<uint16_t>(pid + bit + 1);
                        nacked.push_back(seq);
                        if (!answerNacks) continue;
                        auto it = rtx.find(media);
                        if (it == rtx.end()) continue;
                        auto h = it->second.history.find(seq);
                        if (h == it->second.history.end()) continue;
                        queueOut(makeRtx(it->second, h->second), false);
                        ++stats.rtxSent;
                    }
                }
            }
            pos += len;
        }
    }

    void sendNow(const Bytes& bytes, bool second) {
        if (!haveClient || !client.sin_port) return;
        remember(bytes);
        capture(false, second, bytes.data(), bytes.size());
        sendto(second ? fd2 : fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               sizeof(client));
    }

    Bytes makeRequest() {
        uint8_t tid[kStunTransactionIdSize];
        std::random_device rd;
        for (auto& b : tid) b = static_cast<uint8_t>(rd());
        tid[0] = ++tidCounter;
        StunMessage m(kStunRequest, kStunMethodBinding, tid);
        m.addUsername(ufrag, clientUfrag);  // client ufrag ":" our ufrag
        if (!script.omitPriority) m.addUInt32(kStunAttrPriority, 0x6E0001FF);
        m.addUInt64(kStunAttrIceControlling, 0x12345678, 0x9ABCDEF0);
        Bytes b(static_cast<size_t>(m.length()));
        m.write(b.data(), static_cast<int>(b.size()), script.badIntegrity ? std::string("WrongPassword") : clientPwd);
        pendingTids.emplace_back(reinterpret_cast<const char*>(tid), sizeof(tid));
        if (pendingTids.size() > 64) pendingTids.erase(pendingTids.begin());
        ++stats.requestsSent;
        return b;
    }

    void tickChecks(int64_t now) {
        if (!checking || !haveClient || !client.sin_port || now < nextCheckUs) return;
        if (script.silentAfterMs >= 0 && now - checksStartUs > script.silentAfterMs * 1000LL) return;
        if (script.unsolicitedSuccess) {
            uint8_t tid[kStunTransactionIdSize] = {9, 9, 9};
            StunMessage resp(kStunSuccess, kStunMethodBinding, tid);
            resp.addXorMappedAddress(client);
            Bytes b(static_cast<size_t>(resp.length()));
            resp.write(b.data(), static_cast<int>(b.size()), clientPwd);
            queueOut(b, false);
        }
        queueOut(makeRequest(), script.fromSecondPort);
        nextCheckUs = now + (connected ? script.keepAliveMs : script.checkIntervalMs) * 1000LL;
    }

    void forwardToSink(const Bytes& b, uint32_t ssrc) {
        const bool rtcp = b[1] >= 192 && b[1] <= 223;
        if (rtcp || b.size() < 12) return;
        const int pt = b[1] & 0x7F;
        for (const SinkRoute& r : sinkRoutes) {
            if (r.payloadType >= 0 ? r.payloadType != pt : r.ssrc != ssrc) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(r.port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(sinkFd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            ++stats.sinkForwarded;
            return;
        }
    }

    void relayFromSource() {
        uint8_t buf[65536];
        ssize_t n = recv(sourceFd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 12 || (buf[0] >> 6) != 2 || (buf[1] >= 192 && buf[1] <= 223)) return;
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sourceMappings.find(buf[1] & 0x7F);
        if (it != sourceMappings.end()) {
            buf[1] = static_cast<uint8_t>((buf[1] & 0x80) | (it->second.outPayloadType & 0x7F));
            const uint32_t ssrc = it->second.outSsrc;
            buf[8] = static_cast<uint8_t>(ssrc >> 24);
            buf[9] = static_cast<uint8_t>(ssrc >> 16);
            buf[10] = static_cast<uint8_t>(ssrc >> 8);
            buf[11] = static_cast<uint8_t>(ssrc);
        }
        ++stats.sourceRelayed;
        Sent& sent = relayed[StunMessage::readU32(buf, 8)];
        ++sent.packets;
        sent.octets += static_cast<uint32_t>(n - 12);
        sent.rtpTimestamp = StunMessage::readU32(buf, 4);
        queueOut(Bytes(buf, buf + n), false);
    }

    void relayFeedback() {
        uint8_t buf[2048];
        ssize_t n = recv(sinkFd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 8 || (buf[0] >> 6) != 2 || buf[1] < 192 || buf[1] > 223) return;
        std::lock_guard<std::mutex> lock(mutex);
        ++stats.feedbackRelayed;
        queueOut(Bytes(buf, buf + n), false);
    }

    bool silent(int64_t now) const {
        return script.silentAfterMs >= 0 && checking && now - checksStartUs > script.silentAfterMs * 1000LL;
    }

    // A datagram that passed the incoming impairment stage (lock held);
    // true for media, which the caller hands on after unlocking.
    bool handleInbound(const Bytes& b, const sockaddr_in& from) {
        inbox.push_back(b);
        if (inbox.size() > 10000) inbox.pop_front();
        cv.notify_all();
        if (!StunMessage::isStun(b.data(), b.size())) {
            ++stats.mediaReceived;
            uint32_t ssrc;
            if (senderSsrc(b.data(), b.size(), &ssrc)) {
                ++stats.datagramsBySsrc[ssrc];
                if (b[1] >= 192 && b[1] <= 223) {
                    handleRtcp(b);
                } else {
                    if (b.size() >= 12) countReceived(b, ssrc);
                    relayFromPublisher(b);
                    forwardToSink(b, ssrc);
                }
            }
            return true;
        }
        std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
        if (!m || m->method() != kStunMethodBinding) return false;
        if (m->messageClass() == kStunSuccess) {
            ++stats.successReceived;
            std::string tid(reinterpret_cast<const char*>(m->transactionId()), kStunTransactionIdSize);
            auto it = std::find(pendingTids.begin(), pendingTids.end(), tid);
            if (it != pendingTids.end() && StunMessage::verifyIntegrity(b.data(), b.size(), clientPwd)) {
                pendingTids.erase(it);
                ++stats.checksSucceeded;
                if (!connected) nextCheckUs = monoUs() + script.keepAliveMs * 1000LL;
                connected = true;
                cv.notify_all();
            }
            return false;
        }
        if (m->messageClass() != kStunRequest) return false;
        ++stats.requestsReceived;
        // The first-generation node, which opens the exchange itself, learns
        // the address from any check; the streaming service's node (ICE-lite)
        // only from a valid one.
        if (!client.sin_port && checking) client = from;
        const bool ok = haveClient && m->username() == ufrag + ":" + clientUfrag &&
                        StunMessage::verifyIntegrity(b.data(), b.size(), pwd) && fingerprintOk(b);
        if (!ok) {
            ++stats.requestsRefused;
            return false;
        }
        if (!client.sin_port) client = from;  // learned from the first valid check
        if (!script.answerRequests || silent(monoUs())) return false;
        std::unique_ptr<StunMessage> resp(m->createResponse());
        resp->addXorMappedAddress(from);
        Bytes out(static_cast<size_t>(resp->length()));
        resp->write(out.data(), static_cast<int>(out.size()), pwd);
        ++stats.requestsAnswered;
        queueOut(out, false);
        return false;
    }

    void receiveFrom(int sock, bool second) {
        uint8_t buf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(sock, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        capture(true, second, buf, static_cast<size_t>(n));
        Bytes b(buf, buf + n);
        std::vector<int64_t> due{monoUs()};
        if (impair[kToServer]) due = impair[kToServer]->schedule(b.size(), due[0]);
        for (int64_t t : due) pending.push(Pending{t, order++, kToServer, second, b, from});
    }

    void run() {
        while (running) {
            pollfd p[4] = {{fd, POLLIN, 0}, {fd2, POLLIN, 0}, {sourceFd, POLLIN, 0}, {sinkFd, POLLIN, 0}};
            poll(p, 4, 2);
            if (p[3].revents & POLLIN) relayFeedback();
            if (p[0].revents & POLLIN) receiveFrom(fd, false);
            if (p[1].revents & POLLIN) receiveFrom(fd2, true);
            if (p[2].revents & POLLIN) relayFromSource();
            const int64_t now = monoUs();
            std::vector<std::pair<Bytes, bool>> media;
            std::function<void(const uint8_t*, size_t)> handler;
            {
                std::lock_guard<std::mutex> lock(mutex);
                tickChecks(now);
                tickSenderReports(now);
                tickReceiverReports(now);
                tickLayerRequests(now);
                while (!pending.empty() && pending.top().dueUs <= now) {
                    Pending item = pending.top();
                    pending.pop();
                    if (item.direction == kToClient) {
                        if (!silent(now)) sendNow(item.bytes, item.fromSecond);
                    } else if (handleInbound(item.bytes, item.from)) {
                        media.emplace_back(std::move(item.bytes), item.fromSecond);
                    }
                }
                handler = mediaHandler;
            }
            if (handler)
                for (auto& m : media) handler(m.first.data(), m.first.size());
            flushRelay();
        }
    }
};

RtcMediaServer::RtcMediaServer() : impl_(new Impl) {
    impl_->fd = udpSocket(&impl_->port);
    impl_->fd2 = udpSocket(&impl_->port2);
    impl_->sinkFd = udpSocket(&impl_->sinkPort);
    impl_->sourceFd = udpSocket(&impl_->sourcePortNo);
    impl_->ufrag = "SRVU";
    impl_->pwd = "ServerPassword0123456789";
    impl_->offer.ip = "127.0.0.1";
    impl_->offer.port = impl_->port;
    impl_->offer.ufrag = impl_->ufrag;
    impl_->offer.pwd = impl_->pwd;
    impl_->worker = std::thread([this]() { impl_->run(); });
}

RtcMediaServer::~RtcMediaServer() {
    impl_->running = false;
    if (impl_->worker.joinable()) impl_->worker.join();
    impl_->leaveRelays();
    close(impl_->fd);
    close(impl_->fd2);
    close(impl_->sinkFd);
    close(impl_->sourceFd);
}

uint16_t RtcMediaServer::port() const { return impl_->port; }
uint16_t RtcMediaServer::secondPort() const { return impl_->port2; }
const std::string& RtcMediaServer::ufrag() const { return impl_->ufrag; }
const std::string& RtcMediaServer::pwd() const { return impl_->pwd; }

void RtcMediaServer::setClient(const std::string& ufrag, const std::string& pwd, const std::string& host,
                               uint16_t port) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const sockaddr_in before = impl_->client;
    const bool sameCredentials =
        impl_->haveClient && impl_->clientUfrag == ufrag && impl_->clientPwd == pwd;
    impl_->clientUfrag = ufrag;
    impl_->clientPwd = pwd;
    impl_->haveClient = true;
    if (!port) {
        // A new client without a candidate: its address comes from its
        // first check, not from an earlier client's.
        impl_->client = sockaddr_in{};
    } else {
        impl_->client = sockaddr_in{};
        impl_->client.sin_family = AF_INET;
        impl_->client.sin_port = htons(port);
        inet_pton(AF_INET, host.empty() ? "127.0.0.1" : host.c_str(), &impl_->client.sin_addr);
    }
    const bool sameAddress = before.sin_port == impl_->client.sin_port &&
                             before.sin_addr.s_addr == impl_->client.sin_addr.s_addr;
    if (!sameCredentials || !sameAddress) {
        // Another client is another session: its path is unchecked, so the
        // checks go at the check pace again (not the previous session's
        // keep-alive pace) until it answers one, and answers to the
        // previous session's checks count for nothing.
        impl_->connected = false;
        impl_->pendingTids.clear();
        if (impl_->checking) impl_->nextCheckUs = monoUs();
    }
}

void RtcMediaServer::setIceScript(const IceScript& script) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->script = script;
}

void RtcMediaServer::startChecks() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->checking = true;
    impl_->checksStartUs = impl_->nextCheckUs = monoUs();
}

void RtcMediaServer::stopChecks() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->checking = false;
}

bool RtcMediaServer::waitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [this]() { return impl_->connected; });
}

void RtcMediaServer::setImpairment(Direction direction, const Impairment& impairment) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->impair[direction].reset(new ImpairmentStage(impairment));
}

void RtcMediaServer::startCapture(const std::string& pcapPath) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->pcap.open(pcapPath);
    impl_->capturing = true;
}

void RtcMediaServer::stopCapture() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->capturing = false;
    impl_->pcap.close();
}

void RtcMediaServer::setMediaHandler(std::function<void(const uint8_t*, size_t)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->mediaHandler = std::move(handler);
}

void RtcMediaServer::sendToClient(const Bytes& datagram) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queueOut(datagram, false);
}

void RtcMediaServer::withhold(const Bytes& datagram) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Bytes bytes = datagram;
    impl_->moveTimestamps(bytes);
    impl_->remember(bytes);
}

void RtcMediaServer::sendFromSecondPort(const Bytes& datagram) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queueOut(datagram, true);
}

Bytes RtcMediaServer::waitDatagram(const std::function<bool(const Bytes&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    Bytes found;
    impl_->cv.wait_for(lock, timeout, [&]() {
        for (auto it = impl_->inbox.begin(); it != impl_->inbox.end(); ++it) {
            if (pred(*it)) {
                found = std::move(*it);
                impl_->inbox.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

void RtcMediaServer::sendTo(uint16_t port, const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->capturing)
        impl_->pcap.writeUdp("127.0.0.1", impl_->port, "127.0.0.1", port, datagram.data(), datagram.size(), wallUs());
    sendto(impl_->fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

Bytes RtcMediaServer::receive(std::chrono::milliseconds timeout) {
    return waitDatagram([](const Bytes&) { return true; }, timeout);
}

Bytes RtcMediaServer::waitStun(int cls, std::chrono::milliseconds timeout) {
    return waitDatagram(
        [cls](const Bytes& b) {
            std::unique_ptr<StunMessage> m(StunMessage::parse(b.data(), b.size()));
            return m && m->messageClass() == cls;
        },
        timeout);
}

RtcMediaServer::Stats RtcMediaServer::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->stats;
}

std::string RtcMediaServer::clientAddress() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->client.sin_port) return std::string();
    return dotted(impl_->client) + ":" + std::to_string(ntohs(impl_->client.sin_port));
}

void RtcMediaServer::addSinkRoute(const SinkRoute& route) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sinkRoutes.push_back(route);
}

std::string RtcMediaServer::writeSdp(const std::string& path, const std::vector<SdpMedia>& media) {
    std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=RTC media server sink\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    for (const SdpMedia& m : media) {
        const std::string pt = std::to_string(m.payloadType);
        sdp += "m=" + m.kind + " " + std::to_string(m.port) + " RTP/AVP " + pt + "\r\n";
        sdp += "a=rtpmap:" + pt + " " + m.rtpmap + "\r\n";
        if (!m.fmtp.empty()) sdp += "a=fmtp:" + pt + " " + m.fmtp + "\r\n";
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    const bool ok = std::fwrite(sdp.data(), 1, sdp.size(), f) == sdp.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
    return path;
}

uint16_t RtcMediaServer::sinkPort() const { return impl_->sinkPort; }

void RtcMediaServer::setSourceRtcpReturn(uint16_t port) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rtcpReturnPort = port;
}

uint16_t RtcMediaServer::sourcePort() { return impl_->sourcePortNo; }

void RtcMediaServer::addSourceMapping(int inPayloadType, int outPayloadType, uint32_t outSsrc) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sourceMappings[inPayloadType] = Impl::SourceMapping{outPayloadType, outSsrc};
}

void RtcMediaServer::setRtx(uint32_t mediaSsrc, uint32_t rtxSsrc, int rtxPayloadType) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Rtx& r = impl_->rtx[mediaSsrc];
    r.rtxSsrc = rtxSsrc;
    r.payloadType = rtxPayloadType;
}

void RtcMediaServer::clearRtx(uint32_t mediaSsrc) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rtx.erase(mediaSsrc);
}

void RtcMediaServer::setResend(uint32_t mediaSsrc) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rtx[mediaSsrc].resend = true;
}

void RtcMediaServer::setExtraDelay(uint32_t ssrc, int delayMs) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (delayMs > 0)
        impl_->extraDelayMs[ssrc] = delayMs;
    else
        impl_->extraDelayMs.erase(ssrc);
}

void RtcMediaServer::setTimestampOffset(uint32_t ssrc, uint32_t offset) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (offset)
        impl_->tsOffset[ssrc] = offset;
    else
        impl_->tsOffset.erase(ssrc);
}

std::vector<uint16_t> RtcMediaServer::nackedSequenceNumbers() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->nacked;
}

void RtcMediaServer::setSenderReportInterval(int intervalMs) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->srIntervalMs = intervalMs;
    impl_->nextSrUs = 0;
}

RtcSignallingDouble::MediaServer RtcMediaServer::offer() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->offer;
}

void RtcMediaServer::setOffer(const RtcSignallingDouble::MediaServer& offer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->offer = offer;
    impl_->offer.ip = "127.0.0.1";
    impl_->offer.port = impl_->port;
    impl_->offer.ufrag = impl_->ufrag;
    impl_->offer.pwd = impl_->pwd;
}

void RtcMediaServer::publishTo(RtcSignallingDouble& signalling) {
    const RtcSignallingDouble::MediaServer o = offer();
    signalling.setMediaServer(o);
    setRtx(o.videoSsrc, o.videoRtxSsrc, o.videoRtxPayloadType);
}

std::string RtcMediaServer::pullOfferSdp() const {
    RtcSignallingDouble::MediaServer s = offer();
    if (!s.audioCallSsrc) s.audioCallSsrc = s.audioSsrc + 1;  // a pull's offer names the call sound
    return RtcSignallingDouble::offerSdpOf(s, false);
}

void RtcMediaServer::setOfferFault(OfferFault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->offerFault = static_cast<int>(fault);
}

void RtcMediaServer::setRefuseAnswers(bool refuse) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->refuseAnswers = refuse;
}

std::vector<std::string> RtcMediaServer::answers() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->answers;
}

void RtcMediaServer::serveStreams(StreamingServiceDouble& streaming) {
    // Retransmissions of the offer's video come from the relay's history.
    const RtcSignallingDouble::MediaServer o = offer();
    setRtx(o.videoSsrc, o.videoRtxSsrc, o.videoRtxPayloadType);
    streaming.setOfferSource([this](bool, const RecordedRequest&) {
        StreamingServiceDouble::OfferReply reply;
        int fault = 0;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            fault = impl_->offerFault;
        }
        if (fault == static_cast<int>(OfferFault::kRefused)) reply.errNo = 1003;
        else if (fault == static_cast<int>(OfferFault::kNone)) reply.sdp = pullOfferSdp();
        return reply;
    });
    streaming.setAnswerSink([this](const std::string& sdp, const RecordedRequest&) {
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            impl_->answers.push_back(sdp);
            if (impl_->refuseAnswers) return 2001;
        }
        AnsweredClient c;
        if (!parseAnswer(sdp, &c)) return 2002;
        // ICE-lite: the answer's candidate is kept, but media and checks go
        // only to the address a valid check came from.
        setClient(c.ufrag, c.pwd, std::string(), 0);
        if (c.ssrcs.audio || c.ssrcs.video) setClientSsrcs(c.ssrcs);
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->answeredAddress = c.port ? c.host + ":" + std::to_string(c.port) : std::string();
        return 0;
    });
    streaming.setSwitchSink([this](const std::string& rid, const RecordedRequest&) {
        return selectLayer(rid) ? 0 : 1;
    });
}

void RtcMediaServer::servePushWithPullsFrom(StreamingServiceDouble& streaming, RtcMediaServer& relaying) {
    servePushWithPullsFrom(streaming, [&relaying](const RecordedRequest&) -> RtcMediaServer& { return relaying; });
}

void RtcMediaServer::servePushWithPullsFrom(StreamingServiceDouble& streaming, RelayingFor relayingFor) {
    streaming.setOfferSource([this, relayingFor](bool push, const RecordedRequest& r) {
        StreamingServiceDouble::OfferReply reply;
        reply.sdp = push ? pullOfferSdp() : relayingFor(r).pullOfferSdp();
        return reply;
    });
    streaming.setAnswerSink([this, relayingFor](const std::string& sdp, const RecordedRequest& r) {
        const bool push = r.body.find("&type=push") != std::string::npos || r.formValue("type") == "push";
        return (push ? *this : relayingFor(r)).setClientFromAnswer(sdp) ? 0 : 2002;
    });
}

std::string RtcMediaServer::subscriberOf(const RecordedRequest& request) {
    const auto field = [&request](const std::string& name) {
        const std::string q = request.queryValue(name);
        return q.empty() ? request.formValue(name) : q;
    };
    return field("uid") + "/" + field("sid");
}

std::string RtcMediaServer::answeredAddress() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->answeredAddress;
}

bool RtcMediaServer::setClientFromAnswer(const std::string& sdp) {
    AnsweredClient c;
    if (!parseAnswer(sdp, &c)) return false;
    setClient(c.ufrag, c.pwd, c.host, c.port);
    if (c.ssrcs.audio || c.ssrcs.video) setClientSsrcs(c.ssrcs);
    return true;
}

bool RtcMediaServer::parseAnswer(const std::string& sdp, AnsweredClient* out) {
    std::string ufrag, pwd, host;
    uint16_t port = 0;
    ClientSsrcs ssrcs;
    std::string section;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) section = line.substr(2, line.find(' ') == std::string::npos ? 0 : line.find(' ') - 2);
        if (line.rfind("a=ssrc-group:FID ", 0) == 0 && section == "video") {
            std::istringstream g(line.substr(17));
            uint32_t media = 0, retransmission = 0;
            if (g >> media >> retransmission) {
                ssrcs.video = media;
                ssrcs.videoRtx = retransmission;
            }
        } else if (line.rfind("a=ssrc:", 0) == 0) {
            uint32_t v = static_cast<uint32_t>(std::strtoul(line.c_str() + 7, nullptr, 10));
            if (section == "audio" && !ssrcs.audio) ssrcs.audio = v;
            if (section == "video" && !ssrcs.video) ssrcs.video = v;
        }
        if (line.rfind("a=ice-ufrag:", 0) == 0 && ufrag.empty()) ufrag = line.substr(12);
        if (line.rfind("a=ice-pwd:", 0) == 0 && pwd.empty()) pwd = line.substr(10);
        if (line.rfind("a=candidate:", 0) == 0 && host.empty()) {
            // a=candidate:<foundation> <component> <transport> <priority> <ip> <port> typ <type>
            std::istringstream c(line.substr(12));
            std::string foundation, component, transport, priority, ip;
            long p = 0;
            if (c >> foundation >> component >> transport >> priority >> ip >> p && p > 0 && p < 65536 &&
                ip.find('.') != std::string::npos && ip != "0.0.0.0") {
                host = ip;
                port = static_cast<uint16_t>(p);
            }
        }
    }
    if (ufrag.empty() || pwd.empty()) return false;
    *out = AnsweredClient{ufrag, pwd, host, port, ssrcs};
    return true;
}

void RtcMediaServer::setReceiverReportInterval(int intervalMs) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rrIntervalMs = intervalMs;
    impl_->nextRrUs = 0;
}

void RtcMediaServer::setClockRate(int payloadType, int hz) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->clockRates[payloadType] = hz;
}

bool RtcMediaServer::lastReportBlock(uint32_t ssrc, ReportBlock* block) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->lastBlocks.find(ssrc);
    if (it == impl_->lastBlocks.end()) return false;
    if (block) *block = it->second;
    return true;
}

RtcMediaServer::ClientSsrcs RtcMediaServer::clientSsrcs() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->clientSsrcs;
}

void RtcMediaServer::setClientSsrcs(const ClientSsrcs& ssrcs) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->clientSsrcs = ssrcs;
}

RtcSignallingDouble::MediaServer RtcMediaServer::subscribeOffer(const RtcMediaServer& subscriber) const {
    RtcSignallingDouble::MediaServer o = subscriber.offer();
    const RtcSignallingDouble::MediaServer mine = offer();
    const ClientSsrcs ssrcs = clientSsrcs();
    o.audioPayloadType = mine.audioPayloadType;
    o.videoPayloadType = mine.videoPayloadType;
    o.videoRtxPayloadType = mine.videoRtxPayloadType;
    if (ssrcs.audio) o.audioSsrc = ssrcs.audio;
    if (ssrcs.video) o.videoSsrc = ssrcs.video;
    if (ssrcs.videoRtx) o.videoRtxSsrc = ssrcs.videoRtx;
    return o;
}

void RtcMediaServer::relayTo(RtcMediaServer& subscriber, const RelayOptions& options) {
    if (&subscriber == this) throw std::invalid_argument("media server: a server cannot relay to itself");
    if (!options.layers.empty() &&
        std::none_of(options.layers.begin(), options.layers.end(), [&](const Layer& l) { return l.rid == options.layer; }))
        throw std::invalid_argument("media server: no layer \"" + options.layer + "\" to relay");
    stopRelay(subscriber);
    subscriber.setOffer(subscribeOffer(subscriber));
    auto link = std::make_shared<Impl::RelayLink>();
    link->publisher = impl_.get();
    link->subscriber = link->target = subscriber.impl_.get();
    link->options = options;
    const RtcSignallingDouble::MediaServer out = subscriber.offer();
    link->layer.layers = options.layers;
    link->layer.outSsrc = out.videoSsrc;
    link->layer.outRtxSsrc = out.videoRtxSsrc;
    std::shared_ptr<Impl::RelayLink> old;
    {
        std::lock_guard<std::mutex> lock(subscriber.impl_->mutex);
        old = subscriber.impl_->asSubscriber;
        subscriber.impl_->asSubscriber = link;
        subscriber.impl_->subscriberOptions = options;
    }
    if (old) {  // the subscriber's earlier publisher lets it go
        std::lock_guard<std::mutex> lock(old->mutex);
        Impl::closeLink(*old);
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->asPublisher.push_back(link);
    if (!options.layers.empty()) impl_->switchLayer(link->layer, options.layer);
}

bool RtcMediaServer::selectLayer(const std::string& rid) {
    std::shared_ptr<Impl::RelayLink> link;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->asPublisher.empty()) {
            bool known = true;
            for (const auto& l : impl_->asPublisher) known = impl_->switchLayer(l->layer, rid) && known;
            return known;
        }
        link = impl_->asSubscriber;
    }
    if (!link) return false;
    std::lock_guard<std::mutex> lock(link->mutex);  // link before server
    if (!link->publisher) return false;
    std::lock_guard<std::mutex> publisherLock(link->publisher->mutex);
    return link->publisher->switchLayer(link->layer, rid);
}

std::string RtcMediaServer::relayedLayer() const {
    const auto rid = [](const Impl::LayerRelay& r) { return r.current >= 0 ? r.layers[r.current].rid : std::string(); };
    std::shared_ptr<Impl::RelayLink> link;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->asPublisher.empty()) return rid(impl_->asPublisher.front()->layer);
        link = impl_->asSubscriber;
    }
    if (!link) return std::string();
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!link->publisher) return std::string();
    std::lock_guard<std::mutex> publisherLock(link->publisher->mutex);
    return rid(link->layer);
}

void RtcMediaServer::stopRelay() { impl_->stopRelays(nullptr); }

void RtcMediaServer::stopRelay(RtcMediaServer& subscriber) { impl_->stopRelays(subscriber.impl_.get()); }

void RtcMediaServer::serveRoomStream(RtcSignallingDouble& signalling, const std::string& stream,
                                     RtcMediaServer& relaying, const RelayOptions& options) {
    RtcSignallingDouble* const sig = &signalling;
    RtcMediaServer* const relay = &relaying;
    signalling.setStreamMediaServers(
        stream, offer(), relaying.offer(), [this, sig, relay, stream, options](const std::string& type, const std::string& sdp) {
            if (type == "pull") {
                relay->setClientFromAnswer(sdp);
                relay->startChecks();
                return;
            }
            setClientFromAnswer(sdp);
            startChecks();
            relayTo(*relay, options);
            const RtcSignallingDouble::MediaServer player = relay->offer();
            relay->setRtx(player.videoSsrc, player.videoRtxSsrc, player.videoRtxPayloadType);
            sig->setStreamPlayerMediaServer(stream, player);
        });
}

void RtcMediaServer::publishPlayerOfferTo(RtcSignallingDouble& signalling) {
    const RtcSignallingDouble::MediaServer o = offer();
    signalling.setPlayerMediaServer(o);
    setRtx(o.videoSsrc, o.videoRtxSsrc, o.videoRtxPayloadType);
}

namespace {

// RTCP header and sender SSRC 1; the length is set at the end.
Bytes rtcpHeader(int fmt, int pt) {
    Bytes b = {static_cast<uint8_t>(0x80 | fmt), static_cast<uint8_t>(pt), 0, 0};
    put32(b, 1);
    return b;
}

Bytes finish(Bytes b) {
    const size_t words = b.size() / 4 - 1;
    b[2] = static_cast<uint8_t>(words >> 8);
    b[3] = static_cast<uint8_t>(words);
    return b;
}

}  // namespace

void RtcMediaServer::sendNack(uint32_t mediaSsrc, const std::vector<uint16_t>& sequenceNumbers) {
    Bytes b = rtcpHeader(1, 205);
    put32(b, mediaSsrc);
    for (size_t i = 0; i < sequenceNumbers.size();) {
        const uint16_t pid = sequenceNumbers[i++];
        uint16_t blp = 0;
        while (i < sequenceNumbers.size()) {
            const uint16_t d = static_cast<uint16_t>(sequenceNumbers[i] - pid);
            if (d < 1 || d > 16) break;
            blp = static_cast<uint16_t>(blp | (1 << (d - 1)));
            ++i;
        }
        put32(b, (static_cast<uint32_t>(pid) << 16) | blp);
    }
    sendToClient(finish(b));
}

void RtcMediaServer::sendPli(uint32_t mediaSsrc) {
    Bytes b = rtcpHeader(1, 206);
    put32(b, mediaSsrc);
    sendToClient(finish(b));
}

void RtcMediaServer::sendFir(uint32_t mediaSsrc, uint8_t sequence) {
    Bytes b = rtcpHeader(4, 206);
    put32(b, 0);
    put32(b, mediaSsrc);
    put32(b, static_cast<uint32_t>(sequence) << 24);
    sendToClient(finish(b));
}

void RtcMediaServer::sendRemb(uint32_t bitrateBps, const std::vector<uint32_t>& ssrcs) {
    Bytes b = rtcpHeader(15, 206);
    put32(b, 0);
    b.insert(b.end(), {'R', 'E', 'M', 'B'});
    uint32_t mantissa = bitrateBps, exp = 0;
    while (mantissa > 0x3FFFF) {
        mantissa >>= 1;
        ++exp;
    }
    put32(b, (static_cast<uint32_t>(ssrcs.size()) << 24) | (exp << 18) | mantissa);
    for (uint32_t s : ssrcs) put32(b, s);
    sendToClient(finish(b));
}

void RtcMediaServer::sendBye(uint32_t ssrc) {
    Bytes b = {0x81, 203, 0, 0};
    put32(b, ssrc);
    sendToClient(finish(b));
}

Bytes RtcMediaServer::bindingRequest(const std::string& username, const std::string& key, bool priority,
                                     uint8_t tidSeed) {
    uint8_t tid[kStunTransactionIdSize];
    for (int i = 0; i < 12; ++i) tid[i] = static_cast<uint8_t>(tidSeed + i);
    StunMessage m(kStunRequest, kStunMethodBinding, tid);
    m.addBytes(kStunAttrUsername, reinterpret_cast<const uint8_t*>(username.data()),
               static_cast<uint16_t>(username.size()));
    if (priority) m.addUInt32(kStunAttrPriority, 0x6E0001FF);
    Bytes b(static_cast<size_t>(m.length()));
    m.write(b.data(), static_cast<int>(b.size()), key);
    return b;
}

Bytes RtcMediaServer::successResponse(const Bytes& request, const std::string& key) {
    std::unique_ptr<StunMessage> r(StunMessage::parse(request.data(), request.size()));
    if (!r) return Bytes();
    std::unique_ptr<StunMessage> resp(r->createResponse());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    resp->addXorMappedAddress(a);
    Bytes b(static_cast<size_t>(resp->length()));
    resp->write(b.data(), static_cast<int>(b.size()), key);
    return b;
}

}  // namespace ytesting

#include "ytesting/rtc_fault_streams.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "ytesting/temp_dir.h"

namespace ytesting {
namespace {

constexpr uint32_t kPictureTicks = 4500;  // 20 pictures a second

void putU32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// The picture's units (the encoder's SEI left out) as RTP; its size and time
// go into `sent`.
std::vector<Bytes> packetizePicture(const AccessUnit& unit, const FaultStream& stream, uint16_t* seq, uint32_t ts,
                                    SentFaultStream* sent) {
    std::vector<Bytes> nals;
    size_t bytes = 0;
    for (const Bytes& n : unit.nals)
        if ((n[0] & 0x1F) != 6) {
            nals.push_back(n);
            bytes += 4 + n.size();
        }
    sent->pictureBytes.push_back(bytes);
    sent->pictureMs.push_back(ts / 90);
    return packetizeH264(nals, seq, ts, stream.videoSsrc, stream.payloadType);
}

// Every packet but the one at `hold`, which only the server's RTX answers.
void sendPackets(RtcMediaServer& server, const std::vector<Bytes>& packets, size_t hold, SentFaultStream* sent) {
    for (size_t k = 0; k < packets.size(); ++k) {
        if (k == hold) {
            server.withhold(packets[k]);
            ++sent->withheld;
        } else {
            server.sendToClient(packets[k]);
        }
    }
}

// A sender report (NTP time 0) after every tenth picture's second.
void sendSenderReport(RtcMediaServer& server, const FaultStream& stream, size_t picture, uint32_t ts, uint16_t seq) {
    if (picture % 10 != 1) return;
    Bytes sr = {0x80, 200, 0, 6};
    for (uint32_t v : {stream.videoSsrc, 0u, 0u, ts, static_cast<uint32_t>(seq - stream.firstSeq), 0u}) putU32(sr, v);
    server.sendToClient(sr);
}

}  // namespace

const std::vector<AccessUnit>& fourSliceClip() {
    static const std::vector<AccessUnit>* clip = [] {
        TempDir dir("fourslices");
        return new std::vector<AccessUnit>(makeH264(dir.path(), 6, 20, 1280, 720, 20, 4));
    }();
    return *clip;
}

void prepareFaultStream(RtcMediaServer& server, const FaultStream& stream) {
    if (stream.fault == StreamFault::kRandomLoss) {
        Impairment loss;
        loss.lossRate = 0.05;
        loss.seed = 31;
        server.setImpairment(RtcMediaServer::kToClient, loss);
    }
    if (stream.fault == StreamFault::kLateBeforeKey) server.setExtraDelay(stream.rtxSsrc, 40);
}

SentFaultStream sendFaultStream(RtcMediaServer& server, const FaultStream& stream,
                                const std::vector<AccessUnit>& clip) {
    SentFaultStream sent;
    uint16_t seq = stream.firstSeq;
    uint32_t ts = stream.firstTimestamp;
    for (size_t i = 0; i < clip.size(); ++i) {
        const std::vector<Bytes> packets = packetizePicture(clip[i], stream, &seq, ts, &sent);
        size_t hold = packets.size();
        if (stream.fault == StreamFault::kWithheldKeySlice && i == 40)
            for (size_t k = 0; k < packets.size() && hold == packets.size(); ++k)
                if ((packets[k][12] & 0x1F) == 28 && packets[k][13] == 0x85) hold = k;
        if (stream.fault == StreamFault::kLateBeforeKey && i == 79) hold = packets.size() - 1;
        sendPackets(server, packets, hold, &sent);
        if (stream.fault == StreamFault::kPaddingProbes && i % 10 == 9) {
            Bytes probe = {0xA0, static_cast<uint8_t>(stream.payloadType & 0x7F), static_cast<uint8_t>(seq >> 8),
                           static_cast<uint8_t>(seq)};
            ++seq;
            putU32(probe, ts);
            putU32(probe, stream.videoSsrc);
            probe.insert(probe.end(), 199, 0);
            probe.push_back(200);
            server.sendToClient(probe);
        }
        sendSenderReport(server, stream, i, ts, seq);
        ts += kPictureTicks;
        std::this_thread::sleep_for(stream.picturePace);
    }
    return sent;
}

}  // namespace ytesting

namespace ytesting {
namespace {

Bytes rtpHeader(uint8_t firstByte, int payloadType, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc) {
    Bytes b = {firstByte, static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F)),
               static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    putU32(b, ts);
    putU32(b, ssrc);
    return b;
}

// floodPerSecond random-numbered packets in steps of a millisecond, until
// floodLength has passed or all of them are out (fewer when the machine
// cannot send that many); returns how many went.
int sendFlood(RtcMediaServer& server, const FaultStream& stream, const StreamDisturbance& d) {
    std::mt19937 rng(d.floodSeed);
    std::vector<Bytes> payloads(512);
    for (Bytes& p : payloads) {
        p.resize(20 + rng() % 1100);
        for (uint8_t& byte : p) byte = static_cast<uint8_t>(rng());
    }
    uint16_t port = 0;
    if (d.floodStraightToClient) {
        const std::string client = server.clientAddress();
        port = static_cast<uint16_t>(std::stoi(client.substr(client.rfind(':') + 1)));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + d.floodLength;
    const int64_t total = d.floodPerSecond * d.floodLength.count() / 1000;
    int64_t sent = 0;
    while (sent < total && std::chrono::steady_clock::now() < end) {
        const int64_t due = std::min<int64_t>(total, (std::chrono::steady_clock::now() - start) /
                                                         std::chrono::microseconds(1) * d.floodPerSecond / 1000000 + 1);
        for (; sent < due; ++sent) {
            Bytes b = rtpHeader(0x80, stream.payloadType, false, static_cast<uint16_t>(rng()), rng(), stream.videoSsrc);
            const Bytes& payload = payloads[rng() % payloads.size()];
            b.insert(b.end(), payload.begin(), payload.end());
            if (d.floodStraightToClient)
                server.sendTo(port, b);
            else
                server.sendToClient(b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<int>(sent);
}

}  // namespace

SentFaultStream sendDisturbedStream(RtcMediaServer& server, const FaultStream& stream,
                                    const std::vector<AccessUnit>& clip, const StreamDisturbance& d) {
    if (d.rtxDelayMs > 0) server.setExtraDelay(stream.rtxSsrc, d.rtxDelayMs);
    SentFaultStream sent;
    uint16_t seq = stream.firstSeq;
    uint16_t rtxSeq = 0;
    uint32_t ts = stream.firstTimestamp;
    for (size_t i = 0; i < clip.size(); ++i) {
        const int picture = static_cast<int>(i);
        if (picture == d.floodBeforePicture) {
            if (d.onFloodStart) d.onFloodStart();
            sent.flooded = sendFlood(server, stream, d);
            if (d.onFloodEnd) d.onFloodEnd();
        }
        if (picture == d.strayBeforePicture) {
            Bytes stray = rtpHeader(0x80, stream.payloadType, false, static_cast<uint16_t>(seq + d.strayAhead),
                                    ts + static_cast<uint32_t>(d.strayTimeOffset), stream.videoSsrc);
            stray.insert(stray.end(), d.strayPayload.begin(), d.strayPayload.end());
            server.sendToClient(stray);
        }
        const std::vector<Bytes> packets = packetizePicture(clip[i], stream, &seq, ts, &sent);
        size_t hold = packets.size();
        if (picture == d.withheldPicture) {
            if (d.withheldPacket == StreamDisturbance::kMiddlePacket)
                hold = packets.size() / 2;
            else
                hold = d.withheldPacket < 0 ? packets.size() - 1
                                            : std::min(packets.size() - 1, static_cast<size_t>(d.withheldPacket));
        }
        sendPackets(server, packets, hold, &sent);
        if (d.rtxPaddingProbes && i % 10 == 9) {
            Bytes probe = rtpHeader(0xA0, stream.payloadType + 1, false, rtxSeq++, ts, stream.rtxSsrc);
            probe.insert(probe.end(), 199, 0);
            probe.push_back(200);
            server.sendToClient(probe);
        }
        sendSenderReport(server, stream, i, ts, seq);
        ts += kPictureTicks;
        std::this_thread::sleep_for(stream.picturePace);
    }
    return sent;
}

void prepareSeqFaultStream(RtcMediaServer& server, const FaultStream& stream, SeqFault fault) {
    if (fault == SeqFault::kMiddleBeforeKeyLate) server.setExtraDelay(stream.rtxSsrc, 40);
}

// Each sequence fault as a disturbance of the clip.
SentFaultStream sendSeqFaultStream(RtcMediaServer& server, const FaultStream& stream, SeqFault fault,
                                   const std::vector<AccessUnit>& clip, const std::function<void()>& beforeFlood,
                                   const std::function<void()>& afterFlood) {
    StreamDisturbance d;
    if (fault == SeqFault::kStrayThenWithheld || fault == SeqFault::kStrayOnLaterSlot) {
        // Right after picture 20, with its time: an FU-A middle fragment.
        d.strayBeforePicture = 21;
        d.strayAhead = fault == SeqFault::kStrayThenWithheld ? 5000 : 2100;
        d.strayTimeOffset = -static_cast<int32_t>(kPictureTicks);
        d.strayPayload = {0x7C, 0x01, 0x11, 0x22, 0x33};
    }
    if (fault == SeqFault::kStrayThenWithheld) d.withheldPicture = 25;
    if (fault == SeqFault::kMiddleBeforeKeyLate) d.withheldPicture = 79;
    d.withheldPacket = StreamDisturbance::kMiddlePacket;
    d.rtxPaddingProbes = fault == SeqFault::kRtxPaddingProbes;
    if (fault == SeqFault::kRandomFlood) {
        d.floodBeforePicture = 40;
        d.floodStraightToClient = true;
        d.floodSeed = 12345;
        d.onFloodStart = beforeFlood;
        d.onFloodEnd = afterFlood;
    }
    return sendDisturbedStream(server, stream, clip, d);
}

}  // namespace ytesting

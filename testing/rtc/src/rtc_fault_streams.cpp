#include "ytesting/rtc_fault_streams.h"

#include <string>
#include <thread>

#include "ytesting/temp_dir.h"

namespace ytesting {
namespace {

void putU32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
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
        std::vector<Bytes> nals;
        size_t bytes = 0;
        for (const Bytes& n : clip[i].nals)
            if ((n[0] & 0x1F) != 6) {
                nals.push_back(n);
                bytes += 4 + n.size();
            }
        sent.pictureBytes.push_back(bytes);
        sent.pictureMs.push_back(ts / 90);
        const std::vector<Bytes> packets = packetizeH264(nals, &seq, ts, stream.videoSsrc, stream.payloadType);
        size_t hold = packets.size();
        if (stream.fault == StreamFault::kWithheldKeySlice && i == 40)
            for (size_t k = 0; k < packets.size() && hold == packets.size(); ++k)
                if ((packets[k][12] & 0x1F) == 28 && packets[k][13] == 0x85) hold = k;
        if (stream.fault == StreamFault::kLateBeforeKey && i == 79) hold = packets.size() - 1;
        for (size_t k = 0; k < packets.size(); ++k) {
            if (k == hold) {
                server.withhold(packets[k]);
                ++sent.withheld;
            } else {
                server.sendToClient(packets[k]);
            }
        }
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
        if (i % 10 == 1) {
            // A sender report, NTP time 0.
            Bytes sr = {0x80, 200, 0, 6};
            for (uint32_t v : {stream.videoSsrc, 0u, 0u, ts, static_cast<uint32_t>(seq - stream.firstSeq), 0u})
                putU32(sr, v);
            server.sendToClient(sr);
        }
        ts += 4500;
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
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(ts >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(ssrc >> shift));
    return b;
}

// Straight to the client's port (the server's own send queue would hold the
// whole flood), 200 packets every 10 ms, for 10 s (fewer when the machine
// cannot send that many).
int sendRandomFlood(RtcMediaServer& server, const FaultStream& stream) {
    const std::string client = server.clientAddress();
    const uint16_t port = static_cast<uint16_t>(std::stoi(client.substr(client.rfind(':') + 1)));
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(10);
    int sent = 0;
    for (int tick = 0; tick < 1000 && std::chrono::steady_clock::now() < end; ++tick) {
        for (int i = 0; i < 200; ++i) {
            const uint32_t r = next();
            Bytes p = rtpHeader(0x80, stream.payloadType, false, static_cast<uint16_t>(r >> 8), next(), stream.videoSsrc);
            const size_t size = 20 + (r & 0x3FF);
            while (p.size() < size) p.push_back(static_cast<uint8_t>(next() >> 13));
            server.sendTo(port, p);
            ++sent;
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    return sent;
}

}  // namespace

void prepareSeqFaultStream(RtcMediaServer& server, const FaultStream& stream, SeqFault fault) {
    if (fault == SeqFault::kMiddleBeforeKeyLate) server.setExtraDelay(stream.rtxSsrc, 40);
}

SentFaultStream sendSeqFaultStream(RtcMediaServer& server, const FaultStream& stream, SeqFault fault,
                                   const std::vector<AccessUnit>& clip, const std::function<void()>& beforeFlood,
                                   const std::function<void()>& afterFlood) {
    SentFaultStream sent;
    uint16_t seq = stream.firstSeq;
    uint16_t rtxSeq = 0;
    uint32_t ts = stream.firstTimestamp;
    for (size_t i = 0; i < clip.size(); ++i) {
        std::vector<Bytes> nals;
        size_t bytes = 0;
        for (const Bytes& n : clip[i].nals)
            if ((n[0] & 0x1F) != 6) {
                nals.push_back(n);
                bytes += 4 + n.size();
            }
        sent.pictureBytes.push_back(bytes);
        sent.pictureMs.push_back(ts / 90);
        const std::vector<Bytes> packets = packetizeH264(nals, &seq, ts, stream.videoSsrc, stream.payloadType);
        size_t hold = packets.size();
        if (fault == SeqFault::kStrayThenWithheld && i == 25) hold = packets.size() / 2;
        if (fault == SeqFault::kMiddleBeforeKeyLate && i == 79 && packets.size() > 2) hold = packets.size() / 2;
        for (size_t k = 0; k < packets.size(); ++k) {
            if (k == hold) {
                server.withhold(packets[k]);
                ++sent.withheld;
            } else {
                server.sendToClient(packets[k]);
            }
        }
        if (i == 20 && (fault == SeqFault::kStrayThenWithheld || fault == SeqFault::kStrayOnLaterSlot)) {
            const uint16_t ahead = fault == SeqFault::kStrayThenWithheld ? 5000 : 2100;
            Bytes stray = rtpHeader(0x80, stream.payloadType, false, static_cast<uint16_t>(seq + ahead), ts,
                                    stream.videoSsrc);
            stray.insert(stray.end(), {0x7C, 0x01, 0x11, 0x22, 0x33});  // an FU-A middle fragment
            server.sendToClient(stray);
        }
        if (fault == SeqFault::kRtxPaddingProbes && i % 10 == 9) {
            Bytes probe = rtpHeader(0xA0, stream.payloadType + 1, false, rtxSeq++, ts, stream.rtxSsrc);
            probe.insert(probe.end(), 199, 0);
            probe.push_back(200);
            server.sendToClient(probe);
        }
        if (i % 10 == 1) {
            // A sender report, NTP time 0.
            Bytes sr = {0x80, 200, 0, 6};
            for (uint32_t v : {stream.videoSsrc, 0u, 0u, ts, static_cast<uint32_t>(seq - stream.firstSeq), 0u})
                putU32(sr, v);
            server.sendToClient(sr);
        }
        ts += 4500;
        std::this_thread::sleep_for(stream.picturePace);
        if (fault == SeqFault::kRandomFlood && i == 39) {
            if (beforeFlood) beforeFlood();
            sent.flooded = sendRandomFlood(server, stream);
            if (afterFlood) afterFlood();
        }
    }
    return sent;
}

}  // namespace ytesting

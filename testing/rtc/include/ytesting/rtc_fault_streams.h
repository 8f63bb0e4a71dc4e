// H.264 streams with one kind of receive-side fault, sent by the test
// through the RTC test media server to a subscribing client: a clip of
// several slices a picture, packetized by ytesting::packetizeH264, with a
// sender report twice a second (the client learns its round trip and asks
// again for a lost retransmission one round trip later).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "ytesting/elementary.h"
#include "ytesting/rtc_media_server.h"

namespace ytesting {

enum class StreamFault {
    kNone,
    kWithheldKeySlice,  // the first packet of the first slice of key picture 40, answered by RTX only
    kRandomLoss,        // 5 % random loss towards the client (seed 31)
    kPaddingProbes,     // a padding-only packet on the video SSRC after every tenth picture
    kLateBeforeKey,     // the last packet of picture 79 withheld, its RTX 40 ms late (after key picture 80)
};

struct FaultStream {
    StreamFault fault = StreamFault::kNone;
    uint32_t videoSsrc = 0;
    uint32_t rtxSsrc = 0;
    int payloadType = 0;
    uint16_t firstSeq = 61000;  // the stream crosses the wrap
    uint32_t firstTimestamp = 90000;
    std::chrono::milliseconds picturePace{20};
};

struct SentFaultStream {
    std::vector<size_t> pictureBytes;  // Annex B size of each picture (a 4-byte start code per unit)
    std::vector<int64_t> pictureMs;    // RTP time of each picture / 90
    int withheld = 0;
    int flooded = 0;  // random packets sent (a disturbance's flood)
};

// A four-slice x264 clip (6 s at 20 fps of 1280x720, a key picture every
// 20 pictures), encoded once for the process.
const std::vector<AccessUnit>& fourSliceClip();

// Sets the server up for the fault (impairment, RTX delay); call before
// the client subscribes.
void prepareFaultStream(RtcMediaServer& server, const FaultStream& stream);
// Sends the clip (the encoder's SEI left out) in real time.
SentFaultStream sendFaultStream(RtcMediaServer& server, const FaultStream& stream,
                                const std::vector<AccessUnit>& clip);

}  // namespace ytesting

namespace ytesting {

// ---- Streams against a receiver's sequence checks (the four-slice clip,
// sent by sendDisturbedStream).
enum class SeqFault {
    kStrayThenWithheld,    // after picture 20 one packet 5000 ahead; a packet of picture 25 withheld (RTX only)
    kStrayOnLaterSlot,     // after picture 20 one packet 2100 ahead: its slot is a real packet's 52 later
    kMiddleBeforeKeyLate,  // a middle packet of picture 79 withheld, its RTX 40 ms late (after key picture 80)
    kRandomFlood,          // after picture 39: 10 s of random numbers and timestamps, no marker, 20000 a second
    kRtxPaddingProbes,     // a padding-only packet on the RTX SSRC after every tenth picture
};

// Call before the client subscribes (RTX delay).
void prepareSeqFaultStream(RtcMediaServer& server, const FaultStream& stream, SeqFault fault);
// |beforeFlood| (kRandomFlood) runs on the sending thread just before the
// flood starts, |afterFlood| just after it ends.
SentFaultStream sendSeqFaultStream(RtcMediaServer& server, const FaultStream& stream, SeqFault fault,
                                   const std::vector<AccessUnit>& clip,
                                   const std::function<void()>& beforeFlood = {},
                                   const std::function<void()>& afterFlood = {});

// What a sender's relay or a bad peer adds to the clip (sendDisturbedStream).
struct StreamDisturbance {
    // One packet numbered strayAhead past the next one, just before this
    // picture, with its time plus strayTimeOffset (RTP ticks) and
    // strayPayload (a complete delta slice, no marker, unless set).
    int strayBeforePicture = -1;
    int strayAhead = 5000;
    int32_t strayTimeOffset = 0;
    Bytes strayPayload = {0x41, 0x9A, 0x00, 0x10};
    // One packet of this picture (index withheldPacket, -1 the last,
    // kMiddlePacket the one in the middle) sent only as the server's RTX
    // answer, rtxDelayMs late.
    static constexpr int kMiddlePacket = -2;
    int withheldPicture = -1;
    int withheldPacket = 0;
    int rtxDelayMs = 0;
    // A padding-only packet on the RTX SSRC after every tenth picture.
    bool rtxPaddingProbes = false;
    // floodLength of random-numbered packets (random timestamps and
    // payloads, no marker) on the video SSRC at floodPerSecond, just before
    // this picture, through the server's send queue or straight to the
    // client's port; the callbacks run as it starts and once it is over.
    int floodBeforePicture = -1;
    std::chrono::milliseconds floodLength{10000};
    int floodPerSecond = 20000;
    uint32_t floodSeed = 1;
    bool floodStraightToClient = false;
    std::function<void()> onFloodStart, onFloodEnd;
};

// Sends the clip (the encoder's SEI left out) in real time as
// sendFaultStream does for StreamFault::kNone, with the disturbance.
SentFaultStream sendDisturbedStream(RtcMediaServer& server, const FaultStream& stream,
                                    const std::vector<AccessUnit>& clip, const StreamDisturbance& disturbance);

}  // namespace ytesting

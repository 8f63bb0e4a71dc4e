/*
 * Keeps sent RTP packets in order of sending and rebuilds one as an RTX packet. StoreSent owns
 * what it keeps, so a pointer from FindSent is good only until that packet is dropped from the
 * front. BuildRtx copies out of the stored packet, which stays in the history and can be resent
 * again.
 */
#include "media_shared/rtc/ori/SendHistory.h"

#include <string.h>

namespace yrtc {

void StoreSent(SentPackets& history, std::unique_ptr<webrtc::RtpPacketToSend> packet, size_t limit) {
    history.push_back(std::move(packet));
    // One packet at most leaves per call; with a limit of 0 the new packet itself goes.
    if (history.size() > limit) history.pop_front();
}

const webrtc::RtpPacketToSend* FindSent(const SentPackets& history, uint16_t sequenceNumber) {
    for (const auto& packet : history)
        if (packet->SequenceNumber() == sequenceNumber) return packet.get();
    return nullptr;
}

void BuildRtx(const webrtc::RtpPacketToSend& stored, uint8_t payloadType, uint16_t sequenceNumber, uint32_t ssrc,
              webrtc::RtpPacketToSend* rtx) {
    rtx->SetPayloadType(payloadType);
    rtx->SetSequenceNumber(sequenceNumber);
    rtx->SetTimestamp(stored.Timestamp());
    rtx->SetMarker(stored.Marker());
    rtx->SetSsrc(ssrc);
    uint8_t* p = rtx->AllocatePayload(stored.payload_size() + 2);
    // High byte first: 0x1234 gives 0x12, 0x34.
    p[0] = static_cast<uint8_t>(stored.SequenceNumber() >> 8);
    p[1] = static_cast<uint8_t>(stored.SequenceNumber() & 0xFF);
    if (stored.payload_size() > 0) memcpy(p + 2, stored.payload(), stored.payload_size());
}

}  // namespace yrtc

/*
 * Turns received video packets into pictures for the video track. onRtpPacket sends media packets
 * through the sequence check to onMediaPacket, and RTX packets to handleRtx, which rebuilds the
 * original and calls onRtpPacket again. onMediaPacket depacketizes, updates the statistics and the
 * NACK list, and fills the packet buffer; complete pictures come back through the reference finder
 * to onCompleteFrame, which copies them out and hands them on unit by unit. The buffer asks
 * repairMayCome whether a gap may still close, and the answer rests on the request times sendNack
 * records.
 */
#include "RemoteVideoRtpRtcp.h"

#include <string.h>

#include <atomic>
#include <sstream>

#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_shared/rtc/ori/RtxUnwrap.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace standalone {
namespace {

// One for the process: when the info line of a received packet was last
// written.
std::atomic<int64_t> g_lastPacketLogMs{-1000000};
constexpr int64_t kPacketLogIntervalMs = 5000;
constexpr uint8_t kStapA = 24;
constexpr int kStartCodeBytes = 4;

// Where, in the depacketizer's Annex B output, each NAL unit of this RTP
// payload begins (the STAP-A layout was checked by the depacketizer).
std::vector<int> NalStarts(const uint8_t* payload, size_t length, const ParsedPayloadOri& parsed) {
    // Offsets count output bytes, where a 4-byte start code replaces each 2-byte STAP-A size.
    // Entries of 10 and 20 bytes start at 0 and 14. A later FU-A fragment opens no NAL unit and
    // gives an empty list.
    std::vector<int> starts;
    if (!parsed.is_first_packet)
        return starts;
    if ((payload[0] & 0x1F) != kStapA) {
        starts.push_back(0);
        return starts;
    }
    size_t pos = 1;
    int out = 0;
    while (pos + 2 <= length) {
        const size_t size = (static_cast<size_t>(payload[pos]) << 8) | payload[pos + 1];
        // An empty or overlong entry ends the walk; the starts found before it are kept.
        if (size == 0 || size > length - pos - 2)
            break;
        starts.push_back(out);
        out += kStartCodeBytes + static_cast<int>(size);
        pos += 2 + size;
    }
    return starts;
}

}  // namespace

void DummyOnReceiveFrameCallback::onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) {
    // Read through a pointer to the receiver's bufferRef_, because this callback is created before
    // the packet buffer. Null leads to the warning branch below.
    PacketBuffer* buffer = *buffer_;
    // A negative size counts as 0. The 8 extra bytes are not part of the size passed on.
    const size_t capacity = static_cast<size_t>(frame->frame_size > 0 ? frame->frame_size : 0) + 8;
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
    std::vector<int> nalStarts;
    std::vector<int> unitStarts;
    // The bytes must be copied out before ClearTo frees slots. Without a track the slots are
    // cleared all the same and the copy is dropped.
    if (buffer && buffer->GetBitStream(*frame, data.get(), &nalStarts, &unitStarts)) {
        buffer->ClearTo(frame->first_seq_num);
        if (track_)
            pushUnits(std::move(data), frame->frame_size, frame->timestamp, nalStarts, unitStarts);
        RTC_LOG(LS_VERBOSE) << "qzh complete frame [" << frame->first_seq_num << "," << frame->last_seq_num << "]";
    } else {
        RTC_LOG(LS_WARNING) << "qzh Frame range [" << frame->first_seq_num << "," << frame->last_seq_num
                            << "], GetBitStream failed";
    }
}

// The track takes a picture unit by unit: each NAL unit, or the units of
// one STAP-A, as the depacketizer delivered it. Parameter sets a sender
// repeats between the slices of a picture go before its first slice (an
// SPS after a slice would open a new access unit for an Annex B decoder);
// a repeat identical to a unit already handed on in the picture is left
// out.
void DummyOnReceiveFrameCallback::pushUnits(std::unique_ptr<uint8_t[]> data, int size, uint32_t timestamp,
                                           const std::vector<int>& nalStarts, const std::vector<int>& unitStarts) {
    // With at most one unit there is nothing to reorder, so the buffer goes on whole without a
    // second copy; release() passes its ownership to the track.
    if (unitStarts.size() <= 1) {
        track_->pushFrame(data.release(), size, timestamp, nalStarts);
        return;
    }
    struct Unit {
        int begin, end;
        std::vector<int> starts;  // NAL starts inside the unit
        bool slice = false, parameterSets = false;
    };
    std::vector<Unit> units;
    size_t nal = 0;
    for (size_t u = 0; u < unitStarts.size(); ++u) {
        Unit unit;
        unit.begin = unitStarts[u];
        // A unit runs to the start of the next one, the last to the end of the picture.
        unit.end = u + 1 < unitStarts.size() ? unitStarts[u + 1] : size;
        // nal is not reset between units: both lists ascend, so one pass serves all units. The
        // stored starts are relative to the unit, as the track receives each unit in a buffer of
        // its own.
        while (nal < nalStarts.size() && nalStarts[nal] < unit.end) {
            if (nalStarts[nal] >= unit.begin)
                unit.starts.push_back(nalStarts[nal] - unit.begin);
            ++nal;
        }
        // A unit without a NAL start never counts as parameter sets. Nor does a STAP-A that mixes
        // them with a slice (type 1 or 5): every NAL unit in it must be an SPS (7) or PPS (8).
        bool allParameterSets = !unit.starts.empty();
        for (int start : unit.starts) {
            const int header = unit.begin + start + kStartCodeBytes;
            const uint8_t type = header < unit.end ? (data[static_cast<size_t>(header)] & 0x1F) : 0;
            unit.slice |= type == 1 || type == 5;
            allParameterSets &= type == 7 || type == 8;
        }
        unit.parameterSets = allParameterSets;
        units.push_back(std::move(unit));
    }
    auto same = [&](const Unit& a, const Unit& b) {
        // Lengths are compared first, so memcmp stays within both units.
        return a.end - a.begin == b.end - b.begin &&
               memcmp(data.get() + a.begin, data.get() + b.begin, static_cast<size_t>(a.end - a.begin)) == 0;
    };
    // The order to hand on: parameter sets found after the first slice move
    // to just before it.
    std::vector<const Unit*> order;
    // units.size() means no slice so far; afterwards this is the first slice's index in order,
    // which is always smaller.
    size_t firstSlice = units.size();
    for (size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        if (firstSlice == units.size() || !unit.parameterSets) {
            if (unit.slice && firstSlice == units.size())
                firstSlice = order.size();
            order.push_back(&unit);
            continue;
        }
        bool repeat = false;
        for (const Unit* earlier : order)
            repeat |= same(*earlier, unit);
        // Advancing firstSlice keeps moved units in their own order. SPS, slice A, PPS 1, PPS 2,
        // slice B becomes SPS, PPS 1, PPS 2, A, B, with firstSlice going from 1 to 3.
        if (!repeat)
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(firstSlice++), &unit);
    }
    for (const Unit* unit : order) {
        const int length = unit->end - unit->begin;
        // Each unit needs its own allocation, since the track takes over one buffer per call.
        uint8_t* copy = new uint8_t[static_cast<size_t>(length > 0 ? length : 0) + 8];
        if (length > 0)
            memcpy(copy, data.get() + unit->begin, static_cast<size_t>(length));
        track_->pushFrame(copy, length, timestamp, unit->starts);
    }
}

RemoteVideoRtpRtcp::RemoteVideoRtpRtcp(RemoteVideoTrack* track, uint32_t videoSsrc, uint32_t rtxSsrc,
                                       RtpRtcpEventOri* rtcpSender, bool xrEnabled, webrtc::Clock* clock)
    : RemoteRtpRtcpOri(videoSsrc, rtcpSender, true, xrEnabled, clock),
      frameCallback_(std::make_unique<DummyOnReceiveFrameCallback>(track, &bufferRef_)),
      frameFinder_(std::make_unique<RtpFrameReferenceFinderOri>(frameCallback_.get())),
      packetBuffer_(std::make_unique<PacketBuffer>(frameFinder_.get())),
      nackList_(std::make_unique<NackModuleOri>(this, nullptr, "video")) {
    (void)rtxSsrc;
    // Set only now that the buffer exists; the callback built earlier holds the address of this
    // pointer.
    bufferRef_ = packetBuffer_.get();
    nackList_->UpdateRtt(rtt(), 0);
    packetBuffer_->SetRepairCheck([this](uint16_t from, uint16_t to) { return repairMayCome(from, to); });
}

RemoteVideoRtpRtcp::~RemoteVideoRtpRtcp() {
    // bufferRef_ is cleared before the buffer is destroyed, so the callback cannot reach a dead
    // one through it.
    nackList_.reset();
    frameFinder_.reset();
    bufferRef_ = nullptr;
    packetBuffer_.reset();
}

bool RemoteVideoRtpRtcp::timeToSendRtcp() const { return clock()->TimeInMilliseconds() - lastRtcpReportMs() > 500; }

void RemoteVideoRtpRtcp::onRttUpdated(int rttMs) { nackList_->UpdateRtt(rttMs, 0); }

void RemoteVideoRtpRtcp::onSenderReport(const webrtc::rtcp::SenderReport& sr) { handleSenderReport(sr); }

void RemoteVideoRtpRtcp::onExtendedReports(const webrtc::rtcp::ExtendedReports& xr) { handleExtendedReport(xr); }

void RemoteVideoRtpRtcp::onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                     bool retransmitted) {
    const int64_t now = clock()->TimeInMilliseconds();
    if (now - g_lastPacketLogMs.load(std::memory_order_relaxed) > kPacketLogIntervalMs) {
        g_lastPacketLogMs.store(now, std::memory_order_relaxed);
        RTC_LOG(LS_INFO) << " recv video packet , ssrc=" << ssrc() << " seq=" << header.sequenceNumber
                         << " timestamp=" << header.timestamp
                         << " audioLevel=" << static_cast<int>(header.extension.audioLevel);
    }
    // Any SSRC other than the media one is taken for RTX, ahead of the sequence check, which
    // therefore sees media numbers only.
    if (header.ssrc != ssrc()) {
        RTC_LOG(LS_INFO) << "find rtx pkt,ssrc:" << header.ssrc << ",seq:" << header.sequenceNumber;
        handleRtx(data, length, header);
        return;
    }
    // The retransmitted flag travels as bit 0, so that a packet held back as suspect gets it back
    // from held.flags.
    switch (seqValidator_.Check(data, length, header, retransmitted ? 1u : 0u)) {
    case RtpSeqValidator::kSuspect:
        RTC_LOG(LS_VERBOSE) << "video seq=" << header.sequenceNumber << " far ahead of "
                            << seqValidator_.highest() << ", held until the next packet";
        return;
    // The current packet confirmed the jump. The NACK list restarts first, so the distance from
    // the old numbers is not treated as a gap; then the held packet is processed, and the current
    // one follows after the switch.
    case RtpSeqValidator::kRestart: {
        RtpSeqValidator::Held held = seqValidator_.TakeSuspect();
        RTC_LOG(LS_INFO) << "video sequence numbers start over at " << held.header.sequenceNumber;
        nackList_->Restart();
        onMediaPacket(held.data.data(), held.data.size(), held.header, (held.flags & 1u) != 0);
        break;
    }
    case RtpSeqValidator::kAccept:
        break;
    }
    onMediaPacket(data, length, header, retransmitted);
}

void RemoteVideoRtpRtcp::onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                       bool retransmitted) {
    header.payload_type_frequency = kClockRate;
    ParsedPayloadOri parsed;
    // Header and padding may claim more than the packet holds. The payload length then becomes 0
    // and the pointer stops at the end of the data at most.
    const size_t overhead = header.headerLength + header.paddingLength;
    const size_t payloadLength = length > overhead ? length - overhead : 0;
    const uint8_t* payload = data + (header.headerLength <= length ? header.headerLength : length);
    if (header.paddingLength > 0 && header.headerLength <= length && length == overhead) {
        // Only padding (a bandwidth probe): the number is received, no frame.
        statistics().IncomingPacket(header, length, retransmitted);
        // Reported as received, so that its number is not requested again.
        nackList_->OnReceivedPacket(header.sequenceNumber, false);
        packetBuffer_->InsertPadding(header.sequenceNumber, header.timestamp);
        return;
    }
    // Returning here leaves the number unreported to the NACK list, so to that list it is still
    // missing.
    if (header.headerLength > length || !depacketizer_.Parse(&parsed, payload, payloadLength)) {
        RTC_LOG(LS_WARNING) << "Parse rtp header failed, seq=" << header.sequenceNumber << " ssrc=" << ssrc();
        return;
    }
    statistics().IncomingPacket(header, length, retransmitted);
    // A later fragment of a key picture does not count as its start.
    const bool keyFrameStart = parsed.is_first_packet && parsed.frame_type == kOriFrameKey;
    nackList_->OnReceivedPacket(header.sequenceNumber, keyFrameStart);
    if (parsed.nalu_type == 7)
        RTC_LOG(LS_INFO) << "receive sps/pps, ssrc=" << header.ssrc << " seq=" << header.sequenceNumber;

    BufferedPacket packet;
    packet.seq_num = header.sequenceNumber;
    packet.size = static_cast<int>(parsed.payload_length);
    packet.nal_starts = NalStarts(payload, payloadLength, parsed);
    // The payload is moved out of the parse result, so it no longer depends on the caller's data.
    packet.data = std::move(parsed.payload);
    // A picture ends at the marker bit; its NAL units go to the track one by
    // one when the whole picture is here.
    packet.frame_end = header.markerBit;
    packet.timestamp = header.timestamp;
    packet.frame_begin = parsed.is_first_packet;
    packet.nalu_type = parsed.nalu_type;
    packet.frame_type = parsed.frame_type;
    packetBuffer_->InsertPacket(&packet);
}

void RemoteVideoRtpRtcp::handleRtx(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    // Saved for the log lines below, as the unwrap call receives the header to work on.
    const uint16_t rtxSeq = header.sequenceNumber;
    const uint32_t rtxSsrc = header.ssrc;
    uint16_t osn = 0;
    size_t rebuilt = 0;
    if (IsRtxPadding(length, header))
        return;  // a bandwidth probe: nothing to unwrap
    if (!UnwrapRtxPacket(data, length, header, ssrc(), rtxBuffer_, sizeof(rtxBuffer_), &rebuilt, &osn)) {
        RTC_LOG(LS_WARNING) << "drop short rtx packet, ssrc:" << rtxSsrc << ",seq:" << rtxSeq;
        return;
    }
    RTC_LOG(LS_INFO) << "receive video rtx packet recv, ssrc=" << ssrc() << " rtx_seq=" << rtxSeq
                     << " origin_seq=" << osn;
    rtxLength_ = rebuilt;
    // The header must carry the media SSRC by now, or the rebuilt packet would be taken for RTX
    // again.
    onRtpPacket(rtxBuffer_, rebuilt, header, false);
}

// A missing packet may still be repaired until two round trips and
// kRepairSlackMs after it was first asked for (the answer to that request or
// to one retry), or while its first request is still to go out.
bool RemoteVideoRtpRtcp::repairMayCome(uint16_t from, uint16_t to) const {
    // The 16-bit difference handles wrap: from 65534 to 2 is 4 numbers. An empty range has nothing
    // to wait for; one larger than the request table cannot be looked up in it and is answered
    // with true.
    const uint16_t count = static_cast<uint16_t>(to - from);
    if (count == 0 || count > kRequestSlots)
        return count != 0;
    const int64_t now = clock()->TimeInMilliseconds();
    // With a round trip of 100 ms a request stays open for 200 ms plus the slack.
    const int64_t window = 2 * static_cast<int64_t>(rtt()) + kRepairSlackMs;
    for (uint16_t s = from; s != to; ++s) {
        const Request& r = requests_[s % kRequestSlots];
        // Numbers that are equal modulo kRequestSlots share a slot, so the stored number must
        // match; a negative time means no request.
        if (r.atMs >= 0 && r.seq == s && now - r.atMs < window)
            return true;
    }
    // A listed number with a negative send time has not been requested yet, so its repair is still
    // possible even though requests_ knows nothing of it.
    const auto& listed = nackList_->list().entries();
    for (auto it = listed.lower_bound(from); it != listed.end() && webrtc::IsNewerSequenceNumber(to, it->first); ++it)
        if (it->second.sent_at_time < 0)
            return true;
    return false;
}

void RemoteVideoRtpRtcp::sendNack(const std::vector<uint16_t>& sequenceNumbers) {
    const int64_t now = clock()->TimeInMilliseconds();
    for (uint16_t s : sequenceNumbers) {
        Request& r = requests_[s % kRequestSlots];
        // A retry keeps the first time, otherwise each one would extend the wait in repairMayCome.
        // An entry older than kRequestMemoryMs is replaced, since sequence numbers come round
        // again.
        if (r.seq != s || r.atMs < 0 || now - r.atMs > kRequestMemoryMs)
            r = {s, now};  // the first request counts
    }
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kVideoNackSenderSsrc);
    nack.SetMediaSsrc(ssrc());
    nack.SetPacketIds(sequenceNumbers);
    rtc::Buffer packet = nack.Build();
    // Without a transport nothing is sent, though the request times above are already recorded.
    if (transport())
        transport()->sendRtcp(packet.data(), packet.size());
    std::ostringstream seqs;
    for (uint16_t s : sequenceNumbers)
        seqs << s << ",";
    RTC_LOG(LS_INFO) << "send nack rtcp , ssrc=" << ssrc() << " sequences=" << seqs.str();
}

}  // namespace standalone
}  // namespace yrtc

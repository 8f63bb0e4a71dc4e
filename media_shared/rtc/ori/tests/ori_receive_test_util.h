// Small helpers shared by the first-generation receive chain tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media_shared/rtc/ori/PacketBufferOri.h"
#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"

namespace yrtc {
namespace testing_ori {

// The plain values of a frame, so that a test can compare whole lists with == after the frames
// themselves are gone.
struct FrameRecord {
    uint16_t first;
    uint16_t last;
    int type;
    int size;
    bool operator==(const FrameRecord& o) const {
        return first == o.first && last == o.last && type == o.type && size == o.size;
    }
};

inline FrameRecord Record(const RtpFrameOri& f) { return {f.first_seq_num, f.last_seq_num, f.frame_type, f.frame_size}; }

// Keeps the frames it is given.
class FrameCollector : public OnReceiveFrameCallbackOri, public OnCompleteFrameCallbackOri {
public:
    // Both callbacks take ownership and append to the same vector, so one collector can serve
    // either stage and keeps the order of arrival.
    void onReceivedFrame(std::unique_ptr<RtpFrameOri> frame) override { frames.push_back(std::move(frame)); }
    void onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) override { frames.push_back(std::move(frame)); }
    std::vector<FrameRecord> records() const {
        std::vector<FrameRecord> out;
        for (const auto& f : frames)
            out.push_back(Record(*f));
        return out;
    }
    std::vector<std::unique_ptr<RtpFrameOri>> frames;
};

// A depacketized packet with |size| bytes of payload (value = low byte of seq).
inline VideoPacketOri MakePacket(uint16_t seq, uint32_t ts, bool marker, bool first, int type, int size = 10) {
    VideoPacketOri p;
    p.seq_num = seq;
    p.payload.reset(new uint8_t[size]);
    // Only the low byte is used, so packets 256 apart carry the same payload: 0x0102 and 0x0202
    // are both filled with 0x02.
    for (int i = 0; i < size; ++i)
        p.payload[i] = static_cast<uint8_t>(seq);
    p.size_bytes = size;
    p.marker_bit = marker;
    p.timestamp = ts;
    p.is_first_packet = first;
    p.frame_type = type;
    return p;
}

inline std::unique_ptr<RtpFrameOri> MakeFrame(uint16_t first, uint16_t last, int type) {
    // Only the sequence range and the type differ between these frames; the other arguments are
    // fixed at null and zero.
    return std::make_unique<RtpFrameOri>(nullptr, first, last, type, 0, 0);
}

}  // namespace testing_ori
}  // namespace yrtc

#include <string>

#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "media_shared/rtc/ori/RemoteTrackSinksOri.h"
#include "media_shared/rtc/ori/RtpRtcpEventOri.h"

namespace yrtc {
namespace testing_ori {

// An RTP datagram: 12-byte header, payload, |padding| bytes of padding.
inline std::vector<uint8_t> RtpBytes(uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker,
                                     const std::vector<uint8_t>& payload, uint8_t pt = 107, uint8_t padding = 0) {
    // 0x80 is RTP version 2 without extension or CSRCs; 0x20 is the padding flag. The marker
    // shares its byte with the payload type, so |pt| must stay below 128: 107 with the marker
    // gives 0xEB. Wider fields go high byte first.
    std::vector<uint8_t> d = {static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0)),
                              static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),
                              static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts),
                              static_cast<uint8_t>(ssrc >> 24),
                              static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
    d.insert(d.end(), payload.begin(), payload.end());
    // The last padding byte holds the padding length, itself included: 4 gives 0, 0, 0, 4.
    for (int i = 1; i <= padding; ++i)
        d.push_back(i == padding ? padding : 0);
    return d;
}

inline webrtc::RTPHeader ParseHeader(const std::vector<uint8_t>& d) {
    // One parser is created on the first call and shared by all later ones.
    static std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create());
    webrtc::RTPHeader h;
    // A valid header has at least 12 bytes, so a length of 0 tells the test that parsing failed.
    if (!parser->Parse(d.data(), d.size(), &h))
        h.headerLength = 0;
    return h;
}

// Keeps the RTCP datagrams a receiver sends.
class RtcpCapture : public RtpRtcpEventOri {
public:
    // Copies the bytes, so the test can read them after the sender's buffer is gone.
    void sendRtcp(const uint8_t* data, size_t length) override { sent.emplace_back(data, data + length); }
    // (packet type, count or format) of every packet of datagram |i|.
    std::vector<std::pair<int, int>> Types(size_t i) const {
        std::vector<std::pair<int, int>> out;
        // |i| is not checked and must be below sent.size().
        const uint8_t* p = sent[i].data();
        const uint8_t* end = p + sent[i].size();
        webrtc::rtcp::CommonHeader h;
        // Walks a compound datagram packet by packet. A receiver report with one block followed by
        // a picture loss indication gives (201, 1), (206, 1). The walk ends at the first packet
        // that does not parse, so a damaged tail shows as a shorter list.
        while (p < end && h.Parse(p, end - p)) {
            out.emplace_back(h.type(), h.fmt());
            p = h.NextPacket();
        }
        return out;
    }
    std::vector<std::vector<uint8_t>> sent;
};

// Stands in for a video track and records its frames. It takes no lock, so a test must not read
// |frames| while another thread is delivering.
class VideoTrackDouble : public RemoteVideoTrackSinkOri {
public:
    struct Frame {
        std::vector<uint8_t> data;
        uint32_t timestamp;
    };
    void addFrame(uint8_t* data, int size, uint32_t rtpTimestamp) override {
        frames.push_back({std::vector<uint8_t>(data, data + size), rtpTimestamp});
        // The sink owns |data|, which must come from new[]. The copy above has to be made first,
        // and the caller may not use the buffer afterwards.
        delete[] data;
    }
    std::vector<Frame> frames;
};

// Stands in for an audio track. |payloads| and |timestamps| grow together, so the same index in
// both describes one packet.
class AudioTrackDouble : public RemoteAudioTrackSinkOri {
public:
    void decodePayload(const uint8_t* data, int length, uint32_t rtpTimestamp) override {
        // Unlike the video buffer, |data| stays the caller's: it is copied and not freed.
        payloads.emplace_back(data, data + length);
        timestamps.push_back(rtpTimestamp);
    }
    // Counted apart from the payloads, so a test can compare packets counted with packets decoded.
    void countPacket() override { ++counted; }
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint32_t> timestamps;
    int counted = 0;
};

}  // namespace testing_ori
}  // namespace yrtc

// Shared pieces of the receive pipeline's tests: RTP packets of small H.264
// frames, a transport that keeps what the receivers send, RTCP parsing, and
// a scriptable stand-in for the codec library's H.264 decoder.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "pullstream/RemoteRtpRtcp.h"
#include "videojitter/tests/h264_test_stream.h"
#include "videojitter/tests/packet_builder.h"

namespace pulltest {

using Bytes = std::vector<uint8_t>;

// Builds the RTP input for receive tests and gathers what comes out at the other end. Tests wrap
// the small NAL units in packets and feed them to a receiver; the RTCP it sends is kept by the
// transport and can be split by the parser, while frames it passes on for decoding end up in the
// scripted codec. The transport and the codec's shared script are guarded by mutexes, so a test
// can inspect them while other threads work.
inline Bytes rtpPacket(uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker, const Bytes& payload,
                       uint8_t payloadType = 96) {
    // 0x80 is version 2 with no padding, extension or CSRC. The marker takes the top bit of the
    // second byte, so payload type 96 with the marker gives 0xE0, and payload types must stay
    // below 128. Multi-byte fields go high byte first.
    Bytes p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
               static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
               static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
               static_cast<uint8_t>(ts),
               static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
               static_cast<uint8_t>(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline webrtc::RTPHeader parseHeader(const Bytes& packet) {
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create());
    webrtc::RTPHeader header;
    // A packet that does not parse fails the test but does not stop it; the header is returned
    // either way.
    EXPECT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
    return header;
}

// NAL units of a tiny stream the jitter buffer accepts.
inline Bytes keyStapA() { return PacketBuilder::StapA({h264test::Sps(), h264test::Pps()}); }
inline Bytes idrSlice() {
    h264test::SliceParams p;
    p.nal_type = 5;
    p.nal_ref_idc = 3;
    p.slice_type = h264test::kI;
    // H.264 requires frame_num 0 in an IDR picture, so the P slices that follow it count from 1.
    p.frame_num = 0;
    return h264test::Slice(p);
}
inline Bytes pSlice(uint32_t frameNum) {
    h264test::SliceParams p;
    p.frame_num = frameNum;
    return h264test::Slice(p);
}

// Each send adds one entry to both lists under a single lock, so threads()[i] is the thread that
// sent sent()[i]. The getters return copies, which stay valid while sending goes on.
class CapturingTransport : public yrtc::RtpRtcpEvent {
public:
    void sendRtcp(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(data, data + size);
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<Bytes> sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.clear();
        threads_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> sent_;
    std::vector<std::thread::id> threads_;
};

// The packets of one RTCP datagram, parsed.
struct Rtcp {
    std::vector<webrtc::rtcp::ReceiverReport> rr;
    std::vector<webrtc::rtcp::ExtendedReports> xr;
    std::vector<webrtc::rtcp::Nack> nack;
    // Lists every packet whose header parsed, including kinds that have no vector above.
    std::vector<int> types;  // packet types in order
};

inline Rtcp parseRtcp(const Bytes& datagram) {
    Rtcp out;
    const uint8_t* p = datagram.data();
    const uint8_t* end = p + datagram.size();
    while (p < end) {
        webrtc::rtcp::CommonHeader header;
        // Without a valid header the start of the next packet is unknown, so the loop ends and
        // returns what it has read so far.
        if (!header.Parse(p, end - p)) {
            ADD_FAILURE() << "bad RTCP";
            break;
        }
        out.types.push_back(header.type());
        // 201 is a receiver report, 207 an extended report, and 205 with format 1 a generic NACK;
        // other feedback formats under 205 appear only in the type list.
        if (header.type() == 201) {
            webrtc::rtcp::ReceiverReport rr;
            EXPECT_TRUE(rr.Parse(header));
            out.rr.push_back(rr);
        } else if (header.type() == 207) {
            webrtc::rtcp::ExtendedReports xr;
            EXPECT_TRUE(xr.Parse(header));
            out.xr.push_back(xr);
        } else if (header.type() == 205 && header.fmt() == 1) {
            webrtc::rtcp::Nack nack;
            EXPECT_TRUE(nack.Parse(header));
            out.nack.push_back(nack);
        }
        p = header.NextPacket();
    }
    return out;
}

// The codec library's H.264 decoder as the tests script it: it keeps every
// packet and delivers a grey picture per packet, at once or |latency|
// calls later, unless told to stay silent.
class ScriptedCodec : public yalo::IYaloVideoDecoder {
public:
    // Held through a shared_ptr, so a test can change the script and read the packets even after
    // the decoder is gone. The values are read afresh on each decode, so a new size applies from
    // the next call.
    struct Shared {
        std::mutex mutex;
        std::vector<Bytes> packets;
        int latency = 0;
        bool silent = false;
        int width = 64;
        int height = 48;
    };

    explicit ScriptedCodec(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    int decodedFrames() const override { return delivered_; }
    int type() const override { return yalo::kCodecH264Decoder; }
    int decode(const uint8_t* data, int length) override {
        int latency;
        bool silent;
        int w, h;
        {
            // The script is copied and the lock released before the callback runs, so the callback
            // may itself use the shared state without deadlock.
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->packets.emplace_back(data, data + length);
            latency = shared_->latency;
            silent = shared_->silent;
            w = shared_->width;
            h = shared_->height;
        }
        // A silent call still records its packet but does not enter the queue, so no picture is
        // owed for it later.
        if (silent) return 0;
        ++queued_;
        // With latency 2 the first two calls return 0 and leave two queued. The third raises the
        // count to 3, delivers one picture and drops back to 2, and so does each later call. The
        // last two are never delivered.
        if (queued_ <= latency) return 0;
        --queued_;
        std::unique_ptr<yalo::VideoFrameImpl> picture(yalo::VideoFrameImpl::createWithSize(w, h));
        picture->fillBlack();
        // Counted before the callback, so decodedFrames() already includes this picture when
        // called from inside it.
        ++delivered_;
        // The picture is freed when decode returns; the raw pointer is good only during the
        // callback.
        if (callback_) callback_->OnDecoded(picture.get());
        return 1;
    }
    bool init(yalo::VideoDecoderCallback* callback) override {
        callback_ = callback;
        return true;
    }
    // Leaves the queue count alone, so latency carries on across a reset.
    void reset() override {}
    void stop() override {}

    // Hands out one picture now (a late one).
    void deliverNow() {
        // Always 16 x 16, whatever size the script gives, and not included in decodedFrames().
        std::unique_ptr<yalo::VideoFrameImpl> picture(yalo::VideoFrameImpl::createWithSize(16, 16));
        if (callback_) callback_->OnDecoded(picture.get());
    }

private:
    std::shared_ptr<Shared> shared_;
    yalo::VideoDecoderCallback* callback_ = nullptr;
    int queued_ = 0;
    int delivered_ = 0;
};

}  // namespace pulltest

// The first-generation packet buffer's delivery under any loss, reordering,
// duplicates, padding and strays: a two-slice clip (12 pictures, a key
// picture every 4) is packetized small (FU-A fragments), depacketized and
// inserted in an order the input picks. Each input byte decides the fate of
// one packet: lost, late by a few packets (a repair), duplicated, a padding
// packet before it, a stray numbered far from the stream before it. The
// frames are cleared as the video receiver clears them (from the first key
// frame on: delta frames before it have no group to go to). Every frame handed
// on must be one whole picture, once, in order; the pictures whose chain
// back to their key picture came whole must decode (libavcodec) without an
// error, each into a picture; and, unless a stray reset the buffer, every
// picture whose packets all came and whose chain is whole must be handed on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "media_shared/rtc/ori/PacketBufferOri.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"
#include "rtc_base/logging.h"
#include "testing/fuzz/h264_clip.h"

namespace {

using yalo_fuzz::Bytes;

constexpr size_t kMaxPayload = 60;
constexpr uint32_t kPictureTicks = 3000;

struct Picture {
    std::vector<Bytes> payloads;  // RTP payloads, the last with the marker bit
    Bytes annexB;                 // what the buffer must hand on
    bool key = false;
};

// The clip's pictures, each packetized.
const std::vector<Picture>& Clip() {
    static const std::vector<Picture>* clip = [] {
        auto* pictures = new std::vector<Picture>();
        for (const yalo_fuzz::ClipPicture& c : yalo_fuzz::LoadClip(YALO_ORI_FUZZ_CLIP)) {
            Picture p;
            p.key = c.key;
            p.annexB = c.annexB;
            for (const Bytes& nal : c.nals) {
                if (nal.size() <= kMaxPayload) {
                    p.payloads.push_back(nal);
                    continue;
                }
                for (Bytes& fu : yalo_fuzz::FuAOfAtMost(nal, kMaxPayload))
                    p.payloads.push_back(std::move(fu));
            }
            pictures->push_back(std::move(p));
        }
        if (pictures->size() != 12) {
            std::fprintf(stderr, "clip %s: %zu pictures\n", YALO_ORI_FUZZ_CLIP, pictures->size());
            std::abort();
        }
        return pictures;
    }();
    return *clip;
}

// One packet as the receiver inserts it.
struct Sent {
    uint16_t seq = 0;
    uint32_t ts = 0;
    bool marker = false;
    bool padding = false;
    int picture = -1;  // -1: a padding packet or a stray
    Bytes payload;
};

class Checker : public yrtc::OnReceiveFrameCallbackOri {
public:
    explicit Checker(const std::vector<Picture>& clip) : clip_(clip) {}
    void onReceivedFrame(std::unique_ptr<yrtc::RtpFrameOri> frame) override {
        // Before the first key frame the frame reference finder has no group
        // for a delta frame: it goes nowhere and clears nothing.
        if (!key_seen_ && frame->frame_type != yrtc::kOriFrameKey)
            return;
        key_seen_ = true;
        Bytes bits(static_cast<size_t>(frame->frame_size));
        if (!frame->packet_buffer->GetBitStream(*frame, bits.data()))
            Fail("a frame handed on does not copy out");
        frame->packet_buffer->ClearTo(frame->first_seq_num);
        const int index = static_cast<int>((frame->timestamp - first_ts) / kPictureTicks);
        if (frame->timestamp < first_ts || index >= static_cast<int>(clip_.size()))
            return;  // the closing picture
        if (bits != clip_[index].annexB)
            Fail("a frame handed on is not one whole picture");
        if (index <= last_)
            Fail("a picture handed on twice or after a newer one");
        last_ = index;
        delivered.push_back(index);
    }
    static void Fail(const char* what) {
        std::fprintf(stderr, "finding: %s\n", what);
        std::abort();
    }
    uint32_t first_ts = 0;
    std::vector<int> delivered;

private:
    const std::vector<Picture>& clip_;
    int last_ = -1;
    bool key_seen_ = false;
};

// The pictures handed on whose chain is whole must decode without error,
// each into a picture.
void Decode(const std::vector<Picture>& clip, const std::vector<int>& delivered) {
    yalo_fuzz::ClipDecoder decoder;
    int previous = -2;
    for (int index : delivered) {
        const bool chained = clip[index].key || index == previous + 1;
        previous = chained ? index : -2;
        if (!chained)
            continue;
        if (const char* fault = decoder.Decode(clip[index].annexB))
            Checker::Fail(fault);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    const std::vector<Picture>& clip = Clip();
    if (size < 3)
        return 0;
    size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0x40; };
    const uint16_t first_seq = static_cast<uint16_t>((next() << 8) | next());
    const uint32_t first_ts = 90000;

    // The stream in sending order, each packet with its fate.
    std::vector<Sent> stream;
    std::vector<uint8_t> fates;
    uint16_t seq = first_seq;
    for (size_t i = 0; i < clip.size(); ++i) {
        const Picture& p = clip[i];
        for (size_t k = 0; k < p.payloads.size(); ++k) {
            const uint8_t fate = next();
            if ((fate & 0x0F) == 3) {  // padding before it
                Sent pad;
                pad.seq = seq++;
                pad.padding = true;
                stream.push_back(pad);
                fates.push_back(0x40);
            }
            Sent s;
            s.seq = seq++;
            s.ts = first_ts + static_cast<uint32_t>(i) * kPictureTicks;
            s.marker = k + 1 == p.payloads.size();
            s.picture = static_cast<int>(i);
            s.payload = p.payloads[k];
            stream.push_back(s);
            fates.push_back(fate);
        }
    }
    const uint16_t span = static_cast<uint16_t>(seq - first_seq);

    Checker checker(clip);
    checker.first_ts = first_ts;
    yrtc::PacketBufferOri buffer(&checker);
    yrtc::RtpDepacketizerH264Ori depacketizer;
    auto insert = [&](const Sent& s) {
        if (s.padding) {
            buffer.InsertPadding(s.seq);
            return;
        }
        yrtc::ParsedPayloadOri parsed;
        if (!depacketizer.Parse(&parsed, s.payload.data(), s.payload.size()))
            Checker::Fail("a packet of the clip does not depacketize");
        yrtc::VideoPacketOri packet;
        packet.seq_num = s.seq;
        packet.size_bytes = static_cast<int>(parsed.payload_length);
        packet.payload = std::move(parsed.payload);
        packet.marker_bit = s.marker;
        packet.timestamp = s.ts;
        packet.is_first_packet = parsed.is_first_packet;
        packet.frame_type = parsed.frame_type;
        packet.nalu_type = parsed.nalu_type;
        buffer.InsertPacket(&packet);
    };

    std::vector<bool> lost(clip.size(), false);
    std::deque<std::pair<size_t, Sent>> late;  // due after this many more packets
    size_t strays = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        const uint8_t fate = fates[i];
        switch (fate & 0x0F) {
            case 0:  // lost for good
                if (stream[i].picture >= 0)
                    lost[static_cast<size_t>(stream[i].picture)] = true;
                else
                    insert(stream[i]);
                break;
            case 1:  // repaired: comes up to 8 packets late
                late.emplace_back(1 + (fate >> 5), stream[i]);
                break;
            case 2:  // duplicated, now and later
                insert(stream[i]);
                late.emplace_back(1 + (fate >> 5), stream[i]);
                break;
            case 4: {  // a stray FU-A fragment numbered far from the stream
                Sent stray;
                // Two buffers' worth away at least: nearer, a stray cannot be
                // told from the stream moving on.
                const uint16_t room = static_cast<uint16_t>(65536 - 2 * (2 * 2048 + span));
                stray.seq = static_cast<uint16_t>(seq + 2 * 2048 + ((fate << 8) | next()) % room);
                stray.ts = first_ts + (fate >> 4) * kPictureTicks;
                stray.payload = {0x7C, 0x05, 0xAA, 0xBB};
                insert(stray);
                ++strays;
                insert(stream[i]);
                break;
            }
            default:
                insert(stream[i]);
        }
        for (auto& l : late)
            --l.first;
        for (auto it = late.begin(); it != late.end();) {
            if (it->first == 0) {
                insert(it->second);
                it = late.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& l : late)
        insert(l.second);
    // A closing key picture well after the hold lets a held one go.
    uint32_t ts = first_ts + static_cast<uint32_t>(clip.size()) * kPictureTicks + 2 * yrtc::kMaxPictureHoldTicks;
    for (size_t k = 0; k < clip[0].payloads.size(); ++k) {
        Sent s;
        s.seq = seq++;
        s.ts = ts;
        s.marker = k + 1 == clip[0].payloads.size();
        s.payload = clip[0].payloads[k];
        insert(s);
    }

    Decode(clip, checker.delivered);
    if (strays == 0) {
        // Every picture that came whole with its chain whole was handed on.
        std::vector<bool> handed(clip.size(), false);
        for (int d : checker.delivered)
            handed[static_cast<size_t>(d)] = true;
        bool chain = false;
        for (size_t i = 0; i < clip.size(); ++i) {
            chain = !lost[i] && (clip[i].key || chain);
            if (chain && !handed[i])
                Checker::Fail("a picture that came whole, its chain whole, was not handed on");
        }
    }
    return 0;
}

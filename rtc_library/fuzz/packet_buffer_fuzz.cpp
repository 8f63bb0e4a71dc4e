// The subscribe stream's packet buffer, packets in and pictures out, with a
// check of what it delivers. The stream is real H.264: pictures of a clip
// (a key picture, then delta pictures of two slices each) packetized as the
// input says, depacketized as the receiver does. The input describes a
// stream and what the path does to it: two bytes of first sequence number,
// a picture count, a byte per picture (packets 1-4, key picture, a
// padding-only packet after it, units aggregated or one a packet), then one
// byte per packet of what happens to it (arrives, comes up to eight places
// late, is lost, arrives twice; high bit: a stray fragment numbered far
// ahead arrives before it, its number from the next two bytes). The buffer
// hands its frames to the frame reference finder, whose released frames are
// copied out and cleared as the receiver does. Every delivered frame must be
// one whole picture of the stream (its bytes and unit offsets those the
// sender packetized), each picture at most once, in stream order, its
// reference (the picture before it, unless it is a key picture) delivered
// before it, and must decode (libavcodec) without an error into a picture;
// and a picture whose packets all came before any later picture went on
// (padding just before it counts as its own), and whose reference went on,
// must be delivered (a last key picture far later in media time releases
// what is still held).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PacketBuffer.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"
#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"
#include "testing/fuzz/h264_clip.h"

namespace {

using yalo_fuzz::Bytes;
using yrtc::RtpFrameOri;
using yrtc::standalone::BufferedPacket;
using yrtc::standalone::PacketBuffer;

constexpr int kMaxPictures = 41;

// Who a sequence number belongs to, besides a picture of the stream (>= 0).
constexpr int kPadding = -1;
constexpr int kStray = -2;
constexpr int kClosing = -3;
constexpr int kNobody = -4;

struct Model {
    int picture = kPadding;
    int index = 0;
    int count = 1;
    bool key = false;
};

struct Arrival {
    uint16_t seq;
    Model m;
    uint32_t timestamp;
};

// An RTP payload and where, in its depacketized Annex B bytes, each NAL unit
// begins.
struct Payload {
    Bytes bytes;
    std::vector<int> nal_starts;
};

struct Sink : yrtc::OnCompleteFrameCallbackOri {
    void onCompleteFrame(std::unique_ptr<RtpFrameOri> f) override { frames.push_back(std::move(f)); }
    std::vector<std::unique_ptr<RtpFrameOri>> frames;
};

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "packet buffer delivery: %s\n", what);
    abort();
}

// One key picture, then enough delta pictures for the longest stream.
const std::vector<yalo_fuzz::ClipPicture>& Clip() {
    static const std::vector<yalo_fuzz::ClipPicture> clip = [] {
        std::vector<yalo_fuzz::ClipPicture> c = yalo_fuzz::LoadClip(YRTC_FUZZ_CLIP);
        bool one_group = c.size() >= kMaxPictures && c[0].key;
        for (size_t i = 1; i < c.size(); ++i)
            one_group &= !c[i].key && c[i].nals.size() >= 2;
        if (!one_group)
            yalo_fuzz::ClipFail("not a key picture and 40 delta pictures of two slices or more", YRTC_FUZZ_CLIP);
        return c;
    }();
    return clip;
}

Payload Single(const Bytes& nal) { return {nal, {0}}; }

Payload Aggregate(std::vector<Bytes>::const_iterator begin, std::vector<Bytes>::const_iterator end) {
    const std::vector<Bytes> nals(begin, end);
    Payload p{yalo_fuzz::StapA(nals), {}};
    int at = 0;
    for (const Bytes& nal : nals) {
        p.nal_starts.push_back(at);
        at += 4 + static_cast<int>(nal.size());
    }
    return p;
}

// A picture's units in |count| packets (fewer when its last unit is too
// short to cut): aggregated, the units before the last slice in one packet
// and the last slice cut to fill the rest; or spread, a unit a packet, the
// first ones aggregated when there are more units than packets and the last
// slice cut when there are fewer.
std::vector<Payload> Packetize(const yalo_fuzz::ClipPicture& picture, size_t count, bool spread) {
    const std::vector<Bytes>& nals = picture.nals;
    std::vector<Payload> out;
    size_t cut_into = 0;
    if (count == 1) {
        out.push_back(Aggregate(nals.begin(), nals.end()));
    } else if (!spread) {
        out.push_back(Aggregate(nals.begin(), nals.end() - 1));
        cut_into = count - 1;
    } else if (count < nals.size()) {
        const auto lead = nals.begin() + static_cast<std::ptrdiff_t>(nals.size() - count + 1);
        out.push_back(Aggregate(nals.begin(), lead));
        for (auto it = lead; it != nals.end(); ++it)
            out.push_back(Single(*it));
    } else {
        for (size_t i = 0; i + 1 < nals.size(); ++i)
            out.push_back(Single(nals[i]));
        cut_into = count - (nals.size() - 1);
    }
    if (cut_into > 0) {
        std::vector<Bytes> fragments = yalo_fuzz::FuAInPieces(nals.back(), cut_into);
        for (size_t i = 0; i < fragments.size(); ++i)
            out.push_back({std::move(fragments[i]), i == 0 ? std::vector<int>{0} : std::vector<int>{}});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<yalo_fuzz::ClipPicture>& clip = Clip();
    if (size < 3)
        return 0;
    size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    const uint16_t base = static_cast<uint16_t>((next() << 8) | next());
    const int pictures = 2 + next() % (kMaxPictures - 1);

    // The stream in sequence order; a key picture is the clip's first, a
    // delta picture the clip's picture after the one before it.
    std::vector<Arrival> stream;
    std::vector<std::vector<Payload>> payloads(static_cast<size_t>(pictures));
    std::vector<size_t> clipOf(static_cast<size_t>(pictures), 0);
    std::vector<int> owner(65536, kNobody);
    uint16_t seq = base;
    for (int p = 0; p < pictures; ++p) {
        const uint8_t d = next();
        const bool key = p == 0 || (d & 4);
        const size_t c = key ? 0 : clipOf[static_cast<size_t>(p - 1)] + 1;
        clipOf[static_cast<size_t>(p)] = c;
        std::vector<Payload>& packets = payloads[static_cast<size_t>(p)];
        packets = Packetize(clip[c], 1 + (d & 3), (d & 16) != 0);
        const int count = static_cast<int>(packets.size());
        for (int k = 0; k < count; ++k) {
            owner[seq] = p;
            stream.push_back({seq++, {p, k, count, key}, 3000u * static_cast<uint32_t>(p + 1)});
        }
        if (d & 8) {
            owner[seq] = kPadding;
            stream.push_back({seq++, {kPadding, 0, 1, false}, 3000u * static_cast<uint32_t>(p + 1)});
        }
    }
    const uint16_t closing = seq;
    owner[closing] = kClosing;

    // What the path makes of it.
    std::vector<std::pair<int, Arrival>> delayed;  // (due position, packet)
    std::vector<Arrival> arrivals;
    auto drainDue = [&](int position) {
        for (size_t i = 0; i < delayed.size();) {
            if (delayed[i].first <= position) {
                arrivals.push_back(delayed[i].second);
                delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    };
    for (size_t i = 0; i < stream.size(); ++i) {
        const uint8_t op = next();
        drainDue(static_cast<int>(i));
        if (op & 0x80) {
            const uint16_t v = static_cast<uint16_t>((next() << 8) | next());
            const uint16_t at = static_cast<uint16_t>(closing + 5000 + v % 25000);
            owner[at] = kStray;
            arrivals.push_back({at, {kStray, 0, 1, false}, v * 7u});
        }
        const int late = 1 + ((op >> 2) & 7);
        switch (op & 3) {
        case 0:
            arrivals.push_back(stream[i]);
            break;
        case 1:
            delayed.push_back({static_cast<int>(i) + late, stream[i]});
            break;
        case 2:
            break;  // lost
        case 3:
            arrivals.push_back(stream[i]);
            delayed.push_back({static_cast<int>(i) + late, stream[i]});
            break;
        }
    }
    drainDue(1 << 30);
    arrivals.push_back({closing, {kClosing, 0, 1, true}, 3000u * static_cast<uint32_t>(pictures + 100)});
    const Payload closingPayload = Packetize(clip[0], 1, false)[0];
    // A stray is a middle fragment of nothing: far ahead, never a picture of
    // its own.
    const Payload strayPayload{{0x7C, 0x05, 0xAA, 0xBB}, {}};

    Sink sink;
    yrtc::RtpFrameReferenceFinderOri finder(&sink);
    PacketBuffer buffer(&finder);
    yrtc::RtpDepacketizerH264Ori depacketizer;
    yalo_fuzz::ClipDecoder decoder;
    // What a picture needs: its packets and the padding just before it (a
    // lost padding packet looks like a lost packet of the stream).
    std::vector<int> completeAt(static_cast<size_t>(pictures), -1);  // arrival step that completed it
    std::vector<std::vector<uint16_t>> needs(static_cast<size_t>(pictures));
    for (size_t i = 0, p = 0; i < stream.size(); ++i) {
        if (stream[i].m.picture >= 0)
            p = static_cast<size_t>(stream[i].m.picture);
        else if (p + 1 < needs.size())
            needs[p + 1].push_back(stream[i].seq);
        if (stream[i].m.picture >= 0)
            needs[p].push_back(stream[i].seq);
    }
    std::vector<bool> arrived(65536, false);
    // When a picture's first packet first came, and whether it was then the
    // oldest of the stream so far.
    std::vector<int> openedAt(static_cast<size_t>(pictures), -1);
    std::vector<bool> openedOldest(static_cast<size_t>(pictures), false);
    int oldest = 1 << 30;  // offset from |base| of the oldest stream packet so far
    std::vector<int> deliveredAt(static_cast<size_t>(pictures), -1);
    int lastDelivered = -1;
    size_t seen = 0;
    for (size_t step = 0; step < arrivals.size(); ++step) {
        const Arrival& a = arrivals[step];
        if (a.m.picture >= kPadding) {
            arrived[a.seq] = true;
            const int offset = static_cast<uint16_t>(a.seq - base);
            if (a.m.picture >= 0 && a.m.index == 0 && openedAt[static_cast<size_t>(a.m.picture)] < 0) {
                openedAt[static_cast<size_t>(a.m.picture)] = static_cast<int>(step);
                openedOldest[static_cast<size_t>(a.m.picture)] = offset < oldest;
            }
            oldest = std::min(oldest, offset);
        }
        if (a.m.picture == kPadding) {
            buffer.InsertPadding(a.seq, a.timestamp);
        } else {
            const Payload& payload =
                a.m.picture >= 0 ? payloads[static_cast<size_t>(a.m.picture)][static_cast<size_t>(a.m.index)]
                : a.m.picture == kStray ? strayPayload
                                        : closingPayload;
            yrtc::ParsedPayloadOri parsed;
            if (!depacketizer.Parse(&parsed, payload.bytes.data(), payload.bytes.size()))
                Fail("a packet of the stream does not depacketize");
            BufferedPacket p;
            p.seq_num = a.seq;
            p.size = static_cast<int>(parsed.payload_length);
            p.data = std::move(parsed.payload);
            p.nal_starts = payload.nal_starts;
            p.timestamp = a.timestamp;
            p.frame_begin = parsed.is_first_packet;
            p.frame_end = a.m.index + 1 == a.m.count && a.m.picture != kStray;
            p.frame_type = parsed.frame_type;
            p.nalu_type = parsed.nalu_type;
            buffer.InsertPacket(&p);
            if (a.m.picture == kStray && buffer.stored_packets() == 0)
                return 0;  // a stray met a packet of the window in its slot: the buffer starts over
        }
        for (int q = 0; q < pictures; ++q) {
            if (completeAt[static_cast<size_t>(q)] >= 0)
                continue;
            bool all = true;
            for (uint16_t n : needs[static_cast<size_t>(q)])
                all &= arrived[n];
            if (all)
                completeAt[static_cast<size_t>(q)] = static_cast<int>(step);
        }
        for (; seen < sink.frames.size(); ++seen) {
            const RtpFrameOri& f = *sink.frames[seen];
            std::vector<uint8_t> bytes(static_cast<size_t>(f.frame_size > 0 ? f.frame_size : 0));
            std::vector<int> nalStarts;
            if (!buffer.GetBitStream(f, bytes.data(), &nalStarts))
                Fail("a delivered frame cannot be copied");
            const uint16_t count = static_cast<uint16_t>(f.last_seq_num - f.first_seq_num + 1);
            const int picture = owner[f.first_seq_num];
            int strays = 0;
            for (uint16_t k = 0; k < count; ++k)
                strays += owner[static_cast<uint16_t>(f.first_seq_num + k)] == kStray;
            if (strays != 0 && strays != count)
                Fail("a frame of stream and stray packets");
            if (strays == 0 && picture != kClosing) {
                if (picture < 0)
                    Fail("a frame that opens outside a picture");
                const size_t q = static_cast<size_t>(picture);
                for (uint16_t k = 0; k < count; ++k)
                    if (owner[static_cast<uint16_t>(f.first_seq_num + k)] != picture)
                        Fail("a frame not made of one picture's packets");
                for (const Arrival& s : stream)
                    if (s.m.picture == picture && s.m.index == 0 && (s.m.count != count || s.seq != f.first_seq_num))
                        Fail("a picture delivered in part");
                const yalo_fuzz::ClipPicture& sent = clip[clipOf[q]];
                if (bytes != sent.annexB)
                    Fail("a frame's bytes are not its picture's");
                std::vector<int> unitsAt;
                for (size_t at = 0, n = 0; n < sent.nals.size(); at += 4 + sent.nals[n++].size())
                    unitsAt.push_back(static_cast<int>(at));
                if (nalStarts != unitsAt)
                    Fail("a frame's unit offsets are not its picture's");
                if (deliveredAt[q] >= 0)
                    Fail("a picture delivered twice");
                if (picture < lastDelivered)
                    Fail("a picture delivered after a later one");
                if (!sent.key && (picture == 0 || deliveredAt[q - 1] < 0))
                    Fail("a delta picture delivered without its reference");
                if (const char* fault = decoder.Decode(bytes))
                    Fail(fault);
                deliveredAt[q] = static_cast<int>(step);
                lastDelivered = picture;
            }
            buffer.ClearTo(f.first_seq_num);
        }
    }
    // A picture complete before any later picture went on is delivered,
    // unless it opened the stream late: its first packet the oldest so far,
    // come after the whole next picture (the buffer waits that long for what
    // goes before a picture that opens the stream).
    for (int p = 0; p < pictures; ++p) {
        const int done = completeAt[static_cast<size_t>(p)];
        if (done < 0 || deliveredAt[static_cast<size_t>(p)] >= 0)
            continue;
        const int opened = openedAt[static_cast<size_t>(p)];
        if (opened >= 0 && p + 1 < pictures && completeAt[static_cast<size_t>(p + 1)] >= 0 &&
            completeAt[static_cast<size_t>(p + 1)] < opened && openedOldest[static_cast<size_t>(p)])
            continue;
        bool overtaken = false;
        for (int q = p + 1; q < pictures; ++q)
            overtaken |= deliveredAt[static_cast<size_t>(q)] >= 0 && deliveredAt[static_cast<size_t>(q)] <= done;
        const bool key = clip[clipOf[static_cast<size_t>(p)]].key;
        const bool referenceWent = key || (p > 0 && deliveredAt[static_cast<size_t>(p - 1)] >= 0);
        if (!overtaken && referenceWent)
            Fail("a whole picture was never delivered");
    }
    return 0;
}

// The subscribe stream's packet buffer, packets in and pictures out, with a
// check of what it delivers. The input describes a stream and what the path
// does to it: two bytes of first sequence number, a picture count, a byte
// per picture (packets 1-4, key picture, a padding-only packet after it),
// then one byte per packet of what happens to it (arrives, comes up to
// eight places late, is lost, arrives twice; high bit: a stray fragment
// numbered far ahead arrives before it, its number from the next two
// bytes). The
// buffer hands its frames to the frame reference finder, whose released
// frames are copied out and cleared as the receiver does. Every delivered
// frame must be one whole picture of the stream, each picture at most once,
// in stream order; and a picture whose packets all came before any later
// picture went on (padding just before it counts as its own), and whose
// reference (the picture before it, unless it is a key picture) went on,
// must be delivered (a last key picture far
// later in media time releases what is still held). A packet's bytes name its picture and place, so a frame put
// together from the wrong packets is caught.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "PacketBuffer.h"
#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"

namespace {

using yrtc::RtpFrameOri;
using yrtc::standalone::BufferedPacket;
using yrtc::standalone::PacketBuffer;

struct Model {
    int picture = -1;  // -1: padding, -2: a stray, -3: the closing picture
    int index = 0;
    int count = 1;
    bool key = false;
};

struct Arrival {
    uint16_t seq;
    Model m;
    uint32_t timestamp;
};

struct Sink : yrtc::OnCompleteFrameCallbackOri {
    void onCompleteFrame(std::unique_ptr<RtpFrameOri> f) override { frames.push_back(std::move(f)); }
    std::vector<std::unique_ptr<RtpFrameOri>> frames;
};

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "packet buffer delivery: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    const uint16_t base = static_cast<uint16_t>((next() << 8) | next());
    const int pictures = 2 + next() % 40;

    // The stream in sequence order.
    std::vector<Arrival> stream;
    uint16_t seq = base;
    for (int p = 0; p < pictures; ++p) {
        const uint8_t d = next();
        const int count = 1 + (d & 3);
        const bool key = p == 0 || (d & 4);
        for (int k = 0; k < count; ++k)
            stream.push_back({seq++, {p, k, count, key}, 3000u * static_cast<uint32_t>(p + 1)});
        if (d & 8)
            stream.push_back({seq++, {-1, 0, 1, false}, 3000u * static_cast<uint32_t>(p + 1)});
    }
    const uint16_t closing = seq;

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
            arrivals.push_back({static_cast<uint16_t>(closing + 5000 + v % 25000), {-2, 0, 1, false}, v * 7u});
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
    arrivals.push_back({closing, {-3, 0, 1, true}, 3000u * static_cast<uint32_t>(pictures + 100)});

    Sink sink;
    yrtc::RtpFrameReferenceFinderOri finder(&sink);
    PacketBuffer buffer(&finder);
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
    std::vector<int> deliveredAt(static_cast<size_t>(pictures), -1);
    int lastDelivered = -1;
    size_t seen = 0;
    for (size_t step = 0; step < arrivals.size(); ++step) {
        const Arrival& a = arrivals[step];
        if (a.m.picture >= -1)
            arrived[a.seq] = true;
        if (a.m.picture == -1) {
            buffer.InsertPadding(a.seq, a.timestamp);
        } else {
            BufferedPacket p;
            p.seq_num = a.seq;
            p.size = 4;
            p.data.reset(new uint8_t[4]);
            p.data[0] = static_cast<uint8_t>(a.m.picture);
            p.data[1] = static_cast<uint8_t>(a.m.picture >> 8);
            p.data[2] = static_cast<uint8_t>(a.m.index);
            p.data[3] = static_cast<uint8_t>(a.m.picture == -2 ? 0xEE : 0x11);
            p.timestamp = a.timestamp;
            // (a stray is a fragment of nothing: far ahead, never a picture
            // of its own)
            p.frame_begin = a.m.index == 0 && a.m.picture != -2;
            p.frame_end = a.m.index + 1 == a.m.count && a.m.picture != -2;
            p.frame_type = a.m.key ? 0 : 1;
            p.nalu_type = p.frame_begin ? (a.m.key ? 7 : 1) : 0;
            if (p.frame_begin)
                p.nal_starts = {0};
            const bool stray = a.m.picture == -2;
            buffer.InsertPacket(&p);
            if (stray && buffer.stored_packets() == 0)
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
            if (getenv("PB_FUZZ_DEBUG"))
                fprintf(stderr, "step %zu frame [%u,%u] type %d\n", step, f.first_seq_num, f.last_seq_num, f.frame_type);
            std::vector<uint8_t> bytes(static_cast<size_t>(f.frame_size > 0 ? f.frame_size : 0));
            if (!buffer.GetBitStream(f, bytes.data()))
                Fail("a delivered frame cannot be copied");
            const uint16_t count = static_cast<uint16_t>(f.last_seq_num - f.first_seq_num + 1);
            if (bytes.size() != 4u * count)
                Fail("frame size");
            const int picture = bytes[0] | (bytes[1] << 8);
            const bool strayFrame = bytes[3] == 0xEE;
            for (uint16_t k = 0; k < count; ++k) {
                const uint8_t* b = bytes.data() + 4 * k;
                if ((b[3] == 0xEE) != strayFrame)
                    Fail("a frame of stream and stray packets");
                if (!strayFrame && ((b[0] | (b[1] << 8)) != picture || b[2] != k))
                    Fail("a frame not made of one picture's packets in order");
            }
            if (!strayFrame && picture < pictures) {
                for (const Arrival& s : stream)
                    if (s.m.picture == picture && s.m.index == 0 && (s.m.count != count || s.seq != f.first_seq_num))
                        Fail("a picture delivered in part");
                if (deliveredAt[static_cast<size_t>(picture)] >= 0)
                    Fail("a picture delivered twice");
                if (picture < lastDelivered) {
                    if (getenv("PB_FUZZ_DEBUG")) {
                        for (size_t i = 0; i < arrivals.size(); ++i)
                            fprintf(stderr, "  %zu: seq %u picture %d.%d/%d key %d ts %u\n", i, arrivals[i].seq,
                                    arrivals[i].m.picture, arrivals[i].m.index, arrivals[i].m.count,
                                    arrivals[i].m.key, arrivals[i].timestamp);
                        fprintf(stderr, "picture %d at step %zu after %d\n", picture, step, lastDelivered);
                    }
                    Fail("a picture delivered after a later one");
                }
                deliveredAt[static_cast<size_t>(picture)] = static_cast<int>(step);
                lastDelivered = picture;
            }
            buffer.ClearTo(f.first_seq_num);
        }
    }
    // A picture complete before any later picture went on is delivered.
    for (int p = 0; p < pictures; ++p) {
        const int done = completeAt[static_cast<size_t>(p)];
        if (done < 0 || deliveredAt[static_cast<size_t>(p)] >= 0)
            continue;
        bool overtaken = false;
        for (int q = p + 1; q < pictures; ++q)
            overtaken |= deliveredAt[static_cast<size_t>(q)] >= 0 && deliveredAt[static_cast<size_t>(q)] <= done;
        bool key = false;
        for (const Arrival& a : stream)
            key |= a.m.picture == p && a.m.key;
        const bool referenceWent = key || (p > 0 && deliveredAt[static_cast<size_t>(p - 1)] >= 0);
        if (!overtaken && referenceWent) {
            if (getenv("PB_FUZZ_DEBUG")) {
                fprintf(stderr, "picture %d complete at %d of %zu\n", p, done, arrivals.size());
                for (size_t i = 0; i < arrivals.size(); ++i)
                    fprintf(stderr, "  %zu: seq %u picture %d.%d/%d key %d ts %u\n", i, arrivals[i].seq,
                            arrivals[i].m.picture, arrivals[i].m.index, arrivals[i].m.count, arrivals[i].m.key,
                            arrivals[i].timestamp);
                for (int q = 0; q < pictures; ++q)
                    fprintf(stderr, "  picture %d delivered at %d\n", q, deliveredAt[static_cast<size_t>(q)]);
            }
            Fail("a whole picture was never delivered");
        }
    }
    return 0;
}

// H.264 depacketizer of the first-generation receiver: the three payload
// forms, the frame type rule (an IDR slice or a parameter set anywhere in the
// packet is key, whatever unit leads it) and payloads that
// announce more than they hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"
#include "videojitter/tests/log_capture.h"

namespace yrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Passes whole RTP payloads to RtpDepacketizerH264Ori and compares the rebuilt byte stream, the
// unit type, the frame type and the first and last flags. Single units and each unit of an
// aggregate come out behind a four-byte start code; of a fragmented unit only the first piece gets
// one, together with its restored header. Payloads that must be refused are checked for a null
// result and their log lines. Random input then probes the same parser for reads out of bounds.
Bytes Output(const ParsedPayloadOri& p) { return Bytes(p.payload.get(), p.payload.get() + p.payload_length); }

// Joins the parts in order, so a table entry can mix literal length fields with the named units
// below.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

const Bytes kStart = {0, 0, 0, 1};
// The low five bits of the first byte are the unit type: 0x67 gives 7 here, and 0x68 in the next
// constant gives 8.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x2F, 0xF9, 0x70};  // 10 bytes
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};                                      // 4 bytes

struct GoodCase {
    const char* name;
    Bytes payload;
    Bytes expect;
    // For an aggregate this is the type of its first unit, for a fragment the type carried in its
    // second byte.
    uint8_t nalu_type;
    // Of a fragmented IDR slice only the start fragment is marked key; the middle and end pieces
    // are reported as delta.
    int frame_type;
    bool first;
    bool last;
    const char* log;  // a line that must have been written, or nullptr
};

TEST(OriDepacketizer, ParsesSingleStapAndFuA) {
    const Bytes idr = {0x65, 0x88, 0x84, 0x21};
    // In an aggregate each unit follows a two-byte size. In a fragment the first byte gives the
    // upper three bits of the header and the second the type, with 0x80 marking the start and 0x40
    // the end: 0x7C and 0x85 give 0x60 | 5 = 0x65. Types 12 and 25 are not unpacked but copied
    // whole behind a start code.
    const std::vector<GoodCase> cases = {
        {"sps single", kSps, Concat({kStart, kSps}), 7, kOriFrameKey, true, true, nullptr},
        {"idr alone is key", idr, Concat({kStart, idr}), 5, kOriFrameKey, true, true, nullptr},
        {"slice is delta", {0x41, 0x9A}, {0, 0, 0, 1, 0x41, 0x9A}, 1, kOriFrameDelta, true, true, nullptr},
        {"stap-a sps+pps", Concat({{24, 0, 10}, kSps, {0, 4}, kPps}), Concat({kStart, kSps, kStart, kPps}), 7,
         kOriFrameKey, true, true, nullptr},
        {"stap-a sei+idr", Concat({{24, 0, 2, 0x06, 0x05, 0, 4}, idr}), Concat({kStart, {0x06, 0x05}, kStart, idr}),
         6, kOriFrameKey, true, true, nullptr},
        // x264 with delimiters: the parameter sets follow an AUD.
        {"stap-a aud+sps+pps", Concat({{24, 0, 2, 0x09, 0x10, 0, 10}, kSps, {0, 4}, kPps}),
         Concat({kStart, {0x09, 0x10}, kStart, kSps, kStart, kPps}), 9, kOriFrameKey, true, true, nullptr},
        {"stap-a aud+sei+slice", Concat({{24, 0, 2, 0x09, 0x30, 0, 2, 0x06, 0x05, 0, 2, 0x41, 0x9A}}),
         Concat({kStart, {0x09, 0x30}, kStart, {0x06, 0x05}, kStart, {0x41, 0x9A}}), 9, kOriFrameDelta, true, true,
         nullptr},
        {"stap-a unknown first unit logged, idr key", Concat({{24, 0, 1, 0x0C, 0, 4}, idr}),
         Concat({kStart, {0x0C}, kStart, idr}), 12, kOriFrameKey, true, true, "unkonw frame type: 12"},
        {"fu-a start restores header", {0x7C, 0x85, 0xAA, 0xBB}, {0, 0, 0, 1, 0x65, 0xAA, 0xBB}, 5, kOriFrameKey,
         true, false, nullptr},
        {"fu-a start of a slice", {0x5C, 0x81, 0xAA}, {0, 0, 0, 1, 0x41, 0xAA}, 1, kOriFrameDelta, true, false,
         nullptr},
        {"fu-a middle", {0x7C, 0x05, 0xCC}, {0xCC}, 5, kOriFrameDelta, false, false, nullptr},
        {"fu-a end", {0x7C, 0x45, 0xDD, 0xEE}, {0xDD, 0xEE}, 5, kOriFrameDelta, false, true, nullptr},
        {"fu-a header only", {0x7C, 0x45}, {}, 5, kOriFrameDelta, false, true, nullptr},
        {"filler copied whole", {0x0C, 0xFF, 0xFF}, {0, 0, 0, 1, 0x0C, 0xFF, 0xFF}, 12, kOriFrameDelta, true, true,
         "unkonw frame type: 12"},
        {"stap-b copied whole", {0x19, 1, 2}, {0, 0, 0, 1, 0x19, 1, 2}, 25, kOriFrameDelta, true, true,
         "unkonw frame type: 25"},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture per case, so the count of 1 concerns this payload alone.
        LogCapture logs;
        RtpDepacketizerH264Ori d;
        ParsedPayloadOri p;
        ASSERT_TRUE(d.Parse(&p, c.payload.data(), c.payload.size()));
        EXPECT_EQ(Output(p), c.expect);
        EXPECT_EQ(p.nalu_type, c.nalu_type);
        EXPECT_EQ(p.frame_type, c.frame_type);
        EXPECT_EQ(p.is_first_packet, c.first);
        EXPECT_EQ(p.is_last_packet, c.last);
        if (c.log) {
            EXPECT_EQ(logs.Count(c.log), 1);
        }
    }
}

TEST(OriDepacketizer, SpsPpsStapAIsTwentyTwoBytes) {
    const Bytes stap = Concat({{24, 0, 10}, kSps, {0, 4}, kPps});
    RtpDepacketizerH264Ori d;
    ParsedPayloadOri p;
    ASSERT_TRUE(d.Parse(&p, stap.data(), stap.size()));
    // The input has 19 bytes. The aggregate header goes, and each two-byte size becomes a
    // four-byte start code: 19 - 1 + 2 * 2 = 22. The output can thus be longer than the input,
    // which matters for the size of its buffer.
    EXPECT_EQ(p.payload_length, 22u);
}

TEST(OriDepacketizer, RejectsPayloadsThatAnnounceMoreThanTheyHold) {
    struct BadCase {
        const char* name;
        Bytes payload;
        std::vector<const char*> logs;
    };
    // The expected lines are matched as written, double spaces included. In "unit runs past the
    // end" the second size says 5 while 4 bytes are left, so a good first unit does not save the
    // packet.
    const std::vector<BadCase> cases = {
        {"empty", {}, {"empty payload"}},
        {"stap-a of two bytes", {24, 0}, {"StapA header  truncated."}},
        // Three bytes: a declared unit of size 0 and nothing to read the
        // NAL type from.
        {"stap-a with a zero-size unit", {24, 0, 0}, {"Parse StapA packet failed"}},
        {"stap-a zero-size unit between units", Concat({{24, 0, 1, 0x09, 0, 0, 0, 4}, kPps}),
         {"Parse StapA packet failed"}},
        {"stap-a unit runs past the end", Concat({{24, 0, 10}, kSps, {0, 5}, kPps}),
         {"Parse  StapA failed", "Parse StapA packet failed"}},
        {"stap-a size field cut", Concat({{24, 0, 10}, kSps, {0}}), {"Parse StapA packet failed"}},
        {"stap-a first unit past the end", {24, 0, 1}, {"Parse  StapA failed"}},
        {"fu-a of one byte", {28}, {"FuA nal units to short"}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        RtpDepacketizerH264Ori d;
        ParsedPayloadOri p;
        EXPECT_FALSE(d.Parse(&p, c.payload.data(), c.payload.size()));
        // A refused payload hands out nothing, not even the units read before the error.
        EXPECT_EQ(p.payload, nullptr);
        for (const char* line : c.logs)
            EXPECT_GE(logs.Count(line), 1) << line;
    }
}

// Random payloads, biased towards the aggregated and fragmented forms; the
// sanitizers watch every read.
TEST(OriDepacketizer, RandomPayloadsStayInBounds) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    // A fixed seed makes a failure repeatable. One depacketizer takes all payloads, so anything it
    // kept from an earlier one would be exercised too.
    std::mt19937 rng(24);
    RtpDepacketizerH264Ori d;
    size_t parsed = 0;
    for (int i = 0; i < 100000; ++i) {
        const size_t size = rng() % 64;
        std::vector<uint8_t> payload(size);
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        // Keeps the upper three bits and sets the type to 24 or 28 in about half of the non-empty
        // payloads; purely random bytes would seldom reach those two branches.
        if (size > 0 && rng() % 2)
            payload[0] = static_cast<uint8_t>((payload[0] & 0xE0) | (rng() % 2 ? 24 : 28));
        // With a random high byte nearly every unit size would exceed the 63 bytes available and
        // be refused at once.
        if (size > 2 && rng() % 2)
            payload[1] = 0;  // small STAP-A unit sizes
        // Exact-size copies so that reading one byte past the end is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
        std::copy(payload.begin(), payload.end(), exact.get());
        ParsedPayloadOri p;
        // An empty payload is passed as a null pointer, so the size has to be tested before the
        // first byte is read.
        if (d.Parse(&p, size ? exact.get() : nullptr, size)) {
            ++parsed;
            ASSERT_NE(p.payload, nullptr);
        }
    }
    // Without this floor a parser that refused everything would pass the loop above.
    EXPECT_GT(parsed, 10000u);
}

}  // namespace
}  // namespace yrtc

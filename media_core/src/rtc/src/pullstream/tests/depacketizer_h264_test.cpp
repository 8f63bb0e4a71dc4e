// The receive pipeline's own H.264 depacketizer: Annex B output, frame kind,
// first/last flags, and payloads it must refuse without reading past them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pullstream/RtpDepacketizerH264.h"
#include "videojitter/tests/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using yrtc::ParsedPayload;
using yrtc::RtpDepacketizerH264;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kStart = {0, 0, 0, 1};
// The low five bits of the first byte are the NAL unit type: 0x67 & 0x1F = 7 for the SPS, and 0x68
// gives 8 for the PPS. The lengths are repeated by hand in the STAP-A case and in the total of 22,
// so a change here must be carried over there.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47, 0xfe, 0xc8};  // 10 bytes
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};                                   // 4 bytes

// Parses a heap copy of exactly |payload|, so that ASan sees any read past it.
bool parse(const Bytes& payload, ParsedPayload* out) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[payload.empty() ? 1 : payload.size()]);
    std::copy(payload.begin(), payload.end(), copy.get());
    // A new depacketizer for each payload: FU-A middle and end fragments are parsed with no start
    // fragment seen before.
    RtpDepacketizerH264 depacketizer;
    return depacketizer.Parse(out, copy.get(), payload.size());
}

TEST(DepacketizerH264Test, AcceptedPayloads) {
    struct Case {
        const char* name;
        Bytes payload;
        Bytes annexB;
        uint8_t naluType;
        // In this table kKey goes with parameter sets (7 and 8). An IDR slice, type 5, is still
        // kDelta.
        int kind;
        bool first;
        bool last;
    };
    const Bytes idrBody = {0x88, 0x84, 0x21, 0xa0};
    // FU-A traced: 0x7C & 0x1F = 28 marks the fragment, and its upper bits are 0x60. The second
    // byte 0x85 has the start bit 0x80 and type 5, so the rebuilt header is 0x60 | 5 = 0x65,
    // written after a start code. 0x45 has the end bit 0x40 and 0x05 neither bit, so those bodies
    // are passed on bare. In a STAP-A, each unit follows a two-byte big-endian length, and the
    // type reported is that of the first unit.
    const Case cases[] = {
        {"STAP-A SPS+PPS", cat({{24}, {0, 10}, kSps, {0, 4}, kPps}), cat({kStart, kSps, kStart, kPps}), 7,
         ParsedPayload::kKey, true, true},
        {"single IDR slice", cat({{0x65}, idrBody}), cat({kStart, {0x65}, idrBody}), 5, ParsedPayload::kDelta,
         true, true},
        {"single PPS", kPps, cat({kStart, kPps}), 8, ParsedPayload::kKey, true, true},
        {"FU-A start of IDR", {0x7C, 0x85, 1, 2, 3}, {0, 0, 0, 1, 0x65, 1, 2, 3}, 5, ParsedPayload::kDelta, true,
         false},
        {"FU-A end", {0x7C, 0x45, 9, 8}, {9, 8}, 5, ParsedPayload::kDelta, false, true},
        {"FU-A middle", {0x7C, 0x05, 7}, {7}, 5, ParsedPayload::kDelta, false, false},
        {"data partition", {0x22, 1}, {0, 0, 0, 1, 0x22, 1}, 2, ParsedPayload::kDelta, true, true},
        {"STAP-A of one-byte unit", {24, 0, 1, 0x68}, {0, 0, 0, 1, 0x68}, 8, ParsedPayload::kKey, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedPayload out;
        ASSERT_TRUE(parse(c.payload, &out));
        EXPECT_EQ(out.payload, c.annexB);
        EXPECT_EQ(out.nalu_type, c.naluType);
        EXPECT_EQ(out.frame_type, c.kind);
        EXPECT_EQ(out.is_first_packet, c.first);
        EXPECT_EQ(out.is_last_fragment, c.last);
    }
    // 4 + 10 + 4 + 4, worked out without the help of cat().
    EXPECT_EQ(cat({kStart, kSps, kStart, kPps}).size(), 22u);
}

TEST(DepacketizerH264Test, RejectedPayloadsLeaveOutputAlone) {
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<const char*> logs;
    };
    // In "unit past the end" the length says 9 but three bytes remain. In "one leftover byte" the
    // first unit is complete, yet the single byte after it cannot hold another length. A good
    // first unit does not save the packet.
    const Case cases[] = {
        {"empty", {}, {"empty payload"}},
        {"STAP-A of two bytes", {24, 0}, {"StapA header  truncated."}},
        // Three bytes pass the header check; the declared empty unit would
        // have its NAL type read past the packet.
        {"STAP-A of three bytes", {24, 0, 0}, {"Parse  StapA failed", "Parse StapA packet failed"}},
        {"STAP-A with an empty second unit", {24, 0, 1, 0x68, 0, 0}, {"Parse  StapA failed"}},
        {"STAP-A unit past the end", {24, 0, 9, 0x67, 1, 2}, {"Parse  StapA failed", "Parse StapA packet failed"}},
        {"STAP-A with one leftover byte", {24, 0, 1, 0x68, 7}, {"Parse StapA packet failed"}},
        {"one-byte FU-A", {0x7C}, {"FuA nal units to short"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture per case, so a line logged by an earlier payload cannot satisfy a later one.
        LogCapture logs;
        ParsedPayload out;
        // Marker values that no case would produce; if either changes, Parse() wrote to the output
        // before it had accepted the payload.
        out.payload = {0xAB};
        out.nalu_type = 31;
        EXPECT_FALSE(parse(c.payload, &out));
        EXPECT_EQ(out.payload, Bytes{0xAB});
        EXPECT_EQ(out.nalu_type, 31);
        for (const char* line : c.logs) EXPECT_GE(logs.Count(line), 1) << line;
    }
}

TEST(DepacketizerH264Test, UnknownTypesAreDeltaWithAWarning) {
    LogCapture logs;
    for (uint8_t type : {2, 3, 4}) {
        EXPECT_EQ(RtpDepacketizerH264::FrameKindOfNalu(type), ParsedPayload::kDelta);
    }
    // Counted before the two calls below, so the exact three covers just types 2, 3 and 4. The
    // text must match the logged spelling.
    EXPECT_EQ(logs.Count("unkonw frame type: "), 3);
    EXPECT_EQ(RtpDepacketizerH264::FrameKindOfNalu(7), ParsedPayload::kKey);
    EXPECT_EQ(RtpDepacketizerH264::FrameKindOfNalu(6), ParsedPayload::kDelta);
}

}  // namespace

// Frame reference finder of the first-generation receiver: release order
// within a group of pictures, the stash and its bound, dropping frames of no
// known group, group cleaning and re-keying.
#include <gtest/gtest.h>

#include <vector>

#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"
#include "videojitter/tests/log_capture.h"

namespace yrtc {
namespace {

using testing_ori::FrameCollector;
using testing_ori::MakeFrame;

constexpr int kKey = kOriFrameKey;
constexpr int kDelta = kOriFrameDelta;

using Range = std::pair<uint16_t, uint16_t>;

// Keeps the order in which the collector received the frames, so comparing the result with a list
// checks the release order as well as the set of frames.
std::vector<Range> Released(const FrameCollector& out) {
    std::vector<Range> r;
    for (const auto& f : out.frames)
        r.emplace_back(f->first_seq_num, f->last_seq_num);
    return r;
}

struct In {
    uint16_t first;
    uint16_t last;
    int type;
};

// Each case feeds its frames one by one to a new finder and checks the state only after the last
// of them, so an expected release says nothing about which input triggered it.
TEST(OriFrameFinder, ReleaseOrderAndStash) {
    struct Case {
        const char* name;
        std::vector<In> frames;
        std::vector<Range> released;
        // Frames still waiting at the end. In the third case 108-110 stays here, because 105 to
        // 107 never arrive to join it to 104.
        size_t stashed;
        // Matched as fragments of a line; a count of 0 asserts that the line is absent, and an
        // empty list leaves the log unchecked.
        std::vector<std::pair<const char*, int>> logs;  // line, expected count
    };
    // Cleaning is measured against the newest key frame: 302 - 100 = 202 is past 104, so that
    // group goes, while 112 - 100 = 12 leaves 104 in place for the late 105-107.
    const std::vector<Case> cases = {
        {"deltas before the first key frame are stashed, then dropped silently",
         {{90, 92, kDelta}, {93, 95, kDelta}, {100, 104, kKey}},
         {{100, 104}},
         0,
         {{"has no gop", 0}, {"drop frame", 0}, {"receive key frame, first_seq=100,last_seq:104", 1}}},
        {"a delta that does not follow on waits for the one before it",
         {{100, 104, kKey}, {108, 110, kDelta}, {105, 107, kDelta}},
         {{100, 104}, {105, 107}, {108, 110}},
         0,
         {{"discontinue video seq, gop_seq=104 frame_first_seq=108 frame_last_seq=110", 1}}},
        {"a second key frame goes whatever the previous group waits for",
         {{100, 104, kKey}, {108, 110, kDelta}, {111, 112, kKey}},
         {{100, 104}, {111, 112}},
         1,
         {}},
        {"a late delta of the previous group is judged against that group",
         {{100, 104, kKey}, {108, 110, kDelta}, {111, 112, kKey}, {105, 107, kDelta}},
         {{100, 104}, {111, 112}, {105, 107}, {108, 110}},
         0,
         {}},
        {"a delta older than every group is dropped",
         {{100, 104, kKey}, {95, 99, kDelta}},
         {{100, 104}},
         0,
         {{"Generic frame with packet range [95,99] has no gop, dropping frame", 1},
          {"drop frame, start_seq=95end_seq=99", 1}}},
        {"groups more than 100 behind are cleaned, so a late frame finds none",
         {{100, 104, kKey}, {300, 302, kKey}, {105, 107, kDelta}},
         {{100, 104}, {300, 302}},
         0,
         {{"has no gop", 1}}},
        {"the only group is never cleaned",
         {{100, 104, kKey}, {105, 107, kDelta}, {108, 5000, kDelta}},
         {{100, 104}, {105, 107}, {108, 5000}},
         0,
         {}},
        {"release across the wrap",
         {{65530, 65533, kKey}, {0, 3, kDelta}, {65534, 65535, kDelta}},
         {{65530, 65533}, {65534, 65535}, {0, 3}},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, or lines from earlier cases would add to the counts.
        LogCapture logs;
        FrameCollector out;
        // The finder gets a pointer to the collector, so the collector is declared first and
        // destroyed last.
        RtpFrameReferenceFinderOri finder(&out);
        for (const In& f : c.frames)
            finder.onReceivedFrame(MakeFrame(f.first, f.last, f.type));
        EXPECT_EQ(Released(out), c.released);
        EXPECT_EQ(finder.stashed_frames(), c.stashed);
        for (const auto& l : c.logs)
            EXPECT_EQ(logs.Count(l.first), l.second) << l.first;
    }
}

TEST(OriFrameFinder, StashKeepsThe51Newest) {
    FrameCollector out;
    RtpFrameReferenceFinderOri finder(&out);
    finder.onReceivedFrame(MakeFrame(10, 10, kKey));
    // 52 deltas that never follow on (frame 11 is lost).
    for (uint16_t i = 0; i < 52; ++i)
        finder.onReceivedFrame(MakeFrame(static_cast<uint16_t>(12 + i), static_cast<uint16_t>(12 + i), kDelta));
    // Frames 12 to 63 went in, which leaves 13 to 63.
    EXPECT_EQ(finder.stashed_frames(), 51u);
    // The oldest (12) was deleted: 11 releases nothing beyond itself.
    finder.onReceivedFrame(MakeFrame(11, 11, kDelta));
    // Had 12 survived, 11 would have set off a chain releasing it and the stashed frames after it.
    EXPECT_EQ(Released(out), (std::vector<Range>{{10, 10}, {11, 11}}));
    EXPECT_EQ(finder.stashed_frames(), 51u);
}

TEST(OriFrameFinder, LongGroupIsReKeyedPast10000) {
    FrameCollector out;
    RtpFrameReferenceFinderOri finder(&out);
    finder.onReceivedFrame(MakeFrame(996, 1000, kKey));
    uint16_t next = 1001;
    // Continuous deltas of 10 packets up to 11000: the group stays at 1000.
    while (next + 9 <= 11000) {
        // The loop runs 1000 times, and its last frame is 10991-11000.
        finder.onReceivedFrame(MakeFrame(next, static_cast<uint16_t>(next + 9), kDelta));
        next = static_cast<uint16_t>(next + 10);
    }
    ASSERT_EQ(finder.gops().size(), 1u);
    // A group's map key starts as the last number of its key frame, while the first member of its
    // value moves on with each released delta.
    EXPECT_EQ(finder.gops().begin()->first, 1000);
    EXPECT_EQ(finder.gops().begin()->second.first, 11000);
    // 11000 - 1000 is exactly 10000 and keeps the old key; 11001 makes the distance 10001, and the
    // group moves to that number.
    finder.onReceivedFrame(MakeFrame(11001, 11001, kDelta));
    ASSERT_EQ(finder.gops().size(), 1u);
    EXPECT_EQ(finder.gops().begin()->first, 11001);
    // The group keeps working across the wrap of the sequence numbers.
    next = 11002;
    // 7000 frames of 10 packets cover 70000 numbers, more than the 65536 of a full cycle. One
    // frame, 65532-5, itself spans the wrap.
    for (int i = 0; i < 7000; ++i) {
        finder.onReceivedFrame(MakeFrame(next, static_cast<uint16_t>(next + 9), kDelta));
        next = static_cast<uint16_t>(next + 10);
    }
    // The key frame, the 1000 deltas up to 11000, the single 11001 and the 7000 after it: nothing
    // was lost at a re-keying or at the wrap.
    EXPECT_EQ(out.frames.size(), 1u + 1000u + 1u + 7000u);
    EXPECT_EQ(finder.stashed_frames(), 0u);
}

}  // namespace
}  // namespace yrtc

// FLV tag bodies back to Annex-B and ADTS, and truncated bodies refused.
#include <gtest/gtest.h>

#include <vector>

#include "flv_to_elementary.h"

using zego_sim_detail::FlvToElementary;

namespace {
std::vector<char> bytes(std::initializer_list<int> v) {
    std::vector<char> out;
    for (int b : v) out.push_back(char(b));
    return out;
}
}  // namespace

TEST(FlvToElementary, AvcTagsBecomeAnnexB) {
    FlvToElementary tags;
    const uint8_t header[] = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 2, 0x67, 0x42, 1, 0, 2, 0x68, 0xce};
    EXPECT_EQ(tags.video(header, sizeof header), bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce}));
    const uint8_t nalus[] = {0x27, 1, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x9a, 0, 0, 0, 1, 0x06};
    EXPECT_EQ(tags.video(nalus, sizeof nalus), bytes({0, 0, 0, 1, 0x41, 0x9a, 0, 0, 0, 1, 0x06}));
    const uint8_t cut[] = {0x27, 1, 0, 0, 0, 0, 0, 0, 9, 0x41};
    EXPECT_TRUE(tags.video(cut, sizeof cut).empty()) << "a length past the body";
    const uint8_t vp6[] = {0x14, 1, 0, 0, 0, 0, 0};
    EXPECT_TRUE(tags.video(vp6, sizeof vp6).empty());
}

TEST(FlvToElementary, AacFramesGetAnAdtsHeader) {
    FlvToElementary tags;
    const uint8_t raw[] = {0xaf, 1, 0x21, 0x10, 0x05};
    EXPECT_TRUE(tags.audio(raw, sizeof raw).empty()) << "no configuration yet";
    const uint8_t config[] = {0xaf, 0, 0x11, 0x90};  // AAC LC, 48 kHz, stereo
    EXPECT_TRUE(tags.audio(config, sizeof config).empty());
    // Length 3 + 7 = 10: profile 1 (LC) - 1, rate index 3, 2 channels.
    EXPECT_EQ(tags.audio(raw, sizeof raw), bytes({0xff, 0xf1, 0x4c, 0x80, 0x01, 0x5f, 0xfc, 0x21, 0x10, 0x05}));
}

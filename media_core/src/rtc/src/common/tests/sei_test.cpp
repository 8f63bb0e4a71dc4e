/*
 * Checks the size calculation and the parser for SEI units that carry user data behind a 16-byte
 * UUID. Units are assembled byte by byte with a counting payload, so a returned pointer and length
 * can be checked at both ends. The parser reports through three channels: the pointer, the size
 * and a flag for the alternate UUID.
 */
#include <gtest/gtest.h>


#include "common/Utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kStandard[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                               0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef};
// Differs from kStandard in bytes 11 and 13 only, so the comparison has to reach that far.
const uint8_t kAlternate[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                0x96, 0x2c, 0xd8, 0x21, 0xd9, 0x22, 0xee, 0xef};

Bytes unit(uint8_t header, uint8_t type, const Bytes& sizeBytes, const uint8_t* uuid, size_t payload) {
    Bytes b;
    b.reserve(2 + sizeBytes.size() + 16 + payload + 1);
    b.push_back(header);
    b.push_back(type);
    b.insert(b.end(), sizeBytes.begin(), sizeBytes.end());
    b.insert(b.end(), uuid, uuid + 16);
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<uint8_t>(i));
    b.push_back(0x80);
    return b;
}

TEST(SeiUtils, SizeTable) {
    // The values fit 2 header bytes, the size bytes, 16 for the UUID, the payload and 1 closing
    // byte, rounded up to even. Payload 11 gives 31, so 32. Payload 240 makes the size 256, which
    // takes two size bytes: 261, so 262.
    const std::pair<uint32_t, int> cases[] = {{10, 30}, {11, 32}, {239, 260}, {240, 262}, {0, 20}};
    for (auto& c : cases) EXPECT_EQ(SeiUtils::seiSize(c.first), c.second) << c.first;
}

TEST(SeiUtils, ParseTable) {
    Bytes bigUuid(18);
    // The size covers UUID and payload and is the sum of its bytes: FF FF 02 is 255 + 255 + 2 =
    // 512, or 16 + 496. A UUID that matches neither constant is still accepted, with the flag
    // false.
    struct Case {
        const char* name;
        Bytes bytes;
        int size;  // -1: null
        bool alternate;
    } cases[] = {
        {"standard", unit(0x06, 5, {26}, kStandard, 10), 10, false},
        {"alternate", unit(0x06, 5, {26}, kAlternate, 10), 10, true},
        {"other uuid", unit(0x06, 5, {26}, bigUuid.data(), 10), 10, false},
        {"ref bits 0x26", unit(0x26, 5, {20}, kStandard, 4), 4, false},
        {"ref bits 0x66", unit(0x66, 5, {20}, kStandard, 4), 4, false},
        {"not sei", unit(0x05, 5, {20}, kStandard, 4), -1, false},
        {"payload type 4", unit(0x06, 4, {20}, kStandard, 4), -1, false},
        {"ff ff 02", unit(0x06, 5, {0xFF, 0xFF, 0x02}, kStandard, 496), 496, false},
        {"uuid only", unit(0x06, 5, {16}, kAlternate, 0), -1, true},
        {"cut short", Bytes(), -1, false},
    };
    Bytes cut = unit(0x06, 5, {26}, kStandard, 10);
    // The size byte still promises 26 bytes, but only 16 + 9 are left.
    cut.resize(2 + 1 + 16 + 9);
    // Index 9 is the "cut short" row; a row inserted before it shifts this index.
    cases[9].bytes = cut;
    for (Case& c : cases) {
        int size = -7;
        // Starting from the opposite value makes a flag that was never written fail the check.
        bool alt = !c.alternate;
        const uint8_t* p = SeiUtils::parseSei(c.bytes.data(), static_cast<int>(c.bytes.size()), &size, &alt);
        if (c.size < 0) {
            EXPECT_EQ(p, nullptr) << c.name;
        } else {
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_EQ(size, c.size) << c.name;
            EXPECT_EQ(p[0], 0) << c.name;
            EXPECT_EQ(p[size - 1], static_cast<uint8_t>(size - 1)) << c.name;
        }
        if (std::string(c.name) == "uuid only" || c.size >= 0) {
            EXPECT_EQ(alt, c.alternate) << c.name;
        }
    }
}

}  // namespace

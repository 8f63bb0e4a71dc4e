#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_shared/transport/StunMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes writeAll(const StunMessage& m, const std::string& key) {
    Bytes b(m.length());
    int n = m.write(b.data(), static_cast<int>(b.size()), key);
    EXPECT_EQ(n, static_cast<int>(b.size()));
    return b;
}

std::unique_ptr<StunMessage> parse(const Bytes& b) { return std::unique_ptr<StunMessage>(StunMessage::parse(b.data(), b.size())); }

Bytes hex(const char* text) {
    Bytes out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (isxdigit(static_cast<unsigned char>(*p))) digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// RFC 5769 2.1: sample request (short-term credentials).
const char* kVectorRequest =
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf";
// RFC 5769 2.2: sample IPv4 response.
const char* kVectorResponse =
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96";
const char* kVectorPassword = "VOkJxbRl1RmTxUk/WvJxBt";

TEST(StunMessage, EmptyMessageLayout) {
    StunMessage m(kStunRequest, kStunMethodBinding, kTid);
    EXPECT_EQ(m.length(), 52);
    Bytes b = writeAll(m, "key");
    ASSERT_EQ(b.size(), 52u);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x01);
    EXPECT_EQ((b[2] << 8) | b[3], 32);
    EXPECT_EQ((b[20] << 8) | b[21], 0x0008);
    EXPECT_EQ((b[44] << 8) | b[45], 0x8028);
    // The HMAC was taken with the length field at 24.
    uint8_t mac[20];
    StunMessage::computeIntegrity(b.data(), 20, "key", mac);
    EXPECT_EQ(0, memcmp(mac, b.data() + 24, 20));
    EXPECT_TRUE(StunMessage::verifyIntegrity(b.data(), b.size(), "key"));
    EXPECT_FALSE(StunMessage::verifyIntegrity(b.data(), b.size(), "other"));
    // Small buffers are refused untouched.
    Bytes small(51, 0xEE);
    EXPECT_EQ(m.write(small.data(), 51, "key"), -1);
    EXPECT_EQ(small, Bytes(51, 0xEE));
}

TEST(StunMessage, AttributeEncodings) {
    StunMessage m(kStunRequest, kStunMethodBinding, kTid);
    m.addUsername("abcd", "wxyz");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    inet_pton(AF_INET, "192.168.1.2", &a.sin_addr);
    m.addXorMappedAddress(a);
    Bytes b = writeAll(m, "k");
    EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 36), hex("00 06 00 09 77 78 79 7a 3a 61 62 63 64 00 00 00"));
    EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 48), hex("00 20 00 08 00 01 32 9A E1 BA A5 40"));
    auto p = parse(b);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->username(), "wxyz:abcd");
    sockaddr_in back{};
    ASSERT_TRUE(p->xorMappedAddress(&back));
    EXPECT_EQ(back.sin_port, a.sin_port);
    EXPECT_EQ(back.sin_addr.s_addr, a.sin_addr.s_addr);
}

TEST(StunMessage, BindingRequestAndResponseSizes) {
    StunMessage req(kStunRequest, kStunMethodBinding, kTid);
    req.addUsername("abcd", "wxyz");
    req.addUInt64(kStunAttrIceControlled, 1, 0);
    req.addUInt32(kStunAttrPriority, 0x1FFFFFF);
    Bytes b = writeAll(req, "remotepwd");
    EXPECT_EQ(b.size(), 88u);
    std::unique_ptr<StunMessage> resp(req.createResponse());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    resp->addXorMappedAddress(a);
    Bytes r = writeAll(*resp, "localpwd");
    EXPECT_EQ(r.size(), 64u);
    EXPECT_EQ(r[0], 0x01);
    EXPECT_EQ(r[1], 0x01);
    EXPECT_EQ(0, memcmp(r.data() + 8, kTid, 12));
    const StunAttribute* ctl = req.findAttribute(kStunAttrIceControlled);
    ASSERT_TRUE(ctl);
    EXPECT_EQ(Bytes(ctl->value.begin(), ctl->value.end()), hex("00 00 00 00 00 00 00 01"));
    EXPECT_FALSE(req.hasAttribute(kStunAttrFingerprint));
}

TEST(StunMessage, ParseRules) {
    StunMessage m(kStunRequest, kStunMethodBinding, kTid);
    m.addUInt32(kStunAttrPriority, 7);
    Bytes good = writeAll(m, "k");  // PRIORITY, MI, FINGERPRINT
    Bytes header(good.begin(), good.begin() + 20);
    header[2] = header[3] = 0;

    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    };
    Bytes endsWithMi(good.begin(), good.end() - 8);
    Bytes priorityAfterMi = endsWithMi;
    for (uint8_t x : hex("00 24 00 04 00 00 00 01")) priorityAfterMi.push_back(x);
    Bytes afterFingerprint = good;
    for (uint8_t x : hex("00 24 00 04 00 00 00 01")) afterFingerprint.push_back(x);
    Bytes topBit = header;
    topBit[0] |= 0x80;
    Bytes badCookie = header;
    badCookie[4] = 0x22;
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes overrun = header;
    for (uint8_t x : hex("00 24 00 08 00 00 00 01")) overrun.push_back(x);
    Bytes missingPad = header;
    for (uint8_t x : hex("00 06 00 03 61 62 63")) missingPad.push_back(x);
    const std::vector<Case> cases = {
        {"header only", header, true},
        {"21 bytes", Bytes(good.begin(), good.begin() + 21), false},
        {"23 bytes", Bytes(good.begin(), good.begin() + 23), false},
        {"full", good, true},
        {"ends with MI", endsWithMi, true},
        {"priority after MI", priorityAfterMi, false},
        {"attribute after fingerprint", afterFingerprint, false},
        {"top bit", topBit, false},
        {"bad cookie", badCookie, false},
        {"trailing byte", trailing, false},
        {"attribute past end", overrun, false},
        {"missing padding", missingPad, false},
    };
    for (const Case& c : cases) {
        auto p = parse(c.bytes);
        EXPECT_EQ(bool(p), c.ok) << c.name;
    }
    auto h = parse(header);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->attributes().empty());

    // Any changed byte before the fingerprint is caught.
    for (size_t i = 0; i + 8 < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        EXPECT_FALSE(parse(bad)) << "byte " << i;
    }
}

TEST(StunMessage, Rfc5769Vectors) {
    Bytes req = hex(kVectorRequest);
    ASSERT_EQ(req.size(), 108u);
    auto p = parse(req);
    ASSERT_TRUE(p) << "fingerprint of the sample request";
    EXPECT_EQ(p->messageClass(), kStunRequest);
    EXPECT_EQ(p->method(), kStunMethodBinding);
    EXPECT_EQ(p->username(), "evtj:h6vY");
    EXPECT_TRUE(StunMessage::verifyIntegrity(req.data(), req.size(), kVectorPassword));
    EXPECT_FALSE(StunMessage::verifyIntegrity(req.data(), req.size(), "VOkJxbRl1RmTxUk/WvJxBT"));
    uint8_t mac[20];
    StunMessage::computeIntegrity(req.data(), 76, kVectorPassword, mac);
    EXPECT_EQ(0, memcmp(mac, req.data() + 80, 20));

    Bytes resp = hex(kVectorResponse);
    ASSERT_EQ(resp.size(), 80u);
    auto r = parse(resp);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->messageClass(), kStunSuccess);
    sockaddr_in mapped{};
    ASSERT_TRUE(r->xorMappedAddress(&mapped));
    char text[32];
    inet_ntop(AF_INET, &mapped.sin_addr, text, sizeof(text));
    EXPECT_STREQ(text, "192.0.2.1");
    EXPECT_EQ(ntohs(mapped.sin_port), 32853);
    EXPECT_TRUE(StunMessage::verifyIntegrity(resp.data(), resp.size(), kVectorPassword));
    StunMessage::computeIntegrity(resp.data(), 48, kVectorPassword, mac);
    EXPECT_EQ(0, memcmp(mac, resp.data() + 52, 20));

    // Rebuilding the response with our writer reproduces it byte for byte
    // (its SOFTWARE padding is the only part we cannot repeat: zero it in
    // both and compare the rest through our own integrity and fingerprint).
    StunMessage again(kStunSuccess, kStunMethodBinding, resp.data() + 8);
    const StunAttribute* sw = r->findAttribute(0x8022);
    ASSERT_TRUE(sw);
    again.addBytes(0x8022, sw->value.data(), sw->length);
    again.addXorMappedAddress(mapped);
    Bytes ours = writeAll(again, kVectorPassword);
    ASSERT_EQ(ours.size(), resp.size());
    Bytes zeroPadded = resp;
    zeroPadded[35] = 0;
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 48), Bytes(zeroPadded.begin(), zeroPadded.begin() + 48));
    EXPECT_TRUE(StunMessage::verifyIntegrity(ours.data(), ours.size(), kVectorPassword));
}

TEST(StunMessage, CreateResponseKeepsTransaction) {
    StunMessage req(kStunRequest, kStunMethodBinding, kTid);
    std::unique_ptr<StunMessage> resp(req.createResponse());
    Bytes b = writeAll(*resp, "k");
    EXPECT_EQ((b[0] << 8) | b[1], 0x0101);
    EXPECT_EQ(0, memcmp(b.data() + 8, kTid, 12));
    EXPECT_FALSE(StunMessage::isStun(b.data(), 19));
}

}  // namespace

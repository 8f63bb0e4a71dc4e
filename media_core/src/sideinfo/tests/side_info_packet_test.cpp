// Side-information packets and message-store texts, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "rtc_base/base64.h"
#include "side_info_packet.h"

using namespace yalo::sideinfo;

namespace {

// Writes at most n bytes as hex pairs. The casts matter where char is signed: shifting 0x90 as a
// negative value would give a negative index into the digits.
std::string hex(const std::string& bytes, size_t n = std::string::npos) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < n; ++i) {
        if (!out.empty()) out += ' ';
        out += d[(uint8_t(bytes[i]) >> 4)];
        out += d[uint8_t(bytes[i]) & 15];
    }
    return out;
}

ParsedPacket parse(const std::string& p) { return parsePacket(reinterpret_cast<const uint8_t*>(p.data()), p.size()); }

}  // namespace

TEST(SideInfoPacket, GoldenRecords) {
    std::string data;
    ASSERT_TRUE(appendDataRecord(data, 21, "abc", 3, false));
    ASSERT_TRUE(appendDataRecord(data, 22, "", 0, false));
    ASSERT_TRUE(appendDataRecord(data, 23, "hello", 5, false));
    // A record is a 6-byte head plus its data: 9 + 6 + 11 = 26. The 21 bytes compared next end
    // right after the third head.
    EXPECT_EQ(26u, data.size());
    EXPECT_EQ("90 00 00 15 00 03 61 62 63 90 00 00 16 00 00 90 00 00 17 00 05", hex(data, 21));

    std::string marked;
    // The mark adds 0x40 to the first byte, turning 90 into D0, and leaves id and length as they
    // were.
    appendDataRecord(marked, 21, "abc", 3, true);
    EXPECT_EQ("D0 00 00 15 00 03", hex(marked, 6));

    // A ping is a bare head with type 0 and length 0; 300 is 0x12C.
    EXPECT_EQ("00 00 01 2C 00 00", hex(pingPacket(300, false)));
    EXPECT_EQ("40 00 01 2C 00 00", hex(pingPacket(300, true)));

    // Layout: type and id in 4 bytes, offset in 4, server seconds in 4 and wall time in 8, high
    // byte first. 65000 is FD E8, and the server time is room start plus offset, cut to whole
    // seconds.
    const std::string time = timePacket(300, 65000, 1700000000000ull, 0x0102030405060708ull);
    ASSERT_EQ(20u, time.size());
    // 1 700 000 065 = 0x6553F141
    EXPECT_EQ("A0 00 01 2C 00 00 FD E8 65 53 F1 41 01 02 03 04 05 06 07 08", hex(time));

    // Ids keep to 28 bits and never spill into the type.
    EXPECT_EQ("0F FF FF FF 00 00", hex(pingPacket(0xFFFFFFFFu, false)));
    // One byte over the limit. The refusal must leave the buffer untouched, or a half-written head
    // would spoil the records around it.
    std::string big(kMaxInBandLength + 1, 'x');
    std::string refused;
    EXPECT_FALSE(appendDataRecord(refused, 1, big.data(), big.size(), false));
    EXPECT_TRUE(refused.empty());
}

TEST(SideInfoPacket, ParseRoundTrips) {
    std::string data;
    appendDataRecord(data, 41, "one", 3, false);
    // Marked and unmarked records may share one packet, and an empty record sits between two
    // others without upsetting their positions.
    appendDataRecord(data, 42, "", 0, true);
    appendDataRecord(data, 43, "three", 5, false);
    ParsedPacket p = parse(data);
    ASSERT_EQ(ParsedPacket::Data, p.kind);
    ASSERT_EQ(3u, p.records.size());
    const uint32_t ids[] = {41, 42, 43};
    const char* texts[] = {"one", "", "three"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i], p.records[i].id);
        // A parsed record gives a position and length within the packet rather than its bytes, so
        // the packet has to be kept for as long as the records are read.
        EXPECT_EQ(texts[i], data.substr(p.records[i].position, p.records[i].length));
    }

    p = parse(timePacket(7, 65000, 1700000000000ull, 123456789ull));
    ASSERT_EQ(ParsedPacket::Time, p.kind);
    EXPECT_EQ(uint32_t(kTime), p.type);
    EXPECT_EQ(7u, p.id);
    EXPECT_EQ(65000u, p.offset);
    EXPECT_EQ(1700000065u, p.serverSeconds);
    EXPECT_EQ(123456789ull, p.wallMs);

    for (bool mark : {false, true}) {
        p = parse(pingPacket(300, mark));
        ASSERT_EQ(ParsedPacket::Ping, p.kind);
        EXPECT_EQ(300u, p.id);
        // The mark changes the type but not the kind, so code that looks only at the kind treats
        // both pings alike.
        EXPECT_EQ(mark ? uint32_t(kPingNew) : uint32_t(kPing), p.type);
    }
}

TEST(SideInfoPacket, MalformedPacketsAreRefused) {
    // The records take 10 and 8 bytes. Cutting at 9 loses the last byte of the first, cutting at
    // 17 the last byte of the second.
    std::string two;
    appendDataRecord(two, 1, "abcd", 4, false);
    appendDataRecord(two, 2, "ef", 2, false);
    std::string time = timePacket(1, 2, 3, 4);
    struct Case {
        const char* name;
        std::string bytes;
        ParsedPacket::Kind kind;
    } cases[] = {
        {"empty", "", ParsedPacket::Invalid},
        {"short head", std::string("\x90\x00\x00", 3), ParsedPacket::Invalid},
        {"head without length", std::string("\x90\x00\x00\x01", 4), ParsedPacket::Invalid},
        {"first record cut", two.substr(0, 9), ParsedPacket::Invalid},
        {"second record cut", two.substr(0, two.size() - 1), ParsedPacket::Invalid},
        {"trailing bytes", two + std::string("\x90\x00", 2), ParsedPacket::Invalid},
        {"length beyond packet", std::string("\x90\x00\x00\x01\xFF\xFF", 6) + "x", ParsedPacket::Invalid},
        {"short time", time.substr(0, 12), ParsedPacket::Invalid},
        {"long time", time + "x", ParsedPacket::Invalid},
        {"long ping", pingPacket(3, false) + "x", ParsedPacket::Invalid},
        {"other type", std::string("\x50\x00\x00\x01\x00\x00", 6), ParsedPacket::Unknown},
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the packet, so reads past it trip the sanitizer.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
        std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
        // The empty case passes a null pointer, so the parser has to check the size before it
        // reads.
        ParsedPacket p = parsePacket(c.bytes.empty() ? nullptr : copy.get(), c.bytes.size());
        EXPECT_EQ(c.kind, p.kind) << c.name;
        // Refusal is all or nothing: a whole first record is not reported when the second is cut.
        EXPECT_TRUE(p.records.empty()) << c.name;
    }
}

TEST(SideInfoStore, RequestTextsAndTagRule) {
    StoreIdentity who;
    // The largest 64-bit value, which would come out negative if it were formatted as signed.
    who.uid = 18446744073709551615ull;
    who.roomId = "r1";
    who.appId = "a1";
    who.token = "tk";
    const std::string q = "?uid=18446744073709551615&roomId=r1&appId=a1&token=tk";
    for (const std::string tag : {"", "blue"}) {
        who.tag = tag;
        // An empty tag leaves the parameter out altogether. The request for the maximum id carries
        // no tag in either case.
        const std::string t = tag.empty() ? "" : "&tag=" + tag;
        EXPECT_EQ("/msgstore/maxmsgid" + q, maxMsgIdPath(who));
        EXPECT_EQ("/msgstore/setstartts" + q + "&startTs=1700000000000" + t, setStartTsPath(who, 1700000000000ull));
        EXPECT_EQ("/msgstore/addmsg" + q + t, addMsgPath(who));
        EXPECT_EQ("/msgstore/pullmsg" + q + "&fromMsgId=41&toMsgId=43" + t, pullMsgPath(who, 41, 43));
    }
    // Values with query characters are percent-encoded; unreserved ones go out as they are.
    who.roomId = "r 1&x=2";
    who.appId = "a-1._~";
    who.token = "t/k+=#";
    who.tag = "b&admin=1";
    EXPECT_EQ("/msgstore/addmsg?uid=18446744073709551615&roomId=r%201%26x%3D2&appId=a-1._~&token=t%2Fk%2B%3D%23"
              "&tag=b%26admin%3D1",
              addMsgPath(who));
}

TEST(SideInfoStore, AddMsgBody) {
    const std::string json = addMsgJson({StoreMessage{11, 5, "abc"}});
    EXPECT_EQ("[\n\t{\n\t\t\"data\" : \"YWJj\",\n\t\t\"id\" : 11,\n\t\t\"offset\" : 5\n\t}\n]", json);
    const std::string body = addMsgBody(json);
    ASSERT_EQ(0u, body.find("msgList="));
    EXPECT_EQ(json, rtc::Base64::Decode(body.substr(8), rtc::Base64::DO_STRICT));
    // From position 8 on there is only Base64, with no line breaks and no percent-encoding.
    EXPECT_EQ(std::string::npos, body.find_first_of("%\n", 8));
}

TEST(SideInfoStore, ReplyReading) {
    // Numbers must be real, non-negative numbers: -1 and the string "12" are bad values, not zero
    // or twelve. A comment after the object is tolerated.
    struct Case {
        const char* body;
        ReplyStatus status;
        uint32_t maxId;
        uint64_t startTs;
    } cases[] = {
        {"{\"errNo\":0,\"maxId\":120,\"startTs\":5000,\"Ts\":65000}", ReplyStatus::Ok, 120, 5000},
        {"{\"errNo\":0,\"maxId\":0,\"startTs\":0,\"Ts\":1} // c", ReplyStatus::Ok, 0, 0},
        {"<html>", ReplyStatus::Unparsable, 0, 0},
        {"null", ReplyStatus::Null, 0, 0},
        {"{\"errNo\":3}", ReplyStatus::ErrNo, 0, 0},
        {"{\"errNo\":0,\"maxId\":-1}", ReplyStatus::BadValue, 0, 0},
        {"{\"errNo\":0,\"maxId\":\"12\"}", ReplyStatus::BadValue, 0, 0},
        {"{\"errNo\":\"x\"}", ReplyStatus::BadValue, 0, 0},
        {"[1]", ReplyStatus::BadValue, 0, 0},
    };
    for (const Case& c : cases) {
        MaxIdReply r;
        int errNo = 0;
        EXPECT_EQ(c.status, parseMaxIdReply(c.body, r, errNo)) << c.body;
        // The fields are compared only for a good reply; for the others the status alone counts.
        if (c.status == ReplyStatus::Ok) {
            EXPECT_EQ(c.maxId, r.maxId) << c.body;
            EXPECT_EQ(c.startTs, r.startTs) << c.body;
        }
    }
    int errNo = 0;
    // A null reply is accepted here, whereas the reader of the maximum id reports it as Null
    // because it needs the values.
    EXPECT_EQ(ReplyStatus::Ok, parseAddMsgReply("null", errNo));
    EXPECT_EQ(ReplyStatus::ErrNo, parseAddMsgReply("{\"errNo\":7}", errNo));
    EXPECT_EQ(7, errNo);
    EXPECT_EQ(ReplyStatus::Unparsable, parseAddMsgReply("", errNo));

    std::vector<PulledMessage> list;
    // One entry that cannot be decoded does not spoil the reply. It stays in the list with decoded
    // false, which tells it apart from a message that is really empty.
    ASSERT_EQ(ReplyStatus::Ok,
              parsePullReply("{\"errNo\":0,\"msgList\":[{\"id\":41,\"data\":\"YW\\nJj\"},{\"id\":42,\"data\":\"YWI\"},"
                             "{\"id\":43,\"data\":\"\"},{\"id\":44,\"data\":\"!!!\"}],\"other\":1}",
                             list, errNo));
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ("abc", list[0].data);  // lax: the line break is skipped
    EXPECT_EQ("ab", list[1].data);   // lax: padding optional
    EXPECT_TRUE(list[2].decoded);    // an empty message stays an empty message
    EXPECT_FALSE(list[3].decoded);
    EXPECT_EQ(ReplyStatus::BadValue, parsePullReply("{\"msgList\":[{\"id\":\"x\",\"data\":\"\"}]}", list, errNo));
    // A non-zero errNo decides the result even though a list is present.
    EXPECT_EQ(ReplyStatus::ErrNo, parsePullReply("{\"errNo\":1,\"msgList\":[]}", list, errNo));
}

// The split is at the first underscore, so later ones belong to the user. Without an underscore
// the whole id is the user, and with nothing after it the user is empty.
TEST(SideInfoStore, UserPartOfStreamId) {
    EXPECT_EQ("42", userPartOf("room7_42"));
    EXPECT_EQ("42_x", userPartOf("room7_42_x"));
    EXPECT_EQ("host", userPartOf("host"));
    EXPECT_EQ("", userPartOf("room7_"));
}

// The side-information receiver: ordering, gaps fetched from the store double,
// duplicates, user times, the silence check and its lifecycle.
#include "MediaInfoReceiver.h"

#include "side_info_fixture.h"

using namespace yalo::sideinfo;
using sitest::waitUntil;

namespace {

// Packs the records back to back into one packet, without the mark bit. The result of
// appendDataRecord is not looked at, so a record above kMaxInBandLength would simply be absent
// from the packet.
std::string data(std::initializer_list<std::pair<uint32_t, std::string>> records) {
    std::string p;
    for (auto& r : records) appendDataRecord(p, r.first, r.second.data(), r.second.size(), false);
    return p;
}

class ReceiverTest : public sitest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        receiver = std::make_unique<MediaInfoReceiver>(clock.clock());
        receiver->setFailurePause(20);
    }
    // The receiver stops before the base class takes down the service and the event handler. It is
    // also declared ahead of mutex and callbacks, so those two are destroyed first and a check
    // callback arriving that late would touch dead members.
    void TearDown() override {
        receiver->stop();
        StoreFixture::TearDown();
    }
    // Through the packet queue, as the back ends hand packets over.
    void feed(const std::string& packet, const char* streamId = "room9_u1") {
        receiver->onMediaSideInfo(streamId, reinterpret_cast<const unsigned char*>(packet.data()), int(packet.size()));
    }
    // Parsed on the calling thread.
    void parse(const std::string& packet, const std::string& streamId = "room9_u1") {
        receiver->parseMediaInfo(streamId, reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    }
    // Starts with a callback that records what the silence check reports. It locks because the
    // receiver can call it while the test thread reads the vector.
    void startReceiver() {
        receiver->start([this](int code, std::string user) {
            std::lock_guard<std::mutex> lock(mutex);
            callbacks.emplace_back(code, user);
        });
    }

    std::unique_ptr<MediaInfoReceiver> receiver;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> callbacks;
};

TEST_F(ReceiverTest, DeliversInOrderAndFetchesGapsFromTheStore) {
    startReceiver();
    // The first ping sets the starting point: ids up to 40 count as passed, so 41 is the next to
    // deliver and the first pull later begins at 42.
    parse(pingPacket(40, false));
    EXPECT_EQ(40u, receiver->lastContinue());
    EXPECT_EQ(40u, receiver->lastMaxMsgId());
    parse(data({{41, "m41"}}));
    ASSERT_EQ((std::vector<int>{41}), recorder.ids());
    EXPECT_EQ("u1", recorder.received()[0].user);

    // Both messages are in the store before the packet that reveals the gap, since a pull may
    // begin as soon as 43 is parsed.
    store->storeMessage(42, "m42");
    store->storeMessage(43, "m43");
    parse(data({{43, "m43"}}));  // ahead: placeholders 42, 43, nothing delivered yet
    ASSERT_TRUE(waitUntil([&] { return recorder.ids().size() == 3; }));
    EXPECT_EQ((std::vector<int>{41, 42, 43}), recorder.ids());
    EXPECT_EQ("m42", recorder.received()[1].data);
    EXPECT_EQ("u1", recorder.received()[1].user);  // store copies go to the current user
    EXPECT_EQ("/msgstore/pullmsg?uid=77&roomId=room9&appId=app3&token=" + std::string(sitest::kToken) +
                  "&fromMsgId=42&toMsgId=43&tag=blue",
              service->requests("/msgstore/pullmsg").front().uri);

    parse(data({{43, "m43"}}));  // in-band repeat: dropped
    // "host" has no underscore, so the whole stream id is the user. Record 45 is empty but still a
    // message: it must be delivered with empty data, or 46 would wait behind it.
    parse(data({{44, "m44"}, {45, ""}, {46, "m46"}}), "host");  // three records in one pass
    EXPECT_EQ((std::vector<int>{41, 42, 43, 44, 45, 46}), recorder.ids());
    // Index 4 is id 45, because delivery began at 41.
    EXPECT_EQ("host", recorder.received()[4].user);
    EXPECT_EQ("", recorder.received()[4].data);
    EXPECT_GE(logs.count("discard msg,msgId:43"), 1);
}

TEST_F(ReceiverTest, PlaceholdersFillInBandWhileTheStoreIsDown) {
    // With each pull failing, whatever is delivered before the fault is cleared can only have come
    // from packets.
    service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::withStatus(500));
    startReceiver();
    parse(pingPacket(40, false));
    // 43 arrives while 41 is expected, so it only opens placeholders for 41 to 43. A record that
    // opens its own placeholder loses its bytes; one that meets an existing placeholder, as 42
    // does next, is held.
    parse(data({{43, "m43"}}));
    EXPECT_EQ(43u, receiver->lastMaxMsgId());
    parse(data({{42, "m42"}}));
    EXPECT_TRUE(recorder.ids().empty());
    // Closes the gap: 41 goes out, the held 42 follows at once, and 43 still blocks because its
    // placeholder has no data.
    parse(data({{41, "m41"}}));
    EXPECT_EQ((std::vector<int>{41, 42}), recorder.ids());
    // 43's bytes were not kept: the store brings it once it answers.
    store->storeMessage(43, "m43");
    service->clearFaults("/msgstore/pullmsg");
    ASSERT_TRUE(waitUntil([&] { return recorder.ids().size() == 3; }));
    EXPECT_EQ("m43", recorder.received()[2].data);
    EXPECT_EQ(43u, receiver->lastContinue());
}

TEST_F(ReceiverTest, LongMessagesComeWholeFromTheStore) {
    const std::string long3000(3000, 'x');
    const std::string long5000(5000, 'y');
    store->storeMessage(41, long3000);
    store->storeMessage(42, long5000);
    startReceiver();
    feed(pingPacket(40, false));
    // Announces 41 without any data, which leaves the store as the only source for it.
    feed(pingPacket(41, false));
    ASSERT_TRUE(waitUntil([&] { return recorder.ids().size() == 1; }));
    EXPECT_EQ(long3000, recorder.received()[0].data);
    // The length is logged as too long, yet the message was delivered whole.
    EXPECT_GE(logs.count("data is too long, dataLen:3000"), 1);
    // A record longer than the record buffer is not taken from the packet.
    feed(data({{42, long5000}}));
    ASSERT_TRUE(waitUntil([&] { return recorder.ids().size() == 2; }));
    EXPECT_EQ(long5000, recorder.received()[1].data);
    // One pull per message at least: 42 was not announced until 41 had been delivered, so a single
    // request cannot have covered both.
    EXPECT_GE(service->requestCount("/msgstore/pullmsg"), 2u);
}

TEST_F(ReceiverTest, UserTimesAndOddRecords) {
    startReceiver();
    parse(timePacket(3, 65000, 1700000000000ull, 1), "room9_U");
    std::string marked = timePacket(3, 99, 0, 1);
    // The upper four bits of the first byte are the type, the lower four the top of the id. Id 3
    // leaves those at zero, so A0 becomes E0, a time packet with the mark bit 0x40. Its time is
    // not taken, which is why V stays at 0.
    marked[0] = char(0xE0);
    parse(marked, "room9_V");
    parse(std::string("\x50\x00\x00\x01\x00\x00", 6));
    // Too short for a record head, so it must not add to the count of the log line expected below.
    parse(std::string("\x90\x00", 2));
    EXPECT_EQ(65000u, receiver->getCurrentTimestamp("U"));
    EXPECT_EQ(0u, receiver->getCurrentTimestamp("V"));
    EXPECT_EQ(0u, receiver->getCurrentTimestamp("nobody"));
    EXPECT_EQ(1, logs.count("except media info,msgid:1 type:5"));
    // The time packet carried id 3, but only pings and data records raise the highest id.
    EXPECT_EQ(0u, receiver->lastMaxMsgId());
    // An id far beyond everything known makes no placeholders.
    parse(pingPacket(40, false));
    // The largest id that fits in 28 bits, 268435455. A jump this wide is ignored, while the steps
    // of 99999 in PingFloodStaysWithinTheBounds are accepted.
    parse(pingPacket(0x0FFFFFFF, false));
    parse(data({{0x0FFFFFF0, "x"}}));
    EXPECT_EQ(40u, receiver->lastMaxMsgId());
    // 41 goes out at once, which shows that the ignored ids left no gap to wait for.
    parse(data({{41, "m41"}}));
    EXPECT_EQ((std::vector<int>{41}), recorder.ids());
}

TEST_F(ReceiverTest, SilenceCheckOnTheInjectedClock) {
    startReceiver();
    // The user part of this stream id is what the callback reports at the end.
    parse(data({{5, "x"}}), "room9_host7");
    receiver->startCheckMediaInfo(true);
    // Exactly 20000 ms of silence is not enough; the check fires at 20001. The sleep gives its
    // thread real time to act on the clock.
    clock.advance(20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    {
        // The inner block ends this lock before waitUntil runs, as its predicate locks the same
        // mutex on this thread.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(callbacks.empty());
    }
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !callbacks.empty();
    }));
    // Long enough to fire a second time if the check were still armed.
    clock.advance(30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(1u, callbacks.size());  // disarmed after calling
    EXPECT_EQ(-1, callbacks[0].first);
    EXPECT_EQ("host7", callbacks[0].second);
}

TEST_F(ReceiverTest, StartAndStopLeaveNothingStale) {
    service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::withStatus(500));
    startReceiver();
    int firstCalls = 0;
    receiver->start([&](int, std::string) { ++firstCalls; });  // second start: kept as it was
    parse(pingPacket(40, false));
    // Leaves 41 to 43 pending against a failing store, so that stop has unfinished state to
    // forget.
    parse(data({{43, "m43"}}));
    EXPECT_EQ(43u, receiver->lastMaxMsgId());
    receiver->stop();
    feed(data({{1, "while stopped"}}));  // dropped: nobody parses it
    startReceiver();
    // 10 lies below the earlier maximum of 43. It can serve as a new starting point only because
    // the restart cleared the old ids.
    parse(pingPacket(10, false));
    parse(data({{11, "m11"}}));
    parse(data({{12, "m12"}}));
    // Four failure pauses of 20 ms, time for a leftover pull or the packet fed while stopped to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ((std::vector<int>{11, 12}), recorder.ids());
    EXPECT_EQ(0, logs.count("error msg id:"));
    EXPECT_EQ(0, firstCalls);
}

// Pings naming ids far ahead (from whoever publishes a pulled stream) keep
// the pending ids and held bytes within their bounds.
TEST_F(ReceiverTest, PingFloodStaysWithinTheBounds) {
    service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::withStatus(500));
    receiver->setPendingBounds(64, 4096);
    startReceiver();
    parse(pingPacket(40, false));
    uint32_t id = 40;
    // Each ping jumps 99999 ids, far over the bound of 64, and so causes one give-up and one log
    // line. The last id is 40 + 100 * 99999 = 9999940.
    for (int i = 0; i < 100; ++i) parse(pingPacket(id += 99999, false));
    EXPECT_EQ(id, receiver->lastMaxMsgId());
    EXPECT_LE(receiver->peakPendingIds(), 64u);
    // Of the 9999900 ids announced after 40, the newest 64 still wait and 9999836 were dropped.
    EXPECT_EQ(uint64_t(id - 40 - 64), receiver->droppedIds());
    EXPECT_EQ(100, logs.count("pending ids given up beyond the bound"));
    // Ids given up count as passed, so the next one to deliver is id - 63.
    EXPECT_EQ(id - 64, receiver->lastContinue());
    // Messages after the flood still arrive, in order, once each.
    parse(data({{id, "last"}}));
    parse(data({{id - 63, "first"}}));
    for (uint32_t k = id - 62; k < id; ++k) parse(data({{k, "m"}}));
    ASSERT_EQ(64u, recorder.ids().size());
    for (size_t k = 0; k < 64; ++k) EXPECT_EQ(int(id - 63 + k), recorder.ids()[k]);
    EXPECT_EQ("first", recorder.received().front().data);
    EXPECT_EQ("last", recorder.received().back().data);
}

// Within the bounds: the oldest ids are given up first and held messages
// passed on the way go out in order, each once.
TEST_F(ReceiverTest, BoundsGiveUpTheOldestAndKeepTheOrder) {
    service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::withStatus(500));
    // At most 5 pending ids and 8 held bytes. The pings below exceed the first bound, the
    // four-byte messages the second.
    receiver->setPendingBounds(5, 8);
    startReceiver();
    parse(pingPacket(40, false));
    parse(pingPacket(50, false));  // 41..45 given up: 46..50 wait
    EXPECT_EQ(45u, receiver->lastContinue());
    // Four bytes in shuffled order, within the byte bound. All of them wait for 46.
    parse(data({{48, "c"}, {47, "b"}, {50, "e"}, {49, "d"}}));
    EXPECT_TRUE(recorder.ids().empty());
    parse(data({{46, "a"}}));
    EXPECT_EQ((std::vector<int>{46, 47, 48, 49, 50}), recorder.ids());
    parse(pingPacket(60, false));  // 51..55 given up: 56..60 wait
    // 4 + 4 = 8 bytes is exactly the bound, so nothing is given up yet.
    parse(data({{57, "aaaa"}, {58, "bbbb"}}));
    EXPECT_EQ(5u, recorder.ids().size());
    parse(data({{59, "cccc"}}));  // 12 bytes held: 56 is given up, 57..59 go out
    EXPECT_EQ((std::vector<int>{46, 47, 48, 49, 50, 57, 58, 59}), recorder.ids());
    parse(data({{58, "bbbb"}, {60, "dd"}}));  // a repeat is dropped
    EXPECT_EQ((std::vector<int>{46, 47, 48, 49, 50, 57, 58, 59, 60}), recorder.ids());
    EXPECT_EQ("aaaa", recorder.received()[5].data);
    // The peak may include the message that broke the bound: 4 + 4 + 4 = 12 before 56 is given up.
    EXPECT_LE(receiver->peakPendingBytes(), 12u);
    // 41 to 45, 51 to 55 and 56: 5 + 5 + 1.
    EXPECT_EQ(11u, receiver->droppedIds());
}

TEST_F(ReceiverTest, FailedFetchesPauseInsteadOfHammering) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"status 500", [&] { service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::withStatus(500)); }},
        {"garbage", [&] { service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::garbageResponse()); }},
        {"errNo", [&] { store->setStoreErrNo(3); }},
        {"unparsable", [&] { service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::withStatus(200, "{")); }},
    };
    // The pause outlasts the 300 ms watched per case, so a second or third retry in that window
    // would mean that a failure did not pause.
    receiver->setFailurePause(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clearRequests();
        c.arrange();
        startReceiver();
        parse(pingPacket(40, false));
        parse(pingPacket(45, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_GE(service->requestCount("/msgstore/pullmsg"), 1u);
        EXPECT_LE(service->requestCount("/msgstore/pullmsg"), 2u);
        // Stopping ends the round before the faults are lifted, and lets ping 40 act as a fresh
        // starting point in the next one.
        receiver->stop();
        service->clearAllFaults();
        store->setStoreErrNo(0);
    }
}

TEST_F(ReceiverTest, HandlerMayCallBackIntoTheReceiver) {
    // 41 arrives in a packet and 42 only through the store, so the hook runs on both delivery
    // paths.
    store->storeMessage(42, "m42");
    recorder.onInfo = [&] {
        // Both take the receiver's locks; neither may be held during delivery.
        receiver->getCurrentTimestamp("u1");
        const std::string ping = pingPacket(1, false);
        receiver->parseMediaInfo("x", reinterpret_cast<const uint8_t*>(ping.data()), ping.size());
    };
    startReceiver();
    feed(pingPacket(40, false));
    feed(data({{41, "m41"}}));
    feed(pingPacket(42, false));
    ASSERT_TRUE(waitUntil([&] { return recorder.ids().size() == 2; }));
    EXPECT_EQ((std::vector<int>{41, 42}), recorder.ids());
}

}  // namespace

// The host's side-information sender against the message store double, on a
// hand-driven clock.
#include "MediaInfoSender.h"

#include "side_info_fixture.h"

using namespace yalo::sideinfo;
using sitest::waitUntil;

namespace {

// Runs a sender against the store double and keeps a copy of each packet it hands to the send
// function. That function can run on the sender's own threads, so packets is touched only under
// mutex.
class SenderTest : public sitest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        sender = std::make_unique<MediaInfoSender>(clock.clock());
        sender->setFailurePause(20);
        sender->setSideInfoSendFunc([this](const unsigned char* b, int n) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.emplace_back(reinterpret_cast<const char*>(b), n);
            return 0;
        });
    }
    // Stopping comes first because the send function uses mutex and packets, which are declared
    // after sender and therefore destroyed before it.
    void TearDown() override {
        sender->stop();
        StoreFixture::TearDown();
    }
    // Returns a copy, so callers can walk the list while the sender goes on adding to it.
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
    // Ids of the data records of every data packet sent so far, one list per packet.
    std::vector<std::vector<uint32_t>> dataPackets() {
        std::vector<std::vector<uint32_t>> out;
        for (const std::string& p : sent()) {
            ParsedPacket parsed = parsePacket(reinterpret_cast<const uint8_t*>(p.data()), p.size());
            // Pings and time packets are skipped, which lets tests count data packets however many
            // pings went out in between.
            if (parsed.kind != ParsedPacket::Data) continue;
            out.emplace_back();
            for (auto& r : parsed.records) out.back().push_back(r.id);
        }
        return out;
    }
    size_t count() { return sent().size(); }
    int send(const std::string& text) {
        return sender->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    }
    // Gives the threads real time to act on the frozen clock.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

    std::unique_ptr<MediaInfoSender> sender;
    std::mutex mutex;
    std::vector<std::string> packets;
};

TEST_F(SenderTest, IdsFollowTheStoreAndPostsCarryAtMost51) {
    // The arguments are the highest stored id, the room's start time and the store's current time.
    // Here the room is 65000 - 5000 = 60000 ms old.
    store->setStoreTimes(0, 5000, 65000);
    EXPECT_EQ(11, send("early"));  // numbered afresh at start
    ASSERT_TRUE(sender->start(false));
    // Starting a running sender succeeds without asking the store again, hence the single request
    // counted next.
    EXPECT_TRUE(sender->start(false));
    EXPECT_EQ(1u, service->requestCount("/msgstore/maxmsgid"));
    EXPECT_EQ("/msgstore/maxmsgid?uid=77&roomId=room9&appId=app3&token=" + std::string(sitest::kToken),
              service->lastRequest("/msgstore/maxmsgid").uri);
    EXPECT_EQ(2, send("second"));
    // "early" and "second" hold ids 1 and 2, so message i gets id i + 3 and "m117" ends at 120.
    for (int i = 0; i < 118; ++i) send("m" + std::to_string(i));
    // One step past the flush timer; the clock stands still otherwise, so all 120 messages fall
    // into the same flush.
    clock.advance(201);
    ASSERT_TRUE(waitUntil([&] { return store->storedMessages().size() == 120; }));
    ASSERT_TRUE(waitUntil([&] { return sender->getSendDataListSize() == 0; }));
    const auto stored = store->storedMessages();
    EXPECT_EQ("early", stored.at(1));
    EXPECT_EQ("second", stored.at(2));
    EXPECT_EQ("m117", stored.at(120));
    std::vector<size_t> sizes;
    for (auto& b : store->addBatches()) sizes.push_back(b.size());
    // 120 messages split as 51 + 51 + 18. The limit applies to posts alone, as the in-band packet
    // below takes all of them.
    EXPECT_EQ((std::vector<size_t>{51, 51, 18}), sizes);
    // One in-band packet holds all 120 records, in id order.
    auto data = dataPackets();
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(120u, data[0].size());
    EXPECT_EQ(1u, data[0].front());
    EXPECT_EQ(120u, data[0].back());

    const auto post = service->lastRequest("/msgstore/addmsg");
    EXPECT_EQ("/msgstore/addmsg?uid=77&roomId=room9&appId=app3&token=" + std::string(sitest::kToken) + "&tag=blue",
              post.uri);
    EXPECT_EQ("application/x-www-form-urlencoded", post.header("Content-Type"));
    ASSERT_EQ(0u, post.body.find("msgList="));
    // The 8 skipped characters are the "msgList=" prefix.
    const std::string json = ytesting::StreamingServiceDouble::unbase64(post.body.substr(8));
    // The last post begins after two full ones, at id 2 * 51 + 1 = 103, which is message "m100".
    EXPECT_EQ(0u, json.find("[\n\t{\n\t\t\"data\" : \"bTEwMA==\",\n\t\t\"id\" : 103,\n\t\t\"offset\" : 60000\n\t}"))
        << json;
    EXPECT_EQ(60000, store->storedOffsets().at(103));
    // Sent before the time base was known, so it takes the offset the room had when the sender
    // started.
    EXPECT_EQ(60000, store->storedOffsets().at(1));  // timed at start
}

TEST_F(SenderTest, FlushesCoalesceAndGoOutAtOnceAfterAQuietSpell) {
    store->setStoreTimes(40, 5000, 65000);
    ASSERT_TRUE(sender->start(false));
    EXPECT_EQ(41, send("a"));
    // The clock is frozen, so only real time passes here. A sender that flushed without waiting
    // for its timer would be caught.
    settle();
    EXPECT_TRUE(dataPackets().empty());  // first flush waits for the flush timer
    clock.advance(201);
    ASSERT_TRUE(waitUntil([&] { return dataPackets().size() == 1; }));
    // The message must be stored before the clock moves on, since an unstored one is sent again
    // and would add a data packet.
    ASSERT_TRUE(waitUntil([&] { return sender->getSendDataListSize() == 0; }));
    clock.advance(250);  // quiet spell
    ASSERT_TRUE(waitUntil([&] { return count() >= 2; }));  // a ping
    EXPECT_EQ(pingPacket(41, false), sent().back());
    EXPECT_EQ(42, send("b"));
    ASSERT_TRUE(waitUntil([&] { return dataPackets().size() == 2; }));  // at the next turn, clock frozen
    EXPECT_EQ((std::vector<uint32_t>{42}), dataPackets()[1]);
    ASSERT_TRUE(waitUntil([&] { return sender->getSendDataListSize() == 0; }));
    // These follow the flush of "b" with no quiet spell between, so they wait for the timer and
    // share one packet.
    send("c");
    send("d");
    settle();
    EXPECT_EQ(2u, dataPackets().size());
    clock.advance(201);
    ASSERT_TRUE(waitUntil([&] { return dataPackets().size() == 3; }));
    EXPECT_EQ((std::vector<uint32_t>{43, 44}), dataPackets()[2]);
}

TEST_F(SenderTest, ResendsUntilStoredOnTheRoomModesPeriod) {
    for (auto mode : {yalo::RTC, yalo::RTMP}) {
        SCOPED_TRACE(yalo::roomModeToString(mode));
        yalo::engineRoomConfig().roomMode = mode;
        // Unstored messages are repeated after 1000 ms in RTMP mode and after 100 ms in RTC mode.
        const uint32_t period = mode == yalo::RTMP ? 1000 : 100;
        service->setStickyFault("/msgstore/addmsg", ytesting::Fault::withStatus(500));
        ASSERT_TRUE(sender->start(false));
        const int id = send("again");
        // Passes both the flush timer and the longer of the two periods, so the same step serves
        // either mode.
        clock.advance(1001);
        ASSERT_TRUE(waitUntil([&] { return !dataPackets().empty(); }));
        settle();
        // The number sent so far is taken as a base instead of assuming one, because the step
        // above may span several RTC periods.
        const size_t before = dataPackets().size();
        // Stays short of the period, then the 3 ms step takes the total to period + 1. For RTC
        // that is 98 ms without a resend and 101 ms with one.
        clock.advance(period - 2);
        settle();
        EXPECT_EQ(before, dataPackets().size());
        clock.advance(3);
        ASSERT_TRUE(waitUntil([&] { return dataPackets().size() == before + 1; }));
        EXPECT_EQ((std::vector<uint32_t>{uint32_t(id)}), dataPackets().back());
        // Once stored, only pings of the highest id go out.
        service->clearFaults("/msgstore/addmsg");
        ASSERT_TRUE(waitUntil([&] { return sender->getSendDataListSize() == 0; }));
        clock.advance(period + 1);
        ASSERT_TRUE(waitUntil([&] { return sent().back() == pingPacket(id, false); }));
        sender->stop();
        sender->setSideInfoSendFunc([this](const unsigned char* b, int n) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.emplace_back(reinterpret_cast<const char*>(b), n);
            return 0;
        });
        std::lock_guard<std::mutex> lock(mutex);
        // Packets left from this round would satisfy the next round's first wait before anything
        // had been sent.
        packets.clear();
    }
}

TEST_F(SenderTest, PingOnlyModePutsEachMessageInBandOnce) {
    yalo::engineRoomConfig().bNewMediaSideType = true;
    // The store keeps refusing, so the message stays unstored. In the ordinary mode that alone
    // would cause a resend each period.
    service->setStickyFault("/msgstore/addmsg", ytesting::Fault::withStatus(500));
    ASSERT_TRUE(sender->start(true));
    const int id = send("x");
    clock.advance(201);
    ASSERT_TRUE(waitUntil([&] { return dataPackets().size() == 1; }));
    // Three steps of 101 ms each pass the RTC resend period, giving three chances for an unwanted
    // repeat.
    for (int i = 0; i < 3; ++i) {
        clock.advance(101);
        settle();
    }
    EXPECT_EQ(1u, dataPackets().size());
    EXPECT_EQ(pingPacket(id, true), sent().back());
    // The first packet is the data record: its type byte 0x90 with the mark bit 0x40 gives 0xD0.
    EXPECT_EQ(0xD0, uint8_t(sent()[0][0]));
}

TEST_F(SenderTest, WarningsAreRaisedOutsideTheLock) {
    // The handler sends side information itself: a call under the sender's
    // lock would never return.
    std::atomic<int> reentered{0};
    recorder.onWarn = [&](int code) {
        if (code == 10001 && reentered++ == 0) send("from handler");
    };
    service->setStickyFault("/msgstore/addmsg", ytesting::Fault::withStatus(500));
    ASSERT_TRUE(sender->start(false));
    // The length warning is raised before send returns, so it can be checked without waiting.
    send(std::string(1500, 'L'));
    EXPECT_EQ(1, recorder.warningCount(10001));
    // With the long message and the one from the handler this makes 52 waiting, above the 50 that
    // the list size is compared with below.
    for (int i = 0; i < 50; ++i) send("w");
    clock.advance(201);
    ASSERT_TRUE(waitUntil([&] { return recorder.warningCount(10002) >= 2; }));  // on every failed turn
    EXPECT_GT(sender->getSendDataListSize(), 50);
    service->clearFaults("/msgstore/addmsg");
    ASSERT_TRUE(waitUntil([&] { return sender->getSendDataListSize() == 0; }));
    // The long message is warned about but neither cut nor refused.
    EXPECT_EQ(std::string(1500, 'L'), store->storedMessages().at(1));
}

TEST_F(SenderTest, OversizeMessagesTravelThroughTheStoreOnly) {
    ASSERT_TRUE(sender->start(false));
    // A record's length field has 16 bits and ends at 65535, so 70000 bytes cannot be described in
    // a packet.
    const std::string huge(70000, 'h');
    const int big = send(huge);
    const int small = send("s");
    clock.advance(201);
    ASSERT_TRUE(waitUntil([&] { return store->storedMessages().size() == 2; }));
    EXPECT_EQ(huge, store->storedMessages().at(big));
    // The big id appears in no data packet, and the small message is not held back by it.
    for (const auto& ids : dataPackets()) EXPECT_EQ((std::vector<uint32_t>{uint32_t(small)}), ids);
    // Rules out that a shortened piece of the big message went in-band.
    for (const std::string& p : sent()) EXPECT_LT(p.size(), 100u);
}

TEST_F(SenderTest, TimeBaseAndStartTime) {
    // With a known start time the offset is 65000 - 5000 = 60000. A start time of 0 means that
    // none is set: the sender takes the store's current time, writes it back and begins at offset
    // 0.
    struct Case {
        int64_t startTs, ts;
        uint64_t roomStart;
        uint32_t offset;
        bool setsStart;
    } cases[] = {
        {5000, 65000, 5000, 60000, false},
        {0, 65000, 65000, 0, true},
    };
    // The fixture turns time records off; this test reads one, so they have to be on before start.
    yalo::engineRoomConfig().bSkipTimeRecord = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startTs);
        service->clearRequests();
        store->setStoreTimes(7, c.startTs, c.ts);
        MediaInfoSender s(clock.clock());
        std::vector<std::string> got;
        std::mutex m;
        s.setSideInfoSendFunc([&](const unsigned char* b, int n) {
            std::lock_guard<std::mutex> lock(m);
            got.emplace_back(reinterpret_cast<const char*>(b), n);
            return 0;
        });
        ASSERT_TRUE(s.start(false));
        EXPECT_EQ(c.roomStart, s.roomStartTs());
        EXPECT_EQ(c.roomStart, sdkRoomStartTs.load());
        EXPECT_EQ(c.offset, s.currentOffset());
        EXPECT_EQ(c.setsStart ? 1u : 0u, service->requestCount("/msgstore/setstartts"));
        if (c.setsStart) {
            EXPECT_EQ(65000, store->storeStartTs());
            EXPECT_EQ("/msgstore/setstartts?uid=77&roomId=room9&appId=app3&token=" + std::string(sitest::kToken) +
                          "&startTs=65000&tag=blue",
                      service->lastRequest("/msgstore/setstartts").uri);
        }
        clock.advance(1001);
        EXPECT_EQ(c.offset + 1001, s.currentOffset());
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(m);
            return !got.empty();
        }));
        // Sending must end before got and m go out of scope, as both are destroyed before s.
        s.stop();
        std::lock_guard<std::mutex> lock(m);
        ParsedPacket p = parsePacket(reinterpret_cast<const uint8_t*>(got[0].data()), got[0].size());
        ASSERT_EQ(ParsedPacket::Time, p.kind);
        EXPECT_EQ(7u, p.id);
        EXPECT_EQ(c.offset + 1001, p.offset);
        // Both cases reach the same server time: 5000 + 60000 + 1001 and 65000 + 0 + 1001 are each
        // 66001 ms, sent as 66 whole seconds.
        EXPECT_EQ((c.roomStart + c.offset + 1001) / 1000, p.serverSeconds);
    }
}

TEST_F(SenderTest, StartFailsWhenTheMaximumIdCannotBeRead) {
    // Each case breaks one step of start. In the last one the maximum id is readable, but the
    // start time of 0 forces a write that fails, and this must fail the start as well.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"status 500", [&] { service->setStickyFault("/msgstore/maxmsgid", ytesting::Fault::withStatus(500)); }},
        {"garbage", [&] { service->on("/msgstore/maxmsgid", ytesting::Reply::json("<html>")); }},
        {"errNo", [&] { store->setStoreErrNo(5); }},
        {"closed", [&] { service->setStickyFault("/msgstore/maxmsgid", ytesting::Fault::close()); }},
        {"setstartts fails", [&] {
             store->setStoreTimes(0, 0, 1000);
             service->setStickyFault("/msgstore/setstartts", ytesting::Fault::withStatus(500));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clearRequests();
        c.arrange();
        MediaInfoSender s(clock.clock());
        EXPECT_FALSE(s.start(false));
        // The count is 2 even when only the start time write fails, so a retry repeats the whole
        // sequence and not just the failed request.
        EXPECT_EQ(2u, service->requestCount("/msgstore/maxmsgid"));  // tried twice
        service->clearAllFaults();
        store->setStoreErrNo(0);
        // The garbage case replaced a route instead of setting a fault, so clearing the faults is
        // not enough before the next case.
        store = std::make_unique<ytesting::StreamingServiceDouble>(*service);  // routes afresh
    }
}

}  // namespace

// Host to participant in one process: the sender's packets cross a lossy
// in-band carrier to the receiver while both use the message store double.
#include "MediaInfoReceiver.h"
#include "MediaInfoSender.h"
#include "side_info_fixture.h"
#include "ytesting/side_info_carrier.h"

using namespace yalo::sideinfo;
using sitest::waitUntil;

namespace {

class SideInfoRoadTest : public sitest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store->setStoreTimes(100, 5000, 65000);
        yalo::engineRoomConfig().bSkipTimeRecord = false;
        ytesting::SideInfoCarrier::Options o;
        o.drop = 0.3;
        o.delay = 0.1;
        o.duplicate = 0.1;
        o.seed = 7;
        o.streamId = "room9_host";
        carrier = std::make_unique<ytesting::SideInfoCarrier>(
            o, [this](const char* id, const unsigned char* b, int n) { receiver.onMediaSideInfo(id, b, n); });
        sender = std::make_unique<MediaInfoSender>(clock.clock());
        sender->setFailurePause(20);
        receiver.setFailurePause(20);
        sender->setSideInfoSendFunc(carrier->sendFunc());
    }
    void TearDown() override {
        sender->stop();
        receiver.stop();
        StoreFixture::TearDown();
    }
    // Runs the sender's clock ahead while real time passes.
    void runClock(int turns) {
        for (int i = 0; i < turns; ++i) {
            clock.advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<ytesting::SideInfoCarrier> carrier;
    std::unique_ptr<MediaInfoSender> sender;
    MediaInfoReceiver receiver;
};

TEST_F(SideInfoRoadTest, EveryMessageArrivesOnceInOrderDespiteLossAndAStoreOutage) {
    // Repeating mode recovers most losses in band; ping-only mode only
    // through the store.
    for (bool pingOnly : {false, true}) {
        SCOPED_TRACE(pingOnly ? "ping only" : "repeating");
        service->clearRequests();
        recorder.infos.clear();
        receiver.start(nullptr);
        ASSERT_TRUE(sender->start(pingOnly));
        const uint32_t first = uint32_t(store->storedMessages().size()) + 101;
        // Pings tell the receiver where the room stands.
        ASSERT_TRUE(waitUntil([&] {
            runClock(1);
            return receiver.lastContinue() == first - 1;
        }))
            << receiver.lastContinue() << " sent " << carrier->sent() << " dropped " << carrier->dropped();
        std::vector<std::string> sent;
        auto sendSome = [&](int n) {
            for (int i = 0; i < n; ++i) {
                std::string msg = "msg-" + std::to_string(sent.size()) + std::string(sent.size() % 37, char('a' + i % 26));
                msg.push_back(char(0));  // bytes, not text
                sender->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(msg.data()), int(msg.size()));
                sent.push_back(msg);
                if (i % 7 == 0) runClock(3);
            }
        };
        sendSome(100);
        // The store goes away for a while, for both sides, then answers again.
        service->setStickyFault("/msgstore/addmsg", ytesting::Fault::withStatus(500));
        service->setStickyFault("/msgstore/pullmsg", ytesting::Fault::close());
        sendSome(100);
        runClock(50);
        service->clearAllFaults();
        ASSERT_TRUE(waitUntil([&] {
            runClock(1);
            return recorder.received().size() >= sent.size();
        }, 20000)) << recorder.received().size() << " of " << sent.size();
        ASSERT_TRUE(waitUntil([&] { return sender->getSendDataListSize() == 0; }));
        runClock(20);
        carrier->flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto got = recorder.received();
        ASSERT_EQ(sent.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(int(first + i), got[i].id);
            EXPECT_EQ(sent[i], got[i].data) << i;
            // Store copies go to the user of the latest in-band data packet
            // ("0" until one has arrived since start).
            EXPECT_TRUE(got[i].user == "host" || got[i].user == "0") << got[i].user;
        }
        EXPECT_EQ("host", got.back().user);
        EXPECT_GT(carrier->dropped(), 0u);
        if (pingOnly) {
            EXPECT_GT(service->requestCount("/msgstore/pullmsg"), 0u);
        }
        EXPECT_EQ(first - 101 + sent.size(), store->storedMessages().size());
        // The room time arrives with a time record, which the carrier may drop
        // too: the sender repeats it as its clock runs on.
        EXPECT_TRUE(waitUntil([&] {
            runClock(1);
            return receiver.getCurrentTimestamp("host") > 60000u;
        })) << receiver.getCurrentTimestamp("host");
        sender->stop();
        sender->setSideInfoSendFunc(carrier->sendFunc());
        receiver.stop();
    }
}

}  // namespace

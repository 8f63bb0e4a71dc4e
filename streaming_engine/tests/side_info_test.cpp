#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "http/yms_media_info_receiver.h"
#include "http/yms_media_info_sender.h"
#include "service_client_support.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "ytesting/streaming_service_double.h"

using namespace yms;
using sctest::LogCapture;
using yms_core::MediaFrame;
using yms_core::YmsMediaInfoHeader;
using ytesting::Fault;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

const char* kToken = "SIDETOKEN55";

// A side-information frame holding the given messages one after another.
std::shared_ptr<MediaFrame> frameOf(int32_t type, const std::vector<std::pair<int32_t, std::string>>& msgs,
                                    int32_t lengthBonus = 0) {
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < msgs.size(); ++k) {
    const auto& m = msgs[k];
    std::vector<uint8_t> rec(14 + m.second.size());
    int32_t t = k == 0 ? type : 13;
    std::memcpy(&rec[0], &t, 4);
    std::memcpy(&rec[4], &m.first, 4);
    uint32_t len = static_cast<uint32_t>(m.second.size() + 2);
    std::memcpy(&rec[8], &len, 4);
    uint16_t dl = static_cast<uint16_t>(m.second.size());
    std::memcpy(&rec[12], &dl, 2);
    std::memcpy(rec.data() + 14, m.second.data(), m.second.size());
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  // Each record's length covers everything after its byte 12 to the frame's end.
  size_t offset = 0;
  for (const auto& m : msgs) {
    uint32_t rest = static_cast<uint32_t>(bytes.size() - offset - 12 + (offset == 0 ? lengthBonus : 0));
    std::memcpy(&bytes[offset + 8], &rest, 4);
    offset += 14 + m.second.size();
  }
  auto f = std::make_shared<MediaFrame>();
  f->media_type = 4;
  f->sub_type = 31;
  f->buffer = bytes;
  f->size = bytes.size();
  return f;
}

struct Delivered {
  std::mutex m;
  std::vector<int32_t> ids;
  std::vector<std::string> data;
  void add(const std::shared_ptr<MediaFrame>& f) {
    auto* h = reinterpret_cast<YmsMediaInfoHeader*>(f->data());
    std::lock_guard<std::mutex> l(m);
    ids.push_back(static_cast<int32_t>(f->id));
    data.emplace_back(reinterpret_cast<const char*>(yms_core::mediaInfoData(h)), h->msg.getLen());
  }
  std::vector<int32_t> get() {
    std::lock_guard<std::mutex> l(m);
    return ids;
  }
};

class SideInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    double_.start();
    store_ = std::make_unique<ytesting::StreamingServiceDouble>(double_);
    build_.engineConfig.msg_http_server = double_.baseUrl();
    build_.engineConfig.uid = 7;
    build_.engineConfig.room_id = "room";
    build_.sspContext.app_id = "app";
    build_.sspContext.token = kToken;
  }
  void TearDown() override {
    for (const auto& l : log_.lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
    store_.reset();
    double_.stop();
  }
  MediaStreamBuildConfig receiverConfig(Delivered* out) {
    MediaStreamBuildConfig c = build_;
    c.frameCallback = [out](std::shared_ptr<MediaFrame> f) { out->add(f); };
    return c;
  }

  LogCapture log_;
  ytesting::ServiceDouble double_;
  std::unique_ptr<ytesting::StreamingServiceDouble> store_;
  MediaStreamBuildConfig build_;
};

TEST_F(SideInfoTest, ReceiverSplitsFramesAndDropsMalformedOnes) {
  Delivered out;
  MediaInfoReceiver rx;
  rx.setConfig(receiverConfig(&out));
  rx.start();
  rx.recvMediaInfo(frameOf(13, {{5, "a"}, {6, "bb"}, {7, "ccc"}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return out.get().size() == 3; }));
  EXPECT_EQ(out.get(), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(out.data[2], "ccc");
  // A length far beyond the frame: only what the frame holds is read.
  rx.recvMediaInfo(frameOf(13, {{8, "d"}, {9, "e"}}, 100000));
  // A data length beyond the frame: the frame is dropped.
  auto bad = frameOf(13, {{10, "x"}});
  bad->size = 14;
  bad->buffer.resize(14);
  uint16_t big = 500;
  std::memcpy(bad->data() + 12, &big, 2);
  rx.recvMediaInfo(bad);
  rx.recvMediaInfo(frameOf(13, {{3, "old"}}));  // already delivered range: dropped
  rx.recvMediaInfo(frameOf(13, {{10, "f"}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return out.get().size() == 6; }));
  EXPECT_EQ(out.get(), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
  rx.stop();
}

TEST_F(SideInfoTest, PingFixesTheStartAndGapsComeFromTheStore) {
  Delivered out;
  MediaInfoReceiver rx;
  rx.setConfig(receiverConfig(&out));
  rx.start();
  rx.recvMediaInfo(frameOf(4, {{57, ""}}));
  rx.recvMediaInfo(frameOf(13, {{50, "early"}}));
  store_->storeMessage(58, "m58");
  store_->storeMessage(59, "m59");
  rx.recvMediaInfo(frameOf(13, {{60, "m60"}}));
  rx.recvMediaInfo(frameOf(4, {{60, ""}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return out.get().size() == 3; }));
  EXPECT_EQ(out.get(), (std::vector<int32_t>{58, 59, 60}));
  auto pulls = double_.requests("/msgstore/pullmsg");
  ASSERT_FALSE(pulls.empty());
  EXPECT_EQ(pulls[0].uri, std::string("/msgstore/pullmsg?uid=7&roomId=room&appId=app&token=") + kToken +
                              "&fromMsgId=58&toMsgId=60");
  rx.stop();
}

// The stream carries each record as a packet that the pull side splits
// again. A ping may name an id whose message comes after it (the carrier
// lost or held back the message): after the split it is still a ping, so the
// message itself is delivered, not an empty one.
TEST_F(SideInfoTest, PingsSplitFromTheStreamStayPings) {
  Delivered out;
  MediaInfoReceiver rx;
  rx.setConfig(receiverConfig(&out));
  rx.start();
  auto carried = [&](const std::shared_ptr<MediaFrame>& f) {
    for (auto& part : yms_core::splitMediaInfoPacket(f->data(), f->size)) rx.recvMediaInfo(part);
  };
  carried(frameOf(4, {{0, ""}}));
  carried(frameOf(13, {{1, "one"}}));
  carried(frameOf(4, {{2, ""}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return rx.lastMaxMsgId() == 2; }));
  carried(frameOf(13, {{2, "two"}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return out.get().size() >= 2; }));
  rx.stop();
  EXPECT_EQ(out.get(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(out.data, (std::vector<std::string>{"one", "two"}));
}

// What the pull sees first fixes where it starts. The frames of one case
// are queued before the receiver runs, so its first pass meets them together.
TEST_F(SideInfoTest, FirstPassKeepsTheMessagesThatCameAheadOfThePing) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> frames;  // type, id
    std::vector<int32_t> stored;                      // ids the store holds
    std::vector<int32_t> expected;
  } cases[] = {
      {"message then the ping naming it", {{13, 31}, {4, 31}}, {}, {31}},
      {"ping then the next message", {{4, 30}, {13, 31}}, {}, {31}},
      {"message, then a ping further on", {{13, 31}, {4, 33}}, {32, 33}, {31, 32, 33}},
      {"a ping names what came before the pull", {{4, 31}, {13, 31}, {13, 32}}, {}, {32}},
  };
  for (const auto& c : cases) {
    for (int32_t id : c.stored) store_->storeMessage(id, "m" + std::to_string(id));
    Delivered out;
    MediaInfoReceiver rx;
    rx.setConfig(receiverConfig(&out));
    for (const auto& [type, id] : c.frames)
      rx.recvMediaInfo(frameOf(type, {{id, type == 4 ? "" : "m" + std::to_string(id)}}));
    rx.start();
    EXPECT_TRUE(sctest::waitUntil([&] { return out.get().size() >= c.expected.size(); })) << c.name;
    rx.stop();
    EXPECT_EQ(out.get(), c.expected) << c.name;
  }
}

// On RTC the pull takes the stream from its first key picture on, so the
// first ping it sees may come after the first message sent once it plays,
// while that message still waits for a slow store. The ping names only what
// is on the stream already, so that message is not taken for an old one.
TEST_F(SideInfoTest, MessageSentOnceThePullPlaysArrivesWhileTheStoreIsSlow) {
  store_->setStoreTimes(120, 5000, 65000);
  double_.setStickyFault("/msgstore/addmsg", Fault::delayed(std::chrono::milliseconds(300)));
  Delivered out;
  MediaInfoReceiver rx;
  rx.setConfig(receiverConfig(&out));
  rx.start();
  std::atomic<bool> playing{false};
  std::mutex m;
  std::vector<std::pair<int32_t, int32_t>> carried;  // type, id
  MediaStreamBuildConfig c = build_;
  c.pingInterval = 20;
  c.frameCallback = [&](std::shared_ptr<MediaFrame> f) {
    if (!playing) return;  // the pictures before the pull's first key picture
    auto* h = reinterpret_cast<YmsMediaInfoHeader*>(f->data());
    {
      std::lock_guard<std::mutex> l(m);
      carried.emplace_back(h->type, h->msgId);
    }
    rx.recvMediaInfo(std::make_shared<MediaFrame>(*f));
  };
  MediaInfoSender tx(c);
  ASSERT_TRUE(tx.start());
  const std::string first = "first";
  ASSERT_EQ(tx.send(reinterpret_cast<const uint8_t*>(first.data()), static_cast<int32_t>(first.size())), 121);
  playing = true;
  EXPECT_TRUE(sctest::waitUntil([&] { return !out.get().empty(); }))
      << rx.lastRecvMsgId() << " " << rx.lastMaxMsgId();
  tx.stop();
  rx.stop();
  EXPECT_EQ(out.get(), std::vector<int32_t>{121});
  ASSERT_FALSE(out.data.empty());
  EXPECT_EQ(out.data[0], first);
  // No ping names a message ahead of it on the stream.
  int32_t handed = 120;
  std::lock_guard<std::mutex> l(m);
  for (const auto& [type, id] : carried) {
    if (type == 4)
      EXPECT_LE(id, handed);
    else
      handed = id;
  }
}

TEST_F(SideInfoTest, MissingMessageIsSkippedAfterABoundedWait) {
  Delivered out;
  MediaInfoReceiver rx;
  rx.setGapTimeoutMs(200);
  rx.setConfig(receiverConfig(&out));
  rx.start();
  rx.recvMediaInfo(frameOf(4, {{1, ""}}));
  store_->forgetMessage(2);
  rx.recvMediaInfo(frameOf(13, {{3, "c"}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return out.get().size() == 1; }));
  EXPECT_EQ(out.get(), std::vector<int32_t>{3});
  EXPECT_TRUE(log_.contains("messages 2 to 2 never arrived, skipped"));
  rx.stop();
}

// A flood of messages far ahead of the expected id: what is held stays
// within the bounds (by count, then by bytes) and the in-order messages are
// still delivered once each and in order.
TEST_F(SideInfoTest, FloodAheadOfOrderStaysWithinBoundsAndInOrderOnesArrive) {
  struct Bounds {
    size_t messages;
    size_t bytes;
    size_t payload;
  } cases[] = {{64, 1u << 20, 16}, {4096, 16u << 10, 2000}};
  for (const auto& b : cases) {
    Delivered out;
    const size_t linesBefore = log_.lines().size();  // each case counts its own drop lines
    MediaInfoReceiver rx;
    rx.setHeldBounds(b.messages, b.bytes);
    rx.setConfig(receiverConfig(&out));
    rx.start();
    rx.recvMediaInfo(frameOf(4, {{100, ""}}));
    ASSERT_TRUE(sctest::waitUntil([&] { return rx.lastRecvMsgId() == 100; }));
    const std::string filler(b.payload, 'f');
    for (int32_t id = 10000; id < 13000; ++id) rx.recvMediaInfo(frameOf(13, {{id, filler}}));
    std::vector<int32_t> expected;
    for (int32_t id = 101; id <= 110; ++id) {
      store_->storeMessage(id, "m" + std::to_string(id));  // what the carrier drops comes from the store
      rx.recvMediaInfo(frameOf(13, {{id, "m" + std::to_string(id)}}));
      rx.recvMediaInfo(frameOf(13, {{id, "m" + std::to_string(id)}}));  // a repeat is delivered once
      expected.push_back(id);
    }
    ASSERT_TRUE(sctest::waitUntil([&] { return out.get().size() >= expected.size(); })) << b.messages;
    EXPECT_EQ(out.get(), expected);
    EXPECT_EQ(out.data.front(), "m101");
    EXPECT_LE(rx.peakHeldMessages(), 2 * b.messages) << "frames not yet sorted plus messages held";
    EXPECT_LE(rx.peakHeldBytes(), 2 * b.bytes);
    EXPECT_GT(rx.droppedMessages(), 0u);
    rx.stop();
    EXPECT_EQ(out.get(), expected) << "nothing delivered twice or out of order later";
    const auto lines = log_.lines();
    size_t dropLines = 0;
    for (size_t k = linesBefore; k < lines.size(); ++k)
      dropLines += lines[k].find("side-information messages ahead dropped") != std::string::npos;
    EXPECT_GE(dropLines, 1u);
    // Counted lines, at most one a second, however the flood meets the
    // receiver's passes.
    EXPECT_LE(dropLines, 10u) << rx.droppedMessages() << " dropped";
  }
}

// What the store hands out is held at once, not queued behind a burst on
// the stream where the bound would drop it: messages the stream lost arrive
// from the store while a flood far ahead keeps coming.
TEST_F(SideInfoTest, StoreAnswersArriveDuringAFloodAhead) {
  Delivered out;
  MediaInfoReceiver rx;
  rx.setHeldBounds(2, 1u << 20);
  rx.setConfig(receiverConfig(&out));
  rx.start();
  rx.recvMediaInfo(frameOf(4, {{100, ""}}));
  ASSERT_TRUE(sctest::waitUntil([&] { return rx.lastRecvMsgId() == 100; }));
  std::vector<int32_t> expected;
  for (int32_t id = 101; id <= 110; ++id) {
    store_->storeMessage(id, "m" + std::to_string(id));  // never on the stream
    expected.push_back(id);
  }
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    for (int32_t id = 20000; flooding; ++id) rx.recvMediaInfo(frameOf(13, {{id, "f"}}));
  });
  const bool arrived = sctest::waitUntil([&] { return out.get().size() >= expected.size(); });
  flooding = false;
  flood.join();
  EXPECT_TRUE(arrived);
  const std::vector<int32_t> got = out.get();
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + std::min(got.size(), expected.size())), expected);
  rx.stop();
}

TEST_F(SideInfoTest, SenderStoresBeforeSendingAndRefusesWhatItCannotCarry) {
  store_->setStoreTimes(120, 5000, 65000);
  std::mutex m;
  std::vector<int32_t> inband;
  int pings = 0;
  MediaStreamBuildConfig c = build_;
  c.pingInterval = 20;
  c.frameCallback = [&](std::shared_ptr<MediaFrame> f) {
    auto* h = reinterpret_cast<YmsMediaInfoHeader*>(f->data());
    std::lock_guard<std::mutex> l(m);
    if (h->type == 4) {
      ++pings;
    } else {
      inband.push_back(h->msgId);
    }
  };
  MediaInfoSender tx(c);
  uint8_t byte = 1;
  EXPECT_EQ(tx.send(&byte, 1), -1);  // not started
  ASSERT_TRUE(tx.start());
  EXPECT_EQ(double_.lastRequest("/msgstore/maxmsgid").uri,
            std::string("/msgstore/maxmsgid?uid=7&roomId=room&appId=app&token=") + kToken);
  EXPECT_EQ(tx.send(&byte, 1), 121);
  EXPECT_EQ(tx.send(&byte, 1), 122);
  EXPECT_EQ(tx.send(&byte, 0), -1);
  std::vector<uint8_t> huge(65536, 0);
  EXPECT_EQ(tx.send(huge.data(), 65536), -1);
  EXPECT_EQ(tx.send(huge.data(), 65535), 123);
  ASSERT_TRUE(sctest::waitUntil([&] {
    std::lock_guard<std::mutex> l(m);
    return inband.size() == 3 && pings >= 2;
  }));
  EXPECT_EQ(inband, (std::vector<int32_t>{121, 122, 123}));
  auto stored = store_->storedMessages();
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[123].size(), 65535u);
  EXPECT_EQ(double_.lastRequest("/msgstore/addmsg").body.compare(0, 8, "msgList="), 0);
  tx.stop();
  EXPECT_EQ(tx.send(&byte, 1), -1);
}

TEST_F(SideInfoTest, SenderBatchesWhileTheStoreIsDownAndBoundsItsQueue) {
  store_->setStoreTimes(0, 0, 1000);
  MediaStreamBuildConfig c = build_;
  MediaInfoSender tx(c);
  tx.setMaxPending(60);
  double_.setStickyFault("/msgstore/addmsg", Fault::withStatus(500, "{\"errNo\":1}"));
  ASSERT_TRUE(tx.start());
  EXPECT_GT(store_->storeStartTs(), 999);  // the room starts now
  uint8_t b = 7;
  for (int n = 0; n < 60; ++n) ASSERT_EQ(tx.send(&b, 1), n + 1);
  EXPECT_EQ(tx.send(&b, 1), -1);
  EXPECT_EQ(tx.droppedMessages(), 1u);
  ASSERT_TRUE(double_.waitForRequests("/msgstore/addmsg", 2, std::chrono::seconds(5)));
  double_.clearAllFaults();
  ASSERT_TRUE(sctest::waitUntil([&] { return store_->storedMessages().size() == 60; }));
  auto batches = store_->addBatches();
  ASSERT_GE(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 51u);
  EXPECT_EQ(batches[1].size(), 9u);
  tx.stop();
}

TEST_F(SideInfoTest, LossyCarrierDeliversEveryMessageOnceAndInOrder) {
  Delivered out;
  MediaInfoReceiver rx;
  rx.setConfig(receiverConfig(&out));
  rx.start();
  std::mt19937 rng(11);
  std::mutex carrierMutex;
  int carried = 0;
  MediaStreamBuildConfig c = build_;
  c.pingInterval = 30;
  c.frameCallback = [&](std::shared_ptr<MediaFrame> f) {
    std::lock_guard<std::mutex> l(carrierMutex);
    // The opening ping (id 0) fixes the receiver's start; after it a third of the packets are lost.
    if (carried++ > 0 && rng() % 3 == 0) return;
    auto copy = std::make_shared<MediaFrame>(*f);
    rx.recvMediaInfo(copy);
  };
  MediaInfoSender tx(c);
  ASSERT_TRUE(tx.start());
  ASSERT_TRUE(sctest::waitUntil([&] {
    std::lock_guard<std::mutex> l(carrierMutex);
    return carried > 0;
  }));
  const int kCount = 40;
  for (int n = 0; n < kCount; ++n) {
    std::string msg = "msg" + std::to_string(n);
    ASSERT_EQ(tx.send(reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int32_t>(msg.size())), n + 1);
  }
  EXPECT_TRUE(sctest::waitUntil([&] { return out.get().size() >= kCount; }, 15000))
      << out.get().size() << " " << rx.lastRecvMsgId() << " " << rx.lastMaxMsgId();
  tx.stop();
  rx.stop();
  std::vector<int32_t> want;
  for (int n = 1; n <= kCount; ++n) want.push_back(n);
  EXPECT_EQ(out.get(), want);
  EXPECT_EQ(out.data[0], "msg0");
  EXPECT_GT(double_.requestCount("/msgstore/pullmsg"), 0u);  // the lost ones came from the store
}

}  // namespace

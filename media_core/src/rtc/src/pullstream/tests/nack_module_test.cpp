// The two receive-side NACK modules: the first-generation one requests from
// packet arrival, the receive pipeline's from its processing pass. Both run
// the same scenarios on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "media_shared/rtc/ori/NackModuleOri.h"
#include "pullstream/NackModule.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace {

class RecordingSender : public NackSender {
public:
    void sendNack(const std::vector<uint16_t>& sequence_numbers) override { sent.push_back(sequence_numbers); }
    std::vector<std::vector<uint16_t>> sent;
};

class LogCapture : public rtc::LogSink {
public:
    LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
    ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
    void OnLogLine(const std::string& line, rtc::LoggingSeverity severity) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({line, severity});
    }
    // The severity of the first line holding |text|, or LS_NONE.
    rtc::LoggingSeverity Find(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_)
            if (l.first.find(text) != std::string::npos)
                return l.second;
        return rtc::LS_NONE;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, rtc::LoggingSeverity>> lines_;
};

using Batch = std::vector<uint16_t>;

// One step of a scenario: advance the clock, then a packet or a processing
// pass, and what must have been sent by it.
struct Step {
    enum Kind { kPacket, kKeyFrame, kMarker, kRtx, kProcess } kind;
    int64_t advance_ms;
    uint16_t seq;
    int expect_return;
    std::vector<Batch> expect_sent;
};

Step Packet(uint16_t seq, int64_t advance_ms = 0, int ret = 0, std::vector<Batch> sent = {}) {
    return {Step::kPacket, advance_ms, seq, ret, std::move(sent)};
}
Step KeyFrame(uint16_t seq, std::vector<Batch> sent = {}) { return {Step::kKeyFrame, 0, seq, 0, std::move(sent)}; }
// A packet with the marker bit: it ends a picture.
Step Marker(uint16_t seq, std::vector<Batch> sent = {}) { return {Step::kMarker, 0, seq, 0, std::move(sent)}; }
// A packet unwrapped from RTX.
Step Rtx(uint16_t seq, int ret = 0) { return {Step::kRtx, 0, seq, ret, {}}; }
Step Process(int64_t advance_ms = 0, std::vector<Batch> sent = {}) {
    return {Step::kProcess, advance_ms, 0, 0, std::move(sent)};
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint16_t> expect_listed;  // numbers left in the list at the end
    std::vector<std::string> expect_logs = {};
};

template <typename M>
std::vector<uint16_t> Listed(const M& module) {
    std::vector<uint16_t> seqs;
    if constexpr (std::is_same<M, NackModule>::value) {
        for (const NackEntry& e : module.Entries())
            seqs.push_back(e.seq_num);
    } else {
        for (const auto& kv : module.list().entries())
            seqs.push_back(kv.first);
    }
    return seqs;
}

template <typename M>
void RunScenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    rtc::ScopedFakeClock clock;
    LogCapture logs;
    RecordingSender sender;
    M module(&sender, "video");
    EXPECT_EQ(80, module.rtt_ms());
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        clock.AdvanceTimeMillis(step.advance_ms);
        sender.sent.clear();
        if (step.kind == Step::kProcess) {
            if constexpr (std::is_same<M, NackModule>::value)
                module.Process();
        } else {
            EXPECT_EQ(step.expect_return, module.OnReceivedPacket(step.seq, step.kind == Step::kKeyFrame,
                                                                  step.kind == Step::kMarker, step.kind == Step::kRtx));
        }
        EXPECT_EQ(step.expect_sent, sender.sent);
    }
    EXPECT_EQ(s.expect_listed, Listed(module));
    for (const std::string& text : s.expect_logs)
        EXPECT_NE(rtc::LS_NONE, logs.Find(text)) << text;
}

// A packet that reveals a gap (first-generation module: requested at once)
// or a processing pass (receive pipeline: requested there).
std::vector<Step> TenRequests(bool from_process) {
    std::vector<Step> steps = {Packet(100)};
    if (from_process) {
        steps.push_back(Packet(102));
        steps.push_back(Process(0, {{101}}));
        for (int i = 2; i <= 10; ++i) {
            steps.push_back(Process(79));         // less than one RTT: nothing
            steps.push_back(Process(1, {{101}}));  // one RTT: asked again
        }
        steps.push_back(Process(1000));  // removed after the tenth
    } else {
        steps.push_back(Packet(102, 0, 0, {{101}}));
        uint16_t seq = 103;
        for (int i = 2; i <= 10; ++i) {
            steps.push_back(Packet(seq++, 79));
            steps.push_back(Packet(seq++, 1, 0, {{101}}));
        }
        steps.push_back(Packet(seq++, 1000));
    }
    return steps;
}

std::vector<uint16_t> Range(uint16_t first, uint16_t last) {
    std::vector<uint16_t> v;
    for (uint16_t s = first; s != static_cast<uint16_t>(last + 1); ++s)
        v.push_back(s);
    return v;
}

TEST(NackModuleOriTest, RequestsFromPacketArrival) {
    const Scenario scenarios[] = {
        {"gap requested by the packet that reveals it",
         {Packet(100), Packet(101), Packet(104, 0, 0, {{102, 103}}),
          Packet(102, 0, 1),                 // fills its gap: asked once
          Packet(105, 50),                   // less than one RTT: nothing
          Packet(106, 30, 0, {{103}}),       // one RTT after the request
          Process(1000)},                    // no packet: nothing is ever re-requested
         {103}},
        {"tenth request is the last", TenRequests(false), {},
         {"video Sequence number 101 removed from nack list due to max retries."}},
        {"key frame after a gap clears it",
         {Marker(100), Marker(105, {{101, 102, 103, 104}}), KeyFrame(106), Packet(107, 500)},
         {},
         {"receive keyframe seq=106,remove seq behind of keyframe:101,102,103,104,"}},
        {"key start keeps what is missing after the last picture end",
         {Packet(96), Marker(98, {{97}}), Marker(100, {{99}}), KeyFrame(102, {{101}}), Packet(103), Marker(104)},
         {101},
         {"receive keyframe seq=102,remove seq behind of keyframe:97,99,"}},
        {"without a picture end a key start clears nothing", {Packet(100), KeyFrame(103, {{101, 102}})}, {101, 102}},
        {"RTX packet fills its gap, one past the newest adds nothing",
         {Packet(100), Packet(103, 0, 0, {{101, 102}}), Rtx(101, 1), Rtx(5000), Rtx(104), Packet(104)},
         {102}},
        {"jump of 600: its last 300 are listed, not sent",
         {Packet(100), Packet(700), Packet(701)},
         Range(401, 699),
         {"nack_batch.empty = 0 nack_batch.size() = 300"}},
        {"sequence wrap", {Packet(65534), Packet(65535), Packet(2, 0, 0, {{0, 1}})}, {0, 1}},
        {"first packet, even a key frame, starts the list", {KeyFrame(500), Packet(501)}, {}},
        {"late packet not listed", {Packet(100), Packet(103, 0, 0, {{101, 102}}), Packet(50)}, {101, 102}},
    };
    for (const Scenario& s : scenarios)
        RunScenario<NackModuleOri>(s);
}

// A missing number may still be repaired while it is listed, and for the
// RTT and the margin after it was last asked for; a restart of the sender's
// numbering ends the wait for what was asked for before it.
TEST(NackModuleOriTest, RepairMayComeWhileAskedForNotAfterARestart) {
    rtc::ScopedFakeClock clock;
    RecordingSender sender;
    NackModuleOri module(&sender, "video");
    const int64_t wait = module.rtt_ms() + NackModuleOri::kRepairMarginMs;
    module.OnReceivedPacket(100, false, false, false);
    module.OnReceivedPacket(103, false, false, false);
    ASSERT_EQ((std::vector<Batch>{{101, 102}}), sender.sent);
    EXPECT_TRUE(module.RepairMayCome(101, rtc::TimeMillis()));
    EXPECT_FALSE(module.RepairMayCome(104, rtc::TimeMillis()));
    module.OnReceivedPacket(101, false, false, true);  // repaired: no longer listed
    EXPECT_TRUE(module.RepairMayCome(101, rtc::TimeMillis() + wait));
    EXPECT_FALSE(module.RepairMayCome(101, rtc::TimeMillis() + wait + 1));

    sender.sent.clear();
    module.OnReceivedPacket(104, false, false, false);
    module.OnReceivedPacket(107, false, false, false);
    ASSERT_EQ((std::vector<Batch>{{105, 106}}), sender.sent);
    module.OnReceivedPacket(105, false, false, true);
    EXPECT_TRUE(module.RepairMayCome(105, rtc::TimeMillis()));
    module.Restart();
    EXPECT_FALSE(module.RepairMayCome(105, rtc::TimeMillis()));
    EXPECT_FALSE(module.RepairMayCome(106, rtc::TimeMillis()));
}

TEST(NackModuleTest, RequestsOnlyFromProcessing) {
    const Scenario scenarios[] = {
        {"gap requested by the next pass",
         {Packet(100), Packet(101), Packet(104), Process(0, {{102, 103}}),
          Packet(102, 0, 1),           // fills its gap: asked once
          Process(50),                 // less than one RTT
          Process(30, {{103}})},       // one RTT after the request
         {103}},
        {"tenth request is the last", TenRequests(true), {},
         {"video Sequence number 101 removed from nack list due to max retries."}},
        {"gap filled before the pass is never requested", {Packet(100), Packet(102), Packet(101), Process(0)}, {}},
        {"key frame after a gap clears it",
         {Marker(100), Marker(105), KeyFrame(106), Process(0)},
         {},
         {"receive keyframe seq=106,remove seq behind of keyframe:101,102,103,104,"}},
        // A P picture ends at 100; the key picture's delimiter (101) is lost,
        // its SPS (102) starts it: 101 belongs to it and stays requested.
        {"key start keeps what is missing after the last picture end",
         {Packet(96), Marker(98), Marker(100), KeyFrame(102), Packet(103), Marker(104), Process(0, {{101}})},
         {101},
         {"receive keyframe seq=102,remove seq behind of keyframe:97,99,"}},
        {"a late picture end counts",
         {Packet(100), Packet(104), Marker(102), KeyFrame(106), Process(0, {{103, 105}})},
         {103, 105},
         {"receive keyframe seq=106,remove seq behind of keyframe:101,"}},
        {"without a picture end a key start clears nothing", {Packet(100), KeyFrame(103), Process(0, {{101, 102}})},
         {101, 102}},
        // A forged or repeated RTX stream: far newer numbers add nothing and
        // leave the newest number alone.
        {"RTX packet fills its gap, one past the newest adds nothing",
         {Packet(100), Packet(103), Rtx(101), Rtx(30000), Rtx(60000), Rtx(104), Process(0, {{102}}), Packet(105),
          Process(200, {{102, 104}})},
         {102, 104}},
        {"late key frame fills only its own entry", {Packet(100), Packet(105), KeyFrame(102)}, {101, 103, 104}},
        {"jump of 600: its last 300 are listed, not sent",
         {Packet(100), Packet(700), Process(0), Packet(701)},
         Range(401, 699),
         {"nack_batch.empty = 0 nack_batch.size() = 300"}},
        {"sequence wrap", {Packet(65534), Packet(65535), Packet(2), Process(0, {{0, 1}})}, {0, 1}},
        {"first packet, even a key frame, starts the list", {KeyFrame(500), Process(0)}, {}},
    };
    for (const Scenario& s : scenarios)
        RunScenario<NackModule>(s);
}

TEST(NackModuleTest, RttAndRetryCounts) {
    rtc::ScopedFakeClock clock;
    RecordingSender sender;
    NackModule module(&sender, "audio");
    module.UpdateRtt(300);
    module.OnReceivedPacket(10, false);
    module.OnReceivedPacket(12, false);
    module.Process();
    clock.AdvanceTimeMillis(299);
    module.Process();
    clock.AdvanceTimeMillis(1);
    module.Process();
    EXPECT_EQ((std::vector<Batch>{{11}, {11}}), sender.sent);
    ASSERT_EQ(1u, module.Entries().size());
    EXPECT_EQ(2, module.Entries()[0].retries);
    EXPECT_EQ(2, module.OnReceivedPacket(11, false));

    NackModuleOri ori(&sender, nullptr, "audio");
    ori.UpdateRtt(120, 7);
    EXPECT_EQ(120, ori.rtt_ms());
}

// The receive path and the processing thread at once; sendNack runs without
// the module's lock, so the receiver may call back into the module.
class ReenteringSender : public NackSender {
public:
    void sendNack(const std::vector<uint16_t>& sequence_numbers) override {
        requested += sequence_numbers.size();
        if (module)
            (void)module->Entries();
    }
    NackModule* module = nullptr;
    std::atomic<size_t> requested{0};
};

TEST(NackModuleTest, ReceivePathAndProcessingThread) {
    ReenteringSender sender;
    NackModule module(&sender, "video");
    sender.module = &module;
    std::atomic<bool> done{false};
    std::thread process([&] {
        while (!done.load()) {
            module.Process();
            std::this_thread::yield();
        }
    });
    std::thread rtt([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            module.UpdateRtt(i % 3);
            std::this_thread::yield();
        }
    });
    for (uint32_t i = 0; i < 20000; ++i) {
        const uint16_t seq = static_cast<uint16_t>(i);
        if (i % 7 == 3)
            continue;  // lost
        module.OnReceivedPacket(seq, i % 1000 == 0);
        if (i % 7 == 5)
            module.OnReceivedPacket(static_cast<uint16_t>(seq - 2), false);  // the loss comes late
    }
    done = true;
    process.join();
    rtt.join();
    // Every loss was filled late; one more gap is requested by the next pass.
    EXPECT_TRUE(module.Entries().empty());
    const size_t before = sender.requested.load();
    module.OnReceivedPacket(20001, false);
    module.Process();
    EXPECT_EQ(before + 1, sender.requested.load());
    ASSERT_EQ(1u, module.Entries().size());
    EXPECT_EQ(20000, module.Entries()[0].seq_num);
}

}  // namespace
}  // namespace yrtc

// The shared capture attachment: consumers join and leave on their own, all
// of them receive every buffer, the capture is attached exactly while one of
// them is present, and every engine object and slot has its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture_fanout.h"
#include "yaloAVEngineOri.h"

namespace {

struct Consumer : IYaloAudioCaptureEvent, IYaloVideoCaptureEvent {
    int audio = 0, video = 0;
    std::function<void()> onVideo;
    void OnRecordAudioCallback(const uint8_t*, int, int64_t) override { ++audio; }
    void OnRecordVideoCallback(const uint8_t* const[3], const int[3], int64_t, int, int) override {
        ++video;
        if (onVideo) onVideo();
    }
};

// The engine's single pair of sinks, with what was done to it.
struct FakeCapture {
    IYaloAudioCaptureEvent* audio = nullptr;
    IYaloVideoCaptureEvent* video = nullptr;
    bool result = true;
    std::vector<std::string> calls;
    yalo::CaptureFanout fanout{[this](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
                                   calls.push_back("start");
                                   audio = a;
                                   video = v;
                                   return result;
                               },
                               [this] {
                                   calls.push_back("stop");
                                   audio = nullptr;
                                   video = nullptr;
                               }};
    void deliver() {
        const uint8_t plane[4] = {};
        const uint8_t* planes[3] = {plane, plane, plane};
        const int strides[3] = {2, 1, 1};
        if (audio) audio->OnRecordAudioCallback(plane, 4, 0);
        if (video) video->OnRecordVideoCallback(planes, strides, 0, 2, 2);
    }
};

TEST(CaptureFanout, ConsumersJoinAndLeaveWithoutTakingTheCaptureFromEachOther) {
    FakeCapture engine;
    Consumer publisher, recorder;
    yalo::SharedCaptureControl pub = yalo::sharedEngineCapture(engine.fanout);
    yalo::SharedCaptureControl rec = yalo::sharedEngineCapture(engine.fanout);

    EXPECT_TRUE(pub.start(&publisher, &publisher));
    engine.deliver();
    EXPECT_TRUE(rec.start(&recorder, &recorder));
    engine.deliver();
    rec.stop();  // the recording ends; the publish goes on
    engine.deliver();
    EXPECT_TRUE(rec.start(&recorder, &recorder));
    pub.stop();  // the publish ends; the recording goes on
    engine.deliver();
    EXPECT_EQ(publisher.audio, 3);
    EXPECT_EQ(publisher.video, 3);
    EXPECT_EQ(recorder.audio, 2);
    EXPECT_EQ(recorder.video, 2);
    rec.stop();
    rec.stop();  // a second stop changes nothing
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(engine.fanout.attached());

    // A consumer attaching again with other sinks replaces its own earlier ones.
    Consumer first, second;
    pub.start(&first, nullptr);
    pub.start(nullptr, &second);
    engine.deliver();
    EXPECT_EQ(first.audio, 0);
    EXPECT_EQ(second.video, 1);
    pub.stop();
    engine.deliver();
    EXPECT_EQ(second.video, 1);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start", "stop", "start", "stop"}));
}

TEST(CaptureFanout, AFailedAttachKeepsNoConsumerAndALeaveFromInsideACallbackIsSafe) {
    FakeCapture engine;
    Consumer a, b;
    engine.result = false;
    EXPECT_FALSE(engine.fanout.attach(&a, &a));
    EXPECT_FALSE(engine.fanout.attached());
    engine.result = true;
    EXPECT_TRUE(engine.fanout.attach(&b, &b));
    engine.deliver();
    EXPECT_EQ(a.video, 0);
    EXPECT_EQ(b.video, 1);

    // b leaves on its own capture thread, while a is also attached.
    EXPECT_TRUE(engine.fanout.attach(&a, &a));
    b.onVideo = [&] { engine.fanout.detach(&b, &b); };
    engine.deliver();
    engine.deliver();
    EXPECT_EQ(b.video, 2);
    EXPECT_EQ(a.video, 2);
    engine.fanout.detach(&a, &a);
    EXPECT_EQ(engine.calls.back(), "stop");
    EXPECT_EQ(engine.audio, nullptr);
}

// An AV engine that writes what is done to its two capture slots into a log
// shared with other engines.
class SlotEngine : public yaloAVEngineOri {
public:
    SlotEngine(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    bool AVCaptureStart(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*) override { return add("Start"); }
    void AVCaptureStop() override { add("Stop"); }
    bool AVCaptureStart2(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*) override { return add("Start2"); }
    void AVCaptureStop2() override { add("Stop2"); }

private:
    bool add(const char* c) {
        log_.push_back(name_ + "." + c);
        return true;
    }
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(CaptureFanout, EveryEngineAndSlotHasItsOwnFanout) {
    using yalo::CaptureSlot;
    using Log = std::vector<std::string>;
    Log log;
    SlotEngine a(log, "a"), b(log, "b");
    EXPECT_EQ(&yalo::captureFanoutOf(&a), &yalo::captureFanoutOf(&a, CaptureSlot::First));
    EXPECT_NE(&yalo::captureFanoutOf(&a), &yalo::captureFanoutOf(&b));
    EXPECT_NE(&yalo::captureFanoutOf(&a), &yalo::captureFanoutOf(&a, CaptureSlot::Second));

    Consumer onA, onA2, onB;
    yalo::SharedCaptureControl first = yalo::sharedEngineCapture(&a);
    yalo::SharedCaptureControl second = yalo::sharedEngineCapture(yalo::captureFanoutOf(&a, CaptureSlot::Second));
    yalo::SharedCaptureControl other = yalo::sharedEngineCapture(&b);
    EXPECT_TRUE(first.start(&onA, &onA));
    EXPECT_TRUE(second.start(&onA2, &onA2));
    EXPECT_TRUE(other.start(&onB, &onB));
    first.stop();
    EXPECT_EQ(log, (Log{"a.Start", "a.Start2", "b.Start", "a.Stop"}));
    EXPECT_TRUE(yalo::captureFanoutOf(&b).attached());
    EXPECT_TRUE(yalo::captureFanoutOf(&a, CaptureSlot::Second).attached());
    second.stop();
    other.stop();
    EXPECT_EQ(log, (Log{"a.Start", "a.Start2", "b.Start", "a.Stop", "a.Stop2", "b.Stop"}));

    // One consumer moving to another engine joins there before leaving the
    // first; its stop leaves where it is now.
    log.clear();
    yalo::CaptureAttachment moving;
    EXPECT_TRUE(moving.start(yalo::captureFanoutOf(&a), &onA, &onA));
    EXPECT_TRUE(moving.start(yalo::captureFanoutOf(&b), &onA, &onA));
    moving.stop();
    moving.stop();
    EXPECT_FALSE(moving.attached());
    EXPECT_EQ(log, (Log{"a.Start", "b.Start", "a.Stop", "b.Stop"}));

    // No engine: nothing attaches, and nothing is left to leave.
    EXPECT_FALSE(moving.start(yalo::captureFanoutOf(nullptr), &onA, &onA));
    EXPECT_FALSE(moving.attached());
}

}  // namespace

// The shared capture attachment: consumers join and leave on their own, all
// of them receive every buffer, and the capture is attached exactly while
// one of them is present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_fanout.h"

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

}  // namespace

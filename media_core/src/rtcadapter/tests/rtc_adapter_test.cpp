// The RTC adapter against the recording stand-in of the stack's entry object:
// call orders and arguments, answers, the media queues and their pulls,
// link-mic mixing and the statistics maps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "dot_report.h"
#include "engine_app_data.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "rtc_adapter_fixture.h"
#include "media_shared/testing/avengine_test_util.h"
#include "../../utils/tests/log_capture.h"

using rtcadaptertest::AdapterTest;
using ytesting::FakeYRTC;

namespace {

using avtest::waitFor;

// Collects the answers of completion callbacks. The callback captures this object, so a Result has
// to live until the last answer has come; tests drain the fake before they read got without the
// lock.
struct Result {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> got;
    std::vector<std::string> threads;
    yrtc::ResultCallback callback() {
        return [this](int code, std::string message) {
            std::lock_guard<std::mutex> lock(mu);
            got.emplace_back(code, message);
        };
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
};

}  // namespace

// ---- set-up ----

TEST_F(AdapterTest, InitRegistersTheListenersFirstAndHandsTheStackTheEnginesValues) {
    // Created before init so that the check for the token at the end covers every line init logs.
    LogCapture log;
    yalo::RoomConfig room;
    room.samplesPerSec = 44100;
    room.audioChannels = 2;
    room.audioBitrate = 64;
    room.videoFps = 15;
    room.videoBitrate = 500;
    room.videoWidth = 640;
    room.videoHeight = 480;
    room.spkId = "spk-7";
    room.tag = "tag-1";
    room.apiServer = "http://127.0.0.1:9/api";
    room.bRecord = true;
    // The id does not fit 32 bits: 0x100000007 has 7 in its low half, and 7 is what the stack's
    // monitorUid is expected to hold.
    sdkMonitorId = 0x100000007ULL;
    sdkUseYrtc11 = true;
    fake.setAnswer("init", {-101, "config is null", false});
    // The last value, false, makes the fake answer later instead of inside the call, so the drain
    // below is needed before the result is read.
    Result result;
    adapter->init("app-1", "tok-SECRET-9f8e", "42", "room-5", 2, room, 640, 480, result.callback());
    fake.drain();
    // These are globals of the whole process; they are reset before the first assertion that could
    // leave the test early.
    sdkMonitorId = 0;
    sdkUseYrtc11 = false;

    // The exact order matters: the listeners have to be registered before init is called.
    EXPECT_EQ(fake.callNames(), (std::vector<std::string>{"setLocalStatisticsListener", "setRemoteStatisticsListener",
                                                          "setTimeStatisticsListener", "init"}));
    // The fake notes a callback as "set" or "empty", here and in the argument lists below.
    EXPECT_EQ(fake.callsOf("setLocalStatisticsListener")[0].args, (std::vector<std::string>{"set", "3000"}));
    EXPECT_EQ(fake.callsOf("setRemoteStatisticsListener")[0].args, (std::vector<std::string>{"set", "3000"}));
    EXPECT_EQ(fake.callsOf("init")[0].args,
              (std::vector<std::string>{"app-1", "tok-SECRET-9f8e", "42", "room-5", "2", "set", "set", "1"}));
    std::shared_ptr<yrtc::RoomConfig> c = fake.config();
    ASSERT_TRUE(c);
    // The adapter is both the video and the audio source, so the pulls of the stack come back to
    // this object. The casts compare the matching base pointers.
    EXPECT_EQ(c->extVideoSource, static_cast<yrtc::ExtVideoSource*>(adapter.get()));
    EXPECT_EQ(c->extAudioSource, static_cast<yrtc::ExtAudioSource*>(adapter.get()));
    EXPECT_NE(c->encodedDataCallBack, nullptr);
    EXPECT_TRUE(c->videoRenderCallback);
    EXPECT_EQ(c->samplesPerSec, 44100);
    EXPECT_EQ(c->audioChannels, 2);
    EXPECT_EQ(c->audioBitrate, 64);
    EXPECT_EQ(c->videoFps, 15);
    EXPECT_EQ(c->videoBitrate, 500);
    EXPECT_EQ(c->videoWidth, 640);
    EXPECT_EQ(c->spkId, "spk-7");
    EXPECT_EQ(c->tag, "tag-1");
    EXPECT_EQ(c->apiServer, "http://127.0.0.1:9/api");
    EXPECT_TRUE(c->bRecord);
    EXPECT_EQ(c->version, "2020110301");
    EXPECT_EQ(c->monitorUid, 7u);
    // Follows from sdkUseYrtc11 being set above.
    EXPECT_TRUE(c->lite);
    // No buffer window was written to the settings, so both ends stay 0.
    EXPECT_EQ(c->minBuffer, 0);
    EXPECT_EQ(c->maxBuffer, 0);
    // The stack's answer reaches the engine unchanged, on the stack's thread.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.got[0], std::make_pair(-101, std::string("config is null")));
    // Only the start of the token is searched for, so a shortened token in the log would be found
    // too.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("tok-SECRET"), std::string::npos) << line;
}

TEST_F(AdapterTest, BufferWindowAppliesOnlyForAPositiveMinimumBelowTheMaximum) {
    struct Case {
        const char* min;
        const char* max;
        int wantMin, wantMax;
    };
    // A null entry means that the key is not written at all. Text that is not a number counts as
    // no value, and equal ends (200/200) are refused as well: the minimum has to be strictly
    // smaller.
    const Case cases[] = {{"200", "600", 200, 600}, {"600", "200", 0, 0},   {"0", "600", 0, 0},
                          {"200", nullptr, 0, 0},   {nullptr, "600", 0, 0}, {"abc", "600", 0, 0},
                          {"200", "x", 0, 0},       {"200", "200", 0, 0}};
    for (const Case& k : cases) {
        // Removes what the round before wrote; otherwise the cases with a null entry would see the
        // old value.
        std::remove(Utils::configPath(false).c_str());
        if (k.min) Utils::writeConfig("min_buf", k.min, false);
        if (k.max) Utils::writeConfig("max_buf", k.max, false);
        adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 320, 240, nullptr);
        std::shared_ptr<yrtc::RoomConfig> c = fake.config();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->minBuffer, k.wantMin) << (k.min ? k.min : "-") << "/" << (k.max ? k.max : "-");
        EXPECT_EQ(c->maxBuffer, k.wantMax) << (k.min ? k.min : "-") << "/" << (k.max ? k.max : "-");
    }
}

// Kamo set-up registers the two statistics listeners but no time listener, and then calls initKamo
// instead of init.
TEST_F(AdapterTest, InitKamoSetsKamoModeAndRegistersNoTimeListener) {
    yalo::RoomConfig room;
    room.samplesPerSec = 16000;
    Result events;
    adapter->InitKamo("http://127.0.0.1:1/kamo", "42", "room-5", 320, 240, false, room, events.callback());
    fake.drain();
    EXPECT_TRUE(adapter->kamoMode());
    EXPECT_EQ(fake.callNames(),
              (std::vector<std::string>{"setLocalStatisticsListener", "setRemoteStatisticsListener", "initKamo"}));
    EXPECT_EQ(fake.callsOf("initKamo")[0].args,
              (std::vector<std::string>{"http://127.0.0.1:1/kamo", "42", "room-5", "set", "empty", "set"}));
    std::shared_ptr<yrtc::RoomConfig> c = fake.config();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->highPassFilter);
    // Unlike init, the Kamo path hands the stack no callback for encoded data and no version.
    EXPECT_EQ(c->encodedDataCallBack, nullptr);
    EXPECT_TRUE(c->version.empty());
    EXPECT_EQ(c->samplesPerSec, 16000);
    EXPECT_EQ(events.size(), 1u);  // the stack keeps the event callback and answers through it

    // Release also leaves Kamo mode.
    adapter->release();
    EXPECT_FALSE(adapter->kamoMode());
}

// ---- publish ----

TEST_F(AdapterTest, FailedPublishStartsNoCaptureNorRecordingRunsThePingsAndStillAnswers) {
    LogCapture log;
    yalo::engineRoomConfig().bRecord = true;
    // The stream id is not an argument of publish; it is taken from the global application data
    // and shows up first in the stack's call.
    AppData::getInstance()->setPublishStreamId("stream-9");
    fake.setAnswer("publish", {-21, "useRtmps", false});
    Result result;
    RtcPublishParams params;
    // The mode and the forward flag both reach the stack as "1", and the period as "12".
    params.streamMode = yalo::MEETING;
    params.forward = true;
    params.ltrRecoverPeriod = 12;
    adapter->publish(params, dir.path() + "/", result.callback());
    fake.drain();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.got[0], std::make_pair(-21, std::string("useRtmps")));
    EXPECT_EQ(fake.callsOf("publish")[0].args, (std::vector<std::string>{"stream-9", "1", "1", "12", "set"}));
    // Capture starts only after a successful answer, so the engine must not have been touched.
    EXPECT_TRUE(outside.calls().empty());
    EXPECT_FALSE(adapter->recordingOpen());
    // A recording in this folder would be named "_" plus the clock plus ".flv", because the path
    // ends in a slash. A leading underscore would therefore give it away.
    for (const auto& name : ytesting::listDir(dir.path())) EXPECT_NE(name[0], '_') << name;  // no recording
    // The three reachability tests: the stack's server, the API host alone
    // (no port or path) and the public host, every one at 127.0.0.1 here.
    ASSERT_TRUE(waitFor([&] { return log.count("finish ping test") >= 3; }));
    // The address is the same for all three for different reasons: the fake reports it as publish
    // address, the fixture's API URL contains it before port 8080, and the options name it as
    // public host.
    EXPECT_EQ(log.count("start ping server test with addr:127.0.0.1"), 3);
    std::vector<std::string> e = echoed();
    ASSERT_FALSE(e.empty());
    for (const auto& a : e) EXPECT_EQ(a, "127.0.0.1");
}

TEST_F(AdapterTest, SuccessfulPublishWithoutRecordingStartsCaptureOnly) {
    Result result;
    adapter->publish(RtcPublishParams(), dir.path() + "/", result.callback());
    fake.drain();
    EXPECT_EQ(result.size(), 1u);
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart"}));
    EXPECT_FALSE(adapter->recordingOpen());
    // The counterpart of the failed publish: a successful one sends no pings.
    EXPECT_TRUE(echoed().empty());

    // The built-in engine when the engine says so; unPublish stops the same one.
    adapter->unPublish(nullptr);
    // Set only after unPublish, and the calls checked below show that each engine got one start
    // and one stop.
    adapter->setUseOutsideAvEngine(false);
    fake.setAnswer("publish", {0, "success", true});  // answered inside the call
    adapter->publish(RtcPublishParams(), dir.path() + "/", result.callback());
    // No drain is needed before this check, because the answer came inside the call.
    EXPECT_EQ(result.size(), 2u);
    adapter->unPublish(result.callback());
    fake.drain();
    EXPECT_EQ(builtIn.calls(), (std::vector<std::string>{"AVCaptureStart", "AVCaptureStop"}));
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart", "AVCaptureStop"}));
    EXPECT_EQ(result.size(), 3u);
}

// Release runs its three steps even when nothing was published. The empty user id given to
// unSubscribeStream stands for all streams, and "empty" means that no callback is passed.
TEST_F(AdapterTest, ReleaseWithoutPublishStillUnpublishesUnsubscribesAllAndReleases) {
    adapter->release();
    EXPECT_EQ(fake.callNames(), (std::vector<std::string>{"unpublish", "unSubscribeStream", "release"}));
    EXPECT_EQ(fake.callsOf("unSubscribeStream")[0].args, (std::vector<std::string>{""}));
    EXPECT_EQ(fake.callsOf("unpublish")[0].args, (std::vector<std::string>{"empty"}));
    EXPECT_EQ(fake.callsOf("release")[0].args, (std::vector<std::string>{"empty"}));
    // The adapter never joined the capture: whoever holds it keeps it.
    EXPECT_TRUE(outside.calls().empty());
}

// An adapter the engine replaced is freed later: it leaves only its own place
// in the AV engine's capture; the newer adapter keeps receiving.
TEST_F(AdapterTest, FreedAdapterStopsOnlyTheCaptureItStarted) {
    // Two adapters join the same capture through the fan-out, and the older one is freed while the
    // newer is attached.
    adapter->StartAVCapture();
    std::unique_ptr<YRtcExtVideoSource> newer = makeAdapter();
    newer->StartAVCapture();
    adapter.reset();
    // One start and no stop: the engine is opened by the first to join, and neither the second
    // join nor the first departure reaches it.
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart"}));
    // One picture is played, so the newer adapter has to hold exactly one.
    outside.deliver(1000000000LL);
    EXPECT_EQ(newer->queuedVideoFrames(), 1u);
    // The last one to leave is the one that closes the engine's capture.
    newer.reset();
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart", "AVCaptureStop"}));

    // The second capture of the Kamo path is stopped by its own adapter too.
    newer = makeAdapter();
    newer->StartAVCapture2();
    newer.reset();
    EXPECT_EQ(outside.calls().back(), "AVCaptureStop2");
}

// ---- subscribe ----

TEST_F(AdapterTest, SubscribeAlwaysUnsubscribesFirstAndMapsTheStreamKind) {
    struct Case {
        int kind;
        const char* rtcKind;
    };
    // Only kind 2 maps to "1"; 0, 1 and 3 give "2".
    const Case cases[] = {{0, "2"}, {1, "2"}, {2, "1"}, {3, "2"}, {2, "1"}};  // the last: already subscribed
    std::mutex mu;
    std::vector<std::string> answered;
    for (const Case& k : cases) {
        // Each round starts from an empty call list, so the exact comparison below sees just the
        // two calls of this subscribe.
        fake.clearCalls();
        adapter->SubscribeStream(
            "u7", reinterpret_cast<void*>(uintptr_t(5)), 1,
            [&](int code, std::string, std::string uid) {
                // Answers may come on the fake's thread, so the list is locked here and again when
                // it is read.
                std::lock_guard<std::mutex> lock(mu);
                answered.push_back(uid + ":" + std::to_string(code));
            },
            1, k.kind);
        EXPECT_EQ(fake.callNames(), (std::vector<std::string>{"unSubscribeStream", "subscribe"}));
        EXPECT_EQ(fake.callsOf("unSubscribeStream")[0].args, (std::vector<std::string>{"u7"}));
        EXPECT_EQ(fake.callsOf("subscribe")[0].args,
                  (std::vector<std::string>{"u7", "5", "1", "set", "true", k.rtcKind}))
            << "kind " << k.kind;
    }
    // A handle that does not fit the stack's int is not cut: it passes as 0.
    fake.clearCalls();
    // Cut to 32 bits the handle would be 0x12345678, which names some other window; 0 names none.
    adapter->SubscribeStream("u8", reinterpret_cast<void*>(uintptr_t(0x7f0012345678ULL)), 0, nullptr, 0, 0);
    EXPECT_EQ(fake.callsOf("subscribe")[0].args[1], "0");
    fake.drain();
    std::lock_guard<std::mutex> lock(mu);
    // Five answers for the five cases; the subscribe of u8 was given no callback.
    EXPECT_EQ(answered.size(), 5u);
    EXPECT_EQ(answered[0], "u7:0");
}

TEST_F(AdapterTest, FailedSubscribeAndEveryDisconnectRunThePingsBeforeTheEngineHears) {
    LogCapture log;
    std::atomic<int> pingsWhenTold{-1};
    // Answered inside the call (last value true), so pingsWhenTold is already set when
    // SubscribeStream returns.
    fake.setAnswer("subscribe", {-4, "subscribe fail,ice connnect fail", true});
    adapter->SubscribeStream(
        "u1", nullptr, 0,
        [&](int code, std::string message, std::string uid) {
            EXPECT_EQ(code, -4);
            EXPECT_EQ(message, "subscribe fail,ice connnect fail");
            EXPECT_EQ(uid, "u1");
            // Counts the start lines at the moment the engine is told. Finding all three here
            // shows that the pings were started before the callback ran, not merely at some time.
            pingsWhenTold = log.count("start ping server test with addr:");
        },
        0, 0);
    EXPECT_EQ(pingsWhenTold.load(), 3);
    // The first round has to be over before the log is cleared, or its late lines would mix with
    // those of the second.
    ASSERT_TRUE(waitFor([&] { return log.count("finish ping test") >= 3; }));

    std::vector<std::string> told;
    adapter->setStreamDisconnectListener(
        [&](int code, std::string message, std::string uid) { told.push_back(std::to_string(code) + message + uid); });
    log.clear();
    fake.emitStreamDisconnect(-9, "lost", "u1");
    // Code, message and user are joined into one string, so -9, "lost" and "u1" give "-9lostu1".
    EXPECT_EQ(told, (std::vector<std::string>{"-9lostu1"}));
    EXPECT_EQ(log.count("start ping server test with addr:"), 3);
}

// ---- Kamo and the forwarded calls ----

TEST_F(AdapterTest, KamoPublishUsesTheAttachmentOfItsFlagAndTheDelayChecker) {
    // Negative start values, different for the two outputs, make it visible that getNetDelay
    // leaves both alone when no checker runs.
    int delay = -5, avg = -6;
    adapter->getNetDelay(&delay, &avg);  // no checker: untouched
    EXPECT_EQ(delay, -5);
    EXPECT_EQ(avg, -6);

    adapter->publishKamo(false, true, true);
    EXPECT_EQ(fake.callNames(), (std::vector<std::string>{"publishKamo", "getRtcKamoHost"}));
    EXPECT_EQ(fake.callsOf("publishKamo")[0].args, (std::vector<std::string>{"false", "true", "set"}));
    // With false as first argument the second capture is opened; the publish with true further
    // down opens the first. The stop calls get the same flag and close the matching one.
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart2"}));
    // The checker works beside the test, so the delay is asked for only after the first echo has
    // been recorded.
    ASSERT_TRUE(waitFor([&] { return !echoed().empty(); }));
    adapter->getNetDelay(&delay, &avg);
    EXPECT_GE(delay, 0);
    EXPECT_GE(avg, 0);

    adapter->unpublishKamo(false);
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart2", "AVCaptureStop2"}));
    EXPECT_EQ(fake.callNames().back(), "unpublishKamo");
    // Fresh negative values, because the earlier call replaced the old ones with results.
    delay = avg = -7;
    adapter->getNetDelay(&delay, &avg);  // the checker is gone
    EXPECT_EQ(delay, -7);

    adapter->publishKamo(true, false, false);
    adapter->stopKamo(true);
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart2", "AVCaptureStop2", "AVCaptureStart",
                                                         "AVCaptureStop"}));
    const std::vector<std::string> names = fake.callNames();
    // Only the last three calls are compared: stopKamo unpublishes, then unsubscribes, then
    // releases.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"unpublishKamo", "unsubscribeKamo", "releaseKamo"}));
    // An empty user id again, as in release.
    EXPECT_EQ(fake.callsOf("unsubscribeKamo").back().args, (std::vector<std::string>{""}));
    EXPECT_EQ(fake.callsOf("releaseKamo").back().args, (std::vector<std::string>{"empty"}));
    fake.drain();
}

TEST_F(AdapterTest, ForwardedCallsPassTheirArgumentsUnchanged) {
    // Wider than 32 bits, so a handle shortened anywhere on the way would no longer match.
    void* window = reinterpret_cast<void*>(uintptr_t(0x7f00123456789ULL));
    char expectedWindow[32];
    std::snprintf(expectedWindow, sizeof expectedWindow, "%p", window);
    adapter->muteRemoteVideo("u1", true);
    adapter->muteRemoteAudio("u2", false);
    adapter->muteAllRemoteVideo(false);
    adapter->muteAllRemoteAudio(true);
    // With the stack reporting false, sendMediaSideInfo is expected to return 0.
    fake.setSideInfoResult(false);
    // Contains a zero byte on purpose. The expected string below is built with its length of 4,
    // since it would otherwise end after "hi".
    const uint8_t side[] = {'h', 'i', 0, 1};
    EXPECT_EQ(adapter->sendMediaSideInfo(side, 4), 0);
    EXPECT_TRUE(adapter->AddRender("s1", window));
    // Changed between the two calls, so that both answers of the stack are seen to come back: true
    // from AddRender, false from DelRender.
    fake.setRenderResult(false);
    EXPECT_FALSE(adapter->DelRender("s1", window));
    // Several calls carry another name in the stack: this one arrives as enterDissMode, and
    // setRtcString as setRecordPrefix. The integer 1 becomes true.
    EXPECT_EQ(adapter->setAudioBufferMode(1), 0);
    EXPECT_EQ(adapter->setRtcString("prefix-"), 0);
    adapter->updateRtcStream(1, nullptr);
    adapter->subscribeKamo("k1", 1, 0, int64_t(0x7f00123456789LL), nullptr);
    adapter->unsubscribeKamo("k1");
    fake.setPlayout({1, 2, 3});
    // Five samples are asked for while the fake has three; it repeats them, so index 3 holds 1
    // again.
    int16_t playout[5] = {};
    EXPECT_EQ(getRtcPlayoutAudio(playout, 5), 5);
    EXPECT_EQ(playout[3], 1);

    const std::vector<FakeYRTC::Call> calls = fake.calls();
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"muteRemoteVideo", {"u1", "true"}},
        {"muteRemoteAudio", {"u2", "false"}},
        {"muteAllRemoteVideo", {"false"}},
        {"muteAllRemoteAudio", {"true"}},
        {"sendMediaSideInfo", {std::string("hi\0\1", 4), "4", "true", "true"}},
        {"AddRender", {"s1", expectedWindow}},
        {"DelRender", {"s1", expectedWindow}},
        {"enterDissMode", {"true"}},
        {"setRecordPrefix", {"prefix-"}},
        {"updateRtcStream", {"true", "empty"}},
        {"subscribeKamo", {"k1", "1", "0", std::to_string(0x7f00123456789LL), "empty"}},
        {"unsubscribeKamo", {"k1"}},
        {"getPlayoutAudio", {"5"}},
    };
    // Asserted before the loop: an additional or absent call fails here, and the index stays
    // within both lists.
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(calls[i].name, want[i].first);
        EXPECT_EQ(calls[i].args, want[i].second) << want[i].first;
    }
}

// With no stack entry nobody else could answer, so the adapter itself has to call each callback
// with -1; a caller waiting for completion would hang otherwise.
TEST_F(AdapterTest, WithoutAStackEveryCompletionIsAnsweredWithAnError) {
    yrtc::setRtcEntryForTesting(nullptr);
    Result result;
    adapter->init("a", "t", "1", "r", 0, yalo::RoomConfig(), 320, 240, result.callback());
    adapter->publish(RtcPublishParams(), dir.path() + "/", result.callback());
    adapter->updateRtcStream(0, result.callback());
    // Read without a drain, so the three answers have to come inside the calls.
    ASSERT_EQ(result.size(), 3u);
    for (const auto& r : result.got) EXPECT_EQ(r.first, -1);
    EXPECT_TRUE(outside.calls().empty());
    // Release has to cope with the absent entry too.
    adapter->release();
}

// ---- media ----

namespace {

// A planar picture with three buffers, filled with mark, mark + 1 and mark + 2, so that a swapped
// plane or a wrong frame is visible from a single byte.
struct Picture {
    int width, height, strides[3];
    std::vector<uint8_t> planes[3];
    Picture(int w, int h, int strideY, uint8_t mark) : width(w), height(h) {
        strides[0] = strideY;
        // Rounded up, as the rows are: a luma stride of 1919 needs 960 bytes per colour row, and
        // 1081 rows need 541.
        strides[1] = strides[2] = (strideY + 1) / 2;
        const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
        for (int i = 0; i < 3; ++i) planes[i].assign(size_t(strides[i]) * size_t(rows[i]), uint8_t(mark + i));
    }
    void deliver(IYaloVideoCaptureEvent* sink, int64_t ns) {
        const uint8_t* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        sink->OnRecordVideoCallback(p, strides, ns, width, height);
    }
};

}  // namespace

TEST_F(AdapterTest, VideoQueueDropsTheOldestAboveTenAndRefusesFramesTheStackCannotHold) {
    // Stamps run from 50 to 550 ms and marks from 0 to 30. Each Picture is a temporary that is
    // gone after its delivery, so the adapter has to copy the pixels within the call.
    for (int i = 0; i < 11; ++i) Picture(64, 48, 64, uint8_t(i * 3)).deliver(adapter.get(), int64_t(i + 1) * 50000000);
    EXPECT_EQ(adapter->queuedVideoFrames(), 11u);
    FakeYRTC::PulledVideo v;
    // This pull must not shorten the queue either: with ten frames left, the next pull would hand
    // one out instead of dropping one.
    EXPECT_FALSE(fake.pullVideoOnce(&v));  // no stack configuration yet
    adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 64, 48, nullptr);
    EXPECT_FALSE(fake.pullVideoOnce(&v));  // eleven: the oldest goes, nothing handed out
    EXPECT_EQ(adapter->queuedVideoFrames(), 10u);
    ASSERT_TRUE(fake.pullVideoOnce(&v));
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.strides[0], 64);
    EXPECT_EQ(v.strides[1], 32);
    EXPECT_EQ(v.timestampMs, 100);  // the second frame
    // The second frame has mark 1 * 3, so its planes hold 3, 4 and 5.
    EXPECT_EQ(v.planes[0][0], 3);
    EXPECT_EQ(v.planes[1][0], 4);
    EXPECT_EQ(v.planes[2].back(), 5);

    // Nine frames are left at this point; the cases below count from zero.
    adapter->ClearAVFrameList();
    struct Case {
        int width, height, strideY;
        bool taken;
    };
    // The cases fit a limit on stride times height of 1920 * 1080 = 2073600, not on the visible
    // width. 2048 * 720 = 1474560 is taken, while 2048 * 1080 = 2211840 and 1919 * 1081 = 2074439
    // are refused. A stride below the width is refused whatever the size.
    const Case cases[] = {{1920, 1080, 1920, true},  {1920, 1081, 1920, false}, {1280, 720, 2048, true},
                          {1440, 1080, 2048, false}, {64, 48, 32, false},       {1919, 1080, 1919, true},
                          {1919, 1081, 1919, false}};
    for (const Case& k : cases) {
        Picture(k.width, k.height, k.strideY, 9).deliver(adapter.get(), 1);
        EXPECT_EQ(adapter->queuedVideoFrames(), k.taken ? 1u : 0u) << k.width << "x" << k.height << "/" << k.strideY;
        // An accepted frame is pulled at once, which leaves the queue empty for the next case.
        if (k.taken) {
            ASSERT_TRUE(fake.pullVideoOnce(&v));
        }
    }
}

TEST_F(AdapterTest, CapturedAudioReachesThePullsIn10msChunksReanchoredEvery1920) {
    // Set before init, which is given a default record here: the chunks of 480 samples expected
    // below follow from these global values.
    yalo::engineRoomConfig().samplesPerSec = 48000;
    yalo::engineRoomConfig().audioChannels = 1;
    adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 320, 240, nullptr);
    // 1000-sample buffers (not a multiple of 480) on a capture clock that
    // runs 1 % slow against the 10 ms steps of the chunks.
    const int64_t start = 5000000000LL;
    std::vector<int> stamps;
    int64_t fed = 0;
    // Runs past 1920 chunks, so that the moment when the clock is taken again lies within the
    // recorded stamps.
    for (int b = 0; stamps.size() < 1960; ++b) {
        std::vector<int16_t> pcm(1000);
        // The samples count up and wrap at 30000, which fits 16 bits, so the first value of a
        // chunk tells its place in the stream.
        for (int i = 0; i < 1000; ++i) pcm[size_t(i)] = int16_t((fed + i) % 30000);
        // Buffer 1 starts after 1000 samples, or 20833333 ns; with the added 1 % it is stamped
        // 21041666 ns after the start.
        const int64_t ns = start + fed * 1000000000LL / 48000 * 101 / 100;
        adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 2000, ns);
        fed += 1000;
        FakeYRTC::PulledAudio a;
        // Takes whatever is ready after each buffer. 1000 samples hold two chunks and 40 samples
        // more, so chunks regularly span two buffers.
        while (fake.pullAudioOnce(&a) > 0) {
            ASSERT_EQ(a.samples.size(), 480u);
            // The samples keep their order across buffers.
            ASSERT_EQ(a.samples[0], int16_t((int64_t(stamps.size()) * 480) % 30000));
            stamps.push_back(a.timestampMs);
        }
    }
    // Steps of exactly 10 ms until the chunker takes the capture clock again
    // after 1920 chunks; by then it is 1 % (192 ms) behind.
    size_t jump = 0;
    for (size_t i = 1; i < stamps.size() && !jump; ++i)
        if (stamps[i] - stamps[i - 1] != 10) jump = i;
    // A range and not one value, because a capture stamp comes only with a new buffer and a buffer
    // yields more than one chunk.
    EXPECT_GE(jump, 1920u);
    EXPECT_LE(jump, 1923u);
    // True time runs 10.1 ms a chunk. After 1920 chunks the 10 ms steps lag by 192 ms, so the
    // stamp jumps to about start + 10.1 * jump.
    EXPECT_NEAR(stamps[jump], double(start / 1000000) + double(jump) * 10.1, 45);
    // The jump is about 10 + 192 ms, well above 100, so ordinary jitter could not pass for it.
    EXPECT_GT(stamps[jump] - stamps[jump - 1], 100);

    // With nobody pulling, the list keeps the latest second only.
    adapter->ClearAVFrameList();
    LogCapture log(rtc::LS_WARNING);
    // 4800 samples are 100 ms, and twenty buffers make two seconds: about twice what the list may
    // keep.
    std::vector<int16_t> pcm(4800, 1);
    for (int i = 0; i < 20; ++i)
        adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 9600, start);
    EXPECT_EQ(adapter->queuedAudioChunks(), YRtcExtVideoSource::kMaxAudioChunks);
    EXPECT_TRUE(log.has("audio frame list full"));

    int ts = 0;
    int16_t out[480];
    EXPECT_EQ(adapter->getExtAudioFrame(out, 480, &ts, false, 0), 0);  // take false: nothing taken
    EXPECT_EQ(adapter->queuedAudioChunks(), YRtcExtVideoSource::kMaxAudioChunks);
}

TEST_F(AdapterTest, LinkMicMixingSaturatesAndNeedsAWholeBlock) {
    struct Case {
        int16_t a, b, want;
    };
    // The wanted values follow a + b - a * b / 32767, cut to an integer, with the product added
    // instead when both are negative. For 16384 twice that is 32768 - 8192 = 24576; for -32768
    // twice it is -65536 + 32769 = -32767. A zero on one side leaves the other sample unchanged.
    const Case cases[] = {{32767, 32767, 32767}, {-32768, -32768, -32767}, {-32768, -1, -32768},
                          {32767, -32768, 32767}, {0, 1234, 1234},         {0, -77, -77},
                          {16384, 16384, 24576},  {100, -100, 0}};
    std::vector<int16_t> mic, far, want;
    for (const Case& k : cases) {
        mic.push_back(k.a);
        far.push_back(k.b);
        want.push_back(k.want);
    }
    adapter->setLinkMicMixing(true);
    adapter->mixAudioFrameSpk(far.data(), int(far.size()));
    std::vector<int16_t> mixed = mic;
    // Mixes in place and uses up the queued samples; the count of 479 further down would be 487 if
    // these eight had stayed.
    adapter->mixExtAudio(mixed.data(), int(mixed.size()));
    EXPECT_EQ(mixed, want);

    // 480 asked, 479 queued: nothing mixed, nothing taken.
    std::vector<int16_t> queued(479, 500);
    adapter->mixAudioFrameSpk(queued.data(), 479);
    std::vector<int16_t> block(480, 7);
    adapter->mixExtAudio(block.data(), 480);
    EXPECT_EQ(block, std::vector<int16_t>(480, 7));
    EXPECT_EQ(adapter->queuedMixSamples(), 479u);
    adapter->setLinkMicMixing(false);
    // Switching the mixing off also empties the queue, so old far-end sound cannot turn up when it
    // is switched on again.
    EXPECT_EQ(adapter->queuedMixSamples(), 0u);

    // Through the stack's pull: the microphone chunk comes back mixed.
    yalo::engineRoomConfig().samplesPerSec = 48000;
    yalo::engineRoomConfig().audioChannels = 1;
    adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 320, 240, nullptr);
    adapter->setLinkMicMixing(true);
    // The microphone gets two blocks, because the chunker may hold back the newest one until more
    // sound comes; the far end needs only the one block that is mixed.
    std::vector<int16_t> farBlock(480, 1000), micBlock(960, 2000);
    adapter->mixAudioFrameSpk(farBlock.data(), 480);
    adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(micBlock.data()), 1920, 1000000);
    FakeYRTC::PulledAudio a;
    ASSERT_EQ(fake.pullAudioOnce(&a), 480);
    EXPECT_EQ(a.samples[0], 2939);  // 3000 - trunc(2000 * 1000 / 32767)
    EXPECT_EQ(adapter->queuedMixSamples(), 0u);
    adapter->StopAVCapture2();  // clears the lists
    EXPECT_EQ(adapter->queuedAudioChunks(), 0u);
    EXPECT_TRUE(outside.calls().empty()) << "never joined: the engine's second capture is left alone";
}

namespace {

// Writes each call as one string: stream, size, format, length and stride of the first plane, and
// its first two bytes. The first plane must therefore have at least two bytes.
class RecordingRender : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char** planes, const int* lengths, const char* streamId, int width, int height,
                     const int* strides, yalo::VideoPixelFormat format) override {
        seen.push_back(std::string(streamId) + ":" + std::to_string(width) + "x" + std::to_string(height) + ":" +
                       std::to_string(int(format)) + ":" + std::to_string(lengths[0]) + ":" +
                       std::to_string(strides[0]) + ":" + std::string(planes[0], 2));
    }
    std::vector<std::string> seen;
};

}  // namespace

TEST_F(AdapterTest, RemoteVideoGoesToTheApplicationsRendererWhenThereIsOne) {
    adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 320, 240, nullptr);
    // The test calls the adapter's callback directly, as it was placed in the stack's
    // configuration by init.
    yrtc::VideoRenderCallback forward = fake.config()->videoRenderCallback;
    ASSERT_TRUE(forward);
    uint8_t y[4] = {'o', 'k', 0, 0};
    uint8_t* planes[3] = {y, y, y};
    // The first array arrives at the renderer as lengths and the second as strides, which the
    // expected ":16:4:" confirms; swapped, it would read ":4:16:".
    int first[3] = {16, 4, 4}, second[3] = {4, 2, 2};
    forward(planes, first, "room_u9", 4, 2, second, yrtc::PIXEL_FORMAT_I420);  // dropped: no renderer
    RecordingRender render;
    // Set only after init, so the adapter has to look the renderer up for each picture and not
    // keep the one it saw at the start.
    yalo::engineRoomConfig().extVideoRender = &render;
    forward(planes, first, "room_u9", 4, 2, second, yrtc::PIXEL_FORMAT_I420);
    // The renderer is a local object, so the global pointer is cleared before it goes out of
    // scope.
    yalo::engineRoomConfig().extVideoRender = nullptr;
    EXPECT_EQ(render.seen, (std::vector<std::string>{"room_u9:4x2:1:16:4:ok"}));
}

TEST_F(AdapterTest, CameraAndMicrophoneOfTheStandInReachThePullsAtTheirRates) {
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|320x240@15", 1);
    // Only the ping host is filled in: clock, echo and engines are the adapter's defaults, so this
    // test runs in real time.
    RtcAdapterOptions o;
    o.publicPingHost = "127.0.0.1";
    adapter.reset(new YRtcExtVideoSource(o));  // the real AV engine stand-in
    yalo::engineRoomConfig().samplesPerSec = 48000;
    yalo::engineRoomConfig().audioChannels = 1;
    adapter->init("a", "t", "1", "r", 1, yalo::engineRoomConfig(), 320, 240, nullptr);
    fake.startPulls(15);  // the push streams pull before capture starts
    adapter->publish(RtcPublishParams(), dir.path() + "/", nullptr);
    fake.drain();
    // Counted from the camera's first picture on.
    ASSERT_TRUE(waitFor([&] { return !fake.pulledVideo().empty(); }, 10000));
    // Sound may have been pulled before the camera's first picture; only what comes during the two
    // seconds after it is counted.
    const size_t audioBefore = fake.pulledAudio().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    fake.stopPulls();
    adapter->unPublish(nullptr);
    fake.drain();
    // The stand-in no longer delivers once unPublish detached the adapter.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Nothing pulls any more at this point, so a picture delivered after the detachment would stay
    // in the queue and be seen.
    EXPECT_EQ(adapter->queuedVideoFrames(), 0u);
    EXPECT_EQ(adapter->queuedAudioChunks(), 0u);

    const std::vector<FakeYRTC::PulledVideo> video = fake.pulledVideo();
    // Two seconds at 15 a second give about 30 pictures; the low bound leaves room for a slow
    // machine.
    ASSERT_GE(video.size(), 10u);
    // Each picture is pulled once, in order, and hardly any is lost between
    // the camera and the pull (the picture number is drawn into the pixels);
    // the pulled pictures are the camera's 15 a second.
    std::vector<int64_t> numbers;
    std::vector<int> steps;
    for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_EQ(video[i].width, 320);
        ASSERT_EQ(video[i].height, 240);
        numbers.push_back(webrtc::videocapturemodule::ReadSyntheticPictureNumber(video[i].planes[0].data(),
                                                                                  video[i].strides[0], 320, 240));
        if (i) {
            // Strictly rising numbers rule out a picture handed out twice as well as one out of
            // order.
            ASSERT_GT(numbers[i], numbers[i - 1]);
            ASSERT_GT(video[i].timestampMs, video[i - 1].timestampMs);
            // Divided by the distance of the picture numbers, so that a lost picture does not look
            // like a slow camera: numbers 7 and 9 stamped 133 ms apart give a step of 66.
            steps.push_back(int((video[i].timestampMs - video[i - 1].timestampMs) /
                                std::max<int64_t>(1, numbers[i] - numbers[i - 1])));
        }
    }
    // At least nine in ten of the pictures between the first and the last number have to arrive.
    EXPECT_GE(double(video.size()), 0.9 * double(numbers.back() - numbers.front() + 1));
    std::sort(steps.begin(), steps.end());
    // 1000 / 15 is about 66 ms. The median is used, so a few late pictures do not fail the test.
    EXPECT_NEAR(steps[steps.size() / 2], 66, 15);
    const std::vector<FakeYRTC::PulledAudio> audio = fake.pulledAudio();
    EXPECT_GE(audio.size() - audioBefore, 100u);  // 200 expected
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].samples.size(), 480u);
        if (i) {
            // Holds without exception because the run ends long before 1920 chunks, or 19.2 s,
            // after which the capture clock is taken again.
            EXPECT_EQ(audio[i].timestampMs - audio[i - 1].timestampMs, 10) << i;
        }
    }
}

// ---- statistics ----

namespace {

// Each field gets its own non-zero number, so a value found in the engine's record names the field
// it came from. A new field needs a number not used yet.
yrtc::StreamStatistics numbered() {
    yrtc::StreamStatistics s;
    s.pktLost = 1;
    s.rtt = 2;
    s.fps = 3;
    s.vViewFps = 4;
    s.vMediaFps = 5;
    s.remoteA = 6;
    s.remoteB = 7;
    s.afps = 8;
    s.aViewFps = 9;
    s.aMediaFps = 10;
    s.remoteC = 11;
    s.remoteD = 12;
    s.videoBitrate = 13;
    s.audioBitrate = 14;
    s.videoBreakRate = 15;
    s.remoteE = 16;
    s.remoteSeries = {17, 170};
    s.audioBreakRate = 18;
    s.quality = 19;
    s.delay = 20;
    s.remoteF = 21;
    s.audioJitter = 22;
    s.audioPktLost = 24;
    s.videoJitter = 23;
    s.audioVol = 25.5f;
    return s;
}

// The engine record as "field=value" for the fields a map may fill.
std::vector<std::string> fields(const yalo::StreamStatistics& r) {
    std::vector<std::string> out;
    auto add = [&](const char* n, double v) {
        // Zero fields are left out, so one that a map should not fill shows up as an additional
        // entry. The cut to int turns 25.5 into 25.
        if (v != 0) out.push_back(std::string(n) + "=" + std::to_string(int(v)));
    };
    add("pktLost", r.pktLost);
    add("rtt", r.rtt);
    add("fps", r.fps);
    add("sendVideoViewFps", r.sendVideoViewFps);
    add("sendVideoMediaFps", r.sendVideoMediaFps);
    add("recvVideoMediaFps", r.recvVideoMediaFps);
    add("recvVideoViewFps", r.recvVideoViewFps);
    add("audioFps", r.audioFps);
    add("sendAudioViewFps", r.sendAudioViewFps);
    add("sendAudioMediaFps", r.sendAudioMediaFps);
    add("recvAudioMediaFps", r.recvAudioMediaFps);
    add("recvAudioViewFps", r.recvAudioViewFps);
    add("videoBitrate", r.videoBitrate);
    add("audioBitrate", r.audioBitrate);
    add("videoBreakRate", r.videoBreakRate);
    add("videoBreakCount", r.videoBreakCount);
    // Reads the second entry, so a list that is not empty must have two; 170 shows that more than
    // the first was copied.
    add("videoBreakTimes", r.videoBreakTimes.empty() ? 0 : r.videoBreakTimes[1]);
    add("audioBreakRate", r.audioBreakRate);
    add("quality", r.quality);
    add("delay", r.delay);
    add("p2pDelay", r.p2pDelay);
    add("audioJitter", r.audioJitter);
    add("videoJitter", r.videoJitter);
    add("audioPktLost", r.audioPktLost);
    add("audioVol", r.audioVol);
    return out;
}

// Keeps the payloads of time statistics and ignores every other report, so that dots sent along
// the way do not disturb the count.
class TimingReporter : public IDotReporter {
public:
    void sendDot(DotType type, uint64_t, uint64_t, int, const DotStruct& payload, const std::string&) override {
        std::lock_guard<std::mutex> lock(mu);
        if (type == DOT_TIME_STATISTICS) got.push_back(payload);
    }
    std::mutex mu;
    std::vector<DotStruct> got;
};

}  // namespace

TEST_F(AdapterTest, StatisticsLandInTheDispatcherWithTheirFieldMaps) {
    // These seven are the fields that copyCommon fills, and so they are expected from all four
    // maps.
    const std::vector<std::string> common = {"pktLost=1",      "rtt=2",         "fps=3",
                                             "videoBitrate=13", "audioBitrate=14", "videoBreakRate=15",
                                             "quality=19"};
    // Both sides are sorted before the comparison, so the order in which fields() lists them does
    // not matter.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), common.begin(), common.end());
        std::sort(extra.begin(), extra.end());
        return extra;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    AppData* data = AppData::getInstance();
    yalo::StreamStatistics got;

    adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 320, 240, nullptr);
    fake.emitLocalStatistics("room_0", numbered());
    ASSERT_TRUE(data->getLocalStatistics(got));
    // (the dispatcher reports its own capture level as audioVol of the local record)
    EXPECT_EQ(sorted(fields(got)),
              with({"sendVideoViewFps=4", "sendVideoMediaFps=5", "audioFps=8", "sendAudioViewFps=9",
                    "sendAudioMediaFps=10", "audioBreakRate=18", "delay=20", "audioJitter=22", "videoJitter=23",
                    "audioPktLost=24"}));
    // The user is what follows the first underscore, so "room_u_1" is filed under "u_1" and not
    // under "1".
    fake.emitRemoteStatistics("room_u_1", numbered());
    ASSERT_TRUE(data->getStatistics("u_1", &got));  // after the first "_"
    EXPECT_EQ(sorted(fields(got)),
              with({"recvVideoMediaFps=6", "recvVideoViewFps=7", "audioFps=8", "recvAudioMediaFps=11",
                    "recvAudioViewFps=12", "videoBreakCount=16", "videoBreakTimes=170", "audioBreakRate=18",
                    "delay=20", "p2pDelay=21", "audioJitter=22", "videoJitter=23", "audioPktLost=24",
                    "audioVol=25"}));
    // Checked apart from the list, because fields() drops the fraction.
    EXPECT_EQ(got.audioVol, 25.5f);
    // An id without an underscore is used whole as the user.
    fake.emitRemoteStatistics("plain", numbered());
    EXPECT_TRUE(data->getStatistics("plain", &got));

    // The same adapter is switched to Kamo; from here on the other pair of maps has to be used.
    adapter->InitKamo("http://127.0.0.1:1", "1", "r", 320, 240, true, yalo::RoomConfig(), nullptr);
    fake.emitLocalStatistics("k_0", numbered());
    ASSERT_TRUE(data->getLocalStatistics(got));
    // 12 is remoteD, where the other map would give 10 from aMediaFps. audioBreakRate and
    // videoJitter are absent, although the stack's record has them as 18 and 23.
    EXPECT_EQ(sorted(fields(got)), with({"sendVideoViewFps=4", "sendVideoMediaFps=5", "audioFps=8",
                                         "sendAudioViewFps=9", "sendAudioMediaFps=12", "delay=20",
                                         "audioJitter=22", "audioPktLost=24"}));
    fake.emitRemoteStatistics("k_u2", numbered());
    ASSERT_TRUE(data->getStatistics("u2", &got));
    // The common seven and two video rates: none of the sound, delay or jitter values may appear.
    EXPECT_EQ(sorted(fields(got)), with({"recvVideoMediaFps=6", "recvVideoViewFps=7"}));
}

TEST_F(AdapterTest, TimeStatisticsAreReportedByFieldNameWithTheirWallClockTimes) {
    TimingReporter reporter;
    // The reporter is global and this one is local, so the former is kept and put back before the
    // first assertion that could end the test.
    IDotReporter* before = dotReporter();
    setDotReporter(&reporter);
    adapter->init("a", "t", "1", "r", 1, yalo::RoomConfig(), 320, 240, nullptr);
    yrtc::TimeStatistics t;
    t.rtcHostElapsed = 1;
    t.retryRtcHost = 2;
    t.rtcHost = "10.0.0.1";
    t.sdpOfferElapsed = 3;
    t.iceElapsed = 4;
    t.firstRtpElapsed = 5;
    t.firstVideoElapsed = 6;
    // A time in milliseconds that needs more than 32 bits, so a narrower field on the way would
    // change it.
    t.firstVideoAbsTime = 1700000000123LL;
    t.lastVideoAbsTime = 1700000005456LL;
    t.country = "cn";
    t.city = "bj";
    t.isp = "isp";
    t.ntpOffsetMs = 9;
    fake.emitTimeStatistics("room_u5", t);
    setDotReporter(before);
    ASSERT_EQ(reporter.got.size(), 1u);
    const DotStructTiming& r = reporter.got[0].timing;
    EXPECT_EQ(r.rtcHostElapsed, 1);
    EXPECT_EQ(r.retryRtcHost, 2);
    EXPECT_EQ(r.rtcHost, "10.0.0.1");
    EXPECT_EQ(r.sdpOfferElapsed, 3);
    EXPECT_EQ(r.iceElapsed, 4);
    EXPECT_EQ(r.firstRtpElapsed, 5);
    EXPECT_EQ(r.firstVideoElapsed, 6);
    EXPECT_EQ(r.firstVideoAbsTime, 1700000000123LL);
    EXPECT_EQ(r.lastVideoAbsTime, 1700000005456LL);
    EXPECT_EQ(r.country, "cn");
    // The city is reported as area and the isp as dma, as fromRtcTiming maps them.
    EXPECT_EQ(r.area, "bj");
    EXPECT_EQ(r.dma, "isp");
    // The report carries the whole stream id, unlike the statistics, which are filed under the
    // user alone.
    EXPECT_EQ(reporter.got[0].streamId, "room_u5");
}

TEST(RtcAdapterText, StreamUsersAndServerHosts) {
    // Covers a second underscore, which stays in the user, and an underscore in first place, where
    // the part before it is empty.
    const std::pair<const char*, const char*> users[] = {
        {"room_u1", "u1"}, {"u1", "u1"}, {"a_b_c", "b_c"}, {"_x", "x"}, {"", ""}};
    for (const auto& u : users) EXPECT_EQ(rtcadapter::userOfStream(u.first), u.second) << u.first;
    // Port, path, query, user data and IPv6 brackets all have to go. Without "//" the result is
    // empty, even for a text that looks like a host and port.
    const std::pair<const char*, const char*> hosts[] = {
        {"http://api.example.com:8080/path?q=1", "api.example.com"},
        {"https://127.0.0.1", "127.0.0.1"},
        {"https://user:pw@h.example:443/", "h.example"},
        {"http://[::1]:80/x", "::1"},
        {"api.example.com:8080", ""},
        {"", ""}};
    for (const auto& h : hosts) EXPECT_EQ(rtcadapter::hostOfServer(h.first), h.second) << h.first;
}

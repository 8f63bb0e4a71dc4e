// The RTMP back-end adapter without a server: its per-target queues, the
// connection events turned into results, the quality records, remote sizes
// per stream, and its push-host setting. The stack has no room configuration
// here, so its push streams never connect and the test raises the events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YRtmpExtVideoSource.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/asyncinvoker.h"
#include "rtmp_test_support.h"
#include "../../utils/tests/log_capture.h"
#include "rtc_base/thread.h"
#include "ytesting/temp_dir.h"

namespace {

// Filled by the callbacks below, which may run on the event thread, and read by the test thread,
// so access to these vectors goes through mu.
struct Results {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> publish;
    std::vector<std::string> sizes;
    std::vector<int> roomStates;
    std::vector<std::string> states;
};

// r has no value until SetUp points it at the fixture's results, which happens before the handler
// is handed to the room configuration.
struct Handler : yalo::RoomEventHandler {
    Results* r;
    void onRoomStateChange(int state) override {
        std::lock_guard<std::mutex> l(r->mu);
        r->roomStates.push_back(state);
    }
};

struct Player : yalo::LivePlayerCallback {
    Results* r;
    void onVideoSizeChanged(const char* uid, int w, int h) override {
        std::lock_guard<std::mutex> l(r->mu);
        // One string per report, such as "room_1 640x360", kept in order of arrival, so that a
        // repeated or misplaced report shows up in a plain vector comparison.
        r->sizes.push_back(std::string(uid) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void onVideoDataStatus(const char*, bool) override {}
    void onPlayStateChange(const char*, int) override {}
};

// The publish callback is taken out at each result: it arms itself again.
void armPublishCallback(Results* r) {
    // The lambda keeps the raw pointer, and re-arming passes it on, so r must outlive the
    // registration; TearDown ends the chain by setting a null callback.
    AppData::getInstance()->setPublishCallback([r](int code, std::string msg) {
        {
            // The lock covers only the push and is released before the callback is armed again, so
            // mu is never held during the call into AppData.
            std::lock_guard<std::mutex> l(r->mu);
            r->publish.push_back({code, msg});
        }
        armPublishCallback(r);
    });
}

// Waits until everything posted to the event thread so far has run.
void drainEventThread() {
    std::promise<void> done;
    // The task refers to the local promise, which works because this function does not return
    // before the task has set it. Called on the event thread itself it would wait for a task that
    // cannot start.
    AppData::eventInvoker()->AsyncInvoke<void>(RTC_FROM_HERE, AppData::eventThread(), [&] { done.set_value(); });
    done.get_future().wait();
}

class Adapter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Allocated once and never deleted, so the directory that holds the written configuration
        // stays for as long as the process runs.
        static ytesting::TempDir* home = new ytesting::TempDir("rtmp_adapter");
        rtmp_test::useHome(home->path());
        // "localhost" is left out of the known hosts on purpose of the push-host test, which needs
        // a host that resolves to this machine but is not listed.
        Utils::writeConfig("knownPushHosts", "push-a.test,127.0.0.1", true);
        Utils::writeConfig("publicPingHost", "127.0.0.1", true);
        AppData::startEventThread();
    }
    void SetUp() override {
        handler.r = &results;
        player.r = &results;
        yalo::engineRoomConfig().eventHandler = &handler;
        yalo::engineRoomConfig().livePlayerCallback = &player;
        armPublishCallback(&results);
        yalo::RtmpCaptureControl capture;
        // The comma expression counts the call and then yields true, so the adapter sees a capture
        // that started. No device delivers anything: frames come from audio() and video() below.
        capture.start = [this](IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*) { return ++starts, true; };
        capture.stop = [this] { ++stops; };
        adapter = std::make_unique<yalo::YRtmpExtVideoSource>(capture);
    }
    void TearDown() override {
        // A test may already have freed the adapter, as the late subscribe test does.
        if (adapter) adapter->Uninit();
        adapter.reset();
        // Tasks that the adapter posted may still report to handler and player, so they run out
        // before the callback and the two pointers are cleared.
        drainEventThread();
        AppData::getInstance()->setPublishCallback(nullptr);
        yalo::engineRoomConfig().eventHandler = nullptr;
        yalo::engineRoomConfig().livePlayerCallback = nullptr;
    }
    static std::list<yalo::RtmpPushTarget> targets(int n) {
        std::list<yalo::RtmpPushTarget> list;
        for (int i = 0; i < n; ++i) {
            yalo::RtmpPushTarget t;
            std::snprintf(t.url, sizeof(t.url), "rtmp://127.0.0.1:1/live/s%d", i);
            std::snprintf(t.streamName, sizeof(t.streamName), "s%d", i);
            // The same odd value for each target. The tests address targets as 0, 1 and 2, so it
            // is the position in the list that has to count, not this field.
            t.index = 99;
            list.push_back(t);
        }
        return list;
    }
    // The default 960 bytes are 480 samples of 16 bits. Times are in nanoseconds.
    void audio(int64_t ns, int bytes = 960) {
        std::vector<uint8_t> pcm(size_t(bytes), 7);
        adapter->OnRecordAudioCallback(pcm.data(), bytes, ns);
    }
    void video(int64_t ns, int w = 64, int h = 48) {
        // An I420 picture: at 64x48 the luma plane has 3072 bytes and each chroma plane 32x24 =
        // 768. The fill values 1, 2 and 3 differ so that mixed-up planes are noticed.
        std::vector<uint8_t> y(size_t(w * h), 1), u(size_t(w * h / 4), 2), v(size_t(w * h / 4), 3);
        const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {w, w / 2, w / 2};
        adapter->OnRecordVideoCallback(planes, strides, ns, w, h);
    }
    std::vector<std::pair<int, std::string>> publishResults() {
        // Results arrive through the event thread. Without the drain, a check that nothing was
        // reported could pass merely because it ran too early.
        drainEventThread();
        std::lock_guard<std::mutex> l(results.mu);
        return results.publish;
    }

    Results results;
    Handler handler;
    Player player;
    int starts = 0, stops = 0;
    std::unique_ptr<yalo::YRtmpExtVideoSource> adapter;
};

}  // namespace

TEST_F(Adapter, QueuesHoldElevenFramesPerTargetAfterTheFirstAudio) {
    adapter->PublishRtmps(targets(2));
    video(900'000'000);  // before any audio: dropped
    EXPECT_EQ(adapter->queuedVideo(0), 0u);
    // The first audio frame sets the zero point for both sound and pictures, here 1 s.
    audio(1'000'000'000);
    EXPECT_EQ(adapter->baseTime(), 1'000'000'000);
    video(999'000'000);  // older than the base: dropped
    EXPECT_EQ(adapter->queuedVideo(0), 0u);
    video(1'040'000'000);
    // Nineteen more frames make twenty, stamped 1.00 s to 1.19 s, of which each queue keeps
    // eleven.
    for (int i = 1; i < 20; ++i) audio(1'000'000'000 + i * 10'000'000);
    EXPECT_EQ(adapter->queuedAudio(0), yalo::YRtmpExtVideoSource::kMaxQueuedFrames);
    EXPECT_EQ(adapter->queuedAudio(1), yalo::YRtmpExtVideoSource::kMaxQueuedFrames);

    // Target 0 takes its oldest entries; target 1 keeps its own.
    int w = 0, h = 0, sy = 0, su = 0, sv = 0;
    bool has = false;
    int64_t ts = -1;
    std::vector<uint8_t> y(2073600), u(2073600), v(2073600);
    adapter->getVideoFrame(&w, &h, y.data(), &sy, u.data(), &su, v.data(), &sv, &has, &ts, 0);
    ASSERT_TRUE(has);
    // 1,040,000,000 - 1,000,000,000 = 40,000,000 ns.
    EXPECT_EQ(ts, 40'000'000);  // relative to the base
    EXPECT_EQ(w, 64);
    EXPECT_EQ(sy, 64);
    EXPECT_EQ(y[0], 1);
    // Index 767 is the last byte of the 32x24 chroma plane, so the plane was copied to its end.
    EXPECT_EQ(v[32 * 24 - 1], 3);
    // Target 0 had a single picture, so the second read must clear the flag, while target 1 still
    // holds its copy.
    adapter->getVideoFrame(&w, &h, y.data(), &sy, u.data(), &su, v.data(), &sv, &has, &ts, 0);
    EXPECT_FALSE(has);
    EXPECT_EQ(adapter->queuedVideo(1), 1u);

    int16_t buf[1024];
    // The size goes in as bytes and the result comes back as samples: 960 bytes give 480.
    EXPECT_EQ(adapter->getAudioData(buf, 2048, &ts, 0), 480);
    // Time 0 is the very first frame, so a full queue turns away the newest frames and does not
    // push out the oldest.
    EXPECT_EQ(ts, 0);
    EXPECT_EQ(adapter->getAudioData(buf, 100, &ts, 0), 50);  // cut to the caller's buffer
    EXPECT_EQ(adapter->getAudioData(buf, 2048, &ts, 7), 0);  // no such target
    adapter->getVideoFrame(&w, &h, y.data(), &sy, u.data(), &su, v.data(), &sv, &has, &ts, -1);
    EXPECT_FALSE(has);

    // Once 11 wait, a target misses new frames while the other still gets them.
    for (int i = 0; i < 11; ++i) audio(1'300'000'000 + i * 10'000'000);
    // The reads above made room in queue 0, which fills up to 11 again and refuses the rest. Queue
    // 1 was never read and refuses all eleven.
    EXPECT_EQ(adapter->queuedAudio(0), 11u);
    EXPECT_EQ(adapter->queuedAudio(1), 11u);
}

TEST_F(Adapter, SuccessOnceAfterEveryTargetAndFailuresOncePerPublish) {
    adapter->PublishRtmps(targets(3));
    adapter->onRtmpConnected(0, "u0");
    adapter->onRtmpConnected(2, "u2");
    // A repeated report from target 2 must not stand in for target 1: three events have come in,
    // but only two of the three targets are connected.
    adapter->onRtmpConnected(2, "u2");
    EXPECT_TRUE(publishResults().empty());
    EXPECT_EQ(starts, 0);
    adapter->onRtmpConnected(1, "u1");
    adapter->onRtmpConnected(1, "u1");  // reported again: no second success, no second start
    EXPECT_EQ(publishResults(), (std::vector<std::pair<int, std::string>>{{0, "successed"}}));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(adapter->capturing());

    std::vector<std::string> states;
    adapter->setStateListener([&](int code, std::string msg, std::string url) {
        states.push_back(std::to_string(code) + " " + msg + " " + url);
    });
    adapter->onRtmpDisConnected(1, -3, "u1");
    adapter->onRtmpDisConnected(0, -4, "u0");
    // Only the first disconnect of a publish is passed on, with its own code and URL. The one from
    // target 0 finds the capture already stopped and adds no state, stop or room event.
    EXPECT_EQ(states, std::vector<std::string>({"-3 RtmpDisconnected u1"}));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(adapter->capturing());
    {
        std::lock_guard<std::mutex> l(results.mu);
        EXPECT_EQ(results.roomStates, std::vector<int>({2}));
    }
    adapter->onRtmpConnectFail(0, "u0");
    adapter->onRtmpConnectFail(2, "u2");
    auto r = publishResults();
    // The earlier success plus one failure, although two targets failed.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], (std::pair<int, std::string>{-1, "onRtmpConnectFail"}));

    // A new publish reports its own result and its own failure.
    adapter->PublishRtmps(targets(1));
    adapter->onRtmpConnected(0, "u0");
    adapter->onRtmpConnectFail(0, "u0");
    // Two results from the first publish, then one success and one failure from this one.
    EXPECT_EQ(publishResults().size(), 4u);
    // An empty list never reports success.
    adapter->PublishRtmps({});
    adapter->onRtmpConnected(0, "u0");
    EXPECT_EQ(publishResults().size(), 4u);
    EXPECT_FALSE(adapter->unPublish());
}

TEST_F(Adapter, RepublishDetachesFromTheCaptureBeforeClearingItsFlags) {
    adapter->PublishRtmps(targets(1));
    adapter->onRtmpConnected(0, "u0");
    ASSERT_EQ(starts, 1);
    adapter->PublishRtmps(targets(1));  // capture running: detached here
    // The stop comes from PublishRtmps itself, before the new target has connected. The connection
    // then starts the capture a second time, which keeps starts and stops paired.
    EXPECT_EQ(stops, 1);
    adapter->onRtmpConnected(0, "u0");
    EXPECT_EQ(starts, 2);
    // TearDown calls Uninit once more, so it has to bear a second call.
    adapter->Uninit();
    EXPECT_EQ(stops, 2);  // the last attachment is undone too
    EXPECT_TRUE(adapter->unPublish() == false);
}

TEST_F(Adapter, RemoteSizeChangesAreKeptPerStream) {
    // Only the sizes matter here, so the planes are null; this fixture registers no video
    // renderer.
    const unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    // The streams alternate. With one remembered size for all of them, each of the six frames
    // would look like a change; kept per stream, they give one report each, and the 1280x720 frame
    // adds the third.
    for (int i = 0; i < 3; ++i) {
        adapter->onRemoteVideoFrame(planes, a, "room_1", 640, 360, b, yrtmp::PIXEL_FORMAT_I420);
        adapter->onRemoteVideoFrame(planes, a, "room_2", 320, 240, b, yrtmp::PIXEL_FORMAT_I420);
    }
    adapter->onRemoteVideoFrame(planes, a, "room_1", 1280, 720, b, yrtmp::PIXEL_FORMAT_I420);
    drainEventThread();
    std::lock_guard<std::mutex> l(results.mu);
    EXPECT_EQ(results.sizes, std::vector<std::string>({"room_1 640x360", "room_2 320x240", "room_1 1280x720"}));
}

// The mapping functions are static, so no adapter or fixture is needed. The numeric inputs differ
// from one another, so that a value landing in the wrong field fails.
TEST(AdapterRecords, QualityReportsBecomeEngineStatistics) {
    yrtmp::StreamStatistics s;
    s.fps = 20;
    s.decfps = 19;
    s.rndfps = 18;
    s.videoBitRate = 600;
    s.audioBitRate = 64;
    s.quality = 1;
    s.audioLevel = 0.5f;
    s.videoBreakRate = 0.25;
    s.streamIndex = "1";
    s.streamUrl = "rtmp://127.0.0.1/live/x";
    const yalo::StreamStatistics p = yalo::YRtmpExtVideoSource::publishStatistics(s);
    EXPECT_EQ(p.fps, 20);
    EXPECT_EQ(p.sendVideoMediaFps, 19);
    EXPECT_EQ(p.sendVideoViewFps, 18);
    EXPECT_EQ(p.videoBitrate, 600);
    EXPECT_EQ(p.audioBitrate, 64);
    EXPECT_EQ(p.quality, 1);
    EXPECT_FLOAT_EQ(p.audioVol, 0.5f);
    EXPECT_DOUBLE_EQ(p.videoBreakRate, 0.25);
    EXPECT_EQ(p.rtmpStreamIndex, "1");
    EXPECT_EQ(p.rtmpStreamUrl, s.streamUrl);
    // -1 marks what the report does not carry and keeps it apart from a measured 0.
    for (int v : {p.pktLost, p.audioPktLost, p.rtt, p.sendAudioViewFps, p.sendAudioMediaFps, p.audioJitter,
                  p.videoJitter})
        EXPECT_EQ(v, -1);
    EXPECT_DOUBLE_EQ(p.audioBreakRate, -1.0);

    const yalo::StreamStatistics q = yalo::YRtmpExtVideoSource::playStatistics(s);
    // The same decfps and rndfps that fill the send fields on the publish side go to the receive
    // fields here.
    EXPECT_EQ(q.recvVideoMediaFps, 19);
    EXPECT_EQ(q.recvVideoViewFps, 18);
    EXPECT_EQ(q.pktLost, -1);
    EXPECT_EQ(q.rtt, -1);
    EXPECT_EQ(q.audioJitter, 0);  // play side leaves the rest
    EXPECT_TRUE(q.rtmpStreamUrl.empty());

    // The cut is at the first underscore only, so "a_b_c" keeps "b_c"; an id without one is
    // returned whole.
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"room_1234", "1234"}, {"1234", "1234"}, {"a_b_c", "b_c"}, {"_x", "x"}};
    for (auto& c : ids) EXPECT_EQ(yalo::YRtmpExtVideoSource::userOfStream(c.first), c.second) << c.first;
}

TEST_F(Adapter, PushHostIsTheLastTargetsKnownHost) {
    auto list = targets(2);
    // Both hosts are on the known list, so the expected value can only come from the order of the
    // targets.
    std::strcpy(list.front().url, "rtmp://push-a.test/live/x");
    adapter->PublishRtmps(list);  // the last URL decides: 127.0.0.1
    EXPECT_EQ(adapter->rememberedPushHost(), "127.0.0.1");
    adapter->SubscribeStream("s", "rtmp://localhost:1/live/s", nullptr);
    // Subscribing sets the host too: localhost is not a known one, so the remembered value is
    // emptied instead of keeping the old host.
    EXPECT_EQ(adapter->rememberedPushHost(), "");
    adapter->UnScribeStream("s");
    EXPECT_EQ(yalo::YRtmpExtVideoSource::pushHostOf("rtmp://push-a.test/x"), "push-a.test");
}

TEST_F(Adapter, ALateSubscribeResultReachesNoFreedAdapter) {
    std::promise<int> result;
    adapter->SubscribeStream("late", "rtmp://127.0.0.1:1/live/x",
                             [&](int code, std::string, std::string) { result.set_value(code); });
    // Freed directly, without Uninit, while the play is still being tried. The caller's callback
    // must still get its failure code, and result lives on until it has been read.
    adapter.reset();  // the refused play reports afterwards
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(f.get(), 0);
    // The adapter that would normally unsubscribe is gone, so the stream is removed from the stack
    // directly.
    yrtmp::getYRtmpImpl()->unSubscribeStream("late");
}

TEST_F(Adapter, LoggedUrlsKeepNoSecrets) {
    LogCapture log;
    adapter->Publish("s", "rtmp://127.0.0.1:1/live/s?token=TOPSECRET&sign=SIGVALUE");
    adapter->SubscribeStream("x", "rtmp://localhost:1/live/x?token=TOPSECRET", nullptr);
    adapter->UnScribeStream("x");
    EXPECT_TRUE(log.has("YRtmpExtVideoSource Publish url:rtmp://127.0.0.1:1/live/s"));
    EXPECT_TRUE(log.has("YRtmpExtVideoSource SubscribeStream streamId:x|url:rtmp://localhost:1/live/x"));
    // Goes through each captured line that names the adapter, not just the two expected above, so
    // a secret in any other message of its own fails as well.
    for (const std::string& line : log.lines())
        if (line.find("YRtmpExtVideoSource") != std::string::npos) {
            EXPECT_EQ(line.find("TOPSECRET"), std::string::npos) << line;
            EXPECT_EQ(line.find("SIGVALUE"), std::string::npos) << line;
        }
}

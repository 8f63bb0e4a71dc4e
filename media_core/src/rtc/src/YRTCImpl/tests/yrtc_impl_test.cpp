// The RTC entry object through IYRTC: initialisation and release, the log
// callback, the statistics mapping, the grey-release query and the stream
// operations, against the signalling double (subscribe and publish roads
// that fail, block or run as the double is told).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <regex>
#include <set>
#include <thread>

#include "YRTCImpl/YRTCImpl.h"
#include "YaloAudioDevice.h"
#include "ori/tests/push_support.h"
#include "pullstream/YaloRtcPullAudioPlayout.h"

namespace {

using namespace std::chrono_literals;
using pushtest::Result;
using pushtest::ResultQueue;

// The process-wide audio device, with its init and release calls counted.
class CountingDevice : public IYaloAudioDevice {
public:
    bool init(const char* m, const char* s, int a, int b) override {
        ++inits;
        return real()->init(m, s, a, b);
    }
    int startRecording() override { return real()->startRecording(); }
    void release() override {
        ++releases;
        real()->release();
    }
    IYaloAudioRecordSource* newRecordAudioSource(int c, int r) override { return real()->newRecordAudioSource(c, r); }
    void deleteRecordAudioSource(IYaloAudioRecordSource* s) override { real()->deleteRecordAudioSource(s); }
    int getDeviceCount(int k) override { return real()->getDeviceCount(k); }
    bool getDeviceNameAndId(int k, int i, char* n, int ns, char* id, int is) override {
        return real()->getDeviceNameAndId(k, i, n, ns, id, is);
    }
    bool setDevice(int k, const char* id) override {
        if (k == kYaloSpeaker) {
            std::lock_guard<std::mutex> lock(mutex);
            speakers.push_back(id ? id : "(null)");
        }
        return real()->setDevice(k, id);
    }
    void setMute(int k, bool m) override {
        std::lock_guard<std::mutex> lock(mutex);
        mutes.push_back({k, m});
        real()->setMute(k, m);
    }
    bool getMute(int k) override { return real()->getMute(k); }
    bool setVolume(int k, int v) override { return real()->setVolume(k, v); }
    int getVolume(int k) override { return real()->getVolume(k); }
    IYaloAudioRenderSink* newRenderAudioSink(yalo::AudioPullDataCB* p) override {
        return real()->newRenderAudioSink(p);
    }
    void deleteRenderAudioSink(IYaloAudioRenderSink* s) override { real()->deleteRenderAudioSink(s); }
    void stopRecording(int r) override { real()->stopRecording(r); }
    bool setPlayoutWavFile(const char* p) override { return real()->setPlayoutWavFile(p); }
    bool setCaptureWavFile(const char* p) override { return real()->setCaptureWavFile(p); }
    const char* backendName() override { return real()->backendName(); }
    void startPlayout() override {
        ++startPlayouts;
        real()->startPlayout();
    }
    void stopPlayout() override {
        ++stopPlayouts;
        real()->stopPlayout();
    }
    void setKamoPublishing(bool p) override {
        kamoPublishing = p;
        real()->setKamoPublishing(p);
    }
    int readPlayoutAudio(int16_t* b, int c) override { return real()->readPlayoutAudio(b, c); }
    void setCaptureLoopback(int d, float g) override { real()->setCaptureLoopback(d, g); }
    void setLogCallback(std::function<void(const char*)> hook) override { real()->setLogCallback(std::move(hook)); }
    IYaloAudioRecordSource* newRecordAudioSourceOn(const char* id, int c, int r) override {
        return real()->newRecordAudioSourceOn(id, c, r);
    }

    void reset() {
        inits = releases = startPlayouts = stopPlayouts = 0;
        std::lock_guard<std::mutex> lock(mutex);
        speakers.clear();
        mutes.clear();
    }

    std::atomic<int> inits{0}, releases{0}, startPlayouts{0}, stopPlayouts{0};
    std::atomic<bool> kamoPublishing{false};
    std::mutex mutex;
    std::vector<std::string> speakers;
    std::vector<std::pair<int, bool>> mutes;

private:
    static IYaloAudioDevice* real() { return getYaloAudioDevice(); }
};

CountingDevice g_device;

// Any picture source: publishing is only asked for its frames.
class NoVideo : public yrtc::ExtVideoSource {
public:
    void getVideoFrame(int*, int*, uint8_t*, int*, uint8_t*, int*, uint8_t*, int*, int*, bool*) override {}
};

// The entry object with a test's service double and media server; every
// test leaves it released.
class Entry : public pushtest::PushEnv {
public:
    Entry() {
        yrtc::YRTCImpl::setAudioDeviceForTesting(&g_device);
        g_device.reset();
        rtc = yrtc::YRTCImpl::getInstance();
        config->lite = true;
        config->ntpCalibrate = false;
        config->ntpServers.clear();
        config->apiServer = service->baseUrl();
        config->extVideoSource = &video;
    }
    ~Entry() {
        rtc->release(nullptr);
        // A result already on its way to a callback of this test lands
        // before the test's queues go (a blocking call onto the event thread).
        yrtc::AppData::getSubscribeCallback("");
        rtc->setLogCallback(nullptr);
        yrtc::AppData::liteMode = false;
        yrtc::YRTCImpl::setAudioDeviceForTesting(nullptr);
    }
    Result init(std::shared_ptr<yrtc::RoomConfig> c, const std::string& gid = "g1", const std::string& uid = "u1") {
        Result r{1, "no answer", ""};
        rtc->init("app1", pushtest::kToken, uid, gid, 0, c, [&](int code, std::string m) { r = {code, m, ""}; }, 0);
        return r;
    }
    // Subscribe roads end at discovery (no media server named): the
    // subscriber reports -301 and stays in the map.
    void discoveryWithoutHost() {
        service->on("/s3/yrtc/edges", ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"\",\"data\":[{\"cip\":\"\","
                                                            "\"mode\":\"live\",\"ssp\":\"yrtc\"}]}"));
    }
    // Discovery answers only once open() is called.
    void gateDiscovery() {
        service->on("/s3/yrtc/edges", [this](const ytesting::RecordedRequest&) {
            ++discoveries;
            std::unique_lock<std::mutex> lock(gateMutex);
            gateCv.wait_for(lock, 10s, [this] { return gateOpen; });
            return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"\",\"data\":[{\"cip\":\"\",\"mode\":\"live\","
                                         "\"ssp\":\"yrtc\"}]}");
        });
    }
    void open() {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
        gateCv.notify_all();
    }
    bool waitDiscoveries(int n) {
        for (int i = 0; i < 500 && discoveries.load() < n; ++i) std::this_thread::sleep_for(10ms);
        return discoveries.load() >= n;
    }
    yrtc::SubscribeCallback collect() {
        return [this](int c, std::string m, std::string u) { subscribed.push({c, m, u}); };
    }

    yrtc::YRTCImpl* rtc;
    NoVideo video;
    ResultQueue subscribed;
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool gateOpen = false;
    std::atomic<int> discoveries{0};
};

// ------------------------------------------------------------------ lifecycle

TEST(YRTCImplLifecycle, InitAnswersAndStoresTheIdentity) {
    Entry e;
    // Lite without a video source.
    auto lite = std::make_shared<yrtc::RoomConfig>(*e.config);
    lite->extVideoSource = nullptr;
    Result r = e.init(lite, "g", "u");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, "success");
    EXPECT_TRUE(std::regex_match(yrtc::sid, std::regex("g_u_[0-9]+"))) << yrtc::sid;
    EXPECT_TRUE(yrtc::AppData::liteMode);
    EXPECT_EQ(e.rtc->getRtcKamoHost(), "");

    // No configuration: the identity is stored, nothing else changes.
    r = e.init(nullptr, "g2", "u2");
    EXPECT_EQ(r.code, -101);
    EXPECT_EQ(r.message, "config is null");
    EXPECT_EQ(yrtc::uid, "u2");
    EXPECT_EQ(yrtc::roomConfig(), lite);
    Result k{1, "no answer", ""};
    e.rtc->initKamo(e.service->baseUrl(), "u3", "g3", nullptr, nullptr, [&](int c, std::string m) { k = {c, m, ""}; });
    EXPECT_EQ(k.code, -1);
    EXPECT_EQ(k.message, "config is null");
    EXPECT_EQ(yrtc::kamoBaseUrl, e.service->baseUrl());

    // Not lite and no video source: the set-up is done, then refused.
    auto full = std::make_shared<yrtc::RoomConfig>(*e.config);
    full->lite = false;
    full->extVideoSource = nullptr;
    full->extAudioSource = nullptr;
    full->spkId = "spk-7";
    g_device.reset();
    r = e.init(full);
    EXPECT_EQ(r.code, -101);
    EXPECT_EQ(r.message, "current only support extenal video source");
    EXPECT_EQ(g_device.inits.load(), 1);
    ASSERT_FALSE(g_device.speakers.empty());
    EXPECT_EQ(g_device.speakers.back(), "spk-7");
    EXPECT_NE(e.rtc->playoutForTesting(), nullptr);
    EXPECT_EQ(yrtc::roomConfig(), full);
}

TEST(YRTCImplLifecycle, SecondInitKeepsOneSinkAndReplacesThePlayout) {
    Entry e;
    std::mutex m;
    std::vector<std::pair<std::string, std::thread::id>> lines;
    e.rtc->setLogCallback([&](const char* line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back({line, std::this_thread::get_id()});
    });
    EXPECT_EQ(e.init(e.config).code, 0);
    YaloRtcPullAudioPlayout* first = e.rtc->playoutForTesting();
    auto config2 = std::make_shared<yrtc::RoomConfig>(*e.config);
    config2->useApm = true;
    EXPECT_EQ(e.init(config2).code, 0);
    EXPECT_NE(e.rtc->playoutForTesting(), nullptr);
    (void)first;
    std::thread([] { RTC_LOG(LS_WARNING) << "line from another thread"; }).join();
    RTC_LOG(LS_VERBOSE) << "verbose line";
    e.rtc->setLogCallback(nullptr);  // the lines outlive no delivery
    std::lock_guard<std::mutex> lock(m);
    int inits = 0, playouts = 0;
    bool other = false, verbose = false;
    for (const auto& l : lines) {
        inits += l.first.find("yalortc init  sdk lite1") != std::string::npos;
        playouts += l.first.find("new a YaloRtcPullAudioPlayout") != std::string::npos;
        if (l.first.find("line from another thread") != std::string::npos)
            other = l.second != std::this_thread::get_id();
        verbose |= l.first.find("verbose line") != std::string::npos;
    }
    EXPECT_EQ(inits, 2);  // each line once: one sink
    EXPECT_EQ(playouts, 2);
    EXPECT_TRUE(other);
    EXPECT_FALSE(verbose);
}

TEST(YRTCImplLifecycle, ReleasesAnswerEveryTimeAndReleaseTheDeviceOnce) {
    Entry e;
    auto full = std::make_shared<yrtc::RoomConfig>(*e.config);
    full->lite = false;
    full->extAudioSource = nullptr;
    ASSERT_EQ(e.init(full).code, 0);
    for (int round = 0; round < 2; ++round) {
        g_device.reset();
        Result r{1, "none", ""};
        e.rtc->release([&](int c, std::string m) { r = {c, m, ""}; });
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.message, "success");
        EXPECT_EQ(g_device.releases.load(), 1);
        EXPECT_EQ(e.rtc->playoutForTesting(), nullptr);
    }
    ASSERT_EQ(e.init(full).code, 0);
    for (int round = 0; round < 2; ++round) {
        g_device.reset();
        Result r{1, "none", ""};
        e.rtc->releaseKamo([&](int c, std::string m) { r = {c, m, ""}; });
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.message, "success");
        EXPECT_EQ(g_device.releases.load(), 1);
    }
    // Preview and the operations without effect.
    Result p{1, "none", ""};
    e.rtc->startPreview([&](int c, std::string m) { p = {c, m, ""}; });
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.message, "success");
    e.rtc->stopPreview();
    EXPECT_TRUE(e.log.has("stopPreview"));
}

TEST(YRTCImplLifecycle, LogCallbackIsReplacedWhileLinesAreDelivered) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    std::atomic<int> a{0}, b{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&] {
            while (!stop) RTC_LOG(LS_INFO) << "busy line";
        });
    for (int i = 0; i < 300; ++i) {
        e.rtc->setLogCallback([&](const char*) { ++a; });
        e.rtc->setLogCallback([&](const char*) { ++b; });
        if (i % 50 == 0) e.rtc->setLogCallback(nullptr);
    }
    stop = true;
    for (auto& t : writers) t.join();
    e.rtc->setLogCallback(nullptr);
    EXPECT_GT(a.load() + b.load(), 0);
}

TEST(YRTCImplLifecycle, StatisticsMapByFieldAndQuality) {
    yrtc::uid = "me";
    yrtc::PushStreamStatistics r;
    int* words[] = {&r.videoFractionLost, &r.audioFractionLost, &r.rttMs, &r.videoFps, &r.videoCaptureFps,
                    &r.videoEncodeFps, &r.videoDecodeFps, &r.videoRenderFps, &r.videoKbps, &r.audioPacketRate,
                    &r.audioCaptureRate, &r.audioEncodeRate, &r.audioDecodeRate, &r.audioPlayRate, &r.audioKbps};
    for (int i = 0; i < 15; ++i) *words[i] = 100 + i;
    r.audioLevel = 42.5f;
    r.videoStallSeconds = 116;
    r.videoFrameBreakCount = 117;
    r.videoFrameBreakDurations = {300, 400};
    r.audioStallSeconds = 121;
    r.reserved = 122;
    r.networkDelayMs = 123;
    r.endToEndDelayMs = 124;
    r.audioJitter = 125;
    r.videoJitter = 126;

    const yrtc::StreamStatistics local = yrtc::YRTCImpl::mapStatistics("me", r);
    const yrtc::StreamStatistics remote = yrtc::YRTCImpl::mapStatistics("other", r);
    for (const auto* s : {&local, &remote}) {
        EXPECT_TRUE(s->valid);
        EXPECT_EQ(s->pktLost, 100);
        EXPECT_EQ(s->audioPktLost, 101);
        EXPECT_EQ(s->rtt, 102);
        EXPECT_EQ(s->fps, 103);
        EXPECT_EQ(s->videoBitrate, 108);
        EXPECT_EQ(s->afps, 109);
        EXPECT_EQ(s->audioBitrate, 114);
        EXPECT_FLOAT_EQ(s->audioVol, 42.5f);
        EXPECT_EQ(s->videoBreakRate, 116);
        EXPECT_EQ(s->audioBreakRate, 121);
        EXPECT_EQ(s->delay, 123);
        EXPECT_EQ(s->audioJitter, 125);
        EXPECT_EQ(s->videoJitter, 126);
    }
    EXPECT_EQ(std::vector<int>({local.vViewFps, local.vMediaFps, local.aViewFps, local.aMediaFps}),
              std::vector<int>({104, 105, 110, 111}));
    EXPECT_EQ(std::vector<int>({local.remoteA, local.remoteB, local.remoteC, local.remoteD, local.remoteE,
                                local.remoteF}),
              std::vector<int>(6, -1));
    EXPECT_TRUE(local.remoteSeries.empty());
    EXPECT_EQ(std::vector<int>({remote.remoteA, remote.remoteB, remote.remoteC, remote.remoteD, remote.remoteE,
                                remote.remoteF}),
              std::vector<int>({106, 107, 112, 113, 117, 124}));
    EXPECT_EQ(std::vector<int>({remote.vViewFps, remote.vMediaFps, remote.aViewFps, remote.aMediaFps}),
              std::vector<int>(4, -1));
    EXPECT_EQ(remote.remoteSeries, std::vector<int>({300, 400}));

    struct Case {
        const char* stream;
        int fps, rtt, lost, quality;
    } cases[] = {
        {"other", 12, 500, 100, 1}, {"other", 0, 40, 6, 2},  {"me", 30, 100, 1, 0},   {"other", 4, 0, 0, 3},
        {"other", 5, 0, 0, 2},      {"other", 15, 999, 9, 0}, {"me", 20, 101, 1, 1},  {"me", 20, 201, 1, 2},
        {"me", 20, 501, 1, 3},      {"other", -1, 50, 2, 0},
    };
    for (const Case& c : cases) {
        yrtc::PushStreamStatistics q;
        q.videoFps = c.fps;
        q.rttMs = c.rtt;
        q.videoFractionLost = c.lost;
        EXPECT_EQ(yrtc::YRTCImpl::mapStatistics(c.stream, q).quality, c.quality)
            << c.stream << " fps " << c.fps << " rtt " << c.rtt << " lost " << c.lost;
    }
}

TEST(YRTCImplLifecycle, StatisticsObserverReachesTheListeners) {
    Entry e;
    ASSERT_EQ(e.init(e.config, "g1", "u1").code, 0);
    ResultQueue local, remote;
    e.rtc->setLocalStatisticsListener([&](std::string id, yrtc::StreamStatistics s) { local.push({s.quality, id, ""}); },
                                      5000);
    e.rtc->setRemoteStatisticsListener(
        [&](std::string id, yrtc::StreamStatistics s) { remote.push({s.quality, id, ""}); }, 3000);
    yrtc::PushStreamStatistics r;
    r.videoFps = 12;
    static_cast<yrtc::IStreamStatisticsObserver*>(e.rtc)->onStreamStatistics("u1", r);
    static_cast<yrtc::IStreamStatisticsObserver*>(e.rtc)->onStreamStatistics("peer", r);
    Result l, rr;
    ASSERT_TRUE(local.wait(&l));
    ASSERT_TRUE(remote.wait(&rr));
    EXPECT_EQ(l.message, "u1");
    EXPECT_EQ(rr.message, "peer");
    EXPECT_EQ(rr.code, 1);
    e.rtc->setLocalStatisticsListener(nullptr, 0);
    e.rtc->setRemoteStatisticsListener(nullptr, 0);
}

TEST(YRTCImplLifecycle, GreyQueryAgainstTheServiceWithTheTokenMasked) {
    Entry e;
    ASSERT_EQ(e.init(e.config, "g1", "u1").code, 0);
    EXPECT_TRUE(e.rtc->queryHttpGray());
    const auto reqs = e.service->requests("/s3/appgrey");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].queryValue("token"), pushtest::kToken);
    EXPECT_EQ(reqs[0].queryValue("stype"), "push");
    EXPECT_EQ(reqs[0].queryValue("monitor"), "false");
    EXPECT_EQ(reqs[0].queryValue("uid"), "u1");
    struct Case {
        std::string body;
        int status;
        bool gray;
    } cases[] = {
        {"{\"errNo\":0,\"data\":{\"yrtc1.1\":false}}", 200, false},
        {"{\"data\":{\"yrtc1.1\":true}}", 200, true},
        {"{\"errNo\":3,\"data\":{\"yrtc1.1\":true}}", 200, false},
        {"{\"errNo\":0,\"data\":{\"yrtc1.1\":true}}", 500, false},
        {"not json", 200, false},
    };
    for (const Case& c : cases) {
        e.service->on("/s3/appgrey", ytesting::Reply::json(c.body, c.status));
        EXPECT_EQ(e.rtc->queryHttpGray(), c.gray) << c.body << " " << c.status;
    }
    EXPECT_TRUE(e.log.has("HttpGray url:"));
    EXPECT_TRUE(e.log.has("debug_info :"));
    e.expectNoSecrets(e.log);
}

// ---------------------------------------------------------- stream operations

TEST(YRTCImplStreams, SubscribeTwiceAnswersAtOnceAndRemembersMutes) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    e.discoveryWithoutHost();
    e.rtc->muteRemoteAudio("r1", true);
    EXPECT_TRUE(e.log.has("muteRemoteAudio,not find user:r1"));
    e.rtc->subscribe("r1", 0, 0, e.collect(), false, 0);
    Result r;
    ASSERT_TRUE(e.subscribed.wait(&r));
    EXPECT_EQ(r.code, -301);
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 1);
    EXPECT_TRUE(e.log.has("mute audio:1"));

    const auto before = e.service->requests("/s3/yrtc/edges").size();
    std::thread::id answeredOn;
    Result second{1, "none", ""};
    e.rtc->subscribe("r1", 0, 0,
                     [&](int c, std::string m, std::string u) {
                         second = {c, m, u};
                         answeredOn = std::this_thread::get_id();
                     },
                     false, 0);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.message, "success");
    EXPECT_EQ(second.uid, "r1");
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_EQ(e.service->requests("/s3/yrtc/edges").size(), before);
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 1);

    // Render and address look-ups leave it in place.
    EXPECT_EQ(e.rtc->getSubscribeIP("r1"), "");
    EXPECT_TRUE(e.rtc->AddRender("r1", nullptr));
    EXPECT_TRUE(e.rtc->DelRender("r1", nullptr));
    EXPECT_TRUE(e.log.has("AddRender Finished!r1"));
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 1);
    EXPECT_EQ(e.rtc->getSubscribeIP("nobody"), "");
    EXPECT_TRUE(e.log.has("getSubscribeIP pull list is empty!"));
    EXPECT_FALSE(e.rtc->AddRender("nobody", nullptr));
    EXPECT_TRUE(e.log.has("AddRender pull list is empty!"));

    e.rtc->unSubscribeStream("nobody");
    EXPECT_TRUE(e.log.has("stream not existed:nobody"));
    e.rtc->subscribe("r2", 0, 0, e.collect(), false, 0);
    ASSERT_TRUE(e.subscribed.wait(&r));
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 2);
    e.rtc->unSubscribeStream("");
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 0);
}

TEST(YRTCImplStreams, PublishAnswersWithoutAConnectedStream) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    const uint8_t info[4] = {1, 2, 3, 4};
    EXPECT_TRUE(e.rtc->sendMediaSideInfo(info, 4, false, false));
    EXPECT_EQ(e.rtc->getPublishIP(), "");

    struct Answer {
        int code = 1;
        std::string message;
        std::thread::id thread;
    };
    auto catcher = [](Answer* a) {
        return [a](int c, std::string m) { *a = {c, m, std::this_thread::get_id()}; };
    };
    Answer none, update;
    e.rtc->unpublish(catcher(&none));
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.message, "stream is null");
    EXPECT_EQ(none.thread, std::this_thread::get_id());
    e.rtc->updateRtcStream(true, catcher(&update));
    EXPECT_EQ(update.code, -202);
    EXPECT_EQ(update.message, "updateRtcStream failed, pushStreamOri is null");

    // A publisher whose discovery fails stays until unpublished.
    e.service->on("/s3/yrtc/origins", ytesting::Reply::json("{\"errNo\":5,\"errMsg\":\"x\",\"data\":[]}"));
    ResultQueue results;
    e.rtc->publish("s1", 0, 0, 0, [&](int c, std::string m) { results.push({c, m, ""}); });
    Result r;
    ASSERT_TRUE(results.wait(&r));
    EXPECT_EQ(r.code, -201);
    EXPECT_EQ(yrtc::AppData::publishStreamName, "s1");
    EXPECT_TRUE(e.rtc->sendMediaSideInfo(info, 4, false, false));
    e.rtc->publish("s1", 0, 0, 0, [&](int c, std::string m) { results.push({c, m, ""}); });
    ASSERT_TRUE(results.wait(&r));
    EXPECT_EQ(r.code, -200);
    EXPECT_EQ(r.message, "stream is Exist");
    Answer never;
    e.rtc->unpublish(catcher(&never));
    EXPECT_EQ(never.code, 0);
    EXPECT_EQ(never.message, "unpublish success");
    EXPECT_EQ(never.thread, std::this_thread::get_id());
    EXPECT_EQ(e.rtc->publisherForTesting(), nullptr);
}

TEST(YRTCImplStreams, DissModeHalvesAndRestoresTheBufferWindow) {
    Entry e;
    struct Step {
        bool on;
        int min, max;
    };
    struct Case {
        int min0, max0;
        std::vector<Step> steps;
    } cases[] = {
        // Off before any on restores the initial window (no other test of
        // this program switches the mode).
        {300, 900, {{false, 200, 1200}}},
        {200, 1200, {{true, 100, 600}, {true, 100, 300}, {false, 100, 600}}},
        {150, 500, {{true, 100, 500}}},
        {400, 800, {{true, 200, 400}, {false, 400, 800}}},
    };
    for (const Case& c : cases) {
        yrtc::audioBufferMinMs = c.min0;
        yrtc::audioBufferMaxMs = c.max0;
        for (const Step& s : c.steps) {
            e.rtc->enterDissMode(s.on);
            EXPECT_EQ(yrtc::audioBufferMinMs.load(), s.min) << c.min0 << "/" << c.max0;
            EXPECT_EQ(yrtc::audioBufferMaxMs.load(), s.max) << c.min0 << "/" << c.max0;
        }
    }
    EXPECT_TRUE(e.log.has("audio buf reduce to ,max:"));
    EXPECT_TRUE(e.log.has("restor audio buff ,max:"));
    yrtc::audioBufferMinMs = 200;
    yrtc::audioBufferMaxMs = 1200;
}

// A configured window (0 < minimum < maximum) is the receive buffer window
// from the start, with or without a discovery reply that names one; any
// other pair leaves the window as it was.
TEST(YRTCImplStreams, ConfiguredBufferWindowHoldsFromInit) {
    Entry e;
    const struct {
        int min, max;
        int expectMin, expectMax;
    } cases[] = {{40, 80, 40, 80}, {1, 2, 1, 2}, {0, 80, 200, 1200}, {200, 200, 200, 1200}, {300, 100, 200, 1200}};
    for (const auto& c : cases) {
        yrtc::audioBufferMinMs = 200;
        yrtc::audioBufferMaxMs = 1200;
        auto config = std::make_shared<yrtc::RoomConfig>(*e.config);
        config->minBuffer = c.min;
        config->maxBuffer = c.max;
        ASSERT_EQ(e.init(config).code, 0);
        EXPECT_EQ(yrtc::audioBufferMinMs.load(), c.expectMin) << c.min << "/" << c.max;
        EXPECT_EQ(yrtc::audioBufferMaxMs.load(), c.expectMax) << c.min << "/" << c.max;
    }
    yrtc::audioBufferMinMs = 200;
    yrtc::audioBufferMaxMs = 1200;
    yrtc::configMinBufferMs = 0;
    yrtc::configMaxBufferMs = 0;
}

TEST(YRTCImplStreams, MutesOfTheDeviceOutsideLiteMode) {
    Entry e;
    auto full = std::make_shared<yrtc::RoomConfig>(*e.config);
    full->lite = false;
    ASSERT_EQ(e.init(full).code, 0);
    e.rtc->muteLocalAudio(true);
    e.rtc->muteAllRemoteAudio(true);
    ASSERT_EQ(e.init(e.config).code, 0);  // lite: the device is left alone
    e.rtc->muteLocalAudio(false);
    std::lock_guard<std::mutex> lock(g_device.mutex);
    EXPECT_EQ(g_device.mutes, (std::vector<std::pair<int, bool>>{{kYaloMicrophone, true}, {kYaloSpeaker, true}}));
}

// ---------------------------------------------------------------- concurrency

TEST(YRTCImplConcurrency, ManySubscribesAtOnceAllLand) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    e.discoveryWithoutHost();
    std::vector<std::thread> threads;
    for (int i = 0; i < 18; ++i)
        threads.emplace_back([&, i] { e.rtc->subscribe("m" + std::to_string(i), 0, 0, e.collect(), false, 0); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 18);
    std::set<std::string> answered;
    Result r;
    while (answered.size() < 18 && e.subscribed.wait(&r)) answered.insert(r.uid);
    EXPECT_EQ(answered.size(), 18u);
}

TEST(YRTCImplConcurrency, OverlappingSubscribesOfOneUserBuildOneStream) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    e.gateDiscovery();
    std::thread first([&] { e.rtc->subscribe("o1", 0, 0, e.collect(), false, 0); });
    ASSERT_TRUE(e.waitDiscoveries(1));
    Result second{1, "none", ""};
    e.rtc->subscribe("o1", 0, 0, [&](int c, std::string m, std::string u) { second = {c, m, u}; }, false, 0);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.uid, "o1");
    e.open();
    first.join();
    EXPECT_EQ(e.discoveries.load(), 1);
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 1);
}

TEST(YRTCImplConcurrency, UnsubscribeDuringABlockingSubscribeLeavesNothing) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    e.gateDiscovery();
    std::thread sub([&] { e.rtc->subscribe("b1", 0, 0, e.collect(), false, 0); });
    ASSERT_TRUE(e.waitDiscoveries(1));
    e.rtc->unSubscribeStream("b1");
    EXPECT_TRUE(e.log.has("stream is subscring, not yet success:b1"));
    e.open();
    sub.join();
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 0);
    EXPECT_TRUE(e.log.has("ended after its unsubscribe"));
    // The user can be subscribed again.
    e.discoveryWithoutHost();
    e.rtc->subscribe("b1", 0, 0, e.collect(), false, 0);
    EXPECT_EQ(e.rtc->subscriberCountForTesting(), 1);
}

TEST(YRTCImplConcurrency, AddRenderRacingUnsubscribe) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    e.discoveryWithoutHost();
    for (int round = 0; round < 30; ++round) {
        e.rtc->subscribe("x1", 0, 0, nullptr, false, 0);
        std::atomic<bool> go{false};
        std::thread render([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) e.rtc->AddRender("x1", nullptr);
        });
        go = true;
        e.rtc->unSubscribeStream("x1");
        render.join();
        ASSERT_EQ(e.rtc->subscriberCountForTesting(), 0) << round;
    }
}

// Side information is sent from the caller's thread while the work thread
// publishes and unpublishes: no send may reach a publisher being freed.
TEST(YRTCImplConcurrency, SideInformationRacingPublishAndUnpublish) {
    Entry e;
    ASSERT_EQ(e.init(e.config).code, 0);
    // A publisher whose discovery fails stays until unpublished.
    e.service->on("/s3/yrtc/origins", ytesting::Reply::json("{\"errNo\":5,\"errMsg\":\"x\",\"data\":[]}"));
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        const uint8_t info[] = {1, 2, 3, 4};
        while (!done) {
            e.rtc->sendMediaSideInfo(info, 4, false, false);
            (void)e.rtc->getPublishIP();
            ++sent;
        }
    });
    for (int round = 0; round < 20; ++round) {
        ResultQueue results;
        e.rtc->publish("s1", 0, 0, 0, [&](int c, std::string m) { results.push({c, m, ""}); });
        Result r;
        ASSERT_TRUE(results.wait(&r)) << round;
        std::string gone;
        e.rtc->unpublish([&gone](int, std::string m) { gone = m; });
        EXPECT_EQ(gone, "unpublish success") << round;
    }
    done = true;
    sender.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(e.rtc->publisherForTesting(), nullptr);
}

}  // namespace

#include "entry_main.h"

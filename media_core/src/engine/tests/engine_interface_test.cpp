// The engine's interface seen through its base pointer: signatures, gates and
// the values returned at once. One engine per process, shared by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../../utils/tests/log_capture.h"
#include "IMediaDeviceUtil.h"
#include "IRtmpSDK.h"
#include "IYaloMediaEngine.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "media_utils.h"

namespace {

using yalo::IYaloMediaEngine;
using yalo::YaloMediaEngineImpl;

YaloMediaEngineImpl* impl() { return YaloMediaEngineImpl::getInstance(); }

void drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    impl()->post([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
}

const char kPosted[] = "[asyncInvoker] YaloMediaEngineImpl::";

class EngineInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/engine_interface_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("XDG_CONFIG_HOME", dir, 1);
        AppData::startEventThread();
    }
    void SetUp() override {
        engine_ = yalo::getYaloMediaEngine();
        impl()->bSupportObs = true;
        impl()->m_userRole = yalo::AUDIENCE;
        drain();
    }
    void TearDown() override {
        impl()->bSupportObs = true;
        impl()->m_userRole = yalo::AUDIENCE;
    }
    IYaloMediaEngine* engine_ = nullptr;
};

// Every operation through the base pointer, with the argument types of its slot.
TEST_F(EngineInterface, EveryOperationIsCallableThroughTheBasePointer) {
    LogCapture log;
    IYaloMediaEngine* e = engine_;
    yalo::RoomConfig config;
    yalo::ResultCallback rc = [](int, std::string) {};
    yalo::StreamResultCallback src = [](int, std::string, std::string) {};
    yalo::CodeCallback cc = [](int) {};
    yalo::StreamStatistics stats;
    float f1 = 0, f2 = 0;
    bool b1 = false, b2 = false;
    int volume = 0;
    char path[] = "p";
    const unsigned char bytes[] = {1, 2};
    wchar_t name[256], id[256];
    YALOMicState state;
    e->publishRTC(rc, yalo::MEETING, "s", false, false);
    EXPECT_EQ("s", AppData::getInstance()->publishStreamId());
    impl()->userId = 42;
    e->publishRTC(rc, yalo::MEETING, "", false, false);  // an empty id is the own user id
    EXPECT_EQ("42", AppData::getInstance()->publishStreamId());
    e->unPublishRTC(rc);
    e->publishKamo(true);
    e->unPublishKamo(true);
    EXPECT_TRUE(e->publishRTMP_Url("rtmp://127.0.0.1/live/a", rc));
    e->publishRTMP(rc);
    EXPECT_TRUE(e->publishRTMPS({yalo::RtmpPublishConfig()}, rc));
    e->unPublishRTMP(rc);
    e->unPublishAllStream(rc);
    e->subscribeStream("u", nullptr, src, yalo::LIVE, "", yalo::HOST, yalo::RtmpPublishConfig::QUALITY_HD);
    EXPECT_TRUE(e->subscribeRTMP("u", "rtmp://127.0.0.1/live/b", nullptr, src));
    e->unSubscribeStream("u", "");
    e->subscribeKamo("u", true, false, nullptr);
    e->unSubscribeKamo("u");
    e->muteLocalVideo(true);
    e->muteLocalAudio(true);
    e->muteRemoteVideo("u", true);
    e->muteRemoteAudio("u", true);
    e->muteAllRemoteVideo(false);
    e->muteAllRemoteAudio(false);
    EXPECT_FALSE(e->startVideoTalk("u", nullptr, src).empty());
    e->stopVideoTalk("s", "u");
    EXPECT_FALSE(e->startVideoTalk("u", src).empty());
    e->stopVideoTalkWithoutUnSubscribe("s", "u");
    e->acceptVideoTalk("s", rc);
    e->rejectVideoTalk("s");
    e->endVideoTalk("s");
    e->ResetVideoSize(rc, 640, 480);
    e->RecoverVideoCustomsize(rc);
    e->setPreviewRender(nullptr);
    e->SetAudioAndVideoSync(true);
    e->startPreview(rc);
    e->stopPreview();
    e->sendMediaSideInfo(bytes, 2, true, true);
    EXPECT_TRUE(e->getLocalStreamStatistics(stats));
    EXPECT_TRUE(stats.reportEnabled);
    EXPECT_FALSE(e->getRemoteStreamStatistics("nobody", stats));
    e->switchCamera("c");
    e->switchMic("m");
    e->switchSpeaker("s");
    e->mixAudioFrameSpk(true);
    e->getVersion();
    EXPECT_TRUE(e->setNoVideoImage(path, 320, 240));
    EXPECT_TRUE(e->sendDefaultHeadImage(true));
    EXPECT_TRUE(e->setMicRNNNoiseSuppress(true));
    e->registerFaceDetectedCallback(cc);
    e->setVideoFrame(320, 240);
    e->releaseDeviceSdk(rc);
    e->startRecordAudio(true, "a.wav", rc);
    e->stopRecordAudio(cc);
    e->changeMicMasterVolume("g", 50);
    e->getMicMasterVolume("g");
    e->startPlayAudio("a.wav", false, rc);
    e->stopPlayAudio();
    EXPECT_EQ(0, e->startAudioListener([](int, int, int, char*, int) {}, 48000, 1, 0));
    e->stopAudioListener(cc);
    EXPECT_EQ(0, e->startSoundLevelMonitor([](int, int) {}, 100));
    e->stopSoundLevelMonitor(cc);
    e->captureImage(rc, 320, 240);
    e->startLinkMic("u", src);
    e->stopLinkMic("u");
    EXPECT_TRUE(e->setFilterProperty("f", "p", path));
    e->getCameraDriverProperity(yalo::CameraDriver_Brightness, f1, f2, b1, b2);
    EXPECT_TRUE(e->setCameraDerverProperity(yalo::CameraDriver_Brightness, 1.f, false));
    EXPECT_TRUE(e->StartRirada(1, "k"));
    EXPECT_TRUE(e->StopRirada());
    EXPECT_TRUE(e->RiradaConfig(yalo::Rirada_Smooth, 0.5f));
    e->SetStiker("sticker.png");
    EXPECT_EQ("sticker.png", impl()->stickerPath());
    EXPECT_TRUE(e->CameraSourceAddChromaKey("k.png"));
    EXPECT_TRUE(e->CameraSourceRemoveChromaKey());
    EXPECT_TRUE(e->AddSlogan("text", 0, 0, 1, 1));
    EXPECT_TRUE(e->removeSlogan());
    e->changeSloganText("t");
    e->startPreviewWithNoCamera(rc);
    e->startPlayVideoFile("v.mp4");
    e->stopPlayVideoFile();
    e->windowCapture(nullptr, true, 0, 0, 10, 10);
    EXPECT_FALSE(e->getDefaultSpkVolumn(nullptr));
    e->getDefaultSpkVolumn(&volume);
    e->setDefaultSpkVolumn(40);
    e->SpeakVolumnStartMonitor(cc);
    e->SpeakVolumnStopMonitor();
    e->startRecordMp4(path, rc);
    e->stopRecordMp4([](int, int, std::string) {});
    e->pauseRecordMp4(rc);
    e->continueRecordMp4(rc);
    e->recordMediaSideInfo(bytes, 2);
    e->SetColorCircleFilterEnabled(true);
    EXPECT_TRUE(e->AddRender("u", nullptr));
    EXPECT_TRUE(e->DelRender("u", nullptr));
    EXPECT_EQ(0u, e->GetCurrentTimestamp("u"));
    EXPECT_FALSE(e->CoreAudioGetMicInfo(0, name, id, &state));
    e->initDeviceSdk(config, rc, "");
    e->releaseSdk(rc);
    drain();
    EXPECT_GE(log.count(kPosted), 50);
}

TEST_F(EngineInterface, MonitorPublishesPostNothingAndNeverAnswer) {
    LogCapture log;
    impl()->m_userRole = yalo::MONITOR;
    std::atomic<int> answers{0};
    yalo::ResultCallback rc = [&](int, std::string) { ++answers; };
    engine_->publishRTC(rc, yalo::LIVE, "", false, true);
    EXPECT_FALSE(engine_->publishRTMP_Url("rtmp://127.0.0.1/live/a", rc));
    engine_->publishRTMP(rc);
    EXPECT_FALSE(engine_->publishRTMPS({yalo::RtmpPublishConfig()}, rc));
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // an answer would come on the event thread
    EXPECT_EQ(0, log.count(kPosted));
    EXPECT_EQ(0, answers);
    EXPECT_EQ(1, log.count("YaloMediaEngineImpl::publishRTC finished , MONITOR"));
    EXPECT_EQ(2, log.count("YaloMediaEngineImpl::publishRTMP finished,m_userRole == MONITOR "));
    EXPECT_EQ(1, log.count("YaloMediaEngineImpl::publishRTMPS finished,m_userRole == MONITOR "));
}

TEST_F(EngineInterface, WithoutTheOutsideAvEngineGatedOperationsPostNothing) {
    LogCapture log;
    impl()->bSupportObs = false;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> answers;
    auto rc = [&](int code, std::string msg) {
        std::lock_guard<std::mutex> lock(m);
        answers.emplace_back(code, msg);
        cv.notify_all();
    };
    char value[] = "1";
    float f1, f2;
    bool b1, b2;
    const struct {
        const char* name;
        bool result;
    } gated[] = {
        {"setFilterProperty", engine_->setFilterProperty("f", "p", value)},
        {"setCameraDerverProperity", engine_->setCameraDerverProperity(yalo::CameraDriver_Gain, 1.f, true)},
        {"getCameraDriverProperity", engine_->getCameraDriverProperity(yalo::CameraDriver_Gain, f1, f2, b1, b2)},
        {"StartRirada", engine_->StartRirada(1, "k")},
        {"StopRirada", engine_->StopRirada()},
        {"RiradaConfig", engine_->RiradaConfig(yalo::Rirada_Whiten, 1.f)},
        {"CameraSourceAddChromaKey", engine_->CameraSourceAddChromaKey("k")},
        {"CameraSourceRemoveChromaKey", engine_->CameraSourceRemoveChromaKey()},
        {"AddSlogan", engine_->AddSlogan("t", 0, 0, 1, 1)},
        {"removeSlogan", engine_->removeSlogan()},
        {"sendDefaultHeadImage", engine_->sendDefaultHeadImage(true)},
        {"setMicRNNNoiseSuppress", engine_->setMicRNNNoiseSuppress(true)},
    };
    for (const auto& g : gated) EXPECT_FALSE(g.result) << g.name;
    engine_->SetStiker("new.png");
    engine_->windowCapture(nullptr, true, 0, 0, 1, 1);
    engine_->startPlayVideoFile("v.mp4");
    engine_->stopPlayVideoFile();
    drain();
    EXPECT_EQ(0, log.count(kPosted));
    EXPECT_NE("new.png", impl()->stickerPath());

    // The RTMP publishes answer through the one stored publish answer: one at a time.
    const std::function<bool()> publishes[] = {
        [&] { return engine_->publishRTMP_Url("rtmp://127.0.0.1/live/a", rc); },
        [&] {
            engine_->publishRTMP(rc);
            return false;
        },
        [&] { return engine_->publishRTMPS({yalo::RtmpPublishConfig()}, rc); },
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(publishes[i]()) << i;
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == i + 1; })) << i;
        EXPECT_EQ(-2002, answers[i].first);
        EXPECT_EQ("not support obs", answers[i].second);
    }
    drain();
    EXPECT_EQ(0, log.count(kPosted));
    EXPECT_EQ(3, log.count("not support obs, will not publishRtmp"));
    EXPECT_EQ(1, log.count("not support obs, will not publishRtmps"));
}

TEST_F(EngineInterface, ImmediateRefusals) {
    LogCapture log;
    EXPECT_EQ(-1, engine_->startSoundLevelMonitor(nullptr, 100));
    EXPECT_EQ(1, log.count("startSoundLevelMonitor failed,eventHandler is null"));

    ASSERT_TRUE(Utils::writeConfig("disable_camera_properity_cpu", "true", true));
    EXPECT_FALSE(engine_->setCameraDerverProperity(yalo::CameraDriver_Gain, 1.f, true));
    ASSERT_TRUE(Utils::writeConfig("disable_camera_properity_cpu", "false", true));
    EXPECT_TRUE(engine_->setCameraDerverProperity(yalo::CameraDriver_Gain, 1.f, true));
    drain();
    EXPECT_EQ(1, log.count(kPosted));  // only the second property write
}

class EventSink : public IRtmpSDKEvent {
public:
    void on_event(int code, const char* text, int extra) override {
        events.push_back(std::to_string(code) + ":" + text + ":" + std::to_string(extra));
    }
    std::vector<std::string> events;
};

TEST_F(EngineInterface, LegacyInterfaceIsTheSameEnginesSubObject) {
    IRtmpSDK* sdk = GetIRtmpSDKNew();
    ASSERT_NE(nullptr, sdk);
    EXPECT_EQ(static_cast<IRtmpSDK*>(impl()), sdk);
    EXPECT_NE(static_cast<void*>(sdk), static_cast<void*>(engine_));
    EXPECT_EQ(sdk, GetIRtmpSDKNew());

    EventSink sink;
    sdk->notifyEvent(1, "dropped", 2);  // no sink yet
    sdk->setEventHandler(&sink);
    sdk->notifyEvent(7, "device", 3);
    sdk->setEventHandler(nullptr);
    EXPECT_EQ(std::vector<std::string>{"7:device:3"}, sink.events);

    // Default bodies of the reserved slots, and a record copied whole.
    EXPECT_EQ(-1, sdk->reserved42());
    EXPECT_FALSE(sdk->reserved44(1));
    PubConfig cfg = yalo::defaultPubConfig();
    cfg.fps = 25;
    std::strcpy(cfg.streamName, "s1");
    EXPECT_TRUE(sdk->changeVideoSource(&cfg, false, 0));
    EXPECT_EQ(25u, impl()->rtmpSdkConfig->fps);
    EXPECT_STREQ("s1", impl()->rtmpSdkConfig->streamName);
    EXPECT_EQ(0, sdk->setUseRoi(true));
    EXPECT_TRUE(impl()->useRoi);
    impl()->useRoi = false;
}

// The device interface's property write takes the coalescing route, which
// has no AV-engine gate; the main interface's is gated.
TEST_F(EngineInterface, DeviceInterfaceKeepsItsOwnPropertyWriteAndMicQuery) {
    IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
    ASSERT_EQ(static_cast<IMediaDeviceUtil*>(impl()), util);
    std::atomic<int> writes{0};
    impl()->setCameraPropertyWriter([&](int, float, bool) {
        ++writes;
        return true;
    });
    impl()->bSupportObs = false;
    EXPECT_FALSE(engine_->setCameraDerverProperity(yalo::CameraDriver_Gain, 2.f, false));
    EXPECT_TRUE(util->setCameraDerverProperity(yalo::CameraDriver_Gain, 2.f, false));
    drain();
    for (int i = 0; i < 2000 && writes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, writes);
    impl()->setCameraPropertyWriter(nullptr);

    wchar_t name[256], id[256];
    YALOMicState state = YALOMicState_Active;
    impl()->post([] {
        YaloMediaEngineImpl::MicInfo mic;
        std::wcscpy(mic.name, L"Mic one");
        std::wcscpy(mic.id, L"{id-1}");
        mic.state = YALOMicState_Unplugged;
        impl()->micInfos.push_back(mic);
    });
    drain();  // a blocking query would overtake the queued closure
    EXPECT_EQ(1, util->CoreAudioGetMicCount());
    ASSERT_TRUE(util->CoreAudioGetMicInfo(0, name, id, &state));
    EXPECT_STREQ(L"Mic one", name);
    EXPECT_STREQ(L"{id-1}", id);
    EXPECT_EQ(YALOMicState_Unplugged, state);
    EXPECT_FALSE(util->CoreAudioGetMicInfo(1, name, id, &state));
    EXPECT_FALSE(engine_->CoreAudioGetMicInfo(-1, name, id, &state));
}

TEST_F(EngineInterface, SpeakerVolumeReachesTheMonitorUntilItStops) {
    std::vector<int> volumes;
    engine_->SpeakVolumnStartMonitor([&](int v) {
        volumes.push_back(v);
        engine_->SpeakVolumnStopMonitor();  // re-entry from the callback must not deadlock
    });
    ISpeakVolumnEvent* events = impl();
    events->OnSpeakVolumnEvent(37);
    events->OnSpeakVolumnEvent(38);
    EXPECT_EQ(std::vector<int>{37}, volumes);
}

}  // namespace

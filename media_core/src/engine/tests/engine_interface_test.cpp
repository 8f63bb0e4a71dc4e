// The engine's interface seen through its base pointer: signatures, gates and
// the values returned at once. One engine per process, shared by the tests.
#include <gtest/gtest.h>

#include "IYaloAVEngine.h"

#include <chrono>
#include <cstring>
#include <cwchar>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "IMediaDeviceUtil.h"
#include "IRtmpSDK.h"
#include "IYaloMediaEngine.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "rtc_base/timeutils.h"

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
    sdkUserId = 42;  // the 64-bit own user id names the stream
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
    std::vector<char> image(320 * 240 * 4, 0x40);  // 4 bytes a pixel
    EXPECT_TRUE(e->setNoVideoImage(image.data(), 320, 240));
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
    // Bodies that are built log their own first line instead of the entry line.
    EXPECT_GE(log.count(kPosted) + log.count("async YaloMediaEngineImpl::") + log.count("publish rtc_w"), 50);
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
        {"setMicRNNNoiseSuppress", engine_->setMicRNNNoiseSuppress(true)},
    };
    for (const auto& g : gated) EXPECT_FALSE(g.result) << g.name;
    // Accepted, though only the outside AV engine shows the head image.
    EXPECT_TRUE(engine_->sendDefaultHeadImage(true));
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
    EXPECT_EQ(1, log.count("async YaloMediaEngineImpl::setCameraDerverProperity properity"));  // only the second write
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

    // Pointers the legacy callers hand over keep their full width.
    struct Listener : IRtmpSDKVolumeListener {
        void onVolume(float) override {}
    } listener;
    sdk->StartVolMonitor(&listener, 100);
    IMediaDeviceUtil* util = GetMediaDeviceUtilNew();
    bool needTranscode = true;
    EXPECT_FALSE(util->videoFileFormatCheck("/nonexistent.mp4", &needTranscode));
    EXPECT_TRUE(needTranscode);  // untouched on failure
    // The transcoder takes the run (its failure is reported later, here to nobody).
    EXPECT_TRUE(util->startVideoTrans(static_cast<IVideoTransEvent*>(nullptr), 7, "/nonexistent/a.mp4",
                                      "/nonexistent/b.mp4"));
    EXPECT_TRUE(util->stopVideoTrans());
    EXPECT_FALSE(util->startFaceDetection(nullptr, 100, true));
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
    ASSERT_TRUE(util->CoreAudioGetMicInfo(0, name, id, &state));
    EXPECT_STREQ(L"Mic one", name);
    EXPECT_STREQ(L"{id-1}", id);
    EXPECT_EQ(YALOMicState_Unplugged, state);
    EXPECT_FALSE(util->CoreAudioGetMicInfo(1, name, id, &state));
    EXPECT_FALSE(engine_->CoreAudioGetMicInfo(-1, name, id, &state));
}

// A sound event's text is the caller's buffer: the engine posts a copy.
TEST_F(EngineInterface, SoundEventPostsACopyOfItsText) {
    LogCapture log;
    auto* text = new std::string("{0.0.1.00000000}.{mic-guid}");
    ISoundEvent* events = impl();
    events->SoundInOperationEvent(3, text->c_str());
    delete text;  // gone before the work thread runs the event
    events->SoundInOperationEvent(4, nullptr);
    drain();
    EXPECT_TRUE(log.has("SoundInOperationEvent code:3,guid:{0.0.1.00000000}.{mic-guid},"));
    EXPECT_TRUE(log.has("SoundInOperationEvent code:4,guid:,"));
}

TEST_F(EngineInterface, SpeakerVolumeReachesTheMonitorUntilItStops) {
    std::vector<int> volumes;
    engine_->SpeakVolumnStartMonitor([&](int v) {
        volumes.push_back(v);
        engine_->SpeakVolumnStopMonitor();  // re-entry from the callback must not deadlock
    });
    // The AV engine tells the present volume at registration.
    int present = -1;
    ASSERT_TRUE(GetIYaloAVEngine()->GetDefaultSpkVolumn(&present));
    ISpeakVolumnEvent* events = impl();
    events->OnSpeakVolumnEvent(37);
    events->OnSpeakVolumnEvent(38);
    EXPECT_EQ(std::vector<int>{present}, volumes);
}

// The subscribe answer of each operation is registered under its user on
// the event thread, where the answer later arrives; without an event thread
// the registration is dropped and the work is still posted.
TEST_F(EngineInterface, SubscribeAnswersAreRegisteredOnTheEventThread) {
    struct Case {
        const char* uid;
        int linkMicAction;  // of the report record stored for the result; -1: none
        std::function<void(IYaloMediaEngine*, yalo::StreamResultCallback)> call;
        const char* ownAnswer;  // the work's own answer without a room; null: none
    };
    const Case cases[] = {
        {"sub-a", 6,
         [](IYaloMediaEngine* e, yalo::StreamResultCallback cb) {
             e->subscribeStream("sub-a", nullptr, cb, yalo::LIVE, "sess-a", yalo::AUDIENCE,
                                yalo::RtmpPublishConfig::QUALITY_HD);
         },
         nullptr},
        {"sub-b", -1,
         [](IYaloMediaEngine* e, yalo::StreamResultCallback cb) {
             e->subscribeRTMP("sub-b", "rtmp://127.0.0.1/live/b", nullptr, cb);
         },
         "-3001:not init:sub-b"},  // no RTMP adapter
        {"sub-c", 1, [](IYaloMediaEngine* e, yalo::StreamResultCallback cb) { e->startVideoTalk("sub-c", nullptr, cb); },
         "-6001:recordproxy failed:sub-c"},  // no recording server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        std::mutex m;
        std::condition_variable cv;
        std::string heard;
        bool onEventThread = false;
        c.call(engine_, [&](int code, std::string msg, std::string uid) {
            std::lock_guard<std::mutex> lock(m);
            heard = std::to_string(code) + ":" + msg + ":" + uid;
            onEventThread = AppData::eventThread()->IsCurrent();
            cv.notify_all();
        });
        DotStruct record;
        const bool stored = AppData::getSubscribeStartRecord(c.uid, record);
        EXPECT_EQ(c.linkMicAction >= 0, stored);
        if (stored) {
            EXPECT_EQ(c.linkMicAction, record.linkMicAction);
            EXPECT_EQ(c.uid, record.streamId);
            EXPECT_FALSE(record.linkMicId.empty());
            EXPECT_GT(record.linkMicStartTime, 0u);
        }
        // The result posted after the registration finds it on the same thread.
        drain();
        AppData::getInstance()->onSubscribeResult(0, "success", c.uid);
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !heard.empty(); }));
        EXPECT_EQ(c.ownAnswer ? std::string(c.ownAnswer) : std::string("0:success:") + c.uid, heard);
        EXPECT_TRUE(onEventThread);
    }

    LogCapture log;
    AppData::stopEventThread();
    bool called = false;
    engine_->subscribeStream("sub-d", nullptr, [&](int, std::string, std::string) { called = true; }, yalo::LIVE, "",
                             yalo::AUDIENCE, yalo::RtmpPublishConfig::QUALITY_HD);
    drain();
    AppData::startEventThread();
    EXPECT_FALSE(AppData::getInstance()->getSubscribeCallback("sub-d"));
    EXPECT_TRUE(log.has("[subscribeStream] work thread uid: sub-d"));
    EXPECT_FALSE(called);
}

// A talk's session id is the room id and the 32-bit millisecond clock with
// nothing between them, returned before the work runs.
TEST_F(EngineInterface, TalkSessionIdIsTheRoomAndTheMillisecondClock) {
    impl()->setIdentity("app", "secret-token", "room7");
    for (int form = 0; form < 2; ++form) {
        const uint32_t before = rtc::Time32();
        const std::string id = form == 0 ? engine_->startVideoTalk("peer", nullptr, nullptr)
                                         : engine_->startVideoTalk("peer", nullptr);
        const uint32_t after = rtc::Time32();
        ASSERT_EQ(0u, id.rfind("room7", 0)) << id;
        const std::string digits = id.substr(5);
        ASSERT_FALSE(digits.empty());
        EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789")) << id;
        const uint32_t ms = static_cast<uint32_t>(std::stoul(digits));
        EXPECT_LE(uint32_t(ms - before), uint32_t(after - before));
    }
    drain();  // the two talks' subscribe steps have run
    // The end of a talk forgets the user's subscribe record at once.
    {
        std::lock_guard<std::mutex> lock(impl()->uidInfoMutex);
        impl()->m_uid_info_maps["peer"] = yalo::SubscribeStatus();
    }
    engine_->stopVideoTalk("room71", "peer");
    {
        std::lock_guard<std::mutex> lock(impl()->uidInfoMutex);
        EXPECT_EQ(0u, impl()->m_uid_info_maps.count("peer"));
    }
    impl()->setIdentity("", "", "");
    drain();
}

// captureImage keeps one request: the newest callback, and a buffer of the
// largest size asked for so far.
TEST_F(EngineInterface, CaptureRequestKeepsTheLargestBuffer) {
    // The buffer only grows; the snapshot size is always the one asked for.
    struct Step {
        int width, height;
        size_t bytes;
        int keptWidth;
    };
    const Step steps[] = {{320, 240, 320 * 240 * 4, 320}, {100, 100, 320 * 240 * 4, 100},
                          {640, 480, 640 * 480 * 4, 640}, {0, 0, 640 * 480 * 4, 0}};
    int replaced = 0;
    // No preview runs: a preview frame would take its own copy of the callback.
    engine_->stopPreview();
    drain();
    for (const Step& step : steps) {
        auto token = std::make_shared<int>(0);
        engine_->captureImage([token, &replaced](int, std::string) { ++replaced; }, step.width, step.height);
        std::lock_guard<std::mutex> lock(impl()->captureMutex);
        EXPECT_EQ(step.bytes, impl()->captureBuffer.size());
        EXPECT_EQ(step.keptWidth, impl()->captureWidth);
        EXPECT_EQ(2, token.use_count());  // the engine holds the newest callback only
    }
    EXPECT_EQ(0, replaced);  // a replaced request is dropped, not answered
}

// The start-up's room configuration reaches the log with its credentials masked.
TEST_F(EngineInterface, StartUpLogsTheRoomConfigurationMasked) {
    yalo::RoomConfig config;
    config.apiServer = "https://127.0.0.1/api?token=tok-123&appId=a1";
    config.tag = "sign=sig-456";
    const std::string text = yalo::roomConfigLogText(config);
    EXPECT_NE(std::string::npos, text.find("apiServer:https://127.0.0.1/api?token="));
    EXPECT_NE(std::string::npos, text.find("appId=a1"));
    EXPECT_EQ(std::string::npos, text.find("tok-123"));
    EXPECT_EQ(std::string::npos, text.find("sig-456"));

    // The start-up and the release report their end; starting the devices
    // takes long on a loaded machine, so the waits end on those reports (the
    // bound only catches a hang).
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool called = false;
        yalo::ResultCallback callback() {
            return [this](int, std::string) {
                std::lock_guard<std::mutex> lock(m);
                called = true;
                cv.notify_all();
            };
        }
        bool wait() {
            std::unique_lock<std::mutex> lock(m);
            return cv.wait_for(lock, std::chrono::seconds(90), [this] { return called; });
        }
    };
    LogCapture log;
    Done inited;
    engine_->initDeviceSdk(config, inited.callback(), "");
    ASSERT_TRUE(inited.wait());
    EXPECT_TRUE(log.has("initDeviceSdk_w "));
    EXPECT_TRUE(log.has("apiServer:"));
    EXPECT_FALSE(log.has("tok-123"));
    EXPECT_FALSE(log.has("sig-456"));
    // The device start-up chose the log folder and started the uploader:
    // the release stops it before the program ends.
    Done released;
    engine_->releaseDeviceSdk(released.callback());
    ASSERT_TRUE(released.wait());
}

}  // namespace
